// The adb and fastboot listings: the parsers on verbatim program output, the
// boot-mode vocabulary, and the listing calls against the fake phone tools
// (argument lists, one WARNING per phone adb cannot open).
#include "core/engine/androiddevicescanner.h"
#include "core/engine/qdevicemanager.h"
#include "core/runtime/fmconst.h"
#include "tests/fakes/fakephones.h"
#include "tests/support/growth.h"
#include "tests/support/logcapture.h"

#include <QTest>

namespace {

// What adb 1.0.41 prints when the user may not open the phone's USB device.
const QString kNoPermissions =
    QStringLiteral("no permissions (user in plugdev group; are your udev rules wrong?); see "
                   "[http://developer.android.com/tools/device.html]");

} // namespace

// Qt Test runs the private slots in the order they are declared and feeds each _data() table row
// by row to the slot of the same name. The tests share one FakePhones world, so none may count on
// phones or calls left by an earlier one.
class TestAndroidDeviceScanner : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void adbListing_data();
    void adbListing();
    void fastbootListing_data();
    void fastbootListing();
    void listingTimeGrowsLinearly();
    void bootMode_data();
    void bootMode();

    void adbDevicesRunsOneListing();
    void noPermissionIsWarnedOncePerAppearance();
    void fastbootDevicesOverTcp();

private:
    FakePhones m_world;
};

// A failed check here ends the run before the first test, so no test goes on without the fake adb
// and fastboot in place.
void TestAndroidDeviceScanner::initTestCase()
{
    QVERIFY(m_world.isValid());
    QVERIFY(FMConst::setTool(QStringLiteral("adb"), FakePhones::adbPath()));
    QVERIFY(FMConst::setTool(QStringLiteral("fastboot"), FakePhones::fastbootPath()));
}

// Runs after every test and every data row, failed ones included. Clearing the recorded calls
// matters to adbDevicesRunsOneListing(), which compares the total number of calls.
void TestAndroidDeviceScanner::cleanup()
{
    for (const QString &serial : m_world.phones())
        m_world.removePhone(serial);
    m_world.clearFaults(QString());
    m_world.clearCalls();
}

// Each row gives the text and the two lists expected from it. A line whose state is neither usable
// nor "no permissions" must show up in neither list.
void TestAndroidDeviceScanner::adbListing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("serials");
    QTest::addColumn<QStringList>("noPermission");

    using L = QStringList;
    QTest::newRow("no-phone") << "List of devices attached\n\n" << L{} << L{};
    QTest::newRow("empty-output") << "" << L{} << L{};
    QTest::newRow("one-phone") << "List of devices attached\n0123456789ABCDEF\tdevice\n\n"
                               << L{"0123456789ABCDEF"} << L{};
    // Only "device" and "recovery" make a phone usable here: three of the seven lines are listed,
    // and the other four are dropped without counting as permission trouble.
    QTest::newRow("states") << "List of devices attached\n"
                               "0123456789ABCDEF\tdevice\n"
                               "192.168.42.1:5555\tdevice\n"
                               "R5CT1234\tunauthorized\n"
                               "emulator-5554\toffline\n"
                               "RZ8N1\trecovery\n"
                               "RZ8N2\tsideload\n"
                               "RZ8N3\tbootloader\n\n"
                            << L{"0123456789ABCDEF", "192.168.42.1:5555", "RZ8N1"} << L{};
    // A blank inside the serial belongs to it, so the line cannot simply be cut at its first
    // blank.
    QTest::newRow("serial-with-blanks") << "List of devices attached\nAB CD\trecovery\n\n"
                                        << L{"AB CD"} << L{};
    QTest::newRow("crlf")
        << "List of devices attached\r\n0123456789ABCDEF\tdevice\r\nRZ8N1\trecovery\r\n\r\n"
        << L{"0123456789ABCDEF", "RZ8N1"} << L{};
    // The header is not the first line here, so skipping a fixed number of lines would not do.
    QTest::newRow("daemon-banner")
        << "* daemon not running; starting now at tcp:5037\n* daemon started successfully\n"
           "List of devices attached\n0123456789ABCDEF\tdevice\n\n"
        << L{"0123456789ABCDEF"} << L{};
    // A serial of question marks is left out of the usable phones, but the
    // no-permissions-unreadable row below expects it to be reported when access is denied.
    QTest::newRow("unreadable-serial")
        << "List of devices attached\n????????????\tdevice\nR1\tdevice\n\n"
        << L{"R1"} << L{};
    QTest::newRow("no-permissions")
        << "List of devices attached\n0123456789ABCDEF\t" + kNoPermissions + "\nR1\tdevice\n\n"
        << L{"R1"} << L{"0123456789ABCDEF"};
    QTest::newRow("no-permissions-unreadable")
        << "List of devices attached\n????????????\t" + kNoPermissions + "\n\n"
        << L{} << L{"????????????"};
    QTest::newRow("blanks-instead-of-tab") << "List of devices attached\n  R1    device  \n\n"
                                           << L{"R1"} << L{};
    // There is no header in this text; a line is judged by itself, with the blanks and tabs around
    // serial and state removed.
    QTest::newRow("tabs-and-blanks-around-state") << " \t R1 \t device\t\n" << L{"R1"} << L{};
    QTest::newRow("state-without-serial") << "List of devices attached\n \t device\ndevice\n\n"
                                          << L{} << L{};
    QTest::newRow("no-permissions-without-serial")
        << "List of devices attached\n   " + kNoPermissions + "\n\n" << L{} << L{};
    // Everything before "no permissions" is taken as the serial, even a word that would be a state
    // at the end of the line.
    QTest::newRow("no-permissions-after-a-state")
        << "R1 device " + kNoPermissions + "\n" << L{} << L{"R1 device"};
    // This row and the next are near misses of the phrase: two blanks between the words, then a
    // missing "s". Neither list may take them.
    QTest::newRow("no-permissions-needs-one-blank") << "R1\tno  permissions\n" << L{} << L{};
    QTest::newRow("no-permission-is-no-state") << "R1\tno permission\n" << L{} << L{};
    // Beyond the match limit of a backtracking engine, which read as "no match".
    const QString longSerial(20000, QLatin1Char('S'));
    QTest::newRow("20000-character-serial") << longSerial + "\tdevice\n" << L{longSerial} << L{};
    QTest::newRow("20000-character-serial-without-permission")
        << longSerial + "\t" + kNoPermissions + "\n" << L{} << L{longSerial};
}

void TestAndroidDeviceScanner::adbListing()
{
    QFETCH(QString, text);
    QFETCH(QStringList, serials);
    QFETCH(QStringList, noPermission);
    const AndroidDeviceScanner::Listing listing = AndroidDeviceScanner::parseAdbDevices(text);
    QCOMPARE(listing.serials, serials);
    QCOMPARE(listing.noPermission, noPermission);
}

void TestAndroidDeviceScanner::fastbootListing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("serials");
    QTest::addColumn<QStringList>("noPermission");

    using L = QStringList;
    QTest::newRow("no-phone") << "" << L{} << L{};
    QTest::newRow("phones") << "0123456789ABCDEF\tfastboot\nF7654321\tfastboot\n"
                            << L{"0123456789ABCDEF", "F7654321"} << L{};
    QTest::newRow("crlf") << "0123456789ABCDEF\tfastboot\r\n" << L{"0123456789ABCDEF"} << L{};
    QTest::newRow("question-marks") << "????????????\tfastboot\nF1\tfastboot\n" << L{"F1"} << L{};
    QTest::newRow("trailing-blanks") << "F1   \tfastboot  \n" << L{"F1"} << L{};
    QTest::newRow("serial-with-blanks") << "AB CD\tfastboot\n" << L{"AB CD"} << L{};
    // The state has to be the whole word: accepting anything that starts with "fastboot" would
    // list F1 from the "fastbootd" line.
    QTest::newRow("other-lines") << "< waiting for any device >\nF1\tfastbootd\n" << L{} << L{};
    QTest::newRow("no-permissions") << "0123456789ABCDEF\t" + kNoPermissions + "\n"
                                    << L{} << L{"0123456789ABCDEF"};
    // A state needs a blank before it and a serial before that; the first line lacks the blank,
    // the second the serial.
    QTest::newRow("state-inside-word") << "F1 xfastboot\nfastboot\n" << L{} << L{};
    const QString longSerial(20000, QLatin1Char('F'));
    QTest::newRow("20000-character-serial") << longSerial + "\tfastboot\n" << L{longSerial} << L{};
}

void TestAndroidDeviceScanner::fastbootListing()
{
    QFETCH(QString, text);
    QFETCH(QStringList, serials);
    QFETCH(QStringList, noPermission);
    const AndroidDeviceScanner::Listing listing = AndroidDeviceScanner::parseFastbootDevices(text);
    QCOMPARE(listing.serials, serials);
    QCOMPARE(listing.noPermission, noPermission);
}

// Blanks, a letter, blanks and "no permission" made the "no permissions"
// expression backtrack over every split of the blanks: 3 s at 4 KB, 115 s at
// 80 KB. The cost per character must stay flat when the line grows eightfold.
void TestAndroidDeviceScanner::listingTimeGrowsLinearly()
{
    // The line ends in "no permission" without the "s", so a parser gets to the very end before it
    // can reject it. 2000 blanks on each side give 4015 characters, 16000 give 32015.
    const auto line = [](qsizetype blanks) {
        const QString blank(blanks, QLatin1Char(' '));
        return blank + QStringLiteral("a") + blank + QStringLiteral("no permission\n");
    };
    const QString smallText = line(2000);
    const QString largeText = line(16000);
    bool found = false;
    const auto parse = [&found](const QString &text) {
        // The text is captured by reference, so parse() needs a named string that outlives the
        // timing; a temporary would be gone before the first call.
        return [&found, &text] {
            AndroidDeviceScanner::Listing listing = AndroidDeviceScanner::parseAdbDevices(text);
            found |= !listing.serials.isEmpty() || !listing.noPermission.isEmpty();
            listing = AndroidDeviceScanner::parseFastbootDevices(text);
            found |= !listing.serials.isEmpty() || !listing.noPermission.isEmpty();
        };
    };
    const Growth::PairTimings times = Growth::bestNsPerCallPair(parse(smallText), parse(largeText));
    QVERIFY2(!found, "a line of blanks around one letter is no device");
    const double small = times.first / double(smallText.size());
    const double large = times.second / double(largeText.size());
    qInfo("%.2f ns per character at 4 KB, %.2f at 32 KB", small, large);
    // A time of 0 for the large text would pass the ratio check below without anything having been
    // measured.
    QVERIFY(small > 0 && large > 0);
    // Linear cost keeps the two figures about equal, while quadratic cost would make the second
    // about 8 times the first (32015 / 4015). A limit of 3 lies between the two and leaves room
    // for noise.
    QVERIFY2(large < 3 * small, qPrintable(QStringLiteral("%1 then %2 ns").arg(small).arg(large)));
}

// The state column is an int so that it can also hold -1, the result for text that names no known
// mode. followUp is the property the function hands back to be asked next.
void TestAndroidDeviceScanner::bootMode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("followUp");

    QTest::newRow("normal") << "normal\n" << int(FlashTypes::MOS) << "";
    QTest::newRow("Normal-blanks") << "  Normal \r\n" << int(FlashTypes::MOS) << "";
    QTest::newRow("main") << "main" << int(FlashTypes::MOS) << "";
    QTest::newRow("capitals") << "MAIN" << int(FlashTypes::MOS) << "";
    QTest::newRow("charger") << "charger" << int(FlashTypes::COS) << "";
    // The word is found inside a longer one, so "offchargermode" counts as charger too.
    QTest::newRow("charger-in-word") << "offchargermode" << int(FlashTypes::COS) << "";
    QTest::newRow("fota") << "fota" << int(FlashTypes::ROS) << "";
    // Here and in the next row the state comes with a property name, so the boot mode alone does
    // not settle the matter.
    QTest::newRow("fastboot") << "fastboot" << int(FlashTypes::TOS) << "ro.manufacturing";
    QTest::newRow("unknown") << "unknown" << int(FlashTypes::MOS) << "sys.boot_completed";
    QTest::newRow("recovery") << "recovery" << -1 << "";
    QTest::newRow("empty") << "" << -1 << "";
    QTest::newRow("adb-error") << "error: device 'R1' not found" << -1 << "";
}

void TestAndroidDeviceScanner::bootMode()
{
    QFETCH(QString, text);
    QFETCH(int, state);
    QFETCH(QString, followUp);
    // Starting from "stale" shows that the function resets the output: the rows with an empty
    // followUp would fail if it left the string untouched.
    QString asked = QStringLiteral("stale");
    QCOMPARE(QDeviceManager::stateFromBootMode(text, &asked), state);
    QCOMPARE(asked, followUp);
}

void TestAndroidDeviceScanner::adbDevicesRunsOneListing()
{
    // A phone in mos answers adb and one in pos answers fastboot, so each listing must return its
    // own phone and not the other.
    QVERIFY(m_world.addPhone(QStringLiteral("R1"), QStringLiteral("mos")));
    QVERIFY(m_world.addPhone(QStringLiteral("F1"), QStringLiteral("pos")));
    AndroidDeviceScanner scanner;
    QCOMPARE(scanner.getAdbDevices(), QStringList{QStringLiteral("R1")});
    QCOMPARE(scanner.getFastbootDevices(), QStringList{QStringLiteral("F1")});
    // The calls of both tools are recorded in one list in order, so a size of 2 means that each
    // getter started its tool just once.
    const QList<FakePhones::Call> calls = m_world.calls();
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls.at(0).args, QStringList{QStringLiteral("devices")});
    QCOMPARE(calls.at(1).tool, QStringLiteral("fastboot"));
    QCOMPARE(calls.at(1).args, QStringList{QStringLiteral("devices")});
}

void TestAndroidDeviceScanner::noPermissionIsWarnedOncePerAppearance()
{
    QVERIFY(m_world.addPhone(QStringLiteral("R1"), QStringLiteral("mos")));
    QVERIFY(m_world.setValue(QStringLiteral("R1"), QStringLiteral("adb_state"), kNoPermissions));
    AndroidDeviceScanner scanner;
    LogCapture log;
    QVERIFY(scanner.getAdbDevices().isEmpty());
    // The second listing finds the phone in the same state and must stay quiet, which is why one
    // warning is expected after two calls.
    QVERIFY(scanner.getAdbDevices().isEmpty());
    QStringList warnings = log.matching(LOGLEVEL::WARNING, QStringLiteral("no permissions"));
    QCOMPARE(warnings.size(), 1);
    QVERIFY(warnings.first().contains(QStringLiteral("R1")));
    QVERIFY(warnings.first().contains(QStringLiteral("android-sdk-platform-tools-common")));

    // Gone and back: said again.
    QVERIFY(m_world.setMode(QStringLiteral("R1"), QStringLiteral("off")));
    // This listing lets the scanner notice that the phone is gone. Without it R1 would seem
    // present all along, and the count below would stay at 1.
    QVERIFY(scanner.getAdbDevices().isEmpty());
    QVERIFY(m_world.setMode(QStringLiteral("R1"), QStringLiteral("mos")));
    QVERIFY(scanner.getAdbDevices().isEmpty());
    // The capture is not emptied in between, so 2 is the total: one warning for each appearance.
    QCOMPARE(log.matching(LOGLEVEL::WARNING, QStringLiteral("no permissions")).size(), 2);

    // fastboot's listing is watched the same way.
    QVERIFY(m_world.addPhone(QStringLiteral("F1"), QStringLiteral("pos")));
    QVERIFY(
        m_world.setValue(QStringLiteral("F1"), QStringLiteral("fastboot_state"), kNoPermissions));
    QVERIFY(scanner.getFastbootDevices().isEmpty());
    // The search text names F1 and fastboot, which keeps the two earlier warnings about R1 out of
    // the count.
    warnings = log.matching(LOGLEVEL::WARNING, QStringLiteral("Device F1 is listed by fastboot"));
    QCOMPARE(warnings.size(), 1);
}

void TestAndroidDeviceScanner::fastbootDevicesOverTcp()
{
    FakePhones::Phone tcp;
    tcp.serial = QStringLiteral("192.168.42.7");
    tcp.tcpAddress = QStringLiteral("192.168.42.7");
    tcp.mode = QStringLiteral("pos");
    QVERIFY(m_world.addPhone(tcp));
    AndroidDeviceScanner scanner;
    QCOMPARE(scanner.getFastbootDevices(QStringLiteral("192.168.42.7")),
             QStringList{QStringLiteral("192.168.42.7")});
    // With an address the scanner asks that one phone for its serial number instead of running
    // "devices". The parentheses around the list keep its commas from splitting the macro's
    // arguments.
    QCOMPARE(m_world.calls(QStringLiteral("fastboot")).last().args,
             (QStringList{QStringLiteral("-s"), QStringLiteral("tcp:192.168.42.7"),
                          QStringLiteral("getvar"), QStringLiteral("serialno")}));
    // USB phones are never listed under an address.
    QVERIFY(scanner.getFastbootDevices(QString()).isEmpty());

    // The phone is still in the world, so the empty result must come from the failed query. The
    // fault is added last because it would break the lookup above as well; cleanup() clears it.
    m_world.addFault(QString(), FakePhones::Fault::fail(QStringLiteral("getvar serialno")));
    QVERIFY(scanner.getFastbootDevices(QStringLiteral("192.168.42.7")).isEmpty());
}

// The guiless main creates a QCoreApplication, so the test needs no display. The moc file is
// included below because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestAndroidDeviceScanner)
#include "tst_androiddevicescanner.moc"
