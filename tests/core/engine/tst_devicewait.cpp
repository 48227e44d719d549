// Device waits on the scan: immediate answers, arrivals, mode changes, vanishing
// devices, cancel and time-out, shared ports, the end of scanning and of the
// manager, and a stress loop of waits racing the passes that satisfy them.
#include "core/commands/externaltoolmanager.h"
#include "core/engine/flashrunner.h"
#include "core/engine/qdevicemanager.h"
#include "core/runtime/fmconst.h"
#include "tests/core/engine/fakeusbphones.h"
#include "tests/fakes/fakephones.h"
#include "tests/platform/fakesysfs/fakesysfs.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTest>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

using PortNumber = FlashDevice::PortNumber;
using namespace std::chrono_literals;

namespace {

// Ten minutes, far longer than any test, so a pass comes only when a test asks for it with
// waitForScan(). stressWaitArriveRaces() sets its own short period.
constexpr int kQuietPeriodMs = 600000;
// Bus 1, port 2. The stress test builds the same place from numbers, as nodeName(1, {2}).
const QString kLocation = QStringLiteral("1-2");

// Shows only that the wait hasn't ended within 150 ms. That time also lets the new thread get into
// its wait before the test goes on.
bool stillWaiting(const std::future<int> &result)
{
    return result.wait_for(150ms) == std::future_status::timeout;
}

// Returns as soon as the result is there. The 10 seconds are spent only when a wait fails to end.
bool endsSoon(const std::future<int> &result)
{
    return result.wait_for(10s) == std::future_status::ready;
}

} // namespace

// A test starts a manager on the fake USB tree, puts waits on other threads, changes the phones
// and asks for a pass. A wait yields 0 when the device is there in the wanted mode, 1 when
// cancelled, and 2 when the time runs out, scanning has ended or the port can't be waited on.
class TestDeviceWait : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void immediateAnswers_data();
    void immediateAnswers();
    void arrival();
    void otherModeWaitsOn();
    void vanishedDeviceDoesNotWake();
    void cancelAndTimeOut();
    void twoWaitsOnePort();
    void stopEndsWaits();
    void destructionWakesWaits();
    void destructionWaitsForScanHolds();
    void recordWaits();
    void stressWaitArriveRaces();

private:
    // Null when the scan isn't running, so callers check the result before using it.
    std::unique_ptr<QDeviceManager> startedManager();
    std::future<int> waitAsync(QDeviceManager &manager, const QSharedPointer<FlashRunner> &runner,
                               FlashTypes::State state, quint64 timeoutMs,
                               const PortNumber &port = FakeUsbPhones::portOf(kLocation));

    std::unique_ptr<FakePhones> m_world;
    std::unique_ptr<FakeSysfs> m_sysfs;
    // Built on the two members above, so it is declared last and goes first.
    std::unique_ptr<FakeUsbPhones> m_phones;
};

void TestDeviceWait::initTestCase()
{
    QVERIFY(FMConst::setTool(QStringLiteral("adb"), FakePhones::adbPath()));
    QVERIFY(FMConst::setTool(QStringLiteral("fastboot"), FakePhones::fastbootPath()));
    // Set before any manager exists, so that each one starts with the quiet period.
    FMConst::DEVICE_SCAN_PERIOD = kQuietPeriodMs;
}

// Each data row gets a new world and a new USB tree, so no phone or node is left over from the row
// before.
void TestDeviceWait::init()
{
    m_world = std::make_unique<FakePhones>();
    m_sysfs = std::make_unique<FakeSysfs>();
    QVERIFY(m_world->isValid());
    QVERIFY(m_sysfs->isValid());
    m_phones = std::make_unique<FakeUsbPhones>(*m_world, *m_sysfs);
}

// Takes things down in reverse order, because m_phones was given references to the other two.
void TestDeviceWait::cleanup()
{
    m_phones.reset();
    m_sysfs.reset();
    m_world.reset();
}

// Returns only after a pass has ended, so phones added before the call are already in the
// manager's table and a wait with time-out 0 can find them.
std::unique_ptr<QDeviceManager> TestDeviceWait::startedManager()
{
    auto manager = std::make_unique<QDeviceManager>(PlugNotifier::Backend::Null, m_sysfs->root());
    manager->startScan();
    // Ends with the first pass, or the one it asks for.
    manager->waitForScan();
    return manager->isRunning() ? std::move(manager) : nullptr;
}

// The lambda shares ownership of the runner but holds the manager by reference, so the manager may
// go only if its destructor first ends the wait. A future from std::async blocks in its own
// destructor until the thread is done, so a wait must end before its future goes.
std::future<int> TestDeviceWait::waitAsync(QDeviceManager &manager,
                                           const QSharedPointer<FlashRunner> &runner,
                                           FlashTypes::State state, quint64 timeoutMs,
                                           const PortNumber &port)
{
    return std::async(std::launch::async, [&manager, runner, port, state, timeoutMs] {
        return manager.waitForDevice(runner, port, state, timeoutMs);
    });
}

void TestDeviceWait::immediateAnswers_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("phoneMode"); // empty: no phone
    QTest::addColumn<int>("wanted");
    QTest::addColumn<quint64>("timeoutMs");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<quint64>("portId"); // 0: the phone's port
    QTest::addColumn<int>("result");

    // Used where the answer must come at once: if such a row did start to wait, it would hang
    // instead of passing late.
    const quint64 noLimit = FlashRunner::NoTimeout;
    const int pos = FlashTypes::POS;
    QTest::newRow("there-time-out-0")
        << true << "pos" << pos << quint64(0) << false << quint64(0) << 0;
    // The device is looked up before the cancel flag counts, so a cancelled runner still gets 0.
    QTest::newRow("there-cancelled") << true << "pos" << pos << noLimit << true << quint64(0) << 0;
    QTest::newRow("absent-time-out-0")
        << true << "" << pos << quint64(0) << false << quint64(0) << 2;
    // A device in another mode counts as absent.
    QTest::newRow("other-mode-time-out-0")
        << true << "mos" << pos << quint64(0) << false << quint64(0) << 2;
    QTest::newRow("cancelled-before") << true << "" << pos << noLimit << true << quint64(0) << 1;
    // The phone is plugged in, but without a running scan the answer is 2 and not 0.
    QTest::newRow("not-running") << false << "pos" << pos << noLimit << false << quint64(0) << 2;
    // A port with all bits set is refused at once. Otherwise the wait without a limit would never
    // end.
    QTest::newRow("virtual-port") << true << "" << pos << noLimit << false << ~quint64(0) << 2;
    // The bytes of 10.0.0.0: neither USB nor Ethernet.
    QTest::newRow("invalid-port") << true << "" << pos << noLimit << false << quint64(10) << 2;
}

void TestDeviceWait::immediateAnswers()
{
    QFETCH(bool, running);
    QFETCH(QString, phoneMode);
    QFETCH(int, wanted);
    QFETCH(quint64, timeoutMs);
    QFETCH(bool, cancelled);
    QFETCH(quint64, portId);
    QFETCH(int, result);

    // Has to come before the manager starts, so that the first pass finds the phone.
    if (!phoneMode.isEmpty())
        QVERIFY(m_phones->addPhone(QStringLiteral("P1"), phoneMode, kLocation));
    std::unique_ptr<QDeviceManager> manager;
    if (running) {
        manager = startedManager();
        QVERIFY(manager);
    } else {
        // Only constructed, never started: this is the not-running case.
        manager = std::make_unique<QDeviceManager>(PlugNotifier::Backend::Null, m_sysfs->root());
    }
    auto runner = QSharedPointer<FlashRunner>::create();
    // Cancelled before the wait begins, so no wake-up is involved.
    if (cancelled)
        runner->cancel();
    // An id of 0 in the data picks the phone's own port. Other ids are used as they are, with no
    // USB version known.
    const PortNumber port = portId ? PortNumber(portId, PortNumber::UsbVersionUnknown)
                                   : FakeUsbPhones::portOf(kLocation);
    QCOMPARE(manager->waitForDevice(runner, port, FlashTypes::State(wanted), timeoutMs), result);
}

// The basic path: the wait starts with an empty port, and the pass that finds the phone wakes it.
void TestDeviceWait::arrival()
{
    auto manager = startedManager();
    QVERIFY(manager);
    auto runner = QSharedPointer<FlashRunner>::create();
    std::future<int> result = waitAsync(*manager, runner, FlashTypes::POS, FlashRunner::NoTimeout);
    QVERIFY(stillWaiting(result));
    QVERIFY(m_phones->addPhone(QStringLiteral("P1"), QStringLiteral("pos"), kLocation));
    // Asks for the pass that sees the phone. With the quiet period none would come by itself in
    // time.
    manager->waitForScan();
    QVERIFY(endsSoon(result));
    QCOMPARE(result.get(), 0);
}

// A wake-up alone must not end a wait. The waiting thread has to compare the mode again and go
// back to waiting if it doesn't fit.
void TestDeviceWait::otherModeWaitsOn()
{
    auto manager = startedManager();
    QVERIFY(manager);
    auto runner = QSharedPointer<FlashRunner>::create();
    std::future<int> result =
        waitAsync(*manager, runner, FlashTypes::DNX_OS, FlashRunner::NoTimeout);
    QVERIFY(stillWaiting(result));
    // Woken by a pass that shows the port in pos: not yet.
    QVERIFY(m_phones->addPhone(QStringLiteral("P1"), QStringLiteral("pos"), kLocation));
    manager->waitForScan();
    QVERIFY(stillWaiting(result));
    // Woken again, now in dnx_os.
    QVERIFY(m_world->setMode(QStringLiteral("P1"), QStringLiteral("dnx_os")));
    // The mode was changed in m_world directly and not through m_phones, so the two are brought in
    // line before the next pass.
    QVERIFY(m_phones->sync());
    manager->waitForScan();
    QVERIFY(endsSoon(result));
    QCOMPARE(result.get(), 0);
}

// The wait wants mos while the port goes from pos to empty to mos. Only the last step may end it.
void TestDeviceWait::vanishedDeviceDoesNotWake()
{
    QVERIFY(m_phones->addPhone(QStringLiteral("P1"), QStringLiteral("pos"), kLocation));
    auto manager = startedManager();
    QVERIFY(manager);
    auto runner = QSharedPointer<FlashRunner>::create();
    std::future<int> result = waitAsync(*manager, runner, FlashTypes::MOS, 60000);
    QVERIFY(stillWaiting(result));
    QVERIFY(m_phones->removePhone(QStringLiteral("P1")));
    manager->waitForScan();
    // Proves that the pass has seen the removal, so the check below is about a wait that lived
    // through it.
    QVERIFY(manager->getDeviceLists().isEmpty());
    QVERIFY(stillWaiting(result));
    QVERIFY(m_phones->addPhone(QStringLiteral("P1"), QStringLiteral("mos"), kLocation));
    manager->waitForScan();
    QVERIFY(endsSoon(result));
    QCOMPARE(result.get(), 0);
}

void TestDeviceWait::cancelAndTimeOut()
{
    auto manager = startedManager();
    QVERIFY(manager);

    auto runner = QSharedPointer<FlashRunner>::create();
    std::future<int> cancelled =
        waitAsync(*manager, runner, FlashTypes::POS, FlashRunner::NoTimeout);
    QVERIFY(stillWaiting(cancelled));
    // No pass is asked for here: the cancel itself has to wake the waiting thread.
    runner->cancel();
    QVERIFY(endsSoon(cancelled));
    QCOMPARE(cancelled.get(), 1);

    QElapsedTimer clock;
    clock.start();
    // Runs on the test's own thread with a new runner, since the first one stays cancelled.
    QCOMPARE(manager->waitForDevice(QSharedPointer<FlashRunner>::create(),
                                    FakeUsbPhones::portOf(kLocation), FlashTypes::POS, 300),
             2);
    // Only a lower bound, so a slow machine can't fail it. The 10 ms below 300 allow for timer
    // rounding.
    QVERIFY(clock.elapsed() >= 290);
    // The form without a runner.
    QVERIFY(!manager->waitForDevice(FakeUsbPhones::portOf(kLocation), FlashTypes::POS, 50));
}

// Two runners wait on the same port. One arrival has to wake both: a single slot per port, or
// waking one thread only, would leave the other waiting without a limit.
void TestDeviceWait::twoWaitsOnePort()
{
    auto manager = startedManager();
    QVERIFY(manager);
    auto first = waitAsync(*manager, QSharedPointer<FlashRunner>::create(), FlashTypes::MOS,
                           FlashRunner::NoTimeout);
    auto second = waitAsync(*manager, QSharedPointer<FlashRunner>::create(), FlashTypes::MOS,
                            FlashRunner::NoTimeout);
    QVERIFY(stillWaiting(first));
    QVERIFY(stillWaiting(second));
    QVERIFY(m_phones->addPhone(QStringLiteral("M1"), QStringLiteral("mos"), kLocation));
    manager->waitForScan();
    QVERIFY(endsSoon(first));
    QVERIFY(endsSoon(second));
    QCOMPARE(first.get(), 0);
    QCOMPARE(second.get(), 0);
}

void TestDeviceWait::stopEndsWaits()
{
    QVERIFY(m_phones->addPhone(QStringLiteral("P1"), QStringLiteral("pos"), kLocation));
    auto manager = startedManager();
    QVERIFY(manager);
    // The phone stays in pos, so a wait for mos can't be met and only the stop can end it.
    auto other = waitAsync(*manager, QSharedPointer<FlashRunner>::create(), FlashTypes::MOS,
                           FlashRunner::NoTimeout);
    QVERIFY(stillWaiting(other));
    manager->stopScan();
    QVERIFY(endsSoon(other));
    QCOMPARE(other.get(), 2);
    // Lets the scan thread finish, so the next wait meets a manager that has stopped for good.
    manager->waitForFinished();
    // Stopped: every new wait fails at once, even for a device that is there.
    QCOMPARE(manager->waitForDevice(QSharedPointer<FlashRunner>::create(),
                                    FakeUsbPhones::portOf(kLocation), FlashTypes::POS, 1000),
             2);
}

// Destroys the manager while eight threads are inside waitForDevice(). The destructor has to wake
// them and let them leave before the object's state goes, and each gets 2, as after stopScan().
void TestDeviceWait::destructionWakesWaits()
{
    auto manager = startedManager();
    QVERIFY(manager);
    std::vector<std::future<int>> waits;
    for (int i = 0; i < 8; ++i)
        waits.push_back(waitAsync(*manager, QSharedPointer<FlashRunner>::create(), FlashTypes::POS,
                                  FlashRunner::NoTimeout));
    // Up to 150 ms for each of the eight, so about 1.2 seconds in all.
    for (const std::future<int> &wait : waits)
        QVERIFY(stillWaiting(wait));
    manager.reset();
    for (std::future<int> &wait : waits) {
        QVERIFY(endsSoon(wait));
        QCOMPARE(wait.get(), 2);
    }
}

// A thread that has blocked the scan still uses the manager, so destruction must not finish until
// that thread unblocks it.
void TestDeviceWait::destructionWaitsForScanHolds()
{
    auto manager = startedManager();
    QVERIFY(manager);
    std::promise<void> held;
    std::atomic<bool> released{false};
    // The holder needs the plain pointer: reset() empties the unique_ptr before it destroys the
    // manager, while the holder still has to call unblockScan().
    QDeviceManager *const scan = manager.get();
    std::thread holder([&] {
        scan->blockScan();
        held.set_value();
        std::this_thread::sleep_for(200ms);
        // Set before the scan is released. The other way round, the destructor could return before
        // the flag is set and the check below would fail by chance.
        released = true;
        scan->unblockScan();
    });
    // Without this the manager could be gone before the holder has blocked the scan.
    held.get_future().wait();
    manager.reset();
    // True only if reset() really waited the 200 ms for the holder.
    QVERIFY(released);
    holder.join();
}

// Waits through a device record instead of the manager. The record passes them on for its own
// port, so a copy built from the listed properties gives the same answers.
void TestDeviceWait::recordWaits()
{
    QVERIFY(m_phones->addPhone(QStringLiteral("P1"), QStringLiteral("pos"), kLocation));
    auto manager = startedManager();
    QVERIFY(manager);
    FlashDevice::DeviceProp prop = manager->getDeviceLists().first().second;
    FlashDevice device(manager.get(), prop, 0);
    QCOMPARE(device.waitForDevice(QSharedPointer<FlashRunner>::create(), FlashTypes::POS, 0), 0);
    QCOMPARE(device.waitForDevice(QSharedPointer<FlashRunner>::create(), FlashTypes::MOS, 0), 2);
    QVERIFY(device.waitForDevice(FlashTypes::POS, 0));

    // The same properties, with pos among them, but no manager to ask: the wait fails even though
    // the stored state fits.
    FlashDevice orphan(nullptr, prop, 1);
    QCOMPARE(orphan.waitForDevice(QSharedPointer<FlashRunner>::create(), FlashTypes::POS, 0), 2);
    QVERIFY(!orphan.waitForDevice(FlashTypes::POS, 0));
}

void TestDeviceWait::stressWaitArriveRaces()
{
    // A download-mode device comes and goes while passes run back to back. Each
    // round several waits for it start just as it arrives, and nothing changes
    // after the arrival: a lost wake-up would keep its wait until the time-out.
    // Without adb and fastboot (no program set, so nothing starts) a pass costs
    // microseconds, and the passes land at every point of the waits' start.
    FMConst::getExternalToolManager()->setTool(QStringLiteral("adb"), QString());
    FMConst::getExternalToolManager()->setTool(QStringLiteral("fastboot"), QString());
    // Sets the fake tools again on every way out, including the early return of a failed QVERIFY.
    const auto restore = qScopeGuard([] {
        FMConst::setTool(QStringLiteral("adb"), FakePhones::adbPath());
        FMConst::setTool(QStringLiteral("fastboot"), FakePhones::fastbootPath());
    });

    // A pair of ids that the manager takes for download mode, so the state is known from USB alone
    // and needs neither adb nor fastboot.
    const QDeviceManager::UsbIds dnx = QDeviceManager::downloadModeIds().first();
    const PortNumber port = FakeUsbPhones::portOf(kLocation);
    auto manager = startedManager();
    QVERIFY(manager);
    // Makes the passes follow each other closely, in place of the ten minutes set for the other
    // tests.
    QVERIFY(manager->setPeriod(1));
    manager->waitForScan(); // the new period starts after this pass

    constexpr int kRounds = 300;
    // Four waits in each of 300 rounds make 1200 chances for an arrival to slip in between a
    // wait's first look and its sleep.
    constexpr int kWaitsPerRound = 4;
    constexpr quint64 kTimeoutMs = 4000;
    // A fixed seed repeats the same row of delays in every run, though thread timing still
    // differs.
    QRandomGenerator random(20240601);
    qint64 slowest = 0;
    for (int round = 0; round < kRounds; ++round) {
        // In the first round there is no node to remove yet, so a failure is accepted only there.
        QVERIFY(m_sysfs->removeNode(FakeSysfs::nodeName(1, {2})) || round == 0);
        const QDeadlineTimer gone(5000);
        // Waits until a pass has noticed the removal. A device left in the table would satisfy the
        // new waits at once and the race would not be tested.
        while (manager->getDeviceLists().contains(port) && !gone.hasExpired())
            std::this_thread::sleep_for(100us);
        // The loop may also have ended by its 5 second limit, so the list is looked at once more.
        QVERIFY(!manager->getDeviceLists().contains(port));
        QElapsedTimer clock;
        clock.start();
        std::vector<std::future<int>> waits;
        for (int i = 0; i < kWaitsPerRound; ++i)
            waits.push_back(waitAsync(*manager, QSharedPointer<FlashRunner>::create(),
                                      FlashTypes::DNX_FW, kTimeoutMs, port));
        // Up to a few hundred microseconds after the waits' start.
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::microseconds(random.bounded(400));
        // Spins instead of sleeping, because a sleep could overshoot a delay of 0 to 399
        // microseconds and blur where the arrival falls.
        while (std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        QVERIFY(!m_sysfs->addDevice(1, {2}, dnx.vendorId, dnx.productId, QStringLiteral("SOC1"))
                     .isEmpty());
        for (std::future<int> &wait : waits) {
            // Allows 6000 ms, more than the wait's own 4000 ms. So a wait that merely times out is
            // still ready here and fails on its result, and only one that never returns is
            // reported as hanging.
            QVERIFY2(wait.wait_for(std::chrono::milliseconds(kTimeoutMs + 2000)) ==
                         std::future_status::ready,
                     qPrintable(QStringLiteral("round %1 hangs").arg(round)));
            QCOMPARE(wait.get(), 0);
        }
        const qint64 took = clock.elapsed();
        slowest = qMax(slowest, took);
        // A round must take less than 2000 ms, half the time-out. This also catches waits that end
        // with 0 but much too late.
        QVERIFY2(
            took < qint64(kTimeoutMs) / 2,
            qPrintable(
                QStringLiteral("round %1 took %2 ms: a wake-up was lost").arg(round).arg(took)));
    }
    qDebug() << "slowest round:" << slowest << "ms";
}

QTEST_GUILESS_MAIN(TestDeviceWait)
#include "tst_devicewait.moc"
