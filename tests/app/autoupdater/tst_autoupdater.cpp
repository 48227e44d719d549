// The self-updater against private copies of the fake updater program.

#include "app/autoupdater/autoupdater.h"
#include "app/autoupdater/autoupdaterhelper.h"
#include "app/autoupdater/loghandler.h"
#include "tests/app/autoupdater/agentfixture.h"
#include "tests/gui/support/screenshot.h"
#include "tests/support/logcapture.h"
#include "tests/support/testcerts.h"
#include "tests/support/testhttpserver.h"

#include "ui_autoupdater.h"

#include <QApplication>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDialog>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include <climits>
#include <memory>

namespace {

// arguments_data() spells out this name and the version below again in its expected tail, so a
// change here needs the same change there.
const QString kProgramName = QStringLiteral("Brimwell");
const QString kProgramVersion = QStringLiteral("5.2.3.0");
// Never looked up: the scripted runs end before the fake reads its source.
const QString kOfflineSource = QStringLiteral("https://updates.invalid/brimwell/update.ini");

// Searches the application's top-level windows by object name, since most tests hold no pointer to
// the dialog. Returns null when there is none. With two dialogs open the first match would win, so
// the tests keep one dialog-mode updater alive at a time.
QDialog *updaterDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QDialog *>(widget);
            dialog && dialog->objectName() == QLatin1String("AutoUpdater"))
            return dialog;
    }
    return nullptr;
}

// Looks the dialog up afresh on each call, so no pointer is kept from an updater that has gone.
// The result is null without a dialog or when no child has that name and type; a test that
// dereferences it needs a live updater.
template <typename T>
T *part(const char *name)
{
    QDialog *dialog = updaterDialog();
    return dialog ? dialog->findChild<T *>(QLatin1String(name)) : nullptr;
}

// The strings here and below must match the object names in the form. A renamed widget still
// compiles but makes its helper return null.
QPushButton *installButton() { return part<QPushButton>("m_pkInstall"); }
QPushButton *closeButton() { return part<QPushButton>("m_pkClose"); }
QLabel *infoLabel() { return part<QLabel>("m_pkInfo"); }
QTextEdit *console() { return part<QTextEdit>("m_pkConsole"); }
QProgressBar *busyBar() { return part<QProgressBar>("m_pkProgressBar"); }
QCheckBox *terminalBox() { return part<QCheckBox>("m_pkShowTerminal"); }

// What a reader sees of rich text, line breaks as "\n".
QString plainText(const QString &html)
{
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText().replace(QChar::LineSeparator, QLatin1Char('\n'));
}

// Lists the link targets in rich text in order of first appearance. A fragment is a run of one
// character format, so a link with a bold word in it spans several fragments; the contains() check
// keeps its address from being listed more than once.
QStringList anchors(const QString &html)
{
    QTextDocument document;
    document.setHtml(html);
    QStringList result;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QString href = it.fragment().charFormat().anchorHref();
            if (!href.isEmpty() && !result.contains(href))
                result << href;
        }
    }
    return result;
}

// The console's lines as "<colour name>:<text>".
QStringList consoleLines()
{
    QStringList result;
    QTextEdit *view = console();
    if (!view)
        return result;
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
        // Even an empty document has one block. Skipping blocks without text makes an untouched
        // console compare equal to an empty list, and makes sure that the block read below has a
        // first fragment.
        if (block.text().isEmpty())
            continue;
        // The first fragment stands for the whole line, so a line that changed colour halfway
        // would be reported by its starting colour.
        const QColor colour = block.begin().fragment().charFormat().foreground().color();
        // A colour other than these two comes out as "#rrggbb", so an unexpected one shows up in
        // the failed comparison.
        const QString name = colour == QColor(Qt::red)     ? QStringLiteral("red")
                             : colour == QColor(Qt::white) ? QStringLiteral("white")
                                                           : colour.name();
        result << name + QLatin1Char(':') + block.text();
    }
    return result;
}

// Points the updater at the fixture's private copy before a test can start a run. Level 3 is what
// the expected argument lists end with, as "-l" "3". The agent has to outlive the updater: tests
// declare it first, so its folder is still there while the updater is being destroyed.
std::unique_ptr<AutoUpdater> makeUpdater(const AgentFixture &agent, bool noGui,
                                         const QString &source = kOfflineSource)
{
    auto updater = std::make_unique<AutoUpdater>(kProgramName, kProgramVersion, source, noGui);
    updater->setAutoUpdaterBinaryPath(agent.program());
    updater->setLogLevel(3);
    return updater;
}

QByteArray sha256Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Taken before and after an install to show that a file the install must not touch kept its bytes.
QByteArray fileDigest(const QString &path)
{
    return sha256Hex(readFile(path));
}

// Runs in the folder given while it lives.
class WorkingFolder final
{
public:
    // The working folder belongs to the whole process, so other threads and the programs started
    // meanwhile see the change too. The old one is read in the initializer, before it is replaced.
    explicit WorkingFolder(const QString &folder)
        : m_old(QDir::currentPath())
    {
        QDir::setCurrent(folder);
    }
    ~WorkingFolder() { QDir::setCurrent(m_old); }

private:
    QString m_old;
};

} // namespace

// Qt Test runs each private slot as a test; one ending in _data fills the rows its namesake runs
// over, and cleanup() follows each row. A typical test writes a script for the fake program,
// starts an updater, polls with the QTRY_ macros so that the event loop can deliver the worker's
// results, and then compares the dialog, the captured log and the fake's own run log.
class TestAutoUpdater final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void arguments_data();
    void arguments();
    void consoleMode_data();
    void consoleMode();

    void checkResult_data();
    void checkResult();
    void progressBar_data();
    void progressBar();
    void dialogOutput_data();
    void dialogOutput();
    void nextCheckStartsWithoutTheLink();
    void installButtonRunsInstall();
    void secondRunRefusedAndCancelKills();
    void destructorWaitsForTheRun();
    void destroyedAsSoonAsBuilt();
    void checkTimer();
    void checkIntervalClamped_data();
    void checkIntervalClamped();

    void overHttpsNewerReleaseInstalls();
    void overHttpsDigestMismatchKeepsTarget();

    void refusals_data();
    void refusals();
    void workingFolderProgramNeverRun();
    void unstartableProgramIsNoCurrentRelease();

    void logChannel_data();
    void logChannel();

    void formKeepsPresetName_data();
    void formKeepsPresetName();
    void formStartsWithDisabledUpdate();
    void formRejects_data();
    void formRejects();
    void untickingTerminalShrinksDialog();
};

void TestAutoUpdater::initTestCase()
{
    MessageHandler::instance();
    // A wrong or unset BRIMWELL_FAKES_DIR is reported here once, with the path. When
    // initTestCase() fails, Qt Test skips the other tests instead of failing them one by one.
    QVERIFY2(QFileInfo(AgentFixture::builtAgent()).isExecutable(),
             qPrintable(AgentFixture::builtAgent()));
}

void TestAutoUpdater::cleanup()
{
    // Every test destroys its updaters; a dialog left over would be found by the next.
    QTRY_VERIFY(!updaterDialog());
}

// Crosses four modes with four operations and leaves out the check in the two console modes: 16 -
// 2 = 14 rows. The expected list is the operation, the mode's flags and the common tail, so
// "console-debug-install" expects --install --no-gui --debug-log --source and so on.
void TestAutoUpdater::arguments_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("noGui");
    QTest::addColumn<bool>("debugLog");
    QTest::addColumn<QStringList>("expected");

    struct Mode
    {
        const char *name;
        bool noGui;
        bool debugLog;
        QStringList flags; // positions 2 to 4
    };
    const QList<Mode> modes{
        {"dialog", false, false, {"--gui", "--info-channel"}},
        {"dialog-debug", false, true, {"--gui", "--debug-log", "--info-channel"}},
        {"console", true, false, {"--no-gui"}},
        {"console-debug", true, true, {"--no-gui", "--debug-log"}},
    };
    // Order matters: the test compares the whole argument list, not a set of options.
    const QStringList tail{"--source", kOfflineSource, "--program", "Brimwell",
                           "--program-version", "5.2.3.0", "-l", "3"};
    for (const Mode &mode : modes) {
        for (const char *operation : {"check", "install", "download", "update"}) {
            // A console-mode check runs nothing (see consoleMode).
            if (mode.noGui && QByteArray(operation) == "check")
                continue;
            QTest::addRow("%s-%s", mode.name, operation)
                << QString::fromLatin1(operation) << mode.noGui << mode.debugLog
                << (QStringList{QStringLiteral("--") + QLatin1String(operation)} + mode.flags
                    + tail);
        }
    }
}

void TestAutoUpdater::arguments()
{
    QFETCH(QString, operation);
    QFETCH(bool, noGui);
    QFETCH(bool, debugLog);
    QFETCH(QStringList, expected);

    AgentFixture agent;
    QVERIFY(agent.isValid());
    // One script line serves whichever operation the row runs.
    QVERIFY(agent.setScript({"any exit 0"}));
    LogCapture log;
    {
        auto updater = makeUpdater(agent, noGui);
        updater->setDebugLogEnabled(debugLog);
        // A check returns nothing, so there is no result to compare. For an install, 0 means
        // "posted" in dialog mode but is the program's exit code in console mode.
        if (operation == QLatin1String("check"))
            updater->checkForUpdate();
        else if (operation == QLatin1String("install"))
            QCOMPARE(updater->install(), 0);
        else if (operation == QLatin1String("download"))
            QCOMPARE(updater->download(), 0);
        else
            QCOMPARE(updater->update(), 0);
        // In dialog mode the run starts after the call has returned, so the run log is polled.
        // Leaving the block then destroys the updater, which waits for the program, before the
        // lists are compared.
        QTRY_COMPARE(agent.runCount(), 1);
    }
    QCOMPARE(agent.runs().first(), expected);

    // Rebuilds the logged command line: the program's path and each argument in double quotes,
    // with one blank between them, such as "--install" "--no-gui" after the path.
    QStringList shown{QLatin1Char('"') + agent.program() + QLatin1Char('"')};
    for (const QString &argument : std::as_const(expected))
        shown << QLatin1Char('"') + argument + QLatin1Char('"');
    QVERIFY2(log.contains(LOGLEVEL::DEBUG, "Running " + shown.join(QLatin1Char(' '))),
             qPrintable(log.lines().join(QLatin1Char('\n'))));
}

// Each row gives the exact bytes expected on both streams. In the first row the message and the
// release notes go to standard output, "Bogus line" and the lower-case "progress 3 4" go to
// standard error, and the proper progress line and the blank message appear on neither. Its
// result, 7, is the program's exit code.
void TestAutoUpdater::consoleMode_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("debugLog");
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("runs");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    // Written by the fake exactly: "\n" ends a line, "\\n" is an escaped one.
    QTest::newRow("messages-notes-and-error-lines")
        << "install" << false
        << QStringList{R"(install out Preparing\n)",
                       R"(install err Progress 1 2\nMessage Hello\\nworld\n)",
                       R"(install err ReleaseNotes https://updates.example/notes.html\n)",
                       R"(install err Bogus line\nMessage   \nprogress 3 4\n)",
                       "install exit 7"}
        << "7" << 1
        << QByteArray("Preparing\nHello\nworld\nRelease notes : https://updates.example/notes.html\n")
        << QByteArray("Bogus line\nprogress 3 4\n");
    // An address that is not a web address is not announced as release notes; the entire line is
    // passed on to standard error like any unknown one.
    QTest::newRow("release-notes-not-a-web-address")
        << "install" << false
        << QStringList{R"(install err ReleaseNotes javascript:alert(1)\n)", "install exit 0"}
        << "0" << 1 << QByteArray() << QByteArray("ReleaseNotes javascript:alert(1)\n");
    // Only the line feed ends a line. The carriage return before it belongs to the text and has to
    // come through unchanged.
    QTest::newRow("carriage-return-kept-on-stderr")
        << "install" << false << QStringList{R"(install err Broken pipe\r\n)", "install exit 0"}
        << "0" << 1 << QByteArray() << QByteArray("Broken pipe\r\n");
    // This row and the next send the same two lines and differ in the debug setting alone: off,
    // neither is printed; on, both reach standard error. The exit code 3 is returned either way.
    QTest::newRow("debug-lines-dropped")
        << "download" << false
        << QStringList{R"(download err Qt: TLS warning\nlogHandler ready\n)", "download exit 3"}
        << "3" << 1 << QByteArray() << QByteArray();
    QTest::newRow("debug-lines-shown-with-debug-log")
        << "download" << true
        << QStringList{R"(download err Qt: TLS warning\nlogHandler ready\n)", "download exit 3"}
        << "3" << 1 << QByteArray() << QByteArray("Qt: TLS warning\nlogHandler ready\n");
    // A crashed program has no exit code, so the result is -2. What it wrote before the crash is
    // still passed on.
    QTest::newRow("crash") << "update" << false
                           << QStringList{R"(update out half\n)", "update crash"} << "-2" << 1
                           << QByteArray("half\n") << QByteArray();
    // In console mode a check starts no program, hence zero runs and two empty streams although
    // the script has a message ready. "none" is what the driver writes for an operation without a
    // result.
    QTest::newRow("check-does-nothing")
        << "check" << false << QStringList{R"(check err Message checked\n)", "check exit 1"}
        << "none" << 0 << QByteArray() << QByteArray();
}

void TestAutoUpdater::consoleMode()
{
    QFETCH(QString, operation);
    QFETCH(bool, debugLog);
    QFETCH(QStringList, script);
    QFETCH(QString, result);
    QFETCH(int, runs);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);

    AgentFixture agent;
    QVERIFY(agent.isValid());
    QVERIFY(agent.setScript(script));
    // The result travels in a file because both of the driver's streams are compared byte for
    // byte, and an extra line there would break the comparison.
    const QString resultFile = agent.path(QStringLiteral("result"));

    // No window system at all: console mode needs none.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QLatin1String(name));
    const QString driverPath = qEnvironmentVariable("BRIMWELL_AUTOUPDATER_CONSOLE");
    QVERIFY2(QFileInfo(driverPath).isExecutable(), "run through ctest: it names the driver");
    QProcess driver;
    driver.setProcessEnvironment(environment);
    driver.start(driverPath,
                 {agent.program(), operation, kOfflineSource, kProgramVersion,
                  debugLog ? "1" : "0", resultFile});
    // QProcess collects both streams while this waits, so they can be read once the driver has
    // ended.
    QVERIFY2(driver.waitForFinished(60000), qPrintable(driver.errorString()));
    QCOMPARE(driver.exitStatus(), QProcess::NormalExit);
    // 0 says only that the driver accepted its arguments and wrote the file; it returns 2 for bad
    // arguments and 3 for a failed write. The updater's own result is compared next.
    QCOMPARE(driver.exitCode(), 0);
    QCOMPARE(readText(resultFile), result);
    QCOMPARE(agent.runCount(), runs);
    QCOMPARE(driver.readAllStandardOutput(), out);
    QCOMPARE(driver.readAllStandardError(), err);
}

// Exit code 0 means that the installed release is current, 1 that there is a newer one. Only 1
// opens the dialog. Other results are logged as unknown and leave the install button hidden; a
// crash arrives there as -2.
void TestAutoUpdater::checkResult_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QString>("button");   // the install button's text once shown; empty: hidden
    QTest::addColumn<bool>("dialogShown"); // the check opens the dialog
    QTest::addColumn<QString>("error");    // the ERROR line of the check; empty: none

    QTest::newRow("current-release") << QStringList{"check exit 0"} << "Re-install" << false
                                     << QString();
    QTest::newRow("newer-release") << QStringList{"check exit 1"} << "Update" << true << QString();
    QTest::newRow("unknown-code") << QStringList{"check exit 7"} << QString() << false
                                  << "Unknown return code 7";
    QTest::newRow("crash") << QStringList{"check crash"} << QString() << false
                           << "Unknown return code -2";
}

void TestAutoUpdater::checkResult()
{
    QFETCH(QStringList, script);
    QFETCH(QString, button);
    QFETCH(bool, dialogShown);
    QFETCH(QString, error);

    AgentFixture agent;
    QVERIFY(agent.isValid());
    QVERIFY(agent.setScript(script));
    LogCapture log;
    auto updater = makeUpdater(agent, false);
    updater->checkForUpdate();

    // On success the button's text marks the end of the check. In the failing rows no text is
    // expected, so the ERROR line has to serve as that mark.
    if (error.isEmpty()) {
        QTRY_COMPARE(installButton()->text(), button);
    } else {
        QTRY_VERIFY(log.contains(LOGLEVEL::ERROR, error));
        QCoreApplication::processEvents(); // what the run posted before its result
    }
    // isHidden() asks for the button's own state. isVisible() would be false for the current
    // release as well, because the dialog around the button stays closed there.
    QCOMPARE(installButton()->isHidden(), button.isEmpty());
    QVERIFY(installButton()->isEnabled());
    QCOMPARE(updaterDialog()->isVisible(), dialogShown);
    // None of these scripts sends a message, so the label still has the text it got when the check
    // began.
    QCOMPARE(infoLabel()->text(), QStringLiteral("Checking for update..."));
    // Counts the ERROR lines, so a second one beside the expected line fails the row too.
    QCOMPARE(log.texts(LOGLEVEL::ERROR).size(), error.isEmpty() ? 0 : 1);
    QCOMPARE(agent.runCount(), 1);
}

void TestAutoUpdater::progressBar_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("value");

    // A line the bar cannot take leaves it busy (0 to 0), as the check set it.
    QTest::newRow("five-of-ten") << "Progress 5 10" << 10 << 5;
    // -1 is the value of a QProgressBar that has been reset: one below its minimum of 0. It shows
    // that the malformed line set neither the range nor the value.
    QTest::newRow("one-number") << "Progress 5" << 0 << -1;
    QTest::newRow("three-numbers") << "Progress 5 10 15" << 0 << -1;
    QTest::newRow("a-word") << "Progress five 10" << 0 << -1;
}

void TestAutoUpdater::progressBar()
{
    QFETCH(QString, line);
    QFETCH(int, maximum);
    QFETCH(int, value);

    AgentFixture agent;
    QVERIFY(agent.isValid());
    // The doubled backslash writes the two characters \n into the script, where the fake turns
    // them into a line feed. The raw strings in other tests do the same without doubling.
    QVERIFY(agent.setScript({"check err " + line + "\\n", "check exit 0"}));
    auto updater = makeUpdater(agent, false);
    updater->checkForUpdate();
    // The button gets its text from the check's result, after the output has been handled, so the
    // bar can be read without polling from here on.
    QTRY_COMPARE(installButton()->text(), QStringLiteral("Re-install"));
    QCOMPARE(busyBar()->minimum(), 0);
    QCOMPARE(busyBar()->maximum(), maximum);
    QCOMPARE(busyBar()->value(), value);
}

// Each row scripts only the output; dialogOutput() adds the exit itself. Where no message is
// expected, the label keeps "Checking for update...", the text that the check starts with.
void TestAutoUpdater::dialogOutput_data()
{
    QTest::addColumn<bool>("debugLog");
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QString>("info");      // the information label as read
    QTest::addColumn<QStringList>("links"); // its links
    QTest::addColumn<QStringList>("lines"); // the console, "<colour>:<text>"

    const QString notes = QStringLiteral("https://updates.example/notes/5.3.html");
    // An escaped line feed belongs to the message and becomes a line break in the label, while a
    // plain one ends the line.
    QTest::newRow("message-on-two-lines")
        << false << QStringList{R"(check err Message first\\nsecond\n)"} << "first\nsecond"
        << QStringList{} << QStringList{};
    // This row and the next send the two lines in opposite orders and expect the same label: the
    // link follows the message whichever came first.
    QTest::newRow("release-notes-then-message")
        << false << QStringList{"check err ReleaseNotes " + notes + R"(\nMessage Ready\n)"}
        << "Ready (Release notes)" << QStringList{notes} << QStringList{};
    QTest::newRow("message-then-release-notes")
        << false << QStringList{R"(check err Message Ready\nReleaseNotes )" + notes + R"(\n)"}
        << "Ready (Release notes)" << QStringList{notes} << QStringList{};
    // A message of nothing but blanks must not wipe out the one before it, so the label still
    // reads "Kept".
    QTest::newRow("blank-message-ignored")
        << false << QStringList{R"(check err Message Kept\nMessage    \n)"} << "Kept"
        << QStringList{} << QStringList{};
    // The program's text goes into rich-text widgets, so its tags have to be escaped to appear as
    // typed. The row also fixes the colours: standard output is white, standard error red.
    QTest::newRow("markup-shown-literally")
        << false
        << QStringList{R"(check out <b>bold</b>\n)",
                       R"(check err Message <img src=x>\n<i>oops</i> & more\n)"}
        << "<img src=x>" << QStringList{}
        << QStringList{"white:<b>bold</b>", "red:<i>oops</i> & more"};
    // As in console mode, the refused address makes its line an ordinary error line: red in the
    // console, with no link in the label.
    QTest::newRow("javascript-release-notes-no-link")
        << false << QStringList{R"(check err ReleaseNotes javascript:alert(1)\nMessage Ready\n)"}
        << "Ready" << QStringList{} << QStringList{"red:ReleaseNotes javascript:alert(1)"};
    // Keywords are matched with their case, so this line does not move the bar and is shown as an
    // error.
    QTest::newRow("lower-case-progress-is-an-error-line")
        << false << QStringList{R"(check err progress 5 10\n)"} << "Checking for update..."
        << QStringList{} << QStringList{"red:progress 5 10"};
    // The same two lines as in the next row, where the debug log is on and they appear in red.
    QTest::newRow("debug-lines-hidden")
        << false << QStringList{R"(check err Qt: warning\nlogHandler opened\n)"}
        << "Checking for update..." << QStringList{} << QStringList{};
    QTest::newRow("debug-lines-shown-with-debug-log")
        << true << QStringList{R"(check err Qt: warning\nlogHandler opened\n)"}
        << "Checking for update..." << QStringList{}
        << QStringList{"red:Qt: warning", "red:logHandler opened"};
    // The program pauses inside the line, longer than one read period.
    QTest::newRow("line-split-over-two-reads")
        << false << QStringList{"check err Message spl", "check sleep 900", R"(check err it\n)"}
        << "split" << QStringList{} << QStringList{};
    // "Message last" has no line feed, so it is complete only when the program ends. If the rest
    // of the buffer were dropped then, the label would still read "first".
    QTest::newRow("unended-last-line-handled-at-the-end")
        << false << QStringList{R"(check err Message first\nMessage last)"} << "last"
        << QStringList{} << QStringList{};
    // The text after the NUL includes a complete line of its own. Were only the rest of the first
    // line dropped, "hidden" would replace "shown" in the label.
    QTest::newRow("bytes-after-nul-dropped")
        << false << QStringList{R"(check err Message shown\0\nMessage hidden\n)"} << "shown"
        << QStringList{} << QStringList{};
}

void TestAutoUpdater::dialogOutput()
{
    QFETCH(bool, debugLog);
    QFETCH(QStringList, script);
    QFETCH(QString, info);
    QFETCH(QStringList, links);
    QFETCH(QStringList, lines);

    AgentFixture agent;
    QVERIFY(agent.isValid());
    // The exit code 0 gives the button the text "Re-install", which is what the poll below waits
    // for.
    QVERIFY(agent.setScript(script + QStringList{"check exit 0"}));
    auto updater = makeUpdater(agent, false);
    updater->setDebugLogEnabled(debugLog);
    updater->checkForUpdate();
    QTRY_COMPARE(installButton()->text(), QStringLiteral("Re-install"));

    // The label holds markup, so it is compared as a reader sees it, and the links, which plain
    // text loses, are compared separately.
    QCOMPARE(plainText(infoLabel()->text()), info);
    QCOMPARE(anchors(infoLabel()->text()), links);
    QCOMPARE(consoleLines(), lines);
}

// Runs two checks on one updater. Both send the same message but only the first sends release
// notes, so a link carried over would show as "Again (Release notes)" after the second.
void TestAutoUpdater::nextCheckStartsWithoutTheLink()
{
    AgentFixture agent;
    QVERIFY(agent.isValid());
    QVERIFY(agent.setScript({R"(check err ReleaseNotes https://updates.example/n.html\n)",
                             R"(check err Message Again\n)", "check exit 1"}));
    auto updater = makeUpdater(agent, false);
    updater->checkForUpdate();
    QTRY_COMPARE(installButton()->text(), QStringLiteral("Update"));
    QCOMPARE(anchors(infoLabel()->text()), QStringList{"https://updates.example/n.html"});

    // The exit code changes from 1 to 0 on purpose: the button's text has to change as well, or
    // the poll below would match what the first check left behind.
    QVERIFY(agent.setScript({R"(check err Message Again\n)", "check exit 0"}));
    updater->checkForUpdate();
    QTRY_COMPARE(installButton()->text(), QStringLiteral("Re-install"));
    QCOMPARE(plainText(infoLabel()->text()), QStringLiteral("Again"));
    QVERIFY(anchors(infoLabel()->text()).isEmpty());
    QCOMPARE(agent.runCount(), 2);
}

void TestAutoUpdater::installButtonRunsInstall()
{
    AgentFixture agent;
    QVERIFY(agent.isValid());
    // One script serves both runs: the fake follows the lines that begin with the operation it was
    // started for.
    QVERIFY(agent.setScript({"check exit 1", R"(install err Failure one\n)", "install exit 5"}));
    LogCapture log;
    auto updater = makeUpdater(agent, false);
    updater->checkForUpdate();
    QTRY_VERIFY(updaterDialog()->isVisible());
    QTRY_COMPARE(installButton()->text(), QStringLiteral("Update"));
    QVERIFY(QTest::qWaitForWindowExposed(updaterDialog()));

    QTest::mouseClick(installButton(), Qt::LeftButton);
    // The check was the first run, so the install started by the click is the entry at index 1.
    QTRY_COMPARE(agent.runCount(), 2);
    QCOMPARE(agent.runs().at(1).first(), QStringLiteral("--install"));
    // The install's output stays in the console, and the button stays off
    // until the next check.
    QTRY_COMPARE(consoleLines(), QStringList{"red:Failure one"});
    QVERIFY(!installButton()->isEnabled());
    QVERIFY(log.texts(LOGLEVEL::ERROR).isEmpty());
}

// Uses the worker class directly, so that install() can be called while the queued check is still
// hanging. The second run has to be refused, and closing the dialog has to end the first.
void TestAutoUpdater::secondRunRefusedAndCancelKills()
{
    AgentFixture agent;
    QVERIFY(agent.isValid());
    QVERIFY(agent.setScript({R"(check err Message Waiting\n)", "check hang"}));
    LogCapture log;
    {
        AutoUpdaterHelper worker(kProgramName, kProgramVersion, kOfflineSource, false);
        worker.setAutoUpdaterBinaryPath(agent.program());
        worker.start();
        QMetaObject::invokeMethod(&worker, "checkForUpdate", Qt::QueuedConnection);
        // Waits until the check's program is really running; an install asked for earlier would
        // have nothing to collide with.
        QTRY_COMPARE(agent.runCount(), 1);

        // -1 means refused because a run is under way. The unchanged run count shows that no
        // second program was started.
        QCOMPARE(worker.install(), -1);
        QCOMPARE(agent.runCount(), 1);

        worker.setVisible(true);
        QTRY_VERIFY(updaterDialog() && updaterDialog()->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(updaterDialog()));
        // Closing the dialog kills the hanging program. The kill is reported like a crash, as -2,
        // and ends the check with the ERROR line polled for below.
        QTest::mouseClick(closeButton(), Qt::LeftButton);
        QVERIFY(!updaterDialog()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(LOGLEVEL::ERROR, "Unknown return code -2"), 10000);
    }
    QCOMPARE(agent.runCount(), 1);
    // The killed check left the single ERROR line; the refused install added none at that level.
    QCOMPARE(log.texts(LOGLEVEL::ERROR), QStringList{"Unknown return code -2"});
}

// The program creates the marker about a second into its run. The marker is missing before reset()
// and there directly after it, without polling, which shows that the destructor blocked until the
// program had finished.
void TestAutoUpdater::destructorWaitsForTheRun()
{
    AgentFixture agent;
    QVERIFY(agent.isValid());
    const QString marker = agent.path(QStringLiteral("installed"));
    QVERIFY(agent.setScript({"install sleep 1000", "install touch " + marker, "install exit 0"}));
    auto updater = makeUpdater(agent, false);
    QCOMPARE(updater->install(), 0); // posted
    QTRY_COMPARE(agent.runCount(), 1);
    QVERIFY(!QFile::exists(marker));
    updater.reset();
    QVERIFY(QFile::exists(marker));
}

void TestAutoUpdater::destroyedAsSoonAsBuilt()
{
    // The worker's thread may not have started its loop yet when its owner
    // goes: the destructor must not wait for a loop nobody will end.
    for (int i = 0; i < 20; ++i) {
        // Built without makeUpdater() and without a fixture, because no program is meant to run
        // here.
        auto updater = std::make_unique<AutoUpdater>(kProgramName, kProgramVersion,
                                                     kOfflineSource, false);
        // The dialog exists as soon as the constructor returns and is gone when the destructor
        // does, so neither is polled for. Odd rounds, 10 of the 20, also leave a check waiting in
        // the queue.
        QVERIFY(updaterDialog());
        if (i % 2)
            updater->checkForUpdate(); // posted, never handled
        updater.reset();
        QVERIFY(!updaterDialog());
    }
}

void TestAutoUpdater::checkTimer()
{
    AgentFixture agent;
    QVERIFY(agent.isValid());
    QVERIFY(agent.setScript({"check exit 0"}));
    auto updater = makeUpdater(agent, false);
    updater->setCheckForUpdateInterval(50);
    // At 50 ms more than one check may have run before the poll looks, so the count is only
    // bounded from below. The interval of 0 that follows stops the timer.
    QTRY_VERIFY(agent.runCount() >= 1);
    updater->setCheckForUpdateInterval(0);
    QCOMPARE(agent.runs().first().first(), QStringLiteral("--check"));
    QTRY_COMPARE(installButton()->text(), QStringLiteral("Re-install"));
}

// The interval is given in milliseconds as a quint64, while a Qt timer takes an int, so larger
// values have to stop at INT_MAX, 2147483647 ms or almost 25 days. Plain narrowing would turn 2^32
// into 0, which means "stop", and all bits set into -1.
void TestAutoUpdater::checkIntervalClamped_data()
{
    QTest::addColumn<quint64>("interval");
    QTest::addColumn<quint64>("effective");

    QTest::newRow("zero-stops") << quint64(0) << quint64(0);
    QTest::newRow("one-hour") << quint64(3600000) << quint64(3600000);
    QTest::newRow("int-max") << quint64(INT_MAX) << quint64(INT_MAX);
    QTest::newRow("just-above-int-max") << quint64(INT_MAX) + 1 << quint64(INT_MAX);
    QTest::newRow("two-to-the-32") << (quint64(1) << 32) << quint64(INT_MAX);
    QTest::newRow("all-bits") << ~quint64(0) << quint64(INT_MAX);
}

void TestAutoUpdater::checkIntervalClamped()
{
    QFETCH(quint64, interval);
    QFETCH(quint64, effective);

    AutoUpdaterHelper worker(kProgramName, kProgramVersion, kOfflineSource, true);
    // Starts from a known one-hour interval, so the "zero-stops" row shows a real change to 0 and
    // not just a value that was there from the beginning.
    worker.setCheckForUpdateInterval(3600000);
    worker.setCheckForUpdateInterval(interval);
    QCOMPARE(worker.checkForUpdateInterval(), effective);
}

void TestAutoUpdater::overHttpsNewerReleaseInstalls()
{
    QVERIFY(TestCerts::available());
    AgentFixture agent;
    QVERIFY(agent.isValid());
    // The fake finds the authority through its environment, which a child process receives when it
    // starts, so this has to come before the first run.
    agent.trustCertificateAuthority(TestCerts::caCertPath());
    const QString installed = QDir(agent.targetFolder()).filePath(QStringLiteral("brimwell.bin"));
    QVERIFY(writeFile(installed, "release 5.2.3.0"));

    // 20000 different numbers, about 186 kB in all. Because no number repeats, a lost or misplaced
    // piece would show in the final comparison.
    QByteArray package;
    for (int i = 0; i < 20000; ++i)
        package += QByteArray::number(i * 7919) + ' ';
    TestHttpServer server;
    // The package and the notes are named relative to the description's own address:
    // "notes/5.3.0.0.html" has to become "/brimwell/notes/5.3.0.0.html", which the link check
    // below confirms.
    server.setRoute("/brimwell/update.ini",
                    TestHttpResponse::ok("version=5.3.0.0\npackage=Brimwell-5.3.0.0.bin\nsha256="
                                         + sha256Hex(package)
                                         + "\nfile=brimwell.bin\nnotes=notes/5.3.0.0.html\n"));
    server.setRoute("/brimwell/Brimwell-5.3.0.0.bin", TestHttpResponse::ok(package));
    QVERIFY(server.startHttps());
    const QString source = server.url("/brimwell/update.ini").toString();

    // The program running this test and the built fake both lie outside the target folder. Their
    // digests are compared again at the end, so an install that wrote to the wrong place would be
    // noticed.
    const QString testBinary = QCoreApplication::applicationFilePath();
    const QByteArray testBinaryDigest = fileDigest(testBinary);
    const QByteArray builtAgentDigest = fileDigest(AgentFixture::builtAgent());
    LogCapture log;
    {
        auto updater = makeUpdater(agent, false, source);
        updater->checkForUpdate();
        // Allows 30 seconds in place of the macro's default of five, since this check really goes
        // over HTTPS.
        QTRY_COMPARE_WITH_TIMEOUT(installButton()->text(), QStringLiteral("Update"), 30000);
        QTRY_VERIFY(updaterDialog()->isVisible());
        QCOMPARE(plainText(infoLabel()->text()),
                 QStringLiteral("Version 5.3.0.0 is available (Release notes)"));
        QCOMPARE(anchors(infoLabel()->text()),
                 QStringList{server.url("/brimwell/notes/5.3.0.0.html").toString()});
        QVERIFY(saveScreenshot(updaterDialog(), QStringLiteral("autoupdater-update")));
    }
    // The check only reports the new release; the installed file must still be the old one.
    QCOMPARE(readFile(installed), QByteArray("release 5.2.3.0"));

    // This variable hides the console() helper for the rest of the function. In console mode
    // install() returns when the program has ended, so the file can be compared right after it.
    auto console = makeUpdater(agent, true, source);
    QCOMPARE(console->install(), 0);
    QCOMPARE(readFile(installed), package);
    // Hidden files are listed as well, so a temporary file left beside the installed one would
    // fail this.
    QCOMPARE(QDir(agent.targetFolder()).entryList(QDir::Files | QDir::Hidden),
             QStringList{"brimwell.bin"});
    QCOMPARE(agent.runCount(), 2);
    // There were two runs but one download: the check read the description without fetching the
    // package.
    QVERIFY(server.requestsTo("/brimwell/Brimwell-5.3.0.0.bin").size() == 1);
    QVERIFY(log.texts(LOGLEVEL::ERROR).isEmpty());

    QCOMPARE(fileDigest(testBinary), testBinaryDigest);
    QCOMPARE(fileDigest(AgentFixture::builtAgent()), builtAgentDigest);
    // The file must not turn up beside the test program either, nor, as checked next, in the build
    // folder.
    QVERIFY(!QFile::exists(QFileInfo(testBinary).dir().filePath(QStringLiteral("brimwell.bin"))));
    QVERIFY(!QFile::exists(QDir(QStringLiteral(BRIMWELL_BINARY_DIR)).filePath(QStringLiteral("brimwell.bin"))));
}

// The server offers a package whose digest differs from the one in its description. The install is
// tried from the dialog and then in console mode, and the old file has to survive both.
void TestAutoUpdater::overHttpsDigestMismatchKeepsTarget()
{
    QVERIFY(TestCerts::available());
    AgentFixture agent;
    QVERIFY(agent.isValid());
    agent.trustCertificateAuthority(TestCerts::caCertPath());
    const QString installed = QDir(agent.targetFolder()).filePath(QStringLiteral("brimwell.bin"));
    // The explicit length keeps the NUL inside the text, where a conversion from a plain C string
    // would stop. It counts 16 bytes up to the line feed, the NUL, the 6 letters and the literal's
    // closing NUL: 24.
    const QByteArray old("release 5.2.3.0\n\0binary", 24);
    QVERIFY(writeFile(installed, old));

    TestHttpServer server;
    // The digest is that of a different text from the one served as /pkg.bin, so the download
    // works and only the comparison fails.
    server.setRoute("/update.ini",
                    TestHttpResponse::ok("version=5.3.0.0\npackage=/pkg.bin\nsha256="
                                         + sha256Hex("the package that was signed off")
                                         + "\nfile=brimwell.bin\n"));
    server.setRoute("/pkg.bin", TestHttpResponse::ok("a package someone swapped in"));
    QVERIFY(server.startHttps());
    const QString source = server.url("/update.ini").toString();

    {
        auto updater = makeUpdater(agent, false, source);
        updater->checkForUpdate();
        QTRY_COMPARE_WITH_TIMEOUT(installButton()->text(), QStringLiteral("Update"), 30000);
        QVERIFY(QTest::qWaitForWindowExposed(updaterDialog()));
        QTest::mouseClick(installButton(), Qt::LeftButton);
        // A click hands back no result, so the error line in the console is what tells the test
        // that the install has failed.
        QTRY_VERIFY_WITH_TIMEOUT(
            consoleLines().join(QLatin1Char('\n')).contains(
                QLatin1String("red:Error: package digest mismatch")),
            30000);
        // Opens the console, so the error line is part of the screenshot.
        terminalBox()->setChecked(true);
        QVERIFY(saveScreenshot(updaterDialog(), QStringLiteral("autoupdater-digest-mismatch")));
    }
    QCOMPARE(readFile(installed), old);

    auto console = makeUpdater(agent, true, source);
    // Console mode passes on the program's exit code, which is 4 for this mismatch.
    QCOMPARE(console->install(), 4);
    QCOMPARE(readFile(installed), old);
    // The rejected package must leave nothing behind in the target folder, hidden files included.
    QCOMPARE(QDir(agent.targetFolder()).entryList(QDir::Files | QDir::Hidden),
             QStringList{"brimwell.bin"});
}

void TestAutoUpdater::refusals_data()
{
    QTest::addColumn<QString>("program"); // under the fixture's folder unless absolute or "="
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("error"); // the start of the one ERROR line

    QTest::newRow("missing-program") << "absent/UpgradeAgent" << kOfflineSource
                                     << "The updater program \"";
    // After the "=" is removed the path is relative. The working folder does hold a runnable
    // program of that name, so the refusal is due to the path and not to a missing file.
    QTest::newRow("relative-path") << "=UpgradeAgent" << kOfflineSource
                                   << "The updater program path \"UpgradeAgent\" is not absolute";
    QTest::newRow("not-executable") << "plain/UpgradeAgent" << kOfflineSource
                                    << "The updater program \"";
    QTest::newRow("a-folder") << "plain" << kOfflineSource << "The updater program \"";
    // Nothing is left after the "=", so the updater is given an empty path.
    QTest::newRow("empty-path") << "=" << kOfflineSource
                                << "The updater program's folder is unknown";
    // From here to "no-source" the program itself is usable and the source is the reason for
    // refusal: plain HTTP, a local file, and no address at all.
    QTest::newRow("http-source") << "UpgradeAgent" << "http://updates.example/update.ini"
                                 << "The update description \"http://updates.example/update.ini\"";
    QTest::newRow("file-source") << "UpgradeAgent" << "file:///tmp/update.ini"
                                 << "The update description \"file:///tmp/update.ini\"";
    QTest::newRow("no-source") << "UpgradeAgent" << QString() << "The update description \"\"";
    // This file exists and may be executed, so it gets past the checks on the path and fails only
    // when it is started. Hence the different message.
    QTest::newRow("unstartable") << "broken/UpgradeAgent" << kOfflineSource
                                 << "Cannot start the updater program \"";
}

// Each row must end in -3 with a single ERROR line and no run in the fake's log. Console mode is
// used because install() then returns the result directly.
void TestAutoUpdater::refusals()
{
    QFETCH(QString, program);
    QFETCH(QString, source);
    QFETCH(QString, error);

    AgentFixture agent;
    QVERIFY(agent.isValid());
    QVERIFY(agent.setScript({"any exit 0"}));
    // A copy that may not be run, and one whose interpreter does not exist.
    const QString plain = agent.path(QStringLiteral("plain/UpgradeAgent"));
    // QFile::copy() does not create missing folders.
    QVERIFY(QDir().mkpath(QFileInfo(plain).path()));
    QVERIFY(QFile::copy(agent.program(), plain));
    // The copy takes over the program's execute permission, so it is removed again here.
    QVERIFY(QFile::setPermissions(plain, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                             | QFile::ReadOther));
    const QString broken = agent.path(QStringLiteral("broken/UpgradeAgent"));
    QVERIFY(writeFile(broken, "#!/nonexistent/interpreter\n"));
    QVERIFY(QFile::setPermissions(broken, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    const QString path = program.startsWith(QLatin1Char('=')) ? program.mid(1)
                                                              : agent.path(program);
    // Declared after the agent and therefore destroyed before it: the process leaves the temporary
    // folder before that folder is deleted.
    WorkingFolder inAgentFolder(agent.folder());
    LogCapture log;
    auto updater = makeUpdater(agent, true, source);
    updater->setAutoUpdaterBinaryPath(path);
    QCOMPARE(updater->install(), -3);
    const QStringList errors = log.texts(LOGLEVEL::ERROR);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().startsWith(error), qPrintable(errors.first()));
    QCOMPARE(agent.runCount(), 0);
}

// Checks the default program path. A runnable UpgradeAgent lies in the working folder as bait, and
// an updater that looked there would add an entry to the run log.
void TestAutoUpdater::workingFolderProgramNeverRun()
{
    AgentFixture agent;
    QVERIFY(agent.isValid());
    QVERIFY(agent.setScript({"any exit 1"}));
    WorkingFolder inAgentFolder(agent.folder());
    LogCapture log;
    {
        // Built directly, because makeUpdater() would replace the default path under test.
        AutoUpdater updater(kProgramName, kProgramVersion, kOfflineSource, true);
        // The expected path is the test program's own folder with symbolic links resolved.
        const QString expected = QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath()
                                 + QStringLiteral("/UpgradeAgent");
        QCOMPARE(updater.getAutoUpdaterBinaryPath(), expected);
        QCOMPARE(updater.install(), -3);
    }
    {
        AutoUpdater updater(kProgramName, kProgramVersion, kOfflineSource, false);
        updater.checkForUpdate();
        QTRY_VERIFY(log.contains(LOGLEVEL::ERROR, "Unknown return code -3"));
    }
    // The console install logs its refusal. The dialog check logs its refusal and then the unknown
    // return code -3, which makes three lines.
    QCOMPARE(log.texts(LOGLEVEL::ERROR).size(), 3);
    QCOMPARE(agent.runCount(), 0);
}

// A program that cannot start gives -3, and the dialog must not take that for the 0 of a current
// release: the button stays hidden and does not offer a re-install.
void TestAutoUpdater::unstartableProgramIsNoCurrentRelease()
{
    AgentFixture agent;
    QVERIFY(agent.isValid());
    const QString broken = agent.path(QStringLiteral("broken"));
    QVERIFY(writeFile(broken, "#!/nonexistent/interpreter\n"));
    QVERIFY(QFile::setPermissions(broken, QFile::ReadOwner | QFile::ExeOwner));
    LogCapture log;
    auto updater = makeUpdater(agent, false);
    updater->setAutoUpdaterBinaryPath(broken);
    updater->checkForUpdate();
    QTRY_VERIFY(log.contains(LOGLEVEL::ERROR, "Unknown return code -3"));
    // Delivers what the worker has already posted to the dialog, so a late change to the button
    // would be seen by the checks below.
    QCoreApplication::processEvents();
    QVERIFY(installButton()->isHidden());
    QVERIFY(installButton()->text() != QLatin1String("Re-install"));
}

// Pairs the levels of the two enums by name. They are stored as int, so neither enum has to be
// known to Qt's meta-type system, and logChannel() casts them back.
void TestAutoUpdater::logChannel_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("hubLevel");

    QTest::newRow("fatal") << int(Logger::Fatal) << int(LOGLEVEL::FATAL);
    QTest::newRow("error") << int(Logger::Error) << int(LOGLEVEL::ERROR);
    QTest::newRow("warning") << int(Logger::Warning) << int(LOGLEVEL::WARNING);
    QTest::newRow("info") << int(Logger::Info) << int(LOGLEVEL::INFO);
    QTest::newRow("debug") << int(Logger::Debug) << int(LOGLEVEL::DEBUG);
    QTest::newRow("trace") << int(Logger::Trace) << int(LOGLEVEL::TRACE);
}

void TestAutoUpdater::logChannel()
{
    QFETCH(int, level);
    QFETCH(int, hubLevel);

    AutoUpdater updater(kProgramName, kProgramVersion, kOfflineSource, true);
    LogHandler *channel = updater.getLogHandler();
    QVERIFY(channel);
    QCOMPARE(channel->category(), QStringLiteral("UpgradeLog"));
    // Capturing starts after the updater has been built, so the comparison with exactly one line
    // is not upset by what its construction may log.
    LogCapture log;
    // The tag and the percent sign would be altered if the text were treated as markup or as a
    // format string on its way.
    channel->logMessage(Logger::LogLevel(level), QStringLiteral("Updater says <hi> 100%"));
    QCOMPARE(log.lines(), QStringList{LogCapture::line(LOGLEVEL(hubLevel),
                                                       QStringLiteral("Updater says <hi> 100%"))});
}

// setupUi() names the dialog only if it has no name yet. The default in the second row is the name
// that updaterDialog() searches for.
void TestAutoUpdater::formKeepsPresetName_data()
{
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QString>("name");

    QTest::newRow("named-before") << "myUpdateDialog" << "myUpdateDialog";
    QTest::newRow("unnamed") << QString() << "AutoUpdater";
}

void TestAutoUpdater::formKeepsPresetName()
{
    QFETCH(QString, preset);
    QFETCH(QString, name);

    QDialog dialog;
    dialog.setObjectName(preset);
    Ui::AutoUpdater form;
    form.setupUi(&dialog);
    QCOMPARE(dialog.objectName(), name);
}

void TestAutoUpdater::formStartsWithDisabledUpdate()
{
    // The icons come with the self-updater: building one registers them.
    AutoUpdaterHelper worker(kProgramName, kProgramVersion, kOfflineSource, true);
    QDialog dialog;
    Ui::AutoUpdater form;
    form.setupUi(&dialog);
    QVERIFY(!form.m_pkInstall->isEnabled());
    // The ampersand marks the keyboard shortcut. A finished check sets "Update" without it, so the
    // form's initial text cannot satisfy the polls for that word.
    QCOMPARE(form.m_pkInstall->text(), QStringLiteral("&Update"));
    QVERIFY(!dialog.windowIcon().isNull());
    QVERIFY(!form.label->pixmap().isNull());
}

// Enter and Return are listed with Escape because they too have to dismiss the dialog, not accept
// it.
void TestAutoUpdater::formRejects_data()
{
    QTest::addColumn<int>("key"); // 0: click Cancel

    QTest::newRow("cancel-clicked") << 0;
    QTest::newRow("enter") << int(Qt::Key_Enter);
    QTest::newRow("return") << int(Qt::Key_Return);
    QTest::newRow("escape") << int(Qt::Key_Escape);
}

void TestAutoUpdater::formRejects()
{
    QFETCH(int, key);

    QDialog dialog;
    Ui::AutoUpdater form;
    form.setupUi(&dialog);
    // Both spies are connected before the dialog is shown, so no signal is missed.
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // 0 is no real key in this table and selects the mouse click.
    if (key == 0)
        QTest::mouseClick(form.m_pkClose, Qt::LeftButton);
    else
        QTest::keyClick(&dialog, Qt::Key(key));
    // Exactly one rejection: a key handled both by the dialog and by its button would give two.
    QCOMPARE(rejected.count(), 1);
    QCOMPARE(accepted.count(), 0);
    QVERIFY(!dialog.isVisible());
}

void TestAutoUpdater::untickingTerminalShrinksDialog()
{
    AgentFixture agent;
    QVERIFY(agent.isValid());
    auto updater = makeUpdater(agent, false);
    updater->setVisible(true);
    QTRY_VERIFY(updaterDialog() && updaterDialog()->isVisible());
    QDialog *dialog = updaterDialog();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QCheckBox *terminal = terminalBox();
    // The updater closes the terminal as it builds the dialog.
    QVERIFY(!terminal->isChecked());
    QVERIFY(console()->isHidden());

    terminal->setFocus();
    // Space toggles the focused box as a user would, which tests the keyboard route as well as the
    // signal behind it.
    QTest::keyClick(terminal, Qt::Key_Space);
    QVERIFY(terminal->isChecked());
    // The layout follows in later events, so visibility and sizes are polled until the dialog has
    // grown around the console.
    QTRY_VERIFY(console()->isVisible());
    QTRY_VERIFY(console()->height() >= 300);
    QTRY_VERIFY(dialog->height() > console()->height());
    // Both sizes are recorded while the console is open; the expected size after closing it is
    // worked out from them.
    const QSize opened = dialog->size();
    const QSize consoleSize = console()->size();
    QVERIFY(saveScreenshot(dialog, QStringLiteral("autoupdater-terminal")));

    QTest::keyClick(terminal, Qt::Key_Space);
    QVERIFY(!terminal->isChecked());
    QVERIFY(console()->isHidden());
    // The dialog gives back the console's height in full, and its width down to a floor of 550.
    // With a dialog 900 wide and a console 880 wide, the difference is 20, so 550 applies.
    QTRY_COMPARE(dialog->size(), QSize(qMax(550, opened.width() - consoleSize.width()),
                                       opened.height() - consoleSize.height()));
}

QTEST_MAIN(TestAutoUpdater)
#include "tst_autoupdater.moc"
