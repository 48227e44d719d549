// The console driver and the program object without a phone: the run's end is
// reported once whatever ends it, the program object's stop acts once and keeps
// the first exit code, a console time-out longer than an int of milliseconds
// neither fires early nor wraps, the device filter, and the exit-code mapping of
// a finished flash.
//
// The process's own arguments are what Cli::init parses, so main() gives the
// application object a console command line.
#include "app/program/brimwell.h"
#include "app/program/cli.h"
#include "app/program/wyxerrorcode.h"
#include "core/engine/flashdevice.h"
#include "core/engine/flashmanager.h"
#include "core/runtime/messagehandler.h"
#include "tests/support/logcapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

// --timeout 50000 minutes: 3e9 ms, beyond a signed 32-bit count. Writable:
// the application object may rearrange them.
char kProgram[] = "tst_cli";
char kTimeout[] = "--timeout";
char kMinutes[] = "50000";
char kFile[] = "-f";
char kFlashFile[] = "flash.json";
char *kArguments[] = {kProgram, kTimeout, kMinutes, kFile, kFlashFile, nullptr};

QByteArray flashFile()
{
    return "{\"flash\": {\"version\": \"2.1\", \"osplatform\": \"android\", \"parameters\": {},\n"
           " \"configurations\": {\"android\": {\"name\": \"Android\", \"startState\": \"pos\", "
           "\"default\": true}},\n"
           " \"commands\": [{\"tool\": \"fastboot\", \"args\": \"erase cache\", \"timeout\": 1000, "
           "\"retry\": 1, \"description\": \"erase\", \"mandatory\": true}]}}\n";
}

FlashDevicePtr device(FlashTypes::State state, bool connected, const QString &serial)
{
    FlashDevice::DeviceProp prop;
    prop.serial = serial;
    prop.state = state;
    FlashDevicePtr d(new FlashDevice(nullptr, prop, 3));
    d->setState(state);
    d->setConnected(connected);
    return d;
}

} // namespace

class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void exitCodes_data();
    void exitCodes();
    void runEndsOnce();
    void longTimeoutDoesNotFireEarly();
    void deviceFilter();
    void terminateActsOnce();
};

void TestCli::exitCodes_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("code");
    QTest::newRow("success") << int(FlashTypes::SUCCESS) << int(FlashTypes::CMD_FASTBOOT) << 0;
    QTest::newRow("ifwi") << int(FlashTypes::FAIL) << int(FlashTypes::CMD_IFWI) << 32;
    QTest::newRow("fastboot") << int(FlashTypes::FAIL) << int(FlashTypes::CMD_FASTBOOT) << 33;
    QTest::newRow("adb") << int(FlashTypes::FAIL) << int(FlashTypes::CMD_ADB) << 33;
    QTest::newRow("shell") << int(FlashTypes::FAIL) << int(FlashTypes::CMD_SHELL) << 33;
    QTest::newRow("modem") << int(FlashTypes::FAIL) << int(FlashTypes::CMD_MODEM) << 33;
    QTest::newRow("enumeration") << int(FlashTypes::FAIL) << int(FlashTypes::CMD_DEVICE_ENUMERATION) << 35;
    QTest::newRow("initial state") << int(FlashTypes::FAIL) << int(FlashTypes::CMD_INITIAL_DEVICE_STATE) << 34;
    QTest::newRow("popup") << int(FlashTypes::FAIL) << int(FlashTypes::CMD_POPUP) << 30;
    QTest::newRow("internal") << int(FlashTypes::FAIL) << int(FlashTypes::CMD_INTERNAL) << 30;
    // An interrupted flash reports its command's kind, not "cancelled".
    QTest::newRow("interrupted fastboot") << int(FlashTypes::INTERRUPTED) << int(FlashTypes::CMD_FASTBOOT) << 33;
}

void TestCli::exitCodes()
{
    QFETCH(int, status);
    QFETCH(int, type);
    QFETCH(int, code);
    QCOMPARE(Cli::exitCodeOf(FlashTypes::FlashStatus(status), FlashTypes::CommandType(type)), code);
}

void TestCli::runEndsOnce()
{
    Cli cli(nullptr, new FlashManager());
    QSignalSpy finished(&cli, &Cli::finished);
    QVERIFY(QMetaObject::invokeMethod(&cli, "do_cliTimeout"));
    // The flash ends after the time-out (its stop), then the time-out again.
    cli.flashFinished(FlashDevicePtr(), FlashTypes::INTERRUPTED, FlashTypes::CMD_FASTBOOT);
    QVERIFY(QMetaObject::invokeMethod(&cli, "do_cliTimeout"));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().value(0).toInt(), int(WyxErrorCode::CliTimeout));
}

void TestCli::longTimeoutDoesNotFireEarly()
{
    LogCapture log;
    Cli cli(nullptr, new FlashManager());
    QSignalSpy finished(&cli, &Cli::finished);
    QCOMPARE(cli.init(), 0);
    QCOMPARE(cli.getOptions().timeout, 50000);
    QCOMPARE(log.matching(LOGLEVEL::DEBUG, QStringLiteral("CLI Flash timeout set to 50000 min")).size(), 1);
    // A count cut to 32 bits would be negative or short and fire at once.
    QVERIFY(!finished.wait(500));
}

void TestCli::deviceFilter()
{
    LogCapture log;
    MessageHandler::instance()->setLogLevel(LOGLEVEL::TRACE);
    Cli cli(nullptr, new FlashManager());
    QSignalSpy finished(&cli, &Cli::finished);
    QCOMPARE(cli.init(), 0);
    QCOMPARE(cli.start(), 0);
    QCOMPARE(log.matching(LOGLEVEL::INFO, QStringLiteral("Waiting for devices ...")).size(), 1);

    // The table may keep a device that went away: it is not flashed.
    log.clear();
    cli.do_startFlash(device(FlashTypes::MOS, false, QStringLiteral("GONE1")));
    QVERIFY(log.matching(LOGLEVEL::INFO, QStringLiteral("Start flashing")).isEmpty());
    // A connected device in the download mode does not fit a fastboot
    // configuration.
    cli.do_startFlash(device(FlashTypes::DNX_FW, true, QStringLiteral("SOC1")));
    QCOMPARE(log.matching(LOGLEVEL::INFO, QStringLiteral("Ignoring device connection, WRONG state: dnx_fw")).size(), 1);
    QVERIFY(log.matching(LOGLEVEL::INFO, QStringLiteral("Start flashing")).isEmpty());
    QVERIFY(finished.isEmpty());
}

void TestCli::terminateActsOnce()
{
    LogCapture log;
    Brimwell program;
    int code = -1;
    QTimer::singleShot(0, &program, [&] {
        QCOMPARE(int(program.terminate(WyxErrorCode::CliTimeout)), int(WyxErrorCode::CliTimeout));
        // A second finish (the flash's own end) changes nothing.
        QCOMPARE(int(program.terminate(0)), int(WyxErrorCode::CliTimeout));
    });
    code = QCoreApplication::exec();
    QCOMPARE(code, int(WyxErrorCode::CliTimeout));
    QCOMPARE(log.matching(LOGLEVEL::DEBUG, QStringLiteral("Exiting Brimwell")).size(), 1);
}

int main(int, char **argv)
{
    QDir::setCurrent(QDir::tempPath());
    QFile file(QStringLiteral("flash.json"));
    if (!file.open(QIODevice::WriteOnly) || file.write(flashFile()) != flashFile().size())
        return 1;
    file.close();
    int argc = 5;
    QCoreApplication app(argc, kArguments);
    TestCli test;
    char *testArgv[] = {argv[0], nullptr};
    return QTest::qExec(&test, 1, testArgv);
}

#include "tst_cli.moc"
