// The fake phone tools against what Debian's adb 1.0.41, fastboot 29.0.6 and iputils
// ping print, and the FakePhones helper that scripts them.

#include "tests/fakes/fakephones.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

// Starts the fake tools as real child processes and checks their output, their exit codes and what
// they did to the phones. A test function builds a FakePhones world of its own, fills it with
// phones, options and faults, runs a tool through run() or its own QProcess, then asks the process
// and the world for the result. The two table-driven tests, exactOutput() and faults(), get their
// rows from the _data function of the same name. The image files made by initTestCase() are shared
// through m_files. Delayed mode changes are polled with QTRY_COMPARE, since they happen while no
// tool is running.
Q_DECLARE_METATYPE(FakePhones::Fault)

namespace {

// What one finished tool run left behind. code is meaningful only when status is NormalExit, and
// run() sets it to -2 when the tool did not finish.
struct Result {
    QByteArray out;
    QByteArray err;
    int code = -1;
    QProcess::ExitStatus status = QProcess::NormalExit;
};

// Blocks until the tool ends. No environment is set here, so the child inherits the one of the
// test process, including the BRIMWELL_FAKE_STATE that main() of the tool reads.
Result run(const QString& tool, const QStringList& args)
{
    QProcess p;
    p.start(FakePhones::toolPath(tool), args);
    Result r;
    // Also false when the program could not be started, so a missing tool ends up with code -2
    // just like one that ran for over 10 seconds.
    if (!p.waitForFinished(10000)) {
        p.kill();
        // Waits for the killed process to be reaped; otherwise the QProcess would be destroyed
        // while its child still runs.
        p.waitForFinished();
        r.code = -2;
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    // Keeps the -2 mark, which exitCode() would otherwise overwrite with a number that looks like
    // a real result.
    if (r.code != -2)
        r.code = p.exitCode();
    r.status = p.exitStatus();
    return r;
}

// Step times vary from run to run; everything else must match byte for byte.
QByteArray withoutTimes(QByteArray text)
{
    // Allows for padding inside the brackets: both "OKAY [  0.012s]" and "OKAY [12.345s]" become
    // "OKAY [T]".
    static const QRegularExpression okay(QStringLiteral("OKAY \\[ *\\d+\\.\\d{3}s\\]"));
    static const QRegularExpression total(QStringLiteral("Total time: \\d+\\.\\d{3}s"));
    // Latin-1 maps each byte to one character and back, so bytes outside the two patterns come
    // through unchanged.
    QString s = QString::fromLatin1(text);
    s.replace(okay, QStringLiteral("OKAY [T]"));
    s.replace(total, QStringLiteral("Total time: T"));
    return s.toLatin1();
}

// Builds the label column of fastboot's progress lines. "Erasing 'cache'" has 15 characters and
// gets 35 spaces plus the separating one, so the result starts in column 52. A label longer than
// 50 is not cut and gets just the one space.
QString pad50(const QString& label)
{
    return label.leftJustified(50) + QLatin1Char(' ');
}

// "SERIAL MODE [tcp=ADDRESS] [key=value ...]"
bool addPhone(FakePhones& world, const QString& line)
{
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    FakePhones::Phone phone;
    phone.serial = words.value(0);
    phone.mode = words.value(1);
    QList<QPair<QString, QString>> extra;
    for (const QString& w : words.mid(2)) {
        const QString key = w.section(QLatin1Char('='), 0, 0);
        // Takes everything after the first '=', so a value may itself contain '=': "a=b=c" gives
        // key "a" and value "b=c".
        const QString value = w.section(QLatin1Char('='), 1);
        if (key == QLatin1String("tcp"))
            phone.tcpAddress = value;
        else if (key == QLatin1String("soc"))
            phone.socSerial = value;
        else
            extra.append({key, value});
    }
    if (!world.addPhone(phone))
        return false;
    // setValue() addresses the phone by its serial, so these keys are written only after
    // addPhone() has created it. The first refused key ends the helper with false and the row
    // fails.
    for (const auto& [key, value] : extra) {
        if (!world.setValue(phone.serial, key, value))
            return false;
    }
    return true;
}

// Shape that each line of the downloader's output must have. "DRAVO-STATUS--USBSN:SOC0A1--PASS"
// splits into STATUS, SOC0A1 and PASS. The first group may contain '-', so it first runs on to
// "STATUS--USBSN" and then backs up until the serial part fits. The serial part is optional.
const QRegularExpression& statusLine()
{
    static const QRegularExpression re(
        QStringLiteral("^DRAVO-((?:[A-Z0-9a-z]|-)+)(?:--USBSN:([A-Z0-9a-z]*))?--(.*)"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order declared
// here. initTestCase() is called once before the others, and a slot ending in _data is not a test
// but the table for its namesake.
class TestFakePhones final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void exactOutput_data();
    void exactOutput();
    void rebootChangesModeAfterDelay();
    void fastbootWaitsForUsbSerial();
    void fastbootWaitsForeverOnTcpAddress();
    void faults_data();
    void faults();
    void hangEndsOnlyWhenKilled();
    void countedFaultHitsFirstCallsOnly();
    void countedFaultUnderParallelCalls();
    void vanishAndReturn();
    void downloaderMovesMode();
    void downloaderFailureKeepsMode();
    void phoneFiles();
    void callLogKeepsArguments();

private:
    // Folder for files on the host side, removed together with the test object. It is separate
    // from the worlds, so the images outlive the FakePhones object of a single test.
    QTemporaryDir m_files;
    // Path of the small boot.img; rows name it as @IMG@.
    QString m_image;
};

// A failure here makes Qt Test skip the remaining tests, so a tool that was not built shows up as
// one clear failure and not as dozens.
void TestFakePhones::initTestCase()
{
    QVERIFY2(QFile::exists(FakePhones::adbPath()), qPrintable(FakePhones::adbPath()));
    QVERIFY(m_files.isValid());
    m_image = m_files.filePath(QStringLiteral("boot.img"));
    QFile image(m_image);
    QVERIFY(image.open(QIODevice::WriteOnly));
    // The size matters to other tests: fastboot's "(4 KB)" is 5000 / 1024 = 4.88 cut down to 4,
    // and phoneFiles() expects 5000 bytes back after push and pull.
    QVERIFY(image.write(QByteArray(5000, 'x')) == 5000);
    image.close();
    QFile big(m_files.filePath(QStringLiteral("system.img")));
    QVERIFY(big.open(QIODevice::WriteOnly));
    // Gives the file its length without writing data. 3000000 bytes is well above the 1048576 that
    // the fastboot-sparse row allows for one download, which forces the split into three parts.
    QVERIFY(big.resize(3000000));
}

// Rows for exactOutput(). A phone is a line for addPhone(); an option is either "key=value" or
// "host ADDRESS STATE [TIME]". The values after newRow() must follow the order of the columns
// below, and the column names must match the QFETCH calls.
void TestFakePhones::exactOutput_data()
{
    QTest::addColumn<QStringList>("phones");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("code");

    // Spans many modes at once, so a list command is tested on what it must leave out as well as
    // on what it shows. T1 has a network address but is not connected to adb.
    const QStringList mixed = {"A1 mos", "B2 pos", "C3 cos", "D4 dnx_fw", "E5 off", "F6 tos adb_state=unauthorized",
                               "G7 ros", "H8 dnx_os", "T1 pos tcp=127.0.0.5"};
    // Written the way withoutTimes() leaves it, since expected text is compared after the times
    // were masked.
    const QString okay = QStringLiteral("OKAY [T]\n");
    const QString finished = QStringLiteral("Finished. Total time: T\n");

    QTest::newRow("adb-devices-none") << QStringList() << QStringList() << "adb" << QStringList{"devices"}
                                      << QByteArray("List of devices attached\n\n") << QByteArray() << 0;
    // B2, D4, E5, H8 and the unconnected T1 must be missing. F6 stays in the list, but adb_state
    // replaces the word "device".
    QTest::newRow("adb-devices-modes")
        << mixed << QStringList() << "adb" << QStringList{"devices"}
        << QByteArray("List of devices attached\nA1\tdevice\nC3\tdevice\nF6\tunauthorized\nG7\tdevice\n\n") << QByteArray()
        << 0;
    // The option reaches Output through main(), so the empty closing line gets its '\r' too.
    QTest::newRow("adb-devices-crlf") << QStringList{"A1 mos"} << QStringList{"crlf=1"} << "adb" << QStringList{"devices"}
                                      << QByteArray("List of devices attached\r\nA1\tdevice\r\n\r\n") << QByteArray() << 0;
    // The banner belongs on stderr; stdout must be the same as without it, so that callers can
    // still parse the list.
    QTest::newRow("adb-daemon-banner")
        << QStringList() << QStringList{"adb_banner=1"} << "adb" << QStringList{"devices"}
        << QByteArray("List of devices attached\n\n")
        << QByteArray("* daemon not running; starting now at tcp:5037\n* daemon started successfully\n") << 0;
    // A connected network phone is listed by address and port instead of serial. T3 is in pos,
    // where adb cannot talk to it, but its connection keeps it in the list as offline.
    QTest::newRow("adb-tcp-after-connect")
        << QStringList{"T2 mos tcp=127.0.0.6 adb_connected=1", "T3 pos tcp=127.0.0.7 adb_connected=1"} << QStringList()
        << "adb" << QStringList{"devices"}
        << QByteArray("List of devices attached\n127.0.0.6:5555\tdevice\n127.0.0.7:5555\toffline\n\n") << QByteArray() << 0;
    // Both pos and dnx_os answer to fastboot. T1 is in pos as well, but a network phone is not
    // listed.
    QTest::newRow("fastboot-devices") << mixed << QStringList() << "fastboot" << QStringList{"devices"}
                                      << QByteArray("B2\tfastboot\nH8\tfastboot\n") << QByteArray() << 0;
    // adb gives up at once on an unknown serial, whereas fastboot waits for it; see
    // fastbootWaitsForUsbSerial().
    QTest::newRow("adb-unknown-serial") << QStringList{"A1 mos"} << QStringList() << "adb"
                                        << QStringList{"-s", "NOSUCH", "shell", "getprop", "ro.bootmode"} << QByteArray()
                                        << QByteArray("error: device 'NOSUCH' not found\n") << 1;
    // B2 exists, but in the wrong mode for adb, and that looks exactly like a serial nobody has.
    QTest::newRow("adb-serial-in-fastboot") << QStringList{"B2 pos"} << QStringList() << "adb"
                                            << QStringList{"-s", "B2", "get-state"} << QByteArray()
                                            << QByteArray("error: device 'B2' not found\n") << 1;
    QTest::newRow("adb-no-device") << QStringList() << QStringList() << "adb" << QStringList{"get-state"} << QByteArray()
                                   << QByteArray("error: no devices/emulators found\n") << 1;
    QTest::newRow("adb-get-state") << QStringList{"A1 mos"} << QStringList() << "adb" << QStringList{"-s", "A1", "get-state"}
                                   << QByteArray("device\n") << QByteArray() << 0;
    QTest::newRow("bootmode-mos") << mixed << QStringList() << "adb" << QStringList{"-s", "A1", "shell", "getprop", "ro.bootmode"}
                                  << QByteArray("normal\n") << QByteArray() << 0;
    // The command comes as one argument here and as separate words in the neighbouring rows; both
    // forms must be understood.
    QTest::newRow("bootmode-cos") << mixed << QStringList() << "adb" << QStringList{"-s", "C3", "shell", "getprop ro.bootmode"}
                                  << QByteArray("charger\n") << QByteArray() << 0;
    QTest::newRow("bootmode-ros") << mixed << QStringList() << "adb" << QStringList{"-s", "G7", "shell", "getprop", "ro.bootmode"}
                                  << QByteArray("fota\n") << QByteArray() << 0;
    // Uses a phone of its own because F6, the tos phone in mixed, is unauthorized. A phone in tos
    // reports "fastboot" here although it is reached through adb.
    QTest::newRow("bootmode-tos") << QStringList{"T9 tos"} << QStringList() << "adb"
                                  << QStringList{"-s", "T9", "shell", "getprop", "ro.bootmode"} << QByteArray("fastboot\n")
                                  << QByteArray() << 0;
    QTest::newRow("manufacturing-tos") << QStringList{"T9 tos"} << QStringList() << "adb"
                                       << QStringList{"-s", "T9", "shell", "getprop", "ro.manufacturing"} << QByteArray("1\n")
                                       << QByteArray() << 0;
    // A prop. key set by the test wins over the value derived from the mode, which would be
    // "normal" for mos.
    QTest::newRow("bootmode-set-by-test") << QStringList{"A1 mos prop.ro.bootmode=unknown"} << QStringList() << "adb"
                                          << QStringList{"-s", "A1", "shell", "getprop", "ro.bootmode"} << QByteArray("unknown\n")
                                          << QByteArray() << 0;
    // The refusal is printed on stdout with exit code 0, the same as a success in the next row, so
    // a caller has to read the text to tell them apart.
    QTest::newRow("adb-connect-refused") << QStringList() << QStringList() << "adb" << QStringList{"connect", "127.0.0.9:5555"}
                                         << QByteArray("failed to connect to '127.0.0.9:5555': Connection refused\n")
                                         << QByteArray() << 0;
    QTest::newRow("adb-connect") << QStringList{"T2 mos tcp=127.0.0.6"} << QStringList() << "adb"
                                 << QStringList{"connect", "127.0.0.6:5555"} << QByteArray("connected to 127.0.0.6:5555\n")
                                 << QByteArray() << 0;
    // Once connected, the phone is selected by address and port, not by T2.
    QTest::newRow("adb-tcp-selected") << QStringList{"T2 mos tcp=127.0.0.6 adb_connected=1"} << QStringList() << "adb"
                                      << QStringList{"-s", "127.0.0.6:5555", "shell", "getprop", "ro.bootmode"}
                                      << QByteArray("normal\n") << QByteArray() << 0;
    // Same phone and command as the row before, only without adb_connected: having an address is
    // not enough, connect has to come first.
    QTest::newRow("adb-tcp-not-connected") << QStringList{"T2 mos tcp=127.0.0.6"} << QStringList() << "adb"
                                           << QStringList{"-s", "127.0.0.6:5555", "shell", "getprop", "ro.bootmode"}
                                           << QByteArray() << QByteArray("error: device '127.0.0.6:5555' not found\n") << 1;
    // The option error ends the run before "devices" is carried out, so stdout stays empty
    // although mixed holds fastboot phones.
    QTest::newRow("fastboot-no-t") << mixed << QStringList() << "fastboot" << QStringList{"-t", "127.0.0.5", "devices"}
                                   << QByteArray() << QByteArray("fastboot: invalid option -- 't'\n") << 1;
    QTest::newRow("fastboot-no-i") << mixed << QStringList() << "fastboot"
                                   << QStringList{"-i", "0x8087", "-s", "B2", "getvar", "product"} << QByteArray()
                                   << QByteArray("fastboot: invalid option -- 'i'\n") << 1;
    // accept_i=1 switches the tool to a fastboot that knows -i, which the row above shows being
    // refused. Progress goes to stderr, so stdout is empty even on success.
    QTest::newRow("fastboot-i-accepted")
        << mixed << QStringList{"accept_i=1"} << "fastboot"
        << QStringList{"-i", "0x8087", "-S", "100M", "-s", "B2", "flash", "boot", "@IMG@"} << QByteArray()
        << (pad50("Sending 'boot' (4 KB)") + okay + pad50("Writing 'boot'") + okay + finished).toLatin1() << 0;
    // The sizes follow from the 3000000-byte file. A part carries 1020 KB, or 1044480 bytes, which
    // leaves 1955520 after the first part and 911040 after the second. Neither is a multiple of
    // 4096, hence the repeated error lines, which do not stop the flash. The last 911040 bytes
    // need 223 blocks of 4 KB, which gives the 892 KB of part three. Changing the file size or
    // var.max-download-size changes all of these numbers.
    QTest::newRow("fastboot-sparse")
        << QStringList{"B2 pos var.max-download-size=0x100000"} << QStringList() << "fastboot"
        << QStringList{"flash", "system", "@BIG@"} << QByteArray()
        << (QStringLiteral("Invalid sparse file format at header magic\n"
                           "error: write_sparse_skip_chunk: don't care size 1955520 is not a multiple of the block size 4096\n"
                           "error: write_sparse_skip_chunk: don't care size 911040 is not a multiple of the block size 4096\n")
            + pad50("Sending sparse 'system' 1/3 (1020 KB)")
            + "error: write_sparse_skip_chunk: don't care size 1955520 is not a multiple of the block size 4096\n"
              "error: write_sparse_skip_chunk: don't care size 1955520 is not a multiple of the block size 4096\n"
            + okay + pad50("Writing 'system'") + okay + pad50("Sending sparse 'system' 2/3 (1020 KB)")
            + "error: write_sparse_skip_chunk: don't care size 911040 is not a multiple of the block size 4096\n"
              "error: write_sparse_skip_chunk: don't care size 911040 is not a multiple of the block size 4096\n"
            + okay + pad50("Writing 'system'") + okay + pad50("Sending sparse 'system' 3/3 (892 KB)") + okay
            + pad50("Writing 'system'") + okay + finished)
               .toLatin1()
        << 0;
    // The value is printed on stderr, so a caller that reads only stdout gets nothing.
    QTest::newRow("fastboot-getvar") << QStringList{"B2 pos var.product=ruby"} << QStringList() << "fastboot"
                                     << QStringList{"-s", "B2", "getvar", "product"} << QByteArray()
                                     << ("product: ruby\n" + finished).toLatin1() << 0;
    // The exit code is 0 in spite of FAILED, so only the text shows that the variable is unknown.
    QTest::newRow("fastboot-getvar-unknown")
        << QStringList{"B2 pos"} << QStringList() << "fastboot" << QStringList{"getvar", "nosuch"} << QByteArray()
        << (pad50("getvar:nosuch") + "FAILED (remote: 'unknown variable')\n" + finished).toLatin1() << 0;
    // The file is checked before anything is sent: no "Sending" line may come out ahead of the
    // error.
    QTest::newRow("fastboot-missing-image")
        << QStringList{"B2 pos"} << QStringList() << "fastboot" << QStringList{"flash", "boot", "/nonexistent/x.img"}
        << QByteArray() << QByteArray("fastboot: error: cannot load '/nonexistent/x.img': No such file or directory\n") << 1;
    // The empty label becomes 51 spaces, and the first bootloader line follows on the same line.
    QTest::newRow("fastboot-oem-battery")
        << QStringList{"B2 pos battery=64"} << QStringList() << "fastboot" << QStringList{"-s", "B2", "oem", "get_batt_info"}
        << QByteArray() << (pad50(QString()) + "(bootloader) level: 64\n" + okay + finished).toLatin1() << 0;
    // The phone is picked by its address but still reports its own serial, T1.
    QTest::newRow("fastboot-tcp-phone")
        << mixed << QStringList() << "fastboot" << QStringList{"-s", "tcp:127.0.0.5", "getvar", "serialno"} << QByteArray()
        << ("serialno: T1\n" + finished).toLatin1() << 0;
    QTest::newRow("fastboot-erase") << QStringList{"B2 pos"} << QStringList() << "fastboot" << QStringList{"erase", "cache"}
                                    << QByteArray() << (pad50("Erasing 'cache'") + okay + finished).toLatin1() << 0;
    // "Installed as" repeats the path the tool was called by, so the expected text is built from
    // the same path that run() starts.
    QTest::newRow("fastboot-version") << QStringList() << QStringList() << "fastboot" << QStringList{"--version"}
                                      << ("fastboot version 29.0.6-debian\nInstalled as " + FakePhones::fastbootPath() + "\n")
                                             .toLatin1()
                                      << QByteArray() << 0;
    QTest::newRow("adb-version") << QStringList() << QStringList() << "adb" << QStringList{"version"}
                                 << ("Android Debug Bridge version 1.0.41\nVersion 29.0.6-debian\nInstalled as "
                                     + FakePhones::adbPath() + "\n")
                                        .toLatin1()
                                 << QByteArray() << 0;
    // withoutTimes() does not touch ping's output, so the tool must print fixed times. The average
    // is (0.045 + 0.055) / 2 = 0.050, and the 1001 ms cover the one-second pause between two
    // requests; rows with a single packet show 0 ms.
    QTest::newRow("ping-answer")
        << QStringList() << QStringList{"host 127.0.0.2 answer"} << "ping" << QStringList{"-c", "2", "-W", "0.25", "127.0.0.2"}
        << QByteArray("PING 127.0.0.2 (127.0.0.2) 56(84) bytes of data.\n"
                      "64 bytes from 127.0.0.2: icmp_seq=1 ttl=64 time=0.045 ms\n"
                      "64 bytes from 127.0.0.2: icmp_seq=2 ttl=64 time=0.055 ms\n\n"
                      "--- 127.0.0.2 ping statistics ---\n"
                      "2 packets transmitted, 2 received, 0% packet loss, time 1001ms\n"
                      "rtt min/avg/max/mdev = 0.045/0.050/0.055/0.004 ms\n")
        << QByteArray() << 0;
    // The fourth word of the host option is the answer time: 7 becomes 7.000 ms for the packet and
    // for min, avg and max, with no deviation.
    QTest::newRow("ping-rtt") << QStringList() << QStringList{"host 127.0.0.4 answer 7"} << "ping"
                              << QStringList{"-c", "1", "-W", "1", "127.0.0.4"}
                              << QByteArray("PING 127.0.0.4 (127.0.0.4) 56(84) bytes of data.\n"
                                            "64 bytes from 127.0.0.4: icmp_seq=1 ttl=64 time=7.000 ms\n\n"
                                            "--- 127.0.0.4 ping statistics ---\n"
                                            "1 packets transmitted, 1 received, 0% packet loss, time 0ms\n"
                                            "rtt min/avg/max/mdev = 7.000/7.000/7.000/0.000 ms\n")
                              << QByteArray() << 0;
    QTest::newRow("ping-phone-over-tcp") << mixed << QStringList() << "ping" << QStringList{"-c", "1", "-W", "1", "127.0.0.5"}
                                         << QByteArray("PING 127.0.0.5 (127.0.0.5) 56(84) bytes of data.\n"
                                                       "64 bytes from 127.0.0.5: icmp_seq=1 ttl=64 time=0.050 ms\n\n"
                                                       "--- 127.0.0.5 ping statistics ---\n"
                                                       "1 packets transmitted, 1 received, 0% packet loss, time 0ms\n"
                                                       "rtt min/avg/max/mdev = 0.050/0.050/0.050/0.000 ms\n")
                                         << QByteArray() << 0;
    // No answer gives code 1 and an empty line in place of the rtt line. The next rows use code 2
    // for a ping that could not run at all.
    QTest::newRow("ping-silent") << QStringList() << QStringList() << "ping" << QStringList{"-c", "2", "-W", "0.25", "127.0.0.3"}
                                 << QByteArray("PING 127.0.0.3 (127.0.0.3) 56(84) bytes of data.\n\n"
                                               "--- 127.0.0.3 ping statistics ---\n"
                                               "2 packets transmitted, 0 received, 100% packet loss, time 1001ms\n\n")
                                 << QByteArray() << 1;
    QTest::newRow("ping-unknown-name") << QStringList() << QStringList() << "ping"
                                       << QStringList{"-c", "2", "-W", "0.25", "nosuch.invalid"} << QByteArray()
                                       << QByteArray("ping: nosuch.invalid: Name or service not known\n") << 2;
    // The host would answer, but -n and -w, which mean count and timeout on Windows, must not pass
    // as such here. A caller that picks the wrong platform's options then fails visibly.
    QTest::newRow("ping-windows-options") << QStringList() << QStringList{"host 127.0.0.2 answer"} << "ping"
                                          << QStringList{"-n", "2", "-w", "250", "127.0.0.2"} << QByteArray()
                                          << QByteArray("ping: record route: Operation not permitted\n") << 2;
}

// Sets up the row's world, runs one command and compares everything it returned. The world must be
// complete before run(), because the tool reads its state at startup.
void TestFakePhones::exactOutput()
{
    QFETCH(QStringList, phones);
    QFETCH(QStringList, options);
    QFETCH(QString, tool);
    QFETCH(QStringList, args);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(int, code);

    FakePhones world;
    QVERIFY(world.isValid());
    for (const QString& line : phones)
        QVERIFY2(addPhone(world, line), qPrintable(line));
    for (const QString& option : options) {
        if (option.startsWith(QLatin1String("host "))) {
            const QStringList w = option.split(QLatin1Char(' '));
            // Without a fourth word the time passed on is -1, as in the ping-answer row, where the
            // tool uses its own times.
            QVERIFY(world.setHost(w.value(1), w.value(2), w.value(3, QStringLiteral("-1")).toDouble()));
        } else {
            QVERIFY(world.setOption(option.section(QLatin1Char('='), 0, 0), option.section(QLatin1Char('='), 1)));
        }
    }
    // Changes the local copy made by QFETCH, not the table, so the rows keep their placeholders.
    args.replaceInStrings(QStringLiteral("@IMG@"), m_image);
    args.replaceInStrings(QStringLiteral("@BIG@"), m_files.filePath(QStringLiteral("system.img")));

    const Result r = run(tool, args);
    // Checked first, because the exit code says nothing after a crash.
    QCOMPARE(r.status, QProcess::NormalExit);
    QCOMPARE(withoutTimes(r.out), out);
    QCOMPARE(withoutTimes(r.err), err);
    QCOMPARE(r.code, code);
}

// Follows one phone through several reboots. Between two modes it must read as off, so that
// callers have to cope with a phone that is gone for a while.
void TestFakePhones::rebootChangesModeAfterDelay()
{
    FakePhones world;
    FakePhones::Phone phone;
    phone.serial = QStringLiteral("R1234567");
    // Must outlast the checks for off below, including a whole run of adb devices; with a much
    // shorter delay the phone could be back before they are made.
    phone.rebootDelayMs = 300;
    QVERIFY(world.addPhone(phone));

    const Result r = run(QStringLiteral("adb"), {"-s", "R1234567", "reboot", "bootloader"});
    QCOMPARE(r.code, 0);
    // Rebooting: listed nowhere until the delay has passed, then in fastboot.
    QCOMPARE(world.mode("R1234567"), QStringLiteral("off"));
    QCOMPARE(run(QStringLiteral("adb"), {"devices"}).out, QByteArray("List of devices attached\n\n"));
    // Polls until the delay is over, for up to five seconds by default. A plain QCOMPARE would
    // still see off.
    QTRY_COMPARE(world.mode("R1234567"), QStringLiteral("pos"));
    QCOMPARE(run(QStringLiteral("fastboot"), {"devices"}).out, QByteArray("R1234567\tfastboot\n"));

    // wait-for-device returns once the phone is back in Android.
    QCOMPARE(run(QStringLiteral("fastboot"), {"-s", "R1234567", "reboot"}).code, 0);
    QCOMPARE(world.mode("R1234567"), QStringLiteral("off"));
    // The command itself waits out the delay, so the next line can compare the mode without
    // polling.
    QCOMPARE(run(QStringLiteral("adb"), {"-s", "R1234567", "wait-for-device"}).code, 0);
    QCOMPARE(world.mode("R1234567"), QStringLiteral("mos"));
    QCOMPARE(run(QStringLiteral("adb"), {"-s", "R1234567", "reboot", "recovery"}).code, 0);
    QTRY_COMPARE(world.mode("R1234567"), QStringLiteral("ros"));

    // The world-wide delay serves phones that have none of their own.
    QVERIFY(world.setOption(QStringLiteral("reboot_delay_ms"), QStringLiteral("200")));
    // C3 is added without a delay of its own, so rebootPhone() falls back to the world's 200 ms.
    QVERIFY(world.addPhone(QStringLiteral("C3"), QStringLiteral("cos")));
    QCOMPARE(run(QStringLiteral("adb"), {"-s", "C3", "reboot"}).code, 0);
    QCOMPARE(world.mode("C3"), QStringLiteral("off"));
    QTRY_COMPARE(world.mode("C3"), QStringLiteral("mos"));
    // The helper follows the same path as a reboot: off at first, then the wanted mode.
    QVERIFY(world.setModeLater(QStringLiteral("C3"), QStringLiteral("tos"), 200));
    QCOMPARE(world.mode("C3"), QStringLiteral("off"));
    QTRY_COMPARE(world.mode("C3"), QStringLiteral("tos"));
    // An unknown mode name is refused, so a typing error in a test does not pass unnoticed.
    QVERIFY(!world.setMode(QStringLiteral("C3"), QStringLiteral("bogus")));
}

// fastboot starts before its phone exists and must wait for it, then finish the command as usual.
void TestFakePhones::fastbootWaitsForUsbSerial()
{
    FakePhones world;
    QProcess p;
    // peek() reads from the current channel, and fastboot prints the waiting line on stderr.
    p.setReadChannel(QProcess::StandardError);
    p.start(FakePhones::fastbootPath(), {"-s", "LATE01", "getvar", "product"});
    QVERIFY(p.waitForStarted());
    // peek() leaves the bytes in the buffer, so each retry compares the whole text from its start;
    // a read would take it away in pieces.
    QTRY_COMPARE(QString::fromLatin1(p.peek(100)), QStringLiteral("< waiting for LATE01 >\n"));
    QCOMPARE(p.state(), QProcess::Running);

    // The phone that shows up is served, as after a reboot into the bootloader.
    QVERIFY(world.addPhone(QStringLiteral("LATE01"), QStringLiteral("pos")));
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitCode(), 0);
    // Only the end is compared, because the waiting line is still in front of it.
    QVERIFY(withoutTimes(p.readAllStandardError()).endsWith("product: fakephone\nFinished. Total time: T\n"));
}

void TestFakePhones::fastbootWaitsForeverOnTcpAddress()
{
    FakePhones world;
    // A phone that is present but has another address must not be taken instead.
    QVERIFY(world.addPhone(QStringLiteral("A1"), QStringLiteral("mos")));
    QProcess p;
    p.setReadChannel(QProcess::StandardError);
    p.start(FakePhones::fastbootPath(), {"-s", "tcp:127.0.0.9", "getvar", "serialno"});
    QVERIFY(p.waitForStarted());
    const QByteArray expected = "error: Failed to connect to 127.0.0.9:5554\n< waiting for tcp:127.0.0.9 >\n";
    QTRY_COMPARE(p.peek(200), expected);
    // Still running after 300 ms with both lines printed, so the tool is waiting and not about to
    // fail.
    QVERIFY(!p.waitForFinished(300));
    // The kill is part of the test: no phone will ever show up at this address, so the tool has no
    // reason to end by itself.
    p.kill();
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitStatus(), QProcess::CrashExit);
}

// Rows for faults(). args must start with "-s" and the serial, because faults() puts the fault on
// the phone named in args[1]. errTail is compared with the end of stderr only, so an empty one
// accepts anything there.
void TestFakePhones::faults_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<FakePhones::Fault>("fault");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("crashed");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("errTail");

    // The pattern's '*' has to cover the full image path, slashes included. The 3 passed to fail()
    // comes back as the exit code.
    QTest::newRow("fastboot-fail-3")
        << "fastboot" << QStringList{"-s", "B2", "flash", "system", "@IMG@"}
        << FakePhones::Fault::fail(QStringLiteral("flash system *"), 3, QStringLiteral("flash write failure")) << 3 << false
        << QByteArray()
        << (pad50("Writing 'system'") + "FAILED (remote: 'flash write failure')\nfastboot: error: Command failed\n").toLatin1();
    // Same fault as above, but "flash boot ..." does not fit its pattern, so the command must
    // succeed.
    QTest::newRow("fault-on-other-command-not-hit")
        << "fastboot" << QStringList{"-s", "B2", "flash", "boot", "@IMG@"}
        << FakePhones::Fault::fail(QStringLiteral("flash system *"), 3) << 0 << false << QByteArray()
        << QByteArray("Finished. Total time: T\n");
    // The pattern fits the command, yet pickFault() skips the fault because it is bound to adb and
    // the tool is fastboot.
    QTest::newRow("fault-for-other-tool-not-hit")
        << "fastboot" << QStringList{"-s", "B2", "reboot"} << FakePhones::Fault::fail(QStringLiteral("reboot*")).onTool("adb")
        << 0 << false << QByteArray() << QByteArray("Finished. Total time: T\n");
    // The -1 is a filler: faults() stops after the status when a crash is expected.
    QTest::newRow("adb-crash") << "adb" << QStringList{"-s", "A1", "shell", "ls"} << FakePhones::Fault::crash(QStringLiteral("shell*"))
                               << -1 << true << QByteArray() << QByteArray();
    // The failure splits over both streams: the progress line stays on stdout, and only the reason
    // goes to stderr.
    QTest::newRow("adb-install-fail")
        << "adb" << QStringList{"-s", "A1", "install", "-r", "/x/app.apk"}
        << FakePhones::Fault::fail(QStringLiteral("install*"), 1, QStringLiteral("INSTALL_FAILED_VERSION_DOWNGRADE")) << 1 << false
        << QByteArray("Performing Streamed Install\n")
        << QByteArray("adb: failed to install /x/app.apk: Failure [INSTALL_FAILED_VERSION_DOWNGRADE]\n");
    // The answer replaces the command's own output completely and ends the run with code 0.
    QTest::newRow("adb-answer")
        << "adb" << QStringList{"-s", "A1", "shell", "crashinfo getevent --full -j"}
        << FakePhones::Fault::answer(QStringLiteral("shell crashinfo*"), QStringLiteral("{\"uploaded\":1}\n")) << 0 << false
        << QByteArray("{\"uploaded\":1}\n") << QByteArray();
    // Here the line ends change only for commands that fit the pattern, not for the whole world as
    // with the crlf option.
    QTest::newRow("adb-crlf") << "adb" << QStringList{"-s", "A1", "shell", "getprop", "ro.bootmode"}
                              << FakePhones::Fault::crlf(QStringLiteral("shell*")) << 0 << false << QByteArray("normal\r\n")
                              << QByteArray();
    // Must be the same text that applyCommonFault() builds, numbered from 1 to 250.
    QByteArray chatty;
    for (int i = 1; i <= 250; ++i)
        chatty += "chatty line " + QByteArray::number(i) + " of 250\n";
    // The chatter comes before the real output, which must still be complete after it.
    QTest::newRow("adb-chatty-stdout") << "adb" << QStringList{"-s", "A1", "shell", "echo", "done"}
                                       << FakePhones::Fault::chatty(QStringLiteral("shell*"), 250) << 0 << false
                                       << chatty + "done\n" << QByteArray();
    // The same fault uses stderr for fastboot. The empty stdout proves that, while errTail checks
    // that the real answer still comes last.
    QTest::newRow("fastboot-chatty-stderr") << "fastboot" << QStringList{"-s", "B2", "getvar", "product"}
                                            << FakePhones::Fault::chatty(QStringLiteral("getvar*"), 250) << 0 << false
                                            << QByteArray() << QByteArray("product: fakephone\nFinished. Total time: T\n");
}

// Puts the row's fault on one of two phones, runs the command and checks how it ended.
void TestFakePhones::faults()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, args);
    QFETCH(FakePhones::Fault, fault);
    QFETCH(int, code);
    QFETCH(bool, crashed);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, errTail);

    FakePhones world;
    QVERIFY(world.addPhone(QStringLiteral("A1"), QStringLiteral("mos")));
    QVERIFY(world.addPhone(QStringLiteral("B2"), QStringLiteral("pos")));
    const QString serial = args.value(1);
    // addFault() returns the fault's index, or a negative number when it could not be stored.
    // Without this check, a row that expects no effect would pass with no fault in place.
    QVERIFY(world.addFault(serial, fault) >= 0);
    args.replaceInStrings(QStringLiteral("@IMG@"), m_image);

    const Result r = run(tool, args);
    QCOMPARE(r.status, crashed ? QProcess::CrashExit : QProcess::NormalExit);
    // Output and code are not compared after a crash.
    if (crashed)
        return;
    QCOMPARE(r.code, code);
    QCOMPARE(r.out, out);
    const QByteArray err = withoutTimes(r.err);
    // Prints the whole stderr on failure, since endsWith() alone would not show what came instead.
    QVERIFY2(err.endsWith(errTail), err.constData());
}

void TestFakePhones::hangEndsOnlyWhenKilled()
{
    FakePhones world;
    QVERIFY(world.addPhone(QStringLiteral("A1"), QStringLiteral("mos")));
    QVERIFY(world.addFault(QStringLiteral("A1"), FakePhones::Fault::hang(QStringLiteral("shell*"))) >= 0);
    QProcess p;
    p.start(FakePhones::adbPath(), {"-s", "A1", "shell", "ls"});
    QVERIFY(p.waitForStarted());
    QVERIFY(!p.waitForFinished(500));
    p.kill();
    QVERIFY(p.waitForFinished(5000));
    // CrashExit shows that the kill ended the process. Had it left by itself through leaveWorld(),
    // the status would be NormalExit.
    QCOMPARE(p.exitStatus(), QProcess::CrashExit);
}

void TestFakePhones::countedFaultHitsFirstCallsOnly()
{
    FakePhones world;
    QVERIFY(world.addPhone(QStringLiteral("A1"), QStringLiteral("mos")));
    // times(2) limits the fault to two calls; the index is kept to ask for the remaining count
    // later.
    const int index = world.addFault(QStringLiteral("A1"),
                                     FakePhones::Fault::fail(QStringLiteral("reboot*"), 1, QStringLiteral("closed")).times(2));
    QVERIFY(index >= 0);
    const QStringList reboot = {"-s", "A1", "reboot", "bootloader"};
    for (int i = 0; i < 2; ++i) {
        const Result r = run(QStringLiteral("adb"), reboot);
        QCOMPARE(r.code, 1);
        QCOMPARE(r.err, QByteArray("error: closed\n"));
        // A failed reboot must leave the phone in its mode.
        QCOMPARE(world.mode("A1"), QStringLiteral("mos"));
    }
    QCOMPARE(world.callsLeft(QStringLiteral("A1"), index), 0);
    // The third, identical call finds a count of 0, skips the fault and really reboots the phone.
    QCOMPARE(run(QStringLiteral("adb"), reboot).code, 0);
    QCOMPARE(world.mode("A1"), QStringLiteral("pos"));
}

// Sixteen adb processes compete for a fault with five calls. Exactly five may get it, which holds
// only because takeFault() decides again under the lock before it lowers the count.
void TestFakePhones::countedFaultUnderParallelCalls()
{
    FakePhones world;
    QVERIFY(world.addPhone(QStringLiteral("A1"), QStringLiteral("mos")));
    QVERIFY(world.addFault(QStringLiteral("A1"), FakePhones::Fault::fail(QStringLiteral("shell*"), 7).times(5)) >= 0);
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int i = 0; i < 16; ++i) {
        // A QProcess can be neither copied nor moved, so the growing vector holds pointers to
        // them.
        processes.push_back(std::make_unique<QProcess>());
        processes.back()->start(FakePhones::adbPath(), {"-s", "A1", "shell", "true"});
    }
    int failed = 0;
    for (auto& p : processes) {
        QVERIFY(p->waitForFinished(10000));
        // The comparison counts as 1 or 0; code 7 comes only from the fault, as "shell true"
        // succeeds otherwise.
        failed += p->exitCode() == 7;
    }
    QCOMPARE(failed, 5);
    // The call log is shared as well: no entry may get lost when many processes append at once.
    QCOMPARE(world.calls(QStringLiteral("adb")).size(), 16);
}

void TestFakePhones::vanishAndReturn()
{
    FakePhones world;
    QVERIFY(world.addPhone(QStringLiteral("A1"), QStringLiteral("mos")));
    QVERIFY(world.addPhone(QStringLiteral("B2"), QStringLiteral("pos")));
    // No return time is given, so A1 stays off until the test itself brings it back.
    QVERIFY(world.addFault(QStringLiteral("A1"), FakePhones::Fault::vanish(QStringLiteral("push*"), 20).times(1)) >= 0);
    // The last number brings B2 back 200 ms later, in the mode it had before.
    QVERIFY(world.addFault(QStringLiteral("B2"), FakePhones::Fault::vanish(QStringLiteral("flash*"), 20, 200)) >= 0);

    const Result a = run(QStringLiteral("adb"), {"-s", "A1", "push", m_image, "/sdcard/"});
    QCOMPARE(a.code, 1);
    QCOMPARE(a.err, QByteArray("error: closed\n"));
    // Needs no polling: the phone goes off before the failing command ends.
    QCOMPARE(world.mode("A1"), QStringLiteral("off"));
    QCOMPARE(run(QStringLiteral("adb"), {"devices"}).out, QByteArray("List of devices attached\n\n"));

    const Result b = run(QStringLiteral("fastboot"), {"-s", "B2", "flash", "boot", m_image});
    QCOMPARE(b.code, 1);
    QVERIFY(b.err.endsWith("FAILED (Status read failed (No such device))\nfastboot: error: Command failed\n"));
    // Has to run while B2 is still away, that is within the 200 ms.
    QCOMPARE(run(QStringLiteral("fastboot"), {"devices"}).out, QByteArray());
    QTRY_COMPARE(world.mode("B2"), QStringLiteral("pos"));

    // A reboot that never comes: accepted, and the phone stays where it was.
    QVERIFY(world.setMode(QStringLiteral("A1"), QStringLiteral("mos")));
    QVERIFY(world.addFault(QStringLiteral("A1"), FakePhones::Fault::stuck(QStringLiteral("reboot*"))) >= 0);
    // The command reports success although nothing happens, so only the mode on the next line
    // shows the difference.
    QCOMPARE(run(QStringLiteral("adb"), {"-s", "A1", "reboot", "bootloader"}).code, 0);
    QCOMPARE(world.mode("A1"), QStringLiteral("mos"));
}

void TestFakePhones::downloaderMovesMode()
{
    FakePhones world;
    FakePhones::Phone blank;
    // The serial and socSerial differ on purpose: the downloader is called with SOC0A1, but the
    // world knows the phone as BLANK1.
    blank.serial = QStringLiteral("BLANK1");
    blank.mode = QStringLiteral("dnx_fw");
    blank.socSerial = QStringLiteral("SOC0A1");
    // Mode after the download. OTHER is added without it and ends up in pos.
    blank.dnxNext = QStringLiteral("dnx_os");
    QVERIFY(world.addPhone(blank));
    QVERIFY(world.addPhone(QStringLiteral("OTHER"), QStringLiteral("dnx_fw")));

    const QStringList args = {"SOC0A1", m_image, m_image, "", "", "0x80000807", "none", "none", "1"};
    const Result r = run(QStringLiteral("dravoFlashTool"), args);
    QCOMPARE(r.code, 0);
    const QStringList lines = QString::fromLatin1(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Guards the loop below, which would pass on an empty list without checking a thing.
    QVERIFY(lines.size() > 3);
    for (const QString& line : lines)
        QVERIFY2(statusLine().match(line).hasMatch(), qPrintable(line));
    QVERIFY(lines.contains(QStringLiteral("DRAVO-PROGRESS--USBSN:SOC0A1--100")));
    QVERIFY(lines.contains(QStringLiteral("DRAVO-STATUS--USBSN:SOC0A1--PASS")));
    QCOMPARE(world.mode("BLANK1"), QStringLiteral("dnx_os"));
    // A second phone in the same download mode must be left alone when the call names a serial.
    QCOMPARE(world.mode("OTHER"), QStringLiteral("dnx_fw"));

    // "-1": whichever phone is in firmware download.
    QCOMPARE(run(QStringLiteral("dravoFlashTool"), QStringList(args).replaceInStrings("SOC0A1", "-1")).code, 0);
    QCOMPARE(world.mode("OTHER"), QStringLiteral("pos"));
}

void TestFakePhones::downloaderFailureKeepsMode()
{
    FakePhones world;
    QVERIFY(world.setOption(QStringLiteral("dnx_wait_ms"), QStringLiteral("0")));
    FakePhones::Phone blank;
    blank.serial = QStringLiteral("BLANK1");
    blank.mode = QStringLiteral("dnx_fw");
    blank.socSerial = QStringLiteral("SOC0A1");
    QVERIFY(world.addPhone(blank));
    // "*" fits any command text, so the test does not depend on what the downloader uses for
    // matching.
    QVERIFY(world.addFault(QStringLiteral("BLANK1"), FakePhones::Fault::fail(QStringLiteral("*"), 5, QStringLiteral("Timeout"))) >= 0);

    const QStringList args = {"SOC0A1", m_image, m_image, "", "", "0x80000807", "none", "none", "0"};
    const Result r = run(QStringLiteral("dravoFlashTool"), args);
    QCOMPARE(r.code, 5);
    // The last status line carries the fault's code and message, and code 5 is also the exit code
    // above.
    QVERIFY(r.out.endsWith("DRAVO-STATUS--USBSN:SOC0A1--Error Code: 5 - Timeout\n"));
    QCOMPARE(world.mode("BLANK1"), QStringLiteral("dnx_fw"));

    // Three causes give three exit codes: 5 for the fault, 3 for a phone that is not there, 4 for
    // a file that cannot be read.
    const Result missing = run(QStringLiteral("dravoFlashTool"), QStringList(args).replaceInStrings("SOC0A1", "NOSUCH"));
    QCOMPARE(missing.code, 3);
    const Result noFile = run(QStringLiteral("dravoFlashTool"), QStringList(args).replaceInStrings(m_image, "/nonexistent.bin"));
    QCOMPARE(noFile.code, 4);
}

// Takes one file through push, ls, pull and rm, so each step relies on what the steps before it
// left on the phone.
void TestFakePhones::phoneFiles()
{
    FakePhones world;
    QVERIFY(world.addPhone(QStringLiteral("A1"), QStringLiteral("mos")));
    const Result push = run(QStringLiteral("adb"), {"-s", "A1", "push", m_image, "/sdcard/"});
    QCOMPARE(push.code, 0);
    // Only the fixed start of the line is compared.
    QVERIFY(push.out.startsWith((m_image + ": 1 file pushed, 0 skipped.").toLatin1()));
    QCOMPARE(push.err, QByteArray());
    // The push named only the folder, so the file must appear under its own base name.
    QCOMPARE(run(QStringLiteral("adb"), {"-s", "A1", "shell", "ls", "/sdcard"}).out, QByteArray("boot.img\n"));

    const QString back = m_files.filePath(QStringLiteral("pulled.img"));
    QCOMPARE(run(QStringLiteral("adb"), {"-s", "A1", "pull", "/sdcard/boot.img", back}).code, 0);
    QCOMPARE(QFileInfo(back).size(), 5000);

    QCOMPARE(run(QStringLiteral("adb"), {"-s", "A1", "shell", "rm", "/sdcard/boot.img"}).code, 0);
    // Removing the file twice shows that the first rm really deleted it, and gives the error text
    // for a missing file.
    const Result again = run(QStringLiteral("adb"), {"-s", "A1", "shell", "rm", "/sdcard/boot.img"});
    QCOMPARE(again.code, 1);
    QCOMPARE(again.err, QByteArray("rm: /sdcard/boot.img: No such file or directory\n"));
    // The earlier pull left a file at the target path, so the code and the message, not the file,
    // show that this pull failed.
    const Result pull = run(QStringLiteral("adb"), {"-s", "A1", "pull", "/sdcard/boot.img", back});
    QCOMPARE(pull.code, 1);
    QCOMPARE(pull.err, QByteArray("adb: error: failed to stat remote object '/sdcard/boot.img': No such file or directory\n"));

    // The error is about the host's file, so the phone plays no part in it.
    QCOMPARE(run(QStringLiteral("adb"), {"-s", "A1", "install", "/nonexistent/app.apk"}).err,
             QByteArray("adb: failed to stat /nonexistent/app.apk: No such file or directory\n"));
    // 85 is the level of a phone for which no battery value was set. The line breaks in the
    // pattern make sure the whole line is matched, not the start of a longer number.
    QVERIFY(run(QStringLiteral("adb"), {"-s", "A1", "shell", "dumpsys", "battery"}).out.contains("\n  level: 85\n"));
}

void TestFakePhones::callLogKeepsArguments()
{
    FakePhones world;
    QVERIFY(world.addPhone(QStringLiteral("A1"), QStringLiteral("mos")));
    // Spaces, tabs, newlines, backslashes and an empty last argument would break a log that simply
    // joined words on a line, so each of them must come back unchanged.
    const QStringList odd = {"-s", "A1", "shell", "echo", "two words", "tab\there", "line\nbreak", "back\\slash", ""};
    QCOMPARE(run(QStringLiteral("adb"), odd).code, 0);
    QCOMPARE(run(QStringLiteral("fastboot"), {"devices"}).code, 0);

    const QList<FakePhones::Call> calls = world.calls();
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls[0].tool, QStringLiteral("adb"));
    // The selection options are part of the record, because main() logs the arguments before the
    // face interprets them.
    QCOMPARE(calls[0].args, odd);
    QCOMPARE(calls[1].tool, QStringLiteral("fastboot"));
    QCOMPARE(calls[1].args, QStringList{"devices"});
    QVERIFY(calls[0].pid > 0);
    // Equal times are allowed, since both calls may fall in the same millisecond.
    QVERIFY(calls[0].timeMs <= calls[1].timeMs);
    QCOMPARE(world.calls(QStringLiteral("fastboot")).size(), 1);

    world.clearCalls();
    QVERIFY(world.calls().isEmpty());
}

// Creates a QCoreApplication without a GUI, so the tests run without a display. The moc file is
// included below it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestFakePhones)
#include "tst_fakephones.moc"
