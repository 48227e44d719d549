#pragma once

#include "core/engine/flashdevice.h"

#include <QIODevice>
#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <mutex>
#include <utility>

class FlashConfiguration;
class QProcess;

using FlashConfigurationPtr = QSharedPointer<FlashConfiguration>;

// The execution context of one flash of one device, shared (as
// QSharedPointer<FlashRunner>) by the flash job, the device record and every
// command of the flash: cancellation, cancellable sleeps, waits and outside
// program runs, progress and information reports, pop-up requests and
// per-flash temporary files.
//
// Results of sleep, waitForCondition and runExternalProgram: 0 done, 1
// cancelled, 2 time-out or failure. Time-outs are milliseconds; NoTimeout
// (all 64 bits set) and the 32-bit all-ones value mean no limit, and other
// values are honoured in full (never cut to 32 bits).
//
// Threading: the flash job's thread runs the waits, the program runs, the
// progress reports and getTemporaryFile; cancel() and isCancelled() may be
// called from any thread, also while a wait or a program run is in progress.
// The progress signals are emitted in the calling thread. The locks and
// conditions are the standard library's, which the thread sanitizer follows
// (it cannot see inside the toolkit's wait condition).
class FlashRunner final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FlashRunner)

public:
    static constexpr quint64 NoTimeout = ~quint64(0);

    // A runner without device and configuration (a device wait that has no
    // flash of its own).
    FlashRunner();
    FlashRunner(const FlashDevicePtr &device, const FlashConfigurationPtr &configuration);
    // Cancels (see cancel(); the device's flash state is changed only while
    // this runner is still the device's current one) and removes every
    // temporary file made by getTemporaryFile.
    ~FlashRunner() override;

    // The first call marks the flash cancelled, sets a device that is Busy or
    // Flashing to Busy, wakes the current wait and kills the current outside
    // program. Later calls do nothing. A cancel that comes while nothing waits
    // is kept: every later wait, sleep or program run returns 1 at once.
    void cancel();
    bool isCancelled() const;

    // Waits on `condition` for at most `timeoutMs`: 0 when woken (the caller
    // wakes it with notify_all() and checks what it waits for again), 1 when
    // cancelled (before or during the wait), 2 when the time passed. Several
    // runners may wait on one condition at once.
    int waitForCondition(std::condition_variable_any &condition, quint64 timeoutMs);
    // 0 once `ms` have passed, 1 when cancelled. Only a cancel ends it early.
    int sleep(quint64 ms);

    // Starts `program` with `arguments` on the caller's `process` and waits
    // for its end: 0 when it finished within the time-out (whatever its exit
    // code: the caller judges the finished process), 1 when cancelled (the
    // program is killed, also when the cancel came just before its start), 2
    // when it did not start or did not finish in time. A program still
    // running after the time-out is left to the caller's process object.
    int runExternalProgram(QProcess &process, const QString &program,
                           const QStringList &arguments, quint64 timeoutMs,
                           QIODevice::OpenMode mode = QIODevice::ReadWrite);

    // The pair last stored by setConfigurationProgression, read as one.
    void getProgress(quint64 &done, quint64 &total) const;
    FlashConfigurationPtr getConfiguration() const;

    // The path of an empty temporary file made for this runner from `name`
    // (reduced to a plain file name) in the private folder "lfm-temp" of the
    // system's temporary folder; the same path for the same name. A null
    // string, with an ERROR line, when the folder or the file cannot be made.
    QString getTemporaryFile(const QString &name);

    // Emits displayMessageBox and returns once the receivers have run. A
    // receiver sets `*answer` to true when the user chose to cancel.
    void sendDisplayMessageBoxSignal(const QString &kind, const QString &text, bool *answer);

    // What an outside program said about why the current try of a command
    // failed: lines of its own output, noted by the command that ran it and
    // logged by FlashCommand::execute right after the try's failure line.
    // Taking them empties the note, so no later try repeats them. Commands of
    // one flash run one after another in the flash job's thread, the only
    // thread that notes or takes them.
    void setFailureReasons(const QStringList &lines) { m_failureReasons = lines; }
    QStringList takeFailureReasons() { return std::exchange(m_failureReasons, QStringList()); }

public slots:
    // Stores the configuration's progress and emits progressionChanged(done, total).
    void setConfigurationProgression(quint64 done, quint64 total);
    // Progress inside the current command: emits progressionChanged(D * total +
    // done, T * total) with (D, T) the stored configuration progress.
    void setCommandProgression(quint64 done, quint64 total);
    void setProgressionInfo(const QString &text);

signals:
    void progressionChanged(quint64 done, quint64 total);
    void progressionInfoChanged(const QString &text);
    // `kind` is "info", "warn" or "question".
    void displayMessageBox(const QString &kind, const QString &text, bool *answer = nullptr);

private:
    void cancelRun(bool fromDestructor);
    // The caller holds m_mutex.
    void killCurrentProgramLocked();

    // Guarded by m_mutex.
    bool m_cancelled = false;
    std::condition_variable_any *m_currentWait = nullptr;
    qint64 m_programPid = 0; // the running program, once started
    int m_programPidFd = -1; // a handle on it that can never name another process
    mutable std::mutex m_mutex;

    FlashDevicePtr m_device;
    FlashConfigurationPtr m_configuration;

    mutable std::mutex m_progressMutex;
    quint64 m_configurationDone = 0;
    quint64 m_configurationTotal = 0;

    // Asked-for name -> path. The flash job's thread and the destructor.
    std::mutex m_filesMutex;
    QMap<QString, QString> m_temporaryFiles;

    QStringList m_failureReasons; // the flash job's thread
};
