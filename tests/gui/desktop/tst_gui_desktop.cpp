// The desktop program: the program object's desktop road in this process
// (start-up lines, the disk-space boundary, a missing adb, closing during a
// flash), the text dialog's title and size rules, and the real `brimwell`
// run as a child process against fake phones.
#include "app/program/brimwell.h"
#include "app/program/programentry.h"
#include "app/settings/toolconst.h"
#include "core/engine/flashmanager.h"
#include "core/runtime/flashmanagerapplication.h"
#include "core/runtime/fmconst.h"
#include "gui/window/commandlinetextdialog.h"
#include "gui/pages/flashbasicwidget.h"
#include "gui/window/mainwindow.h"
#include "gui/window/mainwindowhost.h"
#include "gui/device/qphonewidget.h"
#include "gui/widgets/startstoppushbutton.h"
#include "tests/core/engine/enginetesthelpers.h"
#include "tests/core/engine/fakeusbphones.h"
#include "tests/fakes/fakephones.h"
#include "tests/gui/support/modalanswerer.h"
#include "tests/platform/fakesysfs/fakesysfs.h"
#include "tests/support/logcapture.h"
#include "tests/support/testfiles.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <memory>

namespace {

// Two minutes, in milliseconds. runProgram() gives up on a child that has not finished by then and
// kills it, so a stuck program fails one test and does not block the whole run.
constexpr int kRunMs = 120000;

// A log line's time and tag: "12/27/26 09:40:01.123  ERROR  : ".
const QRegularExpression kLogLineStart(
    QStringLiteral(R"(^\d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3}  [A-Z ]{7}: )"));

// Points at the application object on the stack of main(). It is null until main() sets it, which
// happens before QTest::qExec() runs the first test, and nothing here deletes it.
FlashManagerApplication *s_application = nullptr;

FlashManagerApplication *application()
{
    return s_application;
}

// The path is joined at compile time from the BRIMWELL_BINARY_DIR macro, which must therefore
// expand to a string literal. initTestCase() checks that an executable really is there.
QString programPath()
{
    return QStringLiteral(BRIMWELL_BINARY_DIR "/bin/brimwell");
}

// What one child run left behind. The defaults describe a run that never got going: runProgram()
// returns them untouched when the home cannot be prepared or the process does not start, so
// callers test exited and crashed before they trust code, out or err.
struct Run
{
    bool exited = false;
    bool crashed = false;
    int code = -1;
    QString out;
    QString err;
};

// A private HOME whose option files point adb and fastboot at the fakes.
bool prepareHome(const QString &home)
{
    const QString flasher = home + QStringLiteral("/.flasher");
    if (!QDir().mkpath(flasher))
        return false;
    // With IniFormat the part of a key before the slash becomes the section, so both values land
    // under [Tools] in the option file.
    QSettings tools(flasher + QStringLiteral("/.externalTools.opt"), QSettings::IniFormat);
    tools.setValue(QStringLiteral("Tools/adb"), FakePhones::adbPath());
    tools.setValue(QStringLiteral("Tools/fastboot"), FakePhones::fastbootPath());
    // Writes the file out now, since the child process reads it from disk. status() is asked after
    // the sync so that a failed write turns into a false return.
    tools.sync();
    return tools.status() == QSettings::NoError;
}

// Builds a flash file with one configuration that starts in "mos" and one mandatory adb command.
// The command text replaces %1 without JSON escaping, so it must not contain double quotes or
// backslashes.
QString mosFlashJson(const QString &command)
{
    return QStringLiteral("{\"flash\": {\"version\": \"2.1\", \"osplatform\": \"android\",\n"
                          "  \"configurations\": {\"cfg\": {\"name\": \"Run\", \"startState\": "
                          "\"mos\", \"default\": true}},\n  \"commands\": [{\"tool\": \"adb\", "
                          "\"args\": \"%1\", \"timeout\": 600000, \"retry\": 1, "
                          "\"description\": \"run\", \"mandatory\": true}]}}\n")
        .arg(command);
}

} // namespace

// QTest runs the private slots in the order they are declared and calls init() and cleanup()
// around each data row as well, so rows do not share fake phones or scratch files. A slot ending
// in _data supplies the rows for the slot it is named after.
class TestDesktop final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void desktopStartUp_data();
    void desktopStartUp();
    void closingDuringAFlashStopsItAndEndsWithZero();
    void textDialogTitle_data();
    void textDialogTitle();
    void textDialogPlacement_data();
    void textDialogPlacement();
    void textDialogFitsItsScreen();
    void programShowsItsWindowAndEnds();
    void programRefusals_data();
    void programRefusals();
    void programWithoutDisplaySaysSo_data();
    void programWithoutDisplaySaysSo();

private:
    Run runProgram(const QStringList &arguments, const QMap<QString, QString> &environment,
                   bool display = true);

    // Members are destroyed in reverse order, so m_phones goes before the m_world and m_sysfs it
    // was built from, the same order cleanup() uses.
    std::unique_ptr<QTemporaryDir> m_scratch;
    std::unique_ptr<FakePhones> m_world;
    std::unique_ptr<FakeSysfs> m_sysfs;
    std::unique_ptr<FakeUsbPhones> m_phones;
};

// A failed check here makes QTest skip the test functions, so a program that was not built shows
// up as one clear failure instead of a failure in each child run.
void TestDesktop::initTestCase()
{
    ProgramEntry::setApplicationIdentity();
    ToolConst::Init();
    QVERIFY(QFileInfo(programPath()).isExecutable());
}

// Builds the fake world from the bottom up: the phones and the sysfs tree first, then the
// FakeUsbPhones object that takes both. Setting the two tools again here also undoes the
// "without-adb" row, which points adb at a script that fails.
void TestDesktop::init()
{
    // Qt prints this warning when connectSlotsByName() meets an on_<object>_<signal> slot that
    // fits no child object. Such a slot would silently stay unconnected, so the warning is turned
    // into a test failure.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("No matching signal")));
    m_scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(m_scratch->isValid());
    m_world = std::make_unique<FakePhones>();
    m_sysfs = std::make_unique<FakeSysfs>();
    QVERIFY(m_world->isValid() && m_sysfs->isValid());
    // From here on this process looks at the fake tree. Child processes get it separately, through
    // applyTo() in runProgram().
    m_sysfs->setRootForProcess();
    m_phones = std::make_unique<FakeUsbPhones>(*m_world, *m_sysfs);
    m_phones->follow();
    QVERIFY(FMConst::setTool(QStringLiteral("adb"), FakePhones::adbPath()));
    QVERIFY(FMConst::setTool(QStringLiteral("fastboot"), FakePhones::fastbootPath()));
}

void TestDesktop::cleanup()
{
    // m_phones was constructed with references to the other two objects, so it has to go first.
    m_phones.reset();
    m_sysfs.reset();
    m_world.reset();
    m_scratch.reset();
}

// --- The program object in desktop mode --------------------------------------

void TestDesktop::desktopStartUp_data()
{
    QTest::addColumn<qint64>("freeBytes");
    QTest::addColumn<bool>("adbFound");
    QTest::addColumn<int>("diskLevel");
    QTest::addColumn<QString>("diskText");
    QTest::addColumn<bool>("statusServer");
    // The warning limit is inclusive: 3 * 1024 * 1024 * 1024 = 3221225472 bytes still warns, and
    // the next row, one byte above it, gives the plain INFO line.
    QTest::newRow("exactly-3-GiB-warns") << Q_INT64_C(3221225472) << true << int(LOGLEVEL::WARNING)
                                         << "You only have 3.00 GB of disk space left on drive "
                                         << false;
    QTest::newRow("one-byte-more-informs") << Q_INT64_C(3221225473) << true << int(LOGLEVEL::INFO)
                                           << "Disk space available on drive " << false;
    // A negative count stands for a free space that could not be found out. It must not be taken
    // for a very full disk: the row expects a DEBUG line and no warning text.
    QTest::newRow("unknown-free-space") << Q_INT64_C(-1) << true << int(LOGLEVEL::DEBUG)
                                        << "Failed to check available disk space" << false;
    QTest::newRow("without-adb") << Q_INT64_C(8589934592) << false << int(LOGLEVEL::INFO)
                                 << "Disk space available on drive " << false;
    QTest::newRow("with-status-server") << Q_INT64_C(8589934592) << true << int(LOGLEVEL::INFO)
                                        << "Disk space available on drive " << true;
}

// Takes the program object through start-up, its window and its end inside this process, then
// reads the captured log. The log, the list of drives and the exit code live outside the inner
// block, so the checks run after the program object is gone and also see what it logged while
// ending.
void TestDesktop::desktopStartUp()
{
    QFETCH(qint64, freeBytes);
    QFETCH(bool, adbFound);
    QFETCH(int, diskLevel);
    QFETCH(QString, diskText);
    QFETCH(bool, statusServer);
    // Loopback, any free port: the desktop's status server listens while it runs.
    ToolConst::setStatusServerListenAddress(QStringLiteral("127.0.0.1"));
    ToolConst::setStatusServerListenPort(0);
    ToolConst::setStatusServerEnabled(statusServer);
    // A program that is no adb (it fails every call) counts as missing.
    if (!adbFound) {
        // The script needs its execute permission, so that it can be started and then fail with 1.
        // That makes the row about a program that runs but is not adb, not about a path that leads
        // nowhere.
        const QString notAdb = m_scratch->filePath(QStringLiteral("not-adb"));
        QVERIFY(writeFile(notAdb, "#!/bin/sh\nexit 1\n"));
        QVERIFY(QFile::setPermissions(notAdb, QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ExeOwner));
        QVERIFY(FMConst::setTool(QStringLiteral("adb"), notAdb));
    }
    // Some of the lines checked below are logged at TRACE or DEBUG. The level is shared by the
    // whole process, which is why the end of the test sets it back to INFO.
    MessageHandler::instance()->setLogLevel(LOGLEVEL::TRACE);
    LogCapture capture;
    QStringList askedFor;
    int code = -1;
    {
        Brimwell program;
        auto host = std::make_unique<MainWindowHost>();
        // Keeps a plain pointer for the checks, because the next line moves ownership of the host
        // into the program. It must not be used after the inner block ends.
        MainWindowHost *windows = host.get();
        program.setDesktopHost(std::move(host));
        // Stands in for the real disk query and notes which drive was asked about. The host and
        // this provider are both set before init(), which does the start-up work. The lambda
        // refers to local variables, so these must outlive the program object.
        program.setDiskFreeBytesProvider([&](const QString &drive) {
            askedFor << drive;
            return freeBytes;
        });
        auto *app = application();
        QCOMPARE(program.init(app, true), 0);

        QVERIFY(windows->window());
        QVERIFY(windows->window()->isVisible());
        QCOMPARE(windows->window()->size(), QSize(1024, 768));
        QCOMPARE(windows->window()->windowTitle(), QStringLiteral("Brimwell 5.2.3.0"));
        // init() moves the working directory of the whole process to the application's directory.
        // Paths used after this point should be absolute, as those from m_scratch are.
        QCOMPARE(QDir::currentPath(), QCoreApplication::applicationDirPath());

        // The window runs its loop; closing it ends the loop with 0.
        QTimer::singleShot(0, windows->window(), [windows] { windows->window()->close(); });
        code = QCoreApplication::exec();
    }
    QCOMPARE(code, 0);
    // The free space is queried once in the whole run, and the drive name ends in a slash. The
    // same name is looked for in the TEMP folder line further down.
    QCOMPARE(askedFor.size(), 1);
    QVERIFY(askedFor.at(0).endsWith(QLatin1Char('/')));

    QCOMPARE(capture.count(LOGLEVEL::INFO, QStringLiteral("Brimwell V 5.2.3.0 x86 External (build on ")), 1);
    QCOMPARE(capture.count(LOGLEVEL::INFO, QStringLiteral("Using ")), 2);
    QCOMPARE(capture.count(LOGLEVEL::INFO, QStringLiteral("OS version detected: ")), 1);
    // Exactly one side shows up per row: the "disabled" line when the server is off, or the two
    // stopping lines when it is on. The odd spelling "stoppped" is the text the log must contain,
    // so correcting it here alone breaks the test.
    QCOMPARE(capture.contains(LOGLEVEL::TRACE, QStringLiteral("Status server disabled")),
             !statusServer);
    QCOMPARE(capture.contains(LOGLEVEL::DEBUG, QStringLiteral("Stopping status server")),
             statusServer);
    QCOMPARE(capture.contains(LOGLEVEL::DEBUG, QStringLiteral("Status server stoppped")),
             statusServer);
    QCOMPARE(capture.count(LOGLEVEL::TRACE, QStringLiteral("Resetting working directory to ")), 1);
    QCOMPARE(capture.count(LOGLEVEL::DEBUG, QStringLiteral("TEMP folder location: drive ") +
                                                askedFor.value(0) + QStringLiteral(" ('")),
             1);
    // The count of one holds for the level as well as the text, so the boundary rows fail if the
    // right message comes out at the wrong level.
    QCOMPARE(capture.count(LOGLEVEL(diskLevel), diskText), 1);
    if (diskLevel == int(LOGLEVEL::WARNING))
        QVERIFY(capture.texts(LOGLEVEL::WARNING).filter(diskText).value(0).endsWith(
            QStringLiteral(". Without enough disk space, device flash may fail.")));
    const QString missing = QStringLiteral("Can not find Android adb and fastboot applications; "
                                           "Please check the path of adb and fastboot in the "
                                           "option panel");
    QCOMPARE(capture.contains(LOGLEVEL::ERROR, missing), !adbFound);
    QCOMPARE(capture.contains(LOGLEVEL::INFO, QStringLiteral("Adb and fastboot binaries OK")),
             adbFound);
    QVERIFY(capture.contains(LOGLEVEL::DEBUG, QStringLiteral("Exiting Brimwell")));
    // The start-up order.
    const QStringList texts = capture.allTexts();
    // Gives the index of the first log text that starts with the prefix, or -1 if there is none.
    // As -1 is less than any index, a missing line on the left of a comparison would pass, so the
    // order checks depend on the presence checks above them.
    auto at = [&texts](const QString &prefix) {
        for (int i = 0; i < texts.size(); ++i) {
            if (texts.at(i).startsWith(prefix))
                return i;
        }
        return -1;
    };
    QVERIFY(at("Brimwell V ") < at("TEMP folder location"));
    QVERIFY(at("TEMP folder location") < at(adbFound ? "Adb and fastboot" : "Can not find"));
    QVERIFY(at(adbFound ? "Adb and fastboot" : "Can not find") < at("Exiting Brimwell"));
    MessageHandler::instance()->setLogLevel(LOGLEVEL::INFO);
    ToolConst::setStatusServerEnabled(false);
}

// Starts a flash whose adb command never returns, closes the window, answers the question with
// Yes, and expects the loop to end with 0 and the flash to stop. The phone R1 begins in "mos", the
// start state named in the flash file.
void TestDesktop::closingDuringAFlashStopsItAndEndsWithZero()
{
    QVERIFY(m_phones->addPhone(QStringLiteral("R1"), QStringLiteral("mos"), QStringLiteral("1-1")));
    // The pattern "shell echo*" covers the command "shell echo stuck" in the flash file written
    // below. If one of the two is changed, the other must follow, or the command would no longer
    // hang.
    m_world->addFault(QStringLiteral("R1"), FakePhones::Fault::hang(QStringLiteral("shell echo*")));
    const QString flash = m_scratch->filePath(QStringLiteral("hang.json"));
    QVERIFY(writeFile(flash, mosFlashJson(QStringLiteral("shell echo stuck")).toUtf8()));

    int code = -1;
    // Declared outside the block although it watches the engine, so it would outlive the program
    // object if it were not reset by hand before the block ends.
    std::unique_ptr<EngineEvents> events;
    LogCapture capture;
    {
        Brimwell program;
        auto host = std::make_unique<MainWindowHost>();
        MainWindowHost *windows = host.get();
        program.setDesktopHost(std::move(host));
        QCOMPARE(program.init(application(), true), 0);
        MainWindow *window = windows->window();
        // The cast is unchecked, so the global must really hold a FlashManager. It is read after
        // init(), and the check that follows stops the test if it is still null.
        auto *engine = static_cast<FlashManager *>(FMConst::glob_flash_manager);
        QVERIFY(engine);
        events = std::make_unique<EngineEvents>(engine);

        auto *page = window->findChild<FlashBasicWidget *>(QStringLiteral("widgetFlashBasic"));
        page->loadLocalFile(flash);
        // Loading is waited for, not assumed: QTRY_VERIFY keeps the event loop turning until the
        // page has its flash file. The same goes for the phone's tile and the start button, since
        // clicking a disabled button does nothing.
        QTRY_VERIFY(page->getCurrentFlashFile());
        QTRY_VERIFY_WITH_TIMEOUT(!window->tiles().at(0)->isDisconnected() &&
                                     window->tiles().at(0)->isVisible(),
                                 30000);
        auto *start = window->findChild<StartStopPushButton *>(QStringLiteral("startFlashingMain"));
        QTRY_VERIFY(start->isEnabled());
        start->click();
        // Both conditions are needed before closing: the engine says it is flashing, and the start
        // event has reached this side. Closing earlier might not bring up the question that the
        // test is about.
        QTRY_VERIFY_WITH_TIMEOUT(engine->isDeviceFlashing() &&
                                     events->count(QStringLiteral("flashStarted")) > 0,
                                 30000);

        // The answer has to be arranged before the loop starts, because close() puts up a modal
        // question and does not return until that is answered. The zero timer makes the close
        // happen inside exec(), so there is a running loop for it to end.
        ModalAnswerer answerer;
        answerer.press(QMessageBox::Yes);
        QTimer::singleShot(0, window, [window] { window->close(); });
        code = QCoreApplication::exec();
        QVERIFY2(answerer.done(), qPrintable(answerer.error()));
        QCOMPARE(answerer.last().text,
                 QStringLiteral("One or more devices are flashing.\nDo you want to quit anyway?"));
        events.reset();
        // The hanging command was stopped: the flash ends while the engine
        // thread still runs, so deleting the program object cannot hang.
        QTRY_VERIFY_WITH_TIMEOUT(!engine->isDeviceFlashing(), 10000);
    }
    QCOMPARE(code, 0);
    QVERIFY(capture.contains(LOGLEVEL::DEBUG, QStringLiteral("Exiting Brimwell")));
}

// --- The text dialog ---------------------------------------------------------

void TestDesktop::textDialogTitle_data()
{
    // The rows fix the title rule: "--help" or "-h" among the arguments gives the longer title,
    // also next to another switch, and the other requests get the bare program name.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("title");
    QTest::newRow("help") << QStringList{"brimwell", "--help"}
                          << "Brimwell - Command Line Help";
    QTest::newRow("short-help") << QStringList{"brimwell", "-h"} << "Brimwell - Command Line Help";
    // The version text is the one shown, the title follows the switches.
    QTest::newRow("version-with-help") << QStringList{"brimwell", "--version", "--help"}
                                       << "Brimwell - Command Line Help";
    QTest::newRow("version") << QStringList{"brimwell", "--version"} << "Brimwell";
    QTest::newRow("error-code") << QStringList{"brimwell", "--get-error-code", "36"} << "Brimwell";
}

// Checks the title twice, from the static rule and from a real dialog, so the dialog cannot drift
// away from titleFor(). The text must arrive unchanged in a read-only field that does not wrap
// lines.
void TestDesktop::textDialogTitle()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, title);
    QCOMPARE(CommandLineTextDialog::titleFor(arguments), title);
    CommandLineTextDialog dialog(ProgramEntry::textRequest(arguments).text, arguments);
    QCOMPARE(dialog.windowTitle(), title);
    QVERIFY(dialog.textField()->isReadOnly());
    QCOMPARE(dialog.textField()->lineWrapMode(), QTextEdit::NoWrap);
    QCOMPARE(dialog.textField()->toPlainText(), ProgramEntry::textRequest(arguments).text);
}

void TestDesktop::textDialogPlacement_data()
{
    QTest::addColumn<QSize>("document");
    QTest::addColumn<QSize>("frameExtra");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("expected");
    // Width 400 + 15 + 9 + 9 + 2, height 300 + 15 + 30 + 9 + 9; the halves
    // (835 / 2, 631 / 2) rounded toward zero.
    QTest::newRow("fits") << QSize(400, 300) << QSize(10, 30) << QRect(0, 0, 1280, 1024)
                          << QRect(417, 315, 435, 363);
    // The document is far too large, so the result is the available area less the frame: 800 - 10
    // = 790 wide and 600 - 30 = 570 high, placed at the area's own corner (100, 50).
    QTest::newRow("clamped-to-the-screen") << QSize(4000, 3000) << QSize(10, 30)
                                           << QRect(100, 50, 800, 600)
                                           << QRect(100, 50, 790, 570);
    // The screen's origin has to be added after centring. Width 200 + 35 = 235 leaves 789, half of
    // that is 394, and 1920 + 394 = 2314. Height 100 + 63 = 163 leaves 605, whose half is 302.
    QTest::newRow("offset-screen-no-frame") << QSize(200, 100) << QSize(0, 0)
                                            << QRect(1920, 0, 1024, 768)
                                            << QRect(2314, 302, 235, 163);
}

void TestDesktop::textDialogPlacement()
{
    QFETCH(QSize, document);
    QFETCH(QSize, frameExtra);
    QFETCH(QRect, available);
    QFETCH(QRect, expected);
    // The measures are filled in by hand so the result does not depend on the style or fonts of
    // the machine. The scroll bar, button box and margin sizes here are the ones the expected
    // rectangles were added up from, so they change together.
    CommandLineTextDialog::Measures m;
    m.document = document;
    m.verticalScrollBarWidth = 15;
    m.horizontalScrollBarHeight = 15;
    m.buttonBoxHeight = 30;
    m.layoutMargins = QMargins(9, 9, 9, 9);
    m.frameExtra = frameExtra;
    QCOMPARE(CommandLineTextDialog::placement(m, available), expected);
}

// Joins the pure calculation to a real dialog: whatever measure() reports here, fit() must leave
// the dialog at the rectangle placement() gives for it.
void TestDesktop::textDialogFitsItsScreen()
{
    const QStringList arguments{"brimwell", "--help"};
    CommandLineTextDialog dialog(ProgramEntry::textRequest(arguments).text, arguments);
    const QRect available(40, 20, 700, 500);
    // Measured before fit(), so that the expected rectangle comes from the same starting state
    // that fit() works on.
    const CommandLineTextDialog::Measures m = dialog.measure();
    QVERIFY(m.document.width() > 300); // the usage text is wide
    dialog.fit(available);
    QCOMPARE(dialog.geometry(), CommandLineTextDialog::placement(m, available));
    QVERIFY(dialog.width() <= available.width() - m.frameExtra.width());

    // OK ends it with accept.
    ModalAnswerer answerer;
    answerer.press(QDialogButtonBox::AcceptRole);
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QVERIFY2(answerer.done(), qPrintable(answerer.error()));
}

// --- The real program --------------------------------------------------------

Run TestDesktop::runProgram(const QStringList &arguments, const QMap<QString, QString> &environment,
                            bool display)
{
    Run result;
    const QString home = m_scratch->filePath(QStringLiteral("home"));
    if (!prepareHome(home))
        return result;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("BRIMWELL_HOST_LOOKUP"), QStringLiteral("fail"));
    // All three variables must go, since any one of them could still lead Qt to a usable display.
    // With a display wanted, a platform chosen by the caller's environment is kept, and
    // "offscreen" is the fallback.
    if (!display) {
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    } else if (!env.contains(QStringLiteral("QT_QPA_PLATFORM"))) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    m_sysfs->applyTo(env);
    // Applied last, so an entry passed by a test wins over the same variable set above.
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        env.insert(it.key(), it.value());
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(m_scratch->path());
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(programPath(), arguments);
    if (!process.waitForStarted(10000))
        return result;
    // The fake USB tree follows the phones while this loop runs.
    result.exited = finished.wait(kRunMs) || !finished.isEmpty();
    // On a timeout the child is killed and reaped, so it does not outlive the fake tree. Its
    // output is still read below, which lets the failing check print what it said.
    if (!result.exited) {
        process.kill();
        process.waitForFinished(5000);
    }
    result.crashed = process.exitStatus() != QProcess::NormalExit;
    // A crash has no meaningful exit code, so -1 is stored in its place and cannot be mistaken for
    // a code that a test expects.
    result.code = result.crashed ? -1 : process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// Runs the real program with eight phones on ports 1-1 to 1-8. It must end by itself with code 0,
// write no ERROR to standard error, and leave a picture of its window.
void TestDesktop::programShowsItsWindowAndEnds()
{
    for (int i = 1; i <= 8; ++i)
        QVERIFY(m_phones->addPhone(QStringLiteral("R%1").arg(i), QStringLiteral("mos"),
                                   QStringLiteral("1-%1").arg(i)));
    const QString grab = m_scratch->filePath(QStringLiteral("window.png"));
    const Run run = runProgram({}, {{"BRIMWELL_CLOSE_AFTER_MS", "6000"},
                                    {"BRIMWELL_GRAB_WINDOW", grab}});
    QVERIFY2(run.exited && !run.crashed, qPrintable(run.err));
    QCOMPARE(run.code, 0);
    QVERIFY2(run.out.contains(QStringLiteral("  INFO   : Brimwell exited with code 0")),
             qPrintable(run.out));
    QVERIFY2(!run.err.contains(QStringLiteral("ERROR")), qPrintable(run.err));
    // A missing or unreadable file gives a null image with size 0 x 0, so the size check also
    // proves that the picture was written.
    const QImage window(grab);
    QCOMPARE(window.size(), QSize(1024, 768));

    // Optional: when the variable is set, the picture is kept in that directory, as the scratch
    // directory is deleted in cleanup(). QFile::copy() does not overwrite, so an older picture is
    // removed first.
    const QString shots = qEnvironmentVariable("BRIMWELL_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
        QDir().mkpath(shots);
        QFile::remove(shots + QStringLiteral("/brimwell-eight-phones.png"));
        QVERIFY(QFile::copy(grab, shots + QStringLiteral("/brimwell-eight-phones.png")));
    }
}

void TestDesktop::programRefusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("display");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");
    // What standard error says before the banner; with a display the reason
    // is the window's to show.
    QTest::addColumn<QString>("reason");
    const QString refusal = QStringLiteral("\"--cli\" option is not activated on Windows OS, use "
                                           "directly the brimwellcli.exe executable\n");
    const QString missing = QStringLiteral("  ERROR  : Missing error code argument");
    // The rows fix the codes and their rank: "--cli" ends with 11 and beats "--help", but
    // "--get-error-code" without a value ends with 12 even when "--cli" stands before it.
    QTest::newRow("cli") << QStringList{"--cli"} << true << 11 << refusal << "";
    QTest::newRow("cli-wins-over-help")
        << QStringList{"--cli", "--help"} << true << 11 << refusal << "";
    QTest::newRow("error-code-without-value")
        << QStringList{"--get-error-code"} << true << 12 << "" << "";
    QTest::newRow("error-code-without-value-before-cli")
        << QStringList{"--cli", "--get-error-code"} << true << 12 << "" << "";
    // Neither answer needs a window, so neither needs a display.
    QTest::newRow("cli-without-display") << QStringList{"--cli"} << false << 11 << refusal << "";
    QTest::newRow("error-code-without-value-without-display")
        << QStringList{"--get-error-code"} << false << 12 << "" << missing;
    QTest::newRow("error-code-without-value-before-cli-without-display")
        << QStringList{"--cli", "--get-error-code"} << false << 12 << "" << missing;
}

void TestDesktop::programRefusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, display);
    QFETCH(int, code);
    QFETCH(QString, out);
    QFETCH(QString, reason);
    const Run run = runProgram(arguments, {}, display);
    QVERIFY2(run.exited && !run.crashed, qPrintable(run.err));
    QCOMPARE(run.code, code);
    // An empty out column means that standard output is not checked for that row, not that it must
    // be empty. Otherwise the output begins with the version line and ends with the refusal.
    if (!out.isEmpty()) {
        QVERIFY2(run.out.startsWith(QStringLiteral("Brimwell V 5.2.3.0 x86 (build on ")),
                 qPrintable(run.out));
        QVERIFY2(run.out.endsWith(out), qPrintable(run.out));
    }
    // Splitting an empty string still gives one element, so first() and last() are valid even if
    // the program wrote nothing.
    const QStringList lines = run.err.trimmed().split(QLatin1Char('\n'));
    // The exact count means that any stray line on standard error, such as a Qt warning, fails the
    // row: one line for the exit code, plus one for the reason where the row has it.
    QCOMPARE(lines.size(), reason.isEmpty() ? 1 : 2);
    if (!reason.isEmpty())
        QVERIFY2(kLogLineStart.match(lines.first()).hasMatch() && lines.first().endsWith(reason),
                 qPrintable(run.err));
    QVERIFY2(lines.last().endsWith(QStringLiteral("  ERROR  : Brimwell exited with code ") +
                                   QString::number(code)),
             qPrintable(run.err));
}

void TestDesktop::programWithoutDisplaySaysSo_data()
{
    // Each of these is about to make a window: the main window, or the
    // dialog that shows a text.
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("main-window") << QStringList{};
    QTest::newRow("version-dialog") << QStringList{"--version"};
    QTest::newRow("error-code-dialog") << QStringList{"--get-error-code", "36"};
}

// Without a display the program must end in an orderly way with code 7, not crash while making a
// window. Standard error holds the reason and then the exit line, and standard output stays empty,
// so even the version text is not printed there.
void TestDesktop::programWithoutDisplaySaysSo()
{
    QFETCH(QStringList, arguments);
    const Run run = runProgram(arguments, {}, false);
    QVERIFY2(run.exited && !run.crashed, qPrintable(run.err));
    QCOMPARE(run.code, 7);
    const QStringList lines = run.err.trimmed().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).contains(QStringLiteral("  ERROR  : No display to show the window on")),
             qPrintable(run.err));
    QVERIFY2(lines.at(1).endsWith(QStringLiteral("  ERROR  : Brimwell exited with code 7")),
             qPrintable(run.err));
    QVERIFY(run.out.isEmpty());
}

// The programs' own application object, as brimwell makes it.
int main(int argc, char **argv)
{
    // Made before the test object and destroyed after it, so it is there for every test and for
    // the program objects that init() hands it to. A process can have one application object, so
    // the in-process tests share this one.
    FlashManagerApplication app(argc, argv, true);
    s_application = &app;
    TestDesktop test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_gui_desktop.moc"
