/*
 * Checks the program-wide constants and live settings: paths under the home directory, option
 * keys, start values, setters, and reading a text while it is replaced. Start values are compared
 * with literals, so changing a default means changing it here as well. The settings are global and
 * the slots run in the order of their declaration, so those that write come after those that check
 * start values, and they put the defaults back. The last slot writes one text from the main thread
 * while three other threads read it.
 */
#include "core/runtime/fmconst.h"

#include <QDir>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

// Every test runs with a private HOME, so the paths computed at start are that
// HOME's, never the user's.
class TestFMConst : public QObject
{
    Q_OBJECT

private slots:
    void pathsComeFromHome_data();
    void pathsComeFromHome();
    void keyTexts_data();
    void keyTexts();
    void liveValuesStartAtDefaults();
    void resultTemplateHasNineLines();
    void settersStore();
    void textsReadWhileReplaced();
};

void TestFMConst::pathsComeFromHome_data()
{
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("name");
    QTest::newRow("log-directory") << FMConst::defaultLogDirectory << ".log";
    // The live value equals the default only because no setter has run yet; settersStore comes
    // later in the order of the slots.
    QTest::newRow("live-log-directory") << FMConst::logDirectory_.get() << ".log";
    QTest::newRow("external-tools") << FMConst::defaultExternalToolsSettingsFileName
                                    << ".externalTools.opt";
    QTest::newRow("signing") << FMConst::signingSettingsFile << ".signing";
}

void TestFMConst::pathsComeFromHome()
{
    QFETCH(QString, actual);
    QFETCH(QString, name);
    const QString home = QString::fromLocal8Bit(qgetenv("HOME"));
    // QDir takes an empty path as the current directory, so without HOME the comparison below
    // would be made against the wrong place.
    QVERIFY(!home.isEmpty());
    QVERIFY(QDir::isAbsolutePath(actual));
    // With HOME at /tmp/h and the name ".log" this expects /tmp/h/.flasher/.log.
    QCOMPARE(actual, QDir(home).absoluteFilePath(QStringLiteral(".flasher/") + name));
}

void TestFMConst::keyTexts_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    // The expected text also serves as the row name, so a failure tells which key differs. The
    // parameters are text first and key second, while the columns are key first.
    auto row = [](const char *text, const QString &key) { QTest::newRow(text) << key << text; };
    row("FlashLogResultEnabled", FMConst::KEY_FLASH_LOG_RESULT_ENABLED);
    row("FlashLogDirectory", FMConst::KEY_LOG_DIRECTORY);
    row("FlashLogResultFileName", FMConst::KEY_FLASH_LOG_RESULT_FILENAME_PATTERN);
    row("FlashLogResultContent", FMConst::KEY_FLASH_LOG_RESULT_CONTENT);
    row("FlashLogResultAppendFile", FMConst::KEY_FLASH_LOG_RESULT_APPEND);
    row("FlashLogAllFile", FMConst::KEY_APPLICATION_LOG_ENABLED);
    row("FlashLogAllFileName", FMConst::KEY_APPLICATION_LOG_FILENAME_PATTERN);
    row("DeviceFlashLogEnabled", FMConst::KEY_DEVICE_FLASH_LOG_ENABLED);
    row("DeviceFlashLogFileName", FMConst::KEY_DEVICE_FLASH_LOG_FILENAME_PATTERN);
    row("SCAN_USB_DEVICES_ON_PLUG", FMConst::KEY_SCAN_USB_DEVICES_ON_PLUG);
    row("SCAN_ETHERNET_DEVICES", FMConst::KEY_SCAN_ETHERNET_DEVICES);
    row("DEVICE_IP", FMConst::KEY_FIXED_IP);
    row("USB_MAP_ENABLED", FMConst::KEY_USB_MAP_ENABLED);
    row("USB_MAP_FILE", FMConst::KEY_USB_MAP_FILE);
    row("SCAN_ON_PLUG_DELAY", FMConst::KEY_SCAN_ON_PLUG_DELAY);
    row("SCAN_ON_UNPLUG_DELAY", FMConst::KEY_SCAN_ON_UNPLUG_DELAY);
    row("Latin1ComparisonForFastbootEnabled", FMConst::KEY_LATIN1_COMPARISON_FOR_FASTBOOT);
    row("FORCE_FASTBOOT_SPARSING", FMConst::KEY_FORCE_FASTBOOT_SPARSING);
    row("FASTBOOT_SPARSING_SIZE", FMConst::KEY_FASTBOOT_SPARSING_SIZE);
    row("FORCE_FASTBOOT_VENDOR_ID", FMConst::KEY_FORCE_FASTBOOT_VENDOR_ID);
    row("FASTBOOT_VENDOR_ID", FMConst::KEY_FASTBOOT_VENDOR_ID);
    // The text cannot be derived from the name of the constant: KEY_FORCE_GPFLAG holds
    // "OVERRIDE_GP_FLAG", just as KEY_FIXED_IP holds "DEVICE_IP". Renaming a constant must leave
    // its text alone, or values already stored would no longer be found.
    row("OVERRIDE_GP_FLAG", FMConst::KEY_FORCE_GPFLAG);
    row("GP_FLAG", FMConst::KEY_GPFLAG);
    row("COMMAND_DELAY", FMConst::KEY_COMMAND_DELAY);
    row("ALWAYS_UNZIP_FLAG", FMConst::KEY_ALWAYS_UNZIP);
    row("ALWAYS_UNZIP_FLAG_ARTIFACTORY", FMConst::KEY_ALWAYS_UNZIP_ARTIFACTORY);
    row("REMOVE_UNZIPPED_DIR_FLAG", FMConst::KEY_REMOVE_UNZIPPED_DIR);
    row("REMOVE_HISTORY_FLAG", FMConst::KEY_REMOVE_HISTORY_FLAG);
    row("REMOVE_HISTORY_ASK", FMConst::KEY_REMOVE_HISTORY_ASK);
    row("REMOVE_HISTORY_AGE", FMConst::KEY_REMOVE_HISTORY_AGE);
    row("ADB", FMConst::KEY_ADB);
    row("FASTBOOT", FMConst::KEY_FASTBOOT);
    row("ReflashAllowed", FMConst::KEY_REFLASH_ALLOWED);
    row("UserLanguage", FMConst::KEY_USER_LANGUAGE);
}

// The key texts are what stored option files hold.
void TestFMConst::keyTexts()
{
    QFETCH(QString, key);
    QFETCH(QString, text);
    QCOMPARE(key, text);
}

void TestFMConst::liveValuesStartAtDefaults()
{
    // QCOMPARE needs plain values of one type on both sides, hence load() for the atomic numbers,
    // get() for the texts and the quint64 around the zero.
    QCOMPARE(FMConst::COMMAND_DELAY.load(), quint64(0));
    QCOMPARE(FMConst::FASTBOOT_VENDOR_ID.get(), QStringLiteral("0x8087"));
    QCOMPARE(FMConst::USER_GP_FLAG.get(), QStringLiteral("0x80000045"));
    QCOMPARE(FMConst::FASTBOOT_SPARSING_SIZE.load(), 100);
    QCOMPARE(FMConst::REMOVE_HISTORY_AGE.load(), 14);
    QVERIFY(FMConst::ALWAYS_UNZIP_FLAG);
    QVERIFY(FMConst::scanUSBDevicesOnPlug);
    QVERIFY(!FMConst::scanEthernetDevices);
    QVERIFY(FMConst::bReflashAllowed);
    QVERIFY(!FMConst::deviceFlashLogEnabled_);
    QVERIFY(FMConst::GUI_ENABLED);
    QCOMPARE(FMConst::glob_flash_manager.load(), nullptr);
    QCOMPARE(FMConst::sSelectedLanguage.get(), QStringLiteral("en_US"));

    // A null string, not an empty one.
    QVERIFY(FMConst::USB_MAP_FILE.get().isNull());

    unsigned char a = 0, b = 0, c = 0, first = 0, last = 0;
    FMConst::deviceEthernetIpRange(a, b, c, first, last);
    QCOMPARE((QList<int>{a, b, c, first, last}), (QList<int>{192, 168, 42, 1, 2}));
    QCOMPARE(FMConst::defaultDeviceEthernetIpRange, QStringLiteral("192.168.42.1-2"));

    // Debian's programs carry no ".exe".
    QCOMPARE(FMConst::defaultADBCmd_, QStringLiteral("adb"));
    QCOMPARE(FMConst::defaultFastbootCmd_, QStringLiteral("fastboot"));

    // The settings hold the patterns with their ${...} parts unexpanded. The slashes belong to the
    // pattern and split it into directories.
    QCOMPARE(FMConst::applicationLogFileNamePattern_.get(),
             QStringLiteral("${year}-${month}/${day}/${24h}-${minute}-${second}.log"));
    QCOMPARE(FMConst::flashLogResultFileNamePattern_.get(),
             QStringLiteral("${year}-${month}/${day}/${serial}_${24h}-${minute}-${second}.xml"));
    QCOMPARE(FMConst::deviceFlashLogFileNamePattern_.get(),
             QStringLiteral("flashLogs/${year}-${month}/${day}/${24h}-${minute}_${serial}.log"));
    QCOMPARE(FMConst::MAX_THREAD_COUNT.load(), 32);
    QCOMPARE(FMConst::OS_NO_ENUM.load(), 180);
    // 6442450944 is 6 * 1024 * 1024 * 1024, and the next value is 3 * 1024 * 1024 * 1024. Both are
    // beyond a 32-bit int, so the literals and the settings have to be 64 bits wide.
    QCOMPARE(FMConst::MAX_CACHE_SIZE.load(), Q_INT64_C(6442450944));
    QCOMPARE(FMConst::MIN_DISK_SPACE_WARNING_VALUE.load(), Q_INT64_C(3221225472));
}

void TestFMConst::resultTemplateHasNineLines()
{
    const QString content = FMConst::flashLogResultContent_.get();
    QCOMPARE(content, FMConst::defaultFlashLogResultContent);
    const QStringList lines = content.split(QLatin1Char('\n'));
    // split keeps empty parts, so nine parts mean eight line ends and none after the last line. A
    // newline at the end would add a tenth, empty part and make the check of last() fail as well.
    QCOMPARE(lines.size(), 9);
    QCOMPARE(lines.first(), QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    QCOMPARE(lines.at(4), QStringLiteral("<ERROR>${errno}</ERROR>"));
    QCOMPARE(lines.last(), QStringLiteral("</LOG>"));
}

void TestFMConst::settersStore()
{
    FMConst::setLogDirectory(QStringLiteral("/var/tmp/logs"));
    FMConst::setApplicationLogFileNamePattern(QStringLiteral("${day}.log"));
    FMConst::setFlashLogResultEnabled(true);
    QCOMPARE(FMConst::logDirectory_.get(), QStringLiteral("/var/tmp/logs"));
    QCOMPARE(FMConst::applicationLogFileNamePattern_.get(), QStringLiteral("${day}.log"));
    QVERIFY(FMConst::flashLogResultEnabled_);
    // The defaults stay as they were, for the dialogs' restore actions.
    QVERIFY(FMConst::defaultLogDirectory.endsWith(QStringLiteral("/.flasher/.log")));

    // The settings outlive the slot, so the defaults go back in for whatever runs next.
    FMConst::setLogDirectory(FMConst::defaultLogDirectory);
    FMConst::setApplicationLogFileNamePattern(FMConst::defaultApplicationLogFileNamePattern);
    FMConst::setFlashLogResultEnabled(FMConst::defaultFlashLogResultEnabled);
}

// Flash jobs read the texts while the main thread replaces them: every read
// must be one whole value.
void TestFMConst::textsReadWhileReplaced()
{
    // The texts differ in both length and letter, so a value that mixed the size of one with the
    // characters of the other would equal neither.
    const QString one = QString(200, QLatin1Char('a'));
    const QString two = QString(300, QLatin1Char('b'));
    // Has to be stored before the readers start. Otherwise their first reads could see the default
    // directory, which equals neither text and would count as torn.
    FMConst::logDirectory_ = one;
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};

    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        // The lambda refers to locals of this function, which holds because the threads are joined
        // before those go out of scope.
        readers.emplace_back([&] {
            while (!stop.load()) {
                const QString value = FMConst::logDirectory_;
                if (value != one && value != two)
                    ++torn;
            }
        });
    }
    // Begins with two at i = 0 and ends with one at i = 1999. As the setting starts out as one,
    // every write really changes the value.
    for (int i = 0; i < 2000; ++i)
        FMConst::logDirectory_ = (i % 2) ? one : two;
    // Without this the readers would loop for ever and join would not return. The result is
    // compared only after the joins: a failing QCOMPARE leaves the function, and destroying a
    // std::thread that is still joinable ends the program.
    stop = true;
    for (auto &reader : readers)
        reader.join();

    QCOMPARE(torn.load(), 0);
    FMConst::setLogDirectory(FMConst::defaultLogDirectory);
}

QTEST_GUILESS_MAIN(TestFMConst)
#include "tst_fmconst.moc"
