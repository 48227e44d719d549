// The flash page, offscreen, with archives made by the real 7z: what it
// preselects, how it fails, what it hands to the window, that extractions
// are never reused after a failure nor written over under a running flash,
// the watcher, drops, the start-up reload and the groups dialog.
#include "app/settings/toolconst.h"
#include "core/flashfile/flashparameter.h"
#include "core/runtime/filemanager2.h"
#include "core/runtime/fmconst.h"
#include "gui/common/filechooser.h"
#include "gui/pages/flashbasicwidget.h"
#include "tests/gui/pages/pagefixtures.h"
#include "tests/gui/support/dragdrop.h"
#include "tests/gui/support/modalanswerer.h"
#include "tests/gui/support/screenshot.h"
#include "tests/support/logcapture.h"
#include "tests/support/testfiles.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileSystemWatcher>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cstdio>

using namespace PageFixtures;

namespace {

// The ids and enabled flags the groups form shows now.
QVariantMap groupStates(const FlashConfigurationPtr &configuration)
{
    // Keyed by group id, so the order of the groups is lost and tests can compare whole maps. If
    // two elements shared an id, the later one would win.
    QVariantMap states;
    for (const JsonObject &element : configuration->getJsonGroupInterface()) {
        // Fresh for each element. An element enters the map only if both reads return 0, so one
        // without an id or a value is left out, not reported as false.
        QString id;
        bool value = false;
        if (element.getString(QStringLiteral("id"), id) == 0 &&
            element.getBoolean(QStringLiteral("value"), value) == 0)
            states.insert(id, value);
    }
    return states;
}

QString imagePath(const FlashConfigurationPtr &configuration)
{
    // Kept in one local so that find() and end() refer to the same container, whatever
    // getParameters() returns.
    const auto parameters = configuration->getParameters();
    const auto found = parameters.find(QStringLiteral("image"));
    // A missing parameter and a null entry both give a null string, so a caller should check for
    // emptiness before it opens the path.
    return found == parameters.end() || !found->second ? QString() : found->second->getValue();
}

// A page that supplies only what every page must.
class MinimalPage final : public FlashTab
{
public:
    FlashConfigurationPtr getCurrentFlashFile() const override { return {}; }
    QString getCurrentFlashFileId() const override { return QString(); }
};

} // namespace

// Qt Test runs the private slots in declaration order, and a slot with a matching _data function
// once per row. Each test builds its own page in its own directory, but the ToolConst and FMConst
// settings are static and carry over unless init() sets them again.
class TestFlashPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Runs before each test function and again before each data row, so rows of one test do not
    // share files.
    void init();
    void cleanup();

    void pageInterfaceDefaults();

    void preselection_data();
    void preselection();
    void flashFilesOnlyInASubfolder();
    void textFileIsRefused();
    void oneConfigurationStaysCurrent();
    void currentFlashFileId();
    void anotherFlashFileOfTheArchive();
    void failedExtractionIsNotReused();
    void reloadLeavesTheRunningFlashsFilesAlone();
    void activationRestoresGroups();
    void watcherAsksOncePerChangeWhileShown();
    void deletedFileStopsTheWatch();
    void reloadOfAMissingFile();
    void drops_data();
    void drops();
    void dropsDuringALoadAreRefused();
    void startUpReload_data();
    void startUpReload();
    void groupsDialog();
    void browseLoadsTheChosenFile();

private:
    // Builds a path under the test's directory and creates nothing. It needs m_dir, so it works
    // only between init() and cleanup(), not in the _data functions.
    QString path(const QString &name) const { return m_dir->filePath(name); }
    QComboBox *flashFiles(FlashBasicWidget &page) const
    {
        // Finds the box by its object name. This name and the others used in this class have to
        // stay in step with the page's form.
        return page.findChild<QComboBox *>(QStringLiteral("comboXmlFlashFile"));
    }
    QComboBox *configurations(FlashBasicWidget &page) const
    {
        return page.findChild<QComboBox *>(QStringLiteral("comboBoxCfgs"));
    }
    // Loads and waits for the page's verdict.
    bool load(FlashBasicWidget &page, const QString &file)
    {
        // The spy must exist before the load starts, or signals emitted during the call would be
        // missed. No event loop is run here, so the page has to emit its verdict before
        // loadLocalFile() returns.
        QSignalSpy changed(&page, &FlashBasicWidget::flashFileChanged);
        page.loadLocalFile(file);
        // A load may emit more than one signal, so the last one is the verdict. No signal at all
        // counts as failure.
        return !changed.isEmpty() && changed.last().at(0).toBool();
    }

    // Destroying or replacing the QTemporaryDir deletes its files too, which includes the folders
    // that archives were extracted to.
    QScopedPointer<QTemporaryDir> m_dir;
};

void TestFlashPage::initTestCase()
{
    // The dialog tests compare the titles of the message boxes with this name.
    QCoreApplication::setApplicationName(QStringLiteral("Brimwell"));
    ToolConst::Init();
    // A failure here makes Qt Test skip the test functions, which gives one clear message instead
    // of a failure in each test that makes an archive.
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("7z")).isEmpty(),
             "7z (p7zip-full) is needed");
}

void TestFlashPage::init()
{
    // A new directory with a new name, so the watcher and extraction tests cannot meet files of an
    // earlier test.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    // Every by-name slot of the page pairs with a signal of its form.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("No matching signal")));
    // failedExtractionIsNotReused() turns this flag off and startUpReload() changes the next one.
    // Setting both here keeps the tests independent of their order.
    FMConst::ALWAYS_UNZIP_FLAG = true;
    ToolConst::RELOAD_LOCAL_TAB_SETTINGS = false;
    // A successful load stores its archive and flash file names here, and the stored name steers
    // the next preselection. Without the reset, a test would start with the choice of the one
    // before.
    ToolConst::setLatestSelectedFileInLocal(QString(), QString());
}

void TestFlashPage::cleanup()
{
    // The pages are locals of the test functions, so they are already destroyed when their files
    // are deleted.
    m_dir.reset();
}

void TestFlashPage::pageInterfaceDefaults()
{
    // Runs the base class's own versions of the optional methods, which MinimalPage does not
    // override: quitting is allowed, drops are refused, and the two notifications simply return.
    MinimalPage page;
    QVERIFY(page.mainWindowAboutToQuit());
    page.mainWindowQuit();
    // The path of the running test program names a file that exists, so the refusal cannot come
    // from a missing file.
    QVERIFY(!page.allowFileDrop(QCoreApplication::applicationFilePath()));
    QVERIFY(!page.allowFileDrop(QString()));
    page.fileDropped(QStringLiteral("/x.zip"));

    // The flash page refuses an empty drag, and a null page converts to null.
    FlashBasicWidget flashPage;
    // Called through the base type, so that the virtual call has to reach the flash page's own
    // version.
    QVERIFY(!static_cast<FlashTab &>(flashPage).allowFileDrop(QString()));
    // dynamic_cast does not accept a bare nullptr, hence a null pointer with a type.
    QWidget *none = nullptr;
    QCOMPARE(dynamic_cast<FlashTab *>(none), nullptr);
}

void TestFlashPage::preselection_data()
{
    // The columns are the names put into the archive, the name remembered from an earlier load,
    // the expected list in order, and the expected current entry.
    QTest::addColumn<QStringList>("created");
    QTest::addColumn<QString>("remembered");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("chosen");

    // The same three names also appear in other creation orders below, to show that neither the
    // list nor the choice depends on the order in which the files were made.
    const QStringList three{"a.json", "flash.xml", "flash.json"};
    const QStringList sorted{"a.json", "flash.json", "flash.xml"};
    QTest::newRow("flash.json-first") << three << "" << sorted << "flash.json";
    QTest::newRow("flash.json-other-order")
        << QStringList{"flash.json", "flash.xml", "a.json"} << "" << sorted << "flash.json";
    QTest::newRow("remembered-a.json") << three << "a.json" << sorted << "a.json";
    QTest::newRow("remembered-a.json-other-order")
        << QStringList{"flash.xml", "flash.json", "a.json"} << "a.json" << sorted << "a.json";
    // A remembered name that the archive lacks is passed over, and the choice falls back to
    // flash.json.
    QTest::newRow("remembered-name-absent") << three << "zz.json" << sorted << "flash.json";
    // The remembered name is matched by exact case: "A.JSON" does not select a.json, so flash.json
    // is chosen as if nothing were remembered.
    QTest::newRow("remembered-case-differs") << three << "A.JSON" << sorted << "flash.json";
    // flash.xml is the second preferred name. It wins here although a.json stands before it in the
    // list.
    QTest::newRow("flash.xml-without-flash.json")
        << QStringList{"flash.xml", "a.json"} << "" << QStringList{"a.json", "flash.xml"}
        << "flash.xml";
    // With neither preferred name present, the first entry of the list is taken. The list is
    // sorted without regard to case: a.JSON, b.json, Z.json. Sorting by character code would put
    // Z.json first, because capitals come before small letters.
    QTest::newRow("first-ignoring-case") << QStringList{"b.json", "Z.json", "a.JSON"} << ""
                                         << QStringList{"a.JSON", "b.json", "Z.json"} << "a.JSON";
}

void TestFlashPage::preselection()
{
    QFETCH(QStringList, created);
    QFETCH(QString, remembered);
    QFETCH(QStringList, listed);
    QFETCH(QString, chosen);

    const QString src = path(QStringLiteral("src"));
    for (const QString &name : created) {
        // The content follows the suffix, so that whichever file a row selects can be parsed and
        // load() can succeed.
        const QByteArray content =
            name.endsWith(QLatin1String(".xml"))
                ? QByteArray(
                      "<?xml version=\"1.0\"?>\n<flashfile version=\"1.0\">\n<id>fastboot</id>\n"
                      "<command><string>fastboot erase cache</string>"
                      "<description>Erase</description></command>\n</flashfile>\n")
                : twoConfigurations();
        QVERIFY(writeFile(src + QLatin1Char('/') + name, content));
    }
    // Neither this image nor the text file may show up in the list, which is compared as a whole
    // below.
    QVERIFY(writeFile(src + QStringLiteral("/boot.img"), "boot"));
    QVERIFY(writeFile(src + QStringLiteral("/notes.txt"), "not a flash file"));
    const QString archive = path(QStringLiteral("build.zip"));
    QVERIFY(makeZip(src, archive));
    // The archive name stays empty while the flash file name is set, so the rows show that the
    // remembered name counts for an archive other than the remembered one.
    ToolConst::setLatestSelectedFileInLocal(QString(), remembered);

    FlashBasicWidget page;
    // Has to be in place before the load, because the list of flash files is logged while loading.
    LogCapture log;
    QVERIFY(load(page, archive));
    QStringList items;
    for (int i = 0; i < flashFiles(page)->count(); ++i)
        items << flashFiles(page)->itemText(i);
    QCOMPARE(items, listed);
    QCOMPARE(flashFiles(page)->currentText(), chosen);
    // The debug line must give the names in the same order as the box, joined with commas. For the
    // first row it ends in {a.json, flash.json, flash.xml}.
    QVERIFY(log.contains(LOGLEVEL::DEBUG, QStringLiteral("List of flash files in build.zip = {") +
                                              listed.join(QStringLiteral(", ")) +
                                              QLatin1Char('}')));
    // build.zip is extracted next to itself into build/, so the first row loads build/flash.json.
    const QString loaded = QDir::toNativeSeparators(path(QStringLiteral("build/")) + chosen);
    // Only the path part of the id is compared here; currentFlashFileId() covers the name in
    // brackets.
    QVERIFY(page.getCurrentFlashFileId().startsWith(loaded + QStringLiteral(" [")));
    // The choice is remembered for the next start.
    QCOMPARE(QString(ToolConst::latestXmlFileInLocal), chosen);
    QCOMPARE(QString(ToolConst::latestArchiveFileInLocal), QDir::toNativeSeparators(archive));
    // The entry's text is the bare file name, while its data holds the full native path. Other
    // tests build the expected id from that data.
    QCOMPARE(flashFiles(page)->currentData().toString(), loaded);
}

void TestFlashPage::flashFilesOnlyInASubfolder()
{
    const QString src = path(QStringLiteral("src"));
    // The archive's top level holds just the text file and the images folder, so the search for a
    // flash file must come back empty.
    QVERIFY(writeFlashFile(src + QStringLiteral("/images/flash.json"), twoConfigurations()));
    QVERIFY(writeFile(src + QStringLiteral("/readme.txt"), "x"));
    const QString archive = path(QStringLiteral("build.tgz"));
    QVERIFY(makeTarGz(src, archive));

    FlashBasicWidget page;
    LogCapture log;
    QSignalSpy status(&page, &FlashBasicWidget::statusText);
    QVERIFY(!load(page, archive));
    const QStringList errors = log.texts(LOGLEVEL::ERROR);
    // Compared as a complete list: the specific reason comes first, then the general failure with
    // the archive's path, and no further error may be logged.
    QCOMPARE(errors, QStringList({QStringLiteral("There is no flash file in the archive"),
                                  QStringLiteral("Failed to load ") + archive}));
    QCOMPARE(status.last().at(0).toString(), QStringLiteral("Failed to load ") + archive);
    QVERIFY(page.getCurrentFlashFile().isNull());
    QVERIFY(page.getCurrentFlashFileId().isNull());
    QVERIFY(!flashFiles(page)->isEnabled());
    // The folders are kept in a tgz.
    QVERIFY(QFileInfo::exists(path(QStringLiteral("build/images/flash.json"))));
}

void TestFlashPage::textFileIsRefused()
{
    const QString text = path(QStringLiteral("notes.txt"));
    QVERIFY(writeFile(text, "hello"));
    FlashBasicWidget page;
    LogCapture log;
    QSignalSpy changed(&page, &FlashBasicWidget::flashFileChanged);
    page.loadLocalFile(text);
    QCOMPARE(log.texts(LOGLEVEL::ERROR),
             QStringList{QLatin1Char('\'') + text +
                         QStringLiteral("' is not a valid flash file or flash archive")});
    // Even a single refused file gives two signals, which is why load() looks at the last one.
    QCOMPARE(changed.size(), 2);
    QCOMPARE(changed.last().at(0).toBool(), false);
    // The refused path stays visible in the field, although nothing was loaded from it.
    QCOMPARE(page.findChild<QLineEdit *>(QStringLiteral("txtArchive"))->text(), text);
    QVERIFY(page.findChild<QPushButton *>(QStringLiteral("browseArchive"))->isEnabled());
    QVERIFY(!flashFiles(page)->isEnabled());
    // The page takes the next load.
    QVERIFY(writeFlashFile(path(QStringLiteral("flash.json")), twoConfigurations()));
    // The refusal must also end the loading state. Otherwise this second load would be ignored, as
    // dropsDuringALoadAreRefused() shows for a load that is still running.
    QVERIFY(load(page, path(QStringLiteral("flash.json"))));
}

void TestFlashPage::oneConfigurationStaysCurrent()
{
    const QString file = path(QStringLiteral("single.json"));
    QVERIFY(writeFlashFile(file, oneConfiguration()));
    FlashBasicWidget page;
    QVERIFY(load(page, file));
    // With a single configuration there is nothing to choose, so the box is disabled, but it still
    // has to show the name and the configuration still has to be current.
    QVERIFY(!configurations(page)->isEnabled());
    QCOMPARE(configurations(page)->count(), 1);
    QCOMPARE(configurations(page)->currentText(), QStringLiteral("Firmware"));
    QVERIFY(page.getCurrentFlashFile());
    QCOMPARE(page.getCurrentFlashFile()->getID(), QStringLiteral("fw"));
}

void TestFlashPage::currentFlashFileId()
{
    const QString file = path(QStringLiteral("flash.json"));
    QVERIFY(writeFlashFile(file, twoConfigurations()));
    FlashBasicWidget page;
    QVERIFY(page.getCurrentFlashFileId().isNull());
    QVERIFY(load(page, file));
    // The id is the native path, a space and the configuration's name in brackets, for example
    // ".../flash.json [Firmware]".
    QCOMPARE(page.getCurrentFlashFileId(),
             QDir::toNativeSeparators(file) + QStringLiteral(" [Firmware]"));
    QVERIFY(configurations(page)->isEnabled());
    QCOMPARE(configurations(page)->toolTip(), QStringLiteral("brief of Firmware"));

    // Both spies are made after the load, so they record just the change of configuration.
    QSignalSpy changed(&page, &FlashBasicWidget::flashFileChanged);
    QSignalSpy status(&page, &FlashBasicWidget::statusText);
    // Changing the index is enough here: the page follows the box's current index, unlike the
    // flash file box in anotherFlashFileOfTheArchive(), where the test has to emit an activation.
    configurations(page)->setCurrentIndex(
        configurations(page)->findText(QStringLiteral("OS only")));
    QCOMPARE(page.getCurrentFlashFile()->getID(), QStringLiteral("os"));
    QCOMPARE(page.getCurrentFlashFileId(),
             flashFiles(page)->currentData().toString() + QStringLiteral(" [OS only]"));
    // One signal, since changing the configuration within a loaded file does not go through a new
    // load.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toBool(), true);
    QCOMPARE(status.last().at(0).toString(), QStringLiteral("Flash file ") +
                                                 flashFiles(page)->currentData().toString() +
                                                 QStringLiteral(" [OS only] loaded"));
    QCOMPARE(configurations(page)->toolTip(), QStringLiteral("brief of OS only"));
}

void TestFlashPage::anotherFlashFileOfTheArchive()
{
    const QString src = path(QStringLiteral("src"));
    QVERIFY(writeFlashFile(src + QStringLiteral("/flash.json"), twoConfigurations()));
    QVERIFY(writeFlashFile(src + QStringLiteral("/other.json"), oneConfiguration()));
    QVERIFY(writeFile(src + QStringLiteral("/boot.img"), "boot"));
    const QString archive = path(QStringLiteral("build.zip"));
    QVERIFY(makeZip(src, archive));

    FlashBasicWidget page;
    QVERIFY(load(page, archive));
    QCOMPARE(page.getCurrentFlashFile()->getID(), QStringLiteral("fw"));
    QCOMPARE(configurations(page)->count(), 2);
    // A snapshot of the extraction folders, compared again after the switch to show that no folder
    // was added or removed.
    const QStringList extractions = FileManager2::extractionFolders(QDir(m_dir->path()), "build");

    LogCapture log;
    QSignalSpy changed(&page, &FlashBasicWidget::flashFileChanged);
    // setCurrentIndex() does not emit textActivated, which Qt reserves for a choice by the user.
    // The index is moved first, so that the box already shows the name the signal carries, as it
    // would after a real pick.
    flashFiles(page)->setCurrentIndex(flashFiles(page)->findText(QStringLiteral("other.json")));
    emit flashFiles(page)->textActivated(QStringLiteral("other.json"));
    QCOMPARE(changed.size(), 1);
    QVERIFY(changed.at(0).at(0).toBool());
    QCOMPARE(configurations(page)->count(), 1);
    QCOMPARE(page.getCurrentFlashFileId(),
             QDir::toNativeSeparators(path(QStringLiteral("build/other.json"))) +
                 QStringLiteral(" [Firmware]"));
    // The file is read from the existing build/ folder. init() has ALWAYS_UNZIP_FLAG on, and even
    // then a switch inside the archive must not unzip again.
    QCOMPARE(log.countContaining(LOGLEVEL::INFO, QStringLiteral("Unzip archive")), 0);
    QCOMPARE(FileManager2::extractionFolders(QDir(m_dir->path()), "build"), extractions);
    QCOMPARE(QString(ToolConst::latestXmlFileInLocal), QStringLiteral("other.json"));

    // Picking the current one again parses it again, groups back at their defaults.
    const FlashConfigurationPtr before = page.getCurrentFlashFile();
    // Changes the old object away from its default, so that a page which kept it would fail the
    // last check.
    before->setGroupEnabled(QStringLiteral("modem"), false);
    emit flashFiles(page)->textActivated(QStringLiteral("other.json"));
    // The variable before still holds the old object, so a new one cannot have the same address
    // and the comparison does show a new parse.
    QVERIFY(page.getCurrentFlashFile() != before);
    QCOMPARE(groupStates(page.getCurrentFlashFile()).value(QStringLiteral("modem")).toBool(), true);
}

void TestFlashPage::failedExtractionIsNotReused()
{
    const QString src = path(QStringLiteral("src"));
    QVERIFY(writeFlashFile(src + QStringLiteral("/flash.json"), twoConfigurations()));
    // The name sorts after flash.json, so an extraction that goes by name would write an intact
    // flash file before it meets the damage. The letter that fills the image is the one given to
    // damageStoredEntry().
    QVERIFY(writeFile(src + QStringLiteral("/zz-system.img"), QByteArray(200000, 'z')));
    const QString archive = path(QStringLiteral("build.zip"));
    QVERIFY(makeZip(src, archive, true));
    QVERIFY(damageStoredEntry(archive, 'z'));

    // Off for this test, because a page told to unzip at each load would do so anyway and a
    // wrongly reused folder would go unnoticed.
    FMConst::ALWAYS_UNZIP_FLAG = false;
    FlashBasicWidget page;
    // The second round is the one that matters: it runs with whatever the first failure left on
    // disk.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Made anew in each round, so the expected count of 1 applies to that round alone.
        LogCapture log;
        QVERIFY(!load(page, archive));
        // Each load tries the extraction again: nothing of the failed one counts.
        QCOMPARE(log.countContaining(LOGLEVEL::INFO, QStringLiteral("Unzip archive")), 1);
        QVERIFY(log.contains(LOGLEVEL::ERROR, QStringLiteral("Failed to load ") + archive));
        // A flash file left in build/ could pass for a finished extraction at the next load.
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("build/flash.json"))));
        QVERIFY(page.getCurrentFlashFile().isNull());
    }
}

void TestFlashPage::reloadLeavesTheRunningFlashsFilesAlone()
{
    const QString src = path(QStringLiteral("src"));
    const QString archive = path(QStringLiteral("build.zip"));
    QVERIFY(writeFlashFile(src + QStringLiteral("/flash.json"), twoConfigurations()));
    QVERIFY(writeFile(src + QStringLiteral("/boot.img"), "first build"));
    QVERIFY(makeZip(src, archive));

    FlashBasicWidget page;
    QVERIFY(load(page, archive));
    // What a flash started now holds: its configuration, and the image it
    // has open.
    const FlashConfigurationPtr running = page.getCurrentFlashFile();
    // Read before the reload, so that the later checks can tell whether the old configuration's
    // own path was changed.
    const QString runningImage = imagePath(running);
    QVERIFY(!runningImage.isEmpty());
    // Opened but not read yet. What readAll() returns after the reload therefore depends on what
    // happened to the file in the meantime.
    QFile held(runningImage);
    QVERIFY(held.open(QIODevice::ReadOnly));

    // The text differs in length as well as content, so even a partial overwrite would show.
    QVERIFY(writeFile(src + QStringLiteral("/boot.img"), "second build, longer"));
    QVERIFY(makeZip(src, archive));
    QTest::mouseClick(page.findChild<QToolButton *>(QStringLiteral("toolButtonReload")),
                      Qt::LeftButton);
    // Comparing with running is enough to detect the new configuration, because running keeps the
    // old object alive and its address taken.
    QTRY_VERIFY(page.getCurrentFlashFile() && page.getCurrentFlashFile() != running);

    QCOMPARE(readFile(imagePath(page.getCurrentFlashFile())), QByteArray("second build, longer"));
    // build/ now leads to the new files, while runningImage still reads "first build" below. The
    // running configuration therefore cannot be using the plain build/boot.img path; it must name
    // a place that a reload leaves alone.
    QCOMPARE(readFile(path(QStringLiteral("build/boot.img"))), QByteArray("second build, longer"));
    // The handle and the path are checked separately: an open file can outlive its name, so a good
    // handle alone would not prove that a later open by path still works.
    QCOMPARE(held.readAll(), QByteArray("first build"));
    QCOMPARE(imagePath(running), runningImage);
    QCOMPARE(readFile(runningImage), QByteArray("first build"));
    QCOMPARE(running->getName(), QStringLiteral("Firmware"));
    // Its commands are still there.
    const std::vector<FlashCommandPtr> commands = running->getCommands();
    QCOMPARE(int(commands.size()), 2);
    for (const FlashCommandPtr &command : commands)
        QVERIFY(command);
}

void TestFlashPage::activationRestoresGroups()
{
    const QString file = path(QStringLiteral("flash.json"));
    QVERIFY(writeFlashFile(file, twoConfigurations()));
    FlashBasicWidget page;
    QVERIFY(load(page, file));
    const FlashConfigurationPtr configuration = page.getCurrentFlashFile();
    QCOMPARE(groupStates(configuration), QVariantMap({{"modem", true}}));
    JsonObject untick;
    // The result uses the same shape as the groups form: the group's id as the key and its tick as
    // the value.
    untick.setValue(QStringLiteral("modem"), false);
    configuration->setJsonGroupInterfaceResult(untick);
    QCOMPARE(groupStates(configuration), QVariantMap({{"modem", false}}));

    QSignalSpy changed(&page, &FlashBasicWidget::flashFileChanged);
    page.do_flashBasicWidgetActivated();
    // Asked from the page again, so the check holds whether the page resets its configuration or
    // replaces it.
    QCOMPARE(groupStates(page.getCurrentFlashFile()), QVariantMap({{"modem", true}}));
    // Although the file stays the same, one signal must tell listeners that the groups may differ.
    QCOMPARE(changed.size(), 1);
}

void TestFlashPage::watcherAsksOncePerChangeWhileShown()
{
    const QString file = path(QStringLiteral("flash.json"));
    QVERIFY(writeFlashFile(file, twoConfigurations()));
    FlashBasicWidget page;
    QVERIFY(load(page, file));

    LogCapture log;
    // Hidden: nothing is asked.
    QVERIFY(writeFile(file, twoConfigurations() + " "));
    // Waiting for this message proves that the watcher's notice has arrived. Without it, the zero
    // below could merely mean that the notice was still on its way.
    QTRY_VERIFY(log.mentions(QStringLiteral("ignored while the flash page is hidden")));
    QCOMPARE(log.countContaining(LOGLEVEL::WARNING, QStringLiteral("has changed on disk")), 0);

    page.show();
    // The page asks only while it is shown, so the next change has to wait until the window is
    // really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    const QString question = QStringLiteral("Flash file in local tab has changed on disk since it "
                                            "was loaded.\nDo you want to reload it?");
    {
        // The answerer is prepared before the file changes, so that it is ready when the box
        // opens.
        ModalAnswerer answerer;
        answerer.press(QMessageBox::No);
        QVERIFY(writeFile(file, twoConfigurations() + "  "));
        QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
        QCOMPARE(answerer.seen().at(0).text, question);
        QCOMPARE(answerer.seen().at(0).title, QStringLiteral("Brimwell"));
    }
    // An exact list, which proves two things: the change made while hidden is not asked about
    // later, and one write gives one warning even if the system reports it more than once.
    QCOMPARE(
        log.texts(LOGLEVEL::WARNING),
        QStringList{
            QStringLiteral("Flash file %1 has changed on disk since it was loaded").arg(file)});

    // An editor's save: a new file renamed over the old one.
    {
        ModalAnswerer answerer;
        answerer.press(QMessageBox::No);
        QVERIFY(writeFile(file + QStringLiteral(".new"), twoConfigurations() + "   "));
        // QFile::rename() refuses to replace an existing file, while the POSIX rename does so in
        // one step, as many editors do when they save.
        QCOMPARE(std::rename(QFile::encodeName(file + QStringLiteral(".new")).constData(),
                             QFile::encodeName(file).constData()),
                 0);
        QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    }
    // ... and the next change still asks; Yes reloads.
    {
        ModalAnswerer answerer;
        answerer.press(QMessageBox::Yes);
        QSignalSpy changed(&page, &FlashBasicWidget::flashFileChanged);
        // QFileSystemWatcher drops a path once its file is renamed away or removed. This question
        // can appear only if the page took up the path again after the rename.
        QVERIFY(writeFile(file, twoConfigurations() + "    "));
        QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
        QTRY_VERIFY(!changed.isEmpty() && changed.last().at(0).toBool());
    }
    // One warning for each of the three changes made while the page was shown; the reload after
    // Yes adds none.
    QCOMPARE(log.countContaining(LOGLEVEL::WARNING, QStringLiteral("has changed on disk")), 3);
}

void TestFlashPage::deletedFileStopsTheWatch()
{
    const QString file = path(QStringLiteral("flash.json"));
    QVERIFY(writeFlashFile(file, twoConfigurations()));
    FlashBasicWidget page;
    QVERIFY(load(page, file));
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));

    LogCapture log;
    {
        ModalAnswerer answerer;
        // Two boxes in this order: the usual question about a changed file, then the message that
        // the file is gone. Hence index 1 for the second box below.
        answerer.press(QMessageBox::No).press(QMessageBox::Ok);
        QVERIFY(QFile::remove(file));
        QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
        const QString gone = QStringLiteral("File %1 does not exist anymore").arg(file);
        QCOMPARE(answerer.seen().at(1).text, gone);
        QCOMPARE(answerer.seen().at(1).title, QStringLiteral("Brimwell"));
        QVERIFY(log.contains(LOGLEVEL::ERROR, gone));
    }
    // The loaded file stays; the page no longer watches: a file made again
    // and changed asks nothing (the answerer would fail on any box).
    QVERIFY(page.getCurrentFlashFile());
    // An independent watcher on the same file. Once it has reported the change, a page that was
    // still watching would have been due a notice as well, so the silence means something.
    QFileSystemWatcher probe;
    QVERIFY(writeFlashFile(file, twoConfigurations()));
    QVERIFY(probe.addPath(file));
    QSignalSpy seen(&probe, &QFileSystemWatcher::fileChanged);
    // Has no answers queued, so a box that opens counts as an error.
    ModalAnswerer none;
    QVERIFY(writeFile(file, twoConfigurations() + " "));
    QVERIFY(seen.wait());
    // Gives a notice that is already queued for the page the chance to be handled before the count
    // is taken.
    QCoreApplication::processEvents();
    // The one warning comes from the deletion itself.
    QCOMPARE(log.countContaining(LOGLEVEL::WARNING, QStringLiteral("has changed on disk")), 1);
}

void TestFlashPage::reloadOfAMissingFile()
{
    const QString file = path(QStringLiteral("flash.json"));
    QVERIFY(writeFlashFile(file, twoConfigurations()));
    FlashBasicWidget page;
    QVERIFY(load(page, file));
    const FlashConfigurationPtr loaded = page.getCurrentFlashFile();
    // The page was never shown, so the watcher asks nothing about this removal and the single box
    // below comes from the reload button.
    QVERIFY(QFile::remove(file));
    LogCapture log;
    ModalAnswerer answerer;
    // Queued before the click, because a modal box may run its own event loop and keep the click
    // from returning until it is answered.
    answerer.press(QMessageBox::Ok);
    QTest::mouseClick(page.findChild<QToolButton *>(QStringLiteral("toolButtonReload")),
                      Qt::LeftButton);
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    QVERIFY(
        log.contains(LOGLEVEL::ERROR, QStringLiteral("File %1 does not exist anymore").arg(file)));
    // The same object as before: a failed reload must not take away the configuration the user
    // already has.
    QCOMPARE(page.getCurrentFlashFile(), loaded);
}

void TestFlashPage::drops_data()
{
    // The rows carry a word instead of a path, because Qt Test calls this function before init()
    // has made the directory. drops() turns the word into a path.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("archive") << "archive" << true;
    QTest::newRow("flash-file") << "flash-file" << true;
    QTest::newRow("text-file") << "text-file" << false;
    QTest::newRow("missing-file") << "missing-file" << false;
    QTest::newRow("no-urls") << "no-urls" << false;
}

void TestFlashPage::drops()
{
    QFETCH(QString, kind);
    QFETCH(bool, accepted);
    const QString src = path(QStringLiteral("src"));
    QVERIFY(writeFlashFile(src + QStringLiteral("/flash.json"), twoConfigurations()));
    QVERIFY(makeZip(src, path(QStringLiteral("build.zip"))));
    QVERIFY(writeFile(path(QStringLiteral("notes.txt")), "text"));
    const QMap<QString, QString> files{{"archive", path(QStringLiteral("build.zip"))},
                                       {"flash-file", src + QStringLiteral("/flash.json")},
                                       {"text-file", path(QStringLiteral("notes.txt"))},
                                       {"missing-file", path(QStringLiteral("gone.json"))}};

    FlashBasicWidget page;
    auto *field = page.findChild<QLineEdit *>(QStringLiteral("txtArchive"));
    QVERIFY(field->acceptDrops());
    QSignalSpy changed(&page, &FlashBasicWidget::flashFileChanged);
    DropResult result;
    if (kind == QLatin1String("no-urls")) {
        // A line edit takes dropped text by default, so this case shows that the page replaces
        // that behaviour with its own check.
        QMimeData data;
        data.setText(QStringLiteral("just text"));
        result = dragAndDrop(field, &data);
    } else {
        result = dropUrls(field, fileUrls({files.value(kind)}));
    }
    QCOMPARE(result.enterAccepted, accepted);
    QCOMPARE(result.dropped, accepted);
    if (!accepted) {
        // A refused drop must leave no trace: no load is started and the field is not filled in.
        QCOMPARE(result.action, Qt::IgnoreAction);
        QVERIFY(changed.isEmpty());
        QVERIFY(field->text().isEmpty());
        return;
    }
    // Checked without waiting, so the load has to be finished by the time the drop returns.
    QVERIFY(!changed.isEmpty() && changed.last().at(0).toBool());
    QCOMPARE(field->text(), QDir::toNativeSeparators(files.value(kind)));
}

void TestFlashPage::dropsDuringALoadAreRefused()
{
    const QString src = path(QStringLiteral("src"));
    QVERIFY(writeFlashFile(src + QStringLiteral("/flash.json"), twoConfigurations()));
    QVERIFY(writeFlashFile(path(QStringLiteral("other.json")), oneConfiguration()));
    QVERIFY(makeZip(src, path(QStringLiteral("build.zip"))));

    FlashBasicWidget page;
    auto *field = page.findChild<QLineEdit *>(QStringLiteral("txtArchive"));
    DropResult during;
    // Starts as true, so the check below fails if the lambda never gets to set it.
    bool offered = true;
    LogCapture log;
    // Runs inside the load, at the moment the page announces it, and so calls back into a page
    // that is still busy.
    connect(&page, &FlashBasicWidget::statusText, this, [&](const QString &text) {
        // Other status texts, such as the final "loaded", are passed over, because by then a new
        // file may be accepted.
        if (!text.startsWith(QLatin1String("Loading ")))
            return;
        offered = page.allowFileDrop(path(QStringLiteral("other.json")));
        during = dropUrls(field, fileUrls({path(QStringLiteral("other.json"))}));
        // The direct call skips the drop checks, so the page has to refuse it by its own loading
        // state; the warning checked below is about such a load.
        page.loadLocalFile(path(QStringLiteral("other.json")));
    });
    QVERIFY(load(page, path(QStringLiteral("build.zip"))));
    QVERIFY(!offered);
    QVERIFY(!during.enterAccepted);
    QVERIFY(log.contains(LOGLEVEL::WARNING,
                         QStringLiteral("Another file is already loading. Ignore this new load")));
    QCOMPARE(field->text(), QDir::toNativeSeparators(path(QStringLiteral("build.zip"))));
    // build.zip holds two configurations and other.json one, so a count of 2 shows that the first
    // load won.
    QCOMPARE(configurations(page)->count(), 2);
}

void TestFlashPage::startUpReload_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::newRow("on") << true;
    QTest::newRow("off") << false;
}

void TestFlashPage::startUpReload()
{
    QFETCH(bool, enabled);
    const QString src = path(QStringLiteral("src"));
    QVERIFY(writeFlashFile(src + QStringLiteral("/flash.json"), twoConfigurations()));
    QVERIFY(writeFlashFile(src + QStringLiteral("/other.json"), oneConfiguration()));
    const QString archive = path(QStringLiteral("build.zip"));
    QVERIFY(makeZip(src, archive));
    // other.json is remembered on purpose: with no name remembered, flash.json would be chosen,
    // and the test could not tell whether the name was used.
    ToolConst::setLatestSelectedFileInLocal(archive, QStringLiteral("other.json"));
    ToolConst::RELOAD_LOCAL_TAB_SETTINGS = enabled;

    FlashBasicWidget page;
    QSignalSpy changed(&page, &FlashBasicWidget::flashFileChanged);
    page.reloadLatestFlashFile();
    // With the setting off, the remembered archive is ignored completely: no signal, not even one
    // for failure.
    if (!enabled) {
        QVERIFY(changed.isEmpty());
        QVERIFY(page.getCurrentFlashFile().isNull());
        return;
    }
    QVERIFY(!changed.isEmpty() && changed.last().at(0).toBool());
    QCOMPARE(flashFiles(page)->currentText(), QStringLiteral("other.json"));

    // A remembered archive that is gone loads nothing.
    FlashBasicWidget second;
    QSignalSpy secondChanged(&second, &FlashBasicWidget::flashFileChanged);
    ToolConst::setLatestSelectedFileInLocal(path(QStringLiteral("gone.zip")), QString());
    second.reloadLatestFlashFile();
    // A missing archive is passed over in silence, unlike the reload button, which reports a
    // missing file in a box.
    QVERIFY(secondChanged.isEmpty());
}

void TestFlashPage::groupsDialog()
{
    const QString src = path(QStringLiteral("src"));
    QVERIFY(writeFlashFile(src + QStringLiteral("/flash.json"), twoConfigurations()));
    QVERIFY(writeFile(src + QStringLiteral("/boot.img"), "boot"));
    const QString archive = path(QStringLiteral("build.zip"));
    QVERIFY(makeZip(src, archive));
    FlashBasicWidget page;
    QVERIFY(load(page, archive));
    QVERIFY(saveScreenshot(&page, QStringLiteral("flash-page-loaded-archive")));
    auto *groups = page.findChild<QToolButton *>(QStringLiteral("toolButton_FlashGroups"));
    QVERIFY(groups->isEnabled());
    const FlashConfigurationPtr configuration = page.getCurrentFlashFile();
    // The check box has the group's id as its object name. It is looked up again at each use,
    // since the steps after Restore Defaults allow for a dialog that has no such box for a moment.
    auto modemBox = [](QWidget *dialog) {
        return dialog->findChild<QCheckBox *>(QStringLiteral("modem"));
    };
    auto click = [](QWidget *dialog, QDialogButtonBox::StandardButton which) {
        dialog->findChild<QDialogButtonBox *>()->button(which)->click();
    };
    QSignalSpy changed(&page, &FlashBasicWidget::flashFileChanged);

    // Cancel: nothing changes.
    {
        ModalAnswerer answerer;
        answerer.call([&](QWidget *dialog) {
            // A failing QVERIFY returns from the lambda only, not from the test function.
            QVERIFY(modemBox(dialog)->isChecked());
            modemBox(dialog)->setChecked(false);
            click(dialog, QDialogButtonBox::Cancel);
        });
        QTest::mouseClick(groups, Qt::LeftButton);
        QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
        QCOMPARE(answerer.seen().at(0).title, QStringLiteral("Brimwell"));
        QVERIFY(answerer.seen().at(0).text.contains(QStringLiteral("Execute command groups:")));
    }
    // The tick was removed in the dialog but Cancel was pressed, so the configuration must not
    // have been touched while the dialog was open.
    QCOMPARE(groupStates(configuration).value("modem").toBool(), true);
    QVERIFY(changed.isEmpty());

    // OK applies the ticks.
    {
        ModalAnswerer answerer;
        answerer.call([&](QWidget *dialog) {
            modemBox(dialog)->setChecked(false);
            click(dialog, QDialogButtonBox::Ok);
        });
        QTest::mouseClick(groups, Qt::LeftButton);
        QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    }
    QCOMPARE(groupStates(configuration).value("modem").toBool(), false);
    // The spy was made before the cancelled dialog, so this count covers both dialogs: none for
    // Cancel, one for OK.
    QCOMPARE(changed.size(), 1);
    QVERIFY(changed.at(0).at(0).toBool());

    // Restore Defaults shows the defaults again, as often as it is clicked;
    // only OK applies them.
    {
        ModalAnswerer answerer;
        // Three steps on one open dialog. The first finds the tick removed by the last OK and
        // restores it, the second removes it and restores it again, the third accepts.
        answerer
            .call([&](QWidget *dialog) {
                QVERIFY(!modemBox(dialog)->isChecked());
                click(dialog, QDialogButtonBox::RestoreDefaults);
            })
            .call([&](QWidget *dialog) {
                // The defaults may appear some time after the click, so the check is repeated
                // until the box exists and is ticked.
                QTRY_VERIFY(modemBox(dialog) && modemBox(dialog)->isChecked());
                modemBox(dialog)->setChecked(false);
                click(dialog, QDialogButtonBox::RestoreDefaults);
            })
            .call([&](QWidget *dialog) {
                QTRY_VERIFY(modemBox(dialog) && modemBox(dialog)->isChecked());
                // The dialog already shows the default while the configuration still has the old
                // value: Restore Defaults changes the form alone.
                QCOMPARE(groupStates(configuration).value("modem").toBool(), false);
                click(dialog, QDialogButtonBox::Ok);
            });
        QTest::mouseClick(groups, Qt::LeftButton);
        QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    }
    QCOMPARE(groupStates(configuration).value("modem").toBool(), true);
    // One more signal, from OK. The two clicks on Restore Defaults gave none.
    QCOMPARE(changed.size(), 2);
}

void TestFlashPage::browseLoadsTheChosenFile()
{
    const QString file = path(QStringLiteral("flash.json"));
    QVERIFY(writeFlashFile(file, twoConfigurations()));
    FlashBasicWidget page;
    auto *browse = page.findChild<QPushButton *>(QStringLiteral("browseArchive"));
    QList<FileChooserRequest> requests;
    // The handler reads this by reference, so the test sets the next answer by assigning to it. An
    // empty list stands for a cancelled dialog.
    QStringList answer;
    // Stands in for the file dialog, so the test can both inspect the request and decide the
    // answer without a window.
    FileChooser::setHandler([&](const FileChooserRequest &request) {
        requests << request;
        return answer;
    });

    // Cancelled: nothing happens.
    QSignalSpy changed(&page, &FlashBasicWidget::flashFileChanged);
    QTest::mouseClick(browse, Qt::LeftButton);
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].kind, FileChooserRequest::OpenFile);
    QCOMPARE(requests[0].parent, &page);
    QCOMPARE(requests[0].caption, QStringLiteral("Select flash file"));
    // With no file loaded yet, the dialog starts in the folder from ToolConst.
    QCOMPARE(requests[0].dir, QString(ToolConst::onUsingDownloadDirName));
    QCOMPARE(requests[0].filter,
             QStringLiteral("Flash File (*.json *.xml *.zip *.tgz *.tar.gz);;Flash config file "
                            "(*.json *.xml);;Flash archive file (*.zip *.tgz *.tar.gz);;All "
                            "file(*.*)"));
    QVERIFY(changed.isEmpty());

    answer = QStringList{file};
    QTest::mouseClick(browse, Qt::LeftButton);
    // The handler is static and this one refers to locals of the test, so it has to be removed
    // before they go out of scope. The same holds for the one set below.
    FileChooser::setHandler({});
    QVERIFY(!changed.isEmpty() && changed.last().at(0).toBool());
    // The next browse starts at the loaded file.
    FileChooser::setHandler([&](const FileChooserRequest &request) {
        requests << request;
        return QStringList();
    });
    QTest::mouseClick(browse, Qt::LeftButton);
    FileChooser::setHandler({});
    // The full path of the file, not just its folder, is handed over as the starting point.
    QCOMPARE(requests.last().dir, QDir::toNativeSeparators(file));
}

// Creates the application object and runs the tests. The class has Q_OBJECT in a .cpp file, so the
// moc output has to be included after it, or the program would not link.
QTEST_MAIN(TestFlashPage)
#include "tst_gui_flashpage.moc"
