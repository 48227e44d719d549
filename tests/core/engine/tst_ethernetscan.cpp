// The Ethernet step of the device scan against fake phones on loopback addresses
// (127.0.0.2 and up; 127.0.0.1 is the workstation's own): the address range, the
// mode and serial of every kind of phone, the carried-over entries, the
// workstation's own address, the status lock, the TCP check in front of
// fastboot (which waits without end where nothing listens), and a whole flash
// of a phone found this way.
#include "core/engine/flashmanager.h"
#include "core/engine/qdevicemanager.h"
#include "core/runtime/fmconst.h"
#include "core/runtime/messagehandler.h"
#include "core/runtime/utils.h"
#include "tests/core/engine/enginetesthelpers.h"
#include "tests/fakes/fakephones.h"
#include "tests/platform/fakesysfs/fakesysfs.h"
#include "tests/support/logcapture.h"
#include "tests/support/testfiles.h"
#include "tests/support/threadspy.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <memory>

using PortNumber = FlashDevice::PortNumber;
using ScanMap = QDeviceManager::ScanMap;

namespace {

// Ten minutes, ten times the longest wait in these tests (60 s), so the passes a test sees are the
// ones it asks for through startScan or waitForScan. An extra periodic pass would add tool calls
// and signals to the exact counts compared below.
constexpr int kQuietPeriodMs = 600000;

// Stands in for a phone's fastboot port: accepts and drops every connection, so
// the backlog never fills however many passes look at it.
class FastbootPortListener final
{
public:
    explicit FastbootPortListener(const QString &address)
    {
        // The handler runs when the owning thread processes events. Until then the kernel
        // completes connections in the backlog by itself, so a scan that connects sees an open
        // port either way.
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            // One signal can stand for several waiting connections, so the queue is drained in a
            // loop. The sockets are children of the server; without deleteLater they would pile up
            // until it is destroyed.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->abort();
                socket->deleteLater();
            }
        });
        // Port 0 lets the system pick a free port, which port() then reports, so no fixed number
        // can clash with a running service. A failed listen is not reported here; callers check
        // isListening() before they use the port.
        m_server.listen(QHostAddress(address), 0);
    }
    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
};

QStringList callsFor(const FakePhones &world, const QString &tool, const QString &part)
{
    QStringList found;
    for (const FakePhones::Call &call : world.calls(tool)) {
        const QString text = call.args.join(QLatin1Char(' '));
        if (text.contains(part))
            found << text;
    }
    return found;
}

} // namespace

// Qt Test runs init and cleanup around each data row, not just each function, so a row starts with
// its own phones and call records. The address range, fastboot port and scan option are
// process-wide; a test sets them before it starts its manager, and cleanup puts them back.
class TestEthernetScan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void addressRange_data();
    void addressRange();
    void phoneModes_data();
    void phoneModes();
    void carriedOverWhileUndecided();
    void ownAddressNeverQueried();
    void statusLockKeepsPreviousEntry();
    void optionOff();
    void silentFastbootIsKilled();
    void foundPhoneIsFlashed();

private:
    std::unique_ptr<QDeviceManager> makeManager() const;
    // Starts the manager and waits for its first pass.
    static bool start(QDeviceManager &manager, int timeoutMs = 20000);
    // Properties are written as key=value. The result must be checked: a phone that was not added
    // would make the tests that expect an empty map pass for the wrong reason.
    bool addTcpPhone(const QString &serial, const QString &mode, const QString &address,
                     const QStringList &properties = {});

    // Both are created in init and released in cleanup, so they are null while initTestCase runs.
    std::unique_ptr<FakePhones> m_world;
    std::unique_ptr<FakeSysfs> m_sysfs;
};

void TestEthernetScan::initTestCase()
{
    // These paths hold for the whole run and cleanup leaves them alone. They come from static
    // functions, so no FakePhones object has to exist yet.
    QVERIFY(FMConst::setTool(QStringLiteral("adb"), FakePhones::adbPath()));
    QVERIFY(FMConst::setTool(QStringLiteral("fastboot"), FakePhones::fastbootPath()));
    Utils::setPingProgram(FakePhones::pingPath());
    FMConst::DEVICE_SCAN_PERIOD = kQuietPeriodMs;
    // Several tests compare messages logged at TRACE, so the level has to admit them.
    MessageHandler::instance()->setLogLevel(LOGLEVEL::TRACE);
    // The workstation's own loopback address is never a phone, so the phones sit
    // above it.
    QVERIFY(Utils::getHostAdressesStringList().contains(QStringLiteral("127.0.0.1")));
}

void TestEthernetScan::init()
{
    m_world = std::make_unique<FakePhones>();
    m_sysfs = std::make_unique<FakeSysfs>();
    QVERIFY(m_world->isValid());
    QVERIFY(m_sysfs->isValid());
    // Set again for each test because cleanup switches the option off.
    FMConst::scanEthernetDevices = true;
}

void TestEthernetScan::cleanup()
{
    FMConst::scanEthernetDevices = false;
    // The pointer is global and would otherwise outlive the engine of a test that used
    // EngineHarness.
    FMConst::glob_flash_manager = nullptr;
    // Tests with a listener point the scan at a port the system picked; the next test must not
    // inherit a number that is closed by then or belongs to something else.
    QDeviceManager::setEthernetFastbootPort(5554);
    QVERIFY(FMConst::setDeviceEthernetIpRange(FMConst::defaultDeviceEthernetIpRange));
    // The managers are locals of the test functions, so they are already gone when the sysfs tree
    // they were given as root is released.
    m_sysfs.reset();
    m_world.reset();
}

std::unique_ptr<QDeviceManager> TestEthernetScan::makeManager() const
{
    // The manager gets the fake tree as its root, so devices plugged into the workstation cannot
    // add entries to the maps compared here.
    return std::make_unique<QDeviceManager>(PlugNotifier::Backend::Null, m_sysfs->root());
}

bool TestEthernetScan::start(QDeviceManager &manager, int timeoutMs)
{
    // The spy must exist before startScan, or a pass that ends quickly would be missed. The count
    // is looked at first because the signal may already have arrived, and waiting for another
    // would then run into the time-out.
    ThreadSpy done(&manager, &QDeviceManager::scanDone);
    manager.startScan();
    return done.count() > 0 || done.wait(timeoutMs);
}

bool TestEthernetScan::addTcpPhone(const QString &serial, const QString &mode,
                                   const QString &address, const QStringList &properties)
{
    FakePhones::Phone phone;
    phone.serial = serial;
    phone.mode = mode;
    phone.tcpAddress = address;
    for (const QString &pair : properties) {
        // The split is at the first '=', so a value may contain more of them. "ro.bootmode=" has
        // it at index 11 and gives the key ro.bootmode with an empty value. An entry without '='
        // would become both key and value.
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        phone.properties.insert(pair.left(eq), pair.mid(eq + 1));
    }
    return m_world->addPhone(phone);
}

void TestEthernetScan::addressRange_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("in-order") << 1 << 3 << QStringList{"10.0.7.1", "10.0.7.2", "10.0.7.3"};
    // The two ends may come in either order; the list still runs upwards, so 20 and 18 give 18,
    // 19, 20.
    QTest::newRow("reversed") << 20 << 18 << QStringList{"10.0.7.18", "10.0.7.19", "10.0.7.20"};
    QTest::newRow("single") << 9 << 9 << QStringList{"10.0.7.9"};
    // 255 is the largest quint8. A byte-sized counter that had to pass the end would wrap to 0 and
    // not stop, so this row and the whole-byte one pin the upper edge.
    QTest::newRow("ends-at-255") << 253 << 255
                                 << QStringList{"10.0.7.253", "10.0.7.254", "10.0.7.255"};
    QStringList all;
    // The loop counts in int for the same reason and gives 256 addresses, 0 and 255 included.
    for (int d = 0; d <= 255; ++d)
        all << QStringLiteral("10.0.7.%1").arg(d);
    QTest::newRow("whole-byte") << 255 << 0 << all;
}

void TestEthernetScan::addressRange()
{
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(QStringList, expected);
    QCOMPARE(QDeviceManager::ethernetAddresses(10, 0, 7, quint8(first), quint8(last)), expected);
}

void TestEthernetScan::phoneModes_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("properties");
    QTest::addColumn<bool>("listening"); // something accepts on the phone's fastboot port
    QTest::addColumn<int>("state");      // -1: the address adds nothing
    QTest::addColumn<QString>("serial");
    QTest::addColumn<bool>("adbAsked");

    // The two forms a serial can take: the bare address, and the address with adb's port. Which
    // one is expected depends on the mode, not just on the tool that answered; two rows below
    // reach the phone through adb and still expect the bare form.
    const QString bare = QStringLiteral("127.0.0.5");
    const QString adb = QStringLiteral("127.0.0.5:5555");
    QTest::newRow("fastboot-pos") << "pos" << QStringList() << true << int(FlashTypes::POS) << bare
                                  << false;
    // The phone is in fastboot, but its port refuses the connection. The scan goes on to adb,
    // which has nothing to report for such a phone, so the address adds no entry.
    QTest::newRow("fastboot-port-closed")
        << "pos" << QStringList() << false << -1 << QString() << true;
    QTest::newRow("normal") << "mos" << QStringList() << false << int(FlashTypes::MOS) << adb
                            << true;
    // The boot mode is accepted in capitals as well.
    QTest::newRow("main-in-capitals")
        << "mos" << QStringList{"ro.bootmode=MAIN"} << false << int(FlashTypes::MOS) << adb << true;
    QTest::newRow("fota") << "ros" << QStringList() << false << int(FlashTypes::ROS) << adb << true;
    QTest::newRow("charger") << "cos" << QStringList() << false << int(FlashTypes::COS) << adb
                             << true;
    QTest::newRow("fastboot-manufacturing")
        << "tos" << QStringList() << false << int(FlashTypes::TOS) << bare << true;
    // A boot mode of "fastboot" counts as TOS for a phone in manufacturing mode, as in the row
    // above; with ro.manufacturing at 0 it decides nothing.
    QTest::newRow("fastboot-not-manufacturing")
        << "mos" << QStringList{"ro.bootmode=fastboot", "ro.manufacturing=0"} << false << -1
        << QString() << true;
    // For the boot mode "unknown", sys.boot_completed decides: 1 makes the phone MOS, 0 in the
    // next row leaves it undecided.
    QTest::newRow("unknown-booted")
        << "mos" << QStringList{"ro.bootmode=unknown", "sys.boot_completed=1"} << false
        << int(FlashTypes::MOS) << bare << true;
    QTest::newRow("unknown-booting")
        << "mos" << QStringList{"ro.bootmode=unknown", "sys.boot_completed=0"} << false << -1
        << QString() << true;
    QTest::newRow("empty-boot-mode")
        << "mos" << QStringList{"ro.bootmode="} << false << -1 << QString() << true;
}

void TestEthernetScan::phoneModes()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, properties);
    QFETCH(bool, listening);
    QFETCH(int, state);
    QFETCH(QString, serial);
    QFETCH(bool, adbAsked);

    const QString address = QStringLiteral("127.0.0.5");
    QVERIFY(addTcpPhone(QStringLiteral("E1000005"), mode, address, properties));
    // A listener elsewhere fixes the port; the phone's address refuses it.
    FastbootPortListener listener(listening ? address : QStringLiteral("127.0.0.3"));
    QVERIFY(listener.isListening());
    QDeviceManager::setEthernetFastbootPort(listener.port());
    QVERIFY(FMConst::setDeviceEthernetIpRange(address));
    LogCapture log;

    auto manager = makeManager();
    QVERIFY(start(*manager));
    const ScanMap map = manager->getDeviceLists();
    const PortNumber port(127, 0, 0, 5);
    if (state < 0) {
        QVERIFY(map.isEmpty());
        // Without an earlier entry an undecided answer is not even logged.
        QVERIFY(log.matching(LOGLEVEL::TRACE, QStringLiteral("for device 127.0.0.5")).isEmpty());
    } else {
        // Comparing the whole key list also shows that the address produced a single entry, under
        // a port built from its four bytes.
        QCOMPARE(map.keys(), QList<PortNumber>{port});
        const QDeviceManager::ScanEntry entry = map.value(port);
        QCOMPARE(entry.first, serial);
        QCOMPARE(entry.second.serial, serial);
        QCOMPARE(int(entry.second.state), state);
        QCOMPARE(entry.second.port, port);
        QCOMPARE(entry.second.port.getConnectionType(), PortNumber::EthernetConnection);
        // USB ids have no counterpart on Ethernet and must stay empty.
        QVERIFY(entry.second.vendorId.isEmpty());
        QVERIFY(entry.second.productId.isEmpty());
        QVERIFY(!entry.second.useDownloaderReboot);
    }
    // An answer from fastboot settles the address, so adb must not be called for it; in the rows
    // without a listener adb has to be tried.
    QCOMPARE(!callsFor(*m_world, QStringLiteral("adb"), address).isEmpty(), adbAsked);
    // fastboot is asked only where its port accepts.
    QCOMPARE(callsFor(*m_world, QStringLiteral("fastboot"), QStringLiteral("tcp:") + address),
             listening ? QStringList{"-s tcp:127.0.0.5 getvar serialno"} : QStringList());
    // adb reaches a TCP phone only after a connect, so that has to be the first call naming the
    // address.
    if (adbAsked)
        QCOMPARE(callsFor(*m_world, QStringLiteral("adb"), address).first(),
                 QStringLiteral("connect 127.0.0.5:5555"));
}

void TestEthernetScan::carriedOverWhileUndecided()
{
    const QString address = QStringLiteral("127.0.0.6");
    QVERIFY(addTcpPhone(QStringLiteral("E1000006"), QStringLiteral("mos"), address));
    QVERIFY(FMConst::setDeviceEthernetIpRange(address));
    auto manager = makeManager();
    QVERIFY(start(*manager));
    const ScanMap first = manager->getDeviceLists();
    QCOMPARE(first.size(), 1);

    // The phone now reads "fastboot" without being in manufacturing mode.
    QVERIFY(m_world->setProperty(QStringLiteral("E1000006"), QStringLiteral("ro.bootmode"),
                                 QStringLiteral("fastboot")));
    LogCapture log;
    // The spies are attached after the first pass, so the new_device of that pass is not counted.
    ThreadSpy lost(manager.get(), &QDeviceManager::device_lost);
    ThreadSpy found(manager.get(), &QDeviceManager::new_device);
    manager->waitForScan();
    const ScanMap second = manager->getDeviceLists();
    // The phone answers, but its mode cannot be told, so the entry of the first pass is taken over
    // whole: same port, same serial with :5555, still MOS. Dropping it would report a lost device
    // while the phone merely restarts.
    QCOMPARE(second.keys(), first.keys());
    QCOMPARE(second.first().first, QStringLiteral("127.0.0.6:5555"));
    QCOMPARE(int(second.first().second.state), int(FlashTypes::MOS));
    QCOMPARE(log.matching(LOGLEVEL::TRACE, QStringLiteral("ro.bootmode value is")),
             QStringList{LogCapture::line(LOGLEVEL::TRACE,
                                          QStringLiteral("ro.bootmode value is 'fastboot' for "
                                                         "device 127.0.0.6 (device busy, ignoring "
                                                         "state change)"))});
    // A carried-over entry equals the earlier one, so neither signal may be sent.
    QCOMPARE(lost.count(), 0);
    QCOMPARE(found.count(), 0);

    // An address that stops answering ping is gone from the next pass.
    QVERIFY(m_world->setMode(QStringLiteral("E1000006"), QStringLiteral("off")));
    manager->waitForScan();
    QVERIFY(manager->getDeviceLists().isEmpty());
    QCOMPARE(lost.count(), 1);
}

void TestEthernetScan::ownAddressNeverQueried()
{
    // The address answers ping, so silence cannot be what keeps it out of the map.
    QVERIFY(m_world->setHost(QStringLiteral("127.0.0.1"), QStringLiteral("answer")));
    QVERIFY(addTcpPhone(QStringLiteral("E1000002"), QStringLiteral("mos"),
                        QStringLiteral("127.0.0.2")));
    QVERIFY(FMConst::setDeviceEthernetIpRange(QStringLiteral("127.0.0.1-2")));
    auto manager = makeManager();
    QVERIFY(start(*manager));

    QCOMPARE(manager->getDeviceLists().keys(), QList<PortNumber>{PortNumber(127, 0, 0, 2)});
    QStringList pinged;
    for (const FakePhones::Call &call : m_world->calls(QStringLiteral("ping")))
        pinged << call.args.last();
    // Sorted, so the order in which the pings were started does not matter. The comparison still
    // fails if an address is pinged twice. Both addresses are pinged; the own one is left out
    // after that.
    pinged.sort();
    QCOMPARE(pinged, (QStringList{"127.0.0.1", "127.0.0.2"}));
    QVERIFY(callsFor(*m_world, QStringLiteral("adb"), QStringLiteral("127.0.0.1")).isEmpty());
    QVERIFY(callsFor(*m_world, QStringLiteral("fastboot"), QStringLiteral("127.0.0.1")).isEmpty());
}

void TestEthernetScan::statusLockKeepsPreviousEntry()
{
    const QString address = QStringLiteral("127.0.0.8");
    QVERIFY(addTcpPhone(QStringLiteral("E1000008"), QStringLiteral("mos"), address));
    QVERIFY(FMConst::setDeviceEthernetIpRange(address));
    auto manager = makeManager();
    QVERIFY(start(*manager));
    const ScanMap first = manager->getDeviceLists();
    QCOMPARE(first.size(), 1);

    EngineHarness harness;
    // The scanned record is handed to the harness's engine, which then has a device for the port.
    // The lock below is taken on that device, not on the manager's entry.
    harness.report(first.first().second);
    const FlashDevicePtr device = harness.engine->getDevice(PortNumber(127, 0, 0, 8));
    QVERIFY(device);
    device->lockStatus();
    QVERIFY(m_world->setMode(QStringLiteral("E1000008"), QStringLiteral("ros")));
    // Forgets the calls of the first pass, so the check for adb further down covers the locked
    // pass alone.
    m_world->clearCalls();
    LogCapture log;
    manager->waitForScan();

    const ScanMap second = manager->getDeviceLists();
    QCOMPARE(second.keys(), first.keys());
    QCOMPARE(second.first().first, first.first().first);
    QCOMPARE(int(second.first().second.state), int(FlashTypes::MOS));
    QCOMPARE(log.matching(LOGLEVEL::TRACE, QStringLiteral("Ignoring status change")),
             QStringList{LogCapture::line(
                 LOGLEVEL::TRACE,
                 QStringLiteral("Ignoring status change for device 127.0.0.8 (device busy)"))});
    // A locked device is not just kept in the map: adb must not be run against its address at all,
    // as that could disturb the work the lock protects.
    QVERIFY(callsFor(*m_world, QStringLiteral("adb"), address).isEmpty());

    // The lock only postpones the change: the next pass after unlocking reads the new mode.
    device->unlockStatus();
    manager->waitForScan();
    QCOMPARE(int(manager->getDeviceLists().first().second.state), int(FlashTypes::ROS));
    // The harness was declared after the manager and would be destroyed before it. The explicit
    // reset ends the manager while the engine still exists.
    manager.reset();
}

void TestEthernetScan::optionOff()
{
    QVERIFY(addTcpPhone(QStringLiteral("E1000004"), QStringLiteral("mos"),
                        QStringLiteral("127.0.0.4")));
    QVERIFY(FMConst::setDeviceEthernetIpRange(QStringLiteral("127.0.0.4")));
    // The phone and the range are in place, so the option alone accounts for the empty map. It has
    // to be off before the first pass.
    FMConst::scanEthernetDevices = false;
    auto manager = makeManager();
    QVERIFY(start(*manager));
    QVERIFY(manager->getDeviceLists().isEmpty());
    QVERIFY(m_world->calls(QStringLiteral("ping")).isEmpty());
    QVERIFY(callsFor(*m_world, QStringLiteral("adb"), QStringLiteral("127.0.0.4")).isEmpty());
    QVERIFY(callsFor(*m_world, QStringLiteral("fastboot"), QStringLiteral("tcp:")).isEmpty());
}

// Something accepts on the port, but fastboot never hears an answer: it is
// killed at its time-out, and adb still finds the phone in the same pass.
void TestEthernetScan::silentFastbootIsKilled()
{
    const QString address = QStringLiteral("127.0.0.7");
    QVERIFY(addTcpPhone(QStringLiteral("E1000007"), QStringLiteral("mos"), address));
    FastbootPortListener listener(address);
    QVERIFY(listener.isListening());
    QDeviceManager::setEthernetFastbootPort(listener.port());
    QVERIFY(FMConst::setDeviceEthernetIpRange(address));

    auto manager = makeManager();
    // The pass includes fastboot's time-out, so it gets twice the usual limit.
    QVERIFY(start(*manager, 40000));
    const ScanMap map = manager->getDeviceLists();
    QCOMPARE(map.keys(), QList<PortNumber>{PortNumber(127, 0, 0, 7)});
    QCOMPARE(int(map.first().second.state), int(FlashTypes::MOS));
    const QList<FakePhones::Call> calls = m_world->calls(QStringLiteral("fastboot"));
    qint64 pid = 0;
    for (const FakePhones::Call &call : calls) {
        if (call.args.contains(QStringLiteral("tcp:127.0.0.7")))
            pid = call.pid;
    }
    // Guards the check below as well: kill with pid 0 addresses the caller's own process group and
    // would succeed.
    QVERIFY(pid > 0);
    // The fake waits for ten minutes unless killed.
    QCOMPARE(::kill(pid_t(pid), 0), -1);
    QCOMPARE(errno, ESRCH);
}

void TestEthernetScan::foundPhoneIsFlashed()
{
    QTemporaryDir files;
    QVERIFY(files.isValid());
    const QString image = files.filePath(QStringLiteral("boot.img"));
    QVERIFY(writeFile(image, QByteArray(8192, 'b')));

    const QString address = QStringLiteral("127.0.0.9");
    QVERIFY(addTcpPhone(QStringLiteral("E1000009"), QStringLiteral("pos"), address));
    FastbootPortListener listener(address);
    QVERIFY(listener.isListening());
    QDeviceManager::setEthernetFastbootPort(listener.port());
    QVERIFY(FMConst::setDeviceEthernetIpRange(QStringLiteral("127.0.0.8-9")));
    // The engine owns its device manager here, so no root can be passed to a constructor as
    // makeManager does; the fake tree is set for the whole process instead.
    m_sysfs->setRootForProcess();

    EngineHarness harness(100);
    harness.engine->getDeviceManager()->startScan();
    const PortNumber port(127, 0, 0, 9);
    FlashDevicePtr device;
    QVERIFY(QTest::qWaitFor(
        [&] {
            // getDevice gives null until the scan has reported the phone, so the pointer is
            // fetched anew on each poll and tested before its state is read.
            device = harness.engine->getDevice(port);
            return device && device->getState() == FlashTypes::POS;
        },
        20000));
    QCOMPARE(device->getAndroidSerial(), address);

    const FlashConfigurationPtr configuration = makeConfiguration(
        FlashTypes::POS, {fastbootCommand({QStringLiteral("flash"), QStringLiteral("boot"), image}),
                          fastbootCommand({QStringLiteral("erase"), QStringLiteral("cache")})});
    harness.startQueued(device, configuration);
    QVERIFY(harness.events->waitForCount(QStringLiteral("flashFinished"), 1, 60000));
    QCOMPARE(harness.events->outcomes(device).size(), 1);
    QCOMPARE(harness.events->outcomes(device).first().first, int(FlashTypes::SUCCESS));
    // The trailing blank ends the address, so a longer one cannot match. The list may also hold
    // the scan's own getvar call, which is why the checks look for single commands instead of
    // comparing the whole list.
    const QStringList flashed =
        callsFor(*m_world, QStringLiteral("fastboot"), QStringLiteral("-s tcp:127.0.0.9 "));
    QVERIFY(flashed.contains(QStringLiteral("-s tcp:127.0.0.9 flash boot ") + image));
    QVERIFY(flashed.contains(QStringLiteral("-s tcp:127.0.0.9 erase cache")));
}

QTEST_GUILESS_MAIN(TestEthernetScan)
#include "tst_ethernetscan.moc"
