#pragma once

#include "core/engine/flashdevice.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

// What the backup and restore dialogs share around one adb run against one
// device: the device check, the log text of a command, and the wait on the
// device's "sys.backup_status" property while the phone's backup service
// reports "running".
//
// The wait reads the property on a timer instead of sleeping between
// readings, so the windows keep answering, and it gives up after a cap
// because a phone that never leaves "running" would otherwise hold the dialog
// for ever. GUI thread only.
class BackupStatusPoll final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BackupStatusPoll)

public:
    explicit BackupStatusPoll(QObject *parent = nullptr);

    // Starts reading (the first reading one interval from now). `logReadings`
    // hands each reading's command and reply to the log.
    void start(const FlashDevicePtr &device, bool logReadings);
    // Ends a running wait without finished().
    void stop();
    bool isRunning() const { return m_timer.isActive(); }

    // Between two readings (2 s) and the longest wait (30 min); tests shorten
    // them. Both dialogs share them.
    static void setTiming(int intervalMs, qint64 limitMs);
    static int intervalMs();
    static qint64 limitMs();

    // adb's reply, trimmed and in lower case; empty after a failed run.
    static QString readStatus(const FlashDevicePtr &device, int timeoutMs, bool log);
    // Writes "done" into the property and reads it back; true when the phone
    // kept it, which tells that its backup service reports through it.
    static bool probe(const FlashDevicePtr &device, int timeoutMs);

    // Null device or empty Android serial: WARNING "Invalid device", false.
    // adb without "-s" would pick whichever phone it sees first.
    static bool checkDevice(const FlashDevicePtr &device);
    // The command as a user would type it, for the log: the program and every
    // argument holding a blank or a quote in double quotes. Only for reading;
    // the run itself passes the arguments one by one.
    static QString commandText(const QString &program, const QStringList &args);

signals:
    // Exactly once per start() that is not stopped: the first reading other
    // than "running" (possibly empty), or `timedOut` with the last reading.
    void finished(const QString &status, bool timedOut);

private:
    void readOnce();

    FlashDevicePtr m_device;
    bool m_log = false;
    QTimer m_timer;
    QElapsedTimer m_elapsed;
};
