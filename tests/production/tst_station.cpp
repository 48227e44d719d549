// The station window in this process, built as the program builds it: opening
// flash files and archives through the file chooser, the engine's on-demand
// configuration that follows, the counters, and whole flashes of fake phones
// on a fake USB tree.
#include "core/engine/flashstats.h"
#include "core/engine/usbportmap.h"
#include "core/flashfile/flashconfiguration.h"
#include "core/flashfile/flashfilemanager.h"
#include "gui/common/filechooser.h"
#include "tests/core/engine/fakeusbphones.h"
#include "tests/gui/support/modalanswerer.h"
#include "tests/gui/support/screenshot.h"
#include "tests/platform/fakesysfs/fakesysfs.h"
#include "tests/production/stationfixture.h"
#include "tests/production/testentries.h"
#include "tests/support/logcapture.h"
#include "tests/support/threadspy.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

using namespace StationTest;

namespace {

// Ceiling in milliseconds, 90 s, for the waits that span a flash. The QTRY macros given this value
// end as soon as their condition holds, so only a failing run spends it in full.
constexpr int kFlashWaitMs = 90000;

struct Entry
{
    QString name;
    QByteArray content;
};

// A minimal XML flash file with a single fastboot command. The opening table only packs it beside
// flash.json, so what matters there is that it is passed over, not how it loads.
QByteArray legacyXml()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<flashfile version=\"1.0\">\n"
           "  <id>fastboot</id>\n  <command><string>fastboot erase cache</string>"
           "<description>Erase</description></command>\n</flashfile>\n";
}

// "kind:name" in the tables: the content a file of that kind holds.
QByteArray contentOf(const QString &kind)
{
    if (kind == QLatin1String("pos"))
        return posFlashFile();
    // The part after the prefix becomes the configuration's name: "pos=chosen" gives mid(4) =
    // "chosen", which the label later shows as "[chosen]". That tells apart two flash files in one
    // archive.
    if (kind.startsWith(QLatin1String("pos=")))
        return posFlashFile(kind.mid(4));
    if (kind == QLatin1String("mos"))
        return mosFlashFile();
    if (kind == QLatin1String("xml"))
        return legacyXml();
    if (kind == QLatin1String("image"))
        return QByteArray(4096, 'i');
    // Typed as a flash file (a "flash" object), but no version the loader knows.
    if (kind == QLatin1String("broken"))
        return "{\"flash\": {\"version\": \"9.9\", \"configurations\": {}}}\n";
    // Fallback for every other kind, "text" included. A misspelled kind in a table therefore
    // yields a plain text file instead of an error.
    return "plain text\n";
}

// Callers use the result without checking it, so `name` must be the object name of a QLabel in the
// station window.
QLabel *label(const Station &station, const char *name)
{
    return station.find<QLabel>(QString::fromLatin1(name));
}

// Order is success, failure, interrupted, the same as the `totals` column of counters_data().
// statisticBlock() takes failure first, so the two can't be passed straight through.
QStringList totalsShown(const Station &station)
{
    return {label(station, "labelNbPhoneFlashSuccess")->text(),
            label(station, "labelNbPhoneFlashFail")->text(),
            label(station, "labelNbPhoneFlashInterrupted")->text()};
}

// The kinds whose caption and count are both bold.
QStringList boldKinds(const Station &station)
{
    QStringList bold;
    // The result follows the order of this list, not the order in which failures happened;
    // expected lists with more than one kind would have to keep to it.
    const QList<QPair<const char *, const char *>> kinds = {
        {"IFWI", "labelNbPhoneFlashIFWIFail"},
        {"ENUM", "labelNbPhoneFlashAdbEnumFail"},
        {"Modem", "labelNbPhoneFlashModemFail"},
        {"OS", "labelNbPhoneFlashOSFail"}};
    for (const auto &kind : kinds) {
        QLabel *count = label(station, kind.second);
        // The caption is found through a naming rule: the count's object name plus "_text", as in
        // labelNbPhoneFlashOSFail and labelNbPhoneFlashOSFail_text. Renaming one label in the form
        // means renaming the other.
        QLabel *caption = station.find<QLabel>(QString::fromLatin1(kind.second) + "_text");
        if (count->font().bold() && caption->font().bold())
            bold << QString::fromLatin1(kind.first);
    }
    return bold;
}

// Builds the exact text getStatisticLogs() must return, trailing spaces included, since counters()
// compares the whole string. The totals come in as shown in the window, such as "1/4", and the
// kinds as plain counts.
QString statisticBlock(const QString &fail, const QString &success, const QString &interrupted,
                       int ifwi, int enumeration, int modem, int os)
{
    // The three-string arg() fills %1 to %3 in one pass. Each later arg() then replaces the lowest
    // marker left, so the calls must stay in the order IFWI, ENUM, Modem, OS.
    return QStringLiteral("\n#######################################\n"
                          "#### Flash failure      %1         \n"
                          "#### Flash success      %2         \n"
                          "#### Flash interrupted  %3         \n"
                          "####                               \n"
                          "#### Fail  IFWI     %4             \n"
                          "#### Fail  ENUM     %5             \n"
                          "#### Fail  Modem    %6             \n"
                          "#### Fail  OS       %7             \n"
                          "#######################################\n\n")
        .arg(fail, success, interrupted)
        .arg(ifwi)
        .arg(enumeration)
        .arg(modem)
        .arg(os);
}

// Counts newlines, so a last line without one is not counted, and empty text gives 0. The tests
// use it on the statistics file, where a finished flash adds one line.
int linesOf(const QString &path)
{
    const QByteArray text = readFile(path);
    return text.isEmpty() ? 0 : int(text.count('\n'));
}

} // namespace

// Each test builds its own Station as a local, on top of the fake phones, USB tree and folder that
// init() prepared. The Station goes when the test body ends, or earlier by hand, and so before
// cleanup() takes the fakes away.
class TestStation : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds these by name: initTestCase() runs once, init() and cleanup() run around every
    // test function and every data row, and a slot ending in _data supplies the rows of the slot
    // without that ending.
    void initTestCase();
    void init();
    void cleanup();

    void opening_data();
    void opening();
    void failedLoadKeepsTheEngineConfiguration();
    void openDialogStartFolder();
    void languageChangeKeepsWhatIsShown();
    void closeWaitsForTheExtraction();
    void counters_data();
    void counters();
    void pluggedPhoneFlashedOnce();
    void outcomesCounted();
    void refusedFileFlashesNothing();
    void closingStopsARunningFlash();
    void openingWhileFlashing_data();
    void openingWhileFlashing();

private:
    // Answers the next open dialog with `path` (empty: cancel).
    void choose(const QString &path);
    // Needs choose() first, since the installed handler gives the answer. The tests read the
    // label, log and engine right after this call, so they count on the load being over when it
    // returns.
    void open(Station &station) { station.find<QAction>("actionOpen")->trigger(); }
    void openAccepted(Station &station, const QString &path);
    // The path lies in the temporary folder of the current run. init() makes a new one each time,
    // so a path must not be kept from one test or row to the next.
    QString file(const QString &name) const { return m_files->filePath(name); }
    // The phone's fastboot calls whose arguments end with `tail`.
    int fastbootCalls(const QString &serial, const QStringList &tail) const;
    void waitForScans(Station &station, int passes);
    // Plugs a phone in fastboot whose fake tools answer with `fault`.
    bool plugWithFault(const QString &serial, const QString &location,
                       const FakePhones::Fault &fault);

    // The fixtures down to m_log are created in init() and released in cleanup() in reverse order,
    // because m_phones is built on *m_world and *m_sysfs.
    std::unique_ptr<UsbPortMap> m_portMap;
    std::unique_ptr<QTemporaryDir> m_files;
    std::unique_ptr<FakePhones> m_world;
    std::unique_ptr<FakeSysfs> m_sysfs;
    std::unique_ptr<FakeUsbPhones> m_phones;
    std::unique_ptr<LogCapture> m_log;
    // What the file chooser was asked, in order, recorded by the handler that choose() installs.
    // Tests read the caption, start folder and filter from it.
    QList<FileChooserRequest> m_requests;
};

void TestStation::initTestCase()
{
    // Done once for the whole run: init() resets the options and the statistics file for each test
    // but leaves the tool paths alone.
    QVERIFY(writeToolPaths(home()));
}

void TestStation::init()
{
    m_portMap = std::make_unique<UsbPortMap>();
    m_files = std::make_unique<QTemporaryDir>();
    QVERIFY(m_files->isValid());
    // Options and statistics live outside the temporary folder's lifetime, so both go back to a
    // known start here. Left-over statistics lines would break the exact line counts checked with
    // linesOf(statsFile()).
    QVERIFY(writeOptions({}));
    QFile::remove(statsFile());
    m_world = std::make_unique<FakePhones>();
    m_sysfs = std::make_unique<FakeSysfs>();
    QVERIFY(m_world->isValid() && m_sysfs->isValid());
    // Comes before any Station exists, because test bodies run only after init(). A station
    // scanning earlier would not start from the fake tree.
    m_sysfs->setRootForProcess();
    m_phones = std::make_unique<FakeUsbPhones>(*m_world, *m_sysfs);
    m_phones->follow();
    m_log = std::make_unique<LogCapture>();
    m_requests.clear();
    // A loose flash.json written by a test finds its image here, next to it:
    // pluggedPhoneFlashedOnce() expects fastboot to be given exactly this path. Archives bring
    // their own boot.img.
    QVERIFY(writeFile(file("boot.img"), QByteArray(4096, 'b')));
}

void TestStation::cleanup()
{
    // The handler captures `this` and is shared by the process, so it is removed before the
    // fixtures go and can't answer a dialog of the next test.
    FileChooser::setHandler({});
    m_log.reset();
    // Before m_sysfs and m_world, which it was constructed from.
    m_phones.reset();
    m_sysfs.reset();
    m_world.reset();
    m_files.reset();
    m_portMap.reset();
}

void TestStation::choose(const QString &path)
{
    // Stays installed until the next choose() or cleanup(), so one call can serve several opens.
    // `path` is captured by value because the handler outlives this call. An empty list stands for
    // a cancelled dialog.
    FileChooser::setHandler([this, path](const FileChooserRequest &request) {
        m_requests << request;
        return path.isEmpty() ? QStringList() : QStringList{path};
    });
}

// Opens a file that must load, with no message box expected. A failing check marks the test as
// failed but returns only from this helper, and the caller goes on.
void TestStation::openAccepted(Station &station, const QString &path)
{
    choose(path);
    open(station);
    QVERIFY2(m_log->contains(LOGLEVEL::INFO, QStringLiteral("Ready to flash!")),
             qPrintable(m_log->allTexts().join('\n')));
    // Later checks count log lines from zero, for example the single "FlashConfiguration:" line in
    // failedLoadKeepsTheEngineConfiguration().
    m_log->clear();
}

int TestStation::fastbootCalls(const QString &serial, const QStringList &tail) const
{
    int n = 0;
    for (const FakePhones::Call &call : m_world->calls(QStringLiteral("fastboot"))) {
        // value() gives an empty string past the end, so a short call just doesn't match. For
        // {"-s", "P0001", "erase", "cache"} and a tail of two, mid(4 - 2) leaves {"erase",
        // "cache"}. Arguments between serial and tail are ignored.
        if (call.args.value(0) == QLatin1String("-s") && call.args.value(1) == serial &&
            call.args.mid(call.args.size() - tail.size()) == tail)
            ++n;
    }
    return n;
}

// The chain stops at the first step that fails and then returns false. The order is the point: add
// the phone, attach the fault, switch to "pos", and sync last so the new mode reaches the USB
// tree.
bool TestStation::plugWithFault(const QString &serial, const QString &location,
                                const FakePhones::Fault &fault)
{
    // Off first, so the fault is there before the scan can see the phone.
    return m_phones->addPhone(serial, QStringLiteral("off"), location) &&
           m_world->addFault(serial, fault) >= 0 &&
           m_world->setMode(serial, QStringLiteral("pos")) && m_phones->sync();
}

// Used before checking that something did not happen: it gives the engine several chances to do
// it. The station's scan must have been started, or the first wait runs out after 10 s.
void TestStation::waitForScans(Station &station, int passes)
{
    // Only passes that end from here on count. The first may belong to a scan already under way,
    // which is why callers ask for 3 rather than 1.
    ThreadSpy scans(station.engine->getDeviceManager(), &QDeviceManager::scanDone);
    for (int i = 0; i < passes; ++i)
        QVERIFY(scans.wait(10000));
}

// --- Opening ---------------------------------------------------------------------------

void TestStation::opening_data()
{
    QTest::addColumn<QStringList>("files"); // "name=kind"
    QTest::addColumn<QString>("archive");   // the files go into this zip; empty: loose
    // Name of the file handed to the chooser, within the temporary folder: the archive when there
    // is one, else one of the loose files.
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("labelEnd");      // of the file label; empty: no label
    QTest::addColumn<QString>("configuration"); // the engine's; empty: none
    QTest::addColumn<int>("mode");              // the engine's afterwards
    QTest::addColumn<QString>("error");         // the first ERROR line; empty: none
    // Whether a message box must appear. Its text is then compared with `error`, so such a row
    // needs an error without a placeholder.
    QTest::addColumn<bool>("box");

    const int onDemand = FlashManager::FM_MODE_ON_DEMAND;
    const int normal = FlashManager::FM_MODE_NORMAL;
    // One text for two checks: the ERROR line in the log and the message box must both carry it
    // word for word.
    const QString invalid = QStringLiteral(
        "Invalid Flash configuration, Brimwell Production can only load flash configurations "
        "with 'dnx_fw', 'dnx_os' or 'pos' start states");

    QTest::newRow("pos json file") << QStringList{"flash.json=pos"} << QString() << "flash.json"
                                   << "/flash.json [android]"
                                   << "android" << onDemand << QString() << false;
    // Unlike the files that fail to load, this one is read and then refused. The engine ends up in
    // on-demand mode but with no configuration, and the label stays empty.
    QTest::newRow("mos json file refused") << QStringList{"mos.json=mos"} << QString() << "mos.json"
                                           << QString() << QString() << onDemand << invalid << true;
    // The text file and the image are not candidates, so the single JSON file is taken although it
    // isn't called flash.json.
    QTest::newRow("zip with one flash file of any name")
        << QStringList{"mine.json=pos", "readme.txt=text", "boot.img=image"} << "one.zip"
        << "one.zip"
        << "/mine.json [android]"
        << "android" << onDemand << QString() << false;
    // flash.json wins over a.json, which comes earlier in the zip, and over flash.xml. The names
    // "first" and "chosen" inside the two JSON files show which one was really loaded.
    QTest::newRow("zip with a.json, flash.xml and flash.json")
        << QStringList{"a.json=pos=first", "flash.xml=xml", "flash.json=pos=chosen",
                       "boot.img=image"}
        << "three.zip"
        << "three.zip"
        << "/flash.json [chosen]"
        << "chosen" << onDemand << QString() << false;
    QTest::newRow("zip without flash file") << QStringList{"readme.txt=text"} << "none.zip"
                                            << "none.zip" << QString() << QString() << normal
                                            << "There is no flash file in the archive" << false;
    // Two candidates and neither is named flash.json, so nothing is picked. The message differs
    // from the one for an archive without any flash file.
    QTest::newRow("zip with two other flash files")
        << QStringList{"a.json=pos", "b.json=pos", "boot.img=image"} << "two.zip"
        << "two.zip" << QString() << QString() << normal
        << "Cannot find the XML or JSON flash file in the specified archive" << false;
    QTest::newRow("text file") << QStringList{"notes.txt=text"} << QString() << "notes.txt"
                               << QString() << QString() << normal
                               << "Flash file format not recognized" << false;
    // opening() fills %1 with the full path, which depends on the temporary folder of that run and
    // can't be written in the table.
    QTest::newRow("broken flash file")
        << QStringList{"broken.json=broken"} << QString() << "broken.json" << QString() << QString()
        << normal << "Failed to load %1" << false;
}

void TestStation::opening()
{
    QFETCH(QStringList, files);
    QFETCH(QString, archive);
    QFETCH(QString, chosen);
    QFETCH(QString, labelEnd);
    QFETCH(QString, configuration);
    QFETCH(int, mode);
    QFETCH(QString, error);
    QFETCH(bool, box);

    QList<QPair<QString, QByteArray>> entries;
    for (const QString &entry : files) {
        // Splits at the first '=' only. "a.json=pos=first" gives the name "a.json" and the kind
        // "pos=first", whose second '=' is left for contentOf().
        const QString name = entry.section('=', 0, 0);
        entries << qMakePair(name, contentOf(entry.section('=', 1)));
    }
    if (archive.isEmpty()) {
        for (const auto &entry : entries)
            QVERIFY(writeFile(file(entry.first), entry.second));
    } else {
        QVERIFY(makeZip(file(archive), entries));
    }

    Station station;
    ModalAnswerer answerer;
    // The answer is set up before open(), because a modal box keeps open() from returning until
    // somebody presses a button.
    if (box)
        answerer.press(QMessageBox::Ok);
    choose(file(chosen));
    open(station);
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));

    QCOMPARE(m_requests.size(), 1);
    QCOMPARE(m_requests.first().caption, QStringLiteral("Choose flash file"));
    const QString shown = label(station, "buildName")->text();
    // A file that was refused or failed must leave the label empty. The other rows compare only
    // the end, as the folder in front of the name changes from run to run.
    if (labelEnd.isEmpty())
        QCOMPARE(shown, QString());
    else
        QVERIFY2(shown.endsWith(labelEnd), qPrintable(shown));

    const FlashConfigurationPtr used = station.engine->getOnDemandFlashFile();
    // No configuration at all is written as an empty name, to match the empty column of the
    // failing rows.
    QCOMPARE(used ? used->getName() : QString(), configuration);
    QCOMPARE(int(station.engine->getFlashManagerMode()), mode);

    const QStringList errors = m_log->texts(LOGLEVEL::ERROR);
    if (error.isEmpty()) {
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        // Two "loaded" lines are expected, one with the bare path and one with the label's text.
        // Cutting "<path>/flash.json [android]" at " [" leaves the path for the first.
        const QString path = shown.left(shown.indexOf(QStringLiteral(" [")));
        QVERIFY(m_log->contains(LOGLEVEL::INFO, QStringLiteral("Flash file %1 loaded").arg(path)));
        QVERIFY(m_log->contains(LOGLEVEL::INFO, QStringLiteral("Flash file %1 loaded").arg(shown)));
        QVERIFY(m_log->contains(LOGLEVEL::INFO, QStringLiteral("Ready to flash!")));
        // `used` can't be null here: the rows without an error all name a configuration, and the
        // comparison above has already matched it.
        QVERIFY(m_log->contains(LOGLEVEL::INFO, used->getDetails()));
    } else {
        const QString expected =
            error.contains(QLatin1String("%1")) ? error.arg(file(chosen)) : error;
        // Looks for the expected text among all the ERROR lines, so other errors may stand beside
        // it.
        QVERIFY2(errors.contains(expected), qPrintable(errors.join('\n')));
        QVERIFY(!m_log->contains(LOGLEVEL::INFO, QStringLiteral("Ready to flash!")));
    }
    if (box) {
        QCOMPARE(answerer.seen().size(), 1);
        QCOMPARE(answerer.seen().first().title, QStringLiteral("Brimwell Production"));
        QCOMPARE(answerer.seen().first().text, error);
        QCOMPARE(answerer.seen().first().buttons, QStringList{"OK"});
    }
}

void TestStation::failedLoadKeepsTheEngineConfiguration()
{
    QVERIFY(writeFile(file("flash.json"), posFlashFile()));
    QVERIFY(writeFile(file("broken.json"), contentOf("broken")));
    Station station;
    openAccepted(station, file("flash.json"));
    // Kept to compare with later: after the failed load the engine must still return this same
    // configuration.
    const FlashConfigurationPtr accepted = station.engine->getOnDemandFlashFile();
    QVERIFY(accepted);

    // "Print flash sequence" prints the file loaded last.
    station.find<QAction>("actionPrint_flash_file_cmds")->trigger();
    QCOMPARE(m_log->count(LOGLEVEL::INFO, QStringLiteral("FlashConfiguration:")), 1);

    choose(file("broken.json"));
    open(station);
    QVERIFY(
        m_log->contains(LOGLEVEL::ERROR, QStringLiteral("Failed to load ") + file("broken.json")));
    // Label and engine part ways here: the label follows the last file opened, while the engine
    // holds on to the last one it could load.
    QCOMPARE(label(station, "buildName")->text(), QString());
    // The engine goes on with what it had; nothing is printed for no file.
    QCOMPARE(station.engine->getOnDemandFlashFile(), accepted);
    // Without this the "FlashConfiguration:" line printed for the first file would still be in the
    // log and spoil the count of 0 below.
    m_log->clear();
    station.find<QAction>("actionPrint_flash_file_cmds")->trigger();
    QCOMPARE(m_log->count(LOGLEVEL::INFO, QStringLiteral("FlashConfiguration:")), 0);
}

void TestStation::openDialogStartFolder()
{
    // A folder other than the home folder, so a moved start folder can be told from the initial
    // one.
    QTemporaryDir other;
    QVERIFY(writeFile(other.filePath("mos.json"), mosFlashFile()));
    QVERIFY(writeFile(other.filePath("boot.img"), contentOf("image")));
    Station station;

    choose(QString());
    open(station);
    QCOMPARE(m_requests.last().dir, QDir::homePath());
    QCOMPARE(m_requests.last().filter,
             QStringLiteral("Flash File (*.json *.xml *.zip *.tgz *.tar.gz);;Flash config file "
                            "(*.json *.xml);;Flash archive file (*.zip *.tgz *.tar.gz);;All "
                            "file(*.*)"));
    // Cancelling doesn't touch the engine. A refused file, by contrast, does switch it to
    // on-demand mode, as the table for opening() shows.
    QCOMPARE(int(station.engine->getFlashManagerMode()), int(FlashManager::FM_MODE_NORMAL));

    // A cancel keeps the start folder; a choice moves it there, refused or not.
    open(station);
    QCOMPARE(m_requests.last().dir, QDir::homePath());
    ModalAnswerer answerer;
    // mos.json is refused with a box, which needs an answer before open() can return.
    answerer.press(QMessageBox::Ok);
    choose(other.filePath("mos.json"));
    open(station);
    QVERIFY2(answerer.wait(), qPrintable(answerer.error() + m_log->allTexts().join('\n')));
    // Back to cancelling: the last dialog is opened only to read its start folder and must not
    // load anything.
    choose(QString());
    open(station);
    QCOMPARE(m_requests.last().dir, QFileInfo(other.path()).absoluteFilePath());
}

void TestStation::languageChangeKeepsWhatIsShown()
{
    QVERIFY(writeFile(file("flash.json"), posFlashFile()));
    Station station;
    openAccepted(station, file("flash.json"));
    // Status FAIL with command type 4 counts as a Modem failure, so the window holds totals that
    // differ from their initial texts. A language change that put those back would show.
    station.engine->getFlashStats().handleResult(FlashDevicePtr(), FlashTypes::FAIL,
                                                 FlashTypes::CommandType(4));
    const QString shownFile = label(station, "buildName")->text();
    const QStringList totals = totalsShown(station);
    // A wrong title on purpose; otherwise the title check below would pass even if the language
    // change never set it.
    station.window->setWindowTitle(QStringLiteral("changed"));

    // Emits the settings dialog's signal directly, which runs the window's reaction without going
    // through the dialog or picking another language.
    emit station.window->findChild<SettingsDialog *>()->languageChanged();
    QCOMPARE(station.window->windowTitle(), QStringLiteral("Brimwell Production 5.2.3.0"));
    QCOMPARE(label(station, "buildName")->text(), shownFile);
    QCOMPARE(totalsShown(station), totals);
    QCOMPARE(label(station, "labelNbPhoneFlashModemFail")->text(), QStringLiteral("1"));
    QCOMPARE(station.find<QTabWidget>("tabLogger")->tabText(0), QStringLiteral("Main logs"));
}

void TestStation::closeWaitsForTheExtraction()
{
    QVERIFY(makeZip(file("build.zip"),
                    {{"flash.json", posFlashFile()}, {"boot.img", contentOf("image")}}));
    Station station;
    QSignalSpy closing(station.window.get(), &FlashToolWindow::closing);
    QAction *openAction = station.find<QAction>("actionOpen");
    // Runs inside the extraction, which keeps the event loop going.
    bool openEnabled = true;
    // Both flags start at the value that fails the test, so it also fails if the timer's lambda
    // never runs during the open.
    bool closedAtOnce = true;
    // A zero timer runs at the next turn of the event loop, here the one inside the extraction.
    // The lambda writes to locals by reference, which still exist because open() below has not
    // returned.
    QTimer::singleShot(0, station.window.get(), [&] {
        openEnabled = openAction->isEnabled();
        // close() returns false when the window turns the request down, and it has to do so
        // without showing a box: no answerer exists yet.
        closedAtOnce = station.window->close();
    });
    choose(file("build.zip"));
    open(station);
    QVERIFY(!openEnabled);
    QVERIFY(!closedAtOnce);
    QVERIFY(closing.isEmpty());
    // The early close request did not cut the extraction short; the file is loaded as usual and
    // the action is enabled again.
    QVERIFY(label(station, "buildName")->text().endsWith(QStringLiteral("/flash.json [android]")));
    QVERIFY(openAction->isEnabled());
    // The close asked for meanwhile comes once the open is over, confirmed.
    ModalAnswerer answerer;
    answerer.press(QMessageBox::Ok);
    // Waiting runs the event loop, in which the postponed close goes ahead and its question is
    // answered by the button prepared above.
    QVERIFY(closing.wait(5000));
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    // The question when nothing is being flashed. With a flash running the same box warns that it
    // will be stopped; see closingStopsARunningFlash().
    QCOMPARE(answerer.last().informativeText, QStringLiteral("Are you sure?"));
    QVERIFY(!station.window->isVisible());
}

// --- Counters ---------------------------------------------------------------------------

void TestStation::counters_data()
{
    // Finished flashes as "status/command type" in order, then what the
    // window shows.
    QTest::addColumn<QStringList>("flashes");
    QTest::addColumn<QStringList>("totals"); // success, failure, interrupted
    // Same order as the last four arguments of statisticBlock().
    QTest::addColumn<QList<int>>("kinds");   // IFWI, ENUM, Modem, OS
    QTest::addColumn<QStringList>("bold");

    // The numbers are cast to the engine's enums. Status 0 is success, 1 failure, 2 interrupted.
    // For failures the rows expect type 0 under IFWI, 1 under OS, 4 under Modem, 5 and 6 under
    // ENUM, and 11 under none.
    const QString success = QStringLiteral("0/1");
    const QString fastbootFail = QStringLiteral("1/1");
    // Before the first flash the totals are a bare "0". Once something was counted they read
    // "part/all", and after a reset "0/0", so the two empty states look different.
    QTest::newRow("nothing yet") << QStringList{} << QStringList{"0", "0", "0"}
                                 << QList<int>{0, 0, 0, 0} << QStringList{};
    QTest::newRow("three successes, a fastboot failure")
        << QStringList{success, success, fastbootFail, success} << QStringList{"3/4", "1/4", "0/4"}
        << QList<int>{0, 0, 0, 1} << QStringList{"OS"};
    // The failure is in the total but in none of the four kinds, so the kinds may add up to less
    // than the failures.
    QTest::newRow("internal failure counts no kind")
        << QStringList{"1/11"} << QStringList{"0/1", "1/1", "0/1"} << QList<int>{0, 0, 0, 0}
        << QStringList{};
    QTest::newRow("a later success keeps the bold kind")
        << QStringList{"1/4", success} << QStringList{"1/2", "1/2", "0/2"} << QList<int>{0, 0, 1, 0}
        << QStringList{"Modem"};
    // Bold marks only the latest failure's kind. The OS count stays at 1 while the bold passes to
    // IFWI.
    QTest::newRow("a later IFWI failure moves it")
        << QStringList{fastbootFail, "1/0"} << QStringList{"0/2", "2/2", "0/2"}
        << QList<int>{1, 0, 0, 1} << QStringList{"IFWI"};
    // "2/1" has the command type that counts as OS when it fails, yet an interrupted flash adds to
    // no kind. "1/5" and "1/6" both land in ENUM, which gives 2.
    QTest::newRow("interrupted and enumeration")
        << QStringList{"2/1", "1/5", "1/6"} << QStringList{"0/3", "2/3", "1/3"}
        << QList<int>{0, 2, 0, 0} << QStringList{"ENUM"};
    QTest::newRow("reset") << QStringList{fastbootFail, success, "reset"}
                           << QStringList{"0/0", "0/0", "0/0"} << QList<int>{0, 0, 0, 0}
                           << QStringList{};
}

void TestStation::counters()
{
    QFETCH(QStringList, flashes);
    QFETCH(QStringList, totals);
    QFETCH(QList<int>, kinds);
    QFETCH(QStringList, bold);

    Station station;
    FlashStats &stats = station.engine->getFlashStats();
    for (const QString &flash : flashes) {
        if (flash == QLatin1String("reset")) {
            // Goes through the real button, so its connection to the statistics is tested too.
            QTest::mouseClick(station.find<QPushButton>("pushButtonResetStats"), Qt::LeftButton);
            continue;
        }
        // Feeds the result straight into the statistics with a null device, as no phone is needed
        // for counting.
        stats.handleResult(FlashDevicePtr(),
                           FlashTypes::FlashStatus(flash.section('/', 0, 0).toInt()),
                           FlashTypes::CommandType(flash.section('/', 1).toInt()));
    }
    QCOMPARE(totalsShown(station), totals);
    QCOMPARE(boldKinds(station), bold);
    // The indexes are swapped on purpose: `totals` starts with success, the block with failure.
    QCOMPARE(station.window->getStatisticLogs(),
             statisticBlock(totals.at(1), totals.at(0), totals.at(2), kinds.at(0), kinds.at(1),
                            kinds.at(2), kinds.at(3)));
    // One line per finished flash; a reset keeps them.
    QCOMPARE(linesOf(statsFile()), int(flashes.size() - flashes.count("reset")));
}

// --- Whole flashes ------------------------------------------------------------------------

void TestStation::pluggedPhoneFlashedOnce()
{
    QVERIFY(writeFile(file("flash.json"), posFlashFile()));
    Station station;
    station.startScan();
    openAccepted(station, file("flash.json"));

    // The spies exist before the phone is plugged in, so no signal can slip by between the two.
    ThreadSpy finished(station.engine, &FlashManager::flashFinished);
    ThreadSpy added(station.engine, &FlashManager::add_phone);
    QVERIFY(
        m_phones->addPhone(QStringLiteral("P0001"), QStringLiteral("pos"), QStringLiteral("1-2")));
    QVERIFY(finished.wait(kFlashWaitMs));
    // The second argument of flashFinished is the status.
    QCOMPARE(finished.first().at(1).value<FlashTypes::FlashStatus>(), FlashTypes::SUCCESS);
    // The flashed phone is still plugged in. Further scans see it again and must not start a
    // second flash.
    waitForScans(station, 3);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(fastbootCalls("P0001", {"erase", "cache"}), 1);
    QCOMPARE(fastbootCalls("P0001", {"flash", "boot", file("boot.img")}), 1);
    QCOMPARE(totalsShown(station), (QStringList{"1/1", "0/1", "0/1"}));

    // Reflashing is off: the phone plugged in again is left alone.
    ThreadSpy removed(station.engine, &FlashManager::remove_phone);
    QVERIFY(m_phones->removePhone(QStringLiteral("P0001")));
    // The engine has to notice the phone leaving first. Plugged in again at once, it could look as
    // if it had never gone.
    QVERIFY(removed.wait(10000));
    // Drops the signal from the first plugging, so `added` covers only the second one.
    added.clear();
    QVERIFY(
        m_phones->addPhone(QStringLiteral("P0001"), QStringLiteral("pos"), QStringLiteral("1-2")));
    QVERIFY(added.wait(10000));
    waitForScans(station, 3);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(fastbootCalls("P0001", {"erase", "cache"}), 1);
    // The phone that was left alone adds no line to the statistics file either.
    QCOMPARE(linesOf(statsFile()), 1);

    // The history lists the flash; "Clear list" empties it, and the phone
    // plugged in once more is flashed again.
    int rowsShown = -1;
    QString serialShown;
    int rowsAfterClear = -1;
    ModalAnswerer answerer;
    // Runs while the history dialog is open. A failed check inside returns from the lambda only,
    // so the values are carried out in variables that start at -1 and are compared after the
    // dialog has closed.
    answerer.call([&](QWidget *dialog) {
        auto *table = dialog->findChild<QTableView *>();
        QVERIFY(table && table->model());
        rowsShown = table->model()->rowCount();
        serialShown = table->model()->index(0, 0).data().toString();
        for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
            if (button->text() == QLatin1String("Clear list"))
                button->click();
        }
        // Retries, since the list need not be empty by the time click() returns.
        QTRY_COMPARE(table->model()->rowCount(), 0);
        rowsAfterClear = table->model()->rowCount();
        // The dialog must be closed from here: it is modal, and trigger() below does not return
        // while it is open.
        for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
            if (button->text() == QLatin1String("Close"))
                button->click();
        }
    });
    station.find<QAction>("actionShow_flash_history")->trigger();
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    QCOMPARE(answerer.seen().first().title, QStringLiteral("Brimwell Production"));
    QCOMPARE(rowsShown, 1);
    QVERIFY2(serialShown.contains(QStringLiteral("P0001")), qPrintable(serialShown));
    QCOMPARE(rowsAfterClear, 0);
    QVERIFY(m_phones->removePhone(QStringLiteral("P0001")));
    QVERIFY(removed.wait(10000));
    QVERIFY(
        m_phones->addPhone(QStringLiteral("P0001"), QStringLiteral("pos"), QStringLiteral("1-2")));
    // `finished` still holds the first flash, so the test waits for the count to reach 2 instead
    // of looking at the first entry.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, kFlashWaitMs);
    QCOMPARE(fastbootCalls("P0001", {"erase", "cache"}), 2);
}

void TestStation::outcomesCounted()
{
    QVERIFY(writeFile(file("flash.json"), posFlashFile()));
    Station station;
    station.startScan();
    openAccepted(station, file("flash.json"));

    ThreadSpy finished(station.engine, &FlashManager::flashFinished);
    // Number 3 is left out for the phone that gets a fault below. All four sit on different ports,
    // 1-1 to 1-4, and are flashed by the same station.
    for (int i : {1, 2, 4}) {
        QVERIFY(m_phones->addPhone(QStringLiteral("P000%1").arg(i), QStringLiteral("pos"),
                                   QStringLiteral("1-%1").arg(i)));
    }
    QVERIFY(plugWithFault(
        QStringLiteral("P0003"), QStringLiteral("1-3"),
        FakePhones::Fault::fail("erase cache*", 1, "erase failure").onTool("fastboot")));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 4, kFlashWaitMs);
    // Retried, because the window's labels may be updated a little after the last flashFinished
    // signal is seen.
    QTRY_COMPARE(totalsShown(station), (QStringList{"3/4", "1/4", "0/4"}));
    QCOMPARE(label(station, "labelNbPhoneFlashOSFail")->text(), QStringLiteral("1"));
    QCOMPARE(boldKinds(station), QStringList{"OS"});
    QCOMPARE(linesOf(statsFile()), 4);
    QStringList outcomes;
    for (const QString &line :
         QString::fromUtf8(readFile(statsFile())).split('\n', Qt::SkipEmptyParts))
        outcomes << line.section(';', 3, 3);
    // The phones may finish in any order. The outcome is the fourth field of a ';' separated line,
    // index 3, and sorting makes the list comparable.
    outcomes.sort();
    QCOMPARE(outcomes, (QStringList{"FAIL", "SUCCESS", "SUCCESS", "SUCCESS"}));
    // As the program shows it.
    station.window->show();
    station.window->resize(1024, 768);
    station.window->initAppStyle();
    QVERIFY(saveScreenshot(station.window.get(), QStringLiteral("production-station")));

    QTest::mouseClick(station.find<QPushButton>("pushButtonResetStats"), Qt::LeftButton);
    QCOMPARE(totalsShown(station), (QStringList{"0/0", "0/0", "0/0"}));
    QCOMPARE(boldKinds(station), QStringList());
    // The reset clears the counters in the window but leaves the four lines in the file.
    QCOMPARE(linesOf(statsFile()), 4);
}

void TestStation::refusedFileFlashesNothing()
{
    QVERIFY(writeFile(file("flash.json"), posFlashFile()));
    QVERIFY(writeFile(file("mos.json"), mosFlashFile()));
    Station station;
    station.startScan();
    {
        // Confined to its block, so the answerer is gone before the phone is plugged in and can't
        // press a box that appears later.
        ModalAnswerer answerer;
        answerer.press(QMessageBox::Ok);
        choose(file("mos.json"));
        open(station);
        QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    }
    ThreadSpy started(station.engine, &FlashManager::flashStarted);
    ThreadSpy added(station.engine, &FlashManager::add_phone);
    QVERIFY(
        m_phones->addPhone(QStringLiteral("P0001"), QStringLiteral("pos"), QStringLiteral("1-2")));
    // First make sure the engine knows the phone. Without that, the absence of a flash would prove
    // nothing.
    QVERIFY(added.wait(10000));
    waitForScans(station, 3);
    QVERIFY(started.isEmpty());
    QCOMPARE(fastbootCalls("P0001", {"erase", "cache"}), 0);

    // A file the station accepts makes it flash the phones that come next.
    openAccepted(station, file("flash.json"));
    ThreadSpy removed(station.engine, &FlashManager::remove_phone);
    // The phone was already plugged in when the accepted file was opened, so it is taken out and
    // put back to count as a newly arrived one.
    QVERIFY(m_phones->removePhone(QStringLiteral("P0001")));
    QVERIFY(removed.wait(10000));
    ThreadSpy finished(station.engine, &FlashManager::flashFinished);
    QVERIFY(
        m_phones->addPhone(QStringLiteral("P0001"), QStringLiteral("pos"), QStringLiteral("1-2")));
    QVERIFY(finished.wait(kFlashWaitMs));
    QCOMPARE(finished.first().at(1).value<FlashTypes::FlashStatus>(), FlashTypes::SUCCESS);
}

void TestStation::closingStopsARunningFlash()
{
    QVERIFY(writeFile(file("flash.json"), posFlashFile()));
    // On the heap so that the test can destroy it midway and then read what was written to the
    // statistics file on the way out.
    auto station = std::make_unique<Station>();
    station->startScan();
    openAccepted(*station, file("flash.json"));
    // A hanging erase keeps the flash running for as long as the test needs, whatever the speed of
    // the machine.
    QVERIFY(plugWithFault(QStringLiteral("P0001"), QStringLiteral("1-2"),
                          FakePhones::Fault::hang("erase cache*").onTool("fastboot")));
    // The recorded call shows that the flash has reached the hanging command, so the closes below
    // do happen in the middle of it.
    QTRY_COMPARE_WITH_TIMEOUT(fastbootCalls("P0001", {"erase", "cache"}), 1, kFlashWaitMs);

    QSignalSpy closing(station->window.get(), &FlashToolWindow::closing);
    {
        // Cancel keeps everything running.
        ModalAnswerer answerer;
        answerer.press(QMessageBox::Cancel);
        // Returns false after Cancel. The checks that follow make sure that neither the flash nor
        // the scan was stopped before the user had agreed.
        QVERIFY(!station->window->close());
        QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
        QVERIFY(closing.isEmpty());
        QVERIFY(station->engine->isDeviceFlashing());
        QVERIFY(station->engine->getDeviceManager()->isRunning());
    }
    ModalAnswerer answerer;
    answerer.press(QMessageBox::Ok);
    QVERIFY(station->window->close());
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    QCOMPARE(answerer.last().text, QStringLiteral("Closing application"));
    QCOMPARE(answerer.last().informativeText,
             QStringLiteral("WARNING Flashing in progress, it will be stopped"));
    QCOMPARE(answerer.last().title, QStringLiteral("Brimwell Production"));
    QCOMPARE(closing.size(), 1);
    auto *log = station->find<QTextEdit>("textEditLog");
    // Searches the HTML instead of the plain text so that the bold weight of the message is
    // checked along with its words.
    QVERIFY2(
        log->toHtml().contains(QStringLiteral("font-weight:700;\">Stopping ongoing flashes... ")),
        qPrintable(log->toHtml()));

    // What main does after the loop: the stopped flash ends, its outcome is
    // counted and written, and everything goes.
    station.reset();
    const QStringList lines =
        QString::fromUtf8(readFile(statsFile())).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    // section(';', 3) takes everything from the fourth field to the end, so the line must finish
    // with exactly these two fields.
    QCOMPARE(lines.first().section(';', 3), QStringLiteral("INTERRUPTED;INTERRUPTED"));
}

void TestStation::openingWhileFlashing_data()
{
    QTest::addColumn<QString>("second"); // opened while the phone flashes
    QTest::addColumn<bool>("box");
    QTest::newRow("a mos file") << "mos.json" << true;
    QTest::newRow("the same archive again") << "build.zip" << false;
}

void TestStation::openingWhileFlashing()
{
    QFETCH(QString, second);
    QFETCH(bool, box);

    // The same size as the image in the second archive below but filled with 'z' instead of 'y',
    // so only the content reveals which build reached the phone.
    QVERIFY(makeZip(file("build.zip"),
                    {{"flash.json", posFlashFile()}, {"boot.img", QByteArray(8192, 'z')}}));
    QVERIFY(writeFile(file("mos.json"), mosFlashFile()));
    Station station;
    station.startScan();
    openAccepted(station, file("build.zip"));

    // The first command lasts long enough for the second file to come in
    // before the image of the first archive is written to the phone.
    ThreadSpy finished(station.engine, &FlashManager::flashFinished);
    // The erase takes 3000 ms. The second open has to fit into that time, and the check that
    // `finished` is still empty afterwards confirms that it did.
    QVERIFY(plugWithFault(QStringLiteral("P0001"), QStringLiteral("1-2"),
                          FakePhones::Fault::sleep("erase cache*", 3000).onTool("fastboot")));
    QTRY_COMPARE_WITH_TIMEOUT(fastbootCalls("P0001", {"erase", "cache"}), 1, kFlashWaitMs);
    QVERIFY(finished.isEmpty());

    // A configuration holds its flash file weakly: the window keeps it.
    const QWeakPointer<FlashFileManager> first =
        station.engine->getOnDemandFlashFile()->getFlashFileManager().toWeakRef();
    // A weak pointer, so the test itself doesn't keep the first flash file alive and can see when
    // the last real owner lets go.
    QVERIFY(first);
    // The archive of the same name now holds another build.
    QVERIFY(makeZip(file("build.zip"),
                    {{"flash.json", posFlashFile()}, {"boot.img", QByteArray(8192, 'y')}}));
    ModalAnswerer answerer;
    if (box)
        answerer.press(QMessageBox::Ok);
    choose(file(second));
    open(station);
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    QVERIFY(finished.isEmpty());
    // The window has opened another file, but the running flash still needs the images of the
    // first, so that one must not be released yet.
    QVERIFY(first.toStrongRef());

    QVERIFY(finished.wait(kFlashWaitMs));
    QCOMPARE(finished.first().at(1).value<FlashTypes::FlashStatus>(), FlashTypes::SUCCESS);
    QCOMPARE(totalsShown(station), (QStringList{"1/1", "0/1", "0/1"}));
    // The image came from the first extraction, still whole.
    QString image;
    for (const FakePhones::Call &call : m_world->calls(QStringLiteral("fastboot"))) {
        // A flash call has five arguments: "-s", serial, "flash", partition, image path. The size
        // is checked before the fixed indexes are used, as at() must stay in range.
        if (call.args.size() == 5 && call.args.at(2) == QLatin1String("flash"))
            image = call.args.at(4);
    }
    // Reads the path fastboot was given. If opening the second archive had overwritten or removed
    // the first extraction, this would hold 'y' bytes or nothing.
    QCOMPARE(readFile(image), QByteArray(8192, 'z'));
    // Released once no flash runs any more.
    QTRY_VERIFY(first.isNull());
}

// Lets a main() elsewhere run this suite with its own arguments. The result is qExec()'s: 0 when
// everything passed, otherwise non-zero.
int runStationTests(int argc, char **argv)
{
    TestStation test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_station.moc"
