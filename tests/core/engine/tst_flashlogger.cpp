// Result files of finished flashes, the keyword expansion that names them (and
// the per-device and application logs), and the duration texts of a flash.
#include "core/engine/flashduration.h"
#include "core/engine/flashlogger.h"
#include "core/runtime/fmconst.h"
#include "core/runtime/singletonexception.h"
#include "tests/core/engine/flashresulttesthelpers.h"
#include "tests/support/logcapture.h"
#include "tests/support/testfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>
#include <thread>
#include <vector>

using PortNumber = FlashDevice::PortNumber;

namespace {

// 5 March 2024, 14:02:59.007 local time.
const QDateTime kFixedNow(QDate(2024, 3, 5), QTime(14, 2, 59, 7));

// A device in `state`, connected, with the given serials ("" for none).
FlashDevicePtr makeDevice(const QString &socSerial, const QString &androidSerial,
                          FlashTypes::State state = FlashTypes::MOS)
{
    // `prop.serial` follows the state: the SoC serial in DNX_FW, the Android serial in any other
    // state. The device therefore starts out consistent with what the tests expect `${serial}` to
    // give in each mode.
    FlashDevice::DeviceProp prop;
    prop.port = PortNumber(Q_UINT64_C(0x0200000000002011), PortNumber::Usb2_0);
    prop.serial = state == FlashTypes::DNX_FW ? socSerial : androidSerial;
    prop.state = state;
    auto device = FlashDevicePtr::create(nullptr, prop, 0);
    device->setState(state);
    device->setSocSerial(socSerial);
    device->setAndroidSerial(androidSerial);
    device->setConnected(true);
    return device;
}

// Every file below `dir`, relative to it, sorted.
QStringList filesBelow(const QString &dir)
{
    // Hidden files are listed too, so a leftover temporary file whose name starts with a dot also
    // shows up in a comparison. Folders are not listed, and a missing `dir` gives an empty list.
    // The iterator promises no order, hence the sort.
    QStringList files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(dir).relativeFilePath(it.next()));
    files.sort();
    return files;
}

// The whole default result text, spelled out by hand rather than built from the default template,
// so that an unintended change of that template makes the comparisons fail. There is no line break
// after "</LOG>", which appendOption() relies on.
QString expectedDefaultContent(const QString &status, const QString &error, const QString &reason)
{
    // The first arg() fills %1 alone. The second takes three strings and fills %2 to %4 in one
    // pass, so a percent sign inside one value could not be taken for the place of another.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<LOG>\n"
                          "<TIMESTAMP>%1</TIMESTAMP>\n"
                          "<RESULT>%2</RESULT>\n"
                          "<ERROR>%3</ERROR>\n"
                          "<REASON>%4</REASON>\n"
                          "<SOFTWARE_NAME>Tavix Brimwell</SOFTWARE_NAME>\n"
                          "<SOFTWARE_VER>5.2.3.0</SOFTWARE_VER>\n"
                          "</LOG>")
        .arg(quint32(kFixedNow.toSecsSinceEpoch()))
        .arg(status, error, reason);
}

} // namespace

// Fixture around state that outlives a single test: the logger's static clock, the settings in
// FMConst and the one allowed logger instance. Qt Test runs init() and cleanup() around every data
// row as well as every plain test, so each row starts with a new folder, default patterns and a
// new logger. A `_data` function fills the table for the test of the same name.
class TestFlashLogger : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Keyword expansion
    void expansion_data();
    void expansion();
    void twelveHourClock_data();
    void twelveHourClock();
    void deviceKeywords_data();
    void deviceKeywords();
    void expansionAcrossThreads();

    // Result files
    void defaultNameAndContent();
    void resultKeywords_data();
    void resultKeywords();
    void noSerialKeepsKeyword_data();
    void noSerialKeepsKeyword();
    void disabledWritesNothing();
    void appendOption();
    void replacesWholeFile();
    void nameRelativeOrAbsolute();
    void whiteSpace();
    void folderAndOpenFailures_data();
    void folderAndOpenFailures();
    void writeFailureIsNoSuccess_data();
    void writeFailureIsNoSuccess();
    void queuedFromFlashThread();
    void singleInstance();

    // Duration texts
    void durationTexts_data();
    void durationTexts();

private:
    // Owned by the fixture: created in init(), deleted in cleanup(). Deleting it also removes the
    // folder with everything the test wrote below it.
    QTemporaryDir *m_dir = nullptr;
    // Has to be gone before the next init(), because building a second logger while one is alive
    // throws SingletonException.
    std::unique_ptr<FlashLogger> m_logger;
};

void TestFlashLogger::initTestCase()
{
    // The expected texts contain this version and a software name ending in this application name,
    // so the values here and in those texts have to change together.
    QCoreApplication::setApplicationName(QStringLiteral("Brimwell"));
    QCoreApplication::setApplicationVersion(QStringLiteral("5.2.3.0"));
}

void TestFlashLogger::init()
{
    // The clock is set on the class, not on an instance, so expansion sees the fixed time even
    // after a test has destroyed the logger.
    FlashLogger::setClock([] { return kFixedNow; });
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    FMConst::setFlashLogResultEnabled(true);
    // Only the path is set; "results" is not created here. disabledWritesNothing() depends on
    // that, and the other tests show that the logger creates the folder itself. Being one level
    // below the temporary folder also leaves room for names that start with "..".
    FMConst::setLogDirectory(m_dir->filePath(QStringLiteral("results")));
    FMConst::setFlashLogResultFileNamePattern(FMConst::defaultFlashLogResultFileNamePattern);
    FMConst::setFlashLogResultContent(FMConst::defaultFlashLogResultContent);
    FMConst::setFlashLogResultAppend(false);
    // Many tests change the settings above after this point and expect the next logResult() to
    // follow them, so the logger must not keep the values it was built with.
    m_logger = std::make_unique<FlashLogger>();
}

void TestFlashLogger::cleanup()
{
    // The logger goes first, while its folder and settings are still in place. A test may have
    // reset it already; resetting an empty pointer does nothing.
    m_logger.reset();
    delete m_dir;
    m_dir = nullptr;
    FlashLogger::setClock({});
    // The file name pattern and the content are not put back here. init() sets both again before
    // each test, so no test sees those of an earlier one.
    FMConst::setFlashLogResultEnabled(FMConst::defaultFlashLogResultEnabled);
    FMConst::setLogDirectory(FMConst::defaultLogDirectory);
    FMConst::setFlashLogResultAppend(FMConst::defaultFlashLogResultAppend);
}

// --- Keyword expansion -------------------------------------------------------------------

void TestFlashLogger::expansion_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("expected");

    // Every part but the year has a fixed width with leading zeros: month 3 gives "03", minute 2
    // gives "02" and 7 ms gives "007".
    QTest::newRow("date-and-time") << "${year}-${month}-${day} ${24h}:${minute}:${second}.${msecond}"
                                   << "2024-03-05 14:02:59.007";
    // The fixed time is local, so its seconds since the epoch depend on the machine's time zone.
    // The expected number is therefore computed, in the same unsigned 32-bit form, instead of
    // typed in.
    QTest::newRow("timestamp") << "${timestamp}"
                               << QString::number(quint32(kFixedNow.toSecsSinceEpoch()));
    QTest::newRow("software") << "$software_name/$software_version"
                              << "Tavix Brimwell/5.2.3.0";
    // The two specific serials have a stand-by word when no device is given, while `${serial}` has
    // none and stays in the text as a keyword.
    QTest::newRow("serials-without-device") << "${soc_serial}+${android_serial}+${serial}"
                                            << "unknown_soc+unknown_android+${serial}";
    // A pair of dollars is the way to write one literal dollar.
    QTest::newRow("two-dollars") << "a$$b" << "a$b";
    // Expansion is one pass from left to right: the pair is used up and gives "$", then "year" is
    // plain text. Reading the output again would turn it into "2024".
    QTest::newRow("written-dollar-not-read-again") << "$$year" << "$year";
    QTest::newRow("bare-and-braced") << "$year ${year}" << "2024 2024";
    QTest::newRow("capitals-unchanged") << "$YEAR ${Year}" << "$YEAR ${Year}";
    // A bare name takes as many name characters as it can, so the lookup is for "yearly", not
    // "year", and an unknown name stays as written. The next row shows that braces end the name
    // early.
    QTest::newRow("bare-takes-whole-run") << "$yearly" << "$yearly";
    QTest::newRow("braced-before-letters") << "${year}ly" << "2024ly";
    // A dot is no name character, so a file extension can follow a bare keyword directly.
    QTest::newRow("bare-stops-at-dot") << "$year.log" << "2024.log";
    QTest::newRow("unknown-names") << "$nosuch ${nosuch}" << "$nosuch ${nosuch}";
    // A dollar with no name character after it is ordinary text, as are the space or dash that
    // follow.
    QTest::newRow("lone-dollar") << "cost $ 5 and $-x" << "cost $ 5 and $-x";
    // Two malformed braces: one with a dash in the name, one never closed. Both are kept to the
    // last character, although the second begins with a known name.
    QTest::newRow("braced-other-character") << "${ye-ar} ${year" << "${ye-ar} ${year";
    // White space is trimmed from both ends of the result. Result file content is the exception,
    // see whiteSpace().
    QTest::newRow("trimmed") << "  \t$day\n " << "05";
    QTest::newRow("empty") << "" << "";
}

// Each pattern is expanded twice, once without a device argument and once with a null device, and
// both must give the same text.
void TestFlashLogger::expansion()
{
    QFETCH(QString, pattern);
    QFETCH(QString, expected);
    QCOMPARE(FlashLogger::getStrFromPattern(pattern), expected);
    // With a null device the serial keywords keep their defaults.
    QCOMPARE(FlashLogger::getStrFromPattern(pattern, FlashDevicePtr()), expected);
}

void TestFlashLogger::twelveHourClock_data()
{
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("expected"); // "24h 12h ampm"
    // The 12-hour value is the hour modulo 12, with 0 written as 12. So hour 0 gives "12 AM", 12
    // gives "12 PM", 15 gives "03 PM" and 23 gives "11 PM".
    QTest::newRow("half-past-midnight") << QTime(0, 30) << "00 12 AM";
    QTest::newRow("morning") << QTime(9, 5) << "09 09 AM";
    QTest::newRow("half-past-noon") << QTime(12, 30) << "12 12 PM";
    QTest::newRow("afternoon") << QTime(15, 0) << "15 03 PM";
    QTest::newRow("last-minute") << QTime(23, 59, 59, 999) << "23 11 PM";
}

void TestFlashLogger::twelveHourClock()
{
    QFETCH(QTime, time);
    QFETCH(QString, expected);
    // `time` is captured by value because the clock stays installed until cleanup() replaces it,
    // when this function's locals no longer exist. The date does not matter, as the pattern holds
    // time keywords only.
    FlashLogger::setClock([time] { return QDateTime(QDate(2024, 1, 2), time); });
    QCOMPARE(FlashLogger::getStrFromPattern(QStringLiteral("$24h $12h $ampm")), expected);
}

void TestFlashLogger::deviceKeywords_data()
{
    QTest::addColumn<QString>("socSerial");
    QTest::addColumn<QString>("androidSerial");
    // The state travels as an int, which a test table can hold without registering the enum as a
    // meta type; the test casts it back.
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("expected");

    QTest::newRow("android-mode") << "SOC1" << "R1234567" << int(FlashTypes::MOS)
                                  << "${soc_serial}/${android_serial}/${serial}"
                                  << "SOC1/R1234567/R1234567";
    // In this state `${serial}` is the SoC serial, while in MOS it is the Android one. The missing
    // Android serial falls back to its stand-by word.
    QTest::newRow("firmware-mode") << "SOC1" << "" << int(FlashTypes::DNX_FW)
                                   << "${soc_serial}/${android_serial}/${serial}"
                                   << "SOC1/unknown_android/SOC1";
    // An empty serial counts as no serial: `${serial}` stays a keyword and `${soc_serial}` gets
    // its stand-by word, just as without a device.
    QTest::newRow("empty-serial-keeps-keyword") << "" << "" << int(FlashTypes::MOS)
                                                << "${serial}_${soc_serial}"
                                                << "${serial}_unknown_soc";
    // A value is written as it is, never expanded again.
    QTest::newRow("value-with-keywords") << "" << "$year${day}$$" << int(FlashTypes::MOS)
                                         << "${serial}" << "$year${day}$$";
    // Device-reported values are made safe for a file name; the pattern is kept.
    QTest::newRow("slash-and-parent") << "" << "../../etc/x" << int(FlashTypes::MOS)
                                      << "../${serial}.log" << "../____etc_x.log";
    // Each separator, reserved character or control character becomes one "_", and so does each
    // "..". In the row above, "../../etc/x" turns into four underscores for "..", "/", ".." and
    // "/", then "etc", one more for the last slash, and "x".
    QTest::newRow("backslash") << "" << "a\\b" << int(FlashTypes::MOS) << "$serial" << "a_b";
    QTest::newRow("reserved-characters") << "" << "1:2*3?4\"5<6>7|8" << int(FlashTypes::MOS)
                                         << "$serial" << "1_2_3_4_5_6_7_8";
    // 0x7f (DEL) lies above the printable ASCII range but is replaced like the control characters
    // below it.
    QTest::newRow("control-characters") << "" << "a\nb\rc\td\x7f" << int(FlashTypes::MOS)
                                        << "$serial" << "a_b_c_d_";
    // Single dots are kept. Of the three dots in a row the first two form a pair and become "_",
    // the third remains: "S.1" + "_" + ".2".
    QTest::newRow("dots") << "S.1...2" << "" << int(FlashTypes::DNX_FW)
                          << "${soc_serial}" << "S.1_.2";
    // A serial that is only ".." would name the parent folder, so it is replaced too. The slashes
    // around it come from the pattern and stay.
    QTest::newRow("parent-alone") << ".." << "" << int(FlashTypes::DNX_FW) << "x/$serial/y"
                                  << "x/_/y";
}

void TestFlashLogger::deviceKeywords()
{
    QFETCH(QString, socSerial);
    QFETCH(QString, androidSerial);
    QFETCH(int, state);
    QFETCH(QString, pattern);
    QFETCH(QString, expected);
    const FlashDevicePtr device =
        makeDevice(socSerial, androidSerial, static_cast<FlashTypes::State>(state));
    QCOMPARE(FlashLogger::getStrFromPattern(pattern, device), expected);
}

// Flash jobs name their logs from their own threads while the main thread
// names a result file.
void TestFlashLogger::expansionAcrossThreads()
{
    const FlashDevicePtr device = makeDevice(QString(), QStringLiteral("R1"));
    // The worker threads only count mismatches. QCOMPARE works by returning from the test
    // function, which it cannot do from inside a thread's lambda, so the count is compared on the
    // main thread at the end.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                // Covers a device value, a clock value and a dollar pair at once: "$serial" ends
                // at the dash and gives "R1", "${day}" gives "05" and "$$" gives "$".
                if (FlashLogger::getStrFromPattern(QStringLiteral("$serial-${day}$$"), device) !=
                    QLatin1String("R1-05$"))
                    ++wrong;
            }
        });
    }
    // Runs while the workers are still busy and uses another pattern and no device, so state
    // shared between calls could show up as a mixed result on either side.
    for (int i = 0; i < 200; ++i)
        QCOMPARE(FlashLogger::getStrFromPattern(QStringLiteral("${year}")), QStringLiteral("2024"));
    // The threads use `device` and `wrong` by reference, so they have to end before these go out
    // of scope and before the count is final.
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(wrong.load(), 0);
}

// --- Result files --------------------------------------------------------------------------

void TestFlashLogger::defaultNameAndContent()
{
    // Has to exist before logResult() is called in order to catch the lines that call writes.
    LogCapture log;
    m_logger->logResult(makeDevice(QString(), QStringLiteral("R1234567")), FlashTypes::SUCCESS,
                        FlashTypes::CMD_FASTBOOT);

    const QString dir = FMConst::logDirectory_.get();
    // The default name holds two folder levels, year-month and day, which the logger creates on
    // the way. The time is written with dashes: 14:02:59 becomes "14-02-59".
    QCOMPARE(filesBelow(dir), QStringList{QStringLiteral("2024-03/05/R1234567_14-02-59.xml")});
    const QString expected =
        expectedDefaultContent(QStringLiteral("PASS"), QStringLiteral("0"), QStringLiteral("SUCCESS"));
    QCOMPARE(readText(QDir(dir).filePath(QStringLiteral("2024-03/05/R1234567_14-02-59.xml"))),
             expected);
    // Pins the length of the template before expansion, so an edit to it is noticed even if the
    // expanded text happened to match.
    QCOMPARE(FMConst::defaultFlashLogResultContent.size(), 262);
    // The trace line repeats the written text in full, and exactly one such line is expected for
    // one result.
    QCOMPARE(log.matching(LOGLEVEL::TRACE, QStringLiteral("Log successfully written :")),
             QStringList{LogCapture::line(LOGLEVEL::TRACE,
                                          QStringLiteral("Log successfully written :\n") + expected)});
    QVERIFY(log.matching(LOGLEVEL::WARNING, QString()).isEmpty());
}

void TestFlashLogger::resultKeywords_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("expected"); // "RESULT|ERROR|REASON"

    // Status and type are kept as ints so that values outside the enums can be tried as well. As
    // these rows show, 0 is success, 1 a failure and 2 an interruption.
    QTest::newRow("success") << 0 << int(FlashTypes::CMD_IFWI) << "PASS|0|SUCCESS";
    // An interruption decides the error and the reason by itself: the same command type with
    // status 1 gives 33 and FAIL_OS, here it is 36 and INTERRUPTED.
    QTest::newRow("interrupted") << 2 << int(FlashTypes::CMD_FASTBOOT) << "FAIL|36|INTERRUPTED";
    QTest::newRow("ifwi") << 1 << int(FlashTypes::CMD_IFWI) << "FAIL|32|FAIL_IFWI";
    // For a plain failure the command type chooses the error. This row and the next four share 33
    // and FAIL_OS; the modem row has the same number but its own reason, so the number alone does
    // not identify the cause.
    QTest::newRow("fastboot") << 1 << int(FlashTypes::CMD_FASTBOOT) << "FAIL|33|FAIL_OS";
    QTest::newRow("adb") << 1 << int(FlashTypes::CMD_ADB) << "FAIL|33|FAIL_OS";
    QTest::newRow("shell") << 1 << int(FlashTypes::CMD_SHELL) << "FAIL|33|FAIL_OS";
    QTest::newRow("popup") << 1 << int(FlashTypes::CMD_POPUP) << "FAIL|33|FAIL_OS";
    QTest::newRow("sleep") << 1 << int(FlashTypes::CMD_SLEEP) << "FAIL|33|FAIL_OS";
    QTest::newRow("modem") << 1 << int(FlashTypes::CMD_MODEM) << "FAIL|33|FAIL_MODEM";
    QTest::newRow("enumeration") << 1 << int(FlashTypes::CMD_DEVICE_ENUMERATION)
                                 << "FAIL|35|FAIL_ENUM";
    QTest::newRow("initial-state") << 1 << int(FlashTypes::CMD_INITIAL_DEVICE_STATE)
                                   << "FAIL|34|FAIL_STATE";
    QTest::newRow("token") << 1 << int(FlashTypes::CMD_TOKEN) << "FAIL|37|FAIL_TOKEN";
    QTest::newRow("fls") << 1 << int(FlashTypes::CMD_FLS) << "FAIL|38|FAIL_FLS_FLASH";
    QTest::newRow("internal") << 1 << int(FlashTypes::CMD_INTERNAL) << "FAIL|7|FAIL_INTERNAL";
    // A type with no known error leaves `${errno}` and `${reason}` as keywords, while the status
    // is still known and written. The negative type in the next row must be handled the same way,
    // so a type cannot be used as an index unchecked.
    QTest::newRow("unknown-type") << 1 << 12 << "FAIL|${errno}|${reason}";
    QTest::newRow("negative-type") << 1 << -1 << "FAIL|${errno}|${reason}";
    // With an unknown status nothing can be derived, not even from a valid type, so all three
    // keywords stay.
    QTest::newRow("unknown-status") << 3 << int(FlashTypes::CMD_IFWI)
                                    << "${status}|${errno}|${reason}";
}

void TestFlashLogger::resultKeywords()
{
    QFETCH(int, status);
    QFETCH(int, type);
    QFETCH(QString, expected);
    // A fixed name and a one-line content keep the rows independent of the clock, the serial and
    // the default template.
    FMConst::setFlashLogResultFileNamePattern(QStringLiteral("result.txt"));
    FMConst::setFlashLogResultContent(QStringLiteral("${status}|${errno}|${reason}"));
    m_logger->logResult(makeDevice(QString(), QStringLiteral("R1")),
                        static_cast<FlashTypes::FlashStatus>(status),
                        static_cast<FlashTypes::CommandType>(type));
    QCOMPARE(readText(QDir(FMConst::logDirectory_.get()).filePath(QStringLiteral("result.txt"))),
             expected);
}

void TestFlashLogger::noSerialKeepsKeyword_data()
{
    QTest::addColumn<bool>("withDevice");
    QTest::newRow("no-device") << false;
    QTest::newRow("device-without-serial") << true;
}

void TestFlashLogger::noSerialKeepsKeyword()
{
    QFETCH(bool, withDevice);
    m_logger->logResult(withDevice ? makeDevice(QString(), QString()) : FlashDevicePtr(),
                        FlashTypes::FAIL, FlashTypes::CMD_ADB);
    // The result is still written when no serial is known; the unexpanded keyword simply becomes
    // part of the file name.
    QCOMPARE(filesBelow(FMConst::logDirectory_.get()),
             QStringList{QStringLiteral("2024-03/05/${serial}_14-02-59.xml")});
}

void TestFlashLogger::disabledWritesNothing()
{
    FMConst::setFlashLogResultEnabled(false);
    LogCapture log;
    m_logger->logResult(makeDevice(QString(), QStringLiteral("R1")), FlashTypes::SUCCESS,
                        FlashTypes::CMD_ADB);
    // init() leaves this folder uncreated, so its absence shows that a disabled logger does not
    // even prepare the path.
    QVERIFY(!QFileInfo::exists(FMConst::logDirectory_.get()));
    QVERIFY(log.lines().isEmpty());
}

// Two results of the same name and second land in one file, the second
// declaration right after the first "</LOG>".
void TestFlashLogger::appendOption()
{
    FMConst::setFlashLogResultAppend(true);
    const FlashDevicePtr device = makeDevice(QString(), QStringLiteral("R1234567"));
    // The clock is fixed and the device is the same, so both calls arrive at the same file name.
    m_logger->logResult(device, FlashTypes::SUCCESS, FlashTypes::CMD_ADB);
    m_logger->logResult(device, FlashTypes::INTERRUPTED, FlashTypes::CMD_ADB);

    const QString dir = FMConst::logDirectory_.get();
    QCOMPARE(filesBelow(dir), QStringList{QStringLiteral("2024-03/05/R1234567_14-02-59.xml")});
    const QString text = readText(QDir(dir).filePath(QStringLiteral("2024-03/05/R1234567_14-02-59.xml")));
    // The older result comes first and stays unchanged; the newer one follows with nothing between
    // them.
    QCOMPARE(text, expectedDefaultContent(QStringLiteral("PASS"), QStringLiteral("0"),
                                          QStringLiteral("SUCCESS")) +
                       expectedDefaultContent(QStringLiteral("FAIL"), QStringLiteral("36"),
                                              QStringLiteral("INTERRUPTED")));
    QVERIFY(text.contains(QStringLiteral("</LOG><?xml version=")));
}

// Without append the second result replaces the first, written whole: no
// temporary file is left beside it.
void TestFlashLogger::replacesWholeFile()
{
    const FlashDevicePtr device = makeDevice(QString(), QStringLiteral("R1234567"));
    m_logger->logResult(device, FlashTypes::SUCCESS, FlashTypes::CMD_ADB);
    m_logger->logResult(device, FlashTypes::FAIL, FlashTypes::CMD_IFWI);

    const QString dir = FMConst::logDirectory_.get();
    // filesBelow() includes hidden files, so a temporary file left by either write would make this
    // list longer.
    QCOMPARE(filesBelow(dir), QStringList{QStringLiteral("2024-03/05/R1234567_14-02-59.xml")});
    QCOMPARE(readText(QDir(dir).filePath(QStringLiteral("2024-03/05/R1234567_14-02-59.xml"))),
             expectedDefaultContent(QStringLiteral("FAIL"), QStringLiteral("32"),
                                    QStringLiteral("FAIL_IFWI")));
}

// The user's pattern is used as written: relative to the log folder even with
// "..", or on its own when absolute.
void TestFlashLogger::nameRelativeOrAbsolute()
{
    FMConst::setFlashLogResultContent(QStringLiteral("$status"));
    const FlashDevicePtr device = makeDevice(QString(), QStringLiteral("R1"));

    // The log folder is "results" inside the temporary folder, so ".." leads back to the temporary
    // folder and the file lands in "beside" next to it.
    FMConst::setFlashLogResultFileNamePattern(QStringLiteral("../beside/${serial}.txt"));
    m_logger->logResult(device, FlashTypes::SUCCESS, FlashTypes::CMD_ADB);
    QCOMPARE(readText(m_dir->filePath(QStringLiteral("beside/R1.txt"))), QStringLiteral("PASS"));

    // Here the temporary folder's absolute path is part of the pattern, and the log folder plays
    // no part.
    FMConst::setFlashLogResultFileNamePattern(m_dir->filePath(QStringLiteral("abs/$serial.txt")));
    m_logger->logResult(device, FlashTypes::FAIL, FlashTypes::CMD_ADB);
    QCOMPARE(readText(m_dir->filePath(QStringLiteral("abs/R1.txt"))), QStringLiteral("FAIL"));

    // A serial cannot do what the pattern may.
    FMConst::setFlashLogResultFileNamePattern(QStringLiteral("${serial}.txt"));
    // The serial "../escaped" becomes "__escaped", one underscore for ".." and one for the slash.
    // Unchanged, it would have put "escaped.txt" beside the log folder, which is the path checked
    // first.
    m_logger->logResult(makeDevice(QString(), QStringLiteral("../escaped")), FlashTypes::SUCCESS,
                        FlashTypes::CMD_ADB);
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("escaped.txt"))));
    QCOMPARE(readText(QDir(FMConst::logDirectory_.get()).filePath(QStringLiteral("__escaped.txt"))),
             QStringLiteral("PASS"));
}

void TestFlashLogger::whiteSpace()
{
    // White space around the folder and around the file name is dropped, so the result is found at
    // "spaced/R1.txt".
    FMConst::setLogDirectory(QStringLiteral(" \t") + m_dir->filePath(QStringLiteral("spaced")) +
                             QStringLiteral("  "));
    FMConst::setFlashLogResultFileNamePattern(QStringLiteral("  ${serial}.txt \n"));
    // White space around the content is kept in the file, unlike what getStrFromPattern() returns
    // for the same kind of pattern.
    FMConst::setFlashLogResultContent(QStringLiteral("\n  $status  \n"));
    LogCapture log;
    m_logger->logResult(makeDevice(QString(), QStringLiteral("R1")), FlashTypes::SUCCESS,
                        FlashTypes::CMD_ADB);
    QCOMPARE(readText(m_dir->filePath(QStringLiteral("spaced/R1.txt"))),
             QStringLiteral("\n  PASS  \n"));
    // The log line shows the content trimmed.
    QCOMPARE(log.matching(LOGLEVEL::TRACE, QStringLiteral("Log successfully written")),
             QStringList{LogCapture::line(LOGLEVEL::TRACE,
                                          QStringLiteral("Log successfully written :\nPASS"))});
}

void TestFlashLogger::folderAndOpenFailures_data()
{
    QTest::addColumn<QString>("logDir");  // "@" is the test's folder
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("warning"); // start of the one WARNING; "@" as above

    // /dev/null is not a folder, so nothing can be created below it, whatever rights the test runs
    // with.
    QTest::newRow("log-folder-under-a-file") << "/dev/null/logs"
                                             << "r.xml"
                                             << "Fail create log directory";
    // "blocker" is a plain file made by the test. The log folder itself is fine here, and only
    // creating "blocker/2024" fails, which has its own message.
    QTest::newRow("parent-under-a-file") << "@"
                                         << "blocker/${year}/r.xml"
                                         << "Fail create parent folder to log file";
    // Both folders exist, so the failure comes only when the file is opened. The line break ends
    // the path, which makes the comparison cover the complete name.
    QTest::newRow("name-is-a-folder") << "@"
                                      << "taken"
                                      << "Fail open log file @/taken\n";
}

void TestFlashLogger::folderAndOpenFailures()
{
    QFETCH(QString, logDir);
    QFETCH(QString, pattern);
    QFETCH(QString, warning);
    const QString base = m_dir->path();
    {
        // The inner block closes the file before the logger runs. Its only purpose is to occupy a
        // name where a folder would be needed.
        QFile blocker(m_dir->filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    QVERIFY(QDir(base).mkdir(QStringLiteral("taken")));
    FMConst::setLogDirectory(logDir == QLatin1String("@") ? base : logDir);
    warning.replace(QLatin1Char('@'), base);
    FMConst::setFlashLogResultFileNamePattern(pattern);
    // Replacing and appending must report the same failure. A new LogCapture in each round keeps
    // the warnings of one mode out of the count of the other.
    for (const bool append : {false, true}) {
        FMConst::setFlashLogResultAppend(append);
        LogCapture log;
        m_logger->logResult(makeDevice(QString(), QStringLiteral("R1")), FlashTypes::SUCCESS,
                            FlashTypes::CMD_ADB);
        const QStringList warnings = log.matching(LOGLEVEL::WARNING, QString());
        QCOMPARE(warnings.size(), 1);
        // Only the start is compared, as the message may go on after the part given in the table.
        QVERIFY2(warnings.first().startsWith(LogCapture::line(LOGLEVEL::WARNING, warning)),
                 qPrintable(warnings.first()));
        QVERIFY(log.matching(LOGLEVEL::TRACE, QStringLiteral("successfully")).isEmpty());
    }
    // The folder "taken" is not listed because filesBelow() returns files only. Seeing just
    // "blocker" shows that no partial or temporary file was left in the test's folder.
    QCOMPARE(filesBelow(base), QStringList{QStringLiteral("blocker")});
}

void TestFlashLogger::writeFailureIsNoSuccess_data()
{
    QTest::addColumn<bool>("append");
    QTest::newRow("whole-file") << false;
    QTest::newRow("append") << true;
}

// A write that fails (a full disk) is reported as a failure, never as written;
// and a special file is written in place, never replaced by a plain file.
void TestFlashLogger::writeFailureIsNoSuccess()
{
    QFETCH(bool, append);
    // /dev/full can be opened, but every write to it fails as on a full disk. Not every system has
    // it, so the test is skipped there.
    if (!isCharacterDevice("/dev/full"))
        QSKIP("/dev/full is not available");
    FMConst::setFlashLogResultAppend(append);
    // An absolute name is used on its own, so the write goes straight to the device and not below
    // the log folder.
    FMConst::setFlashLogResultFileNamePattern(QStringLiteral("/dev/full"));
    LogCapture log;
    m_logger->logResult(makeDevice(QString(), QStringLiteral("R1")), FlashTypes::SUCCESS,
                        FlashTypes::CMD_ADB);
    // Writing a temporary file and renaming it over the target would leave a plain file at this
    // path, so the type is checked again after the call.
    QVERIFY(isCharacterDevice("/dev/full"));
    const QStringList warnings = log.matching(LOGLEVEL::WARNING, QString());
    QCOMPARE(warnings.size(), 1);
    // The message must speak of writing, not opening, since the open succeeds. With a buffered
    // file the error may appear only when the data is flushed, so a logger that looked only at the
    // write call could miss it.
    QVERIFY2(warnings.first().startsWith(
                 LogCapture::line(LOGLEVEL::WARNING, QStringLiteral("Fail write log file /dev/full\n"))),
             qPrintable(warnings.first()));
    QVERIFY(log.matching(LOGLEVEL::TRACE, QStringLiteral("successfully")).isEmpty());
}

// The engine emits the finished flash in the job's thread; the logger writes
// in its own (main) thread.
void TestFlashLogger::queuedFromFlashThread()
{
    FMConst::setFlashLogResultFileNamePattern(QStringLiteral("queued.txt"));
    FMConst::setFlashLogResultContent(QStringLiteral("${serial} $reason"));
    FinishedFlashSource source;
    // The default connection type is decided when the signal is emitted: the emitting thread is
    // not the one the logger lives in, so the call is queued with copies of its arguments instead
    // of run directly.
    connect(&source, &FinishedFlashSource::flashFinished, m_logger.get(), &FlashLogger::logResult);
    const FlashDevicePtr device = makeDevice(QString(), QStringLiteral("R9"));
    std::thread flashThread(
        [&] { emit source.flashFinished(device, FlashTypes::FAIL, FlashTypes::CMD_MODEM); });
    // After the join the signal has certainly been emitted. The call still waits, because this
    // thread has not processed any events since, and so the check that no file exists yet does not
    // depend on timing.
    flashThread.join();
    const QString path = QDir(FMConst::logDirectory_.get()).filePath(QStringLiteral("queued.txt"));
    QVERIFY(!QFileInfo::exists(path)); // not yet: queued to this thread
    // QTRY_COMPARE processes events while it waits, which delivers the queued call; then the file
    // appears with the expected text.
    QTRY_COMPARE(readText(path), QStringLiteral("R9 FAIL_MODEM"));
}

void TestFlashLogger::singleInstance()
{
    // init() has already built the one instance, so a second constructor call has to throw.
    QVERIFY_THROWS_EXCEPTION(SingletonException, FlashLogger());
    // The failed attempt must not disturb the registration of the first logger.
    QCOMPARE(Singleton<FlashLogger>::instance(), m_logger.get());
    m_logger.reset();
    // Destroying the logger removes the registration, and asking for the instance then throws
    // rather than returning null.
    QVERIFY_THROWS_EXCEPTION(SingletonException, Singleton<FlashLogger>::instance());
    // Expansion needs no instance.
    QCOMPARE(FlashLogger::getStrFromPattern(QStringLiteral("$year")), QStringLiteral("2024"));
}

// --- Duration texts ------------------------------------------------------------------------

void TestFlashLogger::durationTexts_data()
{
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("logText");

    // The short text changes its form with the size: below a second only ms, below a minute s and
    // ms, below an hour min and s, and from there h, min and s. The log text keeps one fixed form.
    QTest::newRow("zero") << qint64(0) << "0 ms" << "00:00:00.000";
    QTest::newRow("ms-only") << qint64(999) << "999 ms" << "00:00:00.999";
    QTest::newRow("one-second") << qint64(1000) << "1 s and 0 ms" << "00:00:01.000";
    QTest::newRow("trailing-zeros-kept") << qint64(1200) << "1 s and 200 ms" << "00:00:01.200";
    // The two texts treat the same 5 ms differently: a plain number in the short text, three
    // digits with leading zeros in the log text.
    QTest::newRow("small-ms") << qint64(1005) << "1 s and 5 ms" << "00:00:01.005";
    QTest::newRow("seconds") << qint64(1234) << "1 s and 234 ms" << "00:00:01.234";
    QTest::newRow("last-second-form") << qint64(59999) << "59 s and 999 ms" << "00:00:59.999";
    // 61234 ms is 60000 + 1000 + 234. From a minute on the short text drops the milliseconds
    // without rounding, and only the log text still has them.
    QTest::newRow("minutes") << qint64(61234) << "1 min and 1 s" << "00:01:01.234";
    QTest::newRow("last-minute-form") << qint64(3599999) << "59 min and 59 s" << "00:59:59.999";
    QTest::newRow("hour") << qint64(3600000) << "1 h, 0 min and 0 s" << "01:00:00.000";
    // 25 h is 90000000 ms; taking off a day of 86400000 leaves 3600000, which is 1 h. Full days
    // are lost in both texts.
    QTest::newRow("wraps-after-a-day") << qint64(25) * 3600000 << "1 h, 0 min and 0 s"
                                       << "01:00:00.000";
    // The hours wrap to 0, yet the text keeps the form with hours. The form is therefore chosen
    // from the full duration, not from the wrapped one, which would have given "0 ms".
    QTest::newRow("exactly-a-day") << qint64(24) * 3600000 << "0 h, 0 min and 0 s"
                                   << "00:00:00.000";
}

void TestFlashLogger::durationTexts()
{
    QFETCH(qint64, elapsed);
    QFETCH(QString, text);
    QFETCH(QString, logText);
    QCOMPARE(FlashDuration::text(elapsed), text);
    QCOMPARE(FlashDuration::logText(elapsed), logText);
}

// Creates a QCoreApplication and no GUI, so the test runs without a display while
// queuedFromFlashThread() still has events to process. The moc file has to be included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestFlashLogger)
#include "tst_flashlogger.moc"
