// The station program as a whole: productionMain in this process (its own
// application object, closed by the test hook), and the built executable as
// a child process flashing fake phones on a fake USB tree.
#include "core/runtime/fmconst.h"
#include "tests/core/engine/fakeusbphones.h"
#include "tests/platform/fakesysfs/fakesysfs.h"
#include "tests/production/stationfixture.h"
#include "tests/production/testentries.h"

#include <QDirIterator>
#include <QSignalSpy>
#include <QTest>

#include <cstdio>
#include <unistd.h>

using namespace StationTest;

namespace {

// The binary folder is a string literal fixed at build time and joined to the suffix by the
// compiler, so the test runs the program of its own build tree and does no search in PATH.
QString programPath()
{
    return QStringLiteral(BRIMWELL_BINARY_DIR "/bin/brimwellproduction");
}

// What this process writes to its standard output while the object lives.
class StdoutCapture final
{
public:
    // The redirection works on the file descriptor and not on the stdio stream, so text written
    // straight to descriptor 1 is caught as well.
    StdoutCapture()
    {
        // Text still buffered from before belongs to the real output; without this flush it would
        // end up in the capture.
        std::fflush(stdout);
        m_saved = dup(STDOUT_FILENO);
        m_file = std::tmpfile();
        // Without a temporary file the output stays where it was, and take() returns an empty
        // text.
        if (m_file)
            dup2(fileno(m_file), STDOUT_FILENO);
    }
    // Puts the real output back if the scope is left without take(); after an explicit take() this
    // second call changes nothing.
    ~StdoutCapture() { take(); }
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    // Ends the capture and returns what was written.
    QString take()
    {
        // m_saved also tells whether the capture is still running: once it is -1, further calls
        // return the text kept from the first one.
        if (m_saved < 0)
            return m_text;
        // Must come before descriptor 1 is switched back, or the buffered end of the output would
        // go to the real stream and be missing here.
        std::fflush(stdout);
        dup2(m_saved, STDOUT_FILENO);
        close(m_saved);
        m_saved = -1;
        if (m_file) {
            // The duplicated descriptor shares its file position with m_file, so after the writing
            // it stands at the end and reading has to start over.
            std::rewind(m_file);
            QByteArray bytes;
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0)
                bytes.append(buffer, qsizetype(n));
            // Closing also deletes the file, because tmpfile() made it.
            std::fclose(m_file);
            m_text = QString::fromLocal8Bit(bytes);
        }
        return m_text;
    }

private:
    int m_saved = -1;
    FILE *m_file = nullptr;
    QString m_text;
};

int runMain(const QStringList &arguments)
{
    // The list owns the bytes that argv points to, so it has to live until productionMain()
    // returns. The first entry is the program name, as in a real start.
    QList<QByteArray> storage{QByteArrayLiteral("brimwellproduction")};
    for (const QString &argument : arguments)
        storage << argument.toLocal8Bit();
    std::vector<char *> argv;
    // Taken by reference: a copy would be gone after each turn and leave a dangling pointer.
    // data() also gives each argument its own writable bytes, which the char * of argv calls for.
    for (QByteArray &argument : storage)
        argv.push_back(argument.data());
    // argv ends with a null pointer that argc does not count: two arguments give an argc of 3 and
    // four pointers.
    argv.push_back(nullptr);
    return productionMain(int(storage.size()), argv.data());
}

// Anchored at both ends, with the text after the level as its one group: a time stamp followed by
// "  INFO   : Flash Manager terminated" yields "Flash Manager terminated". Lines of another level
// do not match.
const QRegularExpression kProgressLine(
    QStringLiteral("^\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d  INFO   : (.*)$"));

// The texts of the shut-down progress lines. The test framework's own
// messages share the stream and are left out.
QStringList progressTexts(const QString &out)
{
    // The order of the lines is kept, so comparing the result with kProgress checks the sequence
    // of the shut-down and not just its parts.
    QStringList texts;
    for (const QString &line : out.split('\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = kProgressLine.match(line);
        if (match.hasMatch())
            texts << match.captured(1);
    }
    return texts;
}

// Qt 6 cannot tell whether events are pending: the events are processed
// once, always, so both of those lines are always there.
const QStringList kProgress = {"Exiting Brimwell Production", "Processing pending events ...",
                               "Processing pending events OK", "Device Manager terminated",
                               "Flash Manager terminated"};

} // namespace

// No application object exists while these run: productionMain makes its own.
class TestProductionMain : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the test slots in the order they are declared here, between initTestCase() and
    // cleanupTestCase().
    void initTestCase();
    void cleanupTestCase();
    void firstStartWithoutOptionFile();
    void closedByTheHook_data();
    void closedByTheHook();
    void applicationLogStartsWithTheStartupLines();
};

void TestProductionMain::initTestCase()
{
    QVERIFY(!QCoreApplication::instance());
    QVERIFY(writeToolPaths(home()));
    // Set once for the whole class, since each test here starts productionMain() and relies on the
    // hook to end it.
    qputenv("BRIMWELL_PRODUCTION_CLOSE_AFTER", "0");
}

void TestProductionMain::cleanupTestCase()
{
    // The variable belongs to the process, so it would otherwise reach whatever runs here after
    // this class.
    qunsetenv("BRIMWELL_PRODUCTION_CLOSE_AFTER");
}

void TestProductionMain::firstStartWithoutOptionFile()
{
    QVERIFY(writeOptions({}));
    // Removed first, so that the file found after the run must come from that run. The result is
    // ignored because there may be no file yet.
    QFile::remove(statsFile());
    QCOMPARE(runMain({}), 0);
    QStringList keys = storedKeys();
    // TestSettings::firstStartWritesTheDefaults() lists these 23 keys by name; a new default
    // option changes both places.
    QCOMPARE(keys.size(), 23);
    QVERIFY(keys.contains(QStringLiteral("LOGLEVEL")));
    QVERIFY(!keys.contains(QStringLiteral("SettingsPassword")));
    // Qt's permission flags are hexadecimal digits: 0x0777 keeps user, group and others and drops
    // the separate owner bits. The expected value is 0x0600, so group and others have no access.
    QCOMPARE(int(QFileInfo(optionFile()).permissions()) & 0x0777,
             int(QFileDevice::ReadUser | QFileDevice::WriteUser));
    QVERIFY(QFileInfo::exists(statsFile()));
    // The global pointer must be cleared by the time productionMain() returns, or the next run in
    // this process would find a manager that is gone.
    QCOMPARE(FMConst::glob_flash_manager.load(), nullptr);
}

void TestProductionMain::closedByTheHook_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no arguments") << QStringList{};
    // Words that look like options and a file name have to make no difference: the row expects the
    // same exit code and the same progress lines as a start without arguments.
    QTest::newRow("any arguments") << QStringList{"--help", "-l", "5", "--version", "flash.json"};
    // Every single-instance object of the first runs is gone.
    QTest::newRow("again in the same process") << QStringList{};
}

void TestProductionMain::closedByTheHook()
{
    QFETCH(QStringList, arguments);
    StdoutCapture out;
    const int code = runMain(arguments);
    // Ends the capture before the checks, so that their failure messages reach the real output.
    const QString text = out.take();
    QCOMPARE(code, 0);
    QVERIFY(!QCoreApplication::instance());
    // Searched in the whole text, because progressTexts() would drop such a line if it had another
    // form.
    QVERIFY2(!text.contains(QLatin1String("exited with code")), qPrintable(text));
    QVERIFY2(progressTexts(text) == kProgress, qPrintable(text));
}

void TestProductionMain::applicationLogStartsWithTheStartupLines()
{
    QTemporaryDir logs;
    QVERIFY(writeOptions({{"FlashLogAllFile", true},
                          {"FlashLogDirectory", logs.path()},
                          {"FlashLogAllFileName", "station.log"}}));
    QCOMPARE(runMain({}), 0);
    // Empty parts are kept here, so a final newline adds an empty last entry. More than three
    // entries therefore guarantee the three lines read below.
    const QStringList lines = QString::fromUtf8(readFile(logs.filePath("station.log"))).split('\n');
    QVERIFY2(lines.size() > 3, qPrintable(lines.join('\n')));
    // The version is spelled out and has to follow each version change, while the build time is
    // matched by its form alone, with a day such as 03rd.
    QVERIFY2(lines.at(0).contains(QRegularExpression(
                 QStringLiteral("  INFO   : Brimwell Production V 5\\.2\\.3\\.0 \\(build on \\w+ "
                                "\\w+ \\d\\d\\w\\w \\d{4}, \\d\\d:\\d\\d:\\d\\d UTC\\)$"))),
             qPrintable(lines.at(0)));
    QVERIFY2(lines.at(1).endsWith(QStringLiteral("  INFO   : Using Qt version: ") +
                                  QString::fromLatin1(qVersion())),
             qPrintable(lines.at(1)));
    QVERIFY2(lines.at(2).contains(QStringLiteral("  INFO   : Using Dravo Downloader version: ")),
             qPrintable(lines.at(2)));
    QVERIFY(lines.join('\n').contains(
        QStringLiteral("  WARNING: Please select a flash file from 'File->Open' menu...")));
    // The temporary folder goes away on return, so the options must not keep naming it as the log
    // folder for later runs.
    QVERIFY(writeOptions({}));
}

// The built program, one child process per run.
class TestStationProgram : public QObject
{
    Q_OBJECT

private slots:
    void twoPhonesFlashedThenClosed();
};

void TestStationProgram::twoPhonesFlashedThenClosed()
{
    QVERIFY2(QFileInfo(programPath()).isExecutable(), qPrintable(programPath()));
    // The child gets a home of its own, so its options and statistics stay apart from those of the
    // tests in this process.
    QTemporaryDir childHome;
    QTemporaryDir files;
    QVERIFY(writeToolPaths(childHome.path()));
    QVERIFY(writeFile(files.filePath("flash.json"), posFlashFile()));
    QVERIFY(writeFile(files.filePath("boot.img"), QByteArray(4096, 'b')));

    FakePhones world;
    FakeSysfs sysfs;
    QVERIFY(world.isValid() && sysfs.isValid());
    // Declared after the two objects it works on, so it is destroyed before them.
    FakeUsbPhones phones(world, sysfs);
    phones.follow();
    // Both phones are plugged in before the program starts, on different ports, so that it meets
    // two devices at once.
    QVERIFY(phones.addPhone(QStringLiteral("P0001"), QStringLiteral("pos"), QStringLiteral("1-2")));
    QVERIFY(phones.addPhone(QStringLiteral("P0002"), QStringLiteral("pos"), QStringLiteral("1-3")));

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), childHome.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("BRIMWELL_PRODUCTION_OPEN"), files.filePath("flash.json"));
    env.insert(QStringLiteral("BRIMWELL_PRODUCTION_CLOSE_AFTER"), QStringLiteral("2"));
    // Has to come before the next line, because the process takes a copy of the environment.
    sysfs.applyTo(env);
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(files.path());
    // Watches from before the start, so that even a child that ends at once is noticed.
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(programPath(), {});
    QVERIFY(process.waitForStarted(10000));
    // wait() runs the event loop, so objects of this process keep working meanwhile. It looks for
    // a new signal only, hence the second test for a child that had ended before the wait began.
    const bool ended = finished.wait(150000) || !finished.isEmpty();
    if (!ended) {
        process.kill();
        process.waitForFinished(5000);
    }
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    // Checked only after the output was read, so that a run that hung shows what it had printed.
    QVERIFY2(ended, qPrintable(out + err));
    // Tested apart from the exit code, which means nothing after a crash.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY2(progressTexts(out) == kProgress, qPrintable(out));
    // Nothing but the progress lines: the log hub writes nothing there.
    QCOMPARE(out.split('\n', Qt::SkipEmptyParts).size(), kProgress.size());
    QVERIFY(!out.contains(QLatin1String("exited with code")));

    for (const QString &serial : {QStringLiteral("P0001"), QStringLiteral("P0002")}) {
        bool erased = false;
        // The full argument list must match, including the serial number. The position among the
        // calls does not matter, as those of the two phones may interleave.
        for (const FakePhones::Call &call : world.calls(QStringLiteral("fastboot")))
            erased = erased || call.args == QStringList{"-s", serial, "erase", "cache"};
        QVERIFY2(erased, qPrintable(serial));
    }
    const QStringList csv = QString::fromUtf8(readFile(childHome.filePath("lotrix-stats.csv")))
                                .split('\n', Qt::SkipEmptyParts);
    // One line for each phone and no header line, since both lines must contain the result.
    QCOMPARE(csv.size(), 2);
    for (const QString &line : csv)
        QVERIFY2(line.contains(QLatin1String(";SUCCESS")), qPrintable(line));
}

int runProgramTests(int argc, char **argv)
{
    TestProductionMain test;
    return QTest::qExec(&test, argc, argv);
}

// Kept apart from runProgramTests(), whose class demands that no application object exists: the
// signal wait in this class needs one, and none is made here.
int runChildProgramTests(int argc, char **argv)
{
    TestStationProgram test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_program.moc"
