// The flash job on its own (no device scan): every way a run ends, with its
// status, command type, information text and progress, the device's state and
// runner afterwards, a cancel before and during the run, and the device's
// flash log file.
#include "core/engine/flashrunnable.h"
#include "core/runtime/fmconst.h"
#include "core/runtime/messagehandler.h"
#include "tests/core/engine/enginetesthelpers.h"
#include "tests/core/engine/fakeusbphones.h"
#include "tests/fakes/fakephones.h"
#include "tests/support/logcapture.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <mutex>
#include <thread>

namespace {

// What one run reported. The defaults for the state and the runner are the opposite of what
// outcomes() expects, so a run that never reports its end cannot pass those checks by accident.
struct JobRecord
{
    // Holds flashStarted and flashFinished in order of arrival. Progress and information texts go
    // to lists of their own, so their order relative to these two is not kept.
    QStringList signalNames;
    QList<QPair<quint64, quint64>> progress;
    QStringList infos;
    // Status and command type as plain ints, to compare directly with the int columns of the data
    // tables. A list, so that a second report of the end shows up as well.
    QList<QPair<int, int>> outcomes;
    FlashDevice::FlashState stateAtFinish = FlashDevice::Flashing;
    bool runnerAttachedAtFinish = true;
};

// Runs the job in a pool thread and records what it reports, in order.
class JobRun
{
public:
    // Connects the recorders before the thread starts, so no early signal is lost. The thread
    // deletes the job after run(): the caller must fetch whatever it needs from the job, such as
    // its runner, before it builds a JobRun.
    JobRun(FlashRunnable *job, const FlashDevicePtr &device)
    {
        // Direct connections run the recorders inside job->run(). Queued ones would be delivered
        // to the thread the job lives in, which sits in join() meanwhile, and would be dropped
        // when the job is deleted.
        QObject::connect(
            job, &FlashRunnable::flashStarted, job,
            [this](const FlashDevicePtr &) { note("flashStarted"); }, Qt::DirectConnection);
        QObject::connect(
            job, &FlashRunnable::progressionChanged, job,
            [this](const FlashDevicePtr &, quint64 done, quint64 total) {
                std::lock_guard<std::mutex> locker(m_mutex);
                m_record.progress << qMakePair(done, total);
            },
            Qt::DirectConnection);
        QObject::connect(
            job, &FlashRunnable::progressionInfoChanged, job,
            [this](const FlashDevicePtr &, const QString &text) {
                std::lock_guard<std::mutex> locker(m_mutex);
                m_record.infos << text;
            },
            Qt::DirectConnection);
        // The device is read inside the slot because its state at the moment of the report
        // matters: a look after the run could not tell whether it was freed before or after the
        // signal. The shared pointer is captured by value to keep the device alive.
        QObject::connect(
            job, &FlashRunnable::flashFinished, job,
            [this, device](const FlashDevicePtr &, FlashTypes::FlashStatus status,
                           FlashTypes::CommandType type) {
                std::lock_guard<std::mutex> locker(m_mutex);
                m_record.signalNames << QStringLiteral("flashFinished");
                m_record.outcomes << qMakePair(int(status), int(type));
                m_record.stateAtFinish = device->getFlashState();
                m_record.runnerAttachedAtFinish = !device->getFlashFile().isNull();
            },
            Qt::DirectConnection);
        // A thread of its own rather than a pool: its join orders the run
        // before the checks in a way the thread sanitizer can follow.
        m_thread = std::thread([job] {
            job->run();
            delete job;
        });
    }
    // Joins if wait() was not reached, for instance when a failed QVERIFY leaves the test early.
    // Destroying a std::thread that is still joinable would end the whole test program.
    ~JobRun()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    // Call it once: a second join() on the same thread throws. It returns after the job has run
    // and has been deleted, and hands out a copy that outlives the JobRun.
    JobRecord wait()
    {
        m_thread.join();
        std::lock_guard<std::mutex> locker(m_mutex);
        return m_record;
    }

private:
    void note(const char *name)
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_record.signalNames << QString::fromLatin1(name);
    }

    // Assigned at the end of the constructor's body, when the mutex and the record already exist,
    // and joined in the destructor before any member goes away.
    std::thread m_thread;
    std::mutex m_mutex;
    JobRecord m_record;
};

// A connected device without a device manager behind it. The 3 given last is the number that
// deviceLogFile() finds again in the log as port and channel #3.
FlashDevicePtr usbDevice(const QString &serial, FlashTypes::State state,
                         const QString &location = QStringLiteral("1-2"))
{
    FlashDevice::DeviceProp prop;
    prop.serial = serial;
    prop.state = state;
    prop.port = FakeUsbPhones::portOf(location);
    auto device = FlashDevicePtr::create(nullptr, prop, 3);
    device->setConnected(true);
    return device;
}

using Outcomes = QList<QPair<int, int>>;

// Compared with the whole list of outcomes, so both a missing and a doubled flashFinished fail the
// check.
Outcomes oneOutcome(int status, int type)
{
    return Outcomes{qMakePair(status, type)};
}

} // namespace

class TestFlashRunnable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void outcomes_data();
    void outcomes();
    void cancelDuringCommand();
    void cancelBeforeRun_data();
    void cancelBeforeRun();
    void nothingWithoutDeviceOrConfiguration();
    void deviceLogFile();

private:
    // Replaced for every test row, so phones, faults and recorded tool calls of one row do not
    // reach the next.
    std::unique_ptr<FakePhones> m_world;
};

// Points adb and fastboot at the fake programs, so commands of a job talk to the phones in
// m_world.
void TestFlashRunnable::initTestCase()
{
    QVERIFY(FMConst::setTool(QStringLiteral("adb"), FakePhones::adbPath()));
    QVERIFY(FMConst::setTool(QStringLiteral("fastboot"), FakePhones::fastbootPath()));
    // Keeps the wait for a device short. The value appears in the text that the row
    // pos-not-enumerated expects: "(TIMEOUT = 3)".
    FMConst::OS_NO_ENUM = 3;
    // Several checks look for DEBUG lines, which a higher log level would hold back.
    MessageHandler::instance()->setLogLevel(LOGLEVEL::TRACE);
}

// Qt Test calls this before each test function and, with a data table, before each row. The new
// world is complete before the assignment destroys the old one.
void TestFlashRunnable::init()
{
    m_world = std::make_unique<FakePhones>();
    QVERIFY(m_world->isValid());
}

// Status 0 is a success and 1 a failure. The information text is given by its beginning because a
// success text goes on with the duration, which differs from run to run.
void TestFlashRunnable::outcomes_data()
{
    QTest::addColumn<int>("startState");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("location"); // empty: an invalid port
    QTest::addColumn<QString>("commands"); // "sleep", "fail", "ok", "" (none)
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("info"); // the last information text, its beginning
    QTest::addColumn<bool>("waitLine");

    const QString usb = QStringLiteral("1-2");
    // The serial's "SOC" prefix makes outcomes() build a device that is itself in DNX_FW. The type
    // reported with a success is that of the command that ran.
    QTest::newRow("dnx_fw-success")
        << int(FlashTypes::DNX_FW) << "SOC1" << usb << "sleep" << 0 << int(FlashTypes::CMD_SLEEP)
        << "SOC1: Flash success (duration: " << false;
    // An empty command list is a success too; with no command to name, the type is CMD_INTERNAL.
    QTest::newRow("dnx_fw-no-command")
        << int(FlashTypes::DNX_FW) << "SOC1" << usb << "" << 0 << int(FlashTypes::CMD_INTERNAL)
        << "SOC1: Flash success (duration: " << false;
    // The erase passes and the flash after it fails, so the reported type is that of the failing
    // command. The device is in POS here, which does not keep a DNX_FW start from running its
    // commands.
    QTest::newRow("fastboot-failure")
        << int(FlashTypes::DNX_FW) << "R1" << usb << "ok,fail" << 1 << int(FlashTypes::CMD_FASTBOOT)
        << "R1: Flash failed (Fastboot)" << false;
    // Without a serial the text starts with "Flash success" itself, not with an empty name and a
    // colon.
    QTest::newRow("empty-serial-no-prefix")
        << int(FlashTypes::DNX_FW) << "" << usb << "sleep" << 0 << int(FlashTypes::CMD_SLEEP)
        << "Flash success (duration: " << false;
    // No command ever starts on a device without a usable port.
    QTest::newRow("invalid-port-internal")
        << int(FlashTypes::DNX_FW) << "R1"
        << ""
        << "sleep" << 1 << int(FlashTypes::CMD_INTERNAL) << "R1: Flash failed (Internal)" << false;
    // The device is in POS in this row and the two below. The run ends before any command, and the
    // text carries no "R1: " prefix although the device has a serial.
    QTest::newRow("ros-invalid-start")
        << int(FlashTypes::ROS) << "R1" << usb << "sleep" << 1
        << int(FlashTypes::CMD_INITIAL_DEVICE_STATE) << "Invalid start state" << false;
    QTest::newRow("cos-invalid-start")
        << int(FlashTypes::COS) << "R1" << usb << "sleep" << 1
        << int(FlashTypes::CMD_INITIAL_DEVICE_STATE) << "Invalid start state" << false;
    QTest::newRow("tos-invalid-start")
        << int(FlashTypes::TOS) << "R1" << usb << "sleep" << 1
        << int(FlashTypes::CMD_INITIAL_DEVICE_STATE) << "Invalid start state" << false;
    // Without a device manager nothing ever reports the device: the wait fails.
    QTest::newRow("pos-not-enumerated")
        << int(FlashTypes::POS) << "R1" << usb << "sleep" << 1
        << int(FlashTypes::CMD_DEVICE_ENUMERATION)
        << "Device on port 1/2 timeout to be enumerated (TIMEOUT = 3)" << true;
}

// Builds the device and the commands from the row, runs the job to its end, then checks the
// signals, the device at the time of the report and afterwards, and the log.
void TestFlashRunnable::outcomes()
{
    QFETCH(int, startState);
    QFETCH(QString, serial);
    QFETCH(QString, location);
    QFETCH(QString, commands);
    QFETCH(int, status);
    QFETCH(int, type);
    QFETCH(QString, info);
    QFETCH(bool, waitLine);

    QVERIFY(m_world->addPhone(QStringLiteral("R1"), QStringLiteral("pos")));
    // The pattern matches the command of the "fail" kind, flash system /none, but not erase cache,
    // so "ok,fail" gives one success and one failure on the same phone.
    m_world->addFault(QStringLiteral("R1"),
                      FakePhones::Fault::fail(QStringLiteral("flash system*"), 1,
                                              QStringLiteral("flash write failure")));
    QList<FlashCommandPtr> list;
    // Skipping empty parts matters for the empty string: it would otherwise give one empty part,
    // which falls through to the last branch and becomes a failing flash command.
    for (const QString &kind : commands.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (kind == QLatin1String("sleep"))
            list << sleepCommand(20);
        else if (kind == QLatin1String("ok"))
            list << fastbootCommand({QStringLiteral("erase"), QStringLiteral("cache")});
        else
            list << fastbootCommand(
                {QStringLiteral("flash"), QStringLiteral("system"), QStringLiteral("/none")});
    }
    const FlashTypes::State start = FlashTypes::State(startState);
    FlashDevicePtr device;
    // This device gets no serial in its properties; setAndroidSerial() below supplies the "R1"
    // that the expected text starts with.
    if (location.isEmpty()) {
        FlashDevice::DeviceProp prop;
        prop.port =
            FlashDevice::PortNumber(Q_UINT64_C(10), FlashDevice::PortNumber::UsbVersionUnknown);
        prop.state = FlashTypes::POS;
        device = FlashDevicePtr::create(nullptr, prop, 3);
        device->setConnected(true);
    } else {
        device =
            usbDevice(serial,
                      start == FlashTypes::DNX_FW && serial.startsWith("SOC") ? FlashTypes::DNX_FW
                                                                              : FlashTypes::POS,
                      location);
    }
    // The exact opposite of the condition above: devices built in POS get the Android serial,
    // while SOC1 in DNX_FW keeps just the serial from its properties.
    if (start != FlashTypes::DNX_FW || !serial.startsWith("SOC"))
        device->setAndroidSerial(serial);

    // Installed before the job is created, so that lines from its very start are captured too.
    LogCapture log;
    auto *job = new FlashRunnable(device, makeConfiguration(start, list));
    // The constructor alone already attaches the runner to the device. This has to be checked
    // before JobRun starts, since the job may be deleted any time after that.
    QCOMPARE(device->getFlashFile(), job->getRunner());
    JobRun run(job, device);
    const JobRecord record = run.wait();

    QCOMPARE(record.signalNames, QStringList({"flashStarted", "flashFinished"}));
    QCOMPARE(record.outcomes, oneOutcome(status, type));
    QVERIFY(!record.progress.isEmpty());
    QCOMPARE(record.progress.first(), qMakePair(quint64(0), quint64(0)));
    // A rejected start announces a total of 1 with nothing done, where a success ends at 1 of 1,
    // even in the row without commands.
    if (type == FlashTypes::CMD_INITIAL_DEVICE_STATE)
        QCOMPARE(record.progress.last(), qMakePair(quint64(0), quint64(1)));
    if (status == 0)
        QCOMPARE(record.progress.last(), qMakePair(quint64(1), quint64(1)));
    QVERIFY(!record.infos.isEmpty());
    QVERIFY2(record.infos.last().startsWith(info), qPrintable(record.infos.last()));
    // The outcome is reported once the device is free again and no longer
    // points at the finished flash.
    QCOMPARE(record.stateAtFinish, FlashDevice::Idle);
    QVERIFY(!record.runnerAttachedAtFinish);
    // The same two checks once more after the job's deletion, which must not change the device
    // again.
    QCOMPARE(device->getFlashState(), FlashDevice::Idle);
    QVERIFY(device->getFlashFile().isNull());

    QCOMPARE(log.matching(LOGLEVEL::DEBUG, QStringLiteral("Waiting for device in ")).size(),
             waitLine ? 1 : 0);
    QVERIFY(log.matching(LOGLEVEL::INFO, QStringLiteral("before executing first flash command"))
                .isEmpty());
    // A rejected start and a failed wait for the device are left out here; their own information
    // texts are checked above. For the row fastboot-failure, one line naming the type CMD_FASTBOOT
    // is expected.
    if (status == 1 && type != FlashTypes::CMD_INITIAL_DEVICE_STATE &&
        type != FlashTypes::CMD_DEVICE_ENUMERATION) {
        QCOMPARE(log.matching(LOGLEVEL::ERROR,
                              QStringLiteral("Flash failed (Command type: ") +
                                  FlashTypes::getCommandTypeName(FlashTypes::CommandType(type)) +
                                  QLatin1Char(')'))
                     .size(),
                 1);
    }
    // The pattern fixes hours and minutes at 00:00, so a success must also have taken less than a
    // minute.
    if (status == 0) {
        const QStringList lines =
            log.matching(LOGLEVEL::INFO, QStringLiteral("Flash success (duration=00:00:"));
        QCOMPARE(lines.size(), 1);
    }
}

// The cancel has to cut short the second command, a sleep of 60 s, and the outcome names that
// command's type.
void TestFlashRunnable::cancelDuringCommand()
{
    FlashDevicePtr device = usbDevice(QStringLiteral("SOC1"), FlashTypes::DNX_FW);
    auto *job = new FlashRunnable(
        device, makeConfiguration(FlashTypes::DNX_FW, {sleepCommand(10), sleepCommand(60000)}));
    // Taken before the run and held as a shared pointer, because the job is gone once its thread
    // has finished.
    const QSharedPointer<FlashRunner> runner = job->getRunner();
    JobRun run(job, device);
    // A cancel before the device is Flashing would test the queued case below instead. The further
    // 100 ms let the first sleep of 10 ms end.
    QTRY_COMPARE(device->getFlashState(), FlashDevice::Flashing);
    QTest::qWait(100);
    runner->cancel();
    const JobRecord record = run.wait();
    QCOMPARE(record.outcomes, oneOutcome(FlashTypes::INTERRUPTED, FlashTypes::CMD_SLEEP));
    QCOMPARE(record.infos.last(), QStringLiteral("SOC1: Flash cancelled"));
    QCOMPARE(device->getFlashState(), FlashDevice::Idle);
    QVERIFY(device->getFlashFile().isNull());
}

// The type shows how far the job gets before it notices the cancel: a POS start stops in the wait
// for the device, a DNX_FW start ends as internal with the serial in its text.
void TestFlashRunnable::cancelBeforeRun_data()
{
    QTest::addColumn<int>("startState");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("info");
    // A job cancelled while it waited in the pool's queue never runs a command.
    QTest::newRow("pos-wait") << int(FlashTypes::POS) << int(FlashTypes::CMD_DEVICE_ENUMERATION)
                              << "Flash cancelled";
    QTest::newRow("dnx_fw") << int(FlashTypes::DNX_FW) << int(FlashTypes::CMD_INTERNAL)
                            << "R1: Flash cancelled";
}

void TestFlashRunnable::cancelBeforeRun()
{
    QFETCH(int, startState);
    QFETCH(int, type);
    QFETCH(QString, info);
    QVERIFY(m_world->addPhone(QStringLiteral("R1"), QStringLiteral("pos")));
    FlashDevicePtr device = usbDevice(QStringLiteral("R1"), FlashTypes::POS);
    auto *job = new FlashRunnable(
        device, makeConfiguration(
                    FlashTypes::State(startState),
                    {fastbootCommand({QStringLiteral("getvar"), QStringLiteral("product")})}));
    // Cancelled before any thread runs the job, so the runner has to remember it until run()
    // looks.
    job->getRunner()->cancel();
    JobRun run(job, device);
    const JobRecord record = run.wait();
    QCOMPARE(record.outcomes, oneOutcome(FlashTypes::INTERRUPTED, type));
    QCOMPARE(record.infos.last(), info);
    // The fake world records each call of the tool; the getvar command would have shown up here.
    QVERIFY(m_world->calls(QStringLiteral("fastboot")).isEmpty());
    QCOMPARE(device->getFlashState(), FlashDevice::Idle);
}

// Without a configuration the job reports neither a start nor an end by signal. Its end handler
// still runs, so that is the one notice that such a job is over.
void TestFlashRunnable::nothingWithoutDeviceOrConfiguration()
{
    FlashDevicePtr device = usbDevice(QStringLiteral("R1"), FlashTypes::POS);
    bool ended = false;
    auto *job = new FlashRunnable(device, FlashConfigurationPtr());
    // Set by the job's thread and read after wait(). The join in between orders the two, so a
    // plain bool is enough.
    job->setEndHandler([&ended] { ended = true; });
    JobRun run(job, device);
    const JobRecord record = run.wait();
    QVERIFY(record.signalNames.isEmpty());
    QVERIFY(ended);
    QCOMPARE(device->getFlashState(), FlashDevice::Idle);
    // It leaves no runner behind on the device either.
    QVERIFY(device->getFlashFile().isNull());
}

void TestFlashRunnable::deviceLogFile()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    FMConst::setDeviceFlashLogEnabled(true);
    // ${serial} becomes SOC9. Nothing here creates the folder "logs", so the job has to do it
    // before it can open the file.
    FMConst::setDeviceFlashLogFileNamePattern(
        folder.filePath(QStringLiteral("logs/${serial}.log")));
    FMConst::bLogInSeparatedTab = true;
    // These settings are shared by the whole process, and a failed QVERIFY returns at once; the
    // guard puts them back on that path as well.
    auto restore = qScopeGuard([] {
        FMConst::setDeviceFlashLogEnabled(false);
        FMConst::setDeviceFlashLogFileNamePattern(FMConst::defaultDeviceFlashLogFileNamePattern);
        FMConst::bLogInSeparatedTab = false;
    });

    LogCapture log;
    FlashDevicePtr device = usbDevice(QStringLiteral("SOC9"), FlashTypes::DNX_FW);
    JobRun run(new FlashRunnable(device, makeConfiguration(FlashTypes::DNX_FW, {sleepCommand(5)})),
               device);
    // Waiting here also makes sure that the job is finished with its log file before the test
    // reads it.
    QCOMPARE(run.wait().outcomes.size(), 1);

    QFile file(folder.filePath(QStringLiteral("logs/SOC9.log")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    QVERIFY2(text.contains(QStringLiteral("Starting flash ...")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("Flash success (duration=")));
    // The common log words the same events with the port number, "on port #3", which the device's
    // own file leaves out.
    QCOMPARE(log.matching(LOGLEVEL::INFO, QStringLiteral("Starting flash on port #3 ...")).size(),
             1);
    QCOMPARE(
        log.matching(LOGLEVEL::INFO, QStringLiteral("Flash success on port #3 (duration=")).size(),
        1);
    // Closed at the end: a new flash may register the channel again.
    QCOMPARE(log.matching(LOGLEVEL::DEBUG, QStringLiteral("Log file for channel #3 closed")).size(),
             1);
}

QTEST_GUILESS_MAIN(TestFlashRunnable)
#include "tst_flashrunnable.moc"
