#pragma once

#include <QString>
#include <QtGlobal>

class AutoUpdaterHelper;
class LogHandler;

// The self-updater's front: looks for a newer release of this program and
// downloads and installs it through the outside updater program (see
// AutoUpdaterHelper for which program is run and when a run is refused).
//
// Nothing in this program creates one: this system ships no updater program,
// and whatever takes its place must verify what it downloads (a signature, or
// at least a digest fetched over the checked https connection) before it
// installs anything.
//
// Dialog mode (noGui false): the constructor starts the worker's thread;
// checkForUpdate, install, download and update are posted to it and return at
// once (the latter three with 0). Console mode (noGui true): install, download
// and update run in the caller's thread and return the program's result, and
// checkForUpdate does nothing. The setters and getters act at once, from any
// thread. Create and destroy the front in the thread that shows the dialog
// (the main thread); the destructor waits for a run in progress.
class AutoUpdater final
{
public:
    AutoUpdater(const QString &programName, const QString &programVersion,
                const QString &remoteInfoUrl, bool noGui);
    ~AutoUpdater();
    AutoUpdater(const AutoUpdater &) = delete;
    AutoUpdater &operator=(const AutoUpdater &) = delete;

    void checkForUpdate();
    int install();
    int download();
    int update();

    void setCheckForUpdateInterval(quint64 ms);
    void setLogLevel(unsigned int level);
    void setDebugLogEnabled(bool enabled);
    void setVisible(bool visible);
    void setRemoteInfoUrl(const QString &url);
    void setAutoUpdaterBinaryPath(const QString &path);
    QString getAutoUpdaterBinaryPath() const;
    LogHandler *getLogHandler() const;

private:
    int call(int (AutoUpdaterHelper::*operation)());

    AutoUpdaterHelper *m_worker = nullptr;
    bool m_noGui = false;
};
