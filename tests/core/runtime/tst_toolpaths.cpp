// Tool paths, the application log and the device address range of the flash
// settings store.
#include "core/commands/externaltoolmanager.h"
#include "core/commands/flashcommand.h"
#include "core/runtime/fmconst.h"
#include "tests/fakes/fakephones.h"
#include "tests/support/envoverride.h"
#include "tests/support/logcapture.h"
#include "tests/support/testfiles.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

// Its presence alone switches main() from running the tests to printing the two default tool
// commands; the value does not matter. defaultBesideProgram() sets it for the copy of this program
// that it starts.
const char kProbeVariable[] = "BRIMWELL_TOOLPATHS_PROBE";

} // namespace

// The slots work on process-wide FMConst and MessageHandler state, which carries over from one
// slot to the next in declaration order. Each log slot therefore sets its own folder and pattern
// first. setTool() does not call initExternalTools(), so in a full run it works on what the last
// toolsFileMigration() row set up.
class TestToolPaths : public QObject
{
    Q_OBJECT

private slots:
    void ipRangeText_data();
    void ipRangeText();
    void ipRangeBytes();

    void applicationLogName();
    void applicationLogEmptyPattern();
    void applicationLogFolderFailures_data();
    void applicationLogFolderFailures();
    void applicationLogKeywords();

    void toolsFileMigration_data();
    void toolsFileMigration();
    void defaultBesideProgram();
    void setTool();
    void cleanupTestCase();
};

// --- Device address range -------------------------------------------------------------

void TestToolPaths::ipRangeText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    // Accepted: the stored text afterwards. Refused: the DEBUG line.
    QTest::addColumn<QString>("expected");

    QTest::newRow("default") << "192.168.42.1-2" << true << "192.168.42.1-2";
    QTest::newRow("single-address") << "192.168.42.7" << true << "192.168.42.7-7";
    // A last byte of 0 or 255 is not refused by itself. In a class A address the host part is the
    // last three bytes, here 1.0.0 to 1.0.255, which is neither all zeros nor all ones.
    QTest::newRow("class-a-usable-second") << "10.1.0.0-255" << true << "10.1.0.0-255";
    // In class B the host part is the last two bytes, here 5.0, so a final 0 is still an ordinary
    // host.
    QTest::newRow("class-b-usable-third") << "172.16.5.0-0" << true << "172.16.5.0-0";
    // The two ends are neither compared nor swapped; 9-3 is stored as written.
    QTest::newRow("first-above-last") << "192.168.42.9-3" << true << "192.168.42.9-3";
    QTest::newRow("class-a-network")
        << "10.0.0.0-255" << false
        << "Invalid IP range 10.0.0.0-255 (broadcast or network IP detected)";
    QTest::newRow("class-c-network")
        << "192.168.1.0-255" << false
        << "Invalid IP range 192.168.1.0-255 (broadcast or network IP detected)";
    // In class C only the last byte is the host part. The start, 5, is usable, so the end, 255, is
    // enough to refuse the range.
    QTest::newRow("class-c-broadcast")
        << "192.168.1.5-255" << false
        << "Invalid IP range 192.168.1.5-255 (broadcast or network IP detected)";
    QTest::newRow("class-d") << "224.0.0.1" << false
                             << "Invalid IP range 224.0.0.1-1 (invalid A, B or C Class address)";
    QTest::newRow("zero-first") << "0.1.2.3" << false
                                << "Invalid IP range 0.1.2.3-3 (invalid A, B or C Class address)";
    QTest::newRow("digit-above-255")
        << "300.1.1.1" << false << "Invalid IP range 300.1.1.1 (bad digit format)";
    QTest::newRow("three-groups") << "192.168.1" << false
                                  << "Invalid IP range 192.168.1 (bad format)";
    QTest::newRow("two-ranges") << "192.168.1.2-3-4" << false
                                << "Invalid IP range 192.168.1.2-3-4 (bad format)";
    // In a regular expression a plain $ also matches just before a final line feed, so this row
    // demands a match of the whole text. The message keeps the line feed.
    QTest::newRow("trailing-line-feed") << "192.168.1.2\n"
                                        << false << "Invalid IP range 192.168.1.2\n (bad format)";
}

void TestToolPaths::ipRangeText()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(QString, expected);

    // This range is valid and differs from every row's text, so both an accepted range that was
    // not stored and a refused one that was stored would show up.
    const QString before = QStringLiteral("192.168.50.3-4");
    QVERIFY(FMConst::setDeviceEthernetIpRange(before));
    LogCapture log;
    QCOMPARE(FMConst::setDeviceEthernetIpRange(text), accepted);
    if (accepted) {
        QCOMPARE(FMConst::deviceEthernetIpRange(), expected);
        QVERIFY(log.texts(LOGLEVEL::DEBUG).isEmpty());
    } else {
        // The message names the refused range; the stored one stays.
        QCOMPARE(FMConst::deviceEthernetIpRange(), before);
        // Comparing the whole list also demands that a refusal logs exactly one DEBUG line.
        QCOMPARE(log.texts(LOGLEVEL::DEBUG), QStringList{expected});
    }
}

void TestToolPaths::ipRangeBytes()
{
    // The overload with separate bytes takes the three leading bytes, then the first and last
    // value of the fourth. Equal ends are valid here too.
    QVERIFY(FMConst::setDeviceEthernetIpRange(192, 168, 42, 7, 7));
    unsigned char a = 0, b = 0, c = 0, first = 0, last = 0;
    FMConst::deviceEthernetIpRange(a, b, c, first, last);
    QCOMPARE(QList<int>({a, b, c, first, last}), QList<int>({192, 168, 42, 7, 7}));

    QVERIFY(!FMConst::setDeviceEthernetIpRange(10, 0, 0, 0, 255));
    FMConst::deviceEthernetIpRange(a, b, c, first, last);
    QCOMPARE(QList<int>({a, b, c, first, last}), QList<int>({192, 168, 42, 7, 7}));
}

// --- Application log ----------------------------------------------------------------------

void TestToolPaths::applicationLogName()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    // Neither folder level exists yet, so starting the log has to create both. The spaces added
    // around the name below must be dropped, because the file is searched for under the name
    // without them.
    const QString logDir = temp.filePath(QStringLiteral("logs/nested"));
    FMConst::setLogDirectory(QStringLiteral("  ") + logDir + QStringLiteral(" "));
    FMConst::setApplicationLogFileNamePattern(FMConst::defaultApplicationLogFileNamePattern);

    const QDateTime before = QDateTime::currentDateTime();
    QVERIFY(FMConst::startApplicationLog());
    const QDateTime after = QDateTime::currentDateTime();

    QStringList files;
    QDirIterator it(logDir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(logDir).relativeFilePath(it.next()));
    QCOMPARE(files.size(), 1);
    // The default pattern gives a year-month folder, a day folder and a file named after the time,
    // such as 2024-05/17/09-30-05.log.
    static const QRegularExpression layout(
        QStringLiteral("^\\d{4}-\\d{2}/\\d{2}/\\d{2}-\\d{2}-\\d{2}\\.log$"));
    QVERIFY2(layout.match(files.first()).hasMatch(), qPrintable(files.first()));
    // The name holds the second in which the log started, somewhere between before and after. The
    // steps keep the milliseconds of before, hence the margin: from 12:00:00.900 to 12:00:01.100,
    // stepping without it would give only 12-00-00 and miss 12-00-01. With it the candidates are
    // 11-59-59, 12-00-00 and 12-00-01.
    QStringList candidates;
    for (QDateTime t = before.addSecs(-1); t <= after.addSecs(1); t = t.addSecs(1))
        candidates.append(t.toString(QStringLiteral("yyyy-MM/dd/HH-mm-ss")) +
                          QStringLiteral(".log"));
    QVERIFY2(candidates.contains(files.first()), qPrintable(files.first()));

    const QString path = QDir(logDir).filePath(files.first());
    // The file is read back while the log is still open, so a message has to reach it without
    // waiting for the close.
    MessageHandler::instance()->logMessage(LOGLEVEL::ERROR, QStringLiteral("into the file"));
    QVERIFY(readText(path).contains(QStringLiteral("into the file")));

    // Switching off closes the file; the pattern is stored all the same.
    FMConst::setApplicationLog(false, QStringLiteral("other.log"));
    QCOMPARE(FMConst::applicationLogFileNamePattern_.get(), QStringLiteral("other.log"));
    QVERIFY(!FMConst::applicationLogEnabled_);
    MessageHandler::instance()->logMessage(LOGLEVEL::ERROR, QStringLiteral("after closing"));
    QVERIFY(!readText(path).contains(QStringLiteral("after closing")));
}

void TestToolPaths::applicationLogEmptyPattern()
{
    QTemporaryDir temp;
    const QString logDir = temp.filePath(QStringLiteral("never"));
    FMConst::setLogDirectory(logDir);
    FMConst::setApplicationLogFileNamePattern(QString());
    LogCapture log;
    // True means that nothing failed, not that a log was opened: with an empty pattern not even
    // the log folder is created.
    QVERIFY(FMConst::startApplicationLog());
    QVERIFY(!QFileInfo::exists(logDir));
    QVERIFY(log.lines().isEmpty());
}

void TestToolPaths::applicationLogFolderFailures_data()
{
    QTest::addColumn<QString>("logDir"); // "@" stands for a temporary folder
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("warning");
    // /dev/null is a device, not a folder, so nothing can be created below it, whatever rights the
    // test runs with.
    QTest::newRow("log-folder-under-a-file") << "/dev/null/logs"
                                             << "${year}.log"
                                             << "Fail create log directory";
    QTest::newRow("blank-log-folder") << "   "
                                      << "${year}.log"
                                      << "Fail create log directory";
    // Here the log folder itself exists. The step that fails is the next one, creating the folder
    // for the year below "blocker", which the test writes as a plain file; hence the other
    // warning.
    QTest::newRow("parent-under-a-file") << "@"
                                         << "blocker/${year}/x.log"
                                         << "Fail create parent folder to log file";
}

void TestToolPaths::applicationLogFolderFailures()
{
    QFETCH(QString, logDir);
    QFETCH(QString, pattern);
    QFETCH(QString, warning);
    QTemporaryDir temp;
    // The temporary folder exists only while a row runs, so the data function cannot name it and
    // passes a placeholder instead.
    if (logDir == QLatin1String("@")) {
        logDir = temp.path();
        QVERIFY(writeFile(temp.filePath(QStringLiteral("blocker")), "a file, not a folder"));
    }
    FMConst::setLogDirectory(logDir);
    FMConst::setApplicationLogFileNamePattern(pattern);
    LogCapture log;
    QVERIFY(!FMConst::startApplicationLog());
    QCOMPARE(log.texts(LOGLEVEL::WARNING), QStringList{warning});
}

void TestToolPaths::applicationLogKeywords()
{
    QTemporaryDir temp;
    FMConst::setLogDirectory(temp.filePath(QStringLiteral("unused")));
    // An absolute name stands by itself; "$$" is a dollar sign and an unknown
    // keyword stays as written.
    const QString pattern = temp.filePath(QStringLiteral("abs/a$$b-${nosuch}-$year.log"));
    // Read on both sides of the call: the year may turn meanwhile.
    const int yearBefore = QDate::currentDate().year();
    // One call stores the pattern and opens the log at once. In 2024 the file is
    // a$b-${nosuch}-2024.log, which also shows that $year works without braces.
    FMConst::setApplicationLog(true, pattern);
    const int yearAfter = QDate::currentDate().year();
    const auto written = [&temp](int year) {
        return QFileInfo::exists(temp.filePath(QStringLiteral("abs/a$b-${nosuch}-%1.log").arg(year)));
    };
    QVERIFY(written(yearBefore) || written(yearAfter));
    // Detaches the log before temp goes out of scope and deletes the folder that holds the file.
    MessageHandler::instance()->setLogFile(QString());
}

// --- Outside tool paths ---------------------------------------------------------------------

void TestToolPaths::toolsFileMigration_data()
{
    const QByteArray fakeAdb = QFile::encodeName(FakePhones::adbPath());
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("fakesInPath");
    QTest::addColumn<QString>("adb");      // expected "Tools/adb"; "" = the default
    QTest::addColumn<QString>("fastboot"); // expected "Tools/fastboot"; "" = the default
    // Expected value of the old top-level "ADB" key after the migration. It is read but never
    // removed or corrected, even where its path is not used.
    QTest::addColumn<QString>("legacyAdb");

    QTest::newRow("empty-file") << QByteArray() << false << ""
                                << ""
                                << "";
    QTest::newRow("legacy-adb-existing")
        << "ADB=" + fakeAdb + "\n"
        << false << QString::fromUtf8(fakeAdb) << "" << QString::fromUtf8(fakeAdb);
    QTest::newRow("legacy-adb-missing-file") << QByteArray("ADB=/nonexistent/adb\n") << false << ""
                                             << ""
                                             << "/nonexistent/adb";
    // The old key has to stand before the [Tools] line; below it, the INI format would make it
    // part of that group.
    QTest::newRow("new-key-wins") << "ADB=/nonexistent/adb\n[Tools]\nadb=" + fakeAdb + "\n"
                                  << false << QString::fromUtf8(fakeAdb) << ""
                                  << "/nonexistent/adb";
    QTest::newRow("fastboot-missing-file")
        << QByteArray("[Tools]\nfastboot=/nonexistent/fastboot\n") << false << ""
        << ""
        << "";
    // A setup that finds the programs in PATH works and is left alone.
    QTest::newRow("path-based-kept")
        << QByteArray("[Tools]\nadb=adb\nfastboot=fastboot\n") << true << "adb"
        << "fastboot"
        << "";
}

void TestToolPaths::toolsFileMigration()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, fakesInPath);
    QFETCH(QString, adb);
    QFETCH(QString, fastboot);
    QFETCH(QString, legacyAdb);

    QTemporaryDir emptyPath;
    // With the fakes left out, PATH points to an empty folder, so an adb or fastboot installed on
    // the machine cannot influence the result. emptyPath is declared first so that it outlives the
    // override.
    EnvOverride path("PATH",
                     QFile::encodeName(fakesInPath ? FakePhones::fakesDir() : emptyPath.path()));
    // The file the program itself prepares, inside this test's private HOME.
    const QString file = FMConst::defaultExternalToolsSettingsFileName;
    // Stops the row before the file is removed and overwritten if it lies outside the home folder.
    QVERIFY(file.startsWith(QDir::homePath()));
    QFile::remove(file);
    QVERIFY(writeFile(file, content));
    // QSettings keeps each file it read in a process-wide cache, and reloads it
    // only when size or modification time differ. A row's file can match the
    // previous row's rewritten one in both (the size depends on the build
    // folder's path), so each row stamps a time of its own.
    static int row = 0;
    // The first row is stamped 3601 seconds back, the second 3602. Being over an hour old sets the
    // file apart from one that the previous row has just rewritten.
    QVERIFY(stampModificationTime(file, QDateTime::currentDateTime().addSecs(-3600 - ++row)));

    FMConst::initExternalTools(file);
    if (adb.isEmpty())
        adb = FMConst::defaultAdbCmd();
    if (fastboot.isEmpty())
        fastboot = FMConst::defaultFastbootCmd();

    // Checks both sides of the result: the values in the settings file here, and what getTool()
    // hands out below.
    QSettings settings(file, QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("Tools/adb")).toString(), adb);
    QCOMPARE(settings.value(QStringLiteral("Tools/fastboot")).toString(), fastboot);
    QCOMPARE(settings.value(QStringLiteral("ADB")).toString(), legacyAdb);
    QCOMPARE(FMConst::getTool(QStringLiteral("adb")), adb);
    QCOMPARE(FMConst::getTool(QStringLiteral("fastboot")), fastboot);
}

void TestToolPaths::defaultBesideProgram()
{
    // Nothing named adb sits beside this test: the default is the plain name,
    // which PATH resolves when it runs.
    QCOMPARE(FMConst::defaultAdbCmd(), QStringLiteral("adb"));
    QCOMPARE(FMConst::defaultFastbootCmd(), QStringLiteral("fastboot"));

    // A copy of this program with an adb beside it prefers that one.
    QTemporaryDir folder;
    // The program's folder is fixed for a running process, so the case needs a second process
    // started from another folder.
    const QString copy = folder.filePath(QStringLiteral("probe"));
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    QVERIFY(QFile::setPermissions(copy, QFile::permissions(copy) | QFile::ExeOwner));
    // Only adb is placed beside the copy, so fastboot must still come out as the plain name.
    QVERIFY(QFile::link(FakePhones::adbPath(), folder.filePath(QStringLiteral("adb"))));

    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Without this variable the copy would run the whole test, this slot included, and start yet
    // another copy.
    environment.insert(QString::fromLatin1(kProbeVariable), QStringLiteral("1"));
    probe.setProcessEnvironment(environment);
    probe.start(copy, {});
    QVERIFY(probe.waitForFinished(30000));
    QCOMPARE(probe.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(probe.readAllStandardOutput())
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The program's folder comes from /proc/self/exe, so it is the canonical one.
    const QString beside = QFileInfo(folder.path()).canonicalFilePath() + QStringLiteral("/adb");
    QCOMPARE(lines, QStringList({beside, QStringLiteral("fastboot")}));
}

void TestToolPaths::setTool()
{
    QTemporaryDir emptyPath;
    // An empty PATH keeps tools installed on the machine out of the checks.
    EnvOverride path("PATH", QFile::encodeName(emptyPath.path()));
    const QString fakeAdb = FakePhones::adbPath();

    QVERIFY(FMConst::setTool(QStringLiteral("adb"), fakeAdb));
    QCOMPARE(FMConst::getTool(QStringLiteral("adb")), fakeAdb);

    // Not executable: adb falls back to its default.
    QTemporaryDir temp;
    const QString plainFile = temp.filePath(QStringLiteral("not-a-program"));
    QVERIFY(writeFile(plainFile, "text"));
    // The refusal still changes the setting: the working fakeAdb stored above is replaced by the
    // default, not kept.
    QVERIFY(!FMConst::setTool(QStringLiteral("adb"), plainFile));
    QCOMPARE(FMConst::getTool(QStringLiteral("adb")), FMConst::defaultAdbCmd());

    // Another tool id with a path that cannot run changes nothing.
    QVERIFY(!FMConst::setTool(QStringLiteral("mytool"), plainFile));
    QVERIFY(FMConst::getTool(QStringLiteral("mytool")).isNull());
    QVERIFY(!FlashCommand::hasCommandFactory("mytool"));

    // A runnable user tool becomes a command kind at once.
    QVERIFY(FMConst::setTool(QStringLiteral("mytool"), fakeAdb));
    QCOMPARE(FMConst::getTool(QStringLiteral("mytool")), fakeAdb);
    QVERIFY(FlashCommand::hasCommandFactory("mytool"));
    // Removing the tool must also take its command kind away, which leaves no "mytool" factory
    // behind in the process.
    FMConst::getExternalToolManager()->removeTool(QStringLiteral("mytool"));
    QVERIFY(!FlashCommand::hasCommandFactory("mytool"));
}

// A failed check returns from its slot at once and skips that slot's own detaching, so the log
// file is detached here once more after the last test.
void TestToolPaths::cleanupTestCase()
{
    MessageHandler::instance()->setLogFile(QString());
}

// Written out instead of using a QTest macro, because the probe run must answer and exit before
// any test starts. Its output is adb first, then fastboot, one per line, the order
// defaultBesideProgram() compares.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(kProbeVariable)) {
        std::printf("%s\n%s\n", qPrintable(FMConst::defaultAdbCmd()),
                    qPrintable(FMConst::defaultFastbootCmd()));
        return 0;
    }
    TestToolPaths test;
    // qExec() returns the number of failed tests, so the exit code is 0 only when none failed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_toolpaths.moc"
