#pragma once

#include <QString>
#include <QThread>

// Runs the crash-log check of FlashDevice::checkPendingLogs for one device:
// restarts adb as root, waits for the device and asks its crash tool
// "crashinfo" for the events it holds.
//
// Threading: run() executes in the worker's own thread and writes the result
// once, before the thread finishes; the owner reads it after the thread has
// ended (QThread::wait), and only then deletes the worker.
class FlashDeviceThreadWorker final : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FlashDeviceThreadWorker)

public:
    // `result` belongs to the caller and must outlive the thread.
    FlashDeviceThreadWorker(const QString &serial, int *result);
    ~FlashDeviceThreadWorker() override;

    // Codes 1 to 5 of checkPendingLogs from the crash tool's output (one JSON
    // object per line: "uploaded", "logsuploaded", "crashdir"), stopping at the
    // first line that decides.
    static int evaluateCrashInfo(const QString &output);

protected:
    void run() override;

private:
    int check() const;

    QString serial;
    int *result;
};
