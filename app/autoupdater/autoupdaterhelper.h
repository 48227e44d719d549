#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <cstdio>

class LogHandler;
class QDialog;
class QEventLoop;
class QProcess;
class QTimer;

namespace Ui {
class AutoUpdater;
}

// The worker of the self-updater: runs the outside updater program, reads what
// it prints and, in dialog mode, drives the updater dialog.
//
// The outside program ("UpgradeAgent" in this program's folder, or the path
// given to setAutoUpdaterBinaryPath) downloads and installs code that this
// program never sees, so a run is refused (-3 and one ERROR line, nothing
// started) unless the program is an executable regular file named by an
// absolute path and the update description is an https address.
//
// Modes, chosen at construction:
// - dialog mode: the object lives in its own thread (this QThread, started by
//   its owner), whose event loop handles the posted operations, the check
//   timer and the install button one at a time. The dialog and its widgets
//   belong to the constructing thread and are changed only by calls posted
//   there, which arrive in the order they were posted.
// - console mode: the thread is never started; the operations run in the
//   caller's thread and the program's messages go to this process's standard
//   output and standard error.
//
// Results of a run: the program's exit code; -1 when a run was already in
// progress; -2 when the program crashed or was killed (a Cancel of the
// dialog); -3 when it was refused or could not be started.
//
// Threading: the setters and getters may be called from any thread; the values
// a run uses are taken once at its start. setCheckForUpdateInterval and
// setVisible are carried out in the constructing thread. Destroy the worker in
// the constructing thread: the destructor ends the event loop and waits for a
// run in progress to end (an install is never cut short).
class AutoUpdaterHelper final : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AutoUpdaterHelper)

public:
    AutoUpdaterHelper(const QString &programName, const QString &programVersion,
                      const QString &remoteInfoUrl, bool noGui);
    ~AutoUpdaterHelper() override;

    int runExecutable(const QStringList &args);

    // Zero stops the periodic check; a longer interval than the timer holds
    // (INT_MAX ms, about 24.8 days) is cut to that.
    void setCheckForUpdateInterval(quint64 ms);
    // The interval the timer runs with, 0 while stopped. In the constructing
    // thread only (the timer's).
    quint64 checkForUpdateInterval() const;
    void setVisible(bool visible);
    void setLogLevel(unsigned int level);
    unsigned int getLogLevel() const { return m_logLevel.load(); }
    void setDebugLogEnabled(bool enabled) { m_debugLogEnabled.store(enabled); }
    bool getDebugLogEnable() const { return m_debugLogEnabled.load(); }
    void setReleaseNotes(const QString &releaseNotes);
    QString getReleaseNotes() const;
    void setRemoteInfoUrl(const QString &url);
    QString getRemoteInfoUrl() const;
    void setAutoUpdaterBinaryPath(const QString &path);
    QString getAutoUpdaterBinaryPath() const;
    LogHandler *getLogHandler() const { return m_logHandler; }

    // The name the updater program has in this program's folder.
    static QString agentFileName();

public slots:
    int update();
    int download();
    int install();
    void checkForUpdate();

private slots:
    void onInstallClicked();
    void onReject();
    void onShowTerminal(bool on);

protected:
    void run() override;

private:
    struct RunSettings;
    RunSettings runSettings() const;
    // Why a run with these settings must not start; empty when it may.
    QString refusal(const RunSettings &settings) const;
    int runOperation(const QString &operation);

    void processStdOut(QProcess &process, QString &pending, bool final);
    void processStdErr(QProcess &process, QString &pending, bool final, bool debugLog);

    // Runs `change` in the dialog's thread, after every change posted before.
    template <typename Change>
    void post(Change change);
    static void writeConsole(std::FILE *stream, const QString &line);

    const QString m_programName;
    const QString m_programVersion;
    const bool m_noGui;

    mutable QMutex m_settingsMutex; // guards the texts below
    QString m_updaterPath;
    QString m_remoteInfoUrl;
    QString m_releaseNotes;

    std::atomic<unsigned int> m_logLevel{5};
    std::atomic<bool> m_debugLogEnabled{false};
    std::atomic<bool> m_running{false};

    // The process of the run in progress, published by the thread that runs
    // it and killed from the dialog's thread. m_processMutex serialises the two,
    // so a kill reaches only a process that is still there: it is sent through
    // a process file descriptor, which never names another process, or, where
    // the kernel has none, asked of the running thread by m_killRequested.
    QMutex m_processMutex;
    QProcess *m_process = nullptr;
    int m_processFd = -1;
    bool m_killRequested = false;

    QMutex m_loopMutex; // guards m_eventLoop and m_stopping
    QEventLoop *m_eventLoop = nullptr;
    bool m_stopping = false;

    QTimer *m_checkTimer = nullptr;
    Ui::AutoUpdater *m_ui = nullptr;
    QDialog *m_dialog = nullptr;
    LogHandler *m_logHandler = nullptr;
};
