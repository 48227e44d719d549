/*
 * Checks how a FlashRunner sleeps, waits on a condition, runs programs, reports progress and hands
 * out temporary files, and how a cancel cuts into the calls that block. Those calls answer 0 when
 * done or woken, 1 when cancelled and 2 when the time ran out or a program could not start. While
 * the test's thread is blocked inside the runner, small helper threads deliver the cancel or the
 * wake. A cancel stays with its runner for good, so each test builds its own. The device tests
 * look at what a cancel, or the end of a runner, does to the state of a FlashDevice.
 */
#include "core/engine/flashrunner.h"
#include "core/runtime/messagehandler.h"
#include "tests/support/logcapture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

using RunnerPtr = QSharedPointer<FlashRunner>;

// A device with no manager behind it, so state changes seen by a spy come from the runner or from
// the test itself. It starts out Idle.
FlashDevicePtr makeDevice()
{
    FlashDevice::DeviceProp prop;
    prop.port = FlashDevice::PortNumber(Q_UINT64_C(0x0200000000002011),
                                        FlashDevice::PortNumber::Usb2_0);
    prop.serial = QStringLiteral("R1");
    prop.state = FlashTypes::POS;
    return FlashDevicePtr::create(nullptr, prop, 0);
}

// Calls `action` from another thread after `delay`.
class Later
{
public:
    // The action is copied into the thread, but what it captures by reference, such as a runner,
    // must outlive this object.
    template <typename F>
    Later(std::chrono::milliseconds delay, F action)
        : m_thread([delay, action] {
            std::this_thread::sleep_for(delay);
            action();
        })
    {
    }
    // Blocks until the action has run, even if the call under test returned earlier. After the
    // enclosing block the cancel has therefore happened.
    ~Later() { m_thread.join(); }

private:
    std::thread m_thread;
};

// Wakes `condition` every 10 ms until stopped, so a wake is never lost to a
// waiter that has not started waiting yet.
class Waker
{
public:
    // `after` is the time before the first wake. The thread uses both this object and the
    // condition, so the condition must be declared before the Waker.
    Waker(std::condition_variable_any &condition, std::chrono::milliseconds after)
        : m_thread([this, &condition, after] {
            std::this_thread::sleep_for(after);
            while (!m_stop) {
                condition.notify_all();
                std::this_thread::sleep_for(10ms);
            }
        })
    {
    }
    // If the first sleep is still going on, the join waits for it to end; the loop is then not
    // entered at all.
    ~Waker()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    // Must stay above m_thread: members are initialised in this order, and the thread reads the
    // flag as soon as it runs.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// As a time-out this is about 49 days, so a test that uses it can end in time only through a wake
// or a cancel. Read as a signed 32-bit number it would be -1.
constexpr quint64 kAllOnes32 = 0xffffffffu;
constexpr quint64 kAbove32Bits = (Q_UINT64_C(1) << 32) + 50; // cut to 32 bits it would be 50 ms

// Receives progress in a thread of its own, through queued connections.
class ProgressReceiver : public QObject
{
    Q_OBJECT
public:
    // Filled in the receiver's thread while the test polls it from its own, hence the mutex.
    QList<QPair<quint64, quint64>> received;
    QMutex mutex;
public slots:
    void onProgress(quint64 done, quint64 total)
    {
        QMutexLocker locker(&mutex);
        received.append({done, total});
    }
};

// Plays the part of whoever shows the message box and keeps the last kind and text it was given.
class MessageBoxAnswer : public QObject
{
    Q_OBJECT
public:
    QString kind;
    QString text;
public slots:
    // `cancel` points at a variable of the sender. With the direct call used here it is set before
    // the sender goes on; it is null when the sender wants no answer.
    void answer(const QString &k, const QString &t, bool *cancel)
    {
        kind = k;
        text = t;
        if (cancel)
            *cancel = true;
    }
    // Has a name of its own so that the string-based connect finds exactly the two-argument form.
    // There is no way to answer through it.
    void answerTwo(const QString &k, const QString &t)
    {
        kind = k;
        text = t;
    }
};

} // namespace

class TestFlashRunner : public QObject
{
    Q_OBJECT

private slots:
    void sleep_data();
    void sleep();
    void waitForCondition_data();
    void waitForCondition();
    void runnersShareOneCondition();

    void runExternalProgram_data();
    void runExternalProgram();
    void runExternalProgramCancelledFromAnotherThread();
    void runExternalProgramCancelBeforeStart();
    void runExternalProgramCancelBetweenRegistrationAndStart();
    void runExternalProgramTimeoutLeavesProgram();

    void cancelMarksFlashingDeviceBusyOnce();
    void cancelLeavesIdleDeviceIdle();
    void destructorSparesAnotherRunnersFlash();

    void progress();
    void progressCrossesThreads();
    void messageBox();

    void temporaryFiles();
    void temporaryFileNameStaysInFolder_data();
    void temporaryFileNameStaysInFolder();
    void temporaryFolderFailure();
};

// `cancel`: "none", "before" (the call) or "during" (from another thread
// after 50 ms). `minMs`/`maxMs` bound the time the call takes.
void TestFlashRunner::sleep_data()
{
    QTest::addColumn<quint64>("ms");
    QTest::addColumn<QString>("cancel");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("minMs");
    QTest::addColumn<int>("maxMs");
    // A sleep of 0 ms ends at once as done; it must not be taken for a sleep without limit.
    QTest::newRow("zero") << quint64(0) << "none" << 0 << 0 << 50;
    // The lower bound is the full time asked for, the upper one is wide so that a slow machine
    // does not fail the row.
    QTest::newRow("100ms") << quint64(100) << "none" << 0 << 100 << 2000;
    // The cancel is remembered: a sleep of 10 s that starts after it must return 1 within 50 ms.
    QTest::newRow("cancelled-before") << quint64(10000) << "before" << 1 << 0 << 50;
    // With no limit, the cancel after 50 ms is the one thing that can end this sleep.
    QTest::newRow("cancelled-during-no-limit") << FlashRunner::NoTimeout << "during" << 1 << 40
                                               << 2000;
    QTest::newRow("cancelled-during-32-bit-all-ones") << kAllOnes32 << "during" << 1 << 40 << 2000;
    // Cut to 32 bits this would be 50 ms; clamped it outlasts the cancel.
    QTest::newRow("above-32-bits-not-cut") << kAbove32Bits << "during" << 1 << 40 << 2000;
}

// Runs one row and checks both the answer and the time it took.
void TestFlashRunner::sleep()
{
    QFETCH(quint64, ms);
    QFETCH(QString, cancel);
    QFETCH(int, result);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);

    FlashRunner runner;
    if (cancel == QLatin1String("before"))
        runner.cancel();
    QElapsedTimer clock;
    clock.start();
    // Not an answer the runner is expected to give, so it cannot pass for a result.
    int got = -1;
    if (cancel == QLatin1String("during")) {
        // The block ends by joining this thread, so the measured time contains the 50 ms whatever
        // sleep() did. The answer tells the cases apart: 1 for the cancel, 0 for a sleep that ran
        // out by itself.
        Later later(50ms, [&runner] { runner.cancel(); });
        got = runner.sleep(ms);
    } else {
        got = runner.sleep(ms);
    }
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(got, result);
    QVERIFY2(elapsed >= minMs && elapsed <= maxMs, qPrintable(QString::number(elapsed)));
}

// `event`: "wake" (woken after 50 ms), "none", "cancel-before" or
// "cancel-during" (after 50 ms).
void TestFlashRunner::waitForCondition_data()
{
    QTest::addColumn<quint64>("ms");
    QTest::addColumn<QString>("event");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("minMs");
    QTest::addColumn<int>("maxMs");
    // 0 means just that the wait was woken. Whether the thing waited for has happened is for the
    // caller to check.
    QTest::newRow("woken") << quint64(5000) << "wake" << 0 << 40 << 3000;
    QTest::newRow("time-out") << quint64(100) << "none" << 2 << 100 << 2000;
    // A time-out of 0 gives 2 at once instead of waiting without limit.
    QTest::newRow("zero-time-out") << quint64(0) << "none" << 2 << 0 << 50;
    // The runner checks for an earlier cancel before it waits, so the 5 s are not used up.
    QTest::newRow("cancelled-before") << quint64(5000) << "cancel-before" << 1 << 0 << 50;
    QTest::newRow("cancelled-during") << FlashRunner::NoTimeout << "cancel-during" << 1 << 40
                                      << 3000;
    // The same wait without limit as above, ended by a wake this time: 0 instead of 1.
    QTest::newRow("no-limit-until-woken") << FlashRunner::NoTimeout << "wake" << 0 << 40 << 3000;
    QTest::newRow("32-bit-all-ones-until-woken") << kAllOnes32 << "wake" << 0 << 40 << 3000;
    // The first wake comes after 300 ms. Cut to 32 bits, the time-out would end the wait after 50
    // ms with 2, well before it; a wake after 50 ms could not tell the two apart.
    QTest::newRow("above-32-bits-not-cut") << kAbove32Bits << "wake-late" << 0 << 250 << 3000;
}

// The runner gets the condition but no lock of the caller's, so a single notify could come before
// the wait begins. Waker therefore repeats it.
void TestFlashRunner::waitForCondition()
{
    QFETCH(quint64, ms);
    QFETCH(QString, event);
    QFETCH(int, result);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);

    FlashRunner runner;
    std::condition_variable_any condition;
    if (event == QLatin1String("cancel-before"))
        runner.cancel();
    QElapsedTimer clock;
    clock.start();
    int got = -1;
    // As in sleep(), the helper is joined at the end of its branch, so the time measured below
    // includes its delay.
    if (event == QLatin1String("wake")) {
        Waker waker(condition, 50ms);
        got = runner.waitForCondition(condition, ms);
    } else if (event == QLatin1String("wake-late")) {
        Waker waker(condition, 300ms);
        got = runner.waitForCondition(condition, ms);
    } else if (event == QLatin1String("cancel-during")) {
        Later later(50ms, [&runner] { runner.cancel(); });
        got = runner.waitForCondition(condition, ms);
    } else {
        got = runner.waitForCondition(condition, ms);
    }
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(got, result);
    QVERIFY2(elapsed >= minMs && elapsed <= maxMs, qPrintable(QString::number(elapsed)));
}

// The device manager wakes every runner that waits for one port through one
// condition. A cancel of one wakes the others too (they see "woken", check
// their device again and wait on) without cancelling them.
void TestFlashRunner::runnersShareOneCondition()
{
    // Declared before both runners and the thread, so it outlives every wait on it.
    std::condition_variable_any condition;
    FlashRunner cancelled;
    FlashRunner other;
    std::atomic<int> cancelledResult{-1};
    // One runner waits here without limit, the other in the test's own thread. Only the first is
    // cancelled, after 100 ms, which leaves both time to start waiting.
    std::thread first([&] {
        cancelledResult = cancelled.waitForCondition(condition, FlashRunner::NoTimeout);
    });
    int otherResult = -1;
    {
        Later later(100ms, [&cancelled] { cancelled.cancel(); });
        // The 10 s are a limit for the failing case: if the cancel did not wake this runner too,
        // the wait would end with 2.
        otherResult = other.waitForCondition(condition, 10000);
    }
    // The result of the first runner is complete once its thread has ended.
    first.join();
    QCOMPARE(cancelledResult.load(), 1);
    QCOMPARE(otherResult, 0);
    QVERIFY(!other.isCancelled());
    // The other runner must still be usable: had the cancel stuck to it, this wait would return 1
    // instead of 0.
    Waker waker(condition, 20ms);
    QCOMPARE(other.waitForCondition(condition, 5000), 0);
}

// `result` is the runner's own answer, `exitCode` that of the program. An exit code of -1 marks a
// row where no program ran, so there is nothing to read from the process.
void TestFlashRunner::runExternalProgram_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<quint64>("timeout");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("output");

    // A program that ends with code 3 has still been run: the runner answers 0, and the caller
    // reads the 3 from the process.
    QTest::newRow("exit-code-is-the-callers-business")
        << "/bin/sh" << QStringList{"-c", "echo out; exit 3"} << quint64(10000) << 0 << 3
        << QByteArray("out\n");
    // The shell takes "sh" as $0 and "my file.img" as $1. Had the argument been split at the
    // blank, $1 would be "my" and the output "[my]".
    QTest::newRow("argument-with-blank-stays-whole")
        << "/bin/sh" << QStringList{"-c", "printf '[%s]' \"$1\"", "sh", "my file.img"}
        << quint64(10000) << 0 << 0 << QByteArray("[my file.img]");
    // A program that cannot be started gives 2, the same answer as a time-out.
    QTest::newRow("missing-program") << "/nonexistent/brimwell-tool" << QStringList{}
                                     << quint64(10000) << 2 << -1 << QByteArray();
    // NoTimeout must wait for the program's end rather than give up at once; the 0.2 s are enough
    // to see the difference.
    QTest::newRow("no-limit") << "/bin/sh" << QStringList{"-c", "sleep 0.2"}
                              << FlashRunner::NoTimeout << 0 << 0 << QByteArray();
    // Cut to 32 bits the time-out would be 50 ms and the run would fail.
    QTest::newRow("above-32-bits-not-cut") << "/bin/sh" << QStringList{"-c", "sleep 0.3"}
                                           << kAbove32Bits << 0 << 0 << QByteArray();
}

void TestFlashRunner::runExternalProgram()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(quint64, timeout);
    QFETCH(int, result);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, output);

    FlashRunner runner;
    QProcess process;
    QCOMPARE(runner.runExternalProgram(process, program, arguments, timeout), result);
    // The process belongs to the caller, who can still ask it for its exit code and read its
    // output after the run. The runner must therefore leave the standard output unread.
    if (exitCode >= 0) {
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exitCode);
        QCOMPARE(process.readAllStandardOutput(), output);
    }
}

// The run is blocked in the test's thread when the cancel comes from another one. The runner has
// to stop the program, and the caller must find it ended.
void TestFlashRunner::runExternalProgramCancelledFromAnotherThread()
{
    FlashRunner runner;
    QProcess process;
    QElapsedTimer sinceCancel;
    std::atomic<bool> cancelled{false};
    int result = -1;
    {
        // The order counts: the clock starts and the flag is set before the cancel. The other way
        // round, the run could return and read a clock that has not been started.
        Later later(300ms, [&] {
            sinceCancel.start();
            cancelled = true;
            runner.cancel();
        });
        result = runner.runExternalProgram(process, QStringLiteral("/bin/sleep"), {"30"},
                                           FlashRunner::NoTimeout);
        // Reading the flag first also orders the clock's start in the other thread before the
        // reading of it below.
        QVERIFY(cancelled.load());
        // Well before the program's own 30 s: stopping it is all that may take
        // time, which a loaded machine stretches.
        QVERIFY2(sinceCancel.elapsed() < 5000, qPrintable(QString::number(sinceCancel.elapsed())));
    }
    QCOMPARE(result, 1);
    // The runner returns after the program has really ended, not just after asking it to stop.
    QCOMPARE(process.state(), QProcess::NotRunning);
    QCOMPARE(process.exitStatus(), QProcess::CrashExit); // killed, not finished
    // Kept: the next run does not even start.
    QProcess next;
    QCOMPARE(runner.runExternalProgram(next, QStringLiteral("/bin/true"), {}, 1000), 1);
    QCOMPARE(next.processId(), 0);
}

// With the cancel already there, the run must answer 1 without launching anything, although it has
// no time limit.
void TestFlashRunner::runExternalProgramCancelBeforeStart()
{
    FlashRunner runner;
    runner.cancel();
    QProcess process;
    QSignalSpy started(&process, &QProcess::started);
    QCOMPARE(runner.runExternalProgram(process, QStringLiteral("/bin/sleep"), {"30"},
                                       FlashRunner::NoTimeout),
             1);
    // The state alone would not be enough, since a program that was started and killed is
    // NotRunning too. The missing signal shows that there was no start.
    QCOMPARE(started.size(), 0);
    QCOMPARE(process.state(), QProcess::NotRunning);
}

// The cancel lands after the runner registered the run and before the program
// is started (the process object announces it is about to start): the
// program must still be stopped, not left to run into an unlimited wait.
void TestFlashRunner::runExternalProgramCancelBetweenRegistrationAndStart()
{
    FlashRunner runner;
    QProcess process;
    // QProcess emits this from within start(), so the cancel runs in the same thread in the middle
    // of the runner's own call. A non-recursive lock held by the runner across start() and wanted
    // by cancel() would block here for good.
    connect(&process, &QProcess::stateChanged, &process,
            [&runner](QProcess::ProcessState state) {
                if (state == QProcess::Starting)
                    runner.cancel();
            });
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(runner.runExternalProgram(process, QStringLiteral("/bin/sleep"), {"30"},
                                       FlashRunner::NoTimeout),
             1);
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(process.state(), QProcess::NotRunning);
    // Unlike after a cancel before the run, the program was launched here and then killed.
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
}

// A time-out differs from a cancel: the runner answers 2 but does not stop the program.
void TestFlashRunner::runExternalProgramTimeoutLeavesProgram()
{
    FlashRunner runner;
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(runner.runExternalProgram(process, QStringLiteral("/bin/sleep"), {"30"}, 200), 2);
    QVERIFY(clock.elapsed() >= 200 && clock.elapsed() < 5000);
    QCOMPARE(process.state(), QProcess::Running); // the caller's process decides
    // The test has to end the program itself; otherwise it would still be running when the process
    // object is destroyed.
    process.kill();
    QVERIFY(process.waitForFinished(5000));
}

// The cancel of a runner attached to a Flashing device turns the device Busy, with one signal for
// the change.
void TestFlashRunner::cancelMarksFlashingDeviceBusyOnce()
{
    const FlashDevicePtr device = makeDevice();
    const RunnerPtr runner = RunnerPtr::create(device, FlashConfigurationPtr());
    device->setFlashFile(runner);
    device->setFlashState(FlashDevice::Flashing);
    QSignalSpy spy(device.data(), &FlashDevice::flashStateChanged);
    runner->cancel();
    QVERIFY(runner->isCancelled());
    QCOMPARE(device->getFlashState(), FlashDevice::Busy);
    QCOMPARE(spy.size(), 1);
    // Set back by hand, so that a second cancel with an effect would show as Busy again. The spy
    // then counts 2: the change to Busy and this one.
    device->setFlashState(FlashDevice::Flashing);
    runner->cancel(); // the second cancel changes nothing
    QCOMPARE(device->getFlashState(), FlashDevice::Flashing);
    QCOMPARE(spy.size(), 2);
    // First Idle, then the runner is detached, so the device is not left Flashing without a
    // runner.
    device->setFlashState(FlashDevice::Idle);
    device->setFlashFile({});
}

// The runner knows the device, but no flash is running on it, so the cancel must neither change
// the state nor send a signal.
void TestFlashRunner::cancelLeavesIdleDeviceIdle()
{
    const FlashDevicePtr device = makeDevice();
    FlashRunner runner(device, FlashConfigurationPtr());
    QSignalSpy spy(device.data(), &FlashDevice::flashStateChanged);
    runner.cancel();
    QCOMPARE(device->getFlashState(), FlashDevice::Idle);
    QCOMPARE(spy.size(), 0);
}

// A runner of an earlier flash dies (its last holder lets go) while the
// device runs a later flash with another runner: that flash stays Flashing.
void TestFlashRunner::destructorSparesAnotherRunnersFlash()
{
    const FlashDevicePtr device = makeDevice();
    RunnerPtr earlier = RunnerPtr::create(device, FlashConfigurationPtr());
    const RunnerPtr later = RunnerPtr::create(device, FlashConfigurationPtr());
    device->setFlashFile(later);
    device->setFlashState(FlashDevice::Flashing);
    // Created after the change to Flashing, so it counts only what follows from the end of the
    // earlier runner.
    QSignalSpy spy(device.data(), &FlashDevice::flashStateChanged);
    // Drops the last reference, so the destructor runs here. The device points at the other
    // runner, which must not be cancelled either.
    earlier.reset();
    QCOMPARE(device->getFlashState(), FlashDevice::Flashing);
    QCOMPARE(spy.size(), 0);
    QVERIFY(!later->isCancelled());
    device->setFlashState(FlashDevice::Idle);
    device->setFlashFile({});
}

// Progress within a command refines that of the configuration: done is 'configuration done ×
// command total + command done', and the total is the product of both totals.
void TestFlashRunner::progress()
{
    FlashRunner runner;
    QSignalSpy spy(&runner, &FlashRunner::progressionChanged);
    QSignalSpy info(&runner, &FlashRunner::progressionInfoChanged);
    runner.setConfigurationProgression(2, 10);
    // With 2 of 10 commands done and 1 of 4 parts of the current one, this reports 2 × 4 + 1 = 9
    // of 10 × 4 = 40.
    runner.setCommandProgression(1, 4);
    // A command total of 1 with nothing done falls back to the plain 2 of 10.
    runner.setCommandProgression(0, 1);
    // Reports 2 × 4 + 7 = 15, although the next command would begin at 3 × 4 = 12.
    runner.setCommandProgression(7, 4); // not limited to total
    QCOMPARE(spy.size(), 4);
    QCOMPARE(spy.at(0).at(0).value<quint64>(), quint64(2));
    QCOMPARE(spy.at(0).at(1).value<quint64>(), quint64(10));
    QCOMPARE(spy.at(1).at(0).value<quint64>(), quint64(9));
    QCOMPARE(spy.at(1).at(1).value<quint64>(), quint64(40));
    QCOMPARE(spy.at(2).at(0).value<quint64>(), quint64(2));
    QCOMPARE(spy.at(2).at(1).value<quint64>(), quint64(10));
    QCOMPARE(spy.at(3).at(0).value<quint64>(), quint64(15));
    quint64 done = 0;
    quint64 total = 0;
    // Gives the configuration's own numbers, untouched by the command progress reported in
    // between.
    runner.getProgress(done, total);
    QCOMPARE(done, quint64(2));
    QCOMPARE(total, quint64(10));

    runner.setProgressionInfo(QStringLiteral("Flashing boot"));
    QCOMPARE(info.size(), 1);
    QCOMPARE(info.at(0).at(0).toString(), QStringLiteral("Flashing boot"));
}

void TestFlashRunner::progressCrossesThreads()
{
    QThread thread;
    ProgressReceiver receiver;
    // Slots of the receiver now run in `thread` when a queued signal arrives, which needs that
    // thread's event loop.
    receiver.moveToThread(&thread);
    thread.start();
    FlashRunner runner;
    connect(&runner, &FlashRunner::progressionChanged, &receiver, &ProgressReceiver::onProgress,
            Qt::QueuedConnection);
    // Needs 48 bits: passed on as a 32-bit number it would arrive as 0xfffffff0. The total is one
    // higher, so swapped values would be noticed as well.
    const quint64 big = Q_UINT64_C(0xfffffffffff0);
    runner.setConfigurationProgression(big, big + 1);
    // The lambda is called anew at each try and takes the receiver's mutex, as the slot may be
    // appending at that moment.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QMutexLocker locker(&receiver.mutex);
            return !receiver.received.isEmpty();
        }(),
        5000);
    // The thread must have ended before it and the receiver are destroyed. From here on the list
    // is read without the mutex.
    thread.quit();
    thread.wait();
    QCOMPARE(receiver.received.value(0).first, big);
    QCOMPARE(receiver.received.value(0).second, big + 1);
}

// Three cases: nobody connected, a receiver that answers, and one connected to the form of the
// signal without an answer.
void TestFlashRunner::messageBox()
{
    FlashRunner runner;
    bool answer = false;
    runner.sendDisplayMessageBoxSignal(QStringLiteral("question"), QStringLiteral("Go on?"),
                                       &answer);
    QVERIFY(!answer); // nobody answered

    MessageBoxAnswer receiver;
    // Sender and receiver live in the same thread, so the slot runs during the call and the answer
    // is set when it returns.
    connect(&runner, &FlashRunner::displayMessageBox, &receiver, &MessageBoxAnswer::answer);
    runner.sendDisplayMessageBoxSignal(QStringLiteral("question"), QStringLiteral("Go on?"),
                                       &answer);
    QVERIFY(answer);
    QCOMPARE(receiver.kind, QStringLiteral("question"));
    QCOMPARE(receiver.text, QStringLiteral("Go on?"));

    // The two-argument form of the signal.
    MessageBoxAnswer two;
    // The string form picks the signal by its argument list. A signature that does not exist is
    // noticed at run time and makes connect() return false, hence the check.
    QVERIFY(connect(&runner, SIGNAL(displayMessageBox(QString, QString)), &two,
                    SLOT(answerTwo(QString, QString))));
    runner.sendDisplayMessageBoxSignal(QStringLiteral("info"), QStringLiteral("Done"), nullptr);
    QCOMPARE(two.kind, QStringLiteral("info"));
}

// A runner creates its files empty, keeps one per name, and removes them when it is destroyed. The
// paths are declared outside the block so that they can be checked after its end.
void TestFlashRunner::temporaryFiles()
{
    LogCapture log;
    QString first;
    QString second;
    {
        FlashRunner runner;
        first = runner.getTemporaryFile(QStringLiteral("token.bin"));
        QVERIFY(!first.isEmpty());
        // Asking again for the same name gives the file already made, so separate steps of one
        // flash can share it by name.
        QCOMPARE(runner.getTemporaryFile(QStringLiteral("token.bin")), first);
        second = runner.getTemporaryFile(QStringLiteral("other.bin"));
        QVERIFY(!second.isEmpty() && second != first);

        const QString folder = QDir(QDir::tempPath()).absoluteFilePath(QStringLiteral("lfm-temp"));
        QCOMPARE(QFileInfo(first).absolutePath(), folder);
        // Just the beginning of the file name is fixed by the name asked for; the rest is left
        // open.
        QVERIFY(QFileInfo(first).fileName().startsWith(QLatin1String("token.bin")));
        QVERIFY(QFileInfo::exists(first) && QFileInfo::exists(second));
        QCOMPARE(QFileInfo(first).size(), 0);
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
        // The mask strips the file type bits from st_mode; what remains must give access to the
        // owner alone.
        QCOMPARE(int(st.st_mode & 0777), 0700);
        QVERIFY(log.lines().contains(QStringLiteral("%1 Temporary file %2 created")
                                         .arg(int(LOGLEVEL::TRACE))
                                         .arg(first)));
    }
    // The runner's destructor has run at the end of the block above.
    QVERIFY(!QFileInfo::exists(first));
    QVERIFY(!QFileInfo::exists(second));
}

// Of a name with folders just the last part is used: "../../etc/passwd" gives "passwd". A
// backslash separates folders as well, and a name with no usable last part, ".." or empty, becomes
// "tmp".
void TestFlashRunner::temporaryFileNameStaysInFolder_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("parent-path") << "../../etc/passwd" << "passwd";
    QTest::newRow("absolute-path") << "/tmp/evil" << "evil";
    QTest::newRow("windows-path") << "..\\..\\x.bin" << "x.bin";
    QTest::newRow("dot-dot") << ".." << "tmp";
    QTest::newRow("empty") << "" << "tmp";
}

void TestFlashRunner::temporaryFileNameStaysInFolder()
{
    QFETCH(QString, name);
    QFETCH(QString, prefix);
    FlashRunner runner;
    const QString path = runner.getTemporaryFile(name);
    QVERIFY(!path.isEmpty());
    const QString folder = QDir(QDir::tempPath()).absoluteFilePath(QStringLiteral("lfm-temp"));
    // Whatever the name contains, the file must lie directly in lfm-temp, neither above it nor in
    // a folder below it.
    QCOMPARE(QFileInfo(path).absolutePath(), folder);
    QVERIFY2(QFileInfo(path).fileName().startsWith(prefix), qPrintable(path));
}

// The temporary folder is placed below a regular file, where no folder can be created whatever
// rights the user has. The runner must then return a null path and log the folder it could not
// make.
void TestFlashRunner::temporaryFolderFailure()
{
    QTemporaryDir dir;
    const QString blocker = dir.filePath(QStringLiteral("file"));
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QByteArray saved = qgetenv("TMPDIR");
    // On Unix, QDir::tempPath() takes its answer from TMPDIR, so the runner looks for its folder
    // below the blocking file.
    qputenv("TMPDIR", QFile::encodeName(blocker + QStringLiteral("/below")));
    LogCapture log;
    FlashRunner runner;
    const QString path = runner.getTemporaryFile(QStringLiteral("x"));
    // Put back before the first check: a failed QVERIFY returns at once and would leave the
    // useless folder set for the rest of the process.
    qputenv("TMPDIR", saved);
    QVERIFY(path.isNull());
    QVERIFY(log.lines().contains(QStringLiteral("%1 Failed to create temp folder: %2/below/lfm-temp/")
                                     .arg(int(LOGLEVEL::ERROR))
                                     .arg(blocker)));
}

QTEST_GUILESS_MAIN(TestFlashRunner)
#include "tst_flashrunner.moc"
