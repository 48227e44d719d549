#pragma once

#include "app/program/desktophost.h"
#include "app/program/wyxerrorcode.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>

class Artifactory;
class Cli;
class FlashManager;
class FlashManagerApplication;
class StatusServer;

// The program object of brimwell and brimwellcli: starts, in a fixed order,
// everything that runs during the program's life, and stops it again.
//
//     Brimwell program;
//     int code = program.init(app, false);   // 0: run the event loop
//     if (code == 0) code = app->exec();      // ends through terminate()
//
// init() answers 0 (run the event loop), 1 (the work is done: exit code 0) or
// an exit code; for every answer but 0, terminate() has run already. The
// console road creates the console driver, which ends the run through
// Cli::finished -> terminate (queued).
//
// The desktop road (splash screen, main window, desktop status server, the
// disk, network and adb checks) drives the windows through a DesktopHost that
// the desktop program hands over with setDesktopHost(); without one, init()
// refuses the desktop mode. The window ends the run through closing(0) ->
// terminate (direct).
//
// Ownership and threads: the engine lives on m_flashManagerThread and belongs
// to the console driver or to the window, which deletes it. The destructor
// quits and joins the engine thread (and the repository client's) before it
// deletes anything that lives in them, the window included. Everything here
// runs on the main thread.
class Brimwell final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Brimwell)

public:
    // The usage text of both programs (BrimwellTexts::usageText()), built
    // before main runs.
    static const QString help_message;

    Brimwell();
    ~Brimwell() override;

    // The windows of the desktop road; before init. Owned.
    void setDesktopHost(std::unique_ptr<DesktopHost> host);

    // Free bytes of the volume at a path, -1 when unknown. OsInfo::diskFreeBytes
    // by default; tests hand their own before init.
    using DiskFreeBytes = std::function<qint64(const QString &path)>;
    void setDiskFreeBytesProvider(DiskFreeBytes provider);

    // `app` is the process's one application object; its identity is set
    // before. `gui` true selects the desktop mode.
    int init(FlashManagerApplication *app, bool gui);

    // The start-up log lines: version, downloader version, adb version,
    // operating system.
    void printInitialisationLogs();

    // Shows `text` on the desktop splash screen; without one it does nothing.
    void logSplashMessage(const QString &text);

    // The desktop start-up's network check: WARNING "Network is not
    // accessible" when no interface other than loopback is up with an
    // address. Start-up goes on either way; the console does not check.
    void checkNetwork();

    // The desktop start-up's check of the temporary folder's volume: WARNING
    // at FMConst::MIN_DISK_SPACE_WARNING_VALUE free bytes or fewer, INFO
    // otherwise, DEBUG when the free space cannot be read.
    void checkDiskSpace();

public slots:
    // Stops the device scan and any flash still running, and ends the running
    // event loop with `code`. Only the first call acts: a later one changes
    // neither the exit code nor anything else and returns the first code.
    WyxErrorCode::WyxErrorCodeEnum terminate(int code);

private:
    // The build repository client: created on the main thread, moved to
    // m_artifactoryThread (started here), answering the hash manager through
    // its artifact download manager, and linked to the parser (download host,
    // credential saving) and to the option store (download count).
    void createRepositoryClient();
    // The counterpart, called by the destructor once the client thread has
    // ended: unlinks and deletes the client.
    void releaseRepositoryClient();
    // Stops every flash still running (the console time-out), so that deleting
    // the engine, which waits for its jobs, cannot hang.
    void stopRunningFlashes();
    // The desktop half of init, from the window to the window's showing.
    void initDesktopWindow();
    void startDesktopServices();

    QThread m_flashManagerThread;
    QThread m_artifactoryThread;
    FlashManager *m_flashManager = nullptr;
    Artifactory *m_artifactory = nullptr;
    Cli *m_cli = nullptr;
    bool m_gui = false;
    StatusServer *m_statusServer = nullptr;
    std::unique_ptr<DesktopHost> m_desktop;
    QObject *m_mainWindow = nullptr;
    DiskFreeBytes m_diskFreeBytes;
    bool m_terminated = false;
    int m_exitCode = 0;
};
