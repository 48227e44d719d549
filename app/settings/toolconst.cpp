/*
 * Holds the program's options as process-wide live values and keeps the user's option file in step
 * with them. Init() reads the file once through a snapshot, fills the live values here and in
 * FMConst, and collects a default for missing keys, which one save at its end adds to the file.
 * After that, getters answer from the live values, while setters change an option and pass it to
 * writeOptions(), which saves the file straight away. A failed save is logged and not returned to
 * the caller. The last part builds the address of the usage report, which also counts a visit.
 */
#include "app/settings/toolconst.h"

#include "app/settings/inifilesnapshot.h"
#include "app/settings/inifilewriter.h"

#include "core/runtime/fmconst.h"
#include "core/runtime/messagehandler.h"
#include "core/runtime/utils.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QHostInfo>
#include <QRandomGenerator>
#include <QSettings>
#include <QStringList>
#include <QThread>
#include <QUrl>
#include <QVariant>

#include <cstdlib>
#include <initializer_list>
#include <utility>

// Deployment settings; app/settings/CMakeLists.txt passes the configured ones. The
// ".invalid" names (RFC 2606) can never resolve, so an unconfigured build
// reaches no one.
#ifndef BRIMWELL_UPDATE_SERVER
#define BRIMWELL_UPDATE_SERVER "https://updates.invalid"
#endif
#ifndef BRIMWELL_DOWNLOAD_SERVER
// Must be a plain string literal: defaultArtifactoryConfigFileUrl joins it to a path by literal
// concatenation at compile time, which a variable or a function call would break.
#define BRIMWELL_DOWNLOAD_SERVER "https://artifactory.invalid"
#endif
#ifndef BRIMWELL_STATS_SERVER
// Give the server without a closing slash, because getStatServerUrl() appends a path that begins
// with one.
#define BRIMWELL_STATS_SERVER "https://stats.invalid"
#endif

namespace {

// Turns a bare name into an absolute path inside the `.flasher` folder of the user's home, so
// `templates` gives `<home>/.flasher/templates`. QDir only works on the text here: redundant parts
// go, symbolic links stay as they are, and neither file nor folder is created.
QString flasherPath(const char *name)
{
    // QDir::home() anchors the path, so the result does not depend on the folder the program was
    // started from.
    const QString text = QDir::home().absoluteFilePath(QStringLiteral(".flasher") + QDir::separator()
                                                       + QLatin1String(name));
    return QDir(text).absolutePath();
}

// Goes to the same MessageHandler instance whose level Init() sets from the option file.
void logLine(LOGLEVEL level, const QString &text)
{
    MessageHandler::instance()->logMessage(level, text);
}

// Writes the changed options; a failure is said once and leaves the old file
// whole.
void saveOptions(IniFileWriter &writer)
{
    // The reason ends up in the log and nowhere else. A live value that a setter stored before the
    // save is not rolled back, so after a failure the program runs on the new value and the next
    // start reads the old one.
    QString why;
    if (!writer.save(&why)) {
        logLine(LOGLEVEL::WARNING,
                QStringLiteral("Cannot write the option file %1 (%2): the changed options last "
                               "only until the program ends")
                    .arg(ToolConst::defaultOptionName, why));
    }
}

// All pairs of one call go into one writer and so into one save: they reach the file together or
// not at all. Each call rewrites the file, so options that belong together should share a call, as
// in setLatestSelectedFileInLocal(). If a key is listed twice, the later value wins.
void writeOptions(std::initializer_list<std::pair<QString, QVariant>> values)
{
    IniFileWriter writer(ToolConst::defaultOptionName);
    for (const auto &value : values)
        writer.setValue(value.first, value.second);
    saveOptions(writer);
}

// A text option. A hand-edited value with an unquoted comma reads as a list
// (QSettings' INI rule); its parts are joined again rather than turned into an
// empty text.
QString textOf(const QVariant &value)
{
    // An entry `a,b` arrives as the two parts a and b and comes out as `a, b`, so the spacing
    // after the comma can differ from what the user typed.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

// Init() reads with one and collects the missing keys' defaults in the other,
// to be written together at its end.
struct OptionLoad
{
    // Both members are references to locals of Init(), so an OptionLoad must not outlive that
    // call.
    QSettings &stored;
    IniFileWriter &missing;

    // The stored value, or `fallback`, which the file then receives.
    QVariant valueOr(const QString &key, const QVariant &fallback)
    {
        // Asking contains() first, rather than giving value() a default, is what tells a missing
        // key from a stored empty one. An entry with nothing after the equals sign counts as
        // present and is not replaced by the fallback.
        if (stored.contains(key))
            return stored.value(key);
        // Only queued: the file is untouched until Init() hands the writer to saveOptions().
        missing.setValue(key, fallback);
        return fallback;
    }

    // Text options need this variant because valueOr() would pass a comma-split entry on as a
    // list, and a later toString() would lose it; textOf() joins the parts first.
    QString textOr(const QString &key, const QString &fallback)
    {
        if (stored.contains(key))
            return textOf(stored.value(key));
        missing.setValue(key, fallback);
        return fallback;
    }
};

// Reads back the words that setPendingLogsResponse() writes, in any letter case. Everything else,
// an empty or misspelt text included, means Ask: `YES` gives Yes, but `y` gives Ask.
DefaultResponse responseFromText(const QString &text)
{
    if (text.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0)
        return DefaultResponse::Yes;
    if (text.compare(QLatin1String("no"), Qt::CaseInsensitive) == 0)
        return DefaultResponse::No;
    return DefaultResponse::Ask;
}

} // namespace

// Callbacks into other parts of the program. Init() and setParallelDownloads() test one before
// calling it, so an unset callback is skipped without a message; initExternalTools has to be set
// before Init() runs to have an effect.
ToolConst::Links ToolConst::links;

// Paths first: the live values below start as copies of some of them.
const QString ToolConst::defaultOptionName = flasherPath(".brimwell.opt");
const QString ToolConst::defaultConfigCacheDirName = flasherPath(".configs");
// Statics of one source file are initialised from top to bottom, so this has to stay above
// defaultCustomPanelDirName, which copies it. Between different source files C++ promises no such
// order, so a static elsewhere must not read these while it is being constructed.
const QString ToolConst::defaultDownloadDirName = flasherPath(".download");
const QString ToolConst::defaultConfName = flasherPath(".config.ini");
const QString ToolConst::artifactorySettingsFile = flasherPath(".artifactory");
const QString ToolConst::defaultUserCommandTemplatesDirectory = flasherPath("templates");

// The texts of the KEY_ constants are the names used in the option file. Changing one orphans what
// users have stored under the old name: for a key that Init() loads, the next start finds nothing,
// takes the default and adds it under the new name.
const QString ToolConst::KEY_PING_STAT_SERVER = QStringLiteral("PingStatServer");
const QString ToolConst::KEY_DEFAULT_LOGLEVEL = QStringLiteral("LOGLEVEL");
const QString ToolConst::KEY_DEFAULT_DIR_FOR_CUSTOM_PANEL =
    QStringLiteral("defaultDirForCustomPanel");
const QString ToolConst::KEY_CONFIGURATION_DIR = QStringLiteral("StrOptCacheDir");
const QString ToolConst::KEY_DOWNLOAD_DIR = QStringLiteral("StrOptDownloadDir");
const QString ToolConst::KEY_RELOAD_LOCAL_TAB_SETTING = QStringLiteral("AutoReloadLocalTabSettings");
const QString ToolConst::KEY_RELOAD_EDITOR_TAB_SETTING =
    QStringLiteral("AutoReloadEditorTabSettings");
const QString ToolConst::KEY_LATEST_BCKP_FILE = QStringLiteral("LatestBackupFile");
const QString ToolConst::KEY_LATEST_FACTORY_BCKP_DIR = QStringLiteral("LatestFactoryBackupDir");
const QString ToolConst::KEY_LATEST_ZIP_IN_LOCAL = QStringLiteral("LatestZIPFileInLocal");
const QString ToolConst::KEY_LATEST_XML_IN_LOCAL = QStringLiteral("LatestXmlFileInLocal");
const QString ToolConst::KEY_LATEST_FILE_IN_EDITOR = QStringLiteral("LatestFileInEditor");
const QString ToolConst::KEY_LATEST_STATE_IS_USER_FILE_IN_EDITOR =
    QStringLiteral("latestStateIsUserFileInEditor");
const QString ToolConst::KEY_REMOTE_AUTO_UPDATE_XML_FILE =
    QStringLiteral("remoteAutoUpdateFileOnArtifactoryV20");
const QString ToolConst::KEY_DOWNLOAD_THREAD_QUANTITY = QStringLiteral("DownloadThreadQuantity");
const QString ToolConst::KEY_STATUS_SERVER_ENABLED = QStringLiteral("StatusServerEnabled");
// Spelled as every existing option file spells it.
const QString ToolConst::KEY_STATUS_SERVER_LISTEN_ADDRESS =
    QStringLiteral("StatusServerListenAdress");
const QString ToolConst::KEY_STATUS_SERVER_LISTEN_PORT = QStringLiteral("StatusServerListenPort");
const QString ToolConst::KEY_STATUS_SERVER_MAX_CLIENTS = QStringLiteral("StatusServerMaxClient");
const QString ToolConst::KEY_PENDING_LOG_RESPONSE = QStringLiteral("PendingLogResponse");
const QString ToolConst::KEY_TOOL_BEHAVIOR = QStringLiteral("TOOL_BEHAVIOR");
const QString ToolConst::KEY_USER_TEMPLATE_FOLDER = QStringLiteral("UserCommandsTemplateFolder");
const QString ToolConst::KEY_DEFAULT_VARIANT = QStringLiteral("DefaultVariantSelection");
const QString ToolConst::KEY_ARTIFACTORY_DOWNLOAD_URL = QStringLiteral("ArtifactoryDownloadUrl_v2");
const QString ToolConst::KEY_ARTIFACTORY_CONFIG_FILE_URL =
    QStringLiteral("ArtifactoryConfigFileUrlHttps443_v2");
const QString ToolConst::KEY_ARTIFACTORY_REMEMBER_CREDENTIAL =
    QStringLiteral("ArtifactoryRememberCredentials");
const QString ToolConst::KEY_ARTIFACTORY_INTEGRITY_CHECK = QStringLiteral("ArtifactoryCheckIntegrity");
const QString ToolConst::KEY_LATEST_ARTIFACTORY_BRANCH = QStringLiteral("LatestArtifactoryBranch");
const QString ToolConst::KEY_LATEST_ARTIFACTORY_BUILDTYPE =
    QStringLiteral("LatestArtifactoryBuildType");
const QString ToolConst::KEY_LATEST_ARTIFACTORY_CUSTOM_PROP =
    QStringLiteral("LatestArtifactoryCustomProp");
const QString ToolConst::KEY_LATEST_ARTIFACTORY_BOARD = QStringLiteral("LatestArtifactoryBoard");
const QString ToolConst::KEY_LATEST_ARTIFACTORY_BUILDVARIANT =
    QStringLiteral("LatestArtifactoryBuildVariant");
// Absent until the first visit is counted: Init() neither loads it nor adds a default, and
// getAndUpdateVisitCount() creates it.
const QString ToolConst::KEY_STATS_VISITCOUNT = QStringLiteral("STATS_VISITCOUNT");

const QString ToolConst::defaultStatusServerListenAddress = QStringLiteral("0.0.0.0");
const QString ToolConst::defaultDefaultVariantSelection = QStringLiteral("*");
// The server macro and the path are merged by the compiler, so the server is fixed when the
// program is built.
const QString ToolConst::defaultXmlRemoteAutoUpdateFile =
    QStringLiteral(BRIMWELL_UPDATE_SERVER "/artifactory/xqj-tools/brimwell/update/update-v2.0.json");
const QString ToolConst::defaultArtifactoryDownloadUrl = QStringLiteral(BRIMWELL_DOWNLOAD_SERVER);
const QString ToolConst::defaultArtifactoryConfigFileUrl =
    QStringLiteral(BRIMWELL_DOWNLOAD_SERVER "/artifactory/ombral-absp-tl/config/wyx/wyx.json");
// Only the server part; getStatServerUrl() adds the path and the parameters.
const QString ToolConst::statServerTrackerUrl = QStringLiteral(BRIMWELL_STATS_SERVER);
const QString ToolConst::helpURL = QStringLiteral("Brimwell_User_Guide.pdf");
const QString ToolConst::STATUS_FASTBOOT = QStringLiteral("In Fastboot State");
const QString ToolConst::STATUS_ANDROID = QStringLiteral("In Android System");
// One rule each for the normal, hover, pressed and disabled look. The pressed colours need both
// states named in their selector, so a button that is pressed without having the keyboard focus
// does not get them.
const QString ToolConst::StylePushButtonTavixBlue = QStringLiteral(
    "QPushButton { color: white; background-color: rgb(0, 113, 197); padding:6px ; border-width: "
    "2pt; border-style: outset; border-color: rgb(0, 174, 239); }"
    "QPushButton:hover { color: white; background-color: rgba(0, 113, 197,200); padding:6px ; "
    "border-width: 2pt; border-color: rgb(0, 174, 239); }"
    "QPushButton:focus:pressed { color: white; background-color: rgb(0, 174, 239); padding:6px ; "
    "border-width: 2pt; border-color: rgb(0, 174, 239); }"
    "QPushButton:disabled { color: white; background-color: rgb(147, 149, 152); padding:6px ; "
    "border-width: 2pt; border-style: outset; border-color: rgb(147, 149, 152); } ");

// Empty until Init() has run, unlike the folder below it, so code that needs the cache or download
// folder has to come after Init().
GuardedValue<QString> ToolConst::onUsingConfigCacheDirName{QString()};
GuardedValue<QString> ToolConst::onUsingDownloadDirName{QString()};
GuardedValue<QString> ToolConst::defaultCustomPanelDirName{defaultDownloadDirName};
GuardedValue<QString> ToolConst::latestBackupFile{QStringLiteral("")};
GuardedValue<QString> ToolConst::latestFactoryBackupDir{QStringLiteral("")};
// Empty at first, but Init() falls back to the text `none` when the key is missing, and does the
// same for latestXmlFileInLocal. Code that asks whether a file was ever chosen has to allow for
// both forms.
GuardedValue<QString> ToolConst::latestArchiveFileInLocal{QStringLiteral("")};
GuardedValue<QString> ToolConst::latestXmlFileInLocal{QStringLiteral("")};
GuardedValue<QString> ToolConst::latestFileInEditor{QStringLiteral("")};
// Starts as false, whereas Init() falls back to true for a missing key, so the value means little
// before Init().
std::atomic<bool> ToolConst::latestStateIsUserFileInEditor{false};
std::atomic<bool> ToolConst::RELOAD_LOCAL_TAB_SETTINGS{DEFAULT_RELOAD_LOCAL_TAB_SETTINGS};
std::atomic<bool> ToolConst::RELOAD_EDITOR_TAB_SETTINGS{DEFAULT_RELOAD_EDITOR_TAB_SETTINGS};
GuardedValue<QString> ToolConst::xmlRemoteAutoUpdateFile{defaultXmlRemoteAutoUpdateFile};
GuardedValue<QString> ToolConst::artifactoryDownloadUrl_{defaultArtifactoryDownloadUrl};
GuardedValue<QString> ToolConst::artifactoryConfigFileUrl_{defaultArtifactoryConfigFileUrl};
GuardedValue<QString> ToolConst::artifactoryFavoriteServer_{QStringLiteral("")};
std::atomic<bool> ToolConst::artifactoryIntegrityCheck_{true};
std::atomic<bool> ToolConst::artifactoryRememberCredentials_{false};
// The explicit cast is needed because brace initialisation refuses to narrow an int by itself. The
// mask is the one Init() applies, so both give the same number on one machine: 16 threads stay 16.
std::atomic<quint8> ToolConst::parallelDownloads_{quint8(QThread::idealThreadCount() & 0xFF)};
std::atomic<bool> ToolConst::downloadOnly_{false};
// These five have no setter of their own here; saveArtifactorySelection() writes them to the file
// as a group.
GuardedValue<QString> ToolConst::defaultArtifactoryBranch{QStringLiteral("")};
GuardedValue<QString> ToolConst::defaultArtifactoryBuildType{QStringLiteral("")};
GuardedValue<QString> ToolConst::defaultArtifactoryCustomProp{QStringLiteral("")};
GuardedValue<QString> ToolConst::defaultArtifactoryBoard{QStringLiteral("")};
GuardedValue<QString> ToolConst::defaultArtifactoryBuildVariant{QStringLiteral("")};
std::atomic<bool> ToolConst::pingStatServer_{true};
std::atomic<int> ToolConst::TOOL_BEHAVIOR{1};

// This and the next three start from the same constants that Init() falls back to, so the status
// server getters give the same answers before Init() as after it with an empty option file.
std::atomic<bool> ToolConst::ms_bStatusServerEnabled{defaultStatusServerEnabled};
GuardedValue<QString> ToolConst::ms_sStatusServerListenAddress{defaultStatusServerListenAddress};
std::atomic<quint16> ToolConst::ms_usStatusServerListenPort{defaultStatusServerListenPort};
std::atomic<quint16> ToolConst::ms_usStatusServerMaxClients{defaultStatusServerMaxClients};
std::atomic<DefaultResponse> ToolConst::ms_ePendingLogsReponse{defaultPendingLogsReponse};
GuardedValue<QString> ToolConst::ms_sDefaultVariantSelection{defaultDefaultVariantSelection};
GuardedValue<QString> ToolConst::ms_sUserTemplateFolder{defaultUserCommandTemplatesDirectory};

// Loads the options in a fixed order and leaves an entry that is already in the file as the user
// wrote it, even where the live value ends up different. A key takes one of two main routes:
// through `load` when the stored value can be used directly, or through an explicit branch when
// FMConst's setter has a say in it. A new option should follow one of them, so that its default
// also reaches the file.
void ToolConst::Init()
{
    // Has to live to the end of the method, since `s` and `load` keep reading through it.
    IniFileSnapshot snapshot(defaultOptionName);
    QSettings &s = snapshot.settings();
    IniFileWriter missing(defaultOptionName);
    // Bound by reference, so defaults queued through `load` and those set on `missing` directly
    // end up in the same save.
    OptionLoad load{s, missing};
    MessageHandler *hub = MessageHandler::instance();
    logLine(LOGLEVEL::TRACE, QStringLiteral("Loading settings from %1").arg(defaultOptionName));

    // Read but never written back.
    pingStatServer_ = s.contains(KEY_PING_STAT_SERVER) ? s.value(KEY_PING_STAT_SERVER).toBool()
                                                       : true;

    // Comes before the other options, so the chosen level is already set when loading them
    // produces log lines.
    if (s.contains(KEY_DEFAULT_LOGLEVEL)) {
        // The file holds the level as a number, as setDefaultLogLevel() writes it; a text that is
        // no number is read as 0.
        hub->setLogLevel(static_cast<LOGLEVEL>(s.value(KEY_DEFAULT_LOGLEVEL).toInt()));
    } else {
        hub->setLogLevel(LOGLEVEL::INFO);
        // Asks the handler for the level instead of repeating INFO, so the file receives the level
        // that is really in force.
        missing.setValue(KEY_DEFAULT_LOGLEVEL, static_cast<int>(hub->getLogLevel()));
    }

    // Falls back to the default download folder, not to the user's own one, which is only loaded
    // two lines further down.
    defaultCustomPanelDirName = load.textOr(KEY_DEFAULT_DIR_FOR_CUSTOM_PANEL, defaultDownloadDirName);
    onUsingConfigCacheDirName = load.textOr(KEY_CONFIGURATION_DIR, defaultConfigCacheDirName);
    onUsingDownloadDirName = load.textOr(KEY_DOWNLOAD_DIR, defaultDownloadDirName);
    // INI entries arrive as text, and toBool() takes an empty text, `0` and `false` in any letter
    // case for false and everything else for true. A typo such as `flase` therefore switches an
    // option on. The same goes for the other switches read this way.
    FMConst::FORCE_GP_FLAG = load.valueOr(FMConst::KEY_FORCE_GPFLAG, false).toBool();
    FMConst::USER_GP_FLAG = load.textOr(FMConst::KEY_GPFLAG, FMConst::DEFAULT_GP_FLAG);
    RELOAD_LOCAL_TAB_SETTINGS =
        load.valueOr(KEY_RELOAD_LOCAL_TAB_SETTING, DEFAULT_RELOAD_LOCAL_TAB_SETTINGS).toBool();
    RELOAD_EDITOR_TAB_SETTINGS =
        load.valueOr(KEY_RELOAD_EDITOR_TAB_SETTING, DEFAULT_RELOAD_EDITOR_TAB_SETTINGS).toBool();
    // The fallback is written as an empty entry, which the next start then finds as present.
    latestBackupFile = load.textOr(KEY_LATEST_BCKP_FILE, QStringLiteral(""));
    latestFactoryBackupDir = load.textOr(KEY_LATEST_FACTORY_BCKP_DIR, QStringLiteral(""));
    latestArchiveFileInLocal = load.textOr(KEY_LATEST_ZIP_IN_LOCAL, QStringLiteral("none"));
    latestXmlFileInLocal = load.textOr(KEY_LATEST_XML_IN_LOCAL, QStringLiteral("none"));
    latestFileInEditor = load.textOr(KEY_LATEST_FILE_IN_EDITOR, QStringLiteral(""));
    latestStateIsUserFileInEditor =
        load.valueOr(KEY_LATEST_STATE_IS_USER_FILE_IN_EDITOR, true).toBool();
    FMConst::ALWAYS_UNZIP_FLAG =
        load.valueOr(FMConst::KEY_ALWAYS_UNZIP, FMConst::DEFAULT_ALWAYS_UNZIP_FLAG).toBool();
    FMConst::ALWAYS_UNZIP_FLAG_ARTIFACTORY =
        load.valueOr(FMConst::KEY_ALWAYS_UNZIP_ARTIFACTORY,
                FMConst::DEFAULT_ALWAYS_UNZIP_FLAG_ARTIFACTORY)
            .toBool();
    FMConst::REMOVE_UNZIPPED_DIR_FLAG =
        load.valueOr(FMConst::KEY_REMOVE_UNZIPPED_DIR, FMConst::DEFAULT_REMOVE_UNZIPPED_DIR_FLAG)
            .toBool();
    FMConst::REMOVE_HISTORY_FLAG =
        load.valueOr(FMConst::KEY_REMOVE_HISTORY_FLAG, FMConst::DEFAULT_REMOVE_HISTORY_FLAG).toBool();
    FMConst::REMOVE_HISTORY_ASK =
        load.valueOr(FMConst::KEY_REMOVE_HISTORY_ASK, FMConst::DEFAULT_REMOVE_HISTORY_ASK).toBool();
    // The default serves a missing key only: an entry that is there but is no number becomes 0.
    FMConst::REMOVE_HISTORY_AGE =
        load.valueOr(FMConst::KEY_REMOVE_HISTORY_AGE, FMConst::DEFAULT_REMOVE_HISTORY_AGE).toInt();
    xmlRemoteAutoUpdateFile =
        load.textOr(KEY_REMOTE_AUTO_UPDATE_XML_FILE, defaultXmlRemoteAutoUpdateFile);

    // A range FMConst refuses leaves the one in force; its DEBUG line is the
    // only report, and the file keeps the text as the user wrote it.
    if (s.contains(FMConst::KEY_FIXED_IP))
        FMConst::setDeviceEthernetIpRange(textOf(s.value(FMConst::KEY_FIXED_IP)));
    else
        missing.setValue(FMConst::KEY_FIXED_IP, FMConst::deviceEthernetIpRange());

    FMConst::scanUSBDevicesOnPlug =
        load.valueOr(FMConst::KEY_SCAN_USB_DEVICES_ON_PLUG, FMConst::defaultScanUSBDevicesOnPlug)
            .toBool();
    FMConst::scanEthernetDevices =
        load.valueOr(FMConst::KEY_SCAN_ETHERNET_DEVICES, FMConst::defaultScanEthernetDevices).toBool();

    // Called in the middle of the load, so the callback can rely on the options read above, such
    // as the device scan switches, but not on the log and status server options read below.
    if (links.initExternalTools)
        links.initExternalTools(FMConst::defaultExternalToolsSettingsFileName);

    // The result-file and application-log values go through FMConst's setters,
    // and what FMConst then holds is what a missing key receives.
    if (s.contains(FMConst::KEY_FLASH_LOG_RESULT_ENABLED)) {
        // A stored value goes in through the setter, but nothing is written back, so the user's
        // entry stays even if FMConst ends up holding something else.
        FMConst::setFlashLogResultEnabled(s.value(FMConst::KEY_FLASH_LOG_RESULT_ENABLED).toBool());
    } else {
        FMConst::setFlashLogResultEnabled(FMConst::defaultFlashLogResultEnabled);
        // load() and get() take out the plain value first: going from the wrapper to its content
        // and on to QVariant would take two user-defined conversions, and C++ applies only one
        // implicitly.
        missing.setValue(FMConst::KEY_FLASH_LOG_RESULT_ENABLED, FMConst::flashLogResultEnabled_.load());
    }
    if (s.contains(FMConst::KEY_LOG_DIRECTORY)) {
        FMConst::setLogDirectory(textOf(s.value(FMConst::KEY_LOG_DIRECTORY)));
    } else {
        FMConst::setLogDirectory(FMConst::defaultLogDirectory);
        missing.setValue(FMConst::KEY_LOG_DIRECTORY, FMConst::logDirectory_.get());
    }
    if (s.contains(FMConst::KEY_FLASH_LOG_RESULT_FILENAME_PATTERN)) {
        // textOf() matters here, because a pattern with an unquoted comma is split by QSettings
        // and would otherwise arrive as an empty text.
        FMConst::setFlashLogResultFileNamePattern(
            textOf(s.value(FMConst::KEY_FLASH_LOG_RESULT_FILENAME_PATTERN)));
    } else {
        FMConst::setFlashLogResultFileNamePattern(FMConst::defaultFlashLogResultFileNamePattern);
        missing.setValue(FMConst::KEY_FLASH_LOG_RESULT_FILENAME_PATTERN,
                   FMConst::flashLogResultFileNamePattern_.get());
    }
    if (s.contains(FMConst::KEY_FLASH_LOG_RESULT_CONTENT)) {
        FMConst::setFlashLogResultContent(textOf(s.value(FMConst::KEY_FLASH_LOG_RESULT_CONTENT)));
    } else {
        FMConst::setFlashLogResultContent(FMConst::defaultFlashLogResultContent);
        missing.setValue(FMConst::KEY_FLASH_LOG_RESULT_CONTENT, FMConst::flashLogResultContent_.get());
    }
    if (s.contains(FMConst::KEY_FLASH_LOG_RESULT_APPEND)) {
        FMConst::setFlashLogResultAppend(s.value(FMConst::KEY_FLASH_LOG_RESULT_APPEND).toBool());
    } else {
        FMConst::setFlashLogResultAppend(FMConst::defaultFlashLogResultAppend);
        missing.setValue(FMConst::KEY_FLASH_LOG_RESULT_APPEND, FMConst::flashLogResultAppend_.load());
    }
    // The switch only: the callers start the application log.
    if (s.contains(FMConst::KEY_APPLICATION_LOG_ENABLED)) {
        // The switch is set before the file name pattern is loaded below, so the log can only be
        // started with the right name once that has been done too.
        FMConst::setApplicationLogEnabled(s.value(FMConst::KEY_APPLICATION_LOG_ENABLED).toBool());
    } else {
        FMConst::setApplicationLogEnabled(FMConst::defaultApplicationLogEnabled);
        missing.setValue(FMConst::KEY_APPLICATION_LOG_ENABLED, FMConst::applicationLogEnabled_.load());
    }
    if (s.contains(FMConst::KEY_APPLICATION_LOG_FILENAME_PATTERN)) {
        FMConst::setApplicationLogFileNamePattern(
            textOf(s.value(FMConst::KEY_APPLICATION_LOG_FILENAME_PATTERN)));
    } else {
        FMConst::setApplicationLogFileNamePattern(FMConst::defaultApplicationLogFileNamePattern);
        missing.setValue(FMConst::KEY_APPLICATION_LOG_FILENAME_PATTERN,
                   FMConst::applicationLogFileNamePattern_.get());
    }

    // Wider numbers keep their low bits, as the live values hold them.
    parallelDownloads_ = quint8(
        load.valueOr(KEY_DOWNLOAD_THREAD_QUANTITY, uint(QThread::idealThreadCount() & 0xFF)).toUInt()
        & 0xFF);
    ms_bStatusServerEnabled =
        load.valueOr(KEY_STATUS_SERVER_ENABLED, defaultStatusServerEnabled).toBool();
    ms_sStatusServerListenAddress =
        load.textOr(KEY_STATUS_SERVER_LISTEN_ADDRESS, defaultStatusServerListenAddress);
    // A stored 70000 gives port 4464 (70000 - 65536), while the file still says 70000. A negative
    // number or a text that is no number gives 0, not the default.
    ms_usStatusServerListenPort = quint16(
        load.valueOr(KEY_STATUS_SERVER_LISTEN_PORT, uint(defaultStatusServerListenPort)).toUInt()
        & 0xFFFF);
    ms_usStatusServerMaxClients = quint16(
        load.valueOr(KEY_STATUS_SERVER_MAX_CLIENTS, uint(defaultStatusServerMaxClients)).toUInt()
        & 0xFFFF);
    // A missing key takes a different way from the others: setPendingLogsResponse() saves at once
    // with a writer of its own. That entry survives the save at the end of Init(), because a
    // writer keeps the keys it was not given.
    if (s.contains(KEY_PENDING_LOG_RESPONSE))
        ms_ePendingLogsReponse = responseFromText(textOf(s.value(KEY_PENDING_LOG_RESPONSE)));
    else
        setPendingLogsResponse(DefaultResponse::Ask);

    if (s.contains(FMConst::KEY_USB_MAP_FILE)) {
        FMConst::USB_MAP_FILE = textOf(s.value(FMConst::KEY_USB_MAP_FILE));
    } else {
        FMConst::USB_MAP_FILE = QString();
        missing.setValue(FMConst::KEY_USB_MAP_FILE, QStringLiteral(""));
    }
    // The check that follows needs the file name as well, so both have to be loaded by then. With
    // the entry true and no map file named, the live switch is off but the entry remains true, so
    // the mapping is on again at the first start after a file is named.
    FMConst::USB_MAP_ENABLED = load.valueOr(FMConst::KEY_USB_MAP_ENABLED, false).toBool();
    // Live value only: the file keeps what the user chose.
    if (FMConst::USB_MAP_FILE.get().isEmpty())
        FMConst::USB_MAP_ENABLED = false;

    FMConst::FORCE_FASTBOOT_SPARSING =
        load.valueOr(FMConst::KEY_FORCE_FASTBOOT_SPARSING, FMConst::DEFAULT_FORCE_FASTBOOT_SPARSING)
            .toBool();
    FMConst::FASTBOOT_SPARSING_SIZE =
        load.valueOr(FMConst::KEY_FASTBOOT_SPARSING_SIZE, FMConst::DEFAULT_FASTBOOT_SPARSING_SIZE)
            .toInt();
    FMConst::FORCE_FASTBOOT_VENDOR_ID =
        load.valueOr(FMConst::KEY_FORCE_FASTBOOT_VENDOR_ID, FMConst::DEFAULT_FORCE_FASTBOOT_VENDOR_ID)
            .toBool();
    FMConst::FASTBOOT_VENDOR_ID =
        load.textOr(FMConst::KEY_FASTBOOT_VENDOR_ID, FMConst::DEFAULT_FASTBOOT_VENDOR_ID);
    // Read as an unsigned 64-bit number; a negative or non-numeric entry gives 0, the same as the
    // fallback.
    FMConst::COMMAND_DELAY = load.valueOr(FMConst::KEY_COMMAND_DELAY, qulonglong(0)).toULongLong();
    TOOL_BEHAVIOR = load.valueOr(KEY_TOOL_BEHAVIOR, 1).toInt();
    ms_sUserTemplateFolder =
        load.textOr(KEY_USER_TEMPLATE_FOLDER, defaultUserCommandTemplatesDirectory);

    // Has to stay last, since a default queued after it would be lost. Saving once spares a first
    // start one rewrite of the file per key. If the program ends before this point, the next start
    // finds the same keys missing and collects them again.
    saveOptions(missing);
}

// Like the getters that follow, this reads the live value and not the file. A setter's change
// shows at once, even if its save failed, and an edit made to the file by hand stays unseen until
// Init() runs again.
bool ToolConst::isScanOnPlugEnabled()
{
    return FMConst::scanUSBDevicesOnPlug;
}

bool ToolConst::isEthernetEnabled()
{
    return FMConst::scanEthernetDevices;
}

QString ToolConst::defaultVariant()
{
    return ms_sDefaultVariantSelection;
}

// The caller gets its own QString, which a later setUserCommandTemplatesDirectory() does not
// change.
QString ToolConst::getUserCommandTemplatesDirectory()
{
    return ms_sUserTemplateFolder;
}

bool ToolConst::statusServerEnabled()
{
    return ms_bStatusServerEnabled;
}

QString ToolConst::statusServerListenAddress()
{
    return ms_sStatusServerListenAddress;
}

quint16 ToolConst::statusServerListenPort()
{
    return ms_usStatusServerListenPort;
}

quint16 ToolConst::statusServerMaxClients()
{
    return ms_usStatusServerMaxClients;
}

DefaultResponse ToolConst::pendingLogsResponse()
{
    return ms_ePendingLogsReponse;
}

// Init() also calls this when the key is missing, so it must not depend on options that are loaded
// later.
void ToolConst::setPendingLogsResponse(DefaultResponse response)
{
    ms_ePendingLogsReponse = response;
    // Without a default branch the compiler can warn when DefaultResponse gains a value. A new one
    // needs its word here and in responseFromText(); until then it would change the live value but
    // not the file.
    switch (response) {
    case DefaultResponse::Ask:
        writeOptions({{KEY_PENDING_LOG_RESPONSE, QStringLiteral("Ask")}});
        break;
    case DefaultResponse::Yes:
        writeOptions({{KEY_PENDING_LOG_RESPONSE, QStringLiteral("Yes")}});
        break;
    case DefaultResponse::No:
        writeOptions({{KEY_PENDING_LOG_RESPONSE, QStringLiteral("No")}});
        break;
    }
}

// The usual pattern of the setters: live value first, then the file, so that readers see the
// change without waiting for the disk.
void ToolConst::setStatusServerMaxClients(quint16 clients)
{
    ms_usStatusServerMaxClients = clients;
    // As uint the number is written as a plain integer. Init() cuts it to 16 bits again, which
    // loses nothing, because a quint16 is at most 65535.
    writeOptions({{KEY_STATUS_SERVER_MAX_CLIENTS, uint(clients)}});
}

// Changes the value and the file only; a server that is already listening is not told from here.
void ToolConst::setStatusServerListenPort(quint16 port)
{
    ms_usStatusServerListenPort = port;
    writeOptions({{KEY_STATUS_SERVER_LISTEN_PORT, uint(port)}});
}

void ToolConst::setStatusServerListenAddress(const QString &address)
{
    ms_sStatusServerListenAddress = address;
    writeOptions({{KEY_STATUS_SERVER_LISTEN_ADDRESS, address}});
}

void ToolConst::setStatusServerEnabled(bool enabled)
{
    ms_bStatusServerEnabled = enabled;
    writeOptions({{KEY_STATUS_SERVER_ENABLED, enabled}});
}

// Writes the file only. The level in force stays until the next Init() or a direct call to
// MessageHandler. The number has to be that of a LOGLEVEL value, since Init() casts it back
// without a check.
void ToolConst::setDefaultLogLevel(int level)
{
    writeOptions({{KEY_DEFAULT_LOGLEVEL, level}});
}

// The folder is stored as given; unlike setDownloadDir(), this does not make a relative path
// absolute.
void ToolConst::setUserCommandTemplatesDirectory(const QString &directory)
{
    ms_sUserTemplateFolder = directory;
    writeOptions({{KEY_USER_TEMPLATE_FOLDER, directory}});
}

void ToolConst::setDefaultVariant(const QString &variant)
{
    ms_sDefaultVariantSelection = variant;
    writeOptions({{KEY_DEFAULT_VARIANT, variant}});
}

void ToolConst::setArtifactoryConfigFileUrl(const QString &url)
{
    artifactoryConfigFileUrl_ = url;
    writeOptions({{KEY_ARTIFACTORY_CONFIG_FILE_URL, url}});
}

void ToolConst::setArtifactoryDownloadUrl(const QString &url)
{
    artifactoryDownloadUrl_ = url;
    writeOptions({{KEY_ARTIFACTORY_DOWNLOAD_URL, url}});
}

// Takes no arguments: the caller first sets the five live values and then calls this. They are
// read one after the other, so changes to them have to be finished by then.
void ToolConst::saveArtifactorySelection()
{
    writeOptions({{KEY_LATEST_ARTIFACTORY_BRANCH, defaultArtifactoryBranch.get()},
                  {KEY_LATEST_ARTIFACTORY_BUILDTYPE, defaultArtifactoryBuildType.get()},
                  {KEY_LATEST_ARTIFACTORY_CUSTOM_PROP, defaultArtifactoryCustomProp.get()},
                  {KEY_LATEST_ARTIFACTORY_BOARD, defaultArtifactoryBoard.get()},
                  {KEY_LATEST_ARTIFACTORY_BUILDVARIANT, defaultArtifactoryBuildVariant.get()}});
}

// Writes the file only; defaultCustomPanelDirName takes on the new folder when Init() next runs.
void ToolConst::setDefaultDirForCustomPanel(QString directory)
{
    writeOptions({{KEY_DEFAULT_DIR_FOR_CUSTOM_PANEL, directory}});
}

void ToolConst::setLatestFileInEditor(const QString &file)
{
    latestFileInEditor = file;
    writeOptions({{KEY_LATEST_FILE_IN_EDITOR, file}});
}

// The archive and the flash file chosen from it belong together, so one save carries both and the
// file cannot pair a new archive with an old flash file.
void ToolConst::setLatestSelectedFileInLocal(const QString &archive, const QString &flashFile)
{
    latestArchiveFileInLocal = archive;
    latestXmlFileInLocal = flashFile;
    writeOptions({{KEY_LATEST_ZIP_IN_LOCAL, archive}, {KEY_LATEST_XML_IN_LOCAL, flashFile}});
}

void ToolConst::setLatestFactoryBackupDir(const QString &directory)
{
    latestFactoryBackupDir = directory;
    writeOptions({{KEY_LATEST_FACTORY_BCKP_DIR, directory}});
}

void ToolConst::setLatestBackupFile(const QString &file)
{
    latestBackupFile = file;
    writeOptions({{KEY_LATEST_BCKP_FILE, file}});
}

// The live value belongs to FMConst, and only the saving is done here. Assigning
// FMConst::REMOVE_HISTORY_FLAG directly would last only until the program ends.
void ToolConst::setRemoveHistoryEnabled(bool enabled)
{
    FMConst::REMOVE_HISTORY_FLAG = enabled;
    writeOptions({{FMConst::KEY_REMOVE_HISTORY_FLAG, enabled}});
}

void ToolConst::setRemoveHistoryQuestionEnabled(bool enabled)
{
    FMConst::REMOVE_HISTORY_ASK = enabled;
    writeOptions({{FMConst::KEY_REMOVE_HISTORY_ASK, enabled}});
}

void ToolConst::setArtifactoryIntegrityCheck(bool enabled)
{
    artifactoryIntegrityCheck_ = enabled;
    writeOptions({{KEY_ARTIFACTORY_INTEGRITY_CHECK, enabled}});
}

void ToolConst::setArtifactoryRememberCredentials(bool remember)
{
    artifactoryRememberCredentials_ = remember;
    writeOptions({{KEY_ARTIFACTORY_REMEMBER_CREDENTIAL, remember}});
}

void ToolConst::setLatestFileIsUserInEditor(bool isUserFile)
{
    latestStateIsUserFileInEditor = isUserFile;
    writeOptions({{KEY_LATEST_STATE_IS_USER_FILE_IN_EDITOR, isUserFile}});
}

void ToolConst::setReloadFlashEditorContextEnabled(bool enabled)
{
    RELOAD_EDITOR_TAB_SETTINGS = enabled;
    writeOptions({{KEY_RELOAD_EDITOR_TAB_SETTING, enabled}});
}

// Pattern and switch are read back from FMConst after the call and saved together, so the file
// cannot get the new switch with the old pattern.
void ToolConst::setApplicationLog(bool enabled, const QString &pattern)
{
    FMConst::setApplicationLog(enabled, pattern);
    writeOptions({{FMConst::KEY_APPLICATION_LOG_FILENAME_PATTERN,
                   FMConst::applicationLogFileNamePattern_.get()},
                  {FMConst::KEY_APPLICATION_LOG_ENABLED, FMConst::applicationLogEnabled_.load()}});
}

// Like the four setters below, this saves what FMConst holds after the call and not the argument.
// If FMConst adjusts or refuses a value, the file follows the one in use.
void ToolConst::setFlashLogResultAppend(bool append)
{
    FMConst::setFlashLogResultAppend(append);
    writeOptions({{FMConst::KEY_FLASH_LOG_RESULT_APPEND, FMConst::flashLogResultAppend_.load()}});
}

void ToolConst::setFlashLogResultContent(const QString &content)
{
    FMConst::setFlashLogResultContent(content);
    writeOptions({{FMConst::KEY_FLASH_LOG_RESULT_CONTENT, FMConst::flashLogResultContent_.get()}});
}

void ToolConst::setFlashLogResultFileNamePattern(const QString &pattern)
{
    FMConst::setFlashLogResultFileNamePattern(pattern);
    writeOptions({{FMConst::KEY_FLASH_LOG_RESULT_FILENAME_PATTERN,
                   FMConst::flashLogResultFileNamePattern_.get()}});
}

// The folder is read back because the text FMConst keeps need not equal the argument, and Init()
// will pass the stored text to the same setter.
void ToolConst::setLogDirectory(const QString &directory)
{
    FMConst::setLogDirectory(directory);
    writeOptions({{FMConst::KEY_LOG_DIRECTORY, FMConst::logDirectory_.get()}});
}

void ToolConst::setFlashLogResultEnabled(bool enabled)
{
    FMConst::setFlashLogResultEnabled(enabled);
    writeOptions({{FMConst::KEY_FLASH_LOG_RESULT_ENABLED, FMConst::flashLogResultEnabled_.load()}});
}

// The callback comes last, when the live value and the file have been dealt with, and runs even if
// the save failed. While it is unset, only those two change.
void ToolConst::setParallelDownloads(quint8 count)
{
    parallelDownloads_ = count;
    // quint8 is a character type in C++, so the conversion makes it plain that a number is stored:
    // 8 is written as 8.
    writeOptions({{KEY_DOWNLOAD_THREAD_QUANTITY, uint(count)}});
    if (links.setUserDownloadCountLimit)
        links.setUserDownloadCountLimit(count);
}

void ToolConst::setDownloadDir(const QString &path)
{
    const QDir dir(path);
    // A relative path is fixed against the current folder now, because the next start may happen
    // in another one: `out` chosen while in `/work` is stored as `/work/out`. An empty path counts
    // as relative too and gives the current folder. An absolute path is kept exactly as passed.
    const QString folder = dir.isRelative() ? dir.absolutePath() : path;
    onUsingDownloadDirName = folder;
    writeOptions({{KEY_DOWNLOAD_DIR, folder}});
}

namespace {

// After FMConst took a range: store its text and say so.
bool storeDeviceEthernetIpRange(bool accepted)
{
    // A refused range leaves the file as it is and logs nothing here; the caller learns of it from
    // the false that both public overloads pass on.
    if (!accepted)
        return false;
    // Taken from FMConst, so both overloads store the range in the same text form, the one Init()
    // later hands to FMConst's text overload.
    const QString range = FMConst::deviceEthernetIpRange();
    writeOptions({{FMConst::KEY_FIXED_IP, range}});
    logLine(LOGLEVEL::TRACE, QStringLiteral("Ethernet device ip set to %1").arg(range));
    return true;
}

} // namespace

// The argument is evaluated before the helper runs, so FMConst has already taken or refused the
// range when the helper decides whether to save.
bool ToolConst::setDeviceEthernetIpRange(quint8 a, quint8 b, quint8 c, quint8 first, quint8 last)
{
    return storeDeviceEthernetIpRange(FMConst::setDeviceEthernetIpRange(a, b, c, first, last));
}

// Uses the same FMConst parser as Init(), but here the caller is told whether the text was
// accepted.
bool ToolConst::setDeviceEthernetIpRange(const QString &text)
{
    return storeDeviceEthernetIpRange(FMConst::setDeviceEthernetIpRange(text));
}

// The log line reports the live switch, and it appears even when the save failed.
void ToolConst::setScanOnPlugEnabled(bool enabled)
{
    FMConst::scanUSBDevicesOnPlug = enabled;
    writeOptions({{FMConst::KEY_SCAN_USB_DEVICES_ON_PLUG, enabled}});
    logLine(LOGLEVEL::TRACE, enabled ? QStringLiteral("USB on-plug scan enabled")
                                 : QStringLiteral("USB on-plug scan disabled"));
}

// Any number but 0 counts as on, so Qt's check state 2 (Checked) works as well as a plain 1.
void ToolConst::setEthernetEnabled(const int &enabled)
{
    const bool on = enabled != 0;
    FMConst::scanEthernetDevices = on;
    // Saves the bool and not the number passed in, because Init() reads this key with toBool().
    writeOptions({{FMConst::KEY_SCAN_ETHERNET_DEVICES, on}});
    logLine(LOGLEVEL::DEBUG, on ? QStringLiteral("Ethernet device support enabled")
                            : QStringLiteral("Ethernet device support disabled"));
}

// Not a plain getter: each call counts as one visit and rewrites the option file. A missing key
// gives 1, a stored 41 gives 42, and an entry that is no number is read as 0 and gives 1. If the
// save fails, the new count is still returned, and the next call returns the same one again.
quint64 ToolConst::getAndUpdateVisitCount()
{
    IniFileSnapshot snapshot(defaultOptionName);
    QSettings &s = snapshot.settings();
    // Unsigned arithmetic: past the largest count it starts again at 0.
    const quint64 count =
        s.contains(KEY_STATS_VISITCOUNT) ? s.value(KEY_STATS_VISITCOUNT).toULongLong() + 1 : 1;
    // Naming the type keeps the count an unsigned 64-bit value in the QVariant, matching the
    // toULongLong() that reads it.
    writeOptions({{KEY_STATS_VISITCOUNT, QVariant::fromValue<quint64>(count)}});
    return count;
}

// Only builds the address: sending it, and looking at pingStatServer_ first, is up to the caller.
// Since it counts a visit and draws a random number, two calls give different addresses, so call
// it once per report and keep the result.
QString ToolConst::getStatServerUrl(const QString &application)
{
    // Brackets, braces, parentheses and slashes stay readable in the address.
    auto encoded = [](const QString &value) {
        // Other reserved characters become percent codes of their UTF-8 bytes, so `a b&c` turns
        // into `a%20b%26c` and cannot be taken for a second parameter. The result is pure ASCII,
        // which is why fromLatin1() loses nothing.
        return QString::fromLatin1(QUrl::toPercentEncoding(value, QByteArrayLiteral("()[]{}/\\")));
    };

    // Worked out from the last parameter backwards, as the report always was.
    const QString rand = QStringLiteral("rand=")
                         + encoded(QString::number(QRandomGenerator::global()->bounded(RAND_MAX)));
    const QString os = QStringLiteral("data1=") + encoded(Utils::getOsName());
    // This line saves the raised count to the option file, before anything has been sent.
    const QString visits = QStringLiteral("visitcount=")
                           + encoded(QString::number(getAndUpdateVisitCount()));
    // The report carries the SHA-1 digest of the computer's name, 40 hex digits, in place of the
    // name. The same name always gives the same digest, so accounts on one computer share it, and
    // renaming the computer changes it.
    const QByteArray hostDigest =
        QCryptographicHash::hash(QHostInfo::localHostName().toLocal8Bit(),
                                 QCryptographicHash::Sha1)
            .toHex();
    const QString user = QStringLiteral("userid=") + encoded(QString::fromLatin1(hostDigest));
    const QString version =
        QStringLiteral("appversion=") + encoded(QCoreApplication::applicationVersion());

    // This list alone sets the order in the address, whatever order the values were worked out in.
    // `application` goes in as passed, so it has to be fit for a query already.
    const QStringList parameters = {QStringLiteral("application=") + application,
                                    version,
                                    user,
                                    visits,
                                    QStringLiteral("paramname=event"),
                                    QStringLiteral("paramvalue=app_start"),
                                    os,
                                    rand};
    return statServerTrackerUrl + QStringLiteral("/tracker/track.php?")
           + parameters.join(QLatin1Char('&'));
}
