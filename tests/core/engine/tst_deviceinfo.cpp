// Device information polling: the battery level from adb and fastboot, the Android
// properties, and what one poll refreshes or resets by connection and mode.
#include "core/engine/qdevicemanager.h"
#include "core/runtime/fmconst.h"
#include "tests/core/engine/fakeusbphones.h"
#include "tests/fakes/fakephones.h"
#include "tests/support/logcapture.h"

#include <QTest>

namespace {

const QString kSerial = QStringLiteral("R1234567");

// Unlike a scanned device, this record is in no table of the manager. A test hands it to the
// polling functions itself.
FlashDevicePtr deviceIn(QDeviceManager &manager, FlashTypes::State state, bool connected = true)
{
    FlashDevice::DeviceProp prop;
    prop.serial = kSerial;
    prop.state = state;
    prop.port = FakeUsbPhones::portOf(QStringLiteral("1-2"));
    auto device = FlashDevicePtr::create(&manager, prop, 0);
    device->setConnected(connected);
    return device;
}

} // namespace

// The manager is never started here, so each poll is a direct call from the test. The fake phone
// holds the true values, the device record holds what the poll stored, and the tests compare the
// two.
class TestDeviceInfo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void batteryText_data();
    void batteryText();
    void adbBattery();
    void fastbootBattery();
    void properties();
    void poll_data();
    void poll();

private:
    FakePhones m_world;
    // Shared by all tests. Declared after m_world, so it is destroyed before the phones it may
    // ask.
    std::unique_ptr<QDeviceManager> m_manager;
};

void TestDeviceInfo::initTestCase()
{
    QVERIFY(m_world.isValid());
    QVERIFY(FMConst::setTool(QStringLiteral("adb"), FakePhones::adbPath()));
    QVERIFY(FMConst::setTool(QStringLiteral("fastboot"), FakePhones::fastbootPath()));
    // Created after both tools are set, so no call can reach an installed adb or fastboot.
    m_manager = std::make_unique<QDeviceManager>(PlugNotifier::Backend::Null);
}

// Each test adds its own phone under the same serial, so the old one has to go first, together
// with its battery level and properties.
void TestDeviceInfo::cleanup()
{
    for (const QString &serial : m_world.phones())
        m_world.removePhone(serial);
    m_world.clearFaults(QString());
    m_world.clearCalls();
}

void TestDeviceInfo::batteryText_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("level"); // -2: no level found

    // The number after "level:" is taken, and the "scale: 100" line after it is left alone.
    QTest::newRow("dumpsys") << "Current Battery Service state:\n  AC powered: false\n"
                                "  present: true\n  level: 85\n  scale: 100\n"
                             << 85;
    // The carriage return behind the digits must not spoil the number.
    QTest::newRow("crlf") << "Current Battery Service state:\r\n  level: 85\r\n  scale: 100\r\n"
                          << 85;
    // The word may follow other text on its line, here the "(bootloader)" prefix of fastboot.
    QTest::newRow("fastboot") << "(bootloader) level: 42\nOKAY [  0.000s]\nFinished. Total time: "
                                 "0.000s\n"
                              << 42;
    QTest::newRow("last-line") << "  level: 7" << 7;
    // The level line is there but its value doesn't convert, which gives 0 and not "no level
    // found".
    QTest::newRow("not-a-number") << "  level: full\n" << 0;
    QTest::newRow("first-of-two") << "  level: 30\n  level: 40\n" << 30;
    // The word needs something in front of it: in the rows that match, a space always precedes it.
    // At the very start of the output it is not found.
    QTest::newRow("at-the-very-start") << "level: 85\n" << -2;
    QTest::newRow("no-level") << "error: device 'R1' not found\n" << -2;
    // The search is case-sensitive.
    QTest::newRow("other-case") << "  Level: 85\n" << -2;
    QTest::newRow("empty") << "" << -2;
}

void TestDeviceInfo::batteryText()
{
    QFETCH(QString, output);
    QFETCH(int, level);
    // No row expects a real level of -2, so the fallback can't be mistaken for a parsed value, not
    // even for the 0 of not-a-number.
    QCOMPARE(QDeviceManager::parseBatteryLevel(output).value_or(-2), level);
}

// The level is stored in the device record, not returned. The first 85 is the fake phone's own
// level, as the test has set none yet.
void TestDeviceInfo::adbBattery()
{
    QVERIFY(m_world.addPhone(kSerial, QStringLiteral("mos")));
    const auto device = deviceIn(*m_manager, FlashTypes::MOS);
    QDeviceManager::getDeviceBattWithAdb(device);
    QCOMPARE(device->getBatteryLevel(), 85);
    QCOMPARE(m_world.calls(QStringLiteral("adb")).last().args,
             (QStringList{"-s", kSerial, "shell", "dumpsys", "battery"}));

    // A second read has to show the new level, so the stored 85 must not be reused.
    QVERIFY(m_world.setBattery(kSerial, 42));
    QDeviceManager::getDeviceBattWithAdb(device);
    QCOMPARE(device->getBatteryLevel(), 42);

    // No level in the answer: the last one stays, and nothing is logged.
    m_world.addFault(kSerial, FakePhones::Fault::answer(QStringLiteral("shell dumpsys battery"),
                                                        QStringLiteral("Can't find service\n")));
    // Starts after the two good reads, so the empty log speaks for the failed read alone.
    LogCapture log;
    QDeviceManager::getDeviceBattWithAdb(device);
    QCOMPARE(device->getBatteryLevel(), 42);
    QVERIFY(log.lines().isEmpty());
}

// Differs from the adb read in two ways: it logs the outcome, and an answer without a level resets
// the stored value to -1 instead of keeping the last one.
void TestDeviceInfo::fastbootBattery()
{
    QVERIFY(m_world.addPhone(kSerial, QStringLiteral("pos")));
    QVERIFY(m_world.setBattery(kSerial, 42));
    const auto device = deviceIn(*m_manager, FlashTypes::POS);
    LogCapture log;
    QDeviceManager::getDeviceBattWithFastboot(device);
    QCOMPARE(device->getBatteryLevel(), 42);
    QCOMPARE(m_world.calls(QStringLiteral("fastboot")).last().args,
             (QStringList{"-s", kSerial, "oem", "get_batt_info"}));
    // The whole list is compared, so one read must log exactly one such line. Location 1-2 appears
    // in it as "Port 1/2".
    QCOMPARE(log.matching(LOGLEVEL::INFO, QStringLiteral("Battery level")),
             QStringList{LogCapture::line(
                 LOGLEVEL::INFO,
                 QStringLiteral("Port 1/2: Battery level of device %1 is 42%").arg(kSerial))});
    QCOMPARE(
        log.matching(LOGLEVEL::TRACE, QStringLiteral("fastboot oem get_batt_info returns ")).size(),
        1);

    // Drops the lines of the first read, or the comparison below would find two battery lines.
    log.clear();
    m_world.addFault(kSerial,
                     FakePhones::Fault::answer(QStringLiteral("oem get_batt_info"), QString(),
                                               QStringLiteral("OKAY [  0.000s]\n")));
    QDeviceManager::getDeviceBattWithFastboot(device);
    // The 42 from the first read must be gone, since the answer held only an OKAY line.
    QCOMPARE(device->getBatteryLevel(), -1);
    QCOMPARE(log.matching(LOGLEVEL::INFO, QStringLiteral("Battery level")),
             QStringList{LogCapture::line(
                 LOGLEVEL::INFO, QStringLiteral("Port 1/2: Battery level of device %1 is not "
                                                "available")
                                     .arg(kSerial))});
}

// Each key is fetched with its own getprop run. One run that hangs costs only its own value: the
// keys after it are still asked for.
void TestDeviceInfo::properties()
{
    FakePhones::Phone phone;
    phone.serial = kSerial;
    phone.mode = QStringLiteral("mos");
    phone.properties.insert(QStringLiteral("ro.build.date"), QStringLiteral("Tue Mar  5 2024"));
    // Outer spaces are trimmed, so this is stored as "4.2". The double space inside the build date
    // above has to survive.
    phone.properties.insert(QStringLiteral("sys.morvel.version"), QStringLiteral("  4.2  "));
    QVERIFY(m_world.addPhone(phone));
    const auto device = deviceIn(*m_manager, FlashTypes::MOS);
    device->setAndroidDeviceProperty(QStringLiteral("gsm.version.baseband"), QStringLiteral("old"));
    // A run that times out stores an empty value, not the old one.
    m_world.addFault(kSerial, FakePhones::Fault::hang(QStringLiteral("shell getprop gsm.*")));

    m_manager->getAndroidDeviceProperties(device);
    // QCOMPARE takes a null and an empty QString as equal, so this shows only that "old" is gone.
    QCOMPARE(device->getAndroidDeviceProperty(QStringLiteral("gsm.version.baseband")), QString(""));
    QCOMPARE(device->getAndroidDeviceProperty(QStringLiteral("ro.build.date")),
             QStringLiteral("Tue Mar  5 2024"));
    QCOMPARE(device->getAndroidDeviceProperty(QStringLiteral("sys.morvel.version")),
             QStringLiteral("4.2"));
    QStringList asked;
    for (const FakePhones::Call &call : m_world.calls(QStringLiteral("adb"))) {
        QCOMPARE(call.args.mid(0, 4), (QStringList{"-s", kSerial, "shell", "getprop"}));
        // Checked before at(4) is read. Together with the four fixed arguments it leaves exactly
        // one key per run.
        QCOMPARE(call.args.size(), 5);
        asked << call.args.at(4);
    }
    // Same keys, same order, no repeats: the run that timed out was not tried again.
    QCOMPARE(asked, FlashDevice::Property_Keys);
}

// poll() starts each row with battery 50 and the property "kept". So 50 means untouched, -1 means
// reset, and 85 means read from the phone.
void TestDeviceInfo::poll_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<int>("battery");
    QTest::addColumn<bool>("propertiesKept");
    QTest::addColumn<int>("adbRuns");

    // Taken from the list itself, so the expected runs follow when a key is added.
    const int properties = int(FlashDevice::Property_Keys.size());
    // The state is mos, yet nothing is read and both values are reset: a lost connection outweighs
    // the mode.
    QTest::newRow("disconnected") << int(FlashTypes::MOS) << false << -1 << false << 0;
    QTest::newRow("dnx_fw") << int(FlashTypes::DNX_FW) << true << 50 << true << 0;
    // Only half is kept: the battery level stays while the Android properties are dropped.
    QTest::newRow("pos") << int(FlashTypes::POS) << true << 50 << false << 0;
    // One run for the battery and one for each property key.
    QTest::newRow("mos") << int(FlashTypes::MOS) << true << 85 << true << 1 + properties;
    QTest::newRow("dnx_os") << int(FlashTypes::DNX_OS) << true << -1 << false << 0;
    QTest::newRow("cos") << int(FlashTypes::COS) << true << -1 << false << 0;
    QTest::newRow("tos") << int(FlashTypes::TOS) << true << -1 << false << 0;
}

void TestDeviceInfo::poll()
{
    QFETCH(int, state);
    QFETCH(bool, connected);
    QFETCH(int, battery);
    QFETCH(bool, propertiesKept);
    QFETCH(int, adbRuns);

    QVERIFY(m_world.addPhone(kSerial, QStringLiteral("mos")));
    const QString key = FlashDevice::Property_Keys.first();
    QVERIFY(m_world.setProperty(kSerial, key, QStringLiteral("M1.0")));
    const auto device = deviceIn(*m_manager, FlashTypes::State(state), connected);
    device->setBatteryLevel(50);
    device->setAndroidDeviceProperty(key, QStringLiteral("kept"));
    QDeviceManager::DeviceHash table{{device->getPort(), device}};
    // An entry with a port but no device. The poll has to step over it and still handle the other
    // one.
    table.insert(FakeUsbPhones::portOf(QStringLiteral("1-9")), FlashDevicePtr());

    // The second poll must give the same result and the same number of runs, so mos reads
    // everything again and a reset stays a reset.
    for (int round = 0; round < 2; ++round) {
        m_world.clearCalls();
        m_manager->updateDeviceInfo(table);
        QCOMPARE(device->getBatteryLevel(), battery);
        // Counts the calls of every tool, so the rows with 0 also rule out fastboot.
        QCOMPARE(m_world.calls().size(), adbRuns);
    }
    // mos reads the property afresh; the other kept ones are untouched.
    const QString value = device->getAndroidDeviceProperty(key);
    // isNull() is stricter than isEmpty(): a reset property must read as absent, not as an empty
    // text.
    if (!propertiesKept)
        QVERIFY(value.isNull());
    else if (state == FlashTypes::MOS)
        QCOMPARE(value, QStringLiteral("M1.0"));
    else
        QCOMPARE(value, QStringLiteral("kept"));
}

QTEST_GUILESS_MAIN(TestDeviceInfo)
#include "tst_deviceinfo.moc"
