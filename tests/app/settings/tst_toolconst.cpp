/*
 * Tests the program's options from both ends: the option file on disk and the live values in
 * ToolConst, FMConst and MessageHandler. A typical test writes the file with writeRaw(), calls
 * ToolConst::Init() and reads a live value through a probe, or calls a setter and looks at the
 * file through onDisk(). Those live values last for the whole process, so init() removes the
 * folder and resets the log level, the device range and the links before each test and data row.
 * Tests that depend on other live values set them first. Failed saves are provoked by a blocked
 * folder and by a file size limit, and must leave the live value in force.
 */
#include "app/settings/toolconst.h"
#include "core/runtime/fmconst.h"
#include "core/runtime/messagehandler.h"
#include "core/runtime/utils.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

// The option file is an outside interface: these tests read what reached the
// disk (a copy of the file, so nothing comes from QSettings' in-process cache)
// and write files the way a user edits them. HOME is private to the test.
using Probe = QVariant (*)();
using Action = void (*)();
// Probes and actions are plain function pointers, so lambdas without captures can be put in a data
// row and run later, inside the test.
Q_DECLARE_METATYPE(Probe)
Q_DECLARE_METATYPE(Action)

namespace {

// Reads the variable at each call and gives an empty string when it is unset.
QString home()
{
    return QString::fromLocal8Bit(qgetenv("HOME"));
}

QString flasherDir()
{
    return QDir(home()).absoluteFilePath(QStringLiteral(".flasher"));
}

// Expected path of an entry of the folder, built from HOME alone and not from ToolConst, so the
// two can be compared.
QString flasher(const QString &name)
{
    return QDir(home()).absoluteFilePath(QStringLiteral(".flasher/") + name);
}

// Replaces the whole option file, making the folder if needed. The checks in here return from this
// helper only: the test is marked as failed, but its remaining lines still run. The file is
// closed, and so flushed, when the function returns.
void writeRaw(const QByteArray &content)
{
    QVERIFY(QDir().mkpath(flasherDir()));
    QFile file(ToolConst::defaultOptionName);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), qint64(content.size()));
}

// A file that is missing or can't be opened gives an empty array, the same as an empty file.
QByteArray readRaw()
{
    QFile file(ToolConst::defaultOptionName);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// The file as a fresh reader sees it.
QVariantMap onDisk()
{
    // A missing file and a failed copy both give an empty map. A check that a key is absent
    // therefore proves little unless the test also knows that the file is there.
    QVariantMap values;
    if (!QFile::exists(ToolConst::defaultOptionName))
        return values;
    // Each call copies into a new folder, which is removed on return. The settings object is
    // declared after the folder and so is destroyed before it.
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("copy.opt"));
    if (!QFile::copy(ToolConst::defaultOptionName, copy))
        return values;
    QSettings settings(copy, QSettings::IniFormat);
    for (const QString &key : settings.allKeys())
        values.insert(key, settings.value(key));
    return values;
}

QString diskText(const QString &key)
{
    // A missing key and an empty value both give an empty string; use onDisk().contains() where
    // the difference matters.
    return onDisk().value(key).toString();
}

// Picks the texts of one level, in the order they were logged. In the recorded newLog signal,
// argument 0 is the level and argument 2 the text.
QStringList messages(const QSignalSpy &spy, LOGLEVEL level)
{
    QStringList texts;
    for (const QList<QVariant> &call : spy) {
        if (call.at(0).value<LOGLEVEL>() == level)
            texts << call.at(2).toString();
    }
    return texts;
}

// The 46 keys Init() writes into an empty file, in the order it reads them.
const QStringList kInitKeys = {
    "LOGLEVEL", "defaultDirForCustomPanel", "StrOptCacheDir", "StrOptDownloadDir",
    "OVERRIDE_GP_FLAG", "GP_FLAG", "AutoReloadLocalTabSettings", "AutoReloadEditorTabSettings",
    "LatestBackupFile", "LatestFactoryBackupDir", "LatestZIPFileInLocal", "LatestXmlFileInLocal",
    "LatestFileInEditor", "latestStateIsUserFileInEditor", "ALWAYS_UNZIP_FLAG",
    "ALWAYS_UNZIP_FLAG_ARTIFACTORY", "REMOVE_UNZIPPED_DIR_FLAG", "REMOVE_HISTORY_FLAG",
    "REMOVE_HISTORY_ASK", "REMOVE_HISTORY_AGE", "remoteAutoUpdateFileOnArtifactoryV20",
    "DEVICE_IP", "SCAN_USB_DEVICES_ON_PLUG", "SCAN_ETHERNET_DEVICES", "FlashLogResultEnabled",
    "FlashLogDirectory", "FlashLogResultFileName", "FlashLogResultContent",
    "FlashLogResultAppendFile", "FlashLogAllFile", "FlashLogAllFileName", "DownloadThreadQuantity",
    "StatusServerEnabled", "StatusServerListenAdress", "StatusServerListenPort",
    "StatusServerMaxClient", "PendingLogResponse", "USB_MAP_FILE", "USB_MAP_ENABLED",
    "FORCE_FASTBOOT_SPARSING", "FASTBOOT_SPARSING_SIZE", "FORCE_FASTBOOT_VENDOR_ID",
    "FASTBOOT_VENDOR_ID", "COMMAND_DELAY", "TOOL_BEHAVIOR", "UserCommandsTemplateFolder"};

// What the links saw when Init() called them.
struct LinkCalls
{
    // Counts the calls, so a link that Init() called twice would show as well.
    int externalTools = 0;
    QString toolsFile;
    // Starts as the opposite of what the test expects, so a link that is never called can't pass.
    // The next field starts as true for the same reason.
    bool ethernetAlreadyRead = false;
    bool resultSwitchAlreadyRead = true;
    // Two numbers for each call: the limit passed to the link, then the limit found in the file at
    // that moment.
    QList<int> downloadLimits;
};
// Global because the link lambdas capture nothing and need a fixed place to report to. init()
// clears it before each test.
LinkCalls g_links;

} // namespace

// Qt Test calls init() and cleanup() around each test and around each data row, so every row
// starts without an option file.
class TestToolConst : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pathsUnderFlasher_data();
    void pathsUnderFlasher();
    void constants();

    void initWritesDefaults_data();
    void initWritesDefaults();
    void initWritesExactlyTheKeys();
    void initFillsLiveDefaults();
    void conversions_data();
    void conversions();
    void logLevelAboveTrace();
    void usbMapNeedsAFile();
    void handEditedFile();
    void secondInitWritesNothing();
    void initLoadsToolPathsBetweenRows();
    void initLoadsTheToolPathsFile();

    void settersWriteAtOnce_data();
    void settersWriteAtOnce();
    void setDefaultLogLevelLeavesTheHub();
    void ipRangeSetters();
    void scanSettersLog();
    void applicationLogSetter();
    void parallelDownloadsReachTheClient();

    void failedWriteIsAWarning();
    void failedWriteKeepsTheOldFile();

    void visitCount();
    void statServerUrl();
};

void TestToolConst::init()
{
    // Removes the option file along with the rest of the folder. The next line covers the case
    // where .flasher is a plain file, which a directory removal leaves alone.
    QDir(flasherDir()).removeRecursively();
    QFile::remove(flasherDir());
    // Init() sets the level from the file, and some rows set it to 0; without this reset the next
    // test would inherit it.
    MessageHandler::instance()->setLogLevel(LOGLEVEL::TRACE);
    // A refused DEVICE_IP leaves the range as it was, so tests that expect it unchanged need a
    // known start value.
    QVERIFY(FMConst::setDeviceEthernetIpRange(QStringLiteral("192.168.42.1-2")));
    // Drops the callbacks of an earlier test, which would otherwise run in the next Init() or
    // setter call and write to g_links.
    ToolConst::links = ToolConst::Links();
    g_links = LinkCalls();
}

void TestToolConst::cleanup()
{
    ToolConst::links = ToolConst::Links();
    // Removes .flasher only if it is a plain file, as failedWriteIsAWarning() leaves it. A real
    // folder stays until the next init().
    QFile::remove(flasherDir());
}

void TestToolConst::pathsUnderFlasher_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::newRow("option-file") << ToolConst::defaultOptionName << ".brimwell.opt";
    QTest::newRow("configs") << ToolConst::defaultConfigCacheDirName << ".configs";
    QTest::newRow("download") << ToolConst::defaultDownloadDirName << ".download";
    QTest::newRow("provisioning") << ToolConst::defaultConfName << ".config.ini";
    QTest::newRow("credentials") << ToolConst::artifactorySettingsFile << ".artifactory";
    QTest::newRow("templates") << ToolConst::defaultUserCommandTemplatesDirectory << "templates";
}

void TestToolConst::pathsUnderFlasher()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    // With HOME empty, the expected paths would be built from the current folder and the
    // comparison would say nothing about HOME.
    QVERIFY(!home().isEmpty());
    QCOMPARE(path, flasher(name));
}

void TestToolConst::constants()
{
    // The file's key has a single d in "Adress", as it does in kInitKeys. A corrected spelling
    // would make Init() overlook the value in files already written.
    QCOMPARE(ToolConst::KEY_STATUS_SERVER_LISTEN_ADDRESS, QStringLiteral("StatusServerListenAdress"));
    QCOMPARE(ToolConst::KEY_STATUS_SERVER_MAX_CLIENTS, QStringLiteral("StatusServerMaxClient"));
    QCOMPARE(ToolConst::helpURL, QStringLiteral("Brimwell_User_Guide.pdf"));
    QCOMPARE(ToolConst::STATUS_FASTBOOT, QStringLiteral("In Fastboot State"));
    QCOMPARE(ToolConst::STATUS_ANDROID, QStringLiteral("In Android System"));
    QCOMPARE(ToolConst::DEFAULT_CLI_TIMEOUT, 30);
    // Only the start and the end of the style are pinned, so the rules between them can change
    // without touching the test.
    QVERIFY(ToolConst::StylePushButtonTavixBlue.startsWith(
        QLatin1String("QPushButton { color: white; background-color: rgb(0, 113, 197); ")));
    QVERIFY(ToolConst::StylePushButtonTavixBlue.endsWith(
        QLatin1String("border-color: rgb(147, 149, 152); } ")));
    QVERIFY(ToolConst::defaultXmlRemoteAutoUpdateFile.startsWith(QLatin1String("https://")));
    QVERIFY(ToolConst::defaultXmlRemoteAutoUpdateFile.endsWith(
        QLatin1String("/artifactory/xqj-tools/brimwell/update/update-v2.0.json")));
    // The configuration address must be on the download server: it has to begin with the download
    // address, followed at once by the folder.
    QVERIFY(ToolConst::defaultArtifactoryConfigFileUrl.startsWith(
        ToolConst::defaultArtifactoryDownloadUrl + QLatin1String("/artifactory/")));
    QVERIFY(ToolConst::defaultArtifactoryConfigFileUrl.endsWith(
        QLatin1String("/artifactory/ombral-absp-tl/config/wyx/wyx.json")));
    // No path, not even a slash, may follow the host. The check above appends "/artifactory/"
    // directly, so a slash here would double it.
    QCOMPARE(QUrl(ToolConst::defaultArtifactoryDownloadUrl).path(), QString());
}

void TestToolConst::initWritesDefaults_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    // The key also serves as the row name, so a failure names the option concerned.
    auto row = [](const char *key, const QString &text) { QTest::newRow(key) << key << text; };
    row("LOGLEVEL", "3");
    // The custom panel folder and the download folder start out as the same path, although they
    // are separate options.
    row("defaultDirForCustomPanel", flasher(".download"));
    row("StrOptCacheDir", flasher(".configs"));
    row("StrOptDownloadDir", flasher(".download"));
    row("OVERRIDE_GP_FLAG", "false");
    row("GP_FLAG", "0x80000045");
    row("AutoReloadLocalTabSettings", "false");
    row("AutoReloadEditorTabSettings", "true");
    // An empty default is still written as a key. The test checks contains() first because a
    // missing key would read as empty text too.
    row("LatestBackupFile", "");
    row("LatestFactoryBackupDir", "");
    row("LatestZIPFileInLocal", "none");
    row("LatestXmlFileInLocal", "none");
    row("LatestFileInEditor", "");
    row("latestStateIsUserFileInEditor", "true");
    row("ALWAYS_UNZIP_FLAG", "true");
    row("ALWAYS_UNZIP_FLAG_ARTIFACTORY", "false");
    row("REMOVE_UNZIPPED_DIR_FLAG", "false");
    row("REMOVE_HISTORY_FLAG", "true");
    row("REMOVE_HISTORY_ASK", "true");
    row("REMOVE_HISTORY_AGE", "14");
    row("remoteAutoUpdateFileOnArtifactoryV20", ToolConst::defaultXmlRemoteAutoUpdateFile);
    row("DEVICE_IP", "192.168.42.1-2");
    row("SCAN_USB_DEVICES_ON_PLUG", "true");
    row("SCAN_ETHERNET_DEVICES", "false");
    row("FlashLogResultEnabled", "false");
    row("FlashLogDirectory", flasher(".log"));
    row("FlashLogResultFileName", "${year}-${month}/${day}/${serial}_${24h}-${minute}-${second}.xml");
    row("FlashLogResultContent", FMConst::defaultFlashLogResultContent);
    row("FlashLogResultAppendFile", "false");
    row("FlashLogAllFile", "false");
    row("FlashLogAllFileName", FMConst::defaultApplicationLogFileNamePattern);
    // The thread count is held in 8 bits, so the expected text gets the same cut: 16 threads stay
    // 16, while 256 would become 0.
    row("DownloadThreadQuantity", QString::number(QThread::idealThreadCount() & 0xFF));
    row("StatusServerEnabled", "false");
    row("StatusServerListenAdress", "0.0.0.0");
    row("StatusServerListenPort", "54321");
    row("StatusServerMaxClient", "1");
    row("PendingLogResponse", "Ask");
    row("USB_MAP_FILE", "");
    row("USB_MAP_ENABLED", "false");
    row("FORCE_FASTBOOT_SPARSING", "false");
    row("FASTBOOT_SPARSING_SIZE", "100");
    row("FORCE_FASTBOOT_VENDOR_ID", "false");
    row("FASTBOOT_VENDOR_ID", FMConst::DEFAULT_FASTBOOT_VENDOR_ID);
    row("COMMAND_DELAY", "0");
    row("TOOL_BEHAVIOR", "1");
    row("UserCommandsTemplateFolder", flasher("templates"));
}

void TestToolConst::initWritesDefaults()
{
    QFETCH(QString, key);
    QFETCH(QString, text);
    // Runs once for each row, with the folder removed by init() beforehand, so each key is seen as
    // written into a file that did not exist.
    ToolConst::Init();
    const QVariantMap values = onDisk();
    QVERIFY2(values.contains(key), qPrintable(key));
    QCOMPARE(values.value(key).toString(), text);
}

void TestToolConst::initWritesExactlyTheKeys()
{
    // The spy has to be there before Init(), since it records only what is emitted during its
    // lifetime.
    QSignalSpy logged(MessageHandler::instance(), &MessageHandler::newLog);
    ToolConst::Init();
    QVERIFY(messages(logged, LOGLEVEL::TRACE)
                .contains(QStringLiteral("Loading settings from ") + ToolConst::defaultOptionName));
    QVERIFY(messages(logged, LOGLEVEL::WARNING).isEmpty());

    QStringList keys = onDisk().keys();
    QStringList expected = kInitKeys;
    // kInitKeys is in reading order while the map returns its keys sorted. With both lists sorted,
    // only a missing, extra or doubled key makes a difference.
    keys.sort();
    expected.sort();
    QCOMPARE(keys, expected);

    // The form other tools and older versions read: one general section,
    // plain "key=value" lines.
    const QList<QByteArray> lines = readRaw().split('\n');
    QCOMPARE(lines.first(), QByteArray("[General]"));
    int sections = 0;
    // Counts lines that start with a bracket; together with the check of the first line this
    // leaves [General] as the only section.
    for (const QByteArray &line : lines)
        sections += line.startsWith('[') ? 1 : 0;
    QCOMPARE(sections, 1);
    // Entire lines are compared, so quotes or blanks around a value would fail. "USB_MAP_FILE="
    // shows that an empty value is written with nothing after the equals sign.
    for (const char *line : {"LOGLEVEL=3", "StatusServerEnabled=false", "StatusServerListenPort=54321",
                             "PendingLogResponse=Ask", "USB_MAP_FILE=", "DEVICE_IP=192.168.42.1-2",
                             "COMMAND_DELAY=0", "LatestZIPFileInLocal=none"})
        QVERIFY2(lines.contains(QByteArray(line)), line);
}

void TestToolConst::initFillsLiveDefaults()
{
    // Values an earlier run of the program may have left.
    ToolConst::setStatusServerListenPort(1);
    ToolConst::setPendingLogsResponse(DefaultResponse::No);
    FMConst::COMMAND_DELAY = 77;
    FMConst::USB_MAP_FILE = QStringLiteral("/x.map");
    // The setters above also wrote to disk. Removing the folder leaves just the live values, so
    // Init() has to replace them with defaults instead of reading them back.
    QDir(flasherDir()).removeRecursively();

    ToolConst::Init();
    QCOMPARE(ToolConst::statusServerListenPort(), quint16(54321));
    QCOMPARE(ToolConst::statusServerMaxClients(), quint16(1));
    QCOMPARE(ToolConst::statusServerListenAddress(), QStringLiteral("0.0.0.0"));
    QCOMPARE(ToolConst::pendingLogsResponse(), DefaultResponse::Ask);
    QCOMPARE(FMConst::COMMAND_DELAY.load(), quint64(0));
    // Stricter than empty: the default has to be a null string, so the path set above can't have
    // been merely blanked.
    QVERIFY(FMConst::USB_MAP_FILE.get().isNull());
    QCOMPARE(MessageHandler::instance()->getLogLevel(), LOGLEVEL::INFO);
    QCOMPARE(ToolConst::onUsingDownloadDirName.get(), flasher(".download"));
    QCOMPARE(ToolConst::getUserCommandTemplatesDirectory(), flasher("templates"));
    QCOMPARE(ToolConst::TOOL_BEHAVIOR.load(), 1);
    // On by default although Init() writes no key for it; PingStatServer is not in kInitKeys.
    QVERIFY(ToolConst::pingStatServer_);
}

void TestToolConst::conversions_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<Probe>("probe");
    QTest::addColumn<QVariant>("expected");

    // The probes only read a live value and wrap it in the type the expected column uses. They run
    // in the test after Init(), not while the rows are built.
    const Probe port = [] { return QVariant(uint(ToolConst::statusServerListenPort())); };
    const Probe clients = [] { return QVariant(uint(ToolConst::statusServerMaxClients())); };
    const Probe threads = [] { return QVariant(uint(ToolConst::parallelDownloads_.load())); };
    const Probe pending = [] { return QVariant(int(ToolConst::pendingLogsResponse())); };
    const Probe server = [] { return QVariant(ToolConst::statusServerEnabled()); };
    const Probe level = [] { return QVariant(int(MessageHandler::instance()->getLogLevel())); };
    const Probe delay = [] { return QVariant(qulonglong(FMConst::COMMAND_DELAY.load())); };
    const Probe backup = [] { return QVariant(ToolConst::latestBackupFile.get()); };
    const Probe range = [] { return QVariant(FMConst::deviceEthernetIpRange()); };
    const Probe statsPing = [] { return QVariant(ToolConst::pingStatServer_.load()); };

    // Kept in 16 bits: 70000 - 65536 = 4464. The value wraps and is neither refused nor replaced
    // by the default.
    QTest::newRow("port-70000") << "StatusServerListenPort" << QByteArray("70000") << port
                                << QVariant(4464u);
    // Text that is no number reads as 0 and not as the default 54321; the default applies only
    // when the key is missing.
    QTest::newRow("port-not-a-number") << "StatusServerListenPort" << QByteArray("abc") << port
                                       << QVariant(0u);
    // 65537 - 65536 = 1, which happens to equal the default for this key.
    QTest::newRow("clients-65537") << "StatusServerMaxClient" << QByteArray("65537") << clients
                                   << QVariant(1u);
    // The 8-bit limit wraps as well: 300 - 256 = 44.
    QTest::newRow("threads-300") << "DownloadThreadQuantity" << QByteArray("300") << threads
                                 << QVariant(44u);
    QTest::newRow("threads-not-a-number") << "DownloadThreadQuantity" << QByteArray("many")
                                          << threads << QVariant(0u);
    // The answer is matched without regard to case. Yes is 1, no is 2, and any other word, such as
    // Maybe below, falls back to 0 for Ask.
    QTest::newRow("pending-YES") << "PendingLogResponse" << QByteArray("YES") << pending
                                 << QVariant(1);
    QTest::newRow("pending-no") << "PendingLogResponse" << QByteArray("no") << pending << QVariant(2);
    QTest::newRow("pending-Maybe") << "PendingLogResponse" << QByteArray("Maybe") << pending
                                   << QVariant(0);
    QTest::newRow("pending-Ask") << "PendingLogResponse" << QByteArray("Ask") << pending
                                 << QVariant(0);
    // Follows QVariant's rule for strings: empty text, "0" and "false" in either case are false,
    // and everything else is true, even a word like Maybe.
    QTest::newRow("bool-Maybe") << "StatusServerEnabled" << QByteArray("Maybe") << server
                                << QVariant(true);
    QTest::newRow("bool-FALSE") << "StatusServerEnabled" << QByteArray("FALSE") << server
                                << QVariant(false);
    QTest::newRow("bool-0") << "StatusServerEnabled" << QByteArray("0") << server << QVariant(false);
    QTest::newRow("bool-empty") << "StatusServerEnabled" << QByteArray("") << server
                                << QVariant(false);
    QTest::newRow("bool-1") << "StatusServerEnabled" << QByteArray("1") << server << QVariant(true);
    // An option that is read if present but never added by Init(), which is why the test leaves
    // this row out of its last check.
    QTest::newRow("stats-ping-off") << "PingStatServer" << QByteArray("false") << statsPing
                                    << QVariant(false);
    QTest::newRow("loglevel-0") << "LOGLEVEL" << QByteArray("0") << level << QVariant(0);
    // Unreadable text ends up as level 0, the same as a written 0, and not as the default 3.
    QTest::newRow("loglevel-not-a-number") << "LOGLEVEL" << QByteArray("debug") << level
                                           << QVariant(0);
    QTest::newRow("loglevel-4") << "LOGLEVEL" << QByteArray("4") << level << QVariant(4);
    QTest::newRow("delay-64-bit") << "COMMAND_DELAY" << QByteArray("18446744073709551615") << delay
                                  << QVariant(qulonglong(18446744073709551615ULL));
    // QSettings splits an unquoted value at its commas and returns a list. The loader has to put
    // it together again, including the blank after the comma, to match the quoted row below.
    QTest::newRow("text-with-comma") << "LatestBackupFile" << QByteArray("/b/a, b.ab") << backup
                                     << QVariant(QStringLiteral("/b/a, b.ab"));
    QTest::newRow("text-quoted") << "LatestBackupFile" << QByteArray("\"/b/a, b.ab\"") << backup
                                 << QVariant(QStringLiteral("/b/a, b.ab"));
    // A single address becomes a range whose two ends are equal, here 5-5 in the last part.
    QTest::newRow("ip-single-address") << "DEVICE_IP" << QByteArray("10.0.0.5") << range
                                       << QVariant(QStringLiteral("10.0.0.5-5"));
    // A range the setter refuses leaves the one from init() in force, while the refused text stays
    // in the file.
    QTest::newRow("ip-refused") << "DEVICE_IP" << QByteArray("10.0.0.0-255") << range
                                << QVariant(QStringLiteral("192.168.42.1-2"));
}

void TestToolConst::conversions()
{
    QFETCH(QString, key);
    QFETCH(QByteArray, written);
    QFETCH(Probe, probe);
    QFETCH(QVariant, expected);

    // Only this one key is in the file, so Init() fills in defaults for the others while it reads
    // the value under test.
    writeRaw("[General]\n" + key.toLatin1() + '=' + written + '\n');
    ToolConst::Init();
    QCOMPARE(probe(), expected);
    // A key that was there is never rewritten, whatever it read as.
    QVERIFY2(readRaw().contains('\n' + key.toLatin1() + '=' + written + '\n'), readRaw().constData());
    if (key != QLatin1String("PingStatServer"))
        QVERIFY(!onDisk().contains(QStringLiteral("PingStatServer")));
}

void TestToolConst::logLevelAboveTrace()
{
    // One case beyond the highest level: the hub falls back to TRACE with a warning, while the
    // file keeps the 9 that was written.
    writeRaw("[General]\nLOGLEVEL=9\n");
    QSignalSpy logged(MessageHandler::instance(), &MessageHandler::newLog);
    ToolConst::Init();
    QCOMPARE(MessageHandler::instance()->getLogLevel(), LOGLEVEL::TRACE);
    QVERIFY(messages(logged, LOGLEVEL::WARNING)
                .contains(QStringLiteral("setLogLevel(): Undefined log level - Setting to max")));
    QCOMPARE(diskText(QStringLiteral("LOGLEVEL")), QStringLiteral("9"));
}

void TestToolConst::usbMapNeedsAFile()
{
    // An enabled map without a file name is switched off in the live value only. The file keeps
    // "true", so the option takes effect once a name is filled in, as the second half shows.
    writeRaw("[General]\nUSB_MAP_ENABLED=true\nUSB_MAP_FILE=\n");
    ToolConst::Init();
    QVERIFY(!FMConst::USB_MAP_ENABLED);
    QCOMPARE(diskText(QStringLiteral("USB_MAP_ENABLED")), QStringLiteral("true"));

    writeRaw("[General]\nUSB_MAP_ENABLED=true\nUSB_MAP_FILE=/etc/ports.map\n");
    ToolConst::Init();
    QVERIFY(FMConst::USB_MAP_ENABLED);
    QCOMPARE(FMConst::USB_MAP_FILE.get(), QStringLiteral("/etc/ports.map"));
}

void TestToolConst::handEditedFile()
{
    // Keys before any section, blanks around "=", comments, a foreign section
    // and Windows line ends.
    writeRaw("StatusServerListenAdress = 127.0.0.1\r\n"
             "; kept by hand\r\n"
             "[General]\r\n"
             "StatusServerListenPort=1234\r\n"
             "FlashLogResultContent=\"<a>\\n${status}</a>\"\r\n"
             "[Other]\r\n"
             "LOGLEVEL=1\r\n");
    ToolConst::Init();
    QCOMPARE(ToolConst::statusServerListenAddress(), QStringLiteral("127.0.0.1"));
    QCOMPARE(ToolConst::statusServerListenPort(), quint16(1234));
    QCOMPARE(FMConst::flashLogResultContent_.get(), QStringLiteral("<a>\n${status}</a>"));
    // "LOGLEVEL" of another section is not the option.
    QCOMPARE(MessageHandler::instance()->getLogLevel(), LOGLEVEL::INFO);
    // Init() has added the missing defaults by now, so these checks show that its save kept both
    // the foreign section and the key above the first header.
    const QVariantMap values = onDisk();
    QCOMPARE(values.value(QStringLiteral("Other/LOGLEVEL")).toString(), QStringLiteral("1"));
    QCOMPARE(values.value(QStringLiteral("StatusServerListenAdress")).toString(),
             QStringLiteral("127.0.0.1"));

    // What Init() wrote reads back unchanged, special characters included.
    ToolConst::setFlashLogResultContent(QStringLiteral("=;,\"#@x\n\\ ${serial}\t"));
    // The setter had already changed the live value. This Init() loads it again from disk, so the
    // comparison covers the escaping on the way out and the reading on the way back.
    ToolConst::Init();
    QCOMPARE(FMConst::flashLogResultContent_.get(), QStringLiteral("=;,\"#@x\n\\ ${serial}\t"));
}

void TestToolConst::secondInitWritesNothing()
{
    ToolConst::Init();
    const QByteArray before = readRaw();
    struct stat first {};
    // Taken after the first Init(), which has written every default, so the second one finds
    // nothing missing.
    QCOMPARE(::stat(QFile::encodeName(ToolConst::defaultOptionName).constData(), &first), 0);

    ToolConst::Init();
    struct stat second {};
    QCOMPARE(::stat(QFile::encodeName(ToolConst::defaultOptionName).constData(), &second), 0);
    // A save replaces the file by a new one, so the same inode means no save.
    QCOMPARE(second.st_ino, first.st_ino);
    QCOMPARE(readRaw(), before);
}

void TestToolConst::initLoadsToolPathsBetweenRows()
{
    // Both switches are true in the file and are set to false live below, so the link can tell
    // from the live values which rows Init() has already read.
    writeRaw("[General]\nSCAN_ETHERNET_DEVICES=true\nFlashLogResultEnabled=true\n");
    FMConst::scanEthernetDevices = false;
    FMConst::setFlashLogResultEnabled(false);
    // Init() calls this in the middle of its work. The lambda only takes a snapshot; the checks
    // follow afterwards, because a failed one in here would leave just the lambda.
    ToolConst::links.initExternalTools = [](const QString &file) {
        ++g_links.externalTools;
        g_links.toolsFile = file;
        g_links.ethernetAlreadyRead = FMConst::scanEthernetDevices;
        g_links.resultSwitchAlreadyRead = FMConst::flashLogResultEnabled_;
    };
    ToolConst::Init();
    QCOMPARE(g_links.externalTools, 1);
    QCOMPARE(g_links.toolsFile, FMConst::defaultExternalToolsSettingsFileName);
    // Fixes the order: SCAN_ETHERNET_DEVICES is loaded before the tool paths, and
    // FlashLogResultEnabled only after them.
    QVERIFY(g_links.ethernetAlreadyRead);
    QVERIFY(!g_links.resultSwitchAlreadyRead);
    // The switch was still false inside the link, so this shows that Init() went on with the
    // remaining rows.
    QVERIFY(FMConst::flashLogResultEnabled_);
}

void TestToolConst::initLoadsTheToolPathsFile()
{
    // Checked first, so that the keys found below can only come from this Init(). No link is
    // replaced here, so whatever a default Links() holds is in use.
    QVERIFY(!QFileInfo::exists(FMConst::defaultExternalToolsSettingsFileName));
    ToolConst::Init();
    QSettings tools(FMConst::defaultExternalToolsSettingsFileName, QSettings::IniFormat);
    QVERIFY(tools.contains(QStringLiteral("Tools/adb")));
    QVERIFY(tools.contains(QStringLiteral("Tools/fastboot")));
}

void TestToolConst::settersWriteAtOnce_data()
{
    QTest::addColumn<Action>("action");
    QTest::addColumn<QVariantMap>("written");
    QTest::addColumn<Probe>("probe");
    QTest::addColumn<QVariant>("live");

    // One row holds the call, the exact content expected on disk and the live value afterwards. An
    // invalid QVariant as the live value means there is nothing to probe.
    auto row = [](const char *name, Action action, QVariantMap written, Probe probe,
                  QVariant live) { QTest::newRow(name) << action << written << probe << live; };
    const Probe none = [] { return QVariant(); };

    row("pending-yes", [] { ToolConst::setPendingLogsResponse(DefaultResponse::Yes); },
        {{"PendingLogResponse", "Yes"}},
        [] { return QVariant(int(ToolConst::pendingLogsResponse())); }, QVariant(1));
    row("pending-no", [] { ToolConst::setPendingLogsResponse(DefaultResponse::No); },
        {{"PendingLogResponse", "No"}},
        [] { return QVariant(int(ToolConst::pendingLogsResponse())); }, QVariant(2));
    row("pending-ask", [] { ToolConst::setPendingLogsResponse(DefaultResponse::Ask); },
        {{"PendingLogResponse", "Ask"}},
        [] { return QVariant(int(ToolConst::pendingLogsResponse())); }, QVariant(0));
    // A value outside the enum is kept live as it is but has no text, so nothing is written. The
    // empty map makes the test insist that no key appears at all.
    row("pending-out-of-range",
        [] { ToolConst::setPendingLogsResponse(static_cast<DefaultResponse>(7)); }, {},
        [] { return QVariant(int(ToolConst::pendingLogsResponse())); }, QVariant(7));
    row("max-clients", [] { ToolConst::setStatusServerMaxClients(5); },
        {{"StatusServerMaxClient", "5"}},
        [] { return QVariant(uint(ToolConst::statusServerMaxClients())); }, QVariant(5u));
    row("listen-port", [] { ToolConst::setStatusServerListenPort(65535); },
        {{"StatusServerListenPort", "65535"}},
        [] { return QVariant(uint(ToolConst::statusServerListenPort())); }, QVariant(65535u));
    row("listen-address", [] { ToolConst::setStatusServerListenAddress("127.0.0.1"); },
        {{"StatusServerListenAdress", "127.0.0.1"}},
        [] { return QVariant(ToolConst::statusServerListenAddress()); }, QVariant("127.0.0.1"));
    row("status-server", [] { ToolConst::setStatusServerEnabled(true); },
        {{"StatusServerEnabled", "true"}}, [] { return QVariant(ToolConst::statusServerEnabled()); },
        QVariant(true));
    // Has no probe because this setter changes the file and not the current level;
    // setDefaultLogLevelLeavesTheHub() covers that.
    row("log-level", [] { ToolConst::setDefaultLogLevel(4); }, {{"LOGLEVEL", "4"}}, none,
        QVariant());
    row("templates", [] { ToolConst::setUserCommandTemplatesDirectory("/t mp"); },
        {{"UserCommandsTemplateFolder", "/t mp"}},
        [] { return QVariant(ToolConst::getUserCommandTemplatesDirectory()); }, QVariant("/t mp"));
    // DefaultVariantSelection is not among the keys Init() writes, so it enters the file only
    // through its setter. The same holds for the two URL rows below.
    row("variant", [] { ToolConst::setDefaultVariant("user"); },
        {{"DefaultVariantSelection", "user"}}, [] { return QVariant(ToolConst::defaultVariant()); },
        QVariant("user"));
    row("config-url", [] { ToolConst::setArtifactoryConfigFileUrl("https://r.example/c.json"); },
        {{"ArtifactoryConfigFileUrlHttps443_v2", "https://r.example/c.json"}},
        [] { return QVariant(ToolConst::artifactoryConfigFileUrl_.get()); },
        QVariant("https://r.example/c.json"));
    row("download-url", [] { ToolConst::setArtifactoryDownloadUrl("https://r.example"); },
        {{"ArtifactoryDownloadUrl_v2", "https://r.example"}},
        [] { return QVariant(ToolConst::artifactoryDownloadUrl_.get()); },
        QVariant("https://r.example"));
    // One call saves five keys, and empty selections are written too instead of being left out.
    row("selection-empty", [] { ToolConst::saveArtifactorySelection(); },
        {{"LatestArtifactoryBranch", ""},
         {"LatestArtifactoryBuildType", ""},
         {"LatestArtifactoryCustomProp", ""},
         {"LatestArtifactoryBoard", ""},
         {"LatestArtifactoryBuildVariant", ""}},
        none, QVariant());
    row("selection",
        [] {
            ToolConst::defaultArtifactoryBranch = QStringLiteral("main");
            ToolConst::defaultArtifactoryBoard = QStringLiteral("b1");
            ToolConst::saveArtifactorySelection();
            // The selection fields are global and init() doesn't reset them, so the action clears
            // them itself once the save is done.
            ToolConst::defaultArtifactoryBranch = QString();
            ToolConst::defaultArtifactoryBoard = QString();
        },
        {{"LatestArtifactoryBranch", "main"},
         {"LatestArtifactoryBuildType", ""},
         {"LatestArtifactoryCustomProp", ""},
         {"LatestArtifactoryBoard", "b1"},
         {"LatestArtifactoryBuildVariant", ""}},
        none, QVariant());
    // The probe expects false: the new folder goes to the file, but the live name doesn't take it
    // over.
    row("custom-panel", [] { ToolConst::setDefaultDirForCustomPanel("/panel"); },
        {{"defaultDirForCustomPanel", "/panel"}},
        [] { return QVariant(ToolConst::defaultCustomPanelDirName.get() == "/panel"); },
        QVariant(false));
    row("editor-file", [] { ToolConst::setLatestFileInEditor("/f.json"); },
        {{"LatestFileInEditor", "/f.json"}},
        [] { return QVariant(ToolConst::latestFileInEditor.get()); }, QVariant("/f.json"));
    // Two values change in one call. The probe joins them with a bar so that a single comparison
    // covers both and their order.
    row("local-files", [] { ToolConst::setLatestSelectedFileInLocal("/a.zip", "/a/flash.json"); },
        {{"LatestZIPFileInLocal", "/a.zip"}, {"LatestXmlFileInLocal", "/a/flash.json"}},
        [] {
            return QVariant(ToolConst::latestArchiveFileInLocal.get() + '|'
                            + ToolConst::latestXmlFileInLocal.get());
        },
        QVariant("/a.zip|/a/flash.json"));
    row("factory-backup", [] { ToolConst::setLatestFactoryBackupDir("/bk"); },
        {{"LatestFactoryBackupDir", "/bk"}},
        [] { return QVariant(ToolConst::latestFactoryBackupDir.get()); }, QVariant("/bk"));
    row("backup-file", [] { ToolConst::setLatestBackupFile("/bk/1.ab"); },
        {{"LatestBackupFile", "/bk/1.ab"}}, [] { return QVariant(ToolConst::latestBackupFile.get()); },
        QVariant("/bk/1.ab"));
    row("remove-history", [] { ToolConst::setRemoveHistoryEnabled(false); },
        {{"REMOVE_HISTORY_FLAG", "false"}},
        [] { return QVariant(FMConst::REMOVE_HISTORY_FLAG.load()); }, QVariant(false));
    row("remove-history-ask", [] { ToolConst::setRemoveHistoryQuestionEnabled(false); },
        {{"REMOVE_HISTORY_ASK", "false"}}, [] { return QVariant(FMConst::REMOVE_HISTORY_ASK.load()); },
        QVariant(false));
    row("integrity", [] { ToolConst::setArtifactoryIntegrityCheck(false); },
        {{"ArtifactoryCheckIntegrity", "false"}},
        [] { return QVariant(ToolConst::artifactoryIntegrityCheck_.load()); }, QVariant(false));
    row("remember", [] { ToolConst::setArtifactoryRememberCredentials(true); },
        {{"ArtifactoryRememberCredentials", "true"}},
        [] { return QVariant(ToolConst::artifactoryRememberCredentials_.load()); }, QVariant(true));
    row("editor-user-file", [] { ToolConst::setLatestFileIsUserInEditor(false); },
        {{"latestStateIsUserFileInEditor", "false"}},
        [] { return QVariant(ToolConst::latestStateIsUserFileInEditor.load()); }, QVariant(false));
    row("editor-reload", [] { ToolConst::setReloadFlashEditorContextEnabled(false); },
        {{"AutoReloadEditorTabSettings", "false"}},
        [] { return QVariant(ToolConst::RELOAD_EDITOR_TAB_SETTINGS.load()); }, QVariant(false));
    row("result-append", [] { ToolConst::setFlashLogResultAppend(true); },
        {{"FlashLogResultAppendFile", "true"}},
        [] { return QVariant(FMConst::flashLogResultAppend_.load()); }, QVariant(true));
    // The text contains a line break, so it has to be escaped in the file and still read back the
    // same.
    row("result-content", [] { ToolConst::setFlashLogResultContent("<r>${status}</r>\n"); },
        {{"FlashLogResultContent", "<r>${status}</r>\n"}},
        [] { return QVariant(FMConst::flashLogResultContent_.get()); },
        QVariant("<r>${status}</r>\n"));
    row("result-name", [] { ToolConst::setFlashLogResultFileNamePattern("${serial}.xml"); },
        {{"FlashLogResultFileName", "${serial}.xml"}},
        [] { return QVariant(FMConst::flashLogResultFileNamePattern_.get()); },
        QVariant("${serial}.xml"));
    row("log-directory", [] { ToolConst::setLogDirectory("/var/tmp/logs"); },
        {{"FlashLogDirectory", "/var/tmp/logs"}},
        [] { return QVariant(FMConst::logDirectory_.get()); }, QVariant("/var/tmp/logs"));
    row("result-enabled", [] { ToolConst::setFlashLogResultEnabled(true); },
        {{"FlashLogResultEnabled", "true"}},
        [] { return QVariant(FMConst::flashLogResultEnabled_.load()); }, QVariant(true));
    row("parallel-downloads", [] { ToolConst::setParallelDownloads(7); },
        {{"DownloadThreadQuantity", "7"}},
        [] { return QVariant(uint(ToolConst::parallelDownloads_.load())); }, QVariant(7u));
    // A folder that doesn't exist is accepted and stored as given.
    row("download-dir-absolute", [] { ToolConst::setDownloadDir("/no/such/dl"); },
        {{"StrOptDownloadDir", "/no/such/dl"}},
        [] { return QVariant(ToolConst::onUsingDownloadDirName.get()); }, QVariant("/no/such/dl"));
    // A relative name is resolved against the current folder before it is stored, so the option
    // doesn't change its meaning when the program is started elsewhere.
    row("download-dir-relative", [] { ToolConst::setDownloadDir("dl"); },
        {{"StrOptDownloadDir", QDir::current().absoluteFilePath("dl")}},
        [] { return QVariant(ToolConst::onUsingDownloadDirName.get()); },
        QVariant(QDir::current().absoluteFilePath("dl")));
    row("scan-on-plug", [] { ToolConst::setScanOnPlugEnabled(false); },
        {{"SCAN_USB_DEVICES_ON_PLUG", "false"}}, [] { return QVariant(ToolConst::isScanOnPlugEnabled()); },
        QVariant(false));
    // The setter takes a number, and any value other than 0 counts as enabled; the file gets
    // "true", not 7.
    row("ethernet-7", [] { ToolConst::setEthernetEnabled(7); }, {{"SCAN_ETHERNET_DEVICES", "true"}},
        [] { return QVariant(ToolConst::isEthernetEnabled()); }, QVariant(true));
    row("ethernet-0", [] { ToolConst::setEthernetEnabled(0); }, {{"SCAN_ETHERNET_DEVICES", "false"}},
        [] { return QVariant(ToolConst::isEthernetEnabled()); }, QVariant(false));
}

void TestToolConst::settersWriteAtOnce()
{
    QFETCH(Action, action);
    QFETCH(QVariantMap, written);
    QFETCH(Probe, probe);
    QFETCH(QVariant, live);

    action();
    // On disk before anything else runs, and nothing but the setter's keys.
    const QVariantMap values = onDisk();
    // Both maps return their keys sorted, so this compares the exact sets whatever order the
    // setter wrote in. init() removed the old file, so an unrelated key would have to come from
    // the action.
    QCOMPARE(values.keys(), written.keys());
    for (auto it = written.constBegin(); it != written.constEnd(); ++it)
        QCOMPARE(values.value(it.key()).toString(), it.value().toString());
    // Rows with an invalid live value skip the probe; the file content is their whole check.
    if (live.isValid())
        QCOMPARE(probe(), live);
    // The relative download folder is not made.
    QVERIFY(!QFileInfo::exists(QDir::current().absoluteFilePath(QStringLiteral("dl"))));
}

void TestToolConst::setDefaultLogLevelLeavesTheHub()
{
    // A level that differs from both the default and the stored 5, so a change by the setter would
    // be seen. Only the Init() further down brings the stored level into force.
    MessageHandler::instance()->setLogLevel(LOGLEVEL::WARNING);
    ToolConst::setDefaultLogLevel(5);
    QCOMPARE(MessageHandler::instance()->getLogLevel(), LOGLEVEL::WARNING);
    QCOMPARE(diskText(QStringLiteral("LOGLEVEL")), QStringLiteral("5"));
    ToolConst::Init();
    QCOMPARE(MessageHandler::instance()->getLogLevel(), LOGLEVEL::TRACE);
}

void TestToolConst::ipRangeSetters()
{
    QSignalSpy logged(MessageHandler::instance(), &MessageHandler::newLog);
    // The setter stores the completed form, not the text it was given: a last part of 5 becomes
    // 5-5 in the file and in the log.
    QVERIFY(ToolConst::setDeviceEthernetIpRange(QStringLiteral("10.0.0.5")));
    QCOMPARE(diskText(QStringLiteral("DEVICE_IP")), QStringLiteral("10.0.0.5-5"));
    QCOMPARE(messages(logged, LOGLEVEL::TRACE).count(QStringLiteral("Ethernet device ip set to 10.0.0.5-5")),
             1);

    // Forgets the success message above, so the loop below sees only what the two refused calls
    // log.
    logged.clear();
    // Refused are a range that runs from 0 to 255 and, in the next line, an address with three
    // parts. Neither may touch the file, the live range or the success message.
    QVERIFY(!ToolConst::setDeviceEthernetIpRange(QStringLiteral("10.0.0.0-255")));
    QVERIFY(!ToolConst::setDeviceEthernetIpRange(QStringLiteral("192.168.1")));
    QCOMPARE(diskText(QStringLiteral("DEVICE_IP")), QStringLiteral("10.0.0.5-5"));
    QCOMPARE(FMConst::deviceEthernetIpRange(), QStringLiteral("10.0.0.5-5"));
    for (const QString &line : messages(logged, LOGLEVEL::TRACE))
        QVERIFY2(!line.startsWith(QLatin1String("Ethernet device ip set to")), qPrintable(line));

    // The form with numbers takes the four parts of the first address and then the last part of
    // the final one, so 5 and 9 give the range 5-9.
    QVERIFY(ToolConst::setDeviceEthernetIpRange(192, 168, 1, 5, 9));
    QCOMPARE(diskText(QStringLiteral("DEVICE_IP")), QStringLiteral("192.168.1.5-9"));
    // A first part of 224 is in the multicast block, which can't be a device's address, so the
    // call fails and the previous range stays on disk.
    QVERIFY(!ToolConst::setDeviceEthernetIpRange(224, 0, 0, 1, 1));
    QCOMPARE(diskText(QStringLiteral("DEVICE_IP")), QStringLiteral("192.168.1.5-9"));
}

void TestToolConst::scanSettersLog()
{
    QSignalSpy logged(MessageHandler::instance(), &MessageHandler::newLog);
    ToolConst::setScanOnPlugEnabled(false);
    ToolConst::setScanOnPlugEnabled(true);
    // -1 counts as enabled like any number but 0.
    ToolConst::setEthernetEnabled(-1);
    ToolConst::setEthernetEnabled(0);
    // The full lists are compared, so a further message at either level would fail the test. USB
    // scanning reports at TRACE and Ethernet at DEBUG.
    QCOMPARE(messages(logged, LOGLEVEL::TRACE),
             QStringList({"USB on-plug scan disabled", "USB on-plug scan enabled"}));
    QCOMPARE(messages(logged, LOGLEVEL::DEBUG),
             QStringList({"Ethernet device support enabled", "Ethernet device support disabled"}));
}

void TestToolConst::applicationLogSetter()
{
    QTemporaryDir logs;
    QVERIFY(logs.isValid());
    // Has to come before the log is switched on, because the name pattern is resolved beneath this
    // folder.
    ToolConst::setLogDirectory(logs.path());
    // Read on both sides of the call: the year may turn meanwhile.
    const int yearBefore = QDate::currentDate().year();
    // The file holds the pattern with ${year} unexpanded, while the log on disk has the year
    // filled in. The app folder in the pattern is made on the way.
    ToolConst::setApplicationLog(true, QStringLiteral("app/${year}.log"));
    QString logFile = logs.filePath(QStringLiteral("app/%1.log").arg(QDate::currentDate().year()));
    if (!QFileInfo::exists(logFile))
        logFile = logs.filePath(QStringLiteral("app/%1.log").arg(yearBefore));
    QVERIFY2(QFileInfo::exists(logFile), qPrintable(logFile));
    QCOMPARE(diskText(QStringLiteral("FlashLogAllFileName")), QStringLiteral("app/${year}.log"));
    QCOMPARE(diskText(QStringLiteral("FlashLogAllFile")), QStringLiteral("true"));
    MessageHandler::instance()->logMessage(LOGLEVEL::INFO, QStringLiteral("while the log is open"));

    // Switching off closes the current log, yet the new name is stored for later. The last check
    // shows that no file is created for it meanwhile.
    ToolConst::setApplicationLog(false, QStringLiteral("other.log"));
    QCOMPARE(diskText(QStringLiteral("FlashLogAllFile")), QStringLiteral("false"));
    QCOMPARE(diskText(QStringLiteral("FlashLogAllFileName")), QStringLiteral("other.log"));
    MessageHandler::instance()->logMessage(LOGLEVEL::INFO, QStringLiteral("after it was closed"));
    // Read only after the log was closed, so the first message must have reached the disk and the
    // second must be missing.
    QFile file(logFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY(content.contains("while the log is open"));
    QVERIFY(!content.contains("after it was closed"));
    QVERIFY(!QFileInfo::exists(logs.filePath(QStringLiteral("other.log"))));
}

void TestToolConst::parallelDownloadsReachTheClient()
{
    // No client yet: the limit is stored all the same.
    ToolConst::setParallelDownloads(3);
    QCOMPARE(diskText(QStringLiteral("DownloadThreadQuantity")), QStringLiteral("3"));

    // Called from within setParallelDownloads(), so the file can be inspected at the moment the
    // client would act on the limit.
    ToolConst::links.setUserDownloadCountLimit = [](quint8 count) {
        // The file already holds the new limit when the client hears of it.
        g_links.downloadLimits << count << diskText(QStringLiteral("DownloadThreadQuantity")).toInt();
    };
    ToolConst::setParallelDownloads(9);
    // The first 9 is the number passed in, the second the one found on disk. Had the link run
    // before the save, the second would still be 3 from the call above.
    QCOMPARE(g_links.downloadLimits, QList<int>({9, 9}));
}

void TestToolConst::failedWriteIsAWarning()
{
    // ".flasher" is a file: no option file can be made beneath it.
    QFile blocker(flasherDir());
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    QSignalSpy logged(MessageHandler::instance(), &MessageHandler::newLog);
    // The live value changes even though the save fails, so the option holds for the rest of the
    // run.
    ToolConst::setStatusServerEnabled(true);
    QVERIFY(ToolConst::statusServerEnabled());
    ToolConst::Init();
    // One per save: the setter, the pending-logs answer that Init() writes at
    // once, and Init()'s own.
    const QStringList warnings = messages(logged, LOGLEVEL::WARNING);
    QCOMPARE(warnings.size(), 3);
    for (const QString &warning : warnings)
        QVERIFY2(warning.startsWith(QStringLiteral("Cannot write the option file ")
                                    + ToolConst::defaultOptionName),
                 qPrintable(warning));
    // The defaults are in force all the same.
    QCOMPARE(ToolConst::statusServerListenPort(), quint16(54321));
}

void TestToolConst::failedWriteKeepsTheOldFile()
{
    ToolConst::Init();
    const QByteArray before = readRaw();
    // Makes sure that rewriting the file in full would exceed the 256 bytes allowed below; with a
    // tiny file the limit might not be reached.
    QVERIFY(before.size() > 1000);

    // Writes past 256 bytes fail in this process (EFBIG rather than a signal):
    // a save that wrote in place would leave a cut file behind.
    QSignalSpy logged(MessageHandler::instance(), &MessageHandler::newLog);
    struct rlimit old {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // The default action of SIGXFSZ ends the process. Ignored, the signal lets the write return an
    // error that the program can handle.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be restored
    // without special rights.
    small.rlim_cur = 256;
    // The result is kept and checked after the limit and the signal handler are back. A failed
    // QCOMPARE returns at once and would leave both changed for the tests that follow.
    const int limited = ::setrlimit(RLIMIT_FSIZE, &small);
    ToolConst::setFlashLogResultContent(QString(4096, QLatin1Char('x')));
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    QCOMPARE(limited, 0);

    const QByteArray after = readRaw();
    // Prints the damaged content, since the comparison below may show only part of a long text.
    if (after != before)
        qWarning().noquote() << after;
    QCOMPARE(after, before);
    // The new text is in force although it never reached the disk, the same rule as for a blocked
    // folder.
    QCOMPARE(FMConst::flashLogResultContent_.get(), QString(4096, QLatin1Char('x')));
    QCOMPARE(messages(logged, LOGLEVEL::WARNING).size(), 1);
    // Nothing was left beside it either (a temporary copy, a lock).
    QCOMPARE(QDir(flasherDir()).entryList({QStringLiteral(".brimwell.opt*")},
                                          QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral(".brimwell.opt")});
}

void TestToolConst::visitCount()
{
    // A missing counter starts from 0, so the first call returns 1. The new count is stored at
    // once, and the second call builds on it.
    QCOMPARE(ToolConst::getAndUpdateVisitCount(), quint64(1));
    QCOMPARE(diskText(QStringLiteral("STATS_VISITCOUNT")), QStringLiteral("1"));
    QCOMPARE(ToolConst::getAndUpdateVisitCount(), quint64(2));
    QCOMPARE(diskText(QStringLiteral("STATS_VISITCOUNT")), QStringLiteral("2"));

    // Text that is no number counts as 0, so the result is 1.
    writeRaw("[General]\nSTATS_VISITCOUNT=lots\n");
    QCOMPARE(ToolConst::getAndUpdateVisitCount(), quint64(1));
    // The largest 64-bit number plus one wraps around to 0, without a limit or an error.
    writeRaw("[General]\nSTATS_VISITCOUNT=18446744073709551615\n");
    QCOMPARE(ToolConst::getAndUpdateVisitCount(), quint64(0));

    // Init() neither reads nor writes the counter.
    ToolConst::Init();
    QCOMPARE(diskText(QStringLiteral("STATS_VISITCOUNT")), QStringLiteral("0"));
    // With the counter gone, a second Init() shows that it adds no key for it. The run before
    // showed that an existing 0 survives.
    QDir(flasherDir()).removeRecursively();
    ToolConst::Init();
    QVERIFY(!onDisk().contains(QStringLiteral("STATS_VISITCOUNT")));
}

void TestToolConst::statServerUrl()
{
    // Holds the characters that could break a query. The expected text below encodes the blank as
    // %20, & as %26, = as %3D and % as %25, while brackets, braces, slash and backslash stay as
    // they are.
    QCoreApplication::setApplicationVersion(QStringLiteral("5.2.3.0 (beta)[x]{y}/z\\w&q=1%"));
    // Unlike the version, the application name goes into the address unencoded, with its blank and
    // its & intact, as the expected start shows.
    const QString url = ToolConst::getStatServerUrl(QStringLiteral("Brim well&cli"));

    // The user id is the SHA-1 of the host name in hex. That is 20 bytes, hence the 40 characters
    // checked below.
    const QString userId = QString::fromLatin1(
        QCryptographicHash::hash(QHostInfo::localHostName().toLocal8Bit(), QCryptographicHash::Sha1)
            .toHex());
    const QString head = ToolConst::statServerTrackerUrl
                         + QStringLiteral("/tracker/track.php?application=Brim well&cli"
                                          "&appversion=5.2.3.0%20(beta)[x]{y}/z\\w%26q%3D1%25"
                                          "&userid=")
                         + userId
                         + QStringLiteral("&visitcount=1&paramname=event&paramvalue=app_start&data1=");
    QVERIFY2(url.startsWith(head), qPrintable(url));
    QCOMPARE(userId.size(), 40);

    // The rest can't be compared as fixed text because of the random number. The first group takes
    // the system name up to the next &, so an unencoded & in it would break the match.
    const QRegularExpression tail(QStringLiteral("^([^&]*)&rand=([0-9]+)$"));
    const QRegularExpressionMatch match = tail.match(url.mid(head.size()));
    QVERIFY2(match.hasMatch(), qPrintable(url));
    const QString system = match.captured(1);
    // Decoding has to give the system name back. The checks after it narrow the encoding down:
    // blanks must be encoded, and parentheses, if the name has them, must not be.
    QCOMPARE(QUrl::fromPercentEncoding(system.toLatin1()), Utils::getOsName());
    QVERIFY(!system.contains(QLatin1Char(' ')));
    if (Utils::getOsName().contains(QLatin1Char('(')))
        QVERIFY(system.contains(QLatin1Char('(')));

    // Every call counts one start.
    QVERIFY(ToolConst::getStatServerUrl(QStringLiteral("x")).contains(QLatin1String("&visitcount=2&")));
}

// A QCoreApplication is enough here as well; it also holds the application version that
// statServerUrl() sets.
QTEST_GUILESS_MAIN(TestToolConst)
#include "tst_toolconst.moc"
