#include "app/program/brimwell.h"

#include "app/repository/artifactory.h"
#include "app/downloads/downloadmanager.h"
#include "app/program/brimwelltexts.h"
#include "app/program/cli.h"
#include "app/status/statusserver.h"
#include "app/settings/toolconst.h"
#include "core/commands/dravoflashcommand.h"
#include "core/engine/flashmanager.h"
#include "core/engine/qdevicemanager.h"
#include "core/runtime/flashutils.h"
#include "core/runtime/fmconst.h"
#include "core/runtime/messagehandler.h"
#include "core/runtime/filemanager2.h"
#include "core/runtime/utils.h"
#include "platform/osinfo/osinfo.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QMetaType>
#include <QNetworkReply>
#include <QStorageInfo>

const QString Brimwell::help_message = BrimwellTexts::usageText();

namespace {

void log(LOGLEVEL level, const QString &text)
{
    MessageHandler::instance()->logMessage(level, text);
}

QString appProperty(const char *name)
{
    return QCoreApplication::instance() ? QCoreApplication::instance()->property(name).toString()
                                        : QString();
}

// Processes the main thread's pending events once; true when there were any.
bool processPendingEvents()
{
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher)
        return false;
    QCoreApplication::sendPostedEvents();
    return dispatcher->processEvents(QEventLoop::AllEvents);
}

} // namespace

Brimwell::Brimwell()
    : m_diskFreeBytes(&OsInfo::diskFreeBytes)
{
    m_flashManagerThread.setObjectName(QStringLiteral("FlashManager"));
    m_artifactoryThread.setObjectName(QStringLiteral("Artifactory"));
}

void Brimwell::setDesktopHost(std::unique_ptr<DesktopHost> host)
{
    m_desktop = std::move(host);
}

void Brimwell::setDiskFreeBytesProvider(DiskFreeBytes provider)
{
    m_diskFreeBytes = provider ? std::move(provider) : DiskFreeBytes(&OsInfo::diskFreeBytes);
}

Brimwell::~Brimwell()
{
    qDebug("destructor Brimwell ...");
    delete m_statusServer;
    m_statusServer = nullptr;

    // A program object that never reached terminate (an exception during the
    // run) still stops the scan and the flashes before anything is deleted.
    if (!m_terminated && m_flashManager) {
        if (QDeviceManager *manager = m_flashManager->getDeviceManager()) {
            manager->stopScan();
            manager->waitForFinished();
        }
        stopRunningFlashes();
    }
    // Deleting the engine waits for its jobs; a stopped job ends promptly, and
    // it may still need the engine thread until then.
    if (m_flashManager)
        m_flashManager->do_stop();

    // Threads first, then the objects that live in them: nothing may be
    // deleted while its thread can still deliver an event to it.
    m_flashManagerThread.quit();
    m_artifactoryThread.quit();
    m_flashManagerThread.wait();
    m_artifactoryThread.wait();

    releaseRepositoryClient();

    if (m_desktop) {
        m_desktop->destroySplash();
        if (m_mainWindow) {
            // The window deletes the engine; its thread has ended above, so
            // no engine slot can run while it goes.
            MessageHandler::instance()->setMainTextEditLog(nullptr);
            m_desktop->destroyWindow();
            m_mainWindow = nullptr;
        }
    }

    // Deletes the engine and the console's status server.
    delete m_cli;
    m_cli = nullptr;
    m_flashManager = nullptr;
    qDebug("destructor Brimwell OK");
}

void Brimwell::logSplashMessage(const QString &text)
{
    // The console has no splash screen.
    if (m_desktop)
        m_desktop->splashMessage(text);
}

void Brimwell::createRepositoryClient()
{
    // Built here, on the main thread, then handed to a thread of its own that
    // only hosts it. Its constructor makes its artifact download manager
    // before any other download manager exists, so that manager answers the
    // hash manager's "is this file being downloaded?". Its look-up of the
    // download host waits a bounded time, so an unreachable name server
    // delays the start-up by a second at most.
    Artifactory::applyHostLookupEnvironment();
    m_artifactory = new Artifactory();
    m_artifactory->moveToThread(&m_artifactoryThread);
    m_artifactoryThread.start(QThread::InheritPriority);

    ArgParser::repositoryLinks.setDownloadHost = [](const QString &url) {
        Singleton<Artifactory>::instance()->setDownloadHost(url);
    };
    ArgParser::repositoryLinks.setCredentialSavingEnabled = [](bool enabled) {
        Singleton<Artifactory>::instance()->setUserAndEncryptedPasswordSaveEnabled(enabled);
    };
    ToolConst::links.setUserDownloadCountLimit = [](quint8 count) {
        Singleton<Artifactory>::instance()->setUserDownloadCountLimit(count);
    };
}

void Brimwell::releaseRepositoryClient()
{
    // Nothing may reach the client once it is gone.
    ArgParser::repositoryLinks.setDownloadHost = nullptr;
    ArgParser::repositoryLinks.setCredentialSavingEnabled = nullptr;
    ToolConst::links.setUserDownloadCountLimit = nullptr;
    // Its thread has ended: no event can reach it while it is deleted. It
    // cancels and drains its downloads and its search.
    delete m_artifactory;
    m_artifactory = nullptr;
}

void Brimwell::checkNetwork()
{
    logSplashMessage(QStringLiteral("Checking network..."));
    if (!DownloadManager::isConnectedToNetwork())
        log(LOGLEVEL::WARNING, QStringLiteral("Network is not accessible"));
}

void Brimwell::checkDiskSpace()
{
    // The volume that holds the temporary folder stands for the drive: flash
    // files are extracted and copied there.
    const QString temp = Utils::systemTempPath();
    const QString canonical = QFileInfo(temp).canonicalFilePath();
    QString drive = QStorageInfo(canonical.isEmpty() ? temp : canonical).rootPath();
    if (drive.isEmpty())
        drive = QDir(temp).rootPath();
    if (!drive.endsWith(QLatin1Char('/')))
        drive += QLatin1Char('/');
    log(LOGLEVEL::DEBUG, QStringLiteral("TEMP folder location: drive ") + drive +
                             QStringLiteral(" ('") + canonical + QStringLiteral("')"));
    const qint64 free = m_diskFreeBytes ? m_diskFreeBytes(drive) : -1;
    if (free < 0) {
        log(LOGLEVEL::DEBUG, QStringLiteral("Failed to check available disk space"));
        return;
    }
    const QString size = FileManager2::convertBytesToHumanReadableSize(
        static_cast<unsigned long long>(free), 2);
    if (free <= FMConst::MIN_DISK_SPACE_WARNING_VALUE.load())
        log(LOGLEVEL::WARNING, QStringLiteral("You only have %1 of disk space left on drive ")
                                       .arg(size) +
                                   drive +
                                   QStringLiteral(". Without enough disk space, device flash "
                                                  "may fail."));
    else
        log(LOGLEVEL::INFO, QStringLiteral("Disk space available on drive ") + drive +
                                QStringLiteral(" : ") + size);
}

void Brimwell::initDesktopWindow()
{
    logSplashMessage(QStringLiteral("Initializing graphical user interface..."));
    const QString folder = QCoreApplication::applicationDirPath();
    log(LOGLEVEL::TRACE, QStringLiteral("Resetting working directory to ") + folder);
    QDir::setCurrent(folder);
    m_mainWindow = m_desktop->createWindow();
    printInitialisationLogs();
    FMConst::USE_DRAVO_SOLO = true;
    FMConst::USE_DRAVO_EXTERNAL = true;
}

void Brimwell::startDesktopServices()
{
    m_desktop->setFlashManager(m_flashManager);

    if (FMConst::applicationLogEnabled_) {
        logSplashMessage(QStringLiteral("Starting logger..."));
        FMConst::startApplicationLog();
    }

    if (ToolConst::statusServerEnabled()) {
        logSplashMessage(QStringLiteral("Starting status server..."));
        // Whether it listens is its own to log.
        m_statusServer = new StatusServer(QHostAddress(ToolConst::statusServerListenAddress()),
                                          ToolConst::statusServerListenPort(),
                                          ToolConst::statusServerMaxClients());
        m_statusServer->connectToFlashManager(*m_flashManager);
    }

    checkDiskSpace();

    connect(m_mainWindow, SIGNAL(closing(int)), this, SLOT(terminate(int)));
    // A flash thread that runs a popup command waits here until the user
    // closes the box.
    connect(m_flashManager, SIGNAL(displayMessageBox(QString,QString,bool*)), m_mainWindow,
            SLOT(displayMessageBox(QString,QString,bool*)), Qt::BlockingQueuedConnection);

    checkNetwork();

    m_desktop->initPages();
}

int Brimwell::init(FlashManagerApplication *, bool gui)
{
    if (gui && !m_desktop) {
        log(LOGLEVEL::ERROR, QStringLiteral("The desktop window is not part of this program"));
        return terminate(WyxErrorCode::CliInvalidOptions);
    }

    if (gui) {
        m_desktop->showSplash(QStringLiteral("Starting Brimwell %1 %2 ...")
                                  .arg(QCoreApplication::applicationVersion(),
                                       appProperty("APP_ARCH")));
        QCoreApplication::processEvents();
    }

    MessageHandler::instance()->clear();
    WyxErrorCode::initMapStr();
    // Qt 6 reads and writes every text as UTF-8 and has no codec for C strings
    // or translations, so the locale codec needs no setting here.
    qRegisterMetaType<QNetworkReply::NetworkError>("QNetworkReply::NetworkError");
    qRegisterMetaType<bool *>("bool*");

    logSplashMessage(QStringLiteral("Creating Artifactory client ..."));
    createRepositoryClient();

    m_gui = gui;

    if (gui) {
        initDesktopWindow();
    } else {
        MessageHandler::instance()->setShell(true);
        if (FMConst::applicationLogEnabled_) {
            log(LOGLEVEL::INFO, QStringLiteral("Starting logger..."));
            FMConst::startApplicationLog();
        }
        printInitialisationLogs();
        FMConst::USE_DRAVO_EXTERNAL = false;
    }

    m_flashManager = new FlashManager();
    logSplashMessage(QStringLiteral("Starting device manager ..."));
    m_flashManager->moveToThread(&m_flashManagerThread);
    m_flashManagerThread.start(QThread::InheritPriority);
    FMConst::glob_flash_manager = m_flashManager;
    m_flashManager->setDefaultDeviceManager(2000);
    m_flashManager->setFlashManagerMode(FlashManager::FM_MODE_NORMAL, FlashConfigurationPtr());
    m_flashManager->setFlashManagerBehavior(
        static_cast<FMConst::FM_BEHAVIOR_ENUM>(ToolConst::TOOL_BEHAVIOR.load()));

    if (gui) {
        startDesktopServices();
    } else {
        m_cli = new Cli(this, m_flashManager);
        log(LOGLEVEL::DEBUG, QStringLiteral("Cli allocated"));
        const int initResult = m_cli->init();
        if (initResult != 0)
            return terminate(initResult);
        connect(m_cli, &Cli::finished, this, &Brimwell::terminate, Qt::QueuedConnection);
    }

    if (m_flashManager->checkAndroidSDK())
        log(LOGLEVEL::INFO, QStringLiteral("Adb and fastboot binaries OK"));
    else
        log(LOGLEVEL::ERROR, QStringLiteral("Can not find Android adb and fastboot applications; "
                                            "Please check the path of adb and fastboot in the "
                                            "option panel"));
    m_flashManager->getDeviceManager()->startScan();

    QCoreApplication::processEvents();

    if (gui) {
        m_desktop->showWindow();
    } else {
        const int startResult = m_cli->start();
        if (startResult != 0)
            return terminate(startResult);
    }

    QCoreApplication::processEvents();
    MessageHandler::instance()->scrollTextEditsToBottom();
    return 0;
}

void Brimwell::printInitialisationLogs()
{
    log(LOGLEVEL::INFO, QStringLiteral("Brimwell V %1 %2 External (build on %3)")
                            .arg(appProperty("APP_FULL_VERSION"), appProperty("APP_ARCH"),
                                 appProperty("APP_BUILD_TIME")));
    log(LOGLEVEL::INFO, QStringLiteral("Using %1 version: %2")
                            .arg(DravoFlashCommand::toolName(), DravoFlashCommand::toolVersion()));
    QString adbVersion;
    FlashUtils::executeAdbCmd({QStringLiteral("version")}, 1000, false, nullptr, adbVersion);
    log(LOGLEVEL::INFO, QStringLiteral("Using %1").arg(adbVersion.trimmed()));
    log(LOGLEVEL::INFO, QStringLiteral("OS version detected: %1").arg(Utils::getOsName()));
    if (!ToolConst::statusServerEnabled())
        log(LOGLEVEL::TRACE, QStringLiteral("Status server disabled"));
}

void Brimwell::stopRunningFlashes()
{
    if (m_flashManager && m_flashManager->isDeviceFlashing()) {
        log(LOGLEVEL::INFO, QStringLiteral("Stopping the running flashes"));
        m_flashManager->do_stop_flash();
    }
}

WyxErrorCode::WyxErrorCodeEnum Brimwell::terminate(int code)
{
    if (m_terminated)
        return static_cast<WyxErrorCode::WyxErrorCodeEnum>(m_exitCode);
    m_terminated = true;
    m_exitCode = code;

    processPendingEvents();
    // Cancels nothing itself: running downloads end when the client is deleted.
    if (m_artifactory)
        m_artifactory->cancelAllDownload();
    qDebug("Brimwell::terminate()");
    log(LOGLEVEL::DEBUG, QStringLiteral("Exiting Brimwell"));
    MessageHandler::instance()->setMainTextEditLog(nullptr);

    QDeviceManager *manager = m_flashManager ? m_flashManager->getDeviceManager() : nullptr;
    if (manager)
        disconnect(manager, nullptr, nullptr, nullptr);
    if (m_flashManager)
        disconnect(m_flashManager, nullptr, nullptr, nullptr);
    if (m_mainWindow)
        disconnect(m_mainWindow, nullptr, nullptr, nullptr);
    if (m_cli)
        disconnect(m_cli, nullptr, nullptr, nullptr);

    if (manager) {
        manager->stopScan();
        manager->waitForFinished();
    }

    // Qt 6 cannot tell beforehand whether events are pending, so the two
    // lines follow a pass that found some.
    if (processPendingEvents()) {
        log(LOGLEVEL::DEBUG, QStringLiteral("Processing pending events ..."));
        log(LOGLEVEL::DEBUG, QStringLiteral("Processing pending events OK"));
    }

    // A flash still running here would keep the engine's deletion waiting for
    // ever (a hung command after the console time-out): stop it now, in both
    // modes.
    stopRunningFlashes();

    log(LOGLEVEL::DEBUG, QStringLiteral("Device Manager terminated"));
    log(LOGLEVEL::DEBUG, QStringLiteral("Flash Manager terminated"));

    if (m_statusServer) {
        log(LOGLEVEL::DEBUG, QStringLiteral("Stopping status server"));
        m_statusServer->closeAllConnectionsAndWait();
        log(LOGLEVEL::DEBUG, QStringLiteral("Status server stoppped"));
    }

    QCoreApplication::exit(code);
    return static_cast<WyxErrorCode::WyxErrorCodeEnum>(code);
}
