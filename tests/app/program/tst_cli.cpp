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
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// --timeout 50000 minutes: 3e9 ms, beyond a signed 32-bit count. Writable:
// the application object may rearrange them.
char kProgram[] = "tst_cli";
// The application object reads these five words as if they were typed on a command line. The
// switch and its value are separate entries, so kMinutes must directly follow kTimeout and
// kFlashFile must directly follow kFile.
char kTimeout[] = "--timeout";
char kMinutes[] = "50000";
char kFile[] = "-f";
char kFlashFile[] = "flash.json";
// Laid out like a real argv, with a closing null that is not counted. The argc of 5 in main() must
// follow the array when a word is added or removed.
char *kArguments[] = {kProgram, kTimeout, kMinutes, kFile, kFlashFile, nullptr};

// A minimal valid flash file with one configuration and one fastboot command. main() writes it to
// disk for Cli::init, and syntaxErrors uses it as its well-formed JSON. deviceFilter leans on its
// content: the default configuration starts in "pos", which a dnx_fw device does not match.
QByteArray flashFile()
{
    return "{\"flash\": {\"version\": \"2.1\", \"osplatform\": \"android\", \"parameters\": {},\n"
           " \"configurations\": {\"android\": {\"name\": \"Android\", \"startState\": \"pos\", "
           "\"default\": true}},\n"
           " \"commands\": [{\"tool\": \"fastboot\", \"args\": \"erase cache\", \"timeout\": 1000, "
           "\"retry\": 1, \"description\": \"erase\", \"mandatory\": true}]}}\n";
}

// Builds a device in the wanted state with no phone attached. The connected flag is separate from
// the state, so a test can describe a device that still has a state but has gone away. Only
// requestedSerial passes a port; the others take the default one.
FlashDevicePtr device(FlashTypes::State state, bool connected, const QString &serial,
                      const FlashDevice::PortNumber &port = FlashDevice::PortNumber())
{
    FlashDevice::DeviceProp prop;
    prop.serial = serial;
    prop.state = state;
    prop.port = port;
    FlashDevicePtr d(new FlashDevice(nullptr, prop, 3));
    d->setState(state);
    d->setConnected(connected);
    return d;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data fills the table for the slot
// of the same name without that ending. Such a pair must keep matching names, and the column names
// must equal those given to QFETCH.
class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void exitCodes_data();
    void exitCodes();
    void runEndsOnce();
    void longTimeoutDoesNotFireEarly();
    void deviceFilter();
    void requestedSerial_data();
    void requestedSerial();
    void passedOverDevicesAreToldOnce();
    void failedFlashTellsItsReason_data();
    void failedFlashTellsItsReason();
    void syntaxErrors_data();
    void syntaxErrors();
    void terminateActsOnce();
};

// Each row is a flash status, the kind of the command it ended on and the expected process exit
// code. The four kinds fastboot, adb, shell and modem share 33, while popup and internal failures
// both give 30. Scripts that call the program can depend on these numbers, so they are written out
// instead of taken from the enum.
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

// The columns hold plain ints, which need no metatype registration, and are cast back to the enums
// here.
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
    // The slot is invoked by its name, so the test need not wait for a real timer. The call
    // returns false when no such slot exists, which makes a renamed slot fail here. Within one
    // thread it runs at once, so the signal is already counted when the call returns.
    QVERIFY(QMetaObject::invokeMethod(&cli, "do_cliTimeout"));
    // The flash ends after the time-out (its stop), then the time-out again.
    cli.flashFinished(FlashDevicePtr(), FlashTypes::INTERRUPTED, FlashTypes::CMD_FASTBOOT);
    QVERIFY(QMetaObject::invokeMethod(&cli, "do_cliTimeout"));
    QCOMPARE(finished.size(), 1);
    // The first cause is kept: the interrupted fastboot flash would map to 33 by itself, but the
    // time-out's code was already reported.
    QCOMPARE(finished.first().value(0).toInt(), int(WyxErrorCode::CliTimeout));
}

// 50000 min * 60 * 1000 is 3000000000 ms, while a signed 32-bit int ends at 2147483647. Wrapped,
// the value would be -1294967296.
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
    // start() follows init(), which has to read the options and the flash file first. Devices are
    // handed over only after that.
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
    // Passing over a device must not end the run, since a fitting one may still be plugged in.
    QVERIFY(finished.isEmpty());
}

// Each row pairs a device's serial with the one asked for. For Ethernet the ":5555" ending is left
// out of the comparison on either side; for USB the texts must be equal, including case.
void TestCli::requestedSerial_data()
{
    QTest::addColumn<bool>("ethernet");
    QTest::addColumn<QString>("serial"); // the device's Android serial
    QTest::addColumn<QString>("requested");
    QTest::addColumn<bool>("match");

    QTest::newRow("usb same") << false << "R1234567" << "R1234567" << true;
    QTest::newRow("usb other") << false << "R1234567" << "R7654321" << false;
    QTest::newRow("usb case differs") << false << "R1234567" << "r1234567" << false;
    // Only an Ethernet phone changes its serial with its mode.
    QTest::newRow("usb port suffix is not ignored") << false << "R1:5555" << "R1" << false;
    QTest::newRow("ethernet android, asked with port")
        << true << "192.168.42.1:5555" << "192.168.42.1:5555" << true;
    QTest::newRow("ethernet android, asked bare") << true << "192.168.42.1:5555" << "192.168.42.1" << true;
    QTest::newRow("ethernet fastboot, asked with port")
        << true << "192.168.42.1" << "192.168.42.1:5555" << true;
    QTest::newRow("ethernet other address") << true << "192.168.42.1" << "192.168.42.12:5555" << false;
    // Only 5555 is left out; another port stays part of the serial and makes it differ.
    QTest::newRow("ethernet other port") << true << "192.168.42.1:5556" << "192.168.42.1" << false;
    QTest::newRow("ethernet prefix only") << true << "192.168.42.1" << "192.168.42." << false;
    QTest::newRow("empty request") << true << "192.168.42.1" << "" << false;
    // With its port removed the request is empty, just like the device's serial. Two empty texts
    // must not count as a match, or a device without a serial would be picked.
    QTest::newRow("device without serial") << true << "" << ":5555" << false;
}

void TestCli::requestedSerial()
{
    QFETCH(bool, ethernet);
    QFETCH(QString, serial);
    QFETCH(QString, requested);
    QFETCH(bool, match);
    // The four-number form makes an Ethernet port from an address, the other a USB 2.0 port.
    const FlashDevice::PortNumber port = ethernet ? FlashDevice::PortNumber(192, 168, 42, 1)
                                                  : FlashDevice::PortNumber(Q_UINT64_C(0x0200000000002011),
                                                                           FlashDevice::PortNumber::Usb2_0);
    const FlashDevicePtr d = device(FlashTypes::MOS, true, serial, port);
    // Checks the set-up itself: with the wrong connection type, a row could pass without testing
    // its rule.
    QCOMPARE(d->getPort().getConnectionType() == FlashDevice::PortNumber::EthernetConnection, ethernet);
    QCOMPARE(Cli::isRequestedSerial(d, requested), match);
}

void TestCli::passedOverDevicesAreToldOnce()
{
    LogCapture log;
    Cli cli(nullptr, new FlashManager());
    QCOMPARE(cli.init(), 0);
    // The shared command line asks for no serial, so one is put into a copy of the parsed options.
    // This comes after init(), which fills them, and before start().
    ArgParser::Options options = cli.getOptions();
    options.osSerial = QStringLiteral("WANTED1");
    cli.setOptions(options);
    QCOMPARE(cli.start(), 0);

    // The same object is handed over twice, as one device reported again, not two devices with
    // equal serials.
    const FlashDevicePtr other = device(FlashTypes::MOS, true, QStringLiteral("OTHER1"));
    // The engine reports a device again on every change.
    cli.do_startFlash(other);
    cli.do_startFlash(other);
    const QStringList told =
        log.matching(LOGLEVEL::INFO, QStringLiteral("Passing over device with serial \"OTHER1\""));
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().contains(QLatin1String("--os-sn asks for \"WANTED1\"")), qPrintable(told.first()));
    // Another device is told too; a device that went away is not.
    cli.do_startFlash(device(FlashTypes::POS, true, QStringLiteral("OTHER2")));
    cli.do_startFlash(device(FlashTypes::POS, false, QStringLiteral("GONE1")));
    // The two lines are for OTHER1 and OTHER2; the repeated report and the disconnected GONE1 add
    // none.
    QCOMPARE(log.matching(LOGLEVEL::INFO, QStringLiteral("Passing over device")).size(), 2);
    // A phone in the download mode is named by its SoC serial, which was not asked for.
    FlashDevicePtr download = device(FlashTypes::DNX_FW, true, QString());
    download->setSocSerial(QStringLiteral("SOC7"));
    cli.do_startFlash(download);
    QCOMPARE(log.matching(LOGLEVEL::INFO,
                          QStringLiteral("Passing over device with SoC serial \"SOC7\" (dnx_fw): "
                                         "--soc-sn is not given"))
                 .size(),
             1);
    // Checked last, so it covers all the devices handed over above.
    QVERIFY(log.matching(LOGLEVEL::INFO, QStringLiteral("Start flashing")).isEmpty());
}

// The "told" column says whether the info text must appear as an error. A success has an info text
// too, but that is no reason for a failure and must stay out of the error log.
void TestCli::failedFlashTellsItsReason_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("info");
    QTest::addColumn<bool>("told");
    const QString reason = QStringLiteral("Device on port 1-2 timeout to be enumerated (TIMEOUT = 180)");
    QTest::newRow("failure with a reason") << int(FlashTypes::FAIL) << reason << true;
    QTest::newRow("interrupted with a reason") << int(FlashTypes::INTERRUPTED) << QStringLiteral("Flash cancelled") << true;
    QTest::newRow("failure without a reason") << int(FlashTypes::FAIL) << QString() << false;
    QTest::newRow("success") << int(FlashTypes::SUCCESS) << QStringLiteral("R1: Flash success") << false;
}

void TestCli::failedFlashTellsItsReason()
{
    QFETCH(int, status);
    QFETCH(QString, info);
    QFETCH(bool, told);
    LogCapture log;
    Cli cli(nullptr, new FlashManager());
    QSignalSpy finished(&cli, &Cli::finished);
    const FlashDevicePtr phone = device(FlashTypes::MOS, true, QStringLiteral("R1"));
    // The row without a reason holds a null string, so no info line is sent at all. In the other
    // rows an older line goes first, which shows that the latest one is reported.
    if (!info.isNull()) {
        cli.flashInfoChanged(phone, QStringLiteral("an older line"));
        cli.flashInfoChanged(phone, info);
    }
    cli.flashFinished(phone, FlashTypes::FlashStatus(status), FlashTypes::CMD_DEVICE_ENUMERATION);
    QCOMPARE(finished.size(), 1);
    // The whole list of errors is compared, so a repeated reason or the older line would fail as
    // well.
    QCOMPARE(log.texts(LOGLEVEL::ERROR), told ? QStringList{info} : QStringList{});
}

// The expected text is the start of the answer, a line number followed by " : ". An empty one
// means that no syntax error may be found, which also holds for files that are valid but not a
// flash file, and for suffixes that are not parsed.
void TestCli::syntaxErrors_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("error"); // the start of the answer; empty: none

    QTest::newRow("json cut short") << "cut.json" << QByteArray("{\"flash\": {\n  \"version\": \"2.1\",\n") << "3 : ";
    QTest::newRow("json missing comma")
        << "comma.json" << QByteArray("{\n \"flash\": {\n  \"version\": \"2.1\"\n  \"configurations\": {}}}\n")
        << "4 : ";
    QTest::newRow("json in capitals") << "CAPS.JSON" << QByteArray("{]") << "1 : ";
    QTest::newRow("json fine") << "fine.json" << flashFile() << "";
    QTest::newRow("json array is no syntax error") << "array.json" << QByteArray("[1, 2]") << "";
    QTest::newRow("xml tag mismatch")
        << "mismatch.xml"
        << QByteArray("<?xml version=\"1.0\"?>\n<flashfile version=\"1.0\">\n  <id>fastboot</idd>\n</flashfile>\n")
        << "3 : ";
    QTest::newRow("xml fine")
        << "fine.xml" << QByteArray("<?xml version=\"1.0\"?>\n<flashfile version=\"1.0\"><id>pos</id></flashfile>\n")
        << "";
    QTest::newRow("other suffix") << "notes.txt" << QByteArray("{]") << "";
    // The empty name tells syntaxErrors to create no file and to ask for a path that does not
    // exist.
    QTest::newRow("missing file") << "" << QByteArray() << "";
}

void TestCli::syntaxErrors()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath(QStringLiteral("gone.json"));
    if (!name.isEmpty()) {
        path = dir.filePath(name);
        // The file object lives only in this block. Leaving it closes the file and flushes the
        // content, so the parser below reads all of it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
    }
    const QString found = Cli::flashFileSyntaxError(path);
    if (error.isEmpty()) {
        QVERIFY2(found.isEmpty(), qPrintable(found));
        return;
    }
    QVERIFY2(found.startsWith(error), qPrintable(found));
    // A message follows the line number.
    QVERIFY2(found.size() > error.size() + 3, qPrintable(found));

    // Capturing starts here so that just the lines of the logging call are compared.
    LogCapture log;
    Cli::logFlashFileSyntaxError(path);
    QCOMPARE(log.texts(LOGLEVEL::ERROR),
             QStringList{QStringLiteral("Flash file %1 cannot be parsed: %2").arg(path, found)});
}

void TestCli::terminateActsOnce()
{
    LogCapture log;
    Brimwell program;
    int code = -1;
    // The call is queued and runs once exec() has started the event loop, as an exit asked for
    // before that would have no effect. The captured locals outlive it because exec() returns
    // before they go out of scope.
    QTimer::singleShot(0, &program, [&] {
        QCOMPARE(int(program.terminate(WyxErrorCode::CliTimeout)), int(WyxErrorCode::CliTimeout));
        // A second finish (the flash's own end) changes nothing.
        QCOMPARE(int(program.terminate(0)), int(WyxErrorCode::CliTimeout));
    });
    // exec() returns the code given to the first terminate(), not the 0 of the second.
    code = QCoreApplication::exec();
    QCOMPARE(code, int(WyxErrorCode::CliTimeout));
    QCOMPARE(log.matching(LOGLEVEL::DEBUG, QStringLiteral("Exiting Brimwell")).size(), 1);
}

int main(int, char **argv)
{
    // The "-f" argument is a bare file name, so it is looked up in the current directory. The file
    // must be there before a test calls Cli::init.
    QDir::setCurrent(QDir::tempPath());
    QFile file(QStringLiteral("flash.json"));
    if (!file.open(QIODevice::WriteOnly) || file.write(flashFile()) != flashFile().size())
        return 1;
    // Closing flushes the text, so the tests can read the file while this object still exists.
    file.close();
    // The application object keeps a reference to argc, so it must be a variable that lives as
    // long as app.
    int argc = 5;
    QCoreApplication app(argc, kArguments);
    TestCli test;
    // Qt Test gets an argument list of its own with just the program name. It would otherwise take
    // "--timeout" and "-f" for its own options and refuse them. Options given to the real process
    // are therefore not passed on.
    char *testArgv[] = {argv[0], nullptr};
    return QTest::qExec(&test, 1, testArgv);
}

#include "tst_cli.moc"
