#pragma once

#include "core/runtime/guardedvalue.h"

#include <QString>
#include <QtGlobal>

#include <atomic>

class ExternalToolManager;
class FlashManager;

// The process-wide store of the flash settings: option key names, defaults and
// the live values the rest of the system reads, fixed limits, file names under
// "~/.flasher", process-wide switches and the legacy flash file vocabulary.
// Only static members; never instantiated. It reads and writes no file of
// its own, except the outside tool paths file that initExternalTools prepares.
//
// Threading: the main thread changes live values (start-up, option dialogs,
// command line) while flash jobs, the device scan and workers read them. So
// every value that may change is guarded: single words are std::atomic (read
// and assign them as plain values; pointers need .load()), texts and the
// address range are GuardedValue (a copy under a read lock). Constants and the
// paths computed at start are plain const.
class FMConst final
{
public:
    FMConst() = delete;

    // The engine's behaviour: 0 without the periodic device-information poll and
    // the SPID look-up of new devices; any other value is the normal behaviour.
    enum FM_BEHAVIOR_ENUM : qint32 { FM_BEHAVIOR_NO_POLL = 0, FM_BEHAVIOR_NORMAL = 1 };

    enum ImageType : qint32 {
        IMAGE_SYSTEM = 0,
        IMAGE_OTA = 1,
        IMAGE_FASTBOOT = 2,
        IMAGE_BLANK = 3,
        IMAGE_FASTBOOT_DNX = 4,
        IMAGE_ADB = 5
    };

    // The addresses probed over Ethernet: ipDigit1.ipDigit2.ipDigit3.x for x
    // from ipDigit4Min to ipDigit4Max. Stored as one value so that a scan sees
    // the old or the new range, never a mix.
    struct DeviceIpRange
    {
        quint8 ipDigit1;
        quint8 ipDigit2;
        quint8 ipDigit3;
        quint8 ipDigit4Min;
        quint8 ipDigit4Max;
    };

private:
    // `name` inside the folder ".flasher" of the home directory, absolute.
    static QString homeFlasherPath(const char *name);

public:
    // --- Result files and logs -------------------------------------------------
    static inline const QString KEY_FLASH_LOG_RESULT_ENABLED = QStringLiteral("FlashLogResultEnabled");
    static inline const QString KEY_LOG_DIRECTORY = QStringLiteral("FlashLogDirectory");
    static inline const QString KEY_FLASH_LOG_RESULT_FILENAME_PATTERN =
        QStringLiteral("FlashLogResultFileName");
    static inline const QString KEY_FLASH_LOG_RESULT_CONTENT = QStringLiteral("FlashLogResultContent");
    static inline const QString KEY_FLASH_LOG_RESULT_APPEND =
        QStringLiteral("FlashLogResultAppendFile");
    static inline const QString KEY_APPLICATION_LOG_ENABLED = QStringLiteral("FlashLogAllFile");
    static inline const QString KEY_APPLICATION_LOG_FILENAME_PATTERN =
        QStringLiteral("FlashLogAllFileName");
    static inline const QString KEY_DEVICE_FLASH_LOG_ENABLED = QStringLiteral("DeviceFlashLogEnabled");
    static inline const QString KEY_DEVICE_FLASH_LOG_FILENAME_PATTERN =
        QStringLiteral("DeviceFlashLogFileName");

    static constexpr bool defaultFlashLogResultEnabled = false;
    static inline const QString defaultLogDirectory = homeFlasherPath(".log");
    static inline const QString defaultFlashLogResultFileNamePattern =
        QStringLiteral("${year}-${month}/${day}/${serial}_${24h}-${minute}-${second}.xml");
    static inline const QString defaultFlashLogResultContent = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<LOG>\n"
        "<TIMESTAMP>${timestamp}</TIMESTAMP>\n"
        "<RESULT>${status}</RESULT>\n"
        "<ERROR>${errno}</ERROR>\n"
        "<REASON>${reason}</REASON>\n"
        "<SOFTWARE_NAME>${software_name}</SOFTWARE_NAME>\n"
        "<SOFTWARE_VER>${software_version}</SOFTWARE_VER>\n"
        "</LOG>");
    static constexpr bool defaultFlashLogResultAppend = false;
    static constexpr bool defaultApplicationLogEnabled = false;
    static inline const QString defaultApplicationLogFileNamePattern =
        QStringLiteral("${year}-${month}/${day}/${24h}-${minute}-${second}.log");
    static constexpr bool defaultDeviceFlashLogEnabled = false;
    static inline const QString defaultDeviceFlashLogFileNamePattern =
        QStringLiteral("flashLogs/${year}-${month}/${day}/${24h}-${minute}_${serial}.log");

    static inline std::atomic<bool> flashLogResultEnabled_{defaultFlashLogResultEnabled};
    static inline GuardedValue<QString> logDirectory_{defaultLogDirectory};
    static inline GuardedValue<QString> flashLogResultFileNamePattern_{
        defaultFlashLogResultFileNamePattern};
    static inline GuardedValue<QString> flashLogResultContent_{defaultFlashLogResultContent};
    static inline std::atomic<bool> flashLogResultAppend_{defaultFlashLogResultAppend};
    static inline std::atomic<bool> applicationLogEnabled_{defaultApplicationLogEnabled};
    static inline GuardedValue<QString> applicationLogFileNamePattern_{
        defaultApplicationLogFileNamePattern};
    // Only the production station turns per-device flash logs on.
    static inline std::atomic<bool> deviceFlashLogEnabled_{defaultDeviceFlashLogEnabled};
    static inline GuardedValue<QString> deviceFlashLogFileNamePattern_{
        defaultDeviceFlashLogFileNamePattern};

    // --- Device discovery ----------------------------------------------------
    static inline const QString KEY_SCAN_USB_DEVICES_ON_PLUG =
        QStringLiteral("SCAN_USB_DEVICES_ON_PLUG");
    static inline const QString KEY_SCAN_ETHERNET_DEVICES = QStringLiteral("SCAN_ETHERNET_DEVICES");
    static inline const QString KEY_FIXED_IP = QStringLiteral("DEVICE_IP");
    static inline const QString KEY_USB_MAP_ENABLED = QStringLiteral("USB_MAP_ENABLED");
    static inline const QString KEY_USB_MAP_FILE = QStringLiteral("USB_MAP_FILE");
    static inline const QString KEY_SCAN_ON_PLUG_DELAY = QStringLiteral("SCAN_ON_PLUG_DELAY");
    static inline const QString KEY_SCAN_ON_UNPLUG_DELAY = QStringLiteral("SCAN_ON_UNPLUG_DELAY");
    static inline const QString KEY_LATIN1_COMPARISON_FOR_FASTBOOT =
        QStringLiteral("Latin1ComparisonForFastbootEnabled");

    static constexpr bool defaultScanUSBDevicesOnPlug = true;
    static constexpr bool defaultScanEthernetDevices = false;
    static inline const QString defaultDeviceEthernetIpRange = QStringLiteral("192.168.42.1-2");

    static inline std::atomic<bool> scanUSBDevicesOnPlug{defaultScanUSBDevicesOnPlug};
    static inline std::atomic<bool> scanEthernetDevices{defaultScanEthernetDevices};
    // Read through deviceEthernetIpRange(); replaced as a whole.
    static inline GuardedValue<DeviceIpRange> deviceIpRange_{DeviceIpRange{192, 168, 42, 1, 2}};
    static inline std::atomic<bool> USB_MAP_ENABLED{false};
    static inline GuardedValue<QString> USB_MAP_FILE{}; // a null string at start
    static inline std::atomic<bool> bLatin1ComparisonForFastbootEnabled{false};

    // --- Fastboot --------------------------------------------------------------
    static inline const QString KEY_FORCE_FASTBOOT_SPARSING =
        QStringLiteral("FORCE_FASTBOOT_SPARSING");
    static inline const QString KEY_FASTBOOT_SPARSING_SIZE = QStringLiteral("FASTBOOT_SPARSING_SIZE");
    static inline const QString KEY_FORCE_FASTBOOT_VENDOR_ID =
        QStringLiteral("FORCE_FASTBOOT_VENDOR_ID");
    static inline const QString KEY_FASTBOOT_VENDOR_ID = QStringLiteral("FASTBOOT_VENDOR_ID");

    static constexpr bool DEFAULT_FORCE_FASTBOOT_SPARSING = false;
    static constexpr qint32 DEFAULT_FASTBOOT_SPARSING_SIZE = 100;
    static constexpr bool DEFAULT_FORCE_FASTBOOT_VENDOR_ID = false;
    static inline const QString DEFAULT_FASTBOOT_VENDOR_ID = QStringLiteral("0x8087");

    static inline std::atomic<bool> FORCE_FASTBOOT_SPARSING{DEFAULT_FORCE_FASTBOOT_SPARSING};
    static inline std::atomic<qint32> FASTBOOT_SPARSING_SIZE{DEFAULT_FASTBOOT_SPARSING_SIZE}; // MB
    static inline std::atomic<bool> FORCE_FASTBOOT_VENDOR_ID{DEFAULT_FORCE_FASTBOOT_VENDOR_ID};
    static inline GuardedValue<QString> FASTBOOT_VENDOR_ID{DEFAULT_FASTBOOT_VENDOR_ID};

    // --- Downloader --------------------------------------------------------------
    static inline const QString KEY_FORCE_GPFLAG = QStringLiteral("OVERRIDE_GP_FLAG");
    static inline const QString KEY_GPFLAG = QStringLiteral("GP_FLAG");

    static constexpr bool DEFAULT_FORCE_GP_FLAG = false;
    static inline const QString DEFAULT_GP_FLAG = QStringLiteral("0x80000045");

    static inline std::atomic<bool> FORCE_GP_FLAG{DEFAULT_FORCE_GP_FLAG};
    static inline GuardedValue<QString> USER_GP_FLAG{DEFAULT_GP_FLAG};

    // --- Command pacing ----------------------------------------------------------
    static inline const QString KEY_COMMAND_DELAY = QStringLiteral("COMMAND_DELAY");
    static inline std::atomic<quint64> COMMAND_DELAY{0}; // ms

    // --- Build cache and history ------------------------------------------------
    static inline const QString KEY_ALWAYS_UNZIP = QStringLiteral("ALWAYS_UNZIP_FLAG");
    static inline const QString KEY_ALWAYS_UNZIP_ARTIFACTORY =
        QStringLiteral("ALWAYS_UNZIP_FLAG_ARTIFACTORY");
    static inline const QString KEY_REMOVE_UNZIPPED_DIR = QStringLiteral("REMOVE_UNZIPPED_DIR_FLAG");
    static inline const QString KEY_REMOVE_HISTORY_FLAG = QStringLiteral("REMOVE_HISTORY_FLAG");
    static inline const QString KEY_REMOVE_HISTORY_ASK = QStringLiteral("REMOVE_HISTORY_ASK");
    static inline const QString KEY_REMOVE_HISTORY_AGE = QStringLiteral("REMOVE_HISTORY_AGE");

    static constexpr bool DEFAULT_ALWAYS_UNZIP_FLAG = true;
    static constexpr bool DEFAULT_ALWAYS_UNZIP_FLAG_ARTIFACTORY = false;
    static constexpr bool DEFAULT_REMOVE_UNZIPPED_DIR_FLAG = false;
    static constexpr bool DEFAULT_REMOVE_HISTORY_FLAG = true;
    static constexpr bool DEFAULT_REMOVE_HISTORY_ASK = true;
    static constexpr qint32 DEFAULT_REMOVE_HISTORY_AGE = 14;

    static inline std::atomic<bool> ALWAYS_UNZIP_FLAG{DEFAULT_ALWAYS_UNZIP_FLAG};
    static inline std::atomic<bool> ALWAYS_UNZIP_FLAG_ARTIFACTORY{
        DEFAULT_ALWAYS_UNZIP_FLAG_ARTIFACTORY};
    static inline std::atomic<bool> REMOVE_UNZIPPED_DIR_FLAG{DEFAULT_REMOVE_UNZIPPED_DIR_FLAG};
    static inline std::atomic<bool> REMOVE_HISTORY_FLAG{DEFAULT_REMOVE_HISTORY_FLAG};
    static inline std::atomic<bool> REMOVE_HISTORY_ASK{DEFAULT_REMOVE_HISTORY_ASK};
    static inline std::atomic<qint32> REMOVE_HISTORY_AGE{DEFAULT_REMOVE_HISTORY_AGE}; // days

    // --- Outside tools (keys of the outside tool paths file) ---------------------
    // Legacy keys, migrated to "Tools/adb" and "Tools/fastboot".
    static inline const QString KEY_ADB = QStringLiteral("ADB");
    static inline const QString KEY_FASTBOOT = QStringLiteral("FASTBOOT");

    // --- Production station only -------------------------------------------------
    static inline const QString KEY_REFLASH_ALLOWED = QStringLiteral("ReflashAllowed");
    static inline const QString KEY_USER_LANGUAGE = QStringLiteral("UserLanguage");

    static inline std::atomic<bool> bReflashAllowed{true};
    static inline GuardedValue<QString> sSelectedLanguage{QStringLiteral("en_US")};
    static inline std::atomic<bool> bLogInSeparatedTab{false};

    // --- Fixed limits and timings ------------------------------------------------
    // Nothing in the programs changes these; they are atomics only so that a test
    // host may shorten a wait without racing the threads that read it.
    static inline std::atomic<qint32> MAX_THREAD_COUNT{32};
    static inline std::atomic<qint32> OS_NO_ENUM{180};         // s
    static inline std::atomic<qint32> DEVICE_SCAN_PERIOD{2000}; // ms
    static inline std::atomic<qint32> SCAN_ON_PLUG_DELAY{500};  // ms
    static inline std::atomic<qint32> SCAN_ON_UNPLUG_DELAY{100}; // ms
    static constexpr qint32 REBOOT_TIME_OUT = 10000;             // ms
    static constexpr qint32 MAX_REBOOT_NUM = 16;
    static constexpr qint32 MIN_BATT_LEVEL = 20;
    static inline std::atomic<qint64> MAX_CACHE_SIZE{Q_INT64_C(6442450944)};               // 6 GiB
    static inline std::atomic<qint64> MIN_DISK_SPACE_WARNING_VALUE{Q_INT64_C(3221225472)}; // 3 GiB

    // --- Files and folders (computed from the home directory at start) ----------
    static inline const QString defaultExternalToolsSettingsFileName =
        homeFlasherPath(".externalTools.opt");
    static inline const QString signingSettingsFile = homeFlasherPath(".signing");
    // Plain program names; the tool path operations replace them with the path
    // beside the running program. Main thread only.
    static inline QString defaultADBCmd_ = QStringLiteral("adb");
    static inline QString defaultFastbootCmd_ = QStringLiteral("fastboot");
    static inline QString defaultDldrCmd_ = QStringLiteral("dldr");
    static inline QString defaultFlsDownloaderCmd_ = QStringLiteral("Vantrell");
    // A device in the fastboot list with this product id is in dnx_os.
    static inline const QString FASTBOOT_DNX_PID = QStringLiteral("0a65");

    // --- Process-wide switches and pointers --------------------------------------
    // The one engine, null until the start-up has created it.
    static inline std::atomic<FlashManager *> glob_flash_manager{nullptr};
    static inline std::atomic<bool> USE_DRAVO_EXTERNAL{false};
    static inline std::atomic<bool> USE_DRAVO_SOLO{false};
    static inline std::atomic<bool> DRAVO_WIPE_IFWI{false};
    static inline std::atomic<bool> DRAVO_FLASH_ONLY{false};
    static inline std::atomic<bool> bLogDeviceManagerDebug{false};
    static inline std::atomic<bool> GUI_ENABLED{true};

    // --- String scrambler ----------------------------------------------------------
    // The key of Utils::encryptString and Utils::decryptString, 25 lower-case
    // letters. A setting rather than a literal in the code so that an
    // installation can choose its own; an empty key falls back to the default.
    static inline const QString defaultEncryptionKey = QStringLiteral("qwmbtkzrvhxlpjdnsgaycfoue");
    static inline GuardedValue<QString> ENCRYPTION_KEY{defaultEncryptionKey};

    // --- Texts ---------------------------------------------------------------------
    static inline const QString STATUS_ANDROID = QStringLiteral("In Android System");
    static inline const QString STATUS_FASTBOOT = QStringLiteral("In Fastboot State");

    // --- Vocabulary of the legacy flash file format -------------------------------
    static inline const QString FASTBOOT_SEQ_XML_STRING = QStringLiteral("string");
    static inline const QString FASTBOOT_SEQ_XML_TIMEOUT = QStringLiteral("timeout");
    static inline const QString FASTBOOT_SEQ_XML_DESCRIPTION = QStringLiteral("description");
    static inline const QString FASTBOOT_SEQ_XML_RETRY = QStringLiteral("retry");
    static inline const QString FASTBOOT_SEQ_XML_MANDATORY = QStringLiteral("mandatory");
    static inline const QString FASTBOOT_SEQ_XML_ID = QStringLiteral("id");
    static inline const QString FASTBOOT_SEQ_XML_CMD = QStringLiteral("command");
    static inline const QString FASTBOOT_SEQ_XML_FRU_CFG = QStringLiteral("fru_config");
    static inline const QString FASTBOOT_SEQ_XML_NAME = QStringLiteral("name");
    static inline const QString FASTBOOT_SEQ_XML_VALUE = QStringLiteral("value");
    static inline const QString FLASH_SEQ_XML_GPFLAG = QStringLiteral("gpflag");
    static inline const QString FLASH_SEQ_XML_GPFLAGVALUE = QStringLiteral("value");
    static inline const QString FLASH_SEQ_XML_ID = QStringLiteral("id");
    static inline const QString FLASH_SEQ_XML_PLATFORM = QStringLiteral("platform");
    static inline const QString FLASH_FILE_XML_FILE = QStringLiteral("file");
    static inline const QString FLASH_FILE_XML_TYPE = QStringLiteral("TYPE");
    static inline const QString FLASH_FILE_XML_NAME = QStringLiteral("name");
    static inline const QString TYPE_SYSTEM_STRING = QStringLiteral("system");
    static inline const QString TYPE_OTA_STRING = QStringLiteral("ota");
    static inline const QString TYPE_FASTBOOT_STRING = QStringLiteral("fastboot");
    static inline const QString TYPE_BLANK_STRING = QStringLiteral("blankphone");
    static inline const QString TYPE_FASTBOOT_DNX_STRING = QStringLiteral("fastboot_dnx");
    static inline const QString TYPE_ADB_STRING = QStringLiteral("adb");
    static inline const QString CMD_SEQ_NAME_IFWI = QStringLiteral("IFWI");
    static inline const QString CMD_SEQ_NAME_FW_DNX = QStringLiteral("FW_DNX");
    static inline const QString CMD_SEQ_NAME_OS_DNX = QStringLiteral("OS_DNX");
    static inline const QString CMD_SEQ_NAME_XXR_DNX = QStringLiteral("XXR_DNX");
    static inline const QString CMD_SEQ_NAME_SOFT_FUSE = QStringLiteral("SOFTFUSE");
    static inline const QString CMD_SEQ_NAME_KBOOT = QStringLiteral("KBOOT");
    static inline const QString CMD_SEQ_NAME_KERNEL = QStringLiteral("KERNEL");
    static inline const QString CMD_SEQ_NAME_RECOVERY = QStringLiteral("RECOVERY");
    static inline const QString CMD_SEQ_NAME_SYSTEM = QStringLiteral("SYSTEM");
    static inline const QString CMD_SEQ_NAME_MODEM = QStringLiteral("MODEM");
    static inline const QString CMD_SEQ_NAME_MODEM_NVM = QStringLiteral("MODEM_NVM");
    static inline const QString CMD_SEQ_NAME_OTA = QStringLiteral("OTA");

    // --- Plain setters: each stores its argument and does nothing else -----------
    static void setFlashLogResultEnabled(bool enabled);
    static void setFlashLogResultAppend(bool append);
    static void setDeviceFlashLogEnabled(bool enabled);
    // The flag only: it neither starts nor stops the application log.
    static void setApplicationLogEnabled(bool enabled);
    static void setApplicationLogFileNamePattern(const QString &pattern);
    static void setDeviceFlashLogFileNamePattern(const QString &pattern);
    static void setFlashLogResultContent(const QString &content);
    static void setFlashLogResultFileNamePattern(const QString &pattern);
    static void setLogDirectory(const QString &directory);

    // The five bytes of the device address range, read as one value.
    static void deviceEthernetIpRange(unsigned char &a, unsigned char &b, unsigned char &c,
                                      unsigned char &first, unsigned char &last);

    // --- Device address range (fmconst_iprange.cpp) ------------------------------
    // Accepts a class A, B or C range that is not only network or broadcast
    // addresses and stores the five bytes as one value; a refused range is
    // logged at DEBUG and leaves the stored one as it was.
    static bool setDeviceEthernetIpRange(unsigned char a, unsigned char b, unsigned char c,
                                         unsigned char first, unsigned char last);
    // "a.b.c.first-last" or "a.b.c.d" (a single address).
    static bool setDeviceEthernetIpRange(QString text);
    // "a.b.c.first-last", the hyphen part also for a single address.
    static QString deviceEthernetIpRange();
    // "system", "ota", "fastboot", "system", "fastboot_dnx", "adb"; a null
    // string for other values.
    static QString getImageTypeStr(ImageType type);

    // --- Application log (fmconst_applog.cpp) ------------------------------------
    // Main thread. Starts a new application log file named by
    // applicationLogFileNamePattern_ below logDirectory_. True when the pattern
    // is empty (nothing to do) or the file is open; false, with a WARNING, when
    // a folder cannot be made, and false when the file cannot be opened.
    static bool startApplicationLog();
    // Stores both values; enabled starts a new file at once, disabled closes it.
    static void setApplicationLog(bool enabled, const QString &pattern);

    // --- Outside tool paths (fmconst_tools.cpp) ----------------------------------
    // The registry of outside program paths by tool id; the only instance.
    // Changed by the main thread, read by any thread (it guards itself).
    static ExternalToolManager ms_kExternalToolsManager;
    static ExternalToolManager *getExternalToolManager();
    // Any thread: the registered path of the tool id, a null string if none.
    static QString getTool(const QString &toolId);
    // Main thread. Takes `path` when it names an executable program (a plain
    // name is looked up in PATH) and registers the tools as command kinds
    // again. Otherwise adb and fastboot fall back to their default and the
    // result is false.
    static bool setTool(const QString &toolId, const QString &path);
    // Main thread. The program beside the running program when it is there and
    // executable, otherwise the plain name, which is looked up in PATH when it
    // runs. Recomputed on every call.
    static QString &defaultAdbCmd();
    static QString &defaultFastbootCmd();
    static QString &defaultDldrCmd();
    static QString &defaultFlsDownloaderCmd();
    // Main thread, at start-up: migrates the legacy keys "ADB" and "FASTBOOT"
    // of the outside tool paths file to "Tools/adb" and "Tools/fastboot",
    // repairs entries whose program cannot be found, and loads the registry.
    static void initExternalTools(const QString &settingsFile);
    // Whether `path` names a program that can be started: an executable file,
    // or a plain name found in PATH.
    static bool isRunnableProgram(const QString &path);
};
