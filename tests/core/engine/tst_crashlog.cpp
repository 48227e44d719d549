// The pending crash-log check: the result codes from the crash tool's output, and the
// check against a fake phone (adb calls, early ends, the caller's event loop).
#include "core/engine/flashdevice.h"
#include "core/engine/flashdevicethreadworker.h"
#include "core/runtime/fmconst.h"
#include "tests/core/engine/fakeusbphones.h"
#include "tests/fakes/fakephones.h"

#include <QTest>
#include <QTimer>

namespace {

// The fake phone, the device records and the expected adb arguments share this serial, so a fault
// added for it reaches the phone that the check talks to.
const QString kSerial = QStringLiteral("R1234567");
// The crash tool call without the leading "-s <serial>". It must name the same command as the
// third entry of the list in check(), or the faults miss the call.
const QString kCrashInfo = QStringLiteral("shell crashinfo getevent --full -j");

// Builds a connected device record by hand, with no manager behind it, so only the state and the
// serial vary between tests.
FlashDevicePtr deviceIn(FlashTypes::State state, const QString &serial = kSerial)
{
    FlashDevice::DeviceProp prop;
    prop.serial = serial;
    prop.state = state;
    prop.port = FakeUsbPhones::portOf(QStringLiteral("1-2"));
    auto device = FlashDevicePtr::create(nullptr, prop, 0);
    device->setConnected(true);
    return device;
}

} // namespace

// codes() feeds text straight to the evaluation and needs no phone. The other tests run
// checkPendingLogs() on a hand-made record and compare its code, and partly the recorded adb
// calls, with what the fake phone was told to answer.
class TestCrashLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void codes_data();
    void codes();
    void notApplicable_data();
    void notApplicable();
    void check_data();
    void check();
    void callerKeepsProcessingEvents();
    void repeatedChecks();

private:
    // One world serves all tests. The phone is added once and stays, while faults and recorded
    // calls last for one data row.
    FakePhones m_world;
};

void TestCrashLog::initTestCase()
{
    QVERIFY(m_world.isValid());
    // Must precede the first check, since this makes it start the fake adb program instead of an
    // installed one.
    QVERIFY(FMConst::setTool(QStringLiteral("adb"), FakePhones::adbPath()));
    QVERIFY(m_world.addPhone(kSerial, QStringLiteral("mos")));
}

// Qt Test runs this after each data row, so call counts start at zero and no answer leaks into the
// next row.
void TestCrashLog::cleanup()
{
    m_world.clearFaults(kSerial);
    m_world.clearCalls();
}

// Codes in this table: 1 the tool is not there, 2 it rejects the arguments, 3 the output can't be
// read as events, 4 nothing is pending, 5 something is pending.
void TestCrashLog::codes_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("code");

    const QString uploaded = QStringLiteral(
        R"({"id":"a1","uploaded":1,"logsuploaded":1,"crashdir":"/data/logs/crash0"})");
    const QString noLogs = QStringLiteral(
        R"({"id":"a2","uploaded":1,"logsuploaded":0,"crashdir":"/data/logs/crash1"})");
    // Same flags as noLogs but without a crash folder: missing logs count as pending only when
    // there is a folder, so this gives 4 and noLogs gives 5.
    const QString noDir = QStringLiteral(R"({"uploaded":1,"logsuploaded":0,"crashdir":""})");
    const QString pending = QStringLiteral(R"({"uploaded":0,"logsuploaded":0,"crashdir":"/x"})");

    QTest::newRow("no-events") << "" << 4;
    QTest::newRow("only-line-breaks") << "\r\n\n" << 4;
    QTest::newRow("all-uploaded") << uploaded + "\n" + uploaded + "\n" << 4;
    QTest::newRow("all-uploaded-crlf") << uploaded + "\r\n" + uploaded + "\r\n" << 4;
    // The first event passes and the second decides, so a finished event must not end the walk
    // through the lines.
    QTest::newRow("logs-not-uploaded") << uploaded + "\n" + noLogs + "\n" << 5;
    QTest::newRow("no-crash-folder-passes") << noDir + "\n" << 4;
    QTest::newRow("event-not-uploaded") << pending + "\n" << 5;
    // The first pending event settles the result. Were the whole output parsed first, the bad
    // second line would turn 5 into 3.
    QTest::newRow("decided-before-malformed") << pending + "\nnot json\n" << 5;
    // With uploaded at 2, neither 0 nor 1, the event passes although logsuploaded is no number.
    // With uploaded at 1 such a value gives 3, as in logs-not-a-number.
    QTest::newRow("other-uploaded-value-passes")
        << R"({"uploaded":2,"logsuploaded":"x","crashdir":"/x"})"
           "\n"
        << 4;
    // Numbers written as text count as numbers. This row also ends without a line break, so the
    // last line is read even then.
    QTest::newRow("uploaded-as-text")
        << R"({"uploaded":"1","logsuploaded":"1","crashdir":"/x"})" << 4;
    QTest::newRow("empty-object") << "{}\n" << 3;
    QTest::newRow("missing-key") << R"({"uploaded":1,"crashdir":"/x"})" << 3;
    QTest::newRow("not-json") << "crash events: none\n" << 3;
    // Valid JSON is not enough: each line has to be an object.
    QTest::newRow("array") << "[1,2]\n" << 3;
    QTest::newRow("uploaded-not-a-number")
        << R"({"uploaded":"yes","logsuploaded":1,"crashdir":"/x"})" << 3;
    QTest::newRow("logs-not-a-number")
        << R"({"uploaded":1,"logsuploaded":[],"crashdir":"/x"})" << 3;
    // This and the next two rows are not JSON either, but these messages are told apart from other
    // plain text, which gives 3.
    QTest::newRow("tool-missing") << "/system/bin/sh: crashinfo: not found\n" << 1;
    QTest::newRow("check-args") << "checkArgs failed\n" << 2;
    QTest::newRow("usage") << "usage: crashinfo getevent [--full] [-j]\n" << 2;
}

void TestCrashLog::codes()
{
    QFETCH(QString, output);
    QFETCH(int, code);
    QCOMPARE(FlashDeviceThreadWorker::evaluateCrashInfo(output), code);
}

void TestCrashLog::notApplicable_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("serial");
    QTest::newRow("pos") << int(FlashTypes::POS) << kSerial;
    QTest::newRow("dnx_fw") << int(FlashTypes::DNX_FW) << kSerial;
    QTest::newRow("no-android-serial") << int(FlashTypes::MOS) << "";
}

void TestCrashLog::notApplicable()
{
    QFETCH(int, state);
    QFETCH(QString, serial);
    QCOMPARE(deviceIn(FlashTypes::State(state), serial)->checkPendingLogs(), 0);
    // Calls of every tool are counted here, so the 0 must come from the record alone, before any
    // program starts.
    QVERIFY(m_world.calls().isEmpty());
}

// A full check takes three adb runs: root, wait-for-device and the crash tool. adbRuns shows where
// the check stopped.
void TestCrashLog::check_data()
{
    QTest::addColumn<QString>("rootAnswer"); // empty: the phone's own
    QTest::addColumn<QString>("crashInfo");
    QTest::addColumn<int>("crashInfoCode");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("adbRuns");

    const QString pending = QStringLiteral(R"({"uploaded":0,"logsuploaded":0,"crashdir":"/x"})");
    QTest::newRow("pending") << "" << pending + "\n" << 0 << 5 << 3;
    QTest::newRow("nothing-pending") << ""
                                     << "" << 0 << 4 << 3;
    // A refused root ends the check after one run, with the same code as a missing tool. The
    // capitals show that the match on "error" is not limited to lower case.
    QTest::newRow("root-error-in-capitals") << "ERROR: adbd cannot run as root\n"
                                            << "" << 0 << 1 << 1;
    QTest::newRow("tool-missing") << ""
                                  << "/system/bin/sh: crashinfo: not found\n"
                                  << 127 << 1 << 3;
    // The exit code is 0 here, so the 2 can only come from the text.
    QTest::newRow("incompatible-tool") << ""
                                       << "checkArgs failed\n"
                                       << 0 << 2 << 3;
}

void TestCrashLog::check()
{
    QFETCH(QString, rootAnswer);
    QFETCH(QString, crashInfo);
    QFETCH(int, crashInfoCode);
    QFETCH(int, code);
    QFETCH(int, adbRuns);
    if (!rootAnswer.isEmpty())
        m_world.addFault(kSerial, FakePhones::Fault::answer(QStringLiteral("root"), rootAnswer));
    m_world.addFault(kSerial,
                     FakePhones::Fault::answer(kCrashInfo, crashInfo, QString(), crashInfoCode));

    QCOMPARE(deviceIn(FlashTypes::MOS)->checkPendingLogs(), code);
    const QList<FakePhones::Call> calls = m_world.calls(QStringLiteral("adb"));
    // Comparing the count first also keeps the loop below within the three expected entries.
    QCOMPARE(calls.size(), adbRuns);
    const QList<QStringList> expected{
        {"-s", kSerial, "root"},
        {"-s", kSerial, "wait-for-device"},
        {"-s", kSerial, "shell", "crashinfo", "getevent", "--full", "-j"},
    };
    for (int i = 0; i < calls.size(); ++i)
        QCOMPARE(calls.at(i).args, expected.at(i));
}

// The timer lives in the calling thread, so it ticks only if checkPendingLogs() lets that thread's
// events run while adb is busy.
void TestCrashLog::callerKeepsProcessingEvents()
{
    m_world.addFault(kSerial, FakePhones::Fault::sleep(kCrashInfo, 400));
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, this, [&ticks] { ++ticks; });
    timer.start(20);
    QCOMPARE(deviceIn(FlashTypes::MOS)->checkPendingLogs(), 4);
    // 400 ms at one tick per 20 ms allows about 20 ticks. Asking for 5 leaves room for a loaded
    // machine.
    QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
}

void TestCrashLog::repeatedChecks()
{
    // Each check ends its worker thread before deleting it.
    for (int i = 0; i < 30; ++i)
        QCOMPARE(deviceIn(FlashTypes::MOS)->checkPendingLogs(), 4);
}

QTEST_GUILESS_MAIN(TestCrashLog)
#include "tst_crashlog.moc"
