// The adb and fastboot runners: the device selection in front of the caller's
// arguments, refusals, and the run's result, against the fake phone tools.
#include "core/runtime/flashutils.h"
#include "core/runtime/fmconst.h"
#include "tests/core/commands/commandtesthelpers.h"
#include "tests/fakes/fakephones.h"

#include <QElapsedTimer>
#include <QTest>

namespace {

// How the device of a row is attached. None selects the overload that takes no device; it does not
// mean passing a null one.
enum class DeviceKind { None, Usb, Ethernet, Virtual };

FlashDevicePtr deviceFor(DeviceKind kind, const QString &serial)
{
    switch (kind) {
    case DeviceKind::None:
        return {};
    case DeviceKind::Usb:
        return makeDevice(TestPort::Usb, serial);
    case DeviceKind::Ethernet:
        return makeDevice(TestPort::Ethernet, serial);
    case DeviceKind::Virtual:
        return makeDevice(TestPort::Virtual, serial);
    }
    // Reached only by a value outside the enumeration; it gives every path a return value.
    return {};
}

} // namespace

// Lets a data column carry the enum. The macro has to stand at global scope, outside the unnamed
// namespace, and ahead of the first addColumn for this type.
Q_DECLARE_METATYPE(DeviceKind)

class TestFlashUtils : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void argumentLists_data();
    void argumentLists();
    void outputAndSuccess();
    void timeOut();

private:
    // One set of fake phones for all slots. The phones stay from initTestCase on, while faults and
    // recorded calls are cleared after every row.
    FakePhones m_world;
};

void TestFlashUtils::initTestCase()
{
    QVERIFY(m_world.isValid());
    // Has to come before the first run, or the runners would start the adb and fastboot that the
    // settings name by default.
    QVERIFY(FMConst::setTool(QStringLiteral("adb"), FakePhones::adbPath()));
    QVERIFY(FMConst::setTool(QStringLiteral("fastboot"), FakePhones::fastbootPath()));
    QVERIFY(m_world.addPhone(QStringLiteral("R1234567"), QStringLiteral("mos")));
    QVERIFY(m_world.addPhone(QStringLiteral("F7654321"), QStringLiteral("pos")));
    FakePhones::Phone tcp;
    tcp.serial = QStringLiteral("192.168.42.1");
    tcp.tcpAddress = QStringLiteral("192.168.42.1");
    tcp.mode = QStringLiteral("pos");
    QVERIFY(m_world.addPhone(tcp));
}

void TestFlashUtils::cleanup()
{
    // The switch is global to the process. Resetting it here keeps a row that turned it on from
    // changing the next slot, even if that row failed.
    FMConst::FORCE_FASTBOOT_VENDOR_ID = false;
    m_world.clearFaults(QString());
    // argumentLists expects exactly one call, or none, so the calls of the previous row have to be
    // gone.
    m_world.clearCalls();
}

void TestFlashUtils::argumentLists_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<DeviceKind>("kind");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<bool>("forceVendor");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("expected"); // empty: nothing may run

    const QStringList state{QStringLiteral("get-state")};
    const QStringList product{QStringLiteral("getvar"), QStringLiteral("product")};
    const QStringList devices{QStringLiteral("devices")};
    using L = QStringList;

    QTest::newRow("adb-no-device")
        << "adb" << DeviceKind::None << "" << false << devices << devices;
    QTest::newRow("adb-usb") << "adb" << DeviceKind::Usb << "R1234567" << false << state
                             << L{"-s", "R1234567", "get-state"};
    // A network phone needs a port for adb: a bare address gets ":5555" added, and the next row
    // shows that an address which already has it is not given a second one.
    QTest::newRow("adb-ethernet") << "adb" << DeviceKind::Ethernet << "192.168.42.1" << false
                                  << state << L{"-s", "192.168.42.1:5555", "get-state"};
    QTest::newRow("adb-ethernet-with-port")
        << "adb" << DeviceKind::Ethernet << "192.168.42.1:5555" << false << state
        << L{"-s", "192.168.42.1:5555", "get-state"};
    // adb is told the serial whatever the port: the serial alone selects.
    QTest::newRow("adb-virtual") << "adb" << DeviceKind::Virtual << "R1234567" << false << state
                                 << L{"-s", "R1234567", "get-state"};
    // The vendor switch is on and must change nothing, because "-i" belongs to fastboot.
    QTest::newRow("adb-vendor-never") << "adb" << DeviceKind::Usb << "R1234567" << true << state
                                      << L{"-s", "R1234567", "get-state"};
    // A device without a serial is refused instead of running a plain "get-state", because adb
    // without "-s" would take whichever single phone is connected.
    QTest::newRow("adb-empty-serial") << "adb" << DeviceKind::Usb << "" << false << state << L{};

    QTest::newRow("fastboot-no-device")
        << "fastboot" << DeviceKind::None << "" << false << devices << devices;
    // The vendor id is added even without a device. 0x8087 is the start value of
    // FMConst::FASTBOOT_VENDOR_ID.
    QTest::newRow("fastboot-no-device-forced")
        << "fastboot" << DeviceKind::None << "" << true << devices << L{"-i", "0x8087", "devices"};
    QTest::newRow("fastboot-usb") << "fastboot" << DeviceKind::Usb << "F7654321" << false << product
                                  << L{"-s", "F7654321", "getvar", "product"};
    // Fixes the order: vendor id, then serial, then the caller's arguments, since global options
    // have to precede the command.
    QTest::newRow("fastboot-usb-forced")
        << "fastboot" << DeviceKind::Usb << "F7654321" << true << product
        << L{"-i", "0x8087", "-s", "F7654321", "getvar", "product"};
    QTest::newRow("fastboot-ethernet")
        << "fastboot" << DeviceKind::Ethernet << "192.168.42.1" << false << product
        << L{"-s", "tcp:192.168.42.1", "getvar", "product"};
    QTest::newRow("fastboot-ethernet-adb-form")
        << "fastboot" << DeviceKind::Ethernet << "192.168.42.1:5555" << false << product
        << L{"-s", "tcp:192.168.42.1", "getvar", "product"};
    // No selection would reach whichever phone fastboot picks.
    QTest::newRow("fastboot-virtual")
        << "fastboot" << DeviceKind::Virtual << "F7654321" << true << product << L{};
    QTest::newRow("fastboot-empty-serial")
        << "fastboot" << DeviceKind::Usb << "" << false << product << L{};
}

void TestFlashUtils::argumentLists()
{
    QFETCH(QString, tool);
    QFETCH(DeviceKind, kind);
    QFETCH(QString, serial);
    QFETCH(bool, forceVendor);
    QFETCH(QStringList, args);
    QFETCH(QStringList, expected);

    FMConst::FORCE_FASTBOOT_VENDOR_ID = forceVendor;
    const FlashDevicePtr device = deviceFor(kind, serial);
    LogCapture log;
    // Both results start with the opposite of what a refusal has to leave behind, so a refusal
    // that did not touch them would be noticed.
    QString output = QStringLiteral("stale");
    bool ok = true;
    const bool adb = tool == QLatin1String("adb");
    int result = 0;
    if (kind == DeviceKind::None)
        result = adb ? FlashUtils::executeAdbCmd(args, 10000, false, &ok, output)
                     : FlashUtils::executeFastbootCmd(args, 10000, false, &ok, output);
    else
        result = adb ? FlashUtils::executeAdbCmd(device, args, 10000, false, &ok, output)
                     : FlashUtils::executeFastbootCmd(device, args, 10000, false, &ok, output);

    const QList<FakePhones::Call> calls = m_world.calls(tool);
    // A refusal has to show everywhere at once: no process started, -1, ok false, the stale output
    // emptied, and one logged error that names the tool.
    if (expected.isEmpty()) {
        QVERIFY(calls.isEmpty());
        QCOMPARE(result, -1);
        QVERIFY(!ok);
        QVERIFY(output.isEmpty());
        QCOMPARE(log.countContaining(LOGLEVEL::ERROR, QStringLiteral("Cannot run ") + tool), 1);
    } else {
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().args, expected);
        // Any exit code will do, as this slot is about the arguments; a negative result would mean
        // that the run did not finish.
        QVERIFY(result >= 0);
    }
}

void TestFlashUtils::outputAndSuccess()
{
    const FlashDevicePtr device =
        makeDevice(TestPort::Usb, QStringLiteral("R1234567"), FlashTypes::MOS);
    QString output;
    bool ok = false;
    // The result is the exit code of the tool, and ok is true for 0.
    QCOMPARE(FlashUtils::executeAdbCmd(device,
                                       {QStringLiteral("shell"), QStringLiteral("getprop"),
                                        QStringLiteral("ro.bootmode")},
                                       10000, false, &ok, output),
             0);
    QVERIFY(ok);
    QCOMPARE(output.trimmed(), QStringLiteral("normal"));

    // A failing run passes its exit code on.
    const FlashDevicePtr unknown =
        makeDevice(TestPort::Usb, QStringLiteral("NOSUCH"), FlashTypes::MOS);
    // 1 is the exit code of the tool itself, unlike the -1 of a run that was refused or stopped.
    // ok is still true from the run above, so false has to come from this one.
    QCOMPARE(FlashUtils::executeAdbCmd(unknown, {QStringLiteral("get-state")}, 10000, false, &ok,
                                       output),
             1);
    QVERIFY(!ok);
    // The tool's error text reaches the caller through the same output as its normal text.
    QVERIFY(output.contains(QStringLiteral("error: device 'NOSUCH' not found")));
}

void TestFlashUtils::timeOut()
{
    // Makes the fake adb hang on this command, so only the limit of 300 ms can end the run.
    m_world.addFault(QString(), FakePhones::Fault::hang(QStringLiteral("get-state")));
    const FlashDevicePtr device =
        makeDevice(TestPort::Usb, QStringLiteral("R1234567"), FlashTypes::MOS);
    QString output = QStringLiteral("stale");
    bool ok = true;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(
        FlashUtils::executeAdbCmd(device, {QStringLiteral("get-state")}, 300, false, &ok, output),
        -1);
    // Far above 300 ms to allow for a slow machine, yet low enough to fail if the runner waited
    // for the hanging program.
    QVERIFY(timer.elapsed() < 5000);
    QVERIFY(!ok);
    // To the caller a timeout looks like a refusal: -1, ok false and the stale text gone.
    QVERIFY(output.isEmpty());
}

QTEST_GUILESS_MAIN(TestFlashUtils)
#include "tst_flashutils.moc"
