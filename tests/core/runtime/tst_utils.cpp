/*
 * Runs a suite of Qt Test cases against the static helpers of Utils, from starting commands to
 * reading a password. Slots ending in _data fill the rows that the slot of the same name fetches
 * one at a time. Process handling is tested with a real helper program, whose modes decide the
 * exit code, output or lifetime that a test expects. File tests work under QTemporaryDir folders,
 * some with TMPDIR pointed there. All slots share one process, so the file-size limit, the SIGXFSZ
 * handling and the encryption key are set back by the slot that changes them.
 */
#include "core/runtime/fmconst.h"
#include "core/runtime/messagehandler.h"
#include "core/runtime/utils.h"
#include "platform/osinfo/osinfo.h"
#include "tests/support/envoverride.h"
#include "tests/support/logcapture.h"
#include "tests/support/testfiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaType>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. The password test hands it to posix_spawn so that
// the helper inherits this process's environment.
extern char **environ;

namespace {

// UTILS_HELPER must expand to a string literal, because QStringLiteral builds its data at compile
// time.
const QString kHelper = QStringLiteral(UTILS_HELPER);

// Gives the permission bits in octal without a leading zero, so mode 0700 reads "700". It uses
// lstat, so a symbolic link reports its own bits and not those of the folder it points to. The
// mask drops the file type and the set-id and sticky bits.
QString folderMode(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("missing");
    return QString::number(st.st_mode & 0777, 8);
}

// Files directly in `folder`, hidden ones included.
QStringList filesIn(const QString &folder)
{
    // QDir::System adds entries such as broken links and sockets, so a leftover of that kind is
    // seen too. A folder that does not exist also gives an empty list, so an empty result does not
    // prove that the folder is there.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

} // namespace

// Qt Test finds the slots through the meta-object, which is why they sit under "private slots". A
// failed QCOMPARE or QVERIFY returns from the slot at once, so clean-up placed after a check runs
// only if that check passes.
class TestUtils : public QObject
{
    Q_OBJECT

private slots:
    void metaTypeAliases_data();
    void metaTypeAliases();

    void executeCmd_data();
    void executeCmd();
    void executeCmdTimeoutKillsOwnProcess();
    void executeCmdTimeoutLeavesCallersProcess();
    void executeCmdArgumentsStayWhole();

    void splitArguments_data();
    void splitArguments();

    void copyFileToTempFolder();
    void copyFileToTempFolderFailures_data();
    void copyFileToTempFolderFailures();
    void copyFileToTempFolderWriteFailure();
    void privateTempFolderRefusesStrangers_data();
    void privateTempFolderRefusesStrangers();

    void getOsName();
    void isoDate_data();
    void isoDate();
    void qtRuntimeVersion_data();
    void qtRuntimeVersion();
    void scrambler_data();
    void scrambler();
    void scramblerKeyIsASetting();
    void digests();
    void passwordWithoutEcho();
};

void TestUtils::metaTypeAliases_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("id");
    // The lookup goes by name, and this name is expected to give Char, not SChar, which is a
    // separate id in QMetaType.
    QTest::newRow("int8_t") << QByteArray("int8_t") << int(QMetaType::Char);
    QTest::newRow("uint8_t") << QByteArray("uint8_t") << int(QMetaType::UChar);
    QTest::newRow("int16_t") << QByteArray("int16_t") << int(QMetaType::Short);
    QTest::newRow("uint16_t") << QByteArray("uint16_t") << int(QMetaType::UShort);
    QTest::newRow("int32_t") << QByteArray("int32_t") << int(QMetaType::Int);
    QTest::newRow("uint32_t") << QByteArray("uint32_t") << int(QMetaType::UInt);
    QTest::newRow("int64_t") << QByteArray("int64_t") << int(QMetaType::LongLong);
    QTest::newRow("uint64_t") << QByteArray("uint64_t") << int(QMetaType::ULongLong);
}

void TestUtils::metaTypeAliases()
{
    QFETCH(QByteArray, name);
    QFETCH(int, id);
    // An unregistered name gives an invalid meta type with id 0, which matches no row, so a
    // missing alias fails here.
    QCOMPARE(QMetaType::fromName(name).id(), id);
}

void TestUtils::executeCmd_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("logLevel");
    QTest::addColumn<QString>("logText");

    QTest::newRow("exit-0") << kHelper << QStringList{"exit", "0"} << 0 << true
                            << QStringLiteral("exit 0\n") << int(LOGLEVEL::TRACE)
                            << QStringLiteral(" exit 0 return:\nexit 0");
    // The exit code comes back unchanged as the result, while the success flag is true for code 0
    // only.
    QTest::newRow("exit-3") << kHelper << QStringList{"exit", "3"} << 3 << false
                            << QStringLiteral("exit 3\n") << int(LOGLEVEL::TRACE)
                            << QStringLiteral(" exit 3 return:\nexit 3");
    // In "args" mode with nothing after it the helper prints nothing. The log then holds a short
    // "OK" line at INFO instead of the "return:" line with the output at TRACE.
    QTest::newRow("no-output") << kHelper << QStringList{"args"} << 0 << true << QString()
                               << int(LOGLEVEL::INFO) << QStringLiteral("\" args OK");
    // The helper writes 13 bytes, "before", a NUL, "after" and a newline. Only the 6 characters
    // ahead of the NUL are expected back.
    QTest::newRow("cut-at-nul") << kHelper << QStringList{"nul"} << 0 << true
                                << QStringLiteral("before") << int(LOGLEVEL::TRACE)
                                << QStringLiteral("return:\nbefore");
    // Killed by a signal: never read as an exit code (0 would look like success).
    QTest::newRow("killed-by-signal") << kHelper << QStringList{"signal"} << -1 << false
                                      << QString() << int(LOGLEVEL::TRACE)
                                      << QStringLiteral("Process exited abnormally \"");
    // A program that cannot start gives -1 just as one killed by a signal does, so only the log
    // text tells the two apart.
    QTest::newRow("missing-program")
        << QStringLiteral("/nonexistent/brimwell-no-such-tool") << QStringList{"x"} << -1 << false
        << QString() << int(LOGLEVEL::WARNING)
        << QStringLiteral(
               "Process TIMEOUT wait for started to execute \"/nonexistent/brimwell-no-such-tool\" x");
}

void TestUtils::executeCmd()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, result);
    QFETCH(bool, ok);
    QFETCH(QString, output);
    QFETCH(int, logLevel);
    QFETCH(QString, logText);

    LogCapture log;
    // Both out-parameters start with wrong values: the flag is the opposite of what is expected
    // and the text is "stale". A call that forgets to set either one fails, also in the rows whose
    // output is empty.
    bool success = !ok;
    QString text = QStringLiteral("stale");
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(Utils::executeCmd(program, arguments, 10000, true, &success, text), result);
    // The limit lies well below the 10000 ms timeout passed in, so a call that sits out its whole
    // timeout after the process has ended, or never started, is caught.
    QVERIFY2(clock.elapsed() < 5500, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(success, ok);
    QCOMPARE(text, output);
    QVERIFY(!log.matching(LOGLEVEL::INFO, QStringLiteral("Executing \"%1\" %2")
                                              .arg(program, arguments.join(QLatin1Char(' '))))
                 .isEmpty());
    QVERIFY2(!log.matching(LOGLEVEL(logLevel), logText).isEmpty(),
             qPrintable(log.lines().join('\n')));

    // Without the log flag only the failure lines are written.
    LogCapture quiet;
    // Passing nullptr for the success flag has to work as well.
    Utils::executeCmd(program, arguments, 10000, false, nullptr, text);
    QVERIFY(quiet.matching(LOGLEVEL::INFO, QStringLiteral("Executing")).isEmpty());
    // Only a result of -1 counts as a failure worth logging. The exit-3 row must therefore stay as
    // quiet as exit-0, although its success flag is false.
    QCOMPARE(quiet.lines().isEmpty(), result != -1);
}

void TestUtils::executeCmdTimeoutKillsOwnProcess()
{
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    LogCapture log;
    QString output;
    bool ok = true;
    QElapsedTimer clock;
    clock.start();
    // The helper would sleep for 30 s against a timeout of 300 ms. It writes its pid before it
    // sleeps, so the file can be read after it has been killed.
    QCOMPARE(Utils::executeCmd(kHelper, {"sleep", "30000", pidFile}, 300, false, &ok, output), -1);
    QVERIFY(clock.elapsed() < 5000);
    QVERIFY(!ok);
    QVERIFY(output.isEmpty());
    QVERIFY(!log.matching(LOGLEVEL::WARNING,
                          QStringLiteral("Process TIMEOUT (300ms) wait to execute \"") + kHelper +
                              QStringLiteral("\" sleep 30000 "))
                 .isEmpty());
    QFile file(pidFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const pid_t pid = pid_t(file.readAll().trimmed().toLong());
    // Text that is no number would turn into 0, and kill(0, 0) addresses the caller's own process
    // group and succeeds, so the pid has to be positive before it is probed.
    QVERIFY(pid > 0);
    // Killed and reaped: not even a zombie is left.
    QCOMPARE(::kill(pid, 0), -1);
    QCOMPARE(errno, ESRCH);
}

void TestUtils::executeCmdTimeoutLeavesCallersProcess()
{
    QTemporaryDir dir;
    QProcess process;
    QString output;
    // With a QProcess supplied by the caller, a timeout still gives -1 but must not end the
    // process.
    QCOMPARE(Utils::executeCmd(kHelper, {"sleep", "30000", dir.filePath("pid")}, 200, false,
                               nullptr, output, &process),
             -1);
    QCOMPARE(process.state(), QProcess::Running);
    // The helper would sleep on for 30 s, so the test ends it and waits for it before the QProcess
    // object is destroyed.
    process.kill();
    QVERIFY(process.waitForFinished(5000));
}

void TestUtils::executeCmdArgumentsStayWhole()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("dir with blank"));
    QVERIFY(QDir().mkpath(folder));
    const QString program = folder + QStringLiteral("/utils helper");
    QVERIFY(QFile::copy(kHelper, program));
    // Owner read and execute are set explicitly, as the copy has to be runnable under its new
    // name.
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));

    // The first entry only selects the helper's mode, so six arguments give five bracketed lines.
    // The empty one must arrive as "[]", and "$HOME;x" must arrive unexpanded, which shows that no
    // shell takes part.
    const QStringList arguments{"args", "my file.img", "\"quoted\"", "", "a\tb", "$HOME;x"};
    LogCapture log;
    QString output;
    QCOMPARE(Utils::executeCmd(program, arguments, 10000, true, nullptr, output), 0);
    QCOMPARE(output, QStringLiteral("[my file.img]\n[\"quoted\"]\n[]\n[a\tb]\n[$HOME;x]\n"));
    // The log line still shows the joined text.
    QVERIFY(!log.matching(LOGLEVEL::INFO, QStringLiteral("Executing \"%1\" args my file.img "
                                                         "\"quoted\"  a\tb $HOME;x")
                                              .arg(program))
                 .isEmpty());
}

void TestUtils::splitArguments_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("double-quoted-run") << QStringLiteral("flash boot \"my file.img\"")
                                       << QStringList{"flash", "boot", "my file.img"};
    QTest::newRow("single-quoted-run") << QStringLiteral("-s 'a b' c") << QStringList{"-s", "a b", "c"};
    // The text is echo 'it\'s' done. Inside a run, a backslash before the quote that opened it
    // gives that quote and does not close the run.
    QTest::newRow("escaped-own-quote") << QStringLiteral("echo 'it\\'s' done")
                                       << QStringList{"echo", "it's", "done"};
    // Outside quotes a backslash is an ordinary character, so the blank after it still splits the
    // text.
    QTest::newRow("backslash-outside-quotes") << QStringLiteral("a\\ b") << QStringList{"a\\", "b"};
    QTest::newRow("empty-run-joins") << QStringLiteral("x\"\"y") << QStringList{"xy"};
    // Quotes with nothing between them add no argument, unlike in a shell, so an empty argument
    // cannot be written this way.
    QTest::newRow("empty-run-alone") << QStringLiteral("\"\"") << QStringList{};
    QTest::newRow("run-joined-both-sides") << QStringLiteral("pre\"mid dle\"post")
                                           << QStringList{"premid dlepost"};
    // A run that is never closed goes on to the end of the text, and its opening quote is dropped.
    QTest::newRow("unclosed-run") << QStringLiteral("it's") << QStringList{"its"};
    QTest::newRow("windows-path") << QStringLiteral("C:\\path\\file")
                                  << QStringList{"C:\\path\\file"};
    QTest::newRow("empty-text") << QString() << QStringList{};
    QTest::newRow("white-space-only") << QStringLiteral(" \t\r\n ") << QStringList{};
    QTest::newRow("runs-of-white-space") << QStringLiteral("  a \t\n b  ") << QStringList{"a", "b"};
    QTest::newRow("other-quote-inside-run") << QStringLiteral("\"it's\" 'say \"hi\"'")
                                            << QStringList{"it's", "say \"hi\""};
    // Within double quotes only \" is an escape. Both \b and \' keep their backslash.
    QTest::newRow("other-backslash-in-run") << QStringLiteral("\"a\\b\\'c\"")
                                            << QStringList{"a\\b\\'c"};
    QTest::newRow("escaped-quote-in-double-run") << QStringLiteral("\"say \\\"x\\\"\"")
                                                 << QStringList{"say \"x\""};
    // The text ends straight after the backslash, so there is nothing to escape and it is kept.
    QTest::newRow("backslash-last-in-run") << QStringLiteral("'ab\\") << QStringList{"ab\\"};
    QTest::newRow("white-space-run-kept") << QStringLiteral("a ' ' b") << QStringList{"a", " ", "b"};
    // U+00A0 (no-break space) and U+2003 (em space) separate arguments just as a plain blank does.
    QTest::newRow("unicode-space") << QStringLiteral("a\u00a0b\u2003c") << QStringList{"a", "b", "c"};
}

void TestUtils::splitArguments()
{
    QFETCH(QString, text);
    QFETCH(QStringList, arguments);
    QCOMPARE(Utils::splitArguments(text), arguments);
}

void TestUtils::copyFileToTempFolder()
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("image.bin"));
    QByteArray content;
    // The size, 3 MiB plus 17 bytes, is no multiple of a usual buffer size, so a lost tail would
    // show. As 7 is odd, i * 7 runs through all 256 byte values, NUL included, before it repeats.
    for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i)
        content += char(i * 7);
    QFile file(source);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
    file.close();

    // The function returns the path it was given when it fails, so a different path is the sign of
    // success.
    const QString copy = Utils::copyFileToTempFolder(source);
    QVERIFY(copy != source);
    const QString folder = QDir(QDir::tempPath()).absoluteFilePath(QStringLiteral("lfm-short"));
    QCOMPARE(QFileInfo(copy).absolutePath(), folder);
    QCOMPARE(folderMode(folder), QStringLiteral("700"));
    QFile copied(copy);
    QVERIFY(copied.open(QIODevice::ReadOnly));
    QCOMPARE(copied.readAll(), content);
    copied.close();

    // A second copy gets a name of its own.
    const QString second = Utils::copyFileToTempFolder(source);
    QVERIFY(second != copy && second != source);
    // The copies lie in the real temporary folder and not in `dir`, so QTemporaryDir does not
    // remove them.
    QFile::remove(copy);
    QFile::remove(second);
}

void TestUtils::copyFileToTempFolderFailures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing-file") << QStringLiteral("missing-file");
    QTest::newRow("folder-not-a-file") << QStringLiteral("folder");
    QTest::newRow("temp-folder-cannot-be-made") << QStringLiteral("missing-folder");
}

void TestUtils::copyFileToTempFolderFailures()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString blocker = dir.filePath(QStringLiteral("plain-file"));
    QVERIFY(writeFile(blocker, "data"));

    QString given = blocker;
    // Each case runs with a temporary folder of its own.
    QByteArray tmp = QFile::encodeName(dir.filePath(QStringLiteral("tmp")));
    if (kind == QLatin1String("missing-file"))
        given = dir.filePath(QStringLiteral("no such file.img"));
    else if (kind == QLatin1String("folder"))
        given = dir.path();
    else
        tmp = QFile::encodeName(blocker + QStringLiteral("/below-a-file"));
    // QDir::tempPath() reads TMPDIR at each call, so the override has to be in place before the
    // copy is asked for. In the last case the path runs through a plain file, where no folder can
    // be created.
    EnvOverride override("TMPDIR", tmp);

    QCOMPARE(Utils::copyFileToTempFolder(given), given);
    const QString folder = QFile::decodeName(tmp) + QStringLiteral("/lfm-short");
    if (kind == QLatin1String("missing-file")) {
        QVERIFY(!QFileInfo::exists(folder)); // no folder made for nothing
    } else {
        // This holds whether the folder was made and left empty or could not be made at all.
        QCOMPARE(filesIn(folder), QStringList());
    }
}

void TestUtils::copyFileToTempFolderWriteFailure()
{
    QTemporaryDir dir;
    // Not there yet: it is made with the short-copy folder.
    const QString tmp = dir.filePath(QStringLiteral("tmp"));
    EnvOverride override("TMPDIR", QFile::encodeName(tmp));
    const QString source = dir.filePath(QStringLiteral("big.img"));
    QFile file(source);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write(QByteArray(256 * 1024, 'x')) == 256 * 1024);
    file.close();
    const QString folder = tmp + QStringLiteral("/lfm-short");
    // Makes sure that the folder checked at the end is the one really used. Earlier slots ask for
    // the same name under other temporary folders, so a remembered folder must not be returned
    // once TMPDIR has changed.
    QCOMPARE(Utils::privateTempFolder(QStringLiteral("lfm-short")), folder + QLatin1Char('/'));

    // A full disk for this process: writes past 64 KiB fail.
    struct sigaction ignore = {}, previous = {};
    // Writing past the limit raises SIGXFSZ, which ends the process by default. While it is
    // ignored, write() fails with EFBIG instead, and the copy can react to that.
    ignore.sa_handler = SIG_IGN;
    QCOMPARE(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit is lowered. An unprivileged process may raise it again up to the hard
    // limit, but could not undo a lower hard limit.
    small.rlim_cur = 64 * 1024;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked only after the limit and the signal handling are back. A
    // check failing here would return early and leave the rest of the run, its own log output
    // included, under the 64 KiB limit.
    const QString result = Utils::copyFileToTempFolder(source);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &previous, nullptr);

    QCOMPARE(result, source);
    QCOMPARE(filesIn(folder), QStringList()); // the partial copy is gone
}

void TestUtils::privateTempFolderRefusesStrangers_data()
{
    QTest::addColumn<QString>("squatter");
    QTest::newRow("symbolic-link") << QStringLiteral("link");
    QTest::newRow("plain-file") << QStringLiteral("file");
    QTest::newRow("own-folder-too-open") << QStringLiteral("open-folder");
}

void TestUtils::privateTempFolderRefusesStrangers()
{
    QFETCH(QString, squatter);
    QTemporaryDir dir;
    const QString tmp = dir.filePath(QStringLiteral("tmp"));
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(tmp));
    QVERIFY(QDir().mkpath(elsewhere));
    EnvOverride override("TMPDIR", QFile::encodeName(tmp));
    const QString name = QStringLiteral("lfm-test-") + squatter;
    const QString expected = tmp + QLatin1Char('/') + name;

    if (squatter == QLatin1String("link")) {
        // The link sits at the expected path and points to `elsewhere`. Following it would put the
        // files in a folder of someone else's choosing.
        QVERIFY(QFile::link(elsewhere, expected));
    } else if (squatter == QLatin1String("file")) {
        QFile file(expected);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QDir().mkpath(expected));
        // The mode given by mkpath depends on the umask, so chmod sets 0777 exactly.
        QVERIFY(::chmod(QFile::encodeName(expected).constData(), 0777) == 0);
    }

    const QString folder = Utils::privateTempFolder(name);
    QVERIFY(!folder.isEmpty());
    QVERIFY(folder.endsWith(QLatin1Char('/')));
    // The slash has to go before the path is examined: with it, lstat would follow a symbolic link
    // and report on the target.
    const QString path = folder.chopped(1);
    if (squatter == QLatin1String("open-folder")) {
        QCOMPARE(path, expected); // the user's own folder, narrowed
    } else {
        // A link or plain file in the way is left alone, and a folder with "-" and a suffix after
        // the name is used instead.
        QVERIFY(path.startsWith(expected + QLatin1Char('-')));
        QVERIFY(!QFileInfo(path).isSymLink());
    }
    QCOMPARE(folderMode(path), QStringLiteral("700"));
    QCOMPARE(Utils::privateTempFolder(name), folder); // remembered
    QVERIFY(QDir(elsewhere).isEmpty());
}

void TestUtils::getOsName()
{
    const QString name = Utils::getOsName();
    QCOMPARE(name, OsInfo::productName() + QStringLiteral(" (") +
                       OsInfo::architectureLabel(OsInfo::cpuArchitecture()) + QLatin1Char(')'));
    // The check above takes its label from OsInfo too, so this one pins the literal text where the
    // architecture is known.
    if (QSysInfo::currentCpuArchitecture() == QLatin1String("x86_64"))
        QVERIFY(name.endsWith(QLatin1String(" (x64)")));
    QCOMPARE(Utils::getOsName(), name);
}

void TestUtils::isoDate_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint32>("seconds");
    QTest::newRow("utc-designator") << QStringLiteral("1970-01-01T00:00:10Z") << quint32(10);
    // The fraction is cut off, not rounded: 10.999 s gives 10.
    QTest::newRow("milliseconds") << QStringLiteral("1970-01-01T00:00:10.999Z") << quint32(10);
    QTest::newRow("positive-offset") << QStringLiteral("1970-01-01T01:00:10+01:00") << quint32(10);
    // 09:02:59 at five hours behind UTC is 14:02:59 UTC.
    QTest::newRow("negative-offset") << QStringLiteral("2024-03-05T09:02:59.123-05:00")
                                     << quint32(1709647379);
    // Text without an offset is read as local time. The expected value is worked out in the same
    // zone, so the row holds wherever the test runs.
    QTest::newRow("local-time")
        << QStringLiteral("2020-06-01T12:00:00")
        << quint32(QDateTime(QDate(2020, 6, 1), QTime(12, 0)).toSecsSinceEpoch());
    QTest::newRow("not-a-date") << QStringLiteral("yesterday") << quint32(0);
    // Dates before the epoch give 0, the same value as unreadable text, so a caller cannot tell
    // these apart from 1970 itself.
    QTest::newRow("before-1970") << QStringLiteral("1960-01-01T00:00:00Z") << quint32(0);
    // This date is 7258118400 s after the epoch, too much for 32 bits. The result stops at the
    // largest quint32 and does not wrap round.
    QTest::newRow("after-2106") << QStringLiteral("2200-01-01T00:00:00Z") << quint32(0xffffffffu);
}

void TestUtils::isoDate()
{
    QFETCH(QString, text);
    QFETCH(quint32, seconds);
    QCOMPARE(Utils::getUTCTimeFromISODate(text), seconds);
}

void TestUtils::qtRuntimeVersion_data()
{
    // The rows are built from the Qt version running now, so they need no change when Qt is
    // updated.
    const QStringList parts = QString::fromLatin1(qVersion()).split(QLatin1Char('.'));
    const int major = parts.value(0).toInt();
    const int minor = parts.value(1).toInt();
    const int patch = parts.value(2).toInt();
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<int>("patch");
    QTest::addColumn<bool>("result");
    QTest::newRow("4.7.0") << 4 << 7 << 0 << true;
    QTest::newRow("same") << major << minor << patch << true;
    QTest::newRow("next-patch") << major << minor << patch + 1 << false;
    QTest::newRow("next-minor") << major << minor + 1 << 0 << false;
    QTest::newRow("next-major") << major + 1 << 0 << 0 << false;
    // The parts must be compared in order of weight. Running on 6.5.3, for example, a request for
    // 5.99.99 is met, though 99 is larger than both 5 and 3.
    QTest::newRow("older-major-larger-rest") << major - 1 << 99 << 99 << true;
}

void TestUtils::qtRuntimeVersion()
{
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(int, patch);
    QFETCH(bool, result);
    QCOMPARE(Utils::checkQtRuntimeVersion(major, minor, patch), result);
}

void TestUtils::scrambler_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("short") << QStringLiteral("secret");
    QTest::newRow("longer-than-key") << QStringLiteral("a text of more than twenty-five letters");
    // XORing the key's first letter with itself gives a zero byte, so decryption must not take NUL
    // for the end of the data.
    QTest::newRow("same-as-key") << FMConst::defaultEncryptionKey;
    QTest::newRow("non-ascii") << QStringLiteral("Grüße, café");
}

void TestUtils::scrambler()
{
    QFETCH(QString, text);
    const QByteArray hex = Utils::encryptString(text);
    // Two hex digits are expected for each byte of the local encoding, not for each character. In
    // UTF-8 "é" is two bytes and so takes four digits.
    QCOMPARE(hex.size(), text.toLocal8Bit().size() * 2);
    QCOMPARE(hex, hex.toLower());
    // Empty text is left out, as its scrambled form is empty as well and the two would be equal.
    if (!text.isEmpty())
        QVERIFY(QByteArray::fromHex(hex) != text.toLocal8Bit());
    QCOMPARE(Utils::decryptString(hex), text);
}

void TestUtils::scramblerKeyIsASetting()
{
    const QString text = QStringLiteral("password");
    const QByteArray withDefault = Utils::encryptString(text);
    // The first byte is 'p' ^ the key's first letter.
    QCOMPARE(QByteArray::fromHex(withDefault).at(0),
             char('p' ^ FMConst::defaultEncryptionKey.at(0).toLatin1()));

    // The key is a global that is read when a call is made, so text can be decrypted only while
    // the key it was encrypted with is set.
    FMConst::ENCRYPTION_KEY = QStringLiteral("abcdefghijklmnopqrstuvwxy");
    const QByteArray withOther = Utils::encryptString(text);
    QVERIFY(withOther != withDefault);
    QCOMPARE(Utils::decryptString(withOther), text);
    FMConst::ENCRYPTION_KEY = QString();
    QCOMPARE(Utils::encryptString(text), withDefault); // an empty key falls back
    FMConst::ENCRYPTION_KEY = FMConst::defaultEncryptionKey;
}

void TestUtils::digests()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("abc.txt"));
    QVERIFY(writeFile(path, "abc"));
    QCOMPARE(Utils::getFileSHA1(path), QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d"));
    QCOMPARE(Utils::getFileMD5(path), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));

    const QString missing = dir.filePath(QStringLiteral("missing"));
    // Failure is reported as a null string, which isNull() tells apart from one that is merely
    // empty.
    QVERIFY(Utils::getFileSHA1(missing).isNull());
    QVERIFY(Utils::getFileMD5(missing).isNull());
    // A file whose read fails at once is no empty file (whose digest would be
    // that of nothing).
    QVERIFY(Utils::getFileMD5(QStringLiteral("/proc/self/mem")).isNull());
}

// The helper asks for a password on a pseudo terminal: what is typed must not
// come back as echo, and echo must be on again afterwards.
void TestUtils::passwordWithoutEcho()
{
    int master = -1;
    int slave = -1;
    QVERIFY(::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0);
    // The helper gets the terminal as standard input and output, so its prompt and any echo arrive
    // at `master`. The child closes its copy of `master`, which belongs to the test alone.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, slave, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, slave, STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, master);
    const QByteArray program = QFile::encodeName(kHelper);
    char *argv[] = {const_cast<char *>(program.constData()), const_cast<char *>("password"),
                    nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.constData(), &actions, nullptr, argv, environ);
    // The parent gives up its slave end as well. Once the helper has exited no slave is open, and
    // reading `master` fails instead of waiting for more.
    posix_spawn_file_actions_destroy(&actions);
    ::close(slave);
    // posix_spawn returns the error number itself and does not report through errno. It is checked
    // only after the clean-up, so a failure leaves neither the actions nor the slave behind.
    QCOMPARE(spawned, 0);

    // Everything the terminal shows, until `marker` appears or 10 s pass.
    QByteArray shown;
    const auto readUntil = [&](const QByteArray &marker) {
        QDeadlineTimer deadline(10000);
        while (!shown.contains(marker) && !deadline.hasExpired()) {
            pollfd fd{master, POLLIN, 0};
            // poll() waits without limit on a negative timeout, so the value is kept at 1 ms or
            // more. A timeout or an interrupting signal leads back to the deadline check.
            if (::poll(&fd, 1, int(qMax<qint64>(1, deadline.remainingTime()))) <= 0)
                continue;
            char buffer[256];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            shown.append(buffer, int(n));
        }
        return shown.contains(marker);
    };
    // Typing has to wait for the prompt, since text sent earlier could reach the terminal while it
    // still echoes.
    QVERIFY2(readUntil("Password: "), shown.constData());
    const QByteArray typed = "t0p s3cret\n";
    QCOMPARE(::write(master, typed.constData(), size_t(typed.size())), ssize_t(typed.size()));
    QVERIFY2(readUntil("ECHO="), shown.constData());
    readUntil("\n"); // the rest of the result line
    int status = 0;
    QCOMPARE(::waitpid(pid, &status, 0), pid);
    ::close(master);

    // The helper prints the password itself after "RESULT:", so only what comes before that can
    // show an echo.
    const QByteArray beforeResult = shown.left(shown.indexOf("RESULT:"));
    QVERIFY2(!beforeResult.contains("s3cret"), shown.constData());
    // The blank inside the password is kept and the closing newline is not part of it. ECHO=1
    // means that the terminal echoes again.
    QVERIFY2(shown.contains("RESULT:t0p s3cret:ECHO=1"), shown.constData());
}

// The guiless form creates a QCoreApplication, so the tests need no display. The moc file is
// included below because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TestUtils)
#include "tst_utils.moc"
