/*
 * Carries one console run from the command line to an exit code. init() has to come first: it
 * parses the options, opens the optional status server and starts the time-out; start() then
 * prepares a flash configuration, connects to the engine and looks for a device. The first device
 * that passes the checks sets m_flashStarted, which keeps a run to one flash. Errors and finished
 * work found before that point are returned as codes, while the end of a flash or the time-out
 * goes through finish(), which emits finished() once.
 */
#include "app/program/cli.h"

#include "app/status/statusserver.h"
#include "app/program/wyxerrorcode.h"
#include "core/commands/dravoflashcommand.h"
#include "core/engine/flashmanager.h"
#include "core/flashfile/flashconfiguration.h"
#include "core/flashfile/flashfilemanager.h"
#include "core/flashfile/flashparameter.h"
#include "core/runtime/filemanager2.h"
#include "core/runtime/flashutils.h"
#include "core/runtime/fmconst.h"
#include "core/runtime/messagehandler.h"
#include "json/jsonobject.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QXmlStreamReader>

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

namespace {

// The length of a "--timeout" minute unless the environment replaces it; see minuteMs().
constexpr qint64 kDefaultMinuteMs = 60000;

void log(LOGLEVEL level, const QString &text)
{
    MessageHandler::instance()->logMessage(level, text);
}

void log(LOGLEVEL level, const FlashDevicePtr &device, const QString &text)
{
    MessageHandler::instance()->logMessage(level, device, text);
}

// The names an archive's flash file may have when the archive holds several,
// in order of preference.
const QStringList &defaultFlashFiles()
{
    static const QStringList sc_kDefaultFlashFiles = {QStringLiteral("flash.json"),
                                                      QStringLiteral("flash.xml")};
    return sc_kDefaultFlashFiles;
}

} // namespace

// Takes over the engine: the destructor deletes it, so the caller must not.
Cli::Cli(QObject *parent, FlashManager *flashManager)
    : QObject(parent), m_flashManager(flashManager)
{
    // One shot at a time, because onTimeoutTimer() decides after each firing whether another
    // stretch is needed.
    m_timeoutTimer.setSingleShot(true);
    // Qt's default coarse timer may be off by 5 percent, which is a minute and a half on the
    // default 30 minutes.
    m_timeoutTimer.setTimerType(Qt::PreciseTimer);
}

Cli::~Cli()
{
    qDebug("destructor Cli ...");
    releaseFlashFile();
    // The server listens to the engine's signals: it goes first.
    delete m_statusServer;
    m_statusServer = nullptr;
    // The engine is deleted while the rest of this object is still whole, since its signals are
    // connected to slots here.
    delete m_flashManager;
    m_flashManager = nullptr;
    // The reboot processes are created without a parent, so nothing else deletes them. They are
    // null when no reboot was run, and deleting null does nothing.
    delete m_adbRebootProcess;
    m_adbRebootProcess = nullptr;
    delete m_fastbootRebootProcess;
    m_fastbootRebootProcess = nullptr;
    qDebug("destructor Cli OK");
}

// Rebuilds a C-style argument list from Qt's, for the parser. The pointers handed out stay valid
// until the next call, which refills the same storage. When memory runs out it returns false and
// leaves argc and argv as they were.
bool Cli::regenerateArg(int &argc, char **&argv)
{
    // Both vectors are static because argv points into them after the function has returned: one
    // owns the bytes, the other holds the pointers to them.
    static std::vector<QByteArray> storage;
    static std::vector<char *> vector;
    try {
        const QStringList arguments = QCoreApplication::arguments();
        storage.clear();
        vector.clear();
        storage.reserve(size_t(arguments.size()));
        for (const QString &argument : arguments)
            storage.push_back(argument.toLocal8Bit());
        // Pointers are taken only once all the byte arrays are in place. The extra slot is for the
        // closing null.
        vector.reserve(storage.size() + 1);
        for (QByteArray &bytes : storage)
            vector.push_back(bytes.data());
        // By C convention argv[argc] is null. The entry is not counted: three arguments give four
        // pointers but an argc of 3, which is why argc is read from storage.
        vector.push_back(nullptr);
    } catch (const std::bad_alloc &) {
        return false;
    }
    argc = int(storage.size());
    argv = vector.data();
    return true;
}

// Lets the environment shorten the minute: with BRIMWELL_CLI_MINUTE_MS=100, "--timeout 2" ends
// after 200 ms. A value that is missing, not a whole number, zero or negative falls back to 60000.
qint64 Cli::minuteMs()
{
    bool ok = false;
    const qint64 ms = qEnvironmentVariable("BRIMWELL_CLI_MINUTE_MS").toLongLong(&ok);
    return ok && ms > 0 ? ms : kDefaultMinuteMs;
}

// Returns 0 when start() may follow; any other value ends the run, including whatever non-zero
// answer the argument parser gives. A status server that was created stays with this object on the
// error returns too, and the destructor deletes it.
int Cli::init()
{
    int argc = 0;
    char **argv = nullptr;
    if (!regenerateArg(argc, argv))
        return WyxErrorCode::CliMemoryAllocFailure;

    bool hooked = false;
    const int enumerationS = qEnvironmentVariableIntValue("BRIMWELL_CLI_ENUM_TIMEOUT_S", &hooked);
    // Changes a program-wide value, not one of this object, so it holds for everything that reads
    // it afterwards. Zero, negative or unreadable text leaves it alone.
    if (hooked && enumerationS > 0)
        FMConst::OS_NO_ENUM = enumerationS;

    const int parsed = ArgParser::generateTask(argc, argv, m_options);
    if (parsed != 0)
        return parsed;

    if (m_options.statusServer) {
        m_statusServer = new StatusServer(m_options.statusServerAddress,
                                          m_options.statusServerPort,
                                          m_options.statusServerMaxClients);
        // The constructor cannot return an error, so the listening state is asked for right after
        // it.
        if (!m_statusServer->isListenning()) {
            log(LOGLEVEL::ERROR, QStringLiteral("Status server failed to initialise : ") +
                                     m_statusServer->getLastErrorMessage());
            return WyxErrorCode::StatusServerInitFailed;
        }
        // The engine is linked before the wait for a client, so the server is already connected to
        // its signals however long that wait lasts.
        m_statusServer->connectToFlashManager(*m_flashManager);
        // A wait of 0 ms means do not wait at all; the run then goes on without any client.
        if (m_options.waitClientTimeout != 0 &&
            !m_statusServer->waitForClient(m_options.waitClientTimeout)) {
            log(LOGLEVEL::ERROR,
                QStringLiteral("No client connected to status server (timeout=%1ms), exiting...")
                    .arg(m_options.waitClientTimeout));
            return WyxErrorCode::StatusServerNoClient;
        }
    } else {
        log(LOGLEVEL::DEBUG, QStringLiteral("Status server disabled"));
    }

    // Zero or less switches the time-out off: the timer is neither connected nor started, and only
    // the end of a flash can finish the run.
    if (m_options.timeout <= 0) {
        log(LOGLEVEL::DEBUG, QStringLiteral("CLI Flash timeout not activated"));
        return 0;
    }
    // The clock starts here, after any wait for a client, so that wait is not counted. The time
    // start() spends on extracting and loading is.
    connect(&m_timeoutTimer, &QTimer::timeout, this, &Cli::onTimeoutTimer);
    log(LOGLEVEL::DEBUG, QStringLiteral("CLI Flash timeout set to %1 min").arg(m_options.timeout));
    // 64 bits: 30 days of minutes already overflow an int of milliseconds.
    m_timeoutDeadline = QDeadlineTimer(qint64(m_options.timeout) * minuteMs(), Qt::PreciseTimer);
    // Called directly once, to arm the timer for the first stretch; after that the timer calls it.
    onTimeoutTimer();
    return 0;
}

// Reaches a deadline longer than one QTimer interval can hold, by waiting in stretches. An int of
// milliseconds ends at 2147483647, about 24.8 days: for 30 days, or 2592000000 ms, the first
// stretch is that maximum and the second the remaining 444516353 ms. The deadline, not the number
// of firings, decides when time is up, so a timer that fires early is simply armed again.
void Cli::onTimeoutTimer()
{
    const qint64 left = m_timeoutDeadline.remainingTime();
    if (left != 0) {
        m_timeoutTimer.start(int(std::min<qint64>(left, std::numeric_limits<int>::max())));
        return;
    }
    do_cliTimeout();
}

// Both roads answer alike: 0 means the event loop must run, because a flash has started or a
// device is awaited; 1 means the work is done without flashing; anything else is an exit code.
int Cli::start()
{
    return FMConst::DRAVO_WIPE_IFWI ? startCleanEmmc() : startLocal();
}

// Builds a configuration of one command in memory instead of reading a flash file. m_flashFile
// stays null on this road, so code reached through commonTail() must allow for that.
int Cli::startCleanEmmc()
{
    FMConst::FORCE_GP_FLAG = false;
    const QString clean = QStringLiteral("Clean EMMC");
    m_configuration = FlashConfigurationPtr::create(FlashTypes::DNX_FW, QStringLiteral("CleanEMMC"),
                                                    clean, clean, clean);
    // The two firmware paths are made absolute now, so that they no longer depend on the working
    // folder when the command runs later.
    m_configuration->appendCommand(FlashCommandPtr(new DravoFlashCommand(
        QFileInfo(m_options.fwImage).absoluteFilePath(),
        QFileInfo(m_options.fwDnx).absoluteFilePath(), QStringLiteral("BLANK.bin"),
        QStringLiteral("BLANK.bin"), QStringLiteral("0x80000000"), QString(), QString())));
    return commonTail();
}

// The steps build on each other: the options are checked before anything is written to disk, the
// archive is extracted before openFlashFile() searches the folder, and the file must be loaded
// before a configuration can be chosen from it.
int Cli::startLocal()
{
    if (!m_options.isValid()) {
        log(LOGLEVEL::ERROR, QStringLiteral("Error Invalid options"));
        return WyxErrorCode::CliInvalidOptions;
    }
    if (m_options.artifact) {
        log(LOGLEVEL::ERROR,
            QStringLiteral("Error %1").arg(QStringLiteral(
                "Only flash from local files are allowed in external Brimwell versions")));
        return WyxErrorCode::CliInvalidOptions;
    }

    const FileManager2::FileType type = FileManager2::getFileType(m_options.flashFile);
    if (type == FileManager2::FILE_TYPE_ARCHIVE) {
        // The folder carries the archive's base name. It is kept in a member because
        // openFlashFile() looks up the flash file there.
        m_extractionFolder = FileManager2::getFileFolder(m_options.flashFile)
                                 .filePath(FileManager2::getFileBaseName(m_options.flashFile));
        // A failed extraction shows up below as an archive without flash file.
        FileManager2::unzipArchive(m_options.flashFile, m_extractionFolder, m_options.alwaysUnzip);
    }

    // With no build information to write, neither mode needs the flash file opened, so the run
    // ends here. With an output file named, it goes on, since the configuration supplies the
    // content, and commonTail() returns the same 1 after writing.
    if ((m_options.checkAuth || m_options.downloadOnly) && m_options.buildInfoOutput.isEmpty()) {
        log(LOGLEVEL::TRACE, QStringLiteral("Check auth only flag:%1 Download only flag:%2")
                                 .arg(int(m_options.checkAuth))
                                 .arg(int(m_options.downloadOnly)));
        return 1;
    }

    const int opened = openFlashFile();
    if (opened != 0)
        return opened;
    // Uses m_flashFile without a check, which holds because openFlashFile() returns 0 only with a
    // file loaded.
    selectConfiguration();
    return commonTail();
}

// Finds the path of the flash file, from inside the extracted archive or as given, and loads it
// into m_flashFile. Each failure has logged its reason by the time the code is returned.
int Cli::openFlashFile()
{
    QString path;
    switch (FileManager2::getFileType(m_options.flashFile)) {
    case FileManager2::FILE_TYPE_ARCHIVE:
        // A name given by the user is final: if it is missing or not a flash file, the run fails
        // instead of trying another file of the archive. The two cases have different exit codes.
        if (!m_options.flashFileName.isEmpty()) {
            const QString candidate = QDir(m_extractionFolder).filePath(m_options.flashFileName);
            if (!QFileInfo::exists(candidate)) {
                log(LOGLEVEL::ERROR, QStringLiteral("Archive file does not contain \"%1\"")
                                         .arg(QDir::toNativeSeparators(m_options.flashFileName)));
                return WyxErrorCode::CliInvalidArgument;
            }
            if (FileManager2::getFileType(candidate) != FileManager2::FILE_TYPE_FLASH_FILE) {
                logFlashFileSyntaxError(candidate);
                log(LOGLEVEL::ERROR,
                    QStringLiteral("\"%1\" exists in the archive but is not a flash file")
                        .arg(m_options.flashFileName));
                return WyxErrorCode::CliInvalidFlashFile;
            }
            path = QFileInfo(candidate).absoluteFilePath();
        } else {
            qDebug() << "Extraction folder:" << m_extractionFolder;
            QStringList files =
                FileManager2::getFiles(m_extractionFolder, FileManager2::FILE_TYPE_FLASH_FILE);
            // The order only steadies the debug line below; the choice that follows does not
            // depend on it.
            std::sort(files.begin(), files.end(), [](const QString &a, const QString &b) {
                return a.compare(b, Qt::CaseInsensitive) < 0;
            });
            qDebug() << "Flash files in the archive:" << files;
            QString chosen;
            if (files.isEmpty()) {
                // A flash file that does not parse is no flash file to the
                // listing; its parser still says what to fix.
                const QDir folder(m_extractionFolder);
                for (const QString &name :
                     folder.entryList({QStringLiteral("*.json"), QStringLiteral("*.xml")},
                                      QDir::Files, QDir::Name | QDir::IgnoreCase))
                    logFlashFileSyntaxError(folder.filePath(name));
                log(LOGLEVEL::ERROR, QStringLiteral("No flash files in the archive"));
                return WyxErrorCode::CliInvalidFlashFile;
            }
            // A lone flash file is taken whatever its name. The preferred names matter only when
            // there are several.
            if (files.size() == 1) {
                chosen = files.first();
            } else {
                // The first preferred name found wins. An archive with "a.json" and "flash.xml"
                // loads "flash.xml"; one with "a.json" and "b.json" ends with an error, because
                // any pick would be a guess.
                for (const QString &name : defaultFlashFiles()) {
                    if (files.contains(name)) {
                        chosen = name;
                        break;
                    }
                }
                if (chosen.isEmpty()) {
                    log(LOGLEVEL::ERROR,
                        QStringLiteral("Cannot determine the flash file to use in the archive"));
                    return WyxErrorCode::CliInvalidFlashFile;
                }
            }
            path = QFileInfo(QDir(m_extractionFolder).filePath(chosen)).absoluteFilePath();
            // Stored back into the options so that the build information file can name the flash
            // file that was picked here.
            m_options.flashFileName = path;
        }
        log(LOGLEVEL::INFO, QStringLiteral("Loading ") + path);
        break;
    // The input is itself the flash file, so a name meant for searching an archive has no use and
    // is only reported.
    case FileManager2::FILE_TYPE_FLASH_FILE:
        if (!m_options.flashFileName.isEmpty())
            log(LOGLEVEL::INFO,
                QStringLiteral("Ignoring --xml-filename, input file is already a flash file"));
        path = m_options.flashFile;
        log(LOGLEVEL::INFO, QStringLiteral("Loading ") + QDir::toNativeSeparators(path));
        break;
    case FileManager2::FILE_TYPE_NONE:
        log(LOGLEVEL::ERROR, QStringLiteral("Flash file \"%1\" does not exists")
                                 .arg(QDir::toNativeSeparators(m_options.flashFile)));
        return WyxErrorCode::CliInvalidFlashFile;
    default:
        log(LOGLEVEL::ERROR, QStringLiteral("\"%1\" is not a flash file").arg(m_options.flashFile));
        return WyxErrorCode::CliInvalidFlashFile;
    }

    // Passing the type test is not enough: the loader can still refuse the file. The parser's
    // reason is then logged before the general message.
    m_flashFile = FlashFileManager::loadFromFile(path);
    if (!m_flashFile) {
        logFlashFileSyntaxError(path);
        log(LOGLEVEL::ERROR, QStringLiteral("Invalid flash file"));
        return WyxErrorCode::CliInvalidFlashFile;
    }
    return 0;
}

// Picks the configuration whose id equals the requested one exactly. No match leaves
// m_configuration null without an error here; commonTail() then tells a wrong id from one that was
// not given.
void Cli::selectConfiguration()
{
    QStringList ids;
    for (const auto &entry : m_flashFile->getConfigurationsList()) {
        ids << entry.first;
        if (entry.first == m_options.configuration)
            m_configuration = entry.second;
    }

    // Without a FRU value the choice is complete. The test is for a null string, so an empty but
    // non-null value still goes on to the override.
    if (m_options.fruValue.isNull()) {
        if (ids.isEmpty())
            log(LOGLEVEL::INFO, QStringLiteral("The available flash configurations are {}"));
        else
            log(LOGLEVEL::INFO, QStringLiteral("The available flash configurations are {'") +
                                    ids.join(QStringLiteral("', '")) + QStringLiteral("'}"));
        return;
    }

    log(LOGLEVEL::WARNING, QStringLiteral("FRU Value override option is activated (by fru-value "
                                          "option), creating a specific flash configuration"));
    const QString fruId = QStringLiteral("FRU_") + m_options.fruValue;
    // Three sources in order: the configuration already selected, one the file defines under the
    // FRU id, then the default. For a value of "1A2B" that id is "FRU_1A2B". The first and last
    // are cloned under this id, so that the parameter below is set on the clone; the file's own
    // FRU configuration is used directly.
    if (m_configuration) {
        m_configuration = m_configuration->clone(fruId, fruId);
    } else if (FlashConfigurationPtr own = m_flashFile->getConfiguration(fruId)) {
        m_configuration = own;
    } else if (FlashConfigurationPtr fallback = m_flashFile->getDefaultConfiguration()) {
        m_configuration = fallback->clone(fruId, fruId);
    }
    if (!m_configuration)
        return; // the common tail says what is missing
    m_configuration->setParameter(
        QStringLiteral("fru_value"),
        QSharedPointer<FlashParameter>(new FlashParameterString(
            m_options.fruValue, m_options.fruValue, m_options.fruValue)));
    log(LOGLEVEL::INFO,
        QStringLiteral("Parameter with key \"fru_value\" is set to \"%1\" in flash configuration")
            .arg(m_options.fruValue));
}

// The last part shared by both roads: settles the configuration, applies the options to it, writes
// the build information if asked, and only then starts listening for devices.
int Cli::commonTail()
{
    // An id that was asked for but not found is an error and never replaced by the default, which
    // could flash something the user did not want. Only a missing id leads to the default.
    if (!m_configuration) {
        if (!m_options.configuration.isEmpty()) {
            log(LOGLEVEL::ERROR, QStringLiteral("Configuration '") + m_options.configuration +
                                     QStringLiteral("' not found"));
            return WyxErrorCode::CliInvalidArgument;
        }
        m_configuration = m_flashFile ? m_flashFile->getDefaultConfiguration()
                                      : FlashConfigurationPtr();
        if (!m_configuration) {
            // Going on would leave every device ready without anything to flash.
            log(LOGLEVEL::ERROR, QStringLiteral("The flash file has no default configuration"));
            return WyxErrorCode::CliInvalidFlashFile;
        }
        log(LOGLEVEL::INFO, QStringLiteral("Default configuration used to flash [") +
                                m_configuration->getID() + QStringLiteral("]"));
    } else {
        log(LOGLEVEL::INFO, QStringLiteral("'") + m_configuration->getID() +
                                QStringLiteral("' configuration used to flash"));
    }

    // The groups are restored first and the command line's choices are laid on top; in the other
    // order the restore could undo "--enable-group" and "--disable-group".
    m_configuration->restoreGroupsStates();
    for (auto it = m_options.groups.cbegin(); it != m_options.groups.cend(); ++it)
        m_configuration->setGroupEnabled(it.key(), it.value());

    log(LOGLEVEL::DEBUG, m_configuration->getDetails());

    // A build information file that cannot be written is logged but does not stop the flash.
    if (!m_options.buildInfoOutput.isEmpty() && !generateBuildInfoFile(m_configuration, m_options)) {
        log(LOGLEVEL::ERROR, QStringLiteral("Fail to generate file with build properties (") +
                                 m_options.buildInfoOutput + QStringLiteral(")"));
    }

    if (m_options.checkAuth || m_options.downloadOnly) {
        log(LOGLEVEL::TRACE, QStringLiteral("Check auth only flag:%1 Download only flag:%2")
                                 .arg(int(m_options.checkAuth))
                                 .arg(int(m_options.downloadOnly)));
        return 1;
    }

    // Pending events are handled before the connections below exist, so none of them can start a
    // flash through do_startFlash().
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    // The engine lives on its own thread, so signals sent from there arrive queued on this
    // object's thread. One sent during a call made from here, such as a refused start, arrives
    // directly, before that call returns.
    connect(m_flashManager, &FlashManager::new_device_ready_to_flash, this, &Cli::do_startFlash);
    // Devices already connected take the same slot as newly reported ones, and so pass the same
    // checks.
    connect(this, &Cli::startFlash, this, &Cli::do_startFlash);
    connect(m_flashManager, &FlashManager::flashFinished, this, &Cli::flashFinished);
    connect(m_flashManager, &FlashManager::flashInfoChanged, this, &Cli::flashInfoChanged);

    // Comes after the connections, so a device that turns up in between is not missed. One that is
    // seen both ways is stopped by m_flashStarted.
    do_startFlashOfConnectedDevices();
    if (!m_flashStarted)
        log(LOGLEVEL::INFO, QStringLiteral("Waiting for devices ..."));
    return 0;
}

// Deals with what is plugged in when the run begins. If the configuration starts in DNX_FW and no
// SoC serial is given, devices may be rebooted and a virtual device is flashed; otherwise each
// known device is offered to do_startFlash().
void Cli::do_startFlashOfConnectedDevices()
{
    const bool blankPhone =
        m_options.socSerial.isEmpty() && m_configuration &&
        m_configuration->getStartState() == FlashTypes::DNX_FW;
    if (blankPhone) {
        if (m_options.reboot == 0) {
            if (m_options.osSerial.isEmpty())
                log(LOGLEVEL::DEBUG,
                    QStringLiteral("Reboot of connected devices is deactivated (mode=0)"));
            else
                log(LOGLEVEL::DEBUG,
                    QStringLiteral("Reboot of connected device %1 is deactivated (mode=0)")
                        .arg(m_options.osSerial));
        } else if (!rebootBeforeBlankPhoneFlash()) {
            return;
        }
        // Asked again because a flash may have started while the reboot commands ran. The flag is
        // set before the engine is called, as that call can report back at once.
        if (!m_flashStarted) {
            m_flashStarted = true;
            // A copy, since flashFinished() resets the member and may run during the call below.
            const FlashConfigurationPtr configuration = m_configuration;
            m_flashManager->addAndStartVirtualSocDeviceFlash(configuration);
        }
        return;
    }

    if (m_flashStarted)
        return;
    // The local copy keeps the loop steady while the slots run. Once one device is accepted,
    // do_startFlash() turns the remaining ones away.
    const QDeviceManager::DeviceHash devices = m_flashManager->getDevices();
    for (auto it = devices.cbegin(); it != devices.cend(); ++it) {
        if (it.value())
            emit startFlash(it.value());
    }
}

// Returns false only when a flash began during the scans, which tells the caller to leave
// everything alone. A device that is absent or needs no reboot still gives true, and the flash
// goes on.
bool Cli::rebootBeforeBlankPhoneFlash()
{
    // The device counts below are read only after two scans have been waited for. The flag is
    // checked after each, so that a device already being flashed is not rebooted.
    for (int pass = 0; pass < 2; ++pass) {
        m_flashManager->waitForDeviceManagerScan();
        if (m_flashStarted)
            return false;
    }

    if (m_options.osSerial.isEmpty()) {
        log(LOGLEVEL::DEBUG, QStringLiteral("Rebooting connected devices (mode=-1 auto)"));
        // MOS and COS devices are rebooted through adb and POS devices through fastboot. The two
        // counts are handled separately, so both commands can run in one call.
        const int android = m_flashManager->getNbDeviceConnected(FlashTypes::MOS) +
                            m_flashManager->getNbDeviceConnected(FlashTypes::COS);
        if (android > 0) {
            log(LOGLEVEL::DEBUG,
                QStringLiteral("Number of MOS and COS devices detected: %1").arg(android));
            runAdbReboot({QStringLiteral("reboot")});
        }
        const int fastboot = m_flashManager->getNbDeviceConnected(FlashTypes::POS);
        if (fastboot > 0) {
            log(LOGLEVEL::DEBUG, QStringLiteral("Number of POS devices detected: %1").arg(fastboot));
            runFastbootReboot({QStringLiteral("reboot")});
        }
        return true;
    }

    const QString &serial = m_options.osSerial;
    log(LOGLEVEL::DEBUG, QStringLiteral("Rebooting device %1 if connected (mode=-1 auto)").arg(serial));
    FlashTypes::State state = FlashTypes::DNX_FW;
    // The state is used only if the device is connected; the value set above is just a starting
    // value.
    if (!m_flashManager->isDeviceConnected(serial, state))
        return true;
    switch (state) {
    case FlashTypes::DNX_FW:
        log(LOGLEVEL::DEBUG, QStringLiteral("Reboot step skipped"));
        break;
    case FlashTypes::POS:
        log(LOGLEVEL::DEBUG, QStringLiteral("Device %1 is connected in POS").arg(serial));
        runFastbootReboot({QStringLiteral("-s"), serial, QStringLiteral("reboot")});
        break;
    case FlashTypes::MOS:
    case FlashTypes::COS:
        log(LOGLEVEL::DEBUG, QStringLiteral("Device %1 is connected in MOS or COS").arg(serial));
        runAdbReboot({QStringLiteral("-s"), serial, QStringLiteral("reboot")});
        break;
    default:
        log(LOGLEVEL::DEBUG, QStringLiteral("Reboot step skipped, device %1 not connected").arg(serial));
        break;
    }
    return true;
}

// The process object is created on first use and then kept, so its finished signal is connected
// once. Connecting on every call would log each end several times. The command's output is read
// but not used.
void Cli::runAdbReboot(const QStringList &arguments)
{
    if (!m_adbRebootProcess) {
        m_adbRebootProcess = new QProcess;
        connect(m_adbRebootProcess, &QProcess::finished, this,
                [this](int code, QProcess::ExitStatus) { doAdbRebootProcessFinished(code); });
    }
    QString output;
    FlashUtils::executeAdbCmd(arguments, FMConst::REBOOT_TIME_OUT, true, nullptr, output,
                              m_adbRebootProcess);
}

// Works like runAdbReboot() with a process of its own, so the two log lines cannot be mixed up.
void Cli::runFastbootReboot(const QStringList &arguments)
{
    if (!m_fastbootRebootProcess) {
        m_fastbootRebootProcess = new QProcess;
        connect(m_fastbootRebootProcess, &QProcess::finished, this,
                [this](int code, QProcess::ExitStatus) { doFastbootRebootProcessFinished(code); });
    }
    QString output;
    FlashUtils::executeFastbootCmd(arguments, FMConst::REBOOT_TIME_OUT, true, nullptr, output,
                                   m_fastbootRebootProcess);
}

// The code is only logged: a failed reboot does not stop the run.
void Cli::doAdbRebootProcessFinished(int code)
{
    log(LOGLEVEL::DEBUG, QStringLiteral("Process \"adb reboot\" finished with code %1").arg(code));
}

void Cli::doFastbootRebootProcessFinished(int code)
{
    log(LOGLEVEL::DEBUG,
        QStringLiteral("Process \"fastboot reboot\" finished with code %1").arg(code));
}

// The gate every reported device passes before a flash. A device is taken when no flash has
// started, it is connected and idle, and its state or serial fits the options; otherwise the
// method returns and the run keeps waiting for the next one.
void Cli::do_startFlash(const FlashDevicePtr &device)
{
    if (!device || m_finished)
        return;
    if (m_flashStarted) {
        log(LOGLEVEL::DEBUG, QStringLiteral("CLI flashing is already started"));
        return;
    }
    // Without a configuration no device could be flashed, so the run ends instead of waiting for
    // another.
    if (!m_configuration) {
        releaseFlashFile();
        finish(WyxErrorCode::CliInvalidFlashFile);
        return;
    }

    const FlashTypes::State state = device->getState();
    const bool bySerial = !m_options.osSerial.isEmpty() || !m_options.socSerial.isEmpty();
    // A device the table still holds after it went away cannot be flashed.
    if (device->isFlashing() || !device->isConnected())
        return;

    QString matched;
    // With no serial given, the first suitable device is taken. Only one in DNX_FW is refused,
    // when the configuration does not start in that state.
    if (!bySerial) {
        if (state == FlashTypes::DNX_FW &&
            m_configuration->getStartState() != FlashTypes::DNX_FW) {
            log(LOGLEVEL::INFO, device,
                QStringLiteral("Ignoring device connection, WRONG state: ") +
                    FlashTypes::getStateName(state));
            return;
        }
    } else if (state == FlashTypes::DNX_FW) {
        const QString soc = device->getSocSerial();
        // The empty test matters when only "--os-sn" is given: a device without a SoC serial would
        // otherwise equal the empty request and be flashed.
        if (soc.isEmpty() || soc != m_options.socSerial) {
            passOver(device, QStringLiteral("SoC serial"), soc, QStringLiteral("--soc-sn"),
                     m_options.socSerial);
            return;
        }
        matched = soc;
    } else {
        // Outside DNX_FW the Android serial decides, so with only "--soc-sn" given such a device
        // is passed over.
        if (!isRequestedSerial(device, m_options.osSerial)) {
            passOver(device, QStringLiteral("serial"), device->getAndroidSerial(),
                     QStringLiteral("--os-sn"), m_options.osSerial);
            return;
        }
        matched = device->getAndroidSerial();
    }

    // Set before the engine is called, so that a device reported during the call is not started as
    // well.
    m_flashStarted = true;
    if (matched.isEmpty())
        log(LOGLEVEL::INFO, device, QStringLiteral("Start flashing ..."));
    else
        log(LOGLEVEL::INFO, QStringLiteral("Start flashing %1 ...").arg(matched));
    // A copy: a start refused at once reports its end (and so releases the
    // member) before do_start_flash returns.
    const FlashConfigurationPtr configuration = m_configuration;
    m_flashManager->do_start_flash(device, configuration);
}

void Cli::passOver(const FlashDevicePtr &device, const QString &kind, const QString &serial,
                   const QString &option, const QString &requested)
{
    // A wrong serial would otherwise wait silently until the time-out; each
    // device is told once, however often the engine reports it.
    const QString key = device->getPort().toString() + QLatin1Char(' ') + serial;
    // The key joins port and serial: the same device on another port, or showing another serial,
    // is reported once more.
    if (m_passedOver.contains(key))
        return;
    m_passedOver.insert(key);
    // Tells a missing option from a wrong one: "--soc-sn is not given" or "--soc-sn asks for
    // "123"".
    const QString wanted = requested.isEmpty()
                               ? option + QStringLiteral(" is not given")
                               : option + QStringLiteral(" asks for \"") + requested + '"';
    log(LOGLEVEL::INFO, device,
        QStringLiteral("Passing over device with %1 \"%2\" (%3): %4")
            .arg(kind, serial, FlashTypes::getStateName(device->getState()), wanted));
}

// Compares the Android serial exactly, except that over Ethernet the adb port may be left out on
// either side: "board:5555" and "board" match, while "board:5556" and "board" do not.
bool Cli::isRequestedSerial(const FlashDevicePtr &device, const QString &requested)
{
    if (!device)
        return false;
    const QString android = device->getAndroidSerial();
    // Two empty serials must not count as a match.
    if (android.isEmpty() || requested.isEmpty())
        return false;
    if (android == requested)
        return true;
    // On other connections ":5555" would be part of the serial itself, so it is not cut off there.
    if (device->getPort().getConnectionType() != FlashDevice::PortNumber::EthernetConnection)
        return false;
    static const QString adbPort = QStringLiteral(":5555");
    const auto address = [](const QString &serial) {
        return serial.endsWith(adbPort) ? serial.chopped(adbPort.size()) : serial;
    };
    return address(android) == address(requested);
}

// Parses the file again just to get the parser's message. An empty answer does not prove the file
// valid: it is also given for other suffixes and for files that cannot be opened.
QString Cli::flashFileSyntaxError(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    const bool json = suffix == QLatin1String("json");
    if (!json && suffix != QLatin1String("xml"))
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    if (json) {
        JsonObject object;
        QString error;
        object.loadDevice(file, &error);
        return error;
    }
    // The XML reader under the flash file loader, streamed: no document is
    // built, and the reader's own limits hold against entity expansion.
    QXmlStreamReader reader(&file);
    // atEnd() also turns true at the first error, so the loop ends on a broken file too.
    while (!reader.atEnd())
        reader.readNext();
    if (!reader.hasError())
        return QString();
    // The line number comes first, as in "12 : " followed by the reader's message.
    return QStringLiteral("%1 : %2").arg(reader.lineNumber()).arg(reader.errorString());
}

// Logs nothing when there is no syntax message, so callers add their own error line.
void Cli::logFlashFileSyntaxError(const QString &path)
{
    const QString syntax = flashFileSyntaxError(path);
    if (!syntax.isEmpty())
        log(LOGLEVEL::ERROR, QStringLiteral("Flash file %1 cannot be parsed: %2")
                                 .arg(QDir::toNativeSeparators(path), syntax));
}

// Turns the end of a flash into an exit code. Success wins whatever the command type; otherwise
// the type names the stage that failed. A type not listed here gives FlashErrorUnknown, so a new
// one needs its own case to be told apart.
int Cli::exitCodeOf(FlashTypes::FlashStatus status, FlashTypes::CommandType type)
{
    if (status == FlashTypes::SUCCESS)
        return WyxErrorCode::NoError;
    switch (type) {
    case FlashTypes::CMD_IFWI:
        return WyxErrorCode::FlashErrorIfwiFailed;
    case FlashTypes::CMD_FASTBOOT:
    case FlashTypes::CMD_ADB:
    case FlashTypes::CMD_SHELL:
    case FlashTypes::CMD_MODEM:
        return WyxErrorCode::FlashErrorAndroidFailed;
    case FlashTypes::CMD_DEVICE_ENUMERATION:
        return WyxErrorCode::FlashErrorPosEnumerationTimeout;
    case FlashTypes::CMD_INITIAL_DEVICE_STATE:
        return WyxErrorCode::FlashErrorInvalidDeviceState;
    default:
        return WyxErrorCode::FlashErrorUnknown;
    }
}

// Keeps the latest non-empty line, so that a later empty one does not wipe the reason
// flashFinished() may log.
void Cli::flashInfoChanged(const FlashDevicePtr &, const QString &text)
{
    if (!m_finished && !text.isEmpty())
        m_lastFlashInfo = text;
}

void Cli::flashFinished(FlashDevicePtr, FlashTypes::FlashStatus status,
                        FlashTypes::CommandType type)
{
    if (m_finished)
        return;
    // The engine tells why a flash failed before its commands (a start state
    // never reached, a refused start) only on its information line; a run
    // must not end on an exit code alone.
    if (status != FlashTypes::SUCCESS && !m_lastFlashInfo.isEmpty())
        log(LOGLEVEL::ERROR, m_lastFlashInfo);
    // Both references are dropped before finish(), because emitting finished() hands control to
    // whoever ends the program.
    m_configuration.reset();
    releaseFlashFile();
    finish(exitCodeOf(status, type));
}

// Stops no flash itself: it reports the code, and Brimwell::terminate(), reached through
// finished(), stops what is still running. A flash that ended first has set m_finished, so a late
// firing does nothing.
void Cli::do_cliTimeout()
{
    if (m_finished)
        return;
    log(LOGLEVEL::ERROR, QStringLiteral("CLI Flash timeout (> %1 min), waiting for all actions to "
                                        "be terminated")
                             .arg(m_options.timeout));
    releaseFlashFile();
    finish(WyxErrorCode::CliTimeout);
}

// Gives up only this object's reference. It may be called repeatedly, as resetting an empty
// pointer has no effect.
void Cli::releaseFlashFile()
{
    m_flashFile.reset();
}

// The single exit once the event loop is in use. The first code wins: a flash ending just after a
// time-out changes nothing.
void Cli::finish(int code)
{
    if (m_finished)
        return;
    // Set before the signal is emitted, so that a slot calling back into this object finds the run
    // already closed.
    m_finished = true;
    m_timeoutTimer.stop();
    emit finished(code);
}

// Writes the chosen configuration and the options behind it to a JSON file. Returns false when
// there is no configuration, no output path or the file cannot be saved; the caller logs that.
bool Cli::generateBuildInfoFile(FlashConfigurationPtr configuration, ArgParser::Options &options)
{
    if (!configuration || options.buildInfoOutput.isEmpty())
        return false;

    QVariantMap components;
    const auto &parameters = configuration->getParameters();
    for (auto it = parameters.begin(); it != parameters.end(); ++it) {
        // A parameter without an object has no value to ask for and is left out.
        if (it->second)
            components.insert(it->first, it->second->getValue());
    }

    JsonObject info;
    info.setValue(QStringLiteral("components"), components);
    info.setValue(QStringLiteral("buildProperties"), configuration->getBuildProperties());
    info.setValue(QStringLiteral("localFlashFile"), options.flashFile);
    // Reduced to the bare name, because openFlashFile() may have stored a full path:
    // "/tmp/a/flash.json" is written as "flash.json".
    info.setValue(QStringLiteral("flashFileName"),
                  options.flashFileName.isEmpty() ? QString()
                                                  : QFileInfo(options.flashFileName).fileName());
    // This is the id asked for on the command line, so it is empty when the default configuration
    // was used.
    info.setValue(QStringLiteral("flashConfiguration"), options.configuration);
    info.setValue(QStringLiteral("flashConfigurationStartState"),
                  FlashTypes::getStateName(configuration->getStartState()));
    info.setValue(QStringLiteral("board"), options.board);
    info.setValue(QStringLiteral("buildVariant"), options.buildVariant);
    info.setValue(QStringLiteral("flashFileType"), options.flashFileType);
    info.setValue(QStringLiteral("buildInfoUri"), options.uri);

    const QString path = QFileInfo(options.buildInfoOutput).absoluteFilePath();
    if (!info.saveToFile(path))
        return false;
    log(LOGLEVEL::INFO, QStringLiteral("Build properties saved into ") + path);
    return true;
}
