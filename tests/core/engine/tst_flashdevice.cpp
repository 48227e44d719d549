/*
 * Checks FlashDevice and its PortNumber with no phone, tool or engine behind them. Ports are built
 * from ids, text or address bytes and must convert back without loss; devices are built from a
 * hand-made scan record and then changed through their setters. Signal spies show which changes
 * are announced, and runner objects show when a device accepts, keeps or releases its runner. Two
 * tests use threads, for a lock that must not be held during a release and for the shared list of
 * property names. The last one looks up the types by name in Qt's type system.
 */
#include "core/engine/flashdevice.h"
#include "core/engine/flashrunner.h"

#include <QMap>
#include <QMetaType>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

using PortNumber = FlashDevice::PortNumber;


namespace {

// Stands in for what a scan would report. The port is 1/2/3 for each device built here, so tests
// that need distinct ports have to make their own. The null first argument leaves the device
// without an owner to call back.
FlashDevicePtr makeDevice(FlashTypes::State state, const QString &serial, int slot = 0)
{
    FlashDevice::DeviceProp prop;
    prop.port = PortNumber(Q_UINT64_C(0x0200000000002011), PortNumber::Usb2_0);
    prop.serial = serial;
    prop.state = state;
    prop.vendorName = QStringLiteral("Vendor");
    prop.productName = QStringLiteral("Product line");
    return FlashDevicePtr::create(nullptr, prop, slot);
}

} // namespace

class TestFlashDevice : public QObject
{
    Q_OBJECT

private slots:
    void portText_data();
    void portText();
    void portFromText_data();
    void portFromText();
    void usbVersionText_data();
    void usbVersionText();
    void portIdentityIgnoresVersion();
    void deviceGetters();

    void serials_data();
    void serials();
    void recordFromScan();
    void flashState_data();
    void flashState();
    void busyIfFlashing_data();
    void busyIfFlashing();
    void flashFile();
    void releasingLastRunnerReferenceDoesNotDeadlock();
    void propertyKeysFilledOnceAcrossThreads();
    void metaTypes_data();
    void metaTypes();
};

void TestFlashDevice::portText_data()
{
    // The type column holds the connection type as a number: 0 invalid, 1 USB, 2 Ethernet, 3
    // virtual.
    QTest::addColumn<quint64>("id");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("uniqueText");

    // Bytes 0 to 7 of the id are written least significant first in comments.
    QTest::newRow("usb-1/2/3") << Q_UINT64_C(0x0200000000002011) << 1 << "1/2/3"
                               << "1120000000000002"; // 11 20 .. 02
    // A USB id is a row of nibbles, the high one of each byte first, and byte 7 holds n, the
    // number of steps after the first. The text is p0, then each further nibble plus one. Here
    // byte 0 is 20, so p0 = 2 and p1 = 0, and n = 1 gives "2/1". In the row above 1, 1, 2 with n =
    // 2 gives "1/2/3".
    QTest::newRow("usb-2/1") << Q_UINT64_C(0x0100000000000020) << 1 << "2/1"
                             << "2000000000000001"; // 20 00 .. 01
    QTest::newRow("ipv4-192.168.42.1") << Q_UINT64_C(0x012AA8C0) << 2 << "192.168.42.1"
                                       << "c0a82a0100000000";
    // A zero inside the address must not be taken for its end: the bytes 0a 00 00 05 still read as
    // 10.0.0.5.
    QTest::newRow("ipv4-zero-middle") << Q_UINT64_C(0x0500000A) << 2 << "10.0.0.5"
                                      << "0a00000500000000";
    // The virtual port has all 64 bits set and prints as -1 whatever the USB rules would make of
    // its nibbles.
    QTest::newRow("virtual") << ~Q_UINT64_C(0) << 3 << "-1" << "ffffffffffffffff";
    // Id 0 is a valid USB port with n = 0, so the path is p0 alone.
    QTest::newRow("id-0-usb") << Q_UINT64_C(0) << 1 << "0" << "0000000000000000";
    // The bytes of 10.0.0.0: byte 3 is zero, so the USB form prints p0 only.
    QTest::newRow("id-10-invalid") << Q_UINT64_C(10) << 0 << "0" << "0a00000000000000";
    // p15 = 15: sixteen elements, the last one p15 itself plus one.
    QTest::newRow("usb-p15-15") << Q_UINT64_C(0x0F00000000000000) << 1
                                << "0/1/1/1/1/1/1/1/1/1/1/1/1/1/1/16" << "000000000000000f";
    // n = 1 but p5 is set: nibbles beyond the path must be zero.
    QTest::newRow("usb-garbage-beyond-path") << Q_UINT64_C(0x0100000000050010) << 0 << "1/1"
                                             << "1000050000000001";
    // Ethernet-looking, but bytes 4 to 7 are not zero.
    QTest::newRow("high-bytes-invalid") << Q_UINT64_C(0x00000010012AA8C0) << 0 << "192.168.42.1"
                                        << "c0a82a0110000000";
}

void TestFlashDevice::portText()
{
    QFETCH(quint64, id);
    QFETCH(int, type);
    QFETCH(QString, text);
    QFETCH(QString, uniqueText);
    // The type is worked out from the id; the USB version passed in plays no part in it, which is
    // why the Ethernet and virtual rows can use it too.
    const PortNumber port(id, PortNumber::Usb2_0);
    QCOMPARE(int(port.getConnectionType()), type);
    QCOMPARE(port.toString(), text);
    // The id is kept bit for bit, even for the rows whose type is invalid.
    QCOMPARE(port.uniqueId(), id);
    QCOMPARE(port.uniqueIdToString(), uniqueText);
    // The text form reads back to the same port.
    QCOMPARE(PortNumber(uniqueText, PortNumber::Usb3_0).uniqueId(), id);
}

void TestFlashDevice::portFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint64>("id");
    QTest::newRow("ipv4-lower") << "c0a82a0100000000" << PortNumber(192, 168, 42, 1).uniqueId();
    QTest::newRow("ipv4-upper") << "C0A82A0100000000" << PortNumber(192, 168, 42, 1).uniqueId();
    QTest::newRow("two-non-hex") << "zz" << Q_UINT64_C(0);
    QTest::newRow("empty") << "" << Q_UINT64_C(0);
    // A pair with a bad digit leaves its own byte zero and the reading goes on: "g0" would be byte
    // 1, while the final 02 still lands in byte 7.
    QTest::newRow("bad-pair-left-zero") << "11g0000000000002" << Q_UINT64_C(0x0200000000000011);
    // A lone last digit is dropped: "112" gives byte 0 = 11 and nothing for the 2.
    QTest::newRow("short-text") << "112" << Q_UINT64_C(0x11);
    // Eight bytes fill the id, so text after the sixteenth digit has no effect.
    QTest::newRow("tail-ignored") << "1120000000000002ffff" << Q_UINT64_C(0x0200000000002011);
    QTest::newRow("virtual") << "ffffffffffffffff" << ~Q_UINT64_C(0);
}

void TestFlashDevice::portFromText()
{
    QFETCH(QString, text);
    QFETCH(quint64, id);
    const PortNumber port(text, PortNumber::Usb1_1);
    QCOMPARE(port.uniqueId(), id);
    // The text carries no USB version; it comes from the second argument, even when the text is
    // bad.
    QCOMPARE(port.getUSBVersion(), PortNumber::Usb1_1);
}

void TestFlashDevice::usbVersionText_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("text");
    QTest::newRow("unknown") << 0 << "USB Unknown version";
    QTest::newRow("1.1") << 1 << "USB 1.1";
    QTest::newRow("2.0") << 2 << "USB 2.0";
    // The text is compared exactly, both blanks included.
    QTest::newRow("3.0-two-blanks") << 3 << "USB  3.0";
    // A value outside the known versions gives the same text as 0.
    QTest::newRow("out-of-range") << 7 << "USB Unknown version";
}

void TestFlashDevice::usbVersionText()
{
    QFETCH(int, version);
    QFETCH(QString, text);
    QCOMPARE(PortNumber(0, PortNumber::USBPortVersion(version)).getUSBVersionString(), text);
}

void TestFlashDevice::portIdentityIgnoresVersion()
{
    // Same id, different USB version. A map keyed by port has to find the same entry whichever
    // version was reported.
    const PortNumber a(Q_UINT64_C(0x0200000000002011), PortNumber::Usb2_0);
    const PortNumber b(Q_UINT64_C(0x0200000000002011), PortNumber::Usb3_0);
    QVERIFY(a == b);
    QVERIFY(!(a != b));
    QVERIFY(!(a < b) && !(b < a));
    // Equal keys must hash alike, or QHash would file them as two entries despite operator==.
    QCOMPARE(qHash(a), qHash(b));
    QMap<PortNumber, int> map;
    map.insert(a, 1);
    // Replaces the value stored under a. If operator< looked at the version, the map would hold
    // two entries for one socket.
    map.insert(b, 2);
    QCOMPARE(map.size(), 1);
    QHash<PortNumber, int> hash;
    hash.insert(a, 1);
    hash.insert(b, 2);
    QCOMPARE(hash.size(), 1);
    // Ordered as unsigned ids: the virtual port (all ones) sorts last.
    QVERIFY(PortNumber(1, PortNumber::Usb2_0) < PortNumber());
    // The second id has its top bit set. Compared as signed numbers it would be negative and sort
    // first, and so would the virtual port.
    QVERIFY(PortNumber(0x0100000000000000ULL, PortNumber::Usb2_0) <
            PortNumber(0x8000000000000000ULL, PortNumber::Usb2_0));
}

void TestFlashDevice::deviceGetters()
{
    QCOMPARE(PortNumber().toString(), QStringLiteral("-1"));
    QVERIFY(PortNumber().isVirtualPort());
    const PortNumber ethernet(192, 168, 42, 1);
    // The four address bytes go into bytes 0 to 3, first one lowest: 192 is C0, 168 is A8, 42 is
    // 2A, 1 is 01.
    QCOMPARE(ethernet.uniqueId(), Q_UINT64_C(0x012AA8C0));
    QCOMPARE(ethernet.getConnectionType(), PortNumber::EthernetConnection);

    FlashDevice::DeviceProp prop;
    // A fresh record has null strings and the virtual port, so a record that was not filled in
    // cannot pass for port 0, which is a valid USB id.
    QVERIFY(prop.serial.isNull() && prop.vendorId.isNull());
    QVERIFY(prop.port.isVirtualPort());
    prop.port = ethernet;
    prop.state = FlashTypes::MOS;
    // The third argument is the slot number, separate from the physical port.
    const FlashDevicePtr device = FlashDevicePtr::create(nullptr, prop, 4);
    QCOMPARE(device->getPort().uniqueId(), ethernet.uniqueId());
    QCOMPARE(device->getVirtualPort(), 4);
    QCOMPARE(device->getVirtualPortStr(), QStringLiteral("#4"));
    QCOMPARE(FlashDevicePtr::create(nullptr, prop, -1)->getVirtualPortStr(), QStringLiteral("#-1"));

    // Both values are set in one call; this pair leaves the device with no physical port and no
    // slot.
    device->setPorts(PortNumber(), -1);
    QVERIFY(device->getPort().isVirtualPort());
    QCOMPARE(device->getVirtualPort(), -1);
}

void TestFlashDevice::serials_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("extraSoc");     // set after construction; null: none
    QTest::addColumn<QString>("androidAfter"); // replaces the Android serial; "keep" keeps it
    // The current serial is the one usable in the present mode and is null while disconnected. The
    // available serial is the best one known and survives a disconnect.
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("available");

    QTest::newRow("dnx_fw-connected") << int(FlashTypes::DNX_FW) << true << QString() << "keep"
                                      << "SCAN1" << "SCAN1";
    QTest::newRow("dnx_fw-disconnected") << int(FlashTypes::DNX_FW) << false << QString() << "keep"
                                         << QString() << "SCAN1";
    QTest::newRow("pos-connected") << int(FlashTypes::POS) << true << "SOC9" << "keep" << "SCAN1"
                                   << "SCAN1";
    // With both serials known and no connection, the Android one wins for the available serial;
    // the SoC serial is the fallback in the next row.
    QTest::newRow("pos-disconnected-both") << int(FlashTypes::POS) << false << "SOC9" << "keep"
                                           << QString() << "SCAN1";
    QTest::newRow("pos-disconnected-no-android") << int(FlashTypes::POS) << false << "SOC9" << ""
                                                 << QString() << "SOC9";
    QTest::newRow("mos-connected-no-android") << int(FlashTypes::MOS) << true << "SOC9" << ""
                                              << "" << "";
}

void TestFlashDevice::serials()
{
    QFETCH(int, state);
    QFETCH(bool, connected);
    QFETCH(QString, extraSoc);
    QFETCH(QString, androidAfter);
    QFETCH(QString, current);
    QFETCH(QString, available);

    const FlashDevicePtr device = makeDevice(FlashTypes::State(state), QStringLiteral("SCAN1"));
    // The scan's serial lands in the one field its mode names.
    if (state == FlashTypes::DNX_FW) {
        QVERIFY(device->getAndroidSerial().isEmpty());
        QCOMPARE(device->getSocSerial(), QStringLiteral("SCAN1"));
    } else {
        QCOMPARE(device->getAndroidSerial(), QStringLiteral("SCAN1"));
        QVERIFY(device->getSocSerial().isEmpty());
    }
    // A null column means the setter is not called. An empty text would be set, so isNull is the
    // right test, not isEmpty.
    if (!extraSoc.isNull())
        device->setSocSerial(extraSoc);
    if (androidAfter != QLatin1String("keep"))
        device->setAndroidSerial(androidAfter);
    // Set last, because a new device starts out disconnected and the connection decides which
    // serial counts as current.
    device->setConnected(connected);
    QCOMPARE(device->isConnected(), connected);
    QCOMPARE(device->getCurrentSerial(), current);
    // QString treats null and empty as equal, so the comparison above cannot tell "not connected"
    // from "connected without a serial". This one can.
    QCOMPARE(device->getCurrentSerial().isNull(), current.isNull());
    QCOMPARE(device->getAvailableSerial(), available);
}

void TestFlashDevice::recordFromScan()
{
    const FlashDevicePtr device = makeDevice(FlashTypes::MOS, QStringLiteral("A1"), 3);
    QCOMPARE(device->getState(), FlashTypes::MOS);
    QCOMPARE(device->getFlashState(), FlashDevice::Idle);
    // -1 stands for a battery level not yet read, as 0 would be a real level.
    QCOMPARE(device->getBatteryLevel(), -1);
    QVERIFY(!device->isConnected());
    QVERIFY(!device->statusLocked());
    QVERIFY(device->getFlashFile().isNull());

    // The local is a copy: changing it does not touch the device until setSpid stores it.
    Spid spid = device->getSpid();
    QCOMPARE(spid.vendor, QStringLiteral("Vendor"));
    QCOMPARE(spid.product_line, QStringLiteral("Product line"));
    // The scan record supplies just the vendor and product names; the other fields checked here
    // stay null.
    QVERIFY(spid.vendor_id.isNull() && spid.platform_family.isNull() && spid.hardware.isNull());
    spid.hardware_id = QStringLiteral("hw-7");
    device->setSpid(spid);
    Spid out;
    // The second form of the getter fills a caller's object. It must show the changed field as
    // well as those that came from the scan.
    device->getSpid(out);
    QCOMPARE(out.hardware_id, QStringLiteral("hw-7"));
    QCOMPARE(out.vendor, QStringLiteral("Vendor"));

    QVERIFY(device->getAndroidDeviceProperty(QStringLiteral("ro.build.date")).isNull());
    device->setAndroidDeviceProperty(QStringLiteral("ro.build.date"), QStringLiteral("today"));
    // A second value for the same key replaces the first.
    device->setAndroidDeviceProperty(QStringLiteral("ro.build.date"), QStringLiteral("tomorrow"));
    QCOMPARE(device->getAndroidDeviceProperty(QStringLiteral("ro.build.date")),
             QStringLiteral("tomorrow"));
    device->clearAndroidDeviceProperties();
    // After clearing, a property reads as null again, the same as one that was not set.
    QVERIFY(device->getAndroidDeviceProperty(QStringLiteral("ro.build.date")).isNull());

    device->lockStatus();
    QVERIFY(device->statusLocked());
    device->unlockStatus();
    QVERIFY(!device->statusLocked());

    // Also a copy, so the changed flag reaches the device through setDeviceProp.
    FlashDevice::DeviceProp prop = device->getDeviceProp();
    QCOMPARE(prop.serial, QStringLiteral("A1"));
    prop.useDownloaderReboot = true;
    device->setDeviceProp(prop);
    QVERIFY(device->getDeviceProp().useDownloaderReboot);
    device->setState(FlashTypes::POS);
    QCOMPARE(device->getState(), FlashTypes::POS);
    device->setBatteryLevel(85);
    QCOMPARE(device->getBatteryLevel(), 85);
}

// Each row: the states set in turn, and the text and isFlashing after the last.
void TestFlashDevice::flashState_data()
{
    QTest::addColumn<QList<int>>("states");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("flashing");
    // The numbers are 0 Idle, 1 Busy and 2 Flashing. Idle is also the starting state, so this row
    // sets what is already there and still expects a signal.
    QTest::newRow("idle-again-still-emits") << QList<int>{0} << "Idle" << false;
    // Busy counts as flashing too, so isFlashing stays true from preparation through a cancel
    // until the device is idle.
    QTest::newRow("busy") << QList<int>{1} << "Busy" << true;
    QTest::newRow("flashing") << QList<int>{1, 2} << "Flashing" << true;
    QTest::newRow("full-flash") << QList<int>{1, 2, 0} << "Idle" << false;
    QTest::newRow("cancelled") << QList<int>{1, 2, 1, 0} << "Idle" << false;
    QTest::newRow("same-twice") << QList<int>{2, 2} << "Flashing" << true;
    // A value without a name is stored and announced like the others, but does not count as
    // flashing.
    QTest::newRow("unknown-value") << QList<int>{7} << "Unknown state" << false;
}

void TestFlashDevice::flashState()
{
    QFETCH(QList<int>, states);
    QFETCH(QString, text);
    QFETCH(bool, flashing);
    const FlashDevicePtr device = makeDevice(FlashTypes::POS, QStringLiteral("A1"));
    QSignalSpy spy(device.data(), &FlashDevice::flashStateChanged);
    for (int state : states)
        device->setFlashState(FlashDevice::FlashState(state));
    // One signal per call, in order and with the value that was set; repeated values are not
    // merged.
    QCOMPARE(spy.size(), states.size());
    for (int i = 0; i < states.size(); ++i)
        QCOMPARE(int(spy.at(i).at(0).value<FlashDevice::FlashState>()), states.at(i));
    QCOMPARE(device->getFlashStateString(), text);
    QCOMPARE(device->isFlashing(), flashing);
}

void TestFlashDevice::busyIfFlashing_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<bool>("askForOtherRunner");
    // The expected return value. It means the request was accepted, not that the state differs:
    // the busy row returns true and signals once more while staying Busy.
    QTest::addColumn<bool>("changed");
    QTest::newRow("idle-stays-idle") << 0 << false << false;
    QTest::newRow("busy-stays-busy") << 1 << false << true;
    QTest::newRow("flashing-becomes-busy") << 2 << false << true;
    // Naming a runner limits the request to that runner's flash. A late cancel for an earlier
    // runner must not stop the one now in progress.
    QTest::newRow("other-runners-flash-kept") << 2 << true << false;
}

void TestFlashDevice::busyIfFlashing()
{
    QFETCH(int, from);
    QFETCH(bool, askForOtherRunner);
    QFETCH(bool, changed);
    const FlashDevicePtr device = makeDevice(FlashTypes::POS, QStringLiteral("A1"));
    const auto current = QSharedPointer<FlashRunner>::create();
    const auto other = QSharedPointer<FlashRunner>::create();
    // The runner is stored before the state is set, because setFlashFile is ignored while the
    // device is Flashing.
    device->setFlashFile(current);
    device->setFlashState(FlashDevice::FlashState(from));
    QSignalSpy spy(device.data(), &FlashDevice::flashStateChanged);
    // A null argument means whichever runner the device has.
    QCOMPARE(device->setBusyIfFlashing(askForOtherRunner ? other.data() : nullptr), changed);
    QCOMPARE(spy.size(), changed ? 1 : 0);
    QCOMPARE(int(device->getFlashState()), changed ? 1 : from);
    // Asking for the current runner itself is a plain cancel.
    if (from != 0)
        QVERIFY(device->setBusyIfFlashing(current.data()));
    device->setFlashState(FlashDevice::Idle);
}

void TestFlashDevice::flashFile()
{
    const FlashDevicePtr device = makeDevice(FlashTypes::POS, QStringLiteral("A1"));
    const auto first = QSharedPointer<FlashRunner>::create();
    const auto second = QSharedPointer<FlashRunner>::create();
    device->setFlashFile(first);
    QCOMPARE(device->getFlashFile(), first);
    device->setFlashState(FlashDevice::Flashing);
    // The current runner must stay reachable for as long as it flashes, so neither a new one nor
    // an empty pointer, as tried next, can displace it.
    device->setFlashFile(second); // ignored while flashing
    QCOMPARE(device->getFlashFile(), first);
    device->setFlashFile({});
    QCOMPARE(device->getFlashFile(), first);
    // Busy counts as flashing for isFlashing but does not protect the runner: from here on it can
    // be replaced and cleared.
    device->setFlashState(FlashDevice::Busy);
    device->setFlashFile(second);
    QCOMPARE(device->getFlashFile(), second);
    device->setFlashFile({});
    QVERIFY(device->getFlashFile().isNull());
}

// The device's reference may be the runner's last one; the runner's destructor
// reads the device, so the reference must be dropped outside the device's lock.
void TestFlashDevice::releasingLastRunnerReferenceDoesNotDeadlock()
{
    const FlashDevicePtr device = makeDevice(FlashTypes::POS, QStringLiteral("A1"));
    {
        // The local pointer ends with this block, so the device's reference becomes the last one
        // and clearing it destroys the runner.
        const auto runner = QSharedPointer<FlashRunner>::create(device, FlashConfigurationPtr());
        device->setFlashFile(runner);
    }
    // In the Flashing state setFlashFile would be ignored and the runner would live on, so the
    // test would prove nothing.
    device->setFlashState(FlashDevice::Busy);
    QSignalSpy spy(device.data(), &FlashDevice::flashStateChanged);
    std::atomic<bool> done{false};
    // Run on a second thread so that a deadlock shows up as a time-out in the main thread instead
    // of hanging the whole test.
    std::thread worker([&] {
        device->setFlashFile({});
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done.load(), 5000);
    worker.join();
    QVERIFY(device->getFlashFile().isNull());
    // The dying runner was no longer the device's current one: no state change.
    QCOMPARE(device->getFlashState(), FlashDevice::Busy);
    QCOMPARE(spy.size(), 0);
}

void TestFlashDevice::propertyKeysFilledOnceAcrossThreads()
{
    // The order counts as well as the names, since whole lists are compared. A list appended to
    // twice would hold twelve entries instead of six and fail.
    const QStringList expected{"gsm.version.baseband",         "persist.radio.device.imei",
                               "ro.build.date",                "ro.build.version.incremental",
                               "ro.build.fingerprint",         "sys.morvel.version"};
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int i = 0; i < 8; ++i) {
        // i is captured by value because the loop changes it while the threads run; the other two
        // outlive the threads, which are joined before the function returns.
        threads.emplace_back([&good, &expected, i] {
            const FlashDevicePtr device = makeDevice(FlashTypes::MOS, QString::number(i), i);
            // Read after the device has been built: by then the list must be complete, even if
            // another thread is building its device at the same moment.
            if (FlashDevice::Property_Keys == expected)
                ++good;
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(good.load(), 8);
    QCOMPARE(FlashDevice::Property_Keys, expected);
}

void TestFlashDevice::metaTypes_data()
{
    // The name is the spelling used in the code; the canonical name is taken from the type itself.
    // They can differ for an alias such as FlashDevicePtr.
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("canonical");
    QTest::newRow("port") << QByteArray("FlashDevice::PortNumber")
                          << QByteArray(QMetaType::fromType<FlashDevice::PortNumber>().name());
    QTest::newRow("device-ptr") << QByteArray("FlashDevicePtr")
                                << QByteArray(QMetaType::fromType<FlashDevicePtr>().name());
    QTest::newRow("device-ptr-ptr") << QByteArray("FlashDevicePtr*")
                                    << QByteArray(QMetaType::fromType<FlashDevicePtr *>().name());
    QTest::newRow("flash-state") << QByteArray("FlashDevice::FlashState")
                                 << QByteArray(QMetaType::fromType<FlashDevice::FlashState>().name());
    QTest::newRow("mode") << QByteArray("FlashTypes::State")
                          << QByteArray(QMetaType::fromType<FlashTypes::State>().name());
    QTest::newRow("scan-result") << QByteArray("FlashDevice::DeviceProp")
                                 << QByteArray(QMetaType::fromType<FlashDevice::DeviceProp>().name());
}

void TestFlashDevice::metaTypes()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, canonical);
    // Lookup by text finds only types that have been registered, which is what a queued signal or
    // an invocation by type name depends on. An alias must lead to the same type as its full name.
    const QMetaType type = QMetaType::fromName(name);
    QVERIFY2(type.isValid(), name.constData());
    QCOMPARE(QByteArray(type.name()), canonical);
}

QTEST_GUILESS_MAIN(TestFlashDevice)
#include "tst_flashdevice.moc"
