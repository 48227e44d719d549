#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>

class QProcess;

// Provisions one Android device outside any flash: on a thread of its own it
// installs a list of APK files with adb, then pushes files to paths on the
// device, one adb run per step, and logs each step's outcome. A failing step
// does not stop the ones after it. A device without a serial is refused with
// one ERROR line and nothing runs.
//
// Threading: created and owned by the main thread; run() works in the thread.
// The owner may set m_stop (or call stop()) at any time: every step that has
// not started yet is skipped. m_process is published once, before the first
// step starts, and stays until the object is deleted, which the owner does only
// after the thread has ended.
class QAPKThread final : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QAPKThread)

public:
    // `dataDests` names the device path of each entry of `datas`, in order;
    // lists of different lengths push nothing.
    QAPKThread(QString serial, QList<QString> apks, QList<QString> datas, QList<QString> dataDests);
    // Kills a program that still runs. Does not wait for the thread.
    ~QAPKThread() override;

    // Any thread: skips every step not yet started and kills the running one.
    void stop();

    // One adb run with `args` ("-s" and the serial first) and its log line.
    // Nothing at all once stopped.
    void executeCmd(QStringList args);

    // The adb process; null until the first step, then reused by every step.
    std::atomic<QProcess *> m_process{nullptr};
    std::atomic<bool> m_stop{false};

protected:
    void run() override;

private:
    QString m_serial;
    QList<QString> m_apks;
    QList<QString> m_datas;
    QList<QString> m_dataDests;
};
