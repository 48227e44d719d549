// The APK installer thread against the fake adb: order of the steps, paths as
// single arguments, stopping, and the report of each step's outcome.
#include "core/commands/externaltoolmanager.h"
#include "core/commands/qapkthread.h"
#include "core/runtime/fmconst.h"
#include "tests/core/commands/commandtesthelpers.h"
#include "tests/fakes/fakephones.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The one phone that initTestCase adds has this serial. Faults are set on it, and it is expected
// after -s in the recorded calls.
const QString kSerial = QStringLiteral("R1234567");

// On the heap, so that no later test's stack reuses a finished thread's place.
std::unique_ptr<QAPKThread> makeThread(const QString &serial, const QList<QString> &apks,
                                       const QList<QString> &datas, const QList<QString> &dests)
{
    return std::make_unique<QAPKThread>(serial, apks, datas, dests);
}

// An index past the end gives an empty list, so a call that was not made shows up as a failed
// comparison and not as an access outside the list. The index must not be negative.
QStringList argsOf(const QList<FakePhones::Call> &calls, int index)
{
    return index < calls.size() ? calls.at(index).args : QStringList();
}

} // namespace

// The tests start a thread, wait for it to end and then compare what the fake adb recorded and
// what LogCapture holds. The steps run in the other thread, so the records are complete only after
// wait(); stopSkipsTheRest polls for the first call instead.
class TestQApkThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void installsInOrderThenPushes();
    void mismatchedPushListsPushNothing();
    void stoppedBeforeStart();
    void stopSkipsTheRest();
    void emptySerialRunsNothing();
    void outcomes_data();
    void outcomes();
    void adbThatCannotStart();

private:
    QString file(const QString &name);

    // Shared by the tests: init() drops the recorded calls and the faults, while the phone stays.
    FakePhones m_world;
    QTemporaryDir m_files;
};

void TestQApkThread::initTestCase()
{
    QVERIFY(m_world.isValid());
    QVERIFY(m_world.addPhone(kSerial, QStringLiteral("mos")));
    QVERIFY(FMConst::setTool(QStringLiteral("adb"), FakePhones::adbPath()));
}

// QTest runs this before each test and each row of outcomes. Without it, the crash set for one row
// could still match the next install, and the call counts would add up.
void TestQApkThread::init()
{
    m_world.clearCalls();
    m_world.clearFaults(QString());
    m_world.clearFaults(kSerial);
}

// Returns the path even when the file could not be opened. A name used twice, such as x.apk, is
// emptied and written again. The QFile closes at the return, so the content is written out before
// adb gets the path.
QString TestQApkThread::file(const QString &name)
{
    const QString path = m_files.filePath(name);
    QFile out(path);
    if (out.open(QIODevice::WriteOnly))
        out.write("PK fake package");
    return path;
}

// Two of the three files have spaces in their names: a path split at them would make the argument
// lists longer than the expected four and five entries.
void TestQApkThread::installsInOrderThenPushes()
{
    const QString first = file(QStringLiteral("first.apk"));
    const QString second = file(QStringLiteral("my second app.apk"));
    const QString data = file(QStringLiteral("data one.bin"));
    LogCapture log;
    const auto owned =
        makeThread(kSerial, {first, second}, {data}, {QStringLiteral("/sdcard/data one.bin")});
    QAPKThread &thread = *owned;
    thread.start();
    QVERIFY(thread.wait(30000));

    const QList<FakePhones::Call> calls = m_world.calls(QStringLiteral("adb"));
    QCOMPARE(calls.size(), 3);
    QCOMPARE(argsOf(calls, 0), QStringList({"-s", kSerial, "install", first}));
    QCOMPARE(argsOf(calls, 1), QStringList({"-s", kSerial, "install", second}));
    QCOMPARE(argsOf(calls, 2), QStringList({"-s", kSerial, "push", data, "/sdcard/data one.bin"}));
    QCOMPARE(m_world.value(kSerial, QStringLiteral("mode")), QStringLiteral("mos"));
    QCOMPARE(log.countContaining(LOGLEVEL::INFO, QStringLiteral(" ...")), 3);
    QVERIFY(log.texts(LOGLEVEL::ERROR).isEmpty());
    // The process pointer stays set after the run; in stoppedBeforeStart, where no step is
    // reached, it stays null.
    QVERIFY(thread.m_process.load());
}

// Three files against two destinations: the two that would pair up are not pushed either, but the
// install still runs.
void TestQApkThread::mismatchedPushListsPushNothing()
{
    const QString apk = file(QStringLiteral("only.apk"));
    const auto owned =
        makeThread(kSerial, {apk}, {file("a"), file("b"), file("c")}, {"/sdcard/a", "/sdcard/b"});
    QAPKThread &thread = *owned;
    thread.start();
    QVERIFY(thread.wait(30000));
    const QList<FakePhones::Call> calls = m_world.calls(QStringLiteral("adb"));
    QCOMPARE(calls.size(), 1);
    QCOMPARE(argsOf(calls, 0), QStringList({"-s", kSerial, "install", apk}));
}

void TestQApkThread::stoppedBeforeStart()
{
    LogCapture log;
    const auto owned = makeThread(kSerial, {file("x.apk"), file("y.apk")}, {}, {});
    QAPKThread &thread = *owned;
    // Set before start(), so the thread finds the flag before its first step. Set any later, the
    // first install could already be running.
    thread.m_stop = true;
    thread.start();
    QVERIFY(thread.wait(30000));
    QVERIFY(m_world.calls().isEmpty());
    QVERIFY(log.lines().isEmpty());
    QVERIFY(!thread.m_process.load());
}

void TestQApkThread::stopSkipsTheRest()
{
    const QString slow = file(QStringLiteral("slow.apk"));
    // The star leaves room for the temporary directory in front of the file name, so the install
    // of next.apk would not match.
    m_world.addFault(kSerial, FakePhones::Fault::hang(QStringLiteral("install*slow.apk")));
    const auto owned = makeThread(kSerial, {slow, file("next.apk")}, {file("d")}, {"/sdcard/d"});
    QAPKThread &thread = *owned;
    thread.start();
    // Waits until the install is recorded, so that stop() meets a running adb and not a thread
    // that has yet to begin.
    QTRY_COMPARE_WITH_TIMEOUT(m_world.calls(QStringLiteral("adb")).size(), 1, 10000);
    thread.stop();
    QVERIFY(thread.wait(10000));
    QCOMPARE(m_world.calls(QStringLiteral("adb")).size(), 1);
}

// One error stands for the whole run, although an install and a push were asked for.
void TestQApkThread::emptySerialRunsNothing()
{
    LogCapture log;
    const auto owned = makeThread(QString(), {file("x.apk")}, {file("d")}, {"/sdcard/d"});
    QAPKThread &thread = *owned;
    thread.start();
    QVERIFY(thread.wait(30000));
    QVERIFY(m_world.calls().isEmpty());
    QCOMPARE(log.texts(LOGLEVEL::ERROR),
             QStringList{QStringLiteral(
                 "Cannot install or push: the device has no serial, nothing is run")});
    QVERIFY(log.texts(LOGLEVEL::INFO).isEmpty());
}

void TestQApkThread::outcomes_data()
{
    QTest::addColumn<QString>("action"); // fault on the install: "" none, else the kind
    QTest::addColumn<QString>("err");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("ending"); // the end of the outcome line

    QTest::newRow("silent-success") << ""
                                    << "" << 0 << int(LOGLEVEL::INFO) << " OK ";
    // Text from adb with exit code 0 is no failure by itself: it goes between the command and OK.
    QTest::newRow("progress-text") << "answer"
                                   << "[ 50%] /data/local/tmp/x.apk" << 0 << int(LOGLEVEL::INFO)
                                   << "at [ 50%] /data/local/tmp/x.apk OK ";
    QTest::newRow("refused") << "fail"
                             << "INSTALL_FAILED_OLDER_SDK" << 1 << int(LOGLEVEL::ERROR)
                             << ":adb: failed to install %1: Failure [INSTALL_FAILED_OLDER_SDK]";
    // Here the exit code is 0 as well, but text that begins with Error makes the step a failure.
    QTest::newRow("error-in-capitals")
        << "answer"
        << "Error: device offline" << 0 << int(LOGLEVEL::ERROR) << ":Error: device offline";
    // A non-zero exit is a failure even when adb says nothing.
    QTest::newRow("silent-exit-code")
        << "answer"
        << "" << 3 << int(LOGLEVEL::ERROR) << ": failed with exit code 3";
    QTest::newRow("crash") << "crash"
                           << "" << 0 << int(LOGLEVEL::ERROR) << ": adb ended abnormally";
}

void TestQApkThread::outcomes()
{
    QFETCH(QString, action);
    QFETCH(QString, err);
    QFETCH(int, code);
    QFETCH(int, level);
    QFETCH(QString, ending);
    const QString apk = file(QStringLiteral("x.apk"));
    // The silent-success row adds no fault. For answer, an empty err stays empty, so
    // silent-exit-code does not even send a line break.
    if (action == QLatin1String("answer"))
        m_world.addFault(kSerial,
                         FakePhones::Fault::answer(QStringLiteral("install*"), QString(),
                                                   err.isEmpty() ? QString() : err + "\n", code));
    else if (action == QLatin1String("fail"))
        m_world.addFault(kSerial, FakePhones::Fault::fail(QStringLiteral("install*"), code, err));
    else if (action == QLatin1String("crash"))
        m_world.addFault(kSerial, FakePhones::Fault::crash(QStringLiteral("install*")));

    LogCapture log;
    const auto owned = makeThread(kSerial, {apk}, {}, {});
    QAPKThread &thread = *owned;
    thread.start();
    QVERIFY(thread.wait(30000));
    const QString command =
        "\"" + FakePhones::adbPath() + "\" -s " + kSerial + " install \"" + apk + "\"";
    // A step also writes an INFO line when it begins, so the outcome is the last text of its
    // level.
    const QStringList lines = log.texts(LOGLEVEL(level));
    QVERIFY2(!lines.isEmpty(), qPrintable(log.allTexts().join('\n')));
    // arg() warns when the text has no place marker, hence the test for %1. The % in "[ 50%]" is
    // no marker, as no digit follows it.
    QCOMPARE(lines.last(), "Executing " + command +
                               (ending.contains(QLatin1String("%1")) ? ending.arg(apk) : ending));
}

void TestQApkThread::adbThatCannotStart()
{
    ExternalToolManager *tools = FMConst::getExternalToolManager();
    const QString saved = tools->getTool(QStringLiteral("adb"));
    tools->setTool(QStringLiteral("adb"), QStringLiteral("/nonexistent/adb"));
    LogCapture log;
    const auto owned = makeThread(kSerial, {file("a.apk"), file("b.apk")}, {}, {});
    QAPKThread &thread = *owned;
    thread.start();
    QVERIFY(thread.wait(30000));
    // Put back before the comparison, because a failed QCOMPARE returns at once and would leave
    // the wrong path set.
    tools->setTool(QStringLiteral("adb"), saved);
    // Each step is reported, and the next one still runs.
    QCOMPARE(log.countContaining(LOGLEVEL::ERROR, QStringLiteral("adb could not be started")), 2);
}

QTEST_GUILESS_MAIN(TestQApkThread)
#include "tst_qapkthread.moc"
