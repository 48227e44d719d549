#pragma once

#include "core/runtime/fmconst.h"
#include "core/runtime/guardedvalue.h"

#include <QString>
#include <QtGlobal>

#include <atomic>

// The remembered answer to flashing a device that reports pending log events.
// Stored in the option file as "Ask", "Yes" or "No".
enum class DefaultResponse : qint32 {
    Ask = 0, // ask every time
    Yes = 1, // flash anyway
    No = 2   // cancel the flash
};

// The application options of brimwell and brimwellcli and their option file
// "~/.flasher/.brimwell.opt" (INI, every key in the general section). Only
// static members; never instantiated.
//
// Init() reads the file, fills the live values here and in FMConst, sets the
// log hub's level and writes every missing option back with its default. Each
// setter changes one live value and writes its key at once. The file is read
// with QSettings and written with IniFileWriter: a write that fails leaves the
// previous file whole and is logged as a WARNING; the live value stays as set.
//
// Threading: Init() and the setters run on the main thread. Other threads (the
// build repository client and its downloads, flash jobs through FMConst) only
// read, so every live value that may change is an atomic or a GuardedValue
// (read a whole copy: `QString dir = ToolConst::onUsingDownloadDirName;`).
// Paths and constants are fixed at program start.
class ToolConst final
{
public:
    ToolConst() = delete;

    // Operations of other parts of the program that the option store calls.
    // Null: that step is skipped. Changed on the main thread only; tests point
    // them at their own.
    struct Links
    {
        // Step 4 of Init(): loads the outside program paths
        // (".externalTools.opt") and registers the user's tools as command kinds.
        void (*initExternalTools)(const QString &settingsFile) = &FMConst::initExternalTools;
        // setParallelDownloads(): Artifactory::setUserDownloadCountLimit on the
        // one build repository client. The start-up sets it once it has made the
        // client and clears it before deleting the client, so the limit never
        // reaches a client that does not exist.
        void (*setUserDownloadCountLimit)(quint8 count) = nullptr;
    };
    static Links links;

    // --- Paths under "~/.flasher", computed once at program start -------------
    static const QString defaultOptionName;            // ".brimwell.opt"
    static const QString defaultConfigCacheDirName;    // ".configs"
    static const QString defaultDownloadDirName;       // ".download"
    static const QString defaultConfName;              // ".config.ini"
    static const QString artifactorySettingsFile;      // ".artifactory"
    static const QString defaultUserCommandTemplatesDirectory; // "templates"

    // --- Keys of the option file ----------------------------------------------
    static const QString KEY_PING_STAT_SERVER;         // "PingStatServer"
    static const QString KEY_DEFAULT_LOGLEVEL;         // "LOGLEVEL"
    static const QString KEY_DEFAULT_DIR_FOR_CUSTOM_PANEL;
    static const QString KEY_CONFIGURATION_DIR;        // "StrOptCacheDir"
    static const QString KEY_DOWNLOAD_DIR;             // "StrOptDownloadDir"
    static const QString KEY_RELOAD_LOCAL_TAB_SETTING;
    static const QString KEY_RELOAD_EDITOR_TAB_SETTING;
    static const QString KEY_LATEST_BCKP_FILE;
    static const QString KEY_LATEST_FACTORY_BCKP_DIR;
    static const QString KEY_LATEST_ZIP_IN_LOCAL;
    static const QString KEY_LATEST_XML_IN_LOCAL;
    static const QString KEY_LATEST_FILE_IN_EDITOR;
    static const QString KEY_LATEST_STATE_IS_USER_FILE_IN_EDITOR;
    static const QString KEY_REMOTE_AUTO_UPDATE_XML_FILE;
    static const QString KEY_DOWNLOAD_THREAD_QUANTITY;
    static const QString KEY_STATUS_SERVER_ENABLED;
    static const QString KEY_STATUS_SERVER_LISTEN_ADDRESS; // "StatusServerListenAdress"
    static const QString KEY_STATUS_SERVER_LISTEN_PORT;
    static const QString KEY_STATUS_SERVER_MAX_CLIENTS;    // "StatusServerMaxClient"
    static const QString KEY_PENDING_LOG_RESPONSE;
    static const QString KEY_TOOL_BEHAVIOR;
    static const QString KEY_USER_TEMPLATE_FOLDER;
    // Written by setters only; Init() never reads them back.
    static const QString KEY_DEFAULT_VARIANT;
    static const QString KEY_ARTIFACTORY_DOWNLOAD_URL;
    static const QString KEY_ARTIFACTORY_CONFIG_FILE_URL;
    static const QString KEY_ARTIFACTORY_REMEMBER_CREDENTIAL;
    static const QString KEY_ARTIFACTORY_INTEGRITY_CHECK;
    static const QString KEY_LATEST_ARTIFACTORY_BRANCH;
    static const QString KEY_LATEST_ARTIFACTORY_BUILDTYPE;
    static const QString KEY_LATEST_ARTIFACTORY_CUSTOM_PROP;
    static const QString KEY_LATEST_ARTIFACTORY_BOARD;
    static const QString KEY_LATEST_ARTIFACTORY_BUILDVARIANT;
    static const QString KEY_STATS_VISITCOUNT;         // "STATS_VISITCOUNT"

    // --- Defaults and constants -------------------------------------------------
    static constexpr bool DEFAULT_RELOAD_LOCAL_TAB_SETTINGS = false;
    static constexpr bool DEFAULT_RELOAD_EDITOR_TAB_SETTINGS = true;
    static constexpr bool defaultStatusServerEnabled = false;
    static constexpr quint16 defaultStatusServerListenPort = 54321;
    static constexpr quint16 defaultStatusServerMaxClients = 1;
    static constexpr DefaultResponse defaultPendingLogsReponse = DefaultResponse::Ask;
    static constexpr int DEFAULT_CLI_TIMEOUT = 30; // minutes
    static const QString defaultStatusServerListenAddress; // "0.0.0.0"
    static const QString defaultDefaultVariantSelection;   // "*"
    // Deployment settings: the servers are chosen when the programs are built
    // (see app/settings/CMakeLists.txt); only the paths are fixed here.
    static const QString defaultXmlRemoteAutoUpdateFile;
    static const QString defaultArtifactoryDownloadUrl;
    static const QString defaultArtifactoryConfigFileUrl;
    static const QString statServerTrackerUrl; // scheme and host of the usage tracker
    static const QString helpURL;
    static const QString STATUS_FASTBOOT;
    static const QString STATUS_ANDROID;
    static const QString StylePushButtonTavixBlue;

    // --- Live values --------------------------------------------------------------
    static GuardedValue<QString> onUsingConfigCacheDirName;
    static GuardedValue<QString> onUsingDownloadDirName;
    static GuardedValue<QString> defaultCustomPanelDirName;
    static GuardedValue<QString> latestBackupFile;
    static GuardedValue<QString> latestFactoryBackupDir;
    static GuardedValue<QString> latestArchiveFileInLocal;
    static GuardedValue<QString> latestXmlFileInLocal;
    static GuardedValue<QString> latestFileInEditor;
    static std::atomic<bool> latestStateIsUserFileInEditor;
    static std::atomic<bool> RELOAD_LOCAL_TAB_SETTINGS;
    static std::atomic<bool> RELOAD_EDITOR_TAB_SETTINGS;
    static GuardedValue<QString> xmlRemoteAutoUpdateFile;
    static GuardedValue<QString> artifactoryDownloadUrl_;
    static GuardedValue<QString> artifactoryConfigFileUrl_;
    static GuardedValue<QString> artifactoryFavoriteServer_;
    static std::atomic<bool> artifactoryIntegrityCheck_;
    static std::atomic<bool> artifactoryRememberCredentials_;
    static std::atomic<quint8> parallelDownloads_;
    static std::atomic<bool> downloadOnly_;
    // The build browser page's current selection, stored by
    // saveArtifactorySelection().
    static GuardedValue<QString> defaultArtifactoryBranch;
    static GuardedValue<QString> defaultArtifactoryBuildType;
    static GuardedValue<QString> defaultArtifactoryCustomProp;
    static GuardedValue<QString> defaultArtifactoryBoard;
    static GuardedValue<QString> defaultArtifactoryBuildVariant;
    // Read from "PingStatServer" (true when missing); nothing uses it.
    static std::atomic<bool> pingStatServer_;
    static std::atomic<int> TOOL_BEHAVIOR; // an FMConst::FM_BEHAVIOR_ENUM value

    // --- Loading --------------------------------------------------------------------
    // Reads the option file (a missing or unreadable one counts as empty), fills
    // the live values, sets the log hub's level, loads the outside program paths
    // and writes the missing options with their defaults. Opens no log, starts
    // no server and applies nothing to the engine: its callers do that.
    static void Init();

    // --- Getters (live values, the file is not read) --------------------------------
    static bool isScanOnPlugEnabled();
    static bool isEthernetEnabled();
    static QString defaultVariant();
    static QString getUserCommandTemplatesDirectory();
    static bool statusServerEnabled();
    static QString statusServerListenAddress();
    static quint16 statusServerListenPort();
    static quint16 statusServerMaxClients();
    static DefaultResponse pendingLogsResponse();

    // --- Setters: each writes the option file at once ------------------------------
    // Other values than Ask, Yes and No change the live answer and write nothing.
    static void setPendingLogsResponse(DefaultResponse response);
    static void setStatusServerMaxClients(quint16 clients);
    static void setStatusServerListenPort(quint16 port);
    static void setStatusServerListenAddress(const QString &address);
    static void setStatusServerEnabled(bool enabled);
    // The file only; the caller sets the log hub's level.
    static void setDefaultLogLevel(int level);
    static void setUserCommandTemplatesDirectory(const QString &directory);
    static void setDefaultVariant(const QString &variant);
    static void setArtifactoryConfigFileUrl(const QString &url);
    static void setArtifactoryDownloadUrl(const QString &url);
    static void saveArtifactorySelection();
    // The file only; no live value changes.
    static void setDefaultDirForCustomPanel(QString directory);
    static void setLatestFileInEditor(const QString &file);
    static void setLatestSelectedFileInLocal(const QString &archive, const QString &flashFile);
    static void setLatestFactoryBackupDir(const QString &directory);
    static void setLatestBackupFile(const QString &file);
    static void setRemoveHistoryEnabled(bool enabled);
    static void setRemoveHistoryQuestionEnabled(bool enabled);
    static void setArtifactoryIntegrityCheck(bool enabled);
    static void setArtifactoryRememberCredentials(bool remember);
    static void setLatestFileIsUserInEditor(bool isUserFile);
    static void setReloadFlashEditorContextEnabled(bool enabled);
    // Starts the application log when enabled, closes it when not, then writes
    // the pattern and the switch.
    static void setApplicationLog(bool enabled, const QString &pattern);
    static void setFlashLogResultAppend(bool append);
    static void setFlashLogResultContent(const QString &content);
    static void setFlashLogResultFileNamePattern(const QString &pattern);
    static void setLogDirectory(const QString &directory);
    static void setFlashLogResultEnabled(bool enabled);
    // Also hands the limit to the build repository client (links).
    static void setParallelDownloads(quint8 count);
    // A relative path is taken from the current folder; the folder need not exist.
    static void setDownloadDir(const QString &path);
    // False, writing nothing, for a range FMConst refuses; otherwise "DEVICE_IP"
    // receives the range's text ("a.b.c.first-last").
    static bool setDeviceEthernetIpRange(quint8 a, quint8 b, quint8 c, quint8 first, quint8 last);
    static bool setDeviceEthernetIpRange(const QString &text);
    static void setScanOnPlugEnabled(bool enabled);
    // Any value but 0 enables.
    static void setEthernetEnabled(const int &enabled);

    // --- Usage report address (nothing sends it) -------------------------------------
    // Adds one to "STATS_VISITCOUNT" in the option file (1 when missing, 0 after
    // the largest value) and answers the new count.
    static quint64 getAndUpdateVisitCount();
    // statServerTrackerUrl + "/tracker/track.php?" and the eight parameters of
    // an application start; `application` goes in as given, the other values
    // percent-encoded. Counts one start.
    static QString getStatServerUrl(const QString &application);

private:
    // Live values read through the getters above.
    static std::atomic<bool> ms_bStatusServerEnabled;
    static GuardedValue<QString> ms_sStatusServerListenAddress;
    static std::atomic<quint16> ms_usStatusServerListenPort;
    static std::atomic<quint16> ms_usStatusServerMaxClients;
    static std::atomic<DefaultResponse> ms_ePendingLogsReponse;
    static GuardedValue<QString> ms_sDefaultVariantSelection;
    static GuardedValue<QString> ms_sUserTemplateFolder;
};
