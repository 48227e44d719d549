// The device scan thread against the fake phone tools and a fake sysfs tree: the
// mode of every kind of phone, the map changes a pass reports, the programs a pass
// runs, scan blocking, waitForScan, the period and the plug notifications.
#include "core/engine/qdevicemanager.h"
#include "core/engine/usbportmap.h"
#include "core/runtime/fmconst.h"
#include "tests/core/engine/fakeusbphones.h"
#include "tests/fakes/fakephones.h"
#include "tests/platform/fakesysfs/fakesysfs.h"
#include "tests/support/logcapture.h"
#include "tests/support/testfiles.h"
#include "tests/support/threadspy.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using PortNumber = FlashDevice::PortNumber;
using DeviceProp = FlashDevice::DeviceProp;

namespace {

// Long enough that no pass runs unless a test asks for one.
constexpr int kQuietPeriodMs = 600000;

// Unpacks the first argument of each recorded new_device, in the order emitted, so index 0 is the
// first device reported and last() the newest.
QList<DeviceProp> propsOf(const ThreadSpy &spy)
{
    QList<DeviceProp> props;
    for (const QList<QVariant> &arguments : spy)
        props << arguments.at(0).value<DeviceProp>();
    return props;
}

// The same for device_lost, whose first argument is just the port, as the device itself is gone.
QList<PortNumber> portsOf(const ThreadSpy &spy)
{
    QList<PortNumber> ports;
    for (const QList<QVariant> &arguments : spy)
        ports << arguments.at(0).value<PortNumber>();
    return ports;
}

// Splits each pair at its first '=' and keeps blanks, so "ro.bootmode=  Normal " gives the value "
// Normal ". Each pair needs a '='. Results are appended to out, so a caller that uses the same
// list again has to clear it first.
QStringList keyValues(const QStringList &pairs, QList<std::pair<QString, QString>> &out)
{
    for (const QString &pair : pairs) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        out.append({pair.left(eq), pair.mid(eq + 1)});
    }
    return pairs;
}

} // namespace

// Runs a real QDeviceManager whose scan thread looks at a fake sysfs tree and calls fake adb and
// fastboot programs. A test sets up phones, starts the manager, waits for its first pass, changes
// the phones and asks for another pass with waitForScan(). Since the normal period is ten minutes,
// passes happen when a test causes them, which is what makes exact signal counts possible. Signals
// are collected by spies created before the pass they are meant to see.
class TestQDeviceManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void modes_data();
    void modes();
    void firstPassReportsEveryDevice();
    void mapChanges();
    void serialRules();
    void usbVersionIsNoChange();
    void lostComesBeforeNew();
    void programsPerPass_data();
    void programsPerPass();
    void unplaceableLocationWarnsOnce();
    void usbPortMap();
    void blockScanTwoHolders();
    void waitForScanLogs();
    void setPeriod_data();
    void setPeriod();
    void plugNotifications();
    void startStopCycles();

private:
    // Each call gives a new manager that is not yet scanning, so spies and log captures can be
    // attached before start().
    std::unique_ptr<QDeviceManager> makeManager();
    // Starts the manager and waits for its first pass.
    bool start(QDeviceManager &manager);

    // m_phones is built on references to the other two, so it is created last and released first.
    std::unique_ptr<FakePhones> m_world;
    std::unique_ptr<FakeSysfs> m_sysfs;
    std::unique_ptr<FakeUsbPhones> m_phones;
};

void TestQDeviceManager::initTestCase()
{
    // The tool paths are set once for the whole run, while the phones behind them are made anew
    // for each test.
    QVERIFY(FMConst::setTool(QStringLiteral("adb"), FakePhones::adbPath()));
    QVERIFY(FMConst::setTool(QStringLiteral("fastboot"), FakePhones::fastbootPath()));
    // Has to be set before any manager is built. The "same" row of setPeriod() relies on a new
    // manager already having this period.
    FMConst::DEVICE_SCAN_PERIOD = kQuietPeriodMs;
}

void TestQDeviceManager::init()
{
    m_world = std::make_unique<FakePhones>();
    m_sysfs = std::make_unique<FakeSysfs>();
    QVERIFY(m_world->isValid());
    QVERIFY(m_sysfs->isValid());
    m_phones = std::make_unique<FakeUsbPhones>(*m_world, *m_sysfs);
}

void TestQDeviceManager::cleanup()
{
    // Released before the world and the tree it refers to.
    m_phones.reset();
    m_sysfs.reset();
    m_world.reset();
    // These settings are global to the program, and single tests change them. Putting them back
    // here, and not at the end of a test, also covers a test that leaves early at a failed check.
    FMConst::FORCE_FASTBOOT_VENDOR_ID = false;
    FMConst::FASTBOOT_VENDOR_ID = FMConst::DEFAULT_FASTBOOT_VENDOR_ID;
    FMConst::USB_MAP_ENABLED = false;
    FMConst::scanUSBDevicesOnPlug = true;
    // plugNotifications() measures against these two delays, so its limits have to change along
    // with them.
    FMConst::SCAN_ON_PLUG_DELAY = 500;
    FMConst::SCAN_ON_UNPLUG_DELAY = 100;
}

std::unique_ptr<QDeviceManager> TestQDeviceManager::makeManager()
{
    // The Null backend leaves plug events to the simulate calls of the tests, so devices on the
    // real machine do not start a pass.
    return std::make_unique<QDeviceManager>(PlugNotifier::Backend::Null, m_sysfs->root());
}

bool TestQDeviceManager::start(QDeviceManager &manager)
{
    // The spy exists before the scan starts, so a quick first pass is not missed.
    ThreadSpy done(&manager, &QDeviceManager::scanDone);
    manager.startScan();
    // The count is looked at first because the pass may already be over, and with the ten-minute
    // period no second one would come within the 10 seconds.
    return done.count() > 0 || done.wait(10000);
}

// One row per situation of a single phone at 1-2. The ids are left at -1 where the mode's usual
// ones will do, and a state of -1 says that the scan must leave the phone out. Properties are what
// the phone itself answers, while values are settings of the fake phone, such as how it is listed.
void TestQDeviceManager::modes_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("vendorId"); // -1: the mode's own ids
    QTest::addColumn<int>("productId");
    QTest::addColumn<QString>("socSerial");
    QTest::addColumn<QStringList>("properties");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("forcedVendor");
    QTest::addColumn<int>("state"); // -1: not in the scan
    QTest::addColumn<QString>("serial");
    QTest::addColumn<bool>("downloaderReboot");

    const int no = -1;
    const QStringList none;
    const QString phone = QStringLiteral("R1234567");
    // Taken from the manager's own table, so the row follows that table if its first entry
    // changes.
    const int dnxVendor = QDeviceManager::downloadModeIds().first().vendorId;
    const int dnxProduct = QDeviceManager::downloadModeIds().first().productId;

    // A phone listed by fastboot is normally POS here, but the download-mode id pair takes
    // precedence and makes it DNX_FW.
    QTest::newRow("download-pair-listed-by-fastboot")
        << "pos" << dnxVendor << dnxProduct << "" << none << none << "" << int(FlashTypes::DNX_FW)
        << phone << false;
    QTest::newRow("dnx_fw-soc-serial") << "dnx_fw" << no << no << "SOC0042" << none << none << ""
                                       << int(FlashTypes::DNX_FW) << "SOC0042" << false;
    // Without a soc serial the device is still reported, with "?" in place of the serial.
    QTest::newRow("dnx_fw-no-serial") << "dnx_fw" << no << no << "" << none << none << ""
                                      << int(FlashTypes::DNX_FW) << "?" << false;
    QTest::newRow("pos") << "pos" << no << no << "" << none << none << "" << int(FlashTypes::POS)
                         << phone << false;
    QTest::newRow("dnx_os") << "dnx_os" << no << no << "" << none << none << ""
                            << int(FlashTypes::DNX_OS) << phone << false;
    // The product id differs from the usual one for this mode, yet the phone is still found as
    // POS.
    QTest::newRow("fastboot-other-product") << "pos" << 0x8087 << 0x0a66 << "" << none << none << ""
                                            << int(FlashTypes::POS) << phone << false;
    // The listing gives the serial in lower case with blanks behind it. It still has to match the
    // one in the tree, and the reported serial is the tree's spelling.
    QTest::newRow("fastboot-other-case-and-blanks")
        << "dnx_os" << no << no << "" << none << QStringList{"listed_serial=r1234567  "} << ""
        << int(FlashTypes::DNX_OS) << phone << false;
    QTest::newRow("mos") << "mos" << no << no << "" << none << none << "" << int(FlashTypes::MOS)
                         << phone << false;
    QTest::newRow("cos") << "cos" << no << no << "" << none << none << "" << int(FlashTypes::COS)
                         << phone << false;
    QTest::newRow("ros") << "ros" << no << no << "" << none << none << "" << int(FlashTypes::ROS)
                         << phone << false;
    QTest::newRow("tos") << "tos" << no << no << "" << none << none << "" << int(FlashTypes::TOS)
                         << phone << false;
    // The boot mode alone is not enough: with ro.manufacturing at 0 the phone is left out of the
    // scan.
    QTest::newRow("fastboot-boot-not-manufacturing")
        << "mos" << no << no << "" << QStringList{"ro.bootmode=fastboot", "ro.manufacturing=0"}
        << none << "" << no << "" << false;
    // Blanks around the value and the capital letter make no difference to the match.
    QTest::newRow("Normal-with-blanks")
        << "mos" << no << no << "" << QStringList{"ro.bootmode=  Normal "} << none << ""
        << int(FlashTypes::MOS) << phone << false;
    // For "unknown" the answer to sys.boot_completed decides: 1 gives MOS, while 0 in the next row
    // leaves the phone out until a later pass.
    QTest::newRow("unknown-boot-completed")
        << "mos" << no << no << "" << QStringList{"ro.bootmode=unknown", "sys.boot_completed=1"}
        << none << "" << int(FlashTypes::MOS) << phone << false;
    QTest::newRow("unknown-still-booting")
        << "mos" << no << no << "" << QStringList{"ro.bootmode=unknown", "sys.boot_completed=0"}
        << none << "" << no << "" << false;
    QTest::newRow("boot-mode-not-known")
        << "mos" << no << no << "" << QStringList{"ro.bootmode=recovery"} << none << "" << no << ""
        << false;
    QTest::newRow("unauthorized") << "mos" << no << no << "" << none
                                  << QStringList{"adb_state=unauthorized"} << "" << no << ""
                                  << false;
    // A foreign vendor id keeps a phone out although its mode is mos. The next row forces that
    // same vendor, and the phone is then reported.
    QTest::newRow("other-vendor") << "mos" << 0x1234 << 0x0001 << "" << none << none << "" << no
                                  << "" << false;
    QTest::newRow("other-vendor-forced") << "mos" << 0x1234 << 0x0001 << "" << none << none
                                         << "0x1234" << int(FlashTypes::MOS) << phone << false;
    // This id pair sets useDownloaderReboot, but only a listing by fastboot makes it a device. The
    // next row has the same ids on a phone that is off, and nothing is reported.
    QTest::newRow("downloader-reboot-listed") << "pos" << 0x04e8 << 0x685d << "" << none << none
                                              << "" << int(FlashTypes::POS) << phone << true;
    QTest::newRow("downloader-reboot-not-listed")
        << "off" << 0x04e8 << 0x685d << "" << none << none << "" << no << "" << false;
}

void TestQDeviceManager::modes()
{
    QFETCH(QString, mode);
    QFETCH(int, vendorId);
    QFETCH(int, productId);
    QFETCH(QString, socSerial);
    QFETCH(QStringList, properties);
    QFETCH(QStringList, values);
    QFETCH(QString, forcedVendor);
    QFETCH(int, state);
    QFETCH(QString, serial);
    QFETCH(bool, downloaderReboot);

    const QString location = QStringLiteral("1-2");
    FakePhones::Phone phone;
    phone.serial = QStringLiteral("R1234567");
    phone.mode = mode;
    phone.socSerial = socSerial;
    phone.usbLocation = location;
    // The list serves twice: first for the properties, which go in before the phone is added, then
    // for the values, which are set by serial and so need the phone to exist.
    QList<std::pair<QString, QString>> pairs;
    keyValues(properties, pairs);
    for (const auto &[key, value] : pairs)
        phone.properties.insert(key, value);
    QVERIFY(m_phones->addPhone(phone));
    pairs.clear();
    keyValues(values, pairs);
    for (const auto &[key, value] : pairs)
        QVERIFY(m_world->setValue(phone.serial, key, value));
    if (vendorId >= 0) {
        // For a phone that is off, the node is put into the tree directly, at bus 1 port 2, which
        // is the same place as location 1-2.
        if (mode == QLatin1String("off")) {
            QVERIFY(!m_sysfs->addDevice(1, {2}, quint16(vendorId), quint16(productId), phone.serial)
                         .isEmpty());
        } else {
            m_phones->setUsbIds(phone.serial, mode, {quint16(vendorId), quint16(productId)});
        }
    }
    if (!forcedVendor.isEmpty()) {
        // cleanup() puts both settings back, and the fake tool's option goes away with m_world, so
        // the next row starts without a forced vendor.
        FMConst::FORCE_FASTBOOT_VENDOR_ID = true;
        FMConst::FASTBOOT_VENDOR_ID = forcedVendor;
        QVERIFY(m_world->setOption(QStringLiteral("accept_i"), QStringLiteral("1")));
    }

    auto manager = makeManager();
    ThreadSpy found(manager.get(), &QDeviceManager::new_device);
    QVERIFY(start(*manager));
    const QDeviceManager::ScanMap scan = manager->getDeviceLists();
    if (state < 0) {
        // The message names the serial of an unwanted device. The condition inside it keeps
        // first() from being called on an empty map.
        QVERIFY2(scan.isEmpty(), qPrintable(scan.isEmpty() ? QString() : scan.first().first));
        QCOMPARE(found.count(), 0);
        return;
    }
    QCOMPARE(found.count(), 1);
    const DeviceProp prop = propsOf(found).first();
    QCOMPARE(int(prop.state), state);
    QCOMPARE(prop.serial, serial);
    QCOMPARE(prop.port, FakeUsbPhones::portOf(location));
    QCOMPARE(prop.port.toString(), QStringLiteral("1/2"));
    QCOMPARE(prop.port.getUSBVersion(), PortNumber::Usb2_0); // "480" Mbit/s
    QCOMPARE(prop.useDownloaderReboot, downloaderReboot);
    QCOMPARE(prop.vendorName, QStringLiteral("Fakephone Inc."));
    QVERIFY(prop.productName.startsWith(QStringLiteral("Fakephone (")));
    const FakeUsbPhones::UsbIds ids =
        vendorId >= 0 ? FakeUsbPhones::UsbIds{quint16(vendorId), quint16(productId)}
                      : FakeUsbPhones::defaultIds(mode);
    // The ids are reported as hexadecimal text without prefix or leading zeros: 0x0a66 appears as
    // "a66" and 0x04e8 as "4e8".
    QCOMPARE(prop.vendorId, QString::number(ids.vendorId, 16));
    QCOMPARE(prop.productId, QString::number(ids.productId, 16));
    QCOMPARE(scan.size(), 1);
    // The map returned by getDeviceLists() has to carry the same serial as the signal.
    QCOMPARE(scan.first().first, serial);
}

// A first pass starts from an empty map, so each phone already plugged in counts as new. The hub
// and the keyboard are in the tree only to be passed over.
void TestQDeviceManager::firstPassReportsEveryDevice()
{
    QVERIFY(m_phones->addPhone(QStringLiteral("P1"), QStringLiteral("pos"), QStringLiteral("1-2")));
    QVERIFY(
        m_phones->addPhone(QStringLiteral("M1"), QStringLiteral("mos"), QStringLiteral("1-3.1")));
    // Neither a hub nor a phone of a known vendor counts.
    QVERIFY(m_sysfs->addRootHub(1));
    QVERIFY(!m_sysfs->addDevice(1, {4}, 0x046d, 0xc52b, QStringLiteral("KBD")).isEmpty());

    auto manager = makeManager();
    ThreadSpy found(manager.get(), &QDeviceManager::new_device);
    ThreadSpy lost(manager.get(), &QDeviceManager::device_lost);
    ThreadSpy updated(manager.get(), &QDeviceManager::device_updated);
    QVERIFY(start(*manager));
    QCOMPARE(found.count(), 2);
    QCOMPARE(lost.count(), 0);
    QCOMPARE(updated.count(), 1);
    // The first list holds the serial of the phone in pos mode and the second that of the phone in
    // mos mode.
    QCOMPARE(updated.first().at(0).toStringList(), QStringList{QStringLiteral("P1")});
    QCOMPARE(updated.first().at(1).toStringList(), QStringList{QStringLiteral("M1")});
    // In port order.
    QCOMPARE(propsOf(found).at(0).serial, QStringLiteral("P1"));
    QCOMPARE(propsOf(found).at(1).port.toString(), QStringLiteral("1/3/1"));

    // Nothing changed: nothing reported.
    manager->waitForScan();
    // The second pass finds the same phones and adds no new_device, but device_updated still comes
    // once per pass and so reaches 2.
    QCOMPARE(found.count(), 2);
    QCOMPARE(lost.count(), 0);
    QCOMPARE(updated.count(), 2);
}

// Follows one phone through detection, a change of mode and removal, all at port 1/2, and compares
// the signals with the log.
void TestQDeviceManager::mapChanges()
{
    QVERIFY(m_phones->addPhone(QStringLiteral("P1"), QStringLiteral("pos"), QStringLiteral("1-2")));
    auto manager = makeManager();
    ThreadSpy found(manager.get(), &QDeviceManager::new_device);
    ThreadSpy lost(manager.get(), &QDeviceManager::device_lost);
    LogCapture log;
    QVERIFY(start(*manager));
    // The whole text is compared, spacing included, so a change in the log format shows up here.
    QCOMPARE(
        log.matching(LOGLEVEL::DEBUG, QStringLiteral("Device detected:")),
        QStringList{LogCapture::line(
            LOGLEVEL::DEBUG, QStringLiteral("Device detected:    serial: P1    state: 'POS'    "
                                            "port: 1/2 (id=1100000000000001)    type: USB 2.0"))});

    // A reboot to Android: the same port, another mode.
    QVERIFY(m_world->setMode(QStringLiteral("P1"), QStringLiteral("mos")));
    // The tree has to follow the new mode before the next pass, which reads both the tree and the
    // tools.
    QVERIFY(m_phones->sync());
    manager->waitForScan();
    QCOMPARE(found.count(), 2);
    QCOMPARE(propsOf(found).last().state, FlashTypes::MOS);
    // A change of mode at the same port is reported as another new_device, with no device_lost in
    // between.
    QCOMPARE(lost.count(), 0);

    // Unplugged: the node goes.
    QVERIFY(m_phones->removePhone(QStringLiteral("P1")));
    manager->waitForScan();
    QCOMPARE(lost.count(), 1);
    QCOMPARE(portsOf(lost).first(), FakeUsbPhones::portOf(QStringLiteral("1-2")));
    QCOMPARE(found.count(), 2);
    QCOMPARE(
        log.matching(LOGLEVEL::DEBUG, QStringLiteral("Device lost on port")),
        QStringList{LogCapture::line(LOGLEVEL::DEBUG, QStringLiteral("Device lost on port 1/2"))});
    QVERIFY(manager->getDeviceLists().isEmpty());
}

// Covers when a different serial at an unchanged port counts as a change. Going from no serial to
// SOC1 does not; going from SOC1 to SOC2 does, and so does swapping P1 for P2.
void TestQDeviceManager::serialRules()
{
    // A download-mode device without serial text, which then reports one: no change.
    const auto dnx = QDeviceManager::downloadModeIds().first();
    QVERIFY(!m_sysfs->addDevice(1, {5}, dnx.vendorId, dnx.productId, QString()).isEmpty());
    // A phone swapped for another at the same port between two passes.
    QVERIFY(m_phones->addPhone(QStringLiteral("P1"), QStringLiteral("pos"), QStringLiteral("1-2")));

    auto manager = makeManager();
    ThreadSpy found(manager.get(), &QDeviceManager::new_device);
    ThreadSpy lost(manager.get(), &QDeviceManager::device_lost);
    QVERIFY(start(*manager));
    QCOMPARE(found.count(), 2);

    // Uses the same bus and port as before, so the scan sees the same position with a serial text
    // that was empty until now.
    QVERIFY(
        !m_sysfs->addDevice(1, {5}, dnx.vendorId, dnx.productId, QStringLiteral("SOC1")).isEmpty());
    QVERIFY(m_phones->removePhone(QStringLiteral("P1")));
    QVERIFY(m_phones->addPhone(QStringLiteral("P2"), QStringLiteral("pos"), QStringLiteral("1-2")));
    manager->waitForScan();
    QCOMPARE(lost.count(), 0);
    // Of the two differences only P2 is reported, which takes the count from 2 to 3. The swap
    // gives no device_lost, as the port is occupied in both passes.
    QCOMPARE(found.count(), 3);
    QCOMPARE(propsOf(found).last().serial, QStringLiteral("P2"));
    // The last scan holds the new serial text all the same.
    QCOMPARE(manager->getDeviceLists().value(FakeUsbPhones::portOf(QStringLiteral("1-5"))).first,
             QStringLiteral("SOC1"));

    // Once a serial is known, another one is a change.
    QVERIFY(
        !m_sysfs->addDevice(1, {5}, dnx.vendorId, dnx.productId, QStringLiteral("SOC2")).isEmpty());
    manager->waitForScan();
    QCOMPARE(found.count(), 4);
    QCOMPARE(propsOf(found).last().serial, QStringLiteral("SOC2"));
}

// Raising the speed from 480 to 5000 alters only the USB version of the port. The scan must not
// take that for another device, but the map has to show the new version.
void TestQDeviceManager::usbVersionIsNoChange()
{
    QVERIFY(m_phones->addPhone(QStringLiteral("P1"), QStringLiteral("pos"), QStringLiteral("1-2")));
    auto manager = makeManager();
    ThreadSpy found(manager.get(), &QDeviceManager::new_device);
    QVERIFY(start(*manager));
    QVERIFY(m_sysfs->setAttribute(QStringLiteral("1-2"), QStringLiteral("speed"), "5000\n"));
    manager->waitForScan();
    QCOMPARE(found.count(), 1);
    const auto scan = manager->getDeviceLists();
    QCOMPARE(scan.size(), 1);
    // Reading the version from the key shows that the entry was replaced by the one of the last
    // pass and not merely kept.
    QCOMPARE(scan.firstKey().getUSBVersion(), PortNumber::Usb3_0);
}

// Records three signals in one list, because separate spies could not show the order between them.
void TestQDeviceManager::lostComesBeforeNew()
{
    QVERIFY(m_phones->addPhone(QStringLiteral("P2"), QStringLiteral("pos"), QStringLiteral("1-3")));
    // The mutex and the list are declared before the manager, so they still exist while it is
    // being destroyed.
    QMutex mutex;
    QStringList events;
    auto manager = makeManager();
    // The direct connection runs the function at once in the scan thread, hence the mutex. A
    // queued one would wait for this thread's event loop and would not be in the list when it is
    // read.
    connect(
        manager.get(), &QDeviceManager::device_lost, this,
        [&](PortNumber port) {
            QMutexLocker locker(&mutex);
            events << QStringLiteral("lost ") + port.toString();
        },
        Qt::DirectConnection);
    connect(
        manager.get(), &QDeviceManager::new_device, this,
        [&](const DeviceProp &prop) {
            QMutexLocker locker(&mutex);
            events << QStringLiteral("new ") + prop.port.toString();
        },
        Qt::DirectConnection);
    connect(
        manager.get(), &QDeviceManager::scanDone, this,
        [&] {
            QMutexLocker locker(&mutex);
            events << QStringLiteral("done");
        },
        Qt::DirectConnection);
    QVERIFY(start(*manager));
    // A new phone at a lower port and one gone at a higher port in the same pass.
    QVERIFY(m_phones->addPhone(QStringLiteral("P1"), QStringLiteral("pos"), QStringLiteral("1-2")));
    QVERIFY(m_phones->removePhone(QStringLiteral("P2")));
    manager->waitForScan();
    QMutexLocker locker(&mutex);
    // The lost port 1/3 is higher than the new port 1/2 and still comes first, so the losses of a
    // pass are reported before the finds and not mixed in by port.
    QCOMPARE(events, (QStringList{"new 1/3", "done", "lost 1/3", "new 1/2", "done"}));
}

void TestQDeviceManager::programsPerPass_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("properties");
    QTest::addColumn<QStringList>("programs");

    // Both listings run in every pass, even with no phone present, and fastboot comes first.
    const QStringList listings{"fastboot devices", "adb devices"};
    QTest::newRow("idle") << "" << QStringList() << listings;
    // A phone in dnx_fw or pos mode needs no query of its own, so its pass costs just the two
    // listings.
    QTest::newRow("dnx_fw") << "dnx_fw" << QStringList() << listings;
    QTest::newRow("pos") << "pos" << QStringList() << listings;
    QTest::newRow("mos") << "mos" << QStringList()
                         << listings + QStringList{"adb -s R1 shell getprop ro.bootmode"};
    // One property is not enough to tell this mode, so a second query follows. For "unknown" the
    // second question is a different one, about sys.boot_completed.
    QTest::newRow("tos") << "tos" << QStringList()
                         << listings + QStringList{"adb -s R1 shell getprop ro.bootmode",
                                                   "adb -s R1 shell getprop ro.manufacturing"};
    QTest::newRow("unknown") << "mos" << QStringList{"ro.bootmode=unknown", "sys.boot_completed=1"}
                             << listings +
                                    QStringList{"adb -s R1 shell getprop ro.bootmode",
                                                "adb -s R1 shell getprop sys.boot_completed"};
}

void TestQDeviceManager::programsPerPass()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, properties);
    QFETCH(QStringList, programs);
    if (!mode.isEmpty()) {
        FakePhones::Phone phone;
        phone.serial = QStringLiteral("R1");
        phone.mode = mode;
        phone.usbLocation = QStringLiteral("2-1");
        QList<std::pair<QString, QString>> pairs;
        keyValues(properties, pairs);
        for (const auto &[key, value] : pairs)
            phone.properties.insert(key, value);
        QVERIFY(m_phones->addPhone(phone));
    }
    auto manager = makeManager();
    QVERIFY(start(*manager));
    // Every pass asks again, no more and no less.
    for (int pass = 0; pass < 2; ++pass) {
        // Drops the calls of the pass before, starting with those of start(). The long period
        // keeps other passes from adding calls in between.
        m_world->clearCalls();
        manager->waitForScan();
        QStringList ran;
        for (const FakePhones::Call &call : m_world->calls())
            ran << (call.tool + QLatin1Char(' ') + call.args.join(QLatin1Char(' ')));
        // The order counts as well as the number. Nothing learned about a phone in one pass saves
        // a query in the next.
        QCOMPARE(ran, programs);
    }
}

void TestQDeviceManager::unplaceableLocationWarnsOnce()
{
    // Bus 16 does not fit the first element of a port number.
    FakePhones::Phone phone;
    phone.serial = QStringLiteral("P16");
    phone.mode = QStringLiteral("pos");
    phone.usbLocation = QStringLiteral("16-1");
    QVERIFY(m_phones->addPhone(phone));
    LogCapture log;
    auto manager = makeManager();
    ThreadSpy found(manager.get(), &QDeviceManager::new_device);
    QVERIFY(start(*manager));
    // A second pass over the same phone, needed to show that the warning is not repeated.
    manager->waitForScan();
    QCOMPARE(found.count(), 0);
    const QStringList warnings = log.matching(LOGLEVEL::WARNING, QStringLiteral("16-1"));
    QCOMPARE(warnings.size(), 1);
    // The warning has to name the phone as well as the location, since the phone appears nowhere
    // in the scan's results.
    QVERIFY(warnings.first().contains(QStringLiteral("P16")));
}

void TestQDeviceManager::usbPortMap()
{
    QVERIFY(m_phones->addPhone(QStringLiteral("P1"), QStringLiteral("pos"), QStringLiteral("1-2")));
    const PortNumber found = FakeUsbPhones::portOf(QStringLiteral("1-2"));
    // Lies on another bus and behind one more hub than the real position, so a port that was not
    // mapped cannot pass by chance.
    const PortNumber mapped = FakeUsbPhones::portOf(QStringLiteral("3-4.5"));
    FMConst::USB_MAP_ENABLED = true;
    {
        // Enabled without a map: ports as found, said once.
        LogCapture log;
        auto manager = makeManager();
        QVERIFY(start(*manager));
        // Two passes, one warning: a missing map is mentioned once and does not stop the scan.
        manager->waitForScan();
        QCOMPARE(manager->getDeviceLists().keys(), QList<PortNumber>{found});
        QCOMPARE(log.matching(LOGLEVEL::WARNING, QStringLiteral("USB port map")).size(), 1);
    }
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("usb.map"));
    // The file maps one port id to another, as found=mapped under the [USB_MAP] heading.
    QVERIFY(writeFile(file, "[USB_MAP]\n" + found.uniqueIdToString().toLatin1() + '=' +
                                mapped.uniqueIdToString().toLatin1() + '\n'));
    // Nothing hands the map to the manager; it takes effect by being loaded. Declared before the
    // manager, it also outlives it.
    UsbPortMap map;
    QVERIFY(map.loadConfigFile(file));
    auto manager = makeManager();
    ThreadSpy news(manager.get(), &QDeviceManager::new_device);
    QVERIFY(start(*manager));
    QCOMPARE(news.count(), 1);
    const DeviceProp prop = propsOf(news).first();
    // The signal carries the mapped port 3/4/5 although the phone still sits at 1-2 in the tree.
    QCOMPARE(prop.port, mapped);
    QCOMPARE(prop.port.toString(), QStringLiteral("3/4/5"));
    QCOMPARE(prop.port.getUSBVersion(), PortNumber::Usb2_0);
}

void TestQDeviceManager::blockScanTwoHolders()
{
    // Without a delay a plug event would lead to a pass at once, so 300 ms of silence shows that
    // the block is what holds it back.
    FMConst::SCAN_ON_PLUG_DELAY = 0;
    auto manager = makeManager();
    QVERIFY(start(*manager));
    // Created after the first pass, so that one is not part of the count.
    ThreadSpy done(manager.get(), &QDeviceManager::scanDone);
    manager->blockScan();
    manager->blockScan();
    // Asked for, but skipped while held.
    manager->plugNotifier()->simulatePlug();
    QVERIFY(!done.wait(300));
    // Blocks are counted: two calls of blockScan() need two releases, and after this one the scan
    // is still held.
    manager->unblockScan();
    QVERIFY(!done.wait(300));
    // The last release wakes the scan for a pass at once.
    manager->unblockScan();
    QVERIFY(done.wait(5000));
    // The plug during the block and the release together lead to one pass, not two.
    QCOMPARE(done.count(), 1);
}

void TestQDeviceManager::waitForScanLogs()
{
    auto manager = makeManager();
    QVERIFY(start(*manager));
    // waitForScan() gives up after five periods. At the quiet period of 600000 ms that would be 50
    // minutes; at 40 ms it is about 200 ms.
    QVERIFY(manager->setPeriod(40));
    LogCapture log;
    manager->waitForScan();
    QCOMPARE(log.matching(LOGLEVEL::TRACE, QStringLiteral("QDeviceManager::waitForScan()")),
             (QStringList{LogCapture::line(LOGLEVEL::TRACE, "QDeviceManager::waitForScan() ..."),
                          LogCapture::line(LOGLEVEL::TRACE, "QDeviceManager::waitForScan() OK")}));

    log.clear();
    manager->blockScan();
    QElapsedTimer clock;
    clock.start();
    manager->waitForScan();
    // Five periods, then it gives up.
    QVERIFY(clock.elapsed() >= 180);
    // Released before the comparison, so a failed check does not leave the scan blocked.
    manager->unblockScan();
    QCOMPARE(
        log.matching(LOGLEVEL::TRACE, QStringLiteral("QDeviceManager::waitForScan()")),
        (QStringList{LogCapture::line(LOGLEVEL::TRACE, "QDeviceManager::waitForScan() ..."),
                     LogCapture::line(LOGLEVEL::TRACE, "QDeviceManager::waitForScan() timeout")}));
}

void TestQDeviceManager::setPeriod_data()
{
    QTest::addColumn<int>("period");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("logged");
    // Zero and negative periods are refused without a log line, so the caller learns of it from
    // the result alone.
    QTest::newRow("zero") << 0 << false << false;
    QTest::newRow("negative") << -5 << false << false;
    // Setting the period already in use succeeds but is not logged, as nothing changes.
    QTest::newRow("same") << kQuietPeriodMs << true << false;
    QTest::newRow("other") << 500 << true << true;
}

void TestQDeviceManager::setPeriod()
{
    QFETCH(int, period);
    QFETCH(bool, accepted);
    QFETCH(bool, logged);
    // The scan is never started here, so setPeriod() has to work on a manager that is not running.
    QDeviceManager manager(PlugNotifier::Backend::Null, m_sysfs->root());
    LogCapture log;
    QCOMPARE(manager.setPeriod(period), accepted);
    const QStringList lines = log.matching(LOGLEVEL::DEBUG, QStringLiteral("period"));
    QCOMPARE(lines.size(), logged ? 1 : 0);
    if (logged)
        QCOMPARE(
            lines.first(),
            LogCapture::line(LOGLEVEL::DEBUG,
                             QStringLiteral("Device manager period is set to %1 ms").arg(period)));
}

void TestQDeviceManager::plugNotifications()
{
    auto manager = makeManager();
    QVERIFY(start(*manager));
    ThreadSpy done(manager.get(), &QDeviceManager::scanDone);
    QElapsedTimer clock;

    // A plug shortens the wait to 500 ms, an unplug to 100 ms.
    clock.start();
    // The clock starts before the event, so the measured time includes the whole delay.
    manager->plugNotifier()->simulatePlug(QStringLiteral("/sys/devices/usb1/1-2"));
    QVERIFY(done.wait(5000));
    const qint64 plugged = clock.elapsed();
    // The lower limit of 450 ms shows that the pass waited for the delay of 500; the lower limit
    // of 90 for an unplug does the same for 100.
    QVERIFY2(plugged >= 450, qPrintable(QString::number(plugged)));

    clock.restart();
    manager->plugNotifier()->simulateUnplug(QStringLiteral("/sys/devices/usb1/1-2"));
    QVERIFY(done.wait(5000));
    const qint64 unplugged = clock.elapsed();
    // Being shorter than the plug's time shows that the two events use different delays.
    QVERIFY2(unplugged >= 90 && unplugged < plugged, qPrintable(QString::number(unplugged)));

    // Switched off: no pass until the period ends.
    FMConst::scanUSBDevicesOnPlug = false;
    manager->plugNotifier()->simulatePlug();
    manager->plugNotifier()->simulateUnplug();
    // Waiting 1000 ms outlasts both delays, so a pass that was started in spite of the setting
    // would be seen. The count stays at the two earlier passes.
    QVERIFY(!done.wait(1000));
    QCOMPARE(done.count(), 2);
}

// Starts and stops the same manager twenty times, to show that a stopped scan can be started again
// and makes a full first pass each time.
void TestQDeviceManager::startStopCycles()
{
    QVERIFY(m_phones->addPhone(QStringLiteral("P1"), QStringLiteral("pos"), QStringLiteral("1-2")));
    auto manager = makeManager();
    QVERIFY(!manager->isRunning());
    for (int cycle = 0; cycle < 20; ++cycle) {
        // A new spy for each cycle, so the count below covers that cycle alone.
        ThreadSpy done(manager.get(), &QDeviceManager::scanDone);
        manager->startScan();
        manager->startScan(); // once is enough
        QVERIFY(manager->isRunning());
        QVERIFY(done.count() > 0 || done.wait(5000));
        manager->stopScan();
        manager->waitForFinished();
        // Checked repeatedly for a while, so the state may change a little after waitForFinished()
        // returns.
        QTRY_VERIFY(!manager->isRunning());
        // Exactly one pass: the second startScan() adds none, and the long period leaves no time
        // for another before the stop.
        QCOMPARE(done.count(), 1);
    }
}

// Like the scan itself, the tests need an application object but no GUI. The moc include below is
// required because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestQDeviceManager)
#include "tst_qdevicemanager.moc"
