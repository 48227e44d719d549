// Counting finished flashes by outcome and failure kind, the count signals, and
// the statistics file's lines.
#include "core/engine/flashstats.h"
#include "core/runtime/singletonexception.h"
#include "tests/core/engine/flashresulttesthelpers.h"
#include "tests/support/logcapture.h"
#include "tests/support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <thread>

using PortNumber = FlashDevice::PortNumber;

namespace {

// Every test runs at this fixed instant, which init() hands to the statistics through setClock(),
// so a written line can be compared as a whole.
const QDateTime kFixedNow(QDate(2024, 3, 5), QTime(14, 2, 59));
// The first two fields of a line written at kFixedNow, with month and day padded to two digits.
// The closing separator is included, so kStamp + "SOC1;SUCCESS;SUCCESS\n" is a complete line.
const QString kStamp = QStringLiteral("2024.03.05;14:02:59;");

// Port, state and Android serial are the same for each device and appear in no expected line, so a
// line that held ANDROID1 in place of the soc serial would fail the comparison.
FlashDevicePtr makeDevice(const QString &socSerial)
{
    FlashDevice::DeviceProp prop;
    prop.port = PortNumber(Q_UINT64_C(0x0200000000002011), PortNumber::Usb2_0);
    prop.serial = socSerial;
    prop.state = FlashTypes::DNX_FW;
    auto device = FlashDevicePtr::create(nullptr, prop, 0);
    device->setSocSerial(socSerial);
    device->setAndroidSerial(QStringLiteral("ANDROID1"));
    return device;
}

// Every signal of the statistics as "name(args)", in the order emitted.
class SignalRecorder final
{
public:
    // The connections have no receiver object, so the end of the recorder does not cut them: it
    // has to stay alive, at the same address, until the last signal is emitted. Results handled
    // before it is created are counted but not recorded.
    explicit SignalRecorder(FlashStats *stats)
    {
        // The arguments are successes, failures, interruptions and their total, so one result of
        // each sort ends in global(1,1,1,3).
        QObject::connect(stats, &FlashStats::phoneFlashGobalStatUpdated,
                         [this](quint64 s, quint64 f, quint64 i, quint64 t) {
                             m_events << QStringLiteral("global(%1,%2,%3,%4)").arg(s).arg(f).arg(i).arg(t);
                         });
        QObject::connect(stats, &FlashStats::phoneFlashIFWIFailure,
                         [this](int n) { m_events << QStringLiteral("ifwi(%1)").arg(n); });
        QObject::connect(stats, &FlashStats::phoneFlashAdbEnumFailure,
                         [this](int n) { m_events << QStringLiteral("enum(%1)").arg(n); });
        QObject::connect(stats, &FlashStats::phoneFlashModemFailure,
                         [this](int n) { m_events << QStringLiteral("modem(%1)").arg(n); });
        QObject::connect(stats, &FlashStats::phoneFlashOsFailure,
                         [this](int n) { m_events << QStringLiteral("os(%1)").arg(n); });
    }
    QStringList events() const { return m_events; }
    void clear() { m_events.clear(); }

private:
    QStringList m_events;
};

} // namespace

// Feeds finished flashes to handleResult() and checks what comes out in three places: the signals
// in their order, the text of the file and the log. Each test function and data row works on its
// own FlashStats and its own folder, so counts start at zero and no statistics file exists yet.
class TestFlashStats : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() before and cleanup() after every test function, and again for every row
    // of a data table.
    void init();
    void cleanup();

    void outcomesInARow();
    // Qt Test finds the table by the _data suffix and runs the test of the same name once per row.
    void failureKinds_data();
    void failureKinds();
    void lineFields_data();
    void lineFields();
    void appendsToExistingLines();
    void reopeningAndFailedOpen();
    void disabling();
    void countedWithoutFile();
    void writeFailureIsNoSuccess();
    void reset();
    void defaultNameAndSingleInstance();
    void queuedFromFlashThread();

private:
    // Needs the folder made by init(), as m_dir is null outside a running test.
    QString statsPath() const { return m_dir->filePath(QStringLiteral("stats.csv")); }

    QTemporaryDir *m_dir = nullptr;
    // Must be destroyed before the next one is built: a second FlashStats alive at the same time
    // throws SingletonException.
    std::unique_ptr<FlashStats> m_stats;
};

void TestFlashStats::init()
{
    // The clock belongs to the class, not to an instance, so it can be set before the constructor
    // runs and would carry over into the next test if cleanup() did not replace it.
    FlashStats::setClock([] { return kFixedNow; });
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    m_stats = std::make_unique<FlashStats>();
}

void TestFlashStats::cleanup()
{
    // The statistics go first, because the file they may have opened lies in the folder deleted
    // next.
    m_stats.reset();
    delete m_dir;
    m_dir = nullptr;
    FlashStats::setClock({});
}

void TestFlashStats::outcomesInARow()
{
    QVERIFY(m_stats->setStatsFile(statsPath()));
    SignalRecorder recorder(m_stats.get());
    const FlashDevicePtr device = makeDevice(QStringLiteral("SOC1"));
    // The command type matters only for a failure. CMD_ADB with SUCCESS and CMD_FASTBOOT with
    // INTERRUPTED emit no kind signal, although both types count as os failures when the status is
    // FAIL.
    m_stats->handleResult(device, FlashTypes::SUCCESS, FlashTypes::CMD_ADB);
    m_stats->handleResult(device, FlashTypes::FAIL, FlashTypes::CMD_FASTBOOT);
    m_stats->handleResult(device, FlashTypes::INTERRUPTED, FlashTypes::CMD_FASTBOOT);

    // For the failure, the kind signal comes ahead of the totals. Counts carry over between
    // results, so the second totals are (1,1,0,2) and not (0,1,0,1).
    QCOMPARE(recorder.events(), QStringList({"global(1,0,0,1)", "os(1)", "global(1,1,0,2)",
                                             "global(1,1,1,3)"}));
    QCOMPARE(readText(statsPath()), kStamp + "SOC1;SUCCESS;SUCCESS\n" + kStamp +
                                        "SOC1;FAIL;FAIL_OS\n" + kStamp +
                                        "SOC1;INTERRUPTED;INTERRUPTED\n");
}

void TestFlashStats::failureKinds_data()
{
    // An int and not the enumeration, so that rows can also hold plain numbers such as 12 and -1.
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("kindSignal"); // "" for none
    QTest::addColumn<QString>("reason");

    QTest::newRow("ifwi") << int(FlashTypes::CMD_IFWI) << "ifwi(1)" << "FAIL_IFWI";
    QTest::newRow("modem") << int(FlashTypes::CMD_MODEM) << "modem(1)" << "FAIL_MODEM";
    QTest::newRow("enumeration") << int(FlashTypes::CMD_DEVICE_ENUMERATION) << "enum(1)"
                                 << "FAIL_ENUM";
    // Shares both the signal and the reason with the enumeration row, so the two types cannot be
    // told apart in the file.
    QTest::newRow("initial-state") << int(FlashTypes::CMD_INITIAL_DEVICE_STATE) << "enum(1)"
                                   << "FAIL_ENUM";
    // Counted with the os failures but written with a reason of its own: the file splits failures
    // more finely than the signals do.
    QTest::newRow("fls") << int(FlashTypes::CMD_FLS) << "os(1)" << "FAIL_FLS_FLASH";
    QTest::newRow("fastboot") << int(FlashTypes::CMD_FASTBOOT) << "os(1)" << "FAIL_OS";
    QTest::newRow("adb") << int(FlashTypes::CMD_ADB) << "os(1)" << "FAIL_OS";
    QTest::newRow("shell") << int(FlashTypes::CMD_SHELL) << "os(1)" << "FAIL_OS";
    QTest::newRow("popup") << int(FlashTypes::CMD_POPUP) << "os(1)" << "FAIL_OS";
    QTest::newRow("sleep") << int(FlashTypes::CMD_SLEEP) << "os(1)" << "FAIL_OS";
    QTest::newRow("token") << int(FlashTypes::CMD_TOKEN) << "os(1)" << "FAIL_OS";
    // The line names a reason, yet no kind signal is emitted and only the totals change.
    QTest::newRow("internal") << int(FlashTypes::CMD_INTERNAL) << "" << "FAIL_INTERNAL";
    // A type without a kind is still a failure in the totals. Its reason stays empty, so the line
    // ends in "SOC1;FAIL;".
    QTest::newRow("above-table") << 12 << "" << "";
    QTest::newRow("negative") << -1 << "" << "";
}

void TestFlashStats::failureKinds()
{
    QFETCH(int, type);
    QFETCH(QString, kindSignal);
    QFETCH(QString, reason);
    QVERIFY(m_stats->setStatsFile(statsPath()));
    SignalRecorder recorder(m_stats.get());
    m_stats->handleResult(makeDevice(QStringLiteral("SOC1")), FlashTypes::FAIL,
                          static_cast<FlashTypes::CommandType>(type));
    QStringList expected;
    // An empty kindSignal means that the totals are the only signal, not that an empty event is
    // recorded.
    if (!kindSignal.isEmpty())
        expected << kindSignal;
    expected << QStringLiteral("global(0,1,0,1)");
    QCOMPARE(recorder.events(), expected);
    QCOMPARE(readText(statsPath()), kStamp + "SOC1;FAIL;" + reason + "\n");
}

void TestFlashStats::lineFields_data()
{
    QTest::addColumn<bool>("withDevice");
    QTest::addColumn<QString>("socSerial");
    QTest::addColumn<int>("status");
    // Holds the serial, the outcome and the reason; the test puts kStamp in front and the line
    // break behind.
    QTest::addColumn<QString>("line");     // after the date and time
    QTest::addColumn<QStringList>("events");

    QTest::newRow("success") << true << "SOC1" << 0 << "SOC1;SUCCESS;SUCCESS"
                             << QStringList{"global(1,0,0,1)"};
    QTest::newRow("interrupted") << true << "SOC1" << 2 << "SOC1;INTERRUPTED;INTERRUPTED"
                                 << QStringList{"global(0,0,1,1)"};
    // A status outside the known ones moves no count and emits nothing, but its line is still
    // written, with outcome and reason both empty.
    QTest::newRow("unknown-status") << true << "SOC1" << 7 << "SOC1;;" << QStringList{};
    // A null device gives "?" as its serial, while a device with an empty serial gives an empty
    // field, as the next row shows.
    QTest::newRow("no-device") << false << "" << 0 << "?;SUCCESS;SUCCESS"
                               << QStringList{"global(1,0,0,1)"};
    QTest::newRow("no-soc-serial") << true << "" << 0 << ";SUCCESS;SUCCESS"
                                   << QStringList{"global(1,0,0,1)"};
    // A serial cannot shift the fields or split the line.
    QTest::newRow("separator-and-line-break") << true << "A;B\r\nC" << 0 << "A_B__C;SUCCESS;SUCCESS"
                                              << QStringList{"global(1,0,0,1)"};
}

void TestFlashStats::lineFields()
{
    QFETCH(bool, withDevice);
    QFETCH(QString, socSerial);
    QFETCH(int, status);
    QFETCH(QString, line);
    QFETCH(QStringList, events);
    QVERIFY(m_stats->setStatsFile(statsPath()));
    SignalRecorder recorder(m_stats.get());
    // Started after setStatsFile(), so the exact comparison below sees just the log lines of
    // handleResult().
    LogCapture log;
    m_stats->handleResult(withDevice ? makeDevice(socSerial) : FlashDevicePtr(),
                          static_cast<FlashTypes::FlashStatus>(status), FlashTypes::CMD_ADB);
    // In the last row each of the three characters ';', '\r' and '\n' becomes one underscore:
    // "A;B\r\nC" is written as "A_B__C", and the line keeps its five fields.
    QCOMPARE(readText(statsPath()), kStamp + line + "\n");
    QCOMPARE(recorder.events(), events);
    // The INFO line repeats the written text without its line break, and it also appears for a
    // status that was not counted.
    QCOMPARE(log.lines(),
             QStringList({LogCapture::line(LOGLEVEL::TRACE,
                                           "Writing flash result to the statistic file ..."),
                          LogCapture::line(LOGLEVEL::INFO, "Flash result '" + kStamp + line +
                                                               "' added to the statistic file")}));
}

void TestFlashStats::appendsToExistingLines()
{
    {
        // The inner scope closes the file, and so flushes the old line, before the statistics open
        // the same path.
        QFile file(statsPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("2020.01.01;00:00:00;OLD;SUCCESS;SUCCESS\n") > 0);
    }
    QVERIFY(m_stats->setStatsFile(statsPath()));
    m_stats->handleResult(makeDevice(QStringLiteral("NEW")), FlashTypes::SUCCESS,
                          FlashTypes::CMD_ADB);
    // The old line has to come first and unchanged: opening must neither truncate the file nor
    // write over its start.
    QCOMPARE(readText(statsPath()),
             "2020.01.01;00:00:00;OLD;SUCCESS;SUCCESS\n" + kStamp + "NEW;SUCCESS;SUCCESS\n");
}

void TestFlashStats::reopeningAndFailedOpen()
{
    LogCapture log;
    // Opening the name already in use, through either method, is accepted quietly.
    m_stats->setSaveStatsFile(true, statsPath());
    m_stats->setSaveStatsFile(true, statsPath());
    QVERIFY(m_stats->setStatsFile(statsPath()));
    QVERIFY(log.lines().isEmpty());
    QCOMPARE(m_stats->getStatFileName(), statsPath());

    const QString missing = m_dir->filePath(QStringLiteral("no/such/folder/stats.csv"));
    // The folder does not exist, so the open fails. setStatsFile() reports that by its result and
    // by an ERROR line; setSaveStatsFile() returns nothing here and leaves just the log line,
    // which makes two equal errors.
    QVERIFY(!m_stats->setStatsFile(missing));
    m_stats->setSaveStatsFile(true, missing);
    const QString error =
        LogCapture::line(LOGLEVEL::ERROR, "FlashStats module cannot open " + missing + " file");
    QCOMPARE(log.lines(), QStringList({error, error}));
    // A failed open must not take over the name, or it would no longer match the file that still
    // receives the lines.
    QCOMPARE(m_stats->getStatFileName(), statsPath());

    // The file opened before stays in use.
    m_stats->handleResult(makeDevice(QStringLiteral("SOC1")), FlashTypes::SUCCESS,
                          FlashTypes::CMD_ADB);
    QCOMPARE(readText(statsPath()), kStamp + "SOC1;SUCCESS;SUCCESS\n");

    // Another name that opens replaces it.
    const QString other = m_dir->filePath(QStringLiteral("other.csv"));
    QVERIFY(m_stats->setStatsFile(other));
    QCOMPARE(m_stats->getStatFileName(), other);
    m_stats->handleResult(makeDevice(QStringLiteral("SOC2")), FlashTypes::SUCCESS,
                          FlashTypes::CMD_ADB);
    // The first file keeps its single line, which shows that after the switch results go to the
    // new file alone.
    QCOMPARE(readText(statsPath()), kStamp + "SOC1;SUCCESS;SUCCESS\n");
    QCOMPARE(readText(other), kStamp + "SOC2;SUCCESS;SUCCESS\n");
}

void TestFlashStats::disabling()
{
    LogCapture log;
    m_stats->setSaveStatsFile(false, statsPath()); // nothing open: still logged
    QCOMPARE(log.lines(), QStringList{LogCapture::line(LOGLEVEL::INFO, "FlashStats export disabled")});

    m_stats->setSaveStatsFile(true, statsPath());
    // The name is ignored when the export is switched off, so getStatFileName() still returns the
    // earlier one.
    m_stats->setSaveStatsFile(false, QStringLiteral("ignored"));
    QCOMPARE(m_stats->getStatFileName(), statsPath());
    SignalRecorder recorder(m_stats.get());
    m_stats->handleResult(makeDevice(QStringLiteral("SOC1")), FlashTypes::SUCCESS,
                          FlashTypes::CMD_ADB);
    // Disabling stops the lines, not the counting.
    QCOMPARE(recorder.events(), QStringList{"global(1,0,0,1)"});
    QCOMPARE(readText(statsPath()), QString());

    // The same name opens again after being closed.
    m_stats->setSaveStatsFile(true, statsPath());
    m_stats->handleResult(makeDevice(QStringLiteral("SOC2")), FlashTypes::SUCCESS,
                          FlashTypes::CMD_ADB);
    // The SOC1 result handled while disabled is missing: such results are not kept back and
    // written later.
    QCOMPARE(readText(statsPath()), kStamp + "SOC2;SUCCESS;SUCCESS\n");
}

void TestFlashStats::countedWithoutFile()
{
    SignalRecorder recorder(m_stats.get());
    LogCapture log;
    m_stats->handleResult(makeDevice(QStringLiteral("SOC1")), FlashTypes::FAIL,
                          FlashTypes::CMD_IFWI);
    // Counting does not depend on a file. With none open there is no attempt to write, so not even
    // the TRACE line appears.
    QCOMPARE(recorder.events(), QStringList({"ifwi(1)", "global(0,1,0,1)"}));
    QVERIFY(log.lines().isEmpty());
}

// A line that does not reach the file is an ERROR, never "added"; the flash is
// counted all the same, and the next line is tried again.
void TestFlashStats::writeFailureIsNoSuccess()
{
    // On Linux this device opens normally and fails every write for lack of space, so the test
    // reaches the write error and not the open error.
    if (!isCharacterDevice("/dev/full"))
        QSKIP("/dev/full is not available");
    QVERIFY(m_stats->setStatsFile(QStringLiteral("/dev/full")));
    SignalRecorder recorder(m_stats.get());
    LogCapture log;
    m_stats->handleResult(makeDevice(QStringLiteral("SOC1")), FlashTypes::SUCCESS,
                          FlashTypes::CMD_ADB);
    m_stats->handleResult(makeDevice(QStringLiteral("SOC2")), FlashTypes::SUCCESS,
                          FlashTypes::CMD_ADB);
    // Totals rise to 2 even though neither line could be stored.
    QCOMPARE(recorder.events(), QStringList({"global(1,0,0,1)", "global(2,0,0,2)"}));
    QVERIFY(log.matching(LOGLEVEL::INFO, QStringLiteral("added to the statistic file")).isEmpty());
    const QStringList errors =
        log.matching(LOGLEVEL::ERROR, QStringLiteral("FlashStats module cannot write /dev/full file"));
    // One error per result shows that the first failure does not switch off writing for the
    // second.
    QCOMPARE(errors.size(), 2);
}

void TestFlashStats::reset()
{
    const FlashDevicePtr device = makeDevice(QStringLiteral("SOC1"));
    // The four types fall into four different kinds, one failure each, which the single counts
    // after update() confirm.
    for (const int type : {0, 4, 5, 1})
        m_stats->handleResult(device, FlashTypes::FAIL, static_cast<FlashTypes::CommandType>(type));
    m_stats->handleResult(device, FlashTypes::SUCCESS, FlashTypes::CMD_ADB);
    SignalRecorder recorder(m_stats.get());
    // update() emits the current counts again without changing them, totals first. handleResult()
    // uses the opposite order, with the kind ahead of the totals.
    m_stats->update();
    QCOMPARE(recorder.events(),
             QStringList({"global(1,4,0,5)", "ifwi(1)", "enum(1)", "modem(1)", "os(1)"}));

    recorder.clear();
    m_stats->do_reset();
    QCOMPARE(recorder.events(),
             QStringList({"global(0,0,0,0)", "ifwi(0)", "enum(0)", "modem(0)", "os(0)"}));
    recorder.clear();
    // Shows that do_reset() cleared the counters themselves and did not just emit zeros: the next
    // failure counts as 1, not as 2.
    m_stats->handleResult(device, FlashTypes::FAIL, FlashTypes::CMD_MODEM);
    QCOMPARE(recorder.events(), QStringList({"modem(1)", "global(0,1,0,1)"}));
}

void TestFlashStats::defaultNameAndSingleInstance()
{
    QCOMPARE(m_stats->getStatFileName(), QDir::homePath() + QStringLiteral("/lotrix-stats.csv"));
    // Building the statistics must not create the default file. This needs a home folder that does
    // not already hold one.
    QVERIFY(!QFileInfo::exists(m_stats->getStatFileName()));
    // The refused second construction must leave the first object registered, which the next check
    // confirms.
    QVERIFY_THROWS_EXCEPTION(SingletonException, FlashStats());
    QCOMPARE(Singleton<FlashStats>::instance(), m_stats.get());
}

// The engine's connection is queued: the job's thread emits, the statistics
// count in their own thread.
void TestFlashStats::queuedFromFlashThread()
{
    QVERIFY(m_stats->setStatsFile(statsPath()));
    FinishedFlashSource source;
    // A queued call runs in the thread m_stats lives in, here the test's own, and only once that
    // thread runs its event loop.
    connect(&source, &FinishedFlashSource::flashFinished, m_stats.get(), &FlashStats::handleResult,
            Qt::QueuedConnection);
    QSignalSpy global(m_stats.get(), &FlashStats::phoneFlashGobalStatUpdated);
    const FlashDevicePtr device = makeDevice(QStringLiteral("SOC9"));
    std::thread flashThread(
        [&] { emit source.flashFinished(device, FlashTypes::FAIL, FlashTypes::CMD_TOKEN); });
    // After the join the call is waiting in this thread's event queue and has not been handled;
    // global.wait() runs the loop that delivers it.
    flashThread.join();
    QVERIFY(global.wait());
    QCOMPARE(readText(statsPath()), kStamp + "SOC9;FAIL;FAIL_OS\n");
}

// Gives the test a QCoreApplication without any GUI, which the event loop in
// queuedFromFlashThread() needs.
QTEST_GUILESS_MAIN(TestFlashStats)
#include "tst_flashstats.moc"
