// The engine in its own thread, fed scan results directly (no scan thread):
// the signal order of reports, losses and flashes, slot numbers, start
// refusals and reboots, the on-demand decisions, stops in every stage, the
// blank-phone device, the history of successful flashes and the look-ups.
#include "core/commands/devicewaiter.h"
#include "core/engine/flashmanager.h"
#include "core/engine/flashrunner.h"
#include "core/runtime/fmconst.h"
#include "core/runtime/messagehandler.h"
#include "tests/core/engine/enginetesthelpers.h"
#include "tests/core/engine/fakeusbphones.h"
#include "tests/fakes/fakephones.h"
#include "tests/support/logcapture.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QStandardItemModel>
#include <QTest>

#include <algorithm>
#include <memory>

using PortNumber = FlashDevice::PortNumber;

namespace {

using Outcomes = QList<QPair<int, int>>;

// Builds a list holding a single (status, type) pair. The tests compare it with the recorded
// outcomes as a whole, so a match also proves that exactly one outcome was reported, not just that
// the right one was among them.
Outcomes outcome(int status, int type)
{
    return Outcomes{qMakePair(status, type)};
}

// Tests report a phone and look it up again through this same helper, so equal numbers have to
// give equal ports: port(2) stands for "1-2" on both sides.
PortNumber port(int n)
{
    return FakeUsbPhones::portOf(QStringLiteral("1-%1").arg(n));
}

// Leaving out the index puts the device on port 2, which is where the single-device tests look it
// up. A test with two devices must pass different indexes, otherwise the second report concerns
// the first device's port.
FlashDevice::DeviceProp prop(const QString &serial, FlashTypes::State state, int portIndex = 2)
{
    FlashDevice::DeviceProp p;
    p.serial = serial;
    p.state = state;
    p.port = port(portIndex);
    p.vendorId = QStringLiteral("18d1");
    p.productId = QStringLiteral("d00d");
    return p;
}

// A finished flash reaches the engine's own bookkeeping and the other
// receivers through separate queues, so what the engine emits after it may
// arrive first: only the set of the signals from flashFinished on is fixed.
// Both lists sorted from where `expected` has flashFinished.
void sortFinishTail(QStringList &actual, QStringList &expected)
{
    // The position comes from `expected`, never from `actual`. With no flashFinished there, or
    // with lists of different length, both lists stay as they are, so the comparison that follows
    // shows the true order in its failure message.
    const qsizetype finished = expected.indexOf(QStringLiteral("flashFinished"));
    if (finished < 0 || actual.size() != expected.size())
        return;
    // Only the tail loses its order. For the eleven names of "reported-while-flashing",
    // flashFinished stands at index 9, so entries 9 and 10 are sorted and a wrong order among the
    // first nine still fails.
    std::sort(actual.begin() + finished, actual.end());
    std::sort(expected.begin() + finished, expected.end());
}

// A flash that stays in its second command (a long sleep) until stopped; its
// progress (1, 2) says the second command runs.
FlashConfigurationPtr longFlash()
{
    // It starts from DNX_FW, so the device it is given has to be reported in that mode. The first,
    // short command exists to move the progress to 1, which tells a waiting test that the long one
    // has been reached.
    return makeConfiguration(FlashTypes::DNX_FW, {sleepCommand(5), sleepCommand(60000)});
}

FlashTypes::State stateOf(const QString &name)
{
    // A mode name missing from the map gives the value 99 instead of reading through the end
    // iterator.
    const auto &map = FlashTypes::getStateMap();
    const auto it = map.find(name);
    return it == map.end() ? FlashTypes::State(99) : it->second;
}

} // namespace

// QTest calls init() and cleanup() around every test function and every data row, so each row has
// its own engine, log capture and fake phones. Slot numbers therefore count from 0 and the
// recorded events start empty each time. Only the static FMConst settings outlive a row.
class TestFlashManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void deviceTableSignals_data();
    void deviceTableSignals();
    void slotNumbersFollowPorts();
    void modeChangeKeepsRecord();
    void startRefusals_data();
    void startRefusals();
    void manualStartReportsStartedTwice();
    void rebootTowardsStartState_data();
    void rebootTowardsStartState();
    void stopInterrupts_data();
    void stopInterrupts();
    void queuedStopBehindStart();
    void stopAllWithNothingRunning();
    void onDemandDecisions_data();
    void onDemandDecisions();
    void onDemandReflash();
    void virtualDeviceJoins();
    void secondBlankStartWhileJoinedIsRefused();
    void unjoinedVirtualDeviceIsReplaced();
    void queuedVirtualDeviceIsReplaced();
    void historyRows();
    void lookUpsAndCleanup();
    void checkAndroidSdk();

private:
    void settle();
    QStringList namesAt(const PortNumber &p) const;

    // Members are destroyed in reverse order of declaration, so even without cleanup() the engine
    // would go before the log capture, and the capture before the fake phones. Keep this order
    // when adding members.
    std::unique_ptr<FakePhones> m_world;
    // Made before the engine's threads start, so its connection to the log
    // hub exists before any of them logs.
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<EngineHarness> m_h;
};

// Runs once, before the first init(). Both tools point at the fake programs, so the commands the
// engine runs end up in m_world->calls(), where tests can inspect them.
void TestFlashManager::initTestCase()
{
    QVERIFY(FMConst::setTool(QStringLiteral("adb"), FakePhones::adbPath()));
    QVERIFY(FMConst::setTool(QStringLiteral("fastboot"), FakePhones::fastbootPath()));
    FMConst::OS_NO_ENUM = 2;
    // Some tests count lines of TRACE and DEBUG level, for example modeChangeKeepsRecord, so the
    // threshold has to let them through.
    MessageHandler::instance()->setLogLevel(LOGLEVEL::TRACE);
}

void TestFlashManager::init()
{
    m_world = std::make_unique<FakePhones>();
    QVERIFY(m_world->isValid());
    m_log = std::make_unique<LogCapture>();
    m_h = std::make_unique<EngineHarness>();
}

// The engine is torn down first, while the log capture and the fake phones it may still use exist.
void TestFlashManager::cleanup()
{
    m_h.reset();
    m_log.reset();
    m_world.reset();
    // Some tests lower the pool size or forbid reflashing. A failed QVERIFY leaves a test early,
    // so these globals are put back here, where QTest comes by in either case, and not at the end
    // of the tests.
    FMConst::MAX_THREAD_COUNT = 32;
    FMConst::bReflashAllowed = true;
}

// Events are processed after sync(), not before, so that signals queued for this thread while
// sync() ran are delivered before the caller looks at the recorded events.
void TestFlashManager::settle()
{
    m_h->sync();
    QCoreApplication::processEvents();
}

// Selects by port instead of by record, so signals for a second record on the same port would show
// up too. The port is read from the device now, not as it was when the signal came. Progress and
// info signals are left out, because they would clutter the order being checked.
QStringList TestFlashManager::namesAt(const PortNumber &p) const
{
    QStringList names;
    for (const EngineEvent &event : m_h->events->events()) {
        if (event.device && event.device->getPort() == p && event.name != "flashProgress" &&
            event.name != "flashInfoChanged")
            names << event.name;
    }
    return names;
}

// --- Device table ----------------------------------------------------------------------

void TestFlashManager::deviceTableSignals_data()
{
    // A step is "report:" followed by a mode name, or "lose", "start" or "stop". All of them act
    // on port 2, and `expected` is the full list of signals for that port since the engine was
    // made, not just those of the last step.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");

    const QStringList first = {"add_phone", "update_phone", "new_device_ready_to_flash",
                               "update_phone"};
    // A start by hand gives flashStarted twice: once from the start call itself and once when the
    // job gets its thread.
    const QStringList started = {"reset_phone", "flashStarted", "flashStarted"};
    QTest::newRow("first-idle-report") << QStringList{"report:dnx_fw"} << first;
    QTest::newRow("known-idle-report")
        << QStringList{"report:dnx_fw", "report:dnx_fw"}
        << first + QStringList{"update_phone", "update_phone", "new_device_ready_to_flash",
                               "update_phone"};
    QTest::newRow("lost-idle") << QStringList{"report:dnx_fw", "lose"}
                               << first + QStringList{"remove_phone"};
    // A report during a flash gives two update_phone but no new_device_ready_to_flash, as the
    // device is not free. The list is 4 names for the first report, 3 for the start, 2 for the
    // second report and 2 for the end.
    QTest::newRow("reported-while-flashing")
        << QStringList{"report:dnx_fw", "start", "report:dnx_fw", "stop"}
        << first + started +
               QStringList{"update_phone", "update_phone", "flashFinished", "update_phone"};
    // Losing a device in mid-flash only updates it. The record stays in the table until the flash
    // has ended, and remove_phone follows then.
    QTest::newRow("lost-while-flashing")
        << QStringList{"report:dnx_fw", "start", "lose", "stop"}
        << first + started + QStringList{"update_phone", "flashFinished", "remove_phone"};
    // One update_phone belongs to the loss and two to the return. Since the device is back before
    // the flash ends, the end brings an update and no removal.
    QTest::newRow("back-while-flashing")
        << QStringList{"report:dnx_fw", "start", "lose", "report:dnx_fw", "stop"}
        << first + started +
               QStringList{"update_phone", "update_phone", "update_phone", "flashFinished",
                           "update_phone"};
}

// Plays the steps one by one and lets the engine settle after each, so that signals of different
// steps cannot mix. Only then is the whole list compared.
void TestFlashManager::deviceTableSignals()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    const FlashConfigurationPtr configuration = longFlash();
    FlashDevicePtr record;
    for (const QString &step : steps) {
        if (step.startsWith("report:")) {
            // "report:" has seven characters, so mid(7) turns "report:dnx_fw" into "dnx_fw".
            m_h->report(prop(QStringLiteral("SOC1"), stateOf(step.mid(7))));
        } else if (step == "lose") {
            m_h->lose(port(2));
        } else if (step == "start") {
            m_h->engine->do_start_flash(m_h->engine->getDevice(port(2)), configuration);
            // Waiting for the second flashStarted and then for progress 1 of 2 makes sure that the
            // next step meets a flash inside its long sleep. That is why the outcome after "stop"
            // can be expected to name CMD_SLEEP.
            QVERIFY(m_h->events->waitForCount("flashStarted", 2));
            QVERIFY(m_h->events->waitForProgress(record, 1, 2));
        } else if (step == "stop") {
            m_h->engine->do_stop_flash(record);
            QVERIFY(m_h->events->waitForCount("flashFinished", 1));
        }
        settle();
        // Taken once, after the first step, which must therefore be a report. Later steps keep
        // using this pointer, because after "lose" the table may no longer have an entry for the
        // port.
        if (!record)
            record = m_h->engine->getDevice(port(2));
        QVERIFY(record);
    }
    // The wait ends as soon as enough signals are there. The settle() after it gives surplus ones
    // a chance to arrive, and these then make the comparison fail.
    QVERIFY(m_h->events->waitFor([&] { return namesAt(port(2)).size() >= expected.size(); }, 5000));
    settle();
    QStringList actual = namesAt(port(2));
    sortFinishTail(actual, expected);
    QCOMPARE(actual, expected);
    if (steps.contains("stop")) {
        QCOMPARE(m_h->events->outcomes(), outcome(FlashTypes::INTERRUPTED, FlashTypes::CMD_SLEEP));
    }
    // One record per port for as long as it stays in the table.
    for (const EngineEvent &event : m_h->events->events()) {
        if (event.device)
            QCOMPARE(event.device, record);
    }
}

void TestFlashManager::slotNumbersFollowPorts()
{
    m_h->report(prop("A", FlashTypes::POS, 2));
    m_h->report(prop("B", FlashTypes::POS, 3));
    settle();
    const FlashDevicePtr a = m_h->engine->getDevice(port(2));
    QVERIFY(a);
    // Slots are given out in the order in which new ports appear, starting at 0. They do not
    // derive from the port number: ports 2, 3 and 4 get slots 0, 1 and 2.
    QCOMPARE(a->getVirtualPort(), 0);
    QCOMPARE(m_h->engine->getDevice(port(3))->getVirtualPort(), 1);
    m_h->lose(port(2));
    settle();
    QVERIFY(!m_h->engine->getDevice(port(2)));
    // Back on its port: a new record with the same slot; a new port gets the next one.
    m_h->report(prop("A", FlashTypes::POS, 2));
    m_h->report(prop("C", FlashTypes::POS, 4));
    settle();
    const FlashDevicePtr again = m_h->engine->getDevice(port(2));
    QVERIFY(again && again != a);
    QCOMPARE(again->getVirtualPort(), 0);
    QCOMPARE(m_h->engine->getDevice(port(4))->getVirtualPort(), 2);
}

// Reports the same serial on the same port in two modes and expects the existing record to be
// changed in place, with its slot kept.
void TestFlashManager::modeChangeKeepsRecord()
{
    LogCapture &log = *m_log;
    log.clear();
    m_h->report(prop("R1", FlashTypes::POS));
    settle();
    const FlashDevicePtr device = m_h->engine->getDevice(port(2));
    m_h->report(prop("R1", FlashTypes::MOS));
    settle();
    QCOMPARE(m_h->engine->getDevice(port(2)), device);
    QCOMPARE(device->getState(), FlashTypes::MOS);
    QCOMPARE(device->getVirtualPort(), 0);
    // The log was cleared before the first report, so a count of one shows that only the change
    // from POS to MOS is logged this way, not the first appearance.
    QCOMPARE(log.matching(LOGLEVEL::TRACE, "Status of device changed, updating it").size(), 1);
    // An idle device in dnx_fw is known by its SoC serial alone.
    m_h->report(prop("SOC7", FlashTypes::DNX_FW));
    settle();
    QCOMPARE(device->getSocSerial(), QStringLiteral("SOC7"));
    QCOMPARE(device->getAndroidSerial(), QString());
}

// --- Starts ----------------------------------------------------------------------------

void TestFlashManager::startRefusals_data()
{
    QTest::addColumn<QString>("deviceMode");
    QTest::addColumn<int>("startState"); // -1: no configuration
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("info");

    // A refused start resets the tile and reports its end without any flashStarted. In the
    // `started` rows the start call has already reported flashStarted once, and the refusal comes
    // before the second one that a running job would add.
    const QStringList refused = {"reset_phone", "flashFinished"};
    const QStringList started = {"reset_phone", "flashStarted", "flashFinished"};
    QTest::newRow("recovery-device")
        << "ros" << int(FlashTypes::POS) << refused << "Flash from Recovery OS is disabled"
        << "";
    // Refused for the start state: the caller still hears the outcome.
    QTest::newRow("start-state-tos")
        << "pos" << int(FlashTypes::TOS) << refused << "Invalid start state in flash file"
        << "";
    QTest::newRow("start-state-cos")
        << "pos" << int(FlashTypes::COS) << refused << "Invalid start state in flash file"
        << "";
    // 42 is cast to the enum unchecked, which shows that the engine rejects values it has no case
    // for just like TOS and COS.
    QTest::newRow("start-state-out-of-range")
        << "pos" << 42 << refused << "Invalid start state in flash file"
        << "";
    QTest::newRow("dnx_os-from-dnx_fw")
        << "dnx_fw" << int(FlashTypes::DNX_OS) << started << "Wrong device state (1)"
        << "";
    QTest::newRow("pos-from-dnx_os")
        << "dnx_os" << int(FlashTypes::POS) << started << "Wrong device state (2)"
        << "";
    // The one row with an info text: besides the log line, the user is told which mode the device
    // has to be in.
    QTest::newRow("mos-from-pos")
        << "pos" << int(FlashTypes::MOS) << started << "Device R1 must be in MOS to start flash"
        << "Device R1 must be in MOS to start the selected flash configuration";
    // Without a configuration there is no flashFinished either, so the test does not look for an
    // outcome in this row.
    QTest::newRow("no-configuration")
        << "pos" << -1 << QStringList{"reset_phone"} << "Cannot start flash, no flash file"
        << "";
}

// Reports a device, tries to start it and checks the refusal in four places: signals, outcome, log
// and device state. The phone itself must not have been touched.
void TestFlashManager::startRefusals()
{
    QFETCH(QString, deviceMode);
    QFETCH(int, startState);
    QFETCH(QStringList, expected);
    QFETCH(QString, line);
    QFETCH(QString, info);

    m_h->report(prop("R1", stateOf(deviceMode)));
    settle();
    const FlashDevicePtr device = m_h->engine->getDevice(port(2));
    QVERIFY(device);
    // Drops the four signals of the first report, so that the names compared below begin with the
    // start.
    m_h->events->clear();
    LogCapture &log = *m_log;
    log.clear();
    // A negative start state becomes a null configuration. The other rows get one short command
    // that would succeed if the start were wrongly let through.
    const FlashConfigurationPtr configuration =
        startState < 0 ? FlashConfigurationPtr()
                       : makeConfiguration(FlashTypes::State(startState), {sleepCommand(10)});
    m_h->startQueued(device, configuration);
    settle();
    QVERIFY(
        m_h->events->waitFor([&] { return m_h->events->names(device).size() >= expected.size(); }));
    settle();
    QStringList names = m_h->events->names(device);
    names.removeAll("update_phone"); // the engine's bookkeeping of the finished start
    QCOMPARE(names, expected);
    if (expected.contains("flashFinished"))
        QCOMPARE(m_h->events->outcomes(device),
                 outcome(FlashTypes::FAIL, FlashTypes::CMD_INITIAL_DEVICE_STATE));
    // Searches the joined text of the captured log at whatever level the line has, and prints all
    // of it when the line is missing.
    QVERIFY2(log.lines().join('\n').contains(line), qPrintable(log.lines().join('\n')));
    if (!info.isEmpty())
        QCOMPARE(m_h->events->infos(device), QStringList{info});
    // A refusal must leave the device idle and the engine free, or later starts on this device
    // would be held up.
    QCOMPARE(device->getFlashState(), FlashDevice::Idle);
    QVERIFY(!m_h->engine->isDeviceFlashing());
    // Nothing ran on the phone.
    QVERIFY(m_world->calls().isEmpty());
}

void TestFlashManager::manualStartReportsStartedTwice()
{
    m_h->report(prop("SOC1", FlashTypes::DNX_FW));
    settle();
    const FlashDevicePtr device = m_h->engine->getDevice(port(2));
    m_h->events->clear();
    m_h->startQueued(device, makeConfiguration(FlashTypes::DNX_FW, {sleepCommand(10)}));
    // Both signals are awaited because either may come last: the update comes from the engine's
    // own bookkeeping, which has a separate queue.
    QVERIFY(m_h->events->waitForCount("update_phone", 1));
    QVERIFY(m_h->events->waitForCount("flashFinished", 1));
    QStringList actual = m_h->events->names(device);
    QStringList expected = {"reset_phone", "flashStarted", "flashStarted", "flashFinished",
                            "update_phone"};
    sortFinishTail(actual, expected);
    QCOMPARE(actual, expected);
    QCOMPARE(m_h->events->outcomes(device), outcome(FlashTypes::SUCCESS, FlashTypes::CMD_SLEEP));
}

void TestFlashManager::rebootTowardsStartState_data()
{
    // The mode the phone is in picks the tool, adb for mos and fastboot for pos. The start state
    // picks the target of the reboot command.
    QTest::addColumn<QString>("phoneMode");
    QTest::addColumn<int>("startState");
    QTest::addColumn<bool>("downloaderReboot");
    QTest::addColumn<QString>("tool"); // empty: nothing runs
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("info");

    QTest::newRow("pos-from-mos") << "mos" << int(FlashTypes::POS) << false << "adb"
                                  << QStringList{"-s", "R1", "reboot", "bootloader"}
                                  << "Rebooting in Provisionning OS ...";
    // useDownloaderReboot changes only the target, from "bootloader" to "downloader". The tool and
    // the message to the user stay the same.
    QTest::newRow("pos-from-mos-downloader")
        << "mos" << int(FlashTypes::POS) << true << "adb"
        << QStringList{"-s", "R1", "reboot", "downloader"} << "Rebooting in Provisionning OS ...";
    QTest::newRow("dnx_os-from-pos")
        << "pos" << int(FlashTypes::DNX_OS) << false << "fastboot"
        << QStringList{"-s", "R1", "oem", "reboot", "dnx"} << "Rebooting ...";
    QTest::newRow("dnx_os-from-mos") << "mos" << int(FlashTypes::DNX_OS) << false << "adb"
                                     << QStringList{"-s", "R1", "reboot", "dnx"} << "Rebooting ...";
    QTest::newRow("dnx_fw-from-mos") << "mos" << int(FlashTypes::DNX_FW) << false << "adb"
                                     << QStringList{"-s", "R1", "reboot"} << "Rebooting ...";
    // No command reboots a device out of dnx_os; the job is queued all the same.
    QTest::newRow("dnx_fw-from-dnx_os")
        << "dnx_os" << int(FlashTypes::DNX_FW) << false << "" << QStringList{} << "Rebooting ...";
}

void TestFlashManager::rebootTowardsStartState()
{
    QFETCH(QString, phoneMode);
    QFETCH(int, startState);
    QFETCH(bool, downloaderReboot);
    QFETCH(QString, tool);
    QFETCH(QStringList, args);
    QFETCH(QString, info);

    // The fake phone has to exist under the same serial and mode as the report, so that the tool
    // the engine calls finds a phone to act on.
    QVERIFY(m_world->addPhone("R1", phoneMode));
    FlashDevice::DeviceProp p = prop("R1", stateOf(phoneMode));
    p.useDownloaderReboot = downloaderReboot;
    m_h->report(p);
    settle();
    const FlashDevicePtr device = m_h->engine->getDevice(port(2));
    m_h->events->clear();
    LogCapture &log = *m_log;
    log.clear();
    m_h->startQueued(device, makeConfiguration(FlashTypes::State(startState),
                                               {sleepCommand(10), sleepCommand(10)}));
    // Just the end of the flash is awaited. Its outcome is not part of this test, which is about
    // the single reboot command sent beforehand.
    QVERIFY(m_h->events->waitForCount("flashFinished", 1));
    settle();
    if (tool.isEmpty()) {
        QVERIFY(m_world->calls().isEmpty());
        QCOMPARE(
            log.matching(LOGLEVEL::INFO, "Cannot Reboot android device, state is 'dnx_os'").size(),
            1);
    } else {
        const QList<FakePhones::Call> calls = m_world->calls();
        // Exactly one call: the configuration consists of sleeps, which use neither tool, so
        // whatever is recorded comes from the reboot.
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().tool, tool);
        QCOMPARE(calls.first().args, args);
    }
    // The reboot's own reports: progress 0 of the two commands, then the text.
    bool rebootProgress = false;
    // The job may add progress reports of its own, so the loop accepts 0 of 2 anywhere among them
    // instead of expecting it at a fixed place.
    for (const EngineEvent &event : m_h->events->named("flashProgress", device))
        rebootProgress = rebootProgress || (event.args == QVariantList{quint64(0), quint64(2)});
    QVERIFY(rebootProgress);
    QVERIFY(m_h->events->infos(device).contains(info));
    // The second flashStarted comes from the job, so two of them show that it was queued and got
    // its thread, even in the row where no reboot was possible.
    QCOMPARE(m_h->events->count("flashStarted", device), 2);
}

// --- Stops -----------------------------------------------------------------------------

void TestFlashManager::stopInterrupts_data()
{
    QTest::addColumn<QString>("stage");
    // The command type the interrupted outcome has to name. A job stopped before its first command
    // reports CMD_INTERNAL, a running one the command it was in.
    QTest::addColumn<int>("type");
    // Behind a full pool (one thread), started by hand (Busy) or on demand (Idle).
    QTest::newRow("queued-manual") << "queued-manual" << int(FlashTypes::CMD_INTERNAL);
    QTest::newRow("queued-on-demand") << "queued-on-demand" << int(FlashTypes::CMD_INTERNAL);
    QTest::newRow("running-command") << "running" << int(FlashTypes::CMD_SLEEP);
}

void TestFlashManager::stopInterrupts()
{
    QFETCH(QString, stage);
    QFETCH(int, type);

    // init() has already made an engine with the normal pool. It is removed first, and the limit
    // is set before the new one is made, so that the new engine is built for a single thread.
    m_h.reset();
    FMConst::MAX_THREAD_COUNT = 1;
    m_h = std::make_unique<EngineHarness>();
    FlashManager *const engine = m_h->engine;

    // A keeps the only pool thread busy for a while.
    const FlashConfigurationPtr blocker =
        makeConfiguration(FlashTypes::DNX_FW, {sleepCommand(1500)});
    const FlashConfigurationPtr target = longFlash();
    m_h->report(prop("SOCA", FlashTypes::DNX_FW, 2));
    settle();
    const FlashDevicePtr a = engine->getDevice(port(2));
    // On-demand mode is switched on only after A has been reported. Earlier, A's own report would
    // have started it with `target` in place of the blocker.
    if (stage == "queued-on-demand")
        engine->setFlashManagerMode(FlashManager::FM_MODE_ON_DEMAND, target);
    // The running stage does without the blocker, which would hold the only thread and keep B from
    // reaching its command.
    if (stage != "running") {
        engine->do_start_flash(a, blocker);
        // The second flashStarted of A comes from its job, so from here on the thread is known to
        // be taken and whatever is started next has to wait.
        QVERIFY(m_h->events->waitForCount("flashStarted", 2, 20000, a));
    }

    FlashDevicePtr b;
    if (stage == "queued-on-demand") {
        m_h->report(prop("SOCB", FlashTypes::DNX_FW, 3));
        settle();
        b = engine->getDevice(port(3));
        QCOMPARE(b->getFlashState(), FlashDevice::Idle);
    } else {
        m_h->report(prop("SOCB", FlashTypes::DNX_FW, 3));
        settle();
        b = engine->getDevice(port(3));
        engine->do_start_flash(b, target);
    }
    QVERIFY(engine->isDeviceFlashing());
    QCoreApplication::processEvents();
    if (stage == "running")
        QVERIFY(m_h->events->waitForProgress(b, 1, 2));
    else
        QCOMPARE(m_h->events->count("flashStarted", b), stage == "queued-manual" ? 1 : 0);

    QVERIFY(engine->do_stop_flash(b));
    QVERIFY(m_h->events->waitForCount("flashFinished", 1, 20000, b));
    QCOMPARE(m_h->events->outcomes(b), outcome(FlashTypes::INTERRUPTED, type));
    // Polled, because the engine does its bookkeeping through a queue of its own and may be a
    // little behind the flashFinished seen here.
    QVERIFY(m_h->events->waitFor([&] { return b->getFlashState() == FlashDevice::Idle; }));
    QVERIFY(b->getFlashFile().isNull());
    if (stage != "running") {
        // The blocker was left alone and succeeded.
        QVERIFY(m_h->events->waitForCount("flashFinished", 1, 20000, a));
        QCOMPARE(m_h->events->outcomes(a), outcome(FlashTypes::SUCCESS, FlashTypes::CMD_SLEEP));
    }
    QVERIFY(m_h->events->waitFor([&] { return !engine->isDeviceFlashing(); }));
    QVERIFY(m_h->events->count("flash_stopped") >= 1);
}

// A tile's stop queued right behind the window's start: it reaches the flash
// once the start has made its job (after the reboot), which then ends as
// interrupted without flashing anything.
void TestFlashManager::queuedStopBehindStart()
{
    QVERIFY(m_world->addPhone("R1", "mos"));
    m_h->report(prop("R1", FlashTypes::MOS));
    const FlashDevicePtr device = m_h->engine->getDevice(port(2));
    // Start and stop are queued back to back, with no settle() between them, so that the stop is
    // already waiting while the engine works on the start.
    m_h->startQueued(device,
                     makeConfiguration(FlashTypes::POS, {fastbootCommand({"erase", "cache"})}));
    m_h->stopQueued(device);
    QVERIFY(m_h->events->waitForCount("flashFinished", 1));
    QCOMPARE(m_h->events->outcomes(device),
             outcome(FlashTypes::INTERRUPTED, FlashTypes::CMD_DEVICE_ENUMERATION));
    // The configuration's only command is a fastboot erase, so the absence of fastboot calls
    // proves that nothing was flashed. The reboot from mos goes through adb and is not counted.
    QVERIFY(m_world->calls("fastboot").isEmpty());
    QVERIFY(m_h->events->waitFor([&] { return !m_h->engine->isDeviceFlashing(); }));
}

// Stopping everything succeeds even if there is nothing to stop, and flash_stopped is still sent,
// so that a caller waiting for it is not left hanging.
void TestFlashManager::stopAllWithNothingRunning()
{
    QVERIFY(m_h->engine->do_stop_flash());
    settle();
    QCOMPARE(m_h->events->names(), QStringList{"flash_stopped"});
}

// --- On-demand mode --------------------------------------------------------------------

void TestFlashManager::onDemandDecisions_data()
{
    // Rows with a `line` are refusals. The test returns before it reads their status and type, so
    // the zeros there carry no meaning.
    QTest::addColumn<int>("startState"); // -1: no configuration
    QTest::addColumn<QString>("deviceMode");
    QTest::addColumn<QString>("line"); // empty: the flash starts
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("type");

    QTest::newRow("no-configuration")
        << -1 << "pos"
        << "Cannot start on-demand flash, invalid flash file" << 0 << 0;
    // Device and configuration agree on the mode here, so the refusal is due to the start state
    // alone.
    QTest::newRow("unsupported-start")
        << int(FlashTypes::COS) << "cos"
        << "Cannot start on-demand flash, flash file start state not supported" << 0 << 0;
    QTest::newRow("other-mode")
        << int(FlashTypes::DNX_OS) << "pos"
        << "Cannot start on-demand flash, device must be first in 'dnx_os' state" << 0 << 0;
    QTest::newRow("dnx_fw-starts") << int(FlashTypes::DNX_FW) << "dnx_fw"
                                   << "" << 0 << int(FlashTypes::CMD_SLEEP);
    // Accepted here; the job itself refuses the start state.
    QTest::newRow("tos-starts-and-fails") << int(FlashTypes::TOS) << "tos"
                                          << "" << 1 << int(FlashTypes::CMD_INITIAL_DEVICE_STATE);
}

void TestFlashManager::onDemandDecisions()
{
    QFETCH(int, startState);
    QFETCH(QString, deviceMode);
    QFETCH(QString, line);
    QFETCH(int, status);
    QFETCH(int, type);

    LogCapture &log = *m_log;
    log.clear();
    // The mode has to be set before the report, because the decision to start is made when the
    // device is reported. A null configuration is accepted with a warning and leads to a refusal
    // only at that later point.
    m_h->engine->setFlashManagerMode(
        FlashManager::FM_MODE_ON_DEMAND,
        startState < 0 ? FlashConfigurationPtr()
                       : makeConfiguration(FlashTypes::State(startState), {sleepCommand(10)}));
    QCOMPARE(log.matching(LOGLEVEL::WARNING, "Invalid flash file for On-Demand mode").size(),
             startState < 0 ? 1 : 0);
    m_h->report(prop("S1", stateOf(deviceMode)));
    settle();
    const FlashDevicePtr device = m_h->engine->getDevice(port(2));
    if (!line.isEmpty()) {
        QCOMPARE(log.matching(LOGLEVEL::INFO, line).size(), 1);
        // A device that is not started on demand gives the same four signals as an ordinary first
        // report, so it can still be started by hand.
        QCOMPARE(m_h->events->names(device),
                 QStringList(
                     {"add_phone", "update_phone", "new_device_ready_to_flash", "update_phone"}));
        return;
    }
    QVERIFY(m_h->events->waitForCount("flashFinished", 1));
    QCOMPARE(m_h->events->outcomes(device), outcome(status, type));
    // Started on demand: only the job reports the start.
    QCOMPARE(m_h->events->count("flashStarted", device), 1);
}

void TestFlashManager::onDemandReflash()
{
    // With this off, a serial in the history blocks another on-demand flash. cleanup() switches it
    // on again.
    FMConst::bReflashAllowed = false;
    LogCapture &log = *m_log;
    log.clear();
    m_h->engine->setFlashManagerMode(FlashManager::FM_MODE_ON_DEMAND,
                                     makeConfiguration(FlashTypes::DNX_FW, {sleepCommand(10)}));
    m_h->report(prop("SOC1", FlashTypes::DNX_FW));
    QVERIFY(m_h->events->waitForCount("flashFinished", 1));
    settle();
    const FlashDevicePtr device = m_h->engine->getDevice(port(2));
    // A device in dnx_fw has no Android serial. The history holds the SoC serial alone and no
    // empty entry, which could otherwise match other devices.
    QCOMPARE(m_h->engine->getDeviceFlashedListHistory(), QSet<QString>{"SOC1"});

    // Reported again: already flashed, not started, and no closing update.
    m_h->events->clear();
    m_h->report(prop("SOC1", FlashTypes::DNX_FW));
    settle();
    QCOMPARE(m_h->events->names(device),
             QStringList({"update_phone", "update_phone", "new_device_ready_to_flash"}));
    // The log has not been cleared since before the first report, so one match covers both: the
    // first report did not give this message and the second gave it once.
    QCOMPARE(log.matching(LOGLEVEL::INFO,
                          "Device with serial SOC1 has been already flashed successfully")
                 .size(),
             1);

    // Once the history is cleared it is flashed again.
    m_h->invoke("clearDeviceFlashedListHistory");
    m_h->report(prop("SOC1", FlashTypes::DNX_FW));
    // The events were cleared before the refused report, so this first flashFinished can only
    // belong to the new flash.
    QVERIFY(m_h->events->waitForCount("flashFinished", 1));
}

// --- Blank-phone device ----------------------------------------------------------------

void TestFlashManager::virtualDeviceJoins()
{
    FlashManager *const engine = m_h->engine;
    // The flash starts with no phone present. The sleep has to last long enough for both reports
    // below to arrive while the job is still running.
    engine->addAndStartVirtualSocDeviceFlash(
        makeConfiguration(FlashTypes::DNX_FW, {sleepCommand(800)}));
    const FlashDevicePtr v = engine->getVirtualDevice();
    QVERIFY(v);
    // Until a phone joins, the device has slot -1 and a virtual port and is not announced with
    // add_phone.
    QCOMPARE(v->getVirtualPort(), -1);
    QVERIFY(v->getPort().isVirtualPort());
    QVERIFY(m_h->events->waitForCount("flashStarted", 1));
    QVERIFY(!m_h->events->names().contains("add_phone"));

    // R9 is in POS and so does not join the waiting device. It becomes an entry of its own and
    // uses up the first slot, which leaves slot 1 for the phone that does join.
    m_h->report(prop("R9", FlashTypes::POS, 3)); // takes slot 0
    m_h->report(prop("SOCV", FlashTypes::DNX_FW, 2));
    settle();
    // Joining keeps the record: the running job and the table share one device object, which
    // merely gets the real port, slot and serial.
    QCOMPARE(engine->getDevice(port(2)), v);
    QCOMPARE(v->getPort(), port(2));
    QCOMPARE(v->getVirtualPort(), 1);
    QCOMPARE(v->getSocSerial(), QStringLiteral("SOCV"));
    QCOMPARE(m_h->events->names(v), QStringList({"flashStarted", "add_phone", "reset_phone"}));

    QVERIFY(m_h->events->waitForCount("virtual_device_finished", 1));
    QVERIFY(m_h->events->waitForCount("flashFinished", 1));
    settle();
    QCOMPARE(m_h->events->outcomes(v), outcome(FlashTypes::SUCCESS, FlashTypes::CMD_SLEEP));
    // The engine lets go of its blank-phone reference when the flash ends, which makes room for
    // the next one.
    QVERIFY(!engine->getVirtualDevice());
    QStringList actual = m_h->events->names(v);
    QStringList expected = {"flashStarted", "add_phone", "reset_phone", "flashFinished",
                            "update_phone"};
    sortFinishTail(actual, expected);
    QCOMPARE(actual, expected);
    // Now an ordinary table entry.
    QCOMPARE(engine->getDevice(port(2)), v);
}

void TestFlashManager::secondBlankStartWhileJoinedIsRefused()
{
    FlashManager *const engine = m_h->engine;
    engine->addAndStartVirtualSocDeviceFlash(
        makeConfiguration(FlashTypes::DNX_FW, {sleepCommand(1000)}));
    const FlashDevicePtr v = engine->getVirtualDevice();
    QVERIFY(m_h->events->waitForCount("flashStarted", 1));
    m_h->report(prop("SOCV", FlashTypes::DNX_FW, 2));
    settle();
    QCOMPARE(engine->getDevice(port(2)), v);

    LogCapture &log = *m_log;
    log.clear();
    engine->addAndStartVirtualSocDeviceFlash(
        makeConfiguration(FlashTypes::DNX_FW, {sleepCommand(10)}));
    // Once a phone has joined, a second request is refused and leaves the running flash alone. In
    // unjoinedVirtualDeviceIsReplaced, where no phone has joined, the older flash gives way
    // instead.
    QCOMPARE(log.matching(LOGLEVEL::ERROR,
                          "Cannot create new virtual device, a virtual device flash "
                          "is already in progress on port -1")
                 .size(),
             1);
    QCOMPARE(engine->getVirtualDevice(), v);
    QVERIFY(!v->getFlashFile()->isCancelled());
    // The joined flash goes on to its end.
    QVERIFY(m_h->events->waitForCount("flashFinished", 1));
    // Taken over all devices, so a single outcome also shows that the refused configuration never
    // ran.
    QCOMPARE(m_h->events->outcomes(), outcome(FlashTypes::SUCCESS, FlashTypes::CMD_SLEEP));
    settle();
    QCOMPARE(m_h->events->count("flash_stopped"), 0);
}

void TestFlashManager::unjoinedVirtualDeviceIsReplaced()
{
    FlashManager *const engine = m_h->engine;
    LogCapture &log = *m_log;
    log.clear();
    engine->addAndStartVirtualSocDeviceFlash(longFlash());
    const FlashDevicePtr first = engine->getVirtualDevice();
    // The first flash has to be inside its long sleep before it is replaced. Stopped any earlier,
    // it could report another command type than CMD_SLEEP.
    QVERIFY(m_h->events->waitForProgress(first, 1, 2));

    engine->addAndStartVirtualSocDeviceFlash(longFlash());
    const FlashDevicePtr second = engine->getVirtualDevice();
    QVERIFY(second && second != first);
    QVERIFY(m_h->events->waitForCount("flashFinished", 1, 20000, first));
    QCOMPARE(m_h->events->outcomes(first), outcome(FlashTypes::INTERRUPTED, FlashTypes::CMD_SLEEP));
    // The replaced device is taken out with remove_phone, although it was never announced with
    // add_phone. Receivers have to cope with a removal of a device they do not know.
    QCOMPARE(m_h->events->count("remove_phone", first), 1);
    QCOMPARE(log.matching(LOGLEVEL::DEBUG, "Virtual device removed").size(), 1);

    // Stopping the new one removes it as well.
    QVERIFY(m_h->events->waitForProgress(second, 1, 2));
    QVERIFY(engine->do_stop_flash(second));
    // Checked without waiting: the stop call itself drops the reference, before the job has
    // reported its end.
    QVERIFY(!engine->getVirtualDevice());
    QVERIFY(m_h->events->waitForCount("flashFinished", 1, 20000, second));
    QCOMPARE(m_h->events->outcomes(second),
             outcome(FlashTypes::INTERRUPTED, FlashTypes::CMD_SLEEP));
    settle();
    // virtual_device_finished belongs to a flash that runs to its end after a phone has joined.
    // Neither the replacement nor the stop sends it.
    QCOMPARE(m_h->events->count("virtual_device_finished"), 0);
}

// A blank-phone job still waiting behind a full pool is Idle; replacing its
// device stops it all the same, so it never flashes the next phone.
void TestFlashManager::queuedVirtualDeviceIsReplaced()
{
    m_h.reset();
    FMConst::MAX_THREAD_COUNT = 1;
    m_h = std::make_unique<EngineHarness>();
    FlashManager *const engine = m_h->engine;
    m_h->report(prop("SOCA", FlashTypes::DNX_FW, 2));
    settle();
    const FlashDevicePtr a = engine->getDevice(port(2));
    // A takes the only thread, so the blank-phone job made next has to queue and cannot start its
    // commands.
    engine->do_start_flash(a, makeConfiguration(FlashTypes::DNX_FW, {sleepCommand(1500)}));
    QVERIFY(m_h->events->waitForCount("flashStarted", 2, 20000, a));

    engine->addAndStartVirtualSocDeviceFlash(longFlash());
    const FlashDevicePtr first = engine->getVirtualDevice();
    QVERIFY(first);
    QCOMPARE(first->getFlashState(), FlashDevice::Idle);
    engine->addAndStartVirtualSocDeviceFlash(
        makeConfiguration(FlashTypes::DNX_FW, {sleepCommand(5)}));
    const FlashDevicePtr second = engine->getVirtualDevice();
    QVERIFY(second && second != first);

    // Its turn comes after A; it ends at once without starting a command.
    QVERIFY(m_h->events->waitForCount("flashFinished", 1, 20000, first));
    QCOMPARE(m_h->events->outcomes(first),
             outcome(FlashTypes::INTERRUPTED, FlashTypes::CMD_INTERNAL));
    QVERIFY(m_h->events->waitForCount("flashFinished", 1, 20000, second));
    QCOMPARE(m_h->events->outcomes(second), outcome(FlashTypes::SUCCESS, FlashTypes::CMD_SLEEP));
    // No wait is needed for A: with one thread it had to finish before the two jobs queued behind
    // it could end.
    QCOMPARE(m_h->events->outcomes(a), outcome(FlashTypes::SUCCESS, FlashTypes::CMD_SLEEP));
}

// --- History and look-ups --------------------------------------------------------------

void TestFlashManager::historyRows()
{
    FlashManager *const engine = m_h->engine;
    m_h->report(prop("SOC1", FlashTypes::DNX_FW));
    settle();
    const FlashDevicePtr device = engine->getDevice(port(2));
    // Set by hand, since a report in dnx_fw supplies only the SoC serial and the row is meant to
    // have both.
    device->setAndroidSerial(QStringLiteral("R1"));
    const FlashConfigurationPtr quick = makeConfiguration(FlashTypes::DNX_FW, {sleepCommand(5)});
    engine->do_start_flash(device, quick);
    // The first report has already given two update_phone, so the third is the one that follows
    // the finished flash.
    QVERIFY(m_h->events->waitForCount("update_phone", 3, 20000, device));
    settle();
    QStandardItemModel *const model = engine->getDeviceFlashedModelHistory();
    // Retried for a while, because the row may be added slightly after the signals have been seen.
    QTRY_COMPARE(model->rowCount(), 1);
    QCOMPARE(model->columnCount(), 2);
    QCOMPARE(model->item(0, 0)->text(), QStringLiteral("SOC1"));
    QCOMPARE(model->item(0, 1)->text(), QStringLiteral("R1"));

    // A second success of the same device adds nothing.
    engine->do_start_flash(device, quick);
    // The events were not cleared, so the count of 2 includes the first flash.
    QVERIFY(m_h->events->waitForCount("flashFinished", 2, 20000, device));
    settle();
    QCoreApplication::processEvents();
    QCOMPARE(model->rowCount(), 1);
    // The set holds each serial as a separate entry, so one device gives two entries here but only
    // one row in the model.
    QCOMPARE(engine->getDeviceFlashedListHistory(), QSet<QString>({"SOC1", "R1"}));

    m_h->invoke("clearDeviceFlashedListHistory");
    QTRY_COMPARE(model->rowCount(), 0);
    QVERIFY(engine->getDeviceFlashedListHistory().isEmpty());
}

void TestFlashManager::lookUpsAndCleanup()
{
    FlashManager *const engine = m_h->engine;
    m_h->report(prop("R1", FlashTypes::POS, 2));
    m_h->report(prop("SOC2", FlashTypes::DNX_FW, 3));
    settle();
    // Starts with a state that neither device has, so a value left over from before cannot pass
    // for a result.
    FlashTypes::State state = FlashTypes::TOS;
    QVERIFY(!engine->isDeviceConnected(QString(), state));
    QVERIFY(engine->isDeviceConnected("SOC2", state));
    QCOMPARE(state, FlashTypes::DNX_FW);
    QVERIFY(engine->isDeviceConnected("R1", state));
    QCOMPARE(state, FlashTypes::POS);
    state = FlashTypes::TOS;
    // The serial has to match in full: "R" does not find R1. A failed look-up also leaves the
    // caller's state as it was.
    QVERIFY(!engine->isDeviceConnected("R", state));
    QCOMPARE(state, FlashTypes::TOS);
    QCOMPARE(engine->getNbDeviceConnected(), 2);
    QCOMPARE(engine->getNbDeviceConnected(FlashTypes::DNX_FW), 1);
    QVERIFY(!engine->getDevice(port(7)));
    QVERIFY(!engine->isDeviceFlashing());

    // Without a device manager the commands find none through the engine.
    QCOMPARE(DeviceWaiter::ofEngine(engine), nullptr);

    // The clean-up drops an idle device that is no longer connected.
    const FlashDevicePtr gone = engine->getDevice(port(3));
    // The flag is cleared directly on the record, because lose() on an idle device would remove it
    // at once and leave nothing for the clean-up to do.
    gone->setConnected(false);
    m_h->invoke("do_cleanupDeviceList");
    settle();
    QVERIFY(!engine->getDevice(port(3)));
    QVERIFY(engine->getDevice(port(2)));
    QCOMPARE(m_h->events->count("remove_phone", gone), 1);
}

void TestFlashManager::checkAndroidSdk()
{
    QVERIFY(m_h->engine->checkAndroidSDK());
    // Set up before the tool is changed, so that fastboot is restored even when a failed check
    // returns early. cleanup() does not reset the tools, and later tests would otherwise run the
    // wrong program.
    auto restore = qScopeGuard(
        [] { FMConst::setTool(QStringLiteral("fastboot"), FakePhones::fastbootPath()); });
    // /bin/false exists and can be run, so it is accepted as a tool, but it exits with an error.
    // The check therefore has to run the tool, not just find it.
    QVERIFY(FMConst::setTool(QStringLiteral("fastboot"), QStringLiteral("/bin/false")));
    QVERIFY(!m_h->engine->checkAndroidSDK());
}

// The tests need an event loop for queued signals but no windows, so a QCoreApplication is enough
// and no display is required.
QTEST_GUILESS_MAIN(TestFlashManager)
#include "tst_flashmanager.moc"
