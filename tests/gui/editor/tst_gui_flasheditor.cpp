// The flash editor page, offscreen: what it enables in each state, its
// identity string and registrations, the quit questions, configuration
// editing, the file operations and the session kept across runs.
#include "app/settings/toolconst.h"
#include "core/commands/flashcommand.h"
#include "core/flashfile/flashfilemanager.h"
#include "gui/common/filechooser.h"
#include "gui/editor/flasheditorwidget.h"
#include "gui/widgets/flashgroupsdialog.h"
#include "tests/gui/editor/editorfixtures.h"
#include "tests/gui/support/modalanswerer.h"
#include "tests/gui/support/screenshot.h"
#include "tests/support/logcapture.h"

#include <QAbstractItemModelTester>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QIODevice>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace EditorFixtures;

namespace {

// Finds a descendant of the page by object name and type. findChild searches the whole widget
// tree, so nesting does not matter. A wrong name or a type that does not match gives null, and the
// warning then names the widget that was asked for.
template<typename T = QWidget>
T *child(QWidget *page, const char *name)
{
    T *found = page->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qWarning("no %s", name);
    return found;
}

// QAbstractButton as the type lets this serve push buttons, tool buttons and check boxes alike.
// The click is synchronous: a slot that opens a modal box does not return until the box is
// answered, so answers have to be queued before the call. A failed check records the failure and
// leaves this helper, not the calling test.
void click(QWidget *page, const char *name)
{
    auto *button = child<QAbstractButton>(page, name);
    QVERIFY(button);
    // QAbstractButton::click() does nothing on a disabled button. Without this check a wrongly
    // disabled control would show up later as a puzzling mismatch.
    QVERIFY2(button->isEnabled(), name);
    button->click();
}

// Chooses an entry of a combo box of the page as a user would.
void choose(QWidget *page, const char *name, const QString &text)
{
    auto *combo = child<QComboBox>(page, name);
    QVERIFY(combo);
    // findText matches the whole entry, case included, so callers pass the full label, such as "OS
    // only [2 commands]" and not "OS only". A missing entry gives -1.
    const int row = combo->findText(text);
    QVERIFY2(row >= 0, qPrintable(text));
    // The combo box signals a change only when the index really changes. Choosing the entry
    // already shown edits nothing, which is why the tests pick a state different from the present
    // one.
    combo->setCurrentIndex(row);
}

// Answers every file dialog with `path` (null: cancel) and records the last ask.
struct Chooser
{
    // The handler is shared by the whole program and holds a pointer to this object, hence the
    // deleted copies and the reset in the destructor. Two of these must not overlap: the inner one
    // would remove the outer one's handler when it goes. Tests therefore call openFile(), which
    // has its own, before they create theirs.
    explicit Chooser(const QString &path = QString())
    {
        answer = path;
        FileChooser::setHandler([this](const FileChooserRequest &request) {
            asked = request;
            ++asks;
            // Null and empty differ here: a null answer returns no file at all, which is how a
            // cancelled dialog looks, while an empty but non-null string would be returned as a
            // chosen name.
            return answer.isNull() ? QStringList() : QStringList{answer};
        });
    }
    ~Chooser() { FileChooser::setHandler({}); }
    Chooser(const Chooser &) = delete;
    Chooser &operator=(const Chooser &) = delete;
    QString answer;
    FileChooserRequest asked{};
    // Lets a test prove that no dialog was asked for, as operationsWithoutUserFile() does.
    int asks = 0;
};

// Opens a user file through "Load file...".
void openFile(FlashEditorWidget &page, const QString &path)
{
    // Lives for this function alone, so no file dialog handler is left installed when it returns.
    Chooser chooser(path);
    click(&page, "m_pkLoad");
    QCOMPARE(page.filePath(), path);
}

// Fills the add-configuration form and accepts it.
ModalAnswerer::Callback fillConfiguration(const QString &id, const QString &name)
{
    // The callback runs later, once the dialog is on screen, so id and name are captured by value.
    // The form's fields are found by the object names "id" and "name". If one is missing the
    // checks leave the callback before accept() and the dialog stays open.
    return [id, name](QWidget *box) {
        auto *dialog = qobject_cast<QDialog *>(box);
        QVERIFY(dialog);
        auto *idField = dialog->findChild<QLineEdit *>(QStringLiteral("id"));
        auto *nameField = dialog->findChild<QLineEdit *>(QStringLiteral("name"));
        QVERIFY(idField && nameField);
        idField->setText(id);
        nameField->setText(name);
        dialog->accept();
    };
}

// Reduces the group interface of a configuration to id and value pairs. QVariantMap sorts by key,
// so a comparison does not depend on the order of the groups; with the test file the result is
// {modem: true} until the group is unticked.
QVariantMap groupStates(const FlashConfigurationPtr &configuration)
{
    QVariantMap states;
    for (const JsonObject &element : configuration->getJsonGroupInterface()) {
        QString id;
        // The JSON getters return 0 for success. An element that lacks either field is skipped,
        // and a repeated id would keep the last value.
        bool value = false;
        if (element.getString(QStringLiteral("id"), id) == 0 &&
            element.getBoolean(QStringLiteral("value"), value) == 0)
            states.insert(id, value);
    }
    return states;
}

// A writer that gets half the file out and then fails, as a full disk would.
bool failHalfway(const FlashFileManager &, const QString &, QIODevice &device, QString *error)
{
    // The fragment is deliberately unfinished JSON: should it ever reach the destination, the byte
    // comparison in failedSaveKeepsDestination() would notice.
    device.write("{\"flash\": {\"version\": ");
    if (error)
        *error = QStringLiteral("No space left on device");
    return false;
}

// The order matters. enabledNames() reports in this order and enabledControls() compares whole
// lists, so the expected lists in enabledControls_data() must follow it. The template button stays
// last because that test appends it to the expectation at run time.
const char *const kControls[] = {"m_pkLoad",
                                 "m_pkSave",
                                 "m_pkReloadFile",
                                 "m_pkResetDefault",
                                 "m_pkClear",
                                 "m_pkAddConfiguration",
                                 "m_pkRemoveConfiguration",
                                 "m_pkDefaultConfiguration",
                                 "m_pkConfigurationsList",
                                 "m_pkStartState",
                                 "m_pkRegisterConfiguration",
                                 "m_pkFlashGroupsButton",
                                 "m_pkCommandsList",
                                 "m_pkAddCommand",
                                 "m_pkEditCommand",
                                 "m_pkRemoveCommand",
                                 "m_pkCommandUp",
                                 "m_pkCommandDown",
                                 "m_pkParametersList",
                                 "m_pkAddParameter",
                                 "m_pkEditParameter",
                                 "m_pkRemoveParameter",
                                 "m_pkAddCommandTemplate"};

// The names of the controls above that are enabled.
QStringList enabledNames(QWidget *page)
{
    // isEnabled() is also false for a widget inside a disabled parent, so disabling a whole group
    // counts. It does not look at visibility: the advanced controls are listed in basic mode too,
    // although the user cannot see them there. A control that is not found is left out after the
    // warning from child().
    QStringList names;
    for (const char *name : kControls) {
        QWidget *widget = child(page, name);
        if (widget && widget->isEnabled())
            names << QString::fromLatin1(name);
    }
    return names;
}

// The controls of the advanced editor the user can see.
QStringList shownAdvanced(QWidget *page)
{
    // The page is usually not shown when this runs, and then isVisible() would be false for all of
    // its widgets. isVisibleTo(page) answers whether the widget would appear if the page were
    // shown.
    QStringList names;
    for (const char *name : {"m_pkParameterGroup", "m_pkEditCommand", "m_pkAddCommand",
                             "m_pkConfigurationAdvancedWidget"}) {
        QWidget *widget = child(page, name);
        if (widget && widget->isVisibleTo(page))
            names << QString::fromLatin1(name);
    }
    return names;
}

// Whether the command list's double click reaches anything.
bool doubleClickWired(QAbstractItemView *view)
{
    // isSignalConnected() is protected in QObject. The using declaration makes the name accessible
    // through Peek, while the member pointer still has the type of the QObject function and can be
    // called on a view that is no Peek. No Peek object is ever created.
    struct Peek : QObject
    {
        using QObject::isSignalConnected;
    };
    bool (QObject::*connected)(const QMetaMethod &) const = &Peek::isSignalConnected;
    // This tells whether at least one connection exists, not how many there are or what they lead
    // to. A doubled connection is therefore visible only by what remains after one disconnect.
    return (view->*connected)(QMetaMethod::fromSignal(&QAbstractItemView::doubleClicked));
}

} // namespace

// Qt Test runs the slots in the order declared and calls init() and cleanup() around each data
// row, not just around each test. The tests build their own pages, so what could leak between them
// lies outside the page: the settings in ToolConst, the session file, and the handlers for files,
// writing and modal boxes. init() and cleanup() put those back.
class TestFlashEditor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstStartRegistersDefault();
    void enabledControls_data();
    void enabledControls();
    void selectionEnablesRowActions();
    void identity_data();
    void identity();
    void registrationOutcome();
    void replacedRegistrationsReleased();
    void doubleClickEditsOnlyInAdvancedMode();
    void modelsStayConsistent();
    void quitQuestions_data();
    void quitQuestions();

    void addConfigurationChecks_data();
    void addConfigurationChecks();
    void addConfigurationOnClearedPage();
    void removeConfiguration_data();
    void removeConfiguration();
    void namesShownAsText();
    void startStateRegisters();
    void makeDefaultMarksModified();
    void groupsRestoreDefaults();
    void invalidGroupForm();

    void jsonRoundTrip();
    void legacyXmlSavesAsJson();
    void sessionRestored();
    void corruptSessionFallsBack();
    void failedSaveKeepsDestination_data();
    void failedSaveKeepsDestination();
    void failedReloadKeepsModified();
    void operationsWithoutUserFile();
    void reloadRegisters();

    void modesAndScreenshots();

private:
    // Built from m_dir on each call, so it is valid only after init() and names a different file
    // in each row.
    QString flashPath() const { return m_dir->filePath(QStringLiteral("flash.json")); }
    // Replacing the pointer in init() deletes the previous directory with everything a test left
    // in it.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFlashEditor::initTestCase()
{
    // The name is set before the settings are initialised. It is also the title that
    // addConfigurationChecks() expects on the refusal box.
    QCoreApplication::setApplicationName(QStringLiteral("Brimwell"));
    ToolConst::Init();
}

void TestFlashEditor::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    // Many tests depend on what this content holds: configuration "fw" named Firmware, which is
    // the default and starts in POS, and "os" named OS only, with two commands each and a group
    // "modem" that is on. The directory then holds boot.img beside flash.json, which registration
    // needs.
    QVERIFY(writeFlashFile(flashPath(), twoConfigurations()));
    // A page reads these settings and the session file while it is constructed, so they are reset
    // before a test creates one. With session reload on but no session and no latest file, a new
    // page starts with the default flash file.
    ToolConst::setReloadFlashEditorContextEnabled(true);
    ToolConst::setLatestFileInEditor(QString());
    ToolConst::setLatestFileIsUserInEditor(false);
    QFile::remove(FlashEditorWidget::sessionFilePath());
}

void TestFlashEditor::cleanup()
{
    // Runs after a failed test as well. Without it a failing writer or a box left open by one test
    // would spoil the tests after it.
    FlashEditorWidget::setJsonWriter({});
    FileChooser::setHandler({});
    ModalAnswerer::closeEverything();
}

// --- Page -------------------------------------------------------------------------------------

void TestFlashEditor::firstStartRegistersDefault()
{
    // With nothing to restore, the constructor loads the default flash file and registers it at
    // once. A restored session behaves differently and waits for onRegisterConfiguration(), see
    // sessionRestored().
    FlashEditorWidget page;
    const FlashConfigurationPtr registered = page.getCurrentFlashFile();
    QVERIFY(registered);
    QCOMPARE(registered->getName(), QStringLiteral("Default"));
    QCOMPARE(registered->getID(), QStringLiteral("default"));
    QCOMPARE(registered->getStartState(), FlashTypes::POS);
    QCOMPARE(page.getCurrentFlashFileId(), QStringLiteral("Custom flash file [Default]"));
    // The entry is made of the name, the number of commands and a marker for the default
    // configuration. The singular is used for 0 as well as for 1: "0 command", "1 command", "2
    // commands".
    QCOMPARE(child<QComboBox>(&page, "m_pkConfigurationsList")->currentText(),
             QStringLiteral("Default [0 command] [Default]"));
    QCOMPARE(child<QComboBox>(&page, "m_pkStartState")->currentText(),
             QStringLiteral("Provisioning OS"));
    QVERIFY(!page.isModified());
    QVERIFY(!page.isUserFile());
    QVERIFY(page.filePath().isNull());
    // The registered configuration is a copy, not the page's own.
    QVERIFY(registered != page.flashFile()->getDefaultConfiguration());
}

// Crosses three contents (cleared, default, user file) with the two modes. The mode changes which
// controls are shown but not which are enabled, so both rows of a content share one list of
// enabled controls.
void TestFlashEditor::enabledControls_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("advanced");
    QTest::addColumn<QStringList>("enabled");
    QTest::addColumn<QStringList>("shown");
    const QStringList advancedShown{
        QStringLiteral("m_pkParameterGroup"), QStringLiteral("m_pkEditCommand"),
        QStringLiteral("m_pkAddCommand"), QStringLiteral("m_pkConfigurationAdvancedWidget")};
    const QStringList cleared{QStringLiteral("m_pkLoad"), QStringLiteral("m_pkResetDefault"),
                              QStringLiteral("m_pkAddConfiguration")};
    const QStringList withConfiguration{QStringLiteral("m_pkLoad"),
                                        QStringLiteral("m_pkSave"),
                                        QStringLiteral("m_pkResetDefault"),
                                        QStringLiteral("m_pkClear"),
                                        QStringLiteral("m_pkAddConfiguration"),
                                        QStringLiteral("m_pkRemoveConfiguration"),
                                        QStringLiteral("m_pkDefaultConfiguration"),
                                        QStringLiteral("m_pkConfigurationsList"),
                                        QStringLiteral("m_pkStartState"),
                                        QStringLiteral("m_pkRegisterConfiguration"),
                                        QStringLiteral("m_pkCommandsList"),
                                        QStringLiteral("m_pkAddCommand"),
                                        QStringLiteral("m_pkParametersList"),
                                        QStringLiteral("m_pkAddParameter")};
    // Starts from the list of a default flash file and adds the two controls that this user file
    // brings, at the places kControls gives them. The second index already counts the first
    // insertion: with m_pkReloadFile at 2, m_pkRegisterConfiguration is at 10 and m_pkCommandsList
    // at 11, so the groups button lands between them. In the opposite order it would end up behind
    // m_pkCommandsList.
    QStringList userFile = withConfiguration;
    userFile.insert(2, QStringLiteral("m_pkReloadFile"));
    userFile.insert(11, QStringLiteral("m_pkFlashGroupsButton"));

    QTest::newRow("cleared-basic")
        << QStringLiteral("cleared") << false << cleared << QStringList();
    QTest::newRow("cleared-advanced")
        << QStringLiteral("cleared") << true << cleared << advancedShown;
    QTest::newRow("default-basic")
        << QStringLiteral("default") << false << withConfiguration << QStringList();
    QTest::newRow("default-advanced")
        << QStringLiteral("default") << true << withConfiguration << advancedShown;
    QTest::newRow("user-file-basic")
        << QStringLiteral("user") << false << userFile << QStringList();
    QTest::newRow("user-file-advanced")
        << QStringLiteral("user") << true << userFile << advancedShown;
}

void TestFlashEditor::enabledControls()
{
    QFETCH(QString, state);
    QFETCH(bool, advanced);
    QFETCH(QStringList, enabled);
    QFETCH(QStringList, shown);
    FlashEditorWidget page;
    if (state == QLatin1String("cleared")) {
        // The answer is queued first because the click does not return before the box is closed.
        // wait() afterwards confirms that the expected boxes came.
        ModalAnswerer answerer;
        answerer.press(QMessageBox::Yes);
        click(&page, "m_pkClear");
        QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
        QCOMPARE(answerer.last().text, QStringLiteral("Do you want to erase all data?"));
        QVERIFY(!page.flashFile());
    } else if (state == QLatin1String("user")) {
        openFile(page, flashPath());
    }
    // click() toggles the box, so this relies on a new page starting in basic mode. The comparison
    // below proves that in the rows where nothing is clicked.
    if (advanced)
        child<QCheckBox>(&page, "m_pkAdvancedMode")->click();
    QCOMPARE(child<QCheckBox>(&page, "m_pkAdvancedMode")->isChecked(), advanced);
    // Template insertion goes with a configuration and at least one template.
    if (enabled.contains(QStringLiteral("m_pkAddCommand")) &&
        child<QComboBox>(&page, "m_pkCommandTemplate")->count() > 0)
        enabled << QStringLiteral("m_pkAddCommandTemplate");
    QCOMPARE(enabledNames(&page), enabled);
    QCOMPARE(shownAdvanced(&page), shown);
}

void TestFlashEditor::selectionEnablesRowActions()
{
    FlashEditorWidget page;
    openFile(page, flashPath());
    auto *commands = child<QTableView>(&page, "m_pkCommandsList");
    auto *parameters = child<QTableView>(&page, "m_pkParametersList");
    // Both commands are selected now. Removing and moving work on several rows, but editing needs
    // a single one, so the edit button must stay disabled.
    commands->selectAll();
    QStringList enabled = enabledNames(&page);
    for (const char *name : {"m_pkRemoveCommand", "m_pkCommandUp", "m_pkCommandDown"})
        QVERIFY2(enabled.contains(QLatin1String(name)), name);
    QVERIFY(!enabled.contains(QStringLiteral("m_pkEditCommand")));
    // selectRow() replaces the selection, which leaves one row and enables editing.
    commands->selectRow(1);
    QVERIFY(enabledNames(&page).contains(QStringLiteral("m_pkEditCommand")));

    parameters->selectRow(0);
    enabled = enabledNames(&page);
    QVERIFY(enabled.contains(QStringLiteral("m_pkEditParameter")));
    QVERIFY(enabled.contains(QStringLiteral("m_pkRemoveParameter")));
    parameters->clearSelection();
    QVERIFY(!enabledNames(&page).contains(QStringLiteral("m_pkRemoveParameter")));
}

void TestFlashEditor::identity_data()
{
    // Steps are separated by commas and carried out from left to right by identity(). An empty
    // list means the page as it starts.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("expected"); // "<path>" stands for the flash file
    QTest::newRow("cleared") << QStringLiteral("clear") << QString();
    QTest::newRow("default") << QString() << QStringLiteral("Custom flash file [Default]");
    // Default content has no file to be out of step with, so its string stays the same after an
    // edit. For a user file a star follows the path.
    QTest::newRow("edited-default")
        << QStringLiteral("edit") << QStringLiteral("Custom flash file [Default]");
    QTest::newRow("user-file") << QStringLiteral("open") << QStringLiteral("<path> [Firmware]");
    QTest::newRow("edited-user-file")
        << QStringLiteral("open,edit") << QStringLiteral("<path>* [Firmware]");
    // Choosing another configuration counts as a change of the content: the star appears even
    // though nothing inside a configuration was edited.
    QTest::newRow("other-configuration")
        << QStringLiteral("open,choose") << QStringLiteral("<path>* [OS only]");
    QTest::newRow("saved-after-edit")
        << QStringLiteral("open,edit,save") << QStringLiteral("<path> [Firmware]");
}

void TestFlashEditor::identity()
{
    QFETCH(QString, steps);
    QFETCH(QString, expected);
    FlashEditorWidget page;
    // Splitting an empty string would otherwise give one empty step. Skipping empty parts gives
    // none.
    for (const QString &step : steps.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (step == QLatin1String("clear")) {
            ModalAnswerer answerer;
            answerer.press(QMessageBox::Yes);
            click(&page, "m_pkClear");
            QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
        } else if (step == QLatin1String("open")) {
            openFile(page, flashPath());
        } else if (step == QLatin1String("edit")) {
            choose(&page, "m_pkStartState", QStringLiteral("Main OS"));
        } else if (step == QLatin1String("choose")) {
            choose(&page, "m_pkConfigurationsList", QStringLiteral("OS only [2 commands]"));
        } else if (step == QLatin1String("save")) {
            // Saves over the open file itself. The answerer beside it has no answers queued
            // because a successful save is expected to raise no box.
            Chooser chooser(flashPath());
            ModalAnswerer none;
            click(&page, "m_pkSave");
        }
    }
    expected.replace(QStringLiteral("<path>"), flashPath());
    QCOMPARE(page.getCurrentFlashFileId(), expected);
    // QString treats null and empty as equal, so the comparison above cannot tell them apart. A
    // cleared page must give a null string, which is checked separately here; replace() leaves the
    // null expectation null.
    QCOMPARE(page.getCurrentFlashFileId().isNull(), expected.isNull());
    // The identity string and the registered configuration exist together or not at all.
    QCOMPARE(page.getCurrentFlashFile().isNull(), expected.isNull());
}

void TestFlashEditor::registrationOutcome()
{
    FlashEditorWidget page;
    // The signal's bool tells whether a configuration could be registered. The spy is cleared
    // before each step, so the counts and last values below belong to that step alone.
    QSignalSpy changed(&page, &FlashEditorWidget::flashFileChanged);
    openFile(page, flashPath());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.last().at(0).toBool(), true);

    // The image goes away: the configuration can no longer be flashed.
    QVERIFY(QFile::remove(m_dir->filePath(QStringLiteral("boot.img"))));
    // Created after the file was loaded, so that the single error expected below can come only
    // from the click that follows. The same capture stays active to the end of the test.
    LogCapture log;
    changed.clear();
    click(&page, "m_pkRegisterConfiguration");
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.last().at(0).toBool(), false);
    QVERIFY(page.getCurrentFlashFile().isNull());
    QVERIFY(page.getCurrentFlashFileId().isNull());
    const QStringList errors = log.texts(LOGLEVEL::ERROR);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().startsWith(QStringLiteral("Invalid parameter 'image' value : ")),
             qPrintable(errors.first()));
    // The page stays editable, and the next edit tries again.
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("boot.img")), "boot"));
    changed.clear();
    choose(&page, "m_pkStartState", QStringLiteral("DNX OS"));
    QCOMPARE(changed.last().at(0).toBool(), true);
    QCOMPARE(page.getCurrentFlashFile()->getStartState(), FlashTypes::DNX_OS);

    // A command that names a parameter the file does not define.
    JsonObject json;
    json.setValue(QStringLiteral("tool"), QStringLiteral("fastboot"));
    // ${nokey} refers to a parameter by key. The command itself is accepted when it is created;
    // the unknown key is noticed when the configuration is registered.
    json.setValue(QStringLiteral("args"), QStringLiteral("flash extra ${nokey}"));
    json.setValue(QStringLiteral("timeout"), 60000);
    json.setValue(QStringLiteral("retry"), 1);
    json.setValue(QStringLiteral("description"), QStringLiteral("extra"));
    json.setValue(QStringLiteral("mandatory"), true);
    const FlashCommandPtr command =
        FlashCommand::getCommandFromJson(FlashTypes::PLATFORM_ANDROID, json);
    QVERIFY(command);
    // The command goes into the flash file's own list first, and the slot returned there is where
    // the configuration takes it in. This bypasses the page, so nothing is registered until the
    // button is clicked.
    const unsigned int slot = page.flashFile()->appendCommand(command);
    QVERIFY(page.flashFile()->getDefaultConfiguration()->setCommand(slot, command));
    changed.clear();
    click(&page, "m_pkRegisterConfiguration");
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.last().at(0).toBool(), false);
    QVERIFY(page.getCurrentFlashFileId().isNull());
    QVERIFY(log.count(LOGLEVEL::ERROR, QStringLiteral("Parameter key 'nokey' not found in "
                                                      "configuration ")) == 1);

    // A cleared page offers nothing.
    ModalAnswerer answerer;
    answerer.press(QMessageBox::Yes);
    changed.clear();
    click(&page, "m_pkClear");
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    // Clearing may signal more than once. What counts for the listener is the last value, so the
    // number of signals is left open.
    QVERIFY(!changed.isEmpty());
    QCOMPARE(changed.last().at(0).toBool(), false);
}

// Each registration replaces the clone before; what nobody else holds goes,
// what a flash still holds stays whole.
void TestFlashEditor::replacedRegistrationsReleased()
{
    // Weak pointers watch the clones without keeping them alive. The strong pointer "running"
    // plays the part of a flash in progress that still holds the first registration.
    QWeakPointer<FlashConfiguration> dropped, lastOfPage;
    FlashConfigurationPtr running;
    {
        FlashEditorWidget page;
        openFile(page, flashPath());
        running = page.getCurrentFlashFile();
        QVERIFY(running);
        // Watches a command inside the held clone as well. It must live on after later
        // registrations, not just the configuration object around it.
        const QWeakPointer<FlashCommand> runningCommand = running->getCommand(0).toWeakRef();
        QVERIFY(runningCommand);
        choose(&page, "m_pkStartState", QStringLiteral("Main OS"));
        dropped = page.getCurrentFlashFile().toWeakRef();
        choose(&page, "m_pkStartState", QStringLiteral("DNX OS"));
        // The replaced clone is still alive right after the change. It goes once events are
        // processed, which QTRY_VERIFY does while it waits.
        QVERIFY(dropped && page.getCurrentFlashFile() != dropped);
        QTRY_VERIFY(dropped.isNull());
        QCOMPARE(running->getStartState(), FlashTypes::POS);
        QVERIFY(runningCommand);

        // Replaced just before the page goes: released with it.
        lastOfPage = page.getCurrentFlashFile().toWeakRef();
        // No event loop runs between this click and the end of the block. The clone replaced here
        // must therefore be released by the destruction of the page and not by a later event.
        click(&page, "m_pkRegisterConfiguration");
        QVERIFY(page.getCurrentFlashFile() && page.getCurrentFlashFile() != lastOfPage);
    }
    QVERIFY(lastOfPage.isNull());
    // The page and its flash file are gone by now, yet the first clone still has its command.
    QVERIFY(running->getCommand(0));
}

void TestFlashEditor::doubleClickEditsOnlyInAdvancedMode()
{
    FlashEditorWidget page;
    auto *commands = child<QTableView>(&page, "m_pkCommandsList");
    auto *advanced = child<QCheckBox>(&page, "m_pkAdvancedMode");
    // A new page is in basic mode, where a double click on a command must lead nowhere.
    QVERIFY(!doubleClickWired(commands));
    advanced->click();
    QVERIFY(doubleClickWired(commands));
    advanced->click();
    QVERIFY(!doubleClickWired(commands));
    // Switching on twice wires one edit, so unticking once disconnects it.
    advanced->click();
    // The box is already ticked and a click could only untick it, so the slot is called by name to
    // switch on a second time. If that added a second connection, one would be left after the
    // final click.
    QMetaObject::invokeMethod(&page, "setAdvancedUi", Q_ARG(bool, true));
    advanced->click();
    QVERIFY(!doubleClickWired(commands));
}

// The page's own models under the model tester through every content change.
void TestFlashEditor::modelsStayConsistent()
{
    FlashEditorWidget page;
    // Declared after the page, so the testers are destroyed before the models they watch. In
    // QtTest mode a broken model rule, such as a row count that changes without the matching
    // signals, counts as a test failure.
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
    for (const char *name : {"m_pkCommandsList", "m_pkParametersList"})
        testers.emplace_back(
            new QAbstractItemModelTester(child<QAbstractItemView>(&page, name)->model(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest));
    testers.emplace_back(
        new QAbstractItemModelTester(child<QComboBox>(&page, "m_pkConfigurationsList")->model(),
                                     QAbstractItemModelTester::FailureReportingMode::QtTest));

    openFile(page, flashPath());
    QCOMPARE(child<QAbstractItemView>(&page, "m_pkCommandsList")->model()->rowCount(), 2);
    choose(&page, "m_pkConfigurationsList", QStringLiteral("OS only [2 commands]"));
    child<QCheckBox>(&page, "m_pkAdvancedMode")->click();
    ModalAnswerer answerer;
    // The answers are used up in the order of the four clicks below: confirm the removal, confirm
    // the clearing, fill in the new configuration, confirm the reset. Changing the order of the
    // clicks means changing this chain too.
    answerer.press(QMessageBox::Yes)
        .press(QMessageBox::Yes)
        .call(fillConfiguration(QStringLiteral("new"), QStringLiteral("New")))
        .press(QMessageBox::Yes);
    click(&page, "m_pkRemoveConfiguration");
    click(&page, "m_pkClear");
    click(&page, "m_pkAddConfiguration");
    // Clearing left no configurations, so the added one is alone in the list.
    QCOMPARE(child<QComboBox>(&page, "m_pkConfigurationsList")->count(), 1);
    click(&page, "m_pkResetDefault");
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    QCOMPARE(child<QComboBox>(&page, "m_pkConfigurationsList")->currentText(),
             QStringLiteral("Default [0 command] [Default]"));
    QCOMPARE(child<QAbstractItemView>(&page, "m_pkCommandsList")->model()->rowCount(), 0);
}

void TestFlashEditor::quitQuestions_data()
{
    QTest::addColumn<QString>("content"); // "user" or "default"
    QTest::addColumn<bool>("edited");
    QTest::addColumn<bool>("sessionOption");
    // Zero is QMessageBox::NoButton, so it cannot be confused with a real answer.
    QTest::addColumn<int>("answer"); // 0: no box expected
    QTest::addColumn<bool>("saveChosen");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("title");
    QTest::newRow("unmodified") << QStringLiteral("user") << false << false << 0 << false << true
                                << QString();
    QTest::newRow("user-yes-saves")
        << QStringLiteral("user") << true << true << int(QMessageBox::Yes) << true << true
        << QStringLiteral("Save file before exit?");
    // Yes followed by a cancelled file dialog must stop the quit, otherwise the edits would be
    // lost although the user asked to keep them.
    QTest::newRow("user-yes-save-cancelled")
        << QStringLiteral("user") << true << true << int(QMessageBox::Yes) << false << false
        << QStringLiteral("Save file before exit?");
    QTest::newRow("user-no") << QStringLiteral("user") << true << true << int(QMessageBox::No)
                             << false << true << QStringLiteral("Save file before exit?");
    QTest::newRow("user-cancel") << QStringLiteral("user") << true << true
                                 << int(QMessageBox::Cancel) << false << false
                                 << QStringLiteral("Save file before exit?");
    // Edited default content raises no question while the session option is on, because the
    // session keeps it. A user file is asked about even then, as the rows above show.
    QTest::newRow("default-session-on")
        << QStringLiteral("default") << true << true << 0 << false << true << QString();
    QTest::newRow("default-yes") << QStringLiteral("default") << true << false
                                 << int(QMessageBox::Yes) << false << true
                                 << QStringLiteral("Save context before exit?");
    QTest::newRow("default-no") << QStringLiteral("default") << true << false
                                << int(QMessageBox::No) << false << true
                                << QStringLiteral("Save context before exit?");
    QTest::newRow("default-cancel")
        << QStringLiteral("default") << true << false << int(QMessageBox::Cancel) << false << false
        << QStringLiteral("Save context before exit?");
}

void TestFlashEditor::quitQuestions()
{
    QFETCH(QString, content);
    QFETCH(bool, edited);
    QFETCH(bool, sessionOption);
    QFETCH(int, answer);
    QFETCH(bool, saveChosen);
    QFETCH(bool, result);
    QFETCH(QString, title);
    ToolConst::setReloadFlashEditorContextEnabled(sessionOption);
    FlashEditorWidget page;
    if (content == QLatin1String("user"))
        openFile(page, flashPath());
    if (edited)
        choose(&page, "m_pkStartState", QStringLiteral("Main OS"));
    const QString savedAs = m_dir->filePath(QStringLiteral("saved.json"));
    // Created after openFile(), whose own chooser removes the handler when it ends. With
    // saveChosen false the null path makes the save dialog look cancelled.
    Chooser chooser(saveChosen ? savedAs : QString());

    ModalAnswerer answerer;
    if (answer)
        answerer.press(QMessageBox::StandardButton(answer));
    QCOMPARE(page.mainWindowAboutToQuit(), result);
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    if (answer) {
        QCOMPARE(answerer.last().title, title);
        QVERIFY(answerer.last().text.startsWith(
            QStringLiteral("The flash editor data are not saved.\n")));
    }
    // The file must exist exactly when the row chose a name, so a stray write after No or Cancel
    // fails too.
    QCOMPARE(QFileInfo::exists(savedAs), saveChosen);
    if (saveChosen) {
        QVERIFY(!page.isModified());
        QCOMPARE(page.filePath(), savedAs);
    }
    if (title == QLatin1String("Save context before exit?")) {
        const bool yes = answer == QMessageBox::Yes;
        // The rows with this title start with the option off, so a true value can come only from
        // the Yes.
        QCOMPARE(bool(ToolConst::RELOAD_EDITOR_TAB_SETTINGS), yes);
        // Yes saves the content to the session file at quit.
        page.mainWindowQuit();
        QCOMPARE(QFileInfo::exists(FlashEditorWidget::sessionFilePath()), yes);
    }
}

// --- Configurations ---------------------------------------------------------------------------

void TestFlashEditor::addConfigurationChecks_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("duplicate-id") << QStringLiteral("fw") << QStringLiteral("Again")
                                  << QStringLiteral("Identifier \"fw\" already exists");
    QTest::newRow("missing-id") << QString() << QStringLiteral("Nameless")
                                << QStringLiteral("Missing identifier value");
    QTest::newRow("missing-name") << QStringLiteral("new") << QString()
                                  << QStringLiteral("Missing name value");
    // Identifiers are compared with case, so "FW" is accepted beside the existing "fw". The empty
    // refusal marks the row as one that succeeds.
    QTest::newRow("differs-in-case")
        << QStringLiteral("FW") << QStringLiteral("Upper") << QString();
}

void TestFlashEditor::addConfigurationChecks()
{
    QFETCH(QString, id);
    QFETCH(QString, name);
    QFETCH(QString, refusal);
    FlashEditorWidget page;
    openFile(page, flashPath());
    child<QCheckBox>(&page, "m_pkAdvancedMode")->click();

    ModalAnswerer answerer;
    answerer.call(fillConfiguration(id, name));
    // A refused form takes three answers: the form, the refusal box, and the form again. That puts
    // the refusal at index 1 of seen() below.
    if (!refusal.isEmpty()) {
        answerer.press(QMessageBox::Ok);
        // Shown again with what the user typed; then a valid answer.
        answerer.call([id, name](QWidget *box) {
            auto *idField = box->findChild<QLineEdit *>(QStringLiteral("id"));
            auto *nameField = box->findChild<QLineEdit *>(QStringLiteral("name"));
            QVERIFY(idField && nameField);
            QCOMPARE(idField->text(), id);
            QCOMPARE(nameField->text(), name);
            idField->setText(QStringLiteral("added"));
            nameField->setText(QStringLiteral("Added"));
            qobject_cast<QDialog *>(box)->accept();
        });
    }
    click(&page, "m_pkAddConfiguration");
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    if (!refusal.isEmpty()) {
        QCOMPARE(answerer.seen().at(1).text, refusal);
        QCOMPARE(answerer.seen().at(1).title, QStringLiteral("Brimwell"));
    }
    const QString addedId = refusal.isEmpty() ? id : QStringLiteral("added");
    const FlashConfigurationPtr added = page.flashFile()->getConfiguration(addedId);
    QVERIFY(added);
    // Two configurations from the file plus the new one.
    QCOMPARE(page.flashFile()->getConfigurationsList().size(), std::size_t(3));
    QCOMPARE(added->getStartState(), FlashTypes::POS);
    QCOMPARE(added->getCommandsCount(), 0u);
    // The new configuration has a slot for each command of the flash file although none of them is
    // filled, which is why its command count is 0 and its slot count is not.
    QCOMPARE(added->getSlotCount(), unsigned(page.flashFile()->getCommandList().size()));
    // The new configuration is current and registered, the content modified.
    QCOMPARE(page.getCurrentFlashFile()->getID(), addedId);
    QVERIFY(page.isModified());
    // The end of the string shows both facts at once: the star for modified content and the new
    // configuration as the registered one, for example "* [Upper]".
    QVERIFY(page.getCurrentFlashFileId().endsWith(QStringLiteral("* [") + added->getName() + "]"));
}

void TestFlashEditor::addConfigurationOnClearedPage()
{
    FlashEditorWidget page;
    ModalAnswerer answerer;
    // Both answers are queued up front: Yes goes to the clearing and the callback to the form
    // opened two clicks later.
    answerer.press(QMessageBox::Yes)
        .call(fillConfiguration(QStringLiteral("fresh"), QStringLiteral("Fresh")));
    click(&page, "m_pkClear");
    child<QCheckBox>(&page, "m_pkAdvancedMode")->click();
    click(&page, "m_pkAddConfiguration");
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    const QSharedPointer<FlashFileManager> file = page.flashFile();
    // Clearing leaves the page without a flash file, so adding a configuration has to create one.
    // Its first configuration becomes the default.
    QVERIFY(file);
    QCOMPARE(file->getConfigurationsList().size(), std::size_t(1));
    QCOMPARE(file->getDefaultConfiguration()->getID(), QStringLiteral("fresh"));
    QCOMPARE(page.getCurrentFlashFile()->getName(), QStringLiteral("Fresh"));
    QCOMPARE(child<QComboBox>(&page, "m_pkConfigurationsList")->currentText(),
             QStringLiteral("Fresh [0 command] [Default]"));
}

void TestFlashEditor::removeConfiguration_data()
{
    QTest::addColumn<QString>("configuration");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("removed");
    // The refusal box is answered with Ok and the question with Yes or No. removeConfiguration()
    // uses that to tell which text to expect.
    QTest::newRow("default-refused")
        << QStringLiteral("Firmware [2 commands] [Default]") << int(QMessageBox::Ok) << false;
    QTest::newRow("no") << QStringLiteral("OS only [2 commands]") << int(QMessageBox::No) << false;
    QTest::newRow("yes") << QStringLiteral("OS only [2 commands]") << int(QMessageBox::Yes) << true;
}

void TestFlashEditor::removeConfiguration()
{
    QFETCH(QString, configuration);
    QFETCH(int, answer);
    QFETCH(bool, removed);
    FlashEditorWidget page;
    openFile(page, flashPath());
    child<QCheckBox>(&page, "m_pkAdvancedMode")->click();
    choose(&page, "m_pkConfigurationsList", configuration);
    // The state before the removal differs between rows. Choosing "OS only" already modifies the
    // content, while the default configuration is current from the start and choosing it changes
    // nothing. A refused or declined removal must keep whichever value it was.
    const bool modifiedBefore = page.isModified();
    ModalAnswerer answerer;
    answerer.press(QMessageBox::StandardButton(answer));
    click(&page, "m_pkRemoveConfiguration");
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    QCOMPARE(answerer.seen().size(), 1);
    QCOMPARE(answerer.last().title, QStringLiteral("Remove configuration"));
    if (answer == QMessageBox::Ok) {
        QCOMPARE(answerer.last().text,
                 QStringLiteral("Cannot remove the default configuration 'Firmware'."));
        QCOMPARE(answerer.last().icon, QMessageBox::Critical);
    } else {
        QCOMPARE(answerer.last().text,
                 QStringLiteral("Do you really want to remove the configuration 'OS only'?"));
    }
    QCOMPARE(page.flashFile()->getConfiguration(QStringLiteral("os")).isNull(), removed);
    if (removed) {
        // Once the current configuration is removed, the page falls back to the default one and
        // registers it.
        QCOMPARE(page.getCurrentFlashFile()->getID(), QStringLiteral("fw"));
        QCOMPARE(child<QComboBox>(&page, "m_pkConfigurationsList")->count(), 1);
        QVERIFY(page.isModified());
    } else {
        QCOMPARE(page.isModified(), modifiedBefore);
        QCOMPARE(page.flashFile()->getConfigurationsList().size(), std::size_t(2));
    }
}

// Names come from flash files: markup in them is shown, not rendered.
void TestFlashEditor::namesShownAsText()
{
    const QString marked = m_dir->filePath(QStringLiteral("marked.json"));
    // The flag marks "a" as the default, so "b" can be removed and the question with its name
    // appears.
    QVERIFY(writeFlashFile(marked, flashFile({{QStringLiteral("a"), QStringLiteral("Plain"),
                                               QStringLiteral("pos"), true},
                                              {QStringLiteral("b"), QStringLiteral("<b>Bold</b>")}},
                                             erases(1))));
    FlashEditorWidget page;
    openFile(page, marked);
    child<QCheckBox>(&page, "m_pkAdvancedMode")->click();
    choose(&page, "m_pkConfigurationsList", QStringLiteral("<b>Bold</b> [1 command]"));
    ModalAnswerer answerer;
    answerer.call([](QWidget *box) {
        auto *message = qobject_cast<QMessageBox *>(box);
        QVERIFY(message);
        // Left to its default, QMessageBox guesses the format and would render the tags, showing
        // Bold without them. Plain text has to be set explicitly for the name to appear as
        // written.
        QCOMPARE(message->textFormat(), Qt::PlainText);
        QCOMPARE(message->text(),
                 QStringLiteral("Do you really want to remove the configuration '<b>Bold</b>'?"));
        message->button(QMessageBox::No)->click();
    });
    click(&page, "m_pkRemoveConfiguration");
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    QVERIFY(page.flashFile()->getConfiguration(QStringLiteral("b")));
}

void TestFlashEditor::startStateRegisters()
{
    FlashEditorWidget page;
    openFile(page, flashPath());
    QSignalSpy changed(&page, &FlashEditorWidget::flashFileChanged);
    choose(&page, "m_pkStartState", QStringLiteral("Main OS"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(page.getCurrentFlashFile()->getStartState(), FlashTypes::MOS);
    // Looks at the page's own configuration, not the registered clone checked above. The edit must
    // reach both, and the number pins the stored value of the state.
    QCOMPARE(int(page.flashFile()->getConfiguration(QStringLiteral("fw"))->getStartState()), 3);

    // A state the list does not offer leaves it without selection.
    const QString recovery = m_dir->filePath(QStringLiteral("recovery.json"));
    QVERIFY(writeFlashFile(recovery, flashFile({{QStringLiteral("r"), QStringLiteral("Recovery"),
                                                 QStringLiteral("ros")}},
                                               erases(1))));
    openFile(page, recovery);
    // An index of -1 is a combo box without selection. Loading must not write that back as a
    // state: the registered configuration still has ROS from the file.
    QCOMPARE(child<QComboBox>(&page, "m_pkStartState")->currentIndex(), -1);
    QCOMPARE(page.getCurrentFlashFile()->getStartState(), FlashTypes::ROS);
}

void TestFlashEditor::makeDefaultMarksModified()
{
    FlashEditorWidget page;
    openFile(page, flashPath());
    child<QCheckBox>(&page, "m_pkAdvancedMode")->click();
    choose(&page, "m_pkConfigurationsList", QStringLiteral("OS only [2 commands]"));
    {
        // Choosing the other configuration already marked the content as modified. Saving clears
        // that, so the mark checked further down can come only from the change of the default.
        Chooser chooser(flashPath());
        click(&page, "m_pkSave");
    }
    QVERIFY(!page.isModified());
    QSignalSpy changed(&page, &FlashEditorWidget::flashFileChanged);
    click(&page, "m_pkDefaultConfiguration");
    QCOMPARE(page.flashFile()->getDefaultConfiguration()->getID(), QStringLiteral("os"));
    QCOMPARE(child<QComboBox>(&page, "m_pkConfigurationsList")->currentText(),
             QStringLiteral("OS only [2 commands] [Default]"));
    // Not a registration, but a change the quit must ask about.
    QCOMPARE(changed.count(), 0);
    QVERIFY(page.isModified());
    ModalAnswerer answerer;
    answerer.press(QMessageBox::Cancel);
    QVERIFY(!page.mainWindowAboutToQuit());
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    QCOMPARE(answerer.last().title, QStringLiteral("Save file before exit?"));
}

void TestFlashEditor::groupsRestoreDefaults()
{
    FlashEditorWidget page;
    openFile(page, flashPath());
    const QVariantMap on{{QStringLiteral("modem"), true}};
    const QVariantMap off{{QStringLiteral("modem"), false}};
    QCOMPARE(groupStates(page.getCurrentFlashFile()), on);

    ModalAnswerer answerer;
    // Untick, then restore the defaults: the dialog comes back ticked.
    answerer.call([](QWidget *box) {
        auto *modem = box->findChild<QCheckBox *>(QStringLiteral("modem"));
        QVERIFY(modem);
        modem->setChecked(false);
        auto *buttons = box->findChild<QDialogButtonBox *>();
        QVERIFY(buttons);
        buttons->button(QDialogButtonBox::RestoreDefaults)->click();
    });
    answerer.call([](QWidget *box) {
        auto *modem = box->findChild<QCheckBox *>(QStringLiteral("modem"));
        QVERIFY(modem);
        QVERIFY(modem->isChecked());
        modem->setChecked(false);
        qobject_cast<QDialog *>(box)->accept();
    });
    QSignalSpy changed(&page, &FlashEditorWidget::flashFileChanged);
    click(&page, "m_pkFlashGroupsButton");
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    QCOMPARE(answerer.seen().size(), 2);
    // Only the accepted dialog registers. The round through the defaults must not signal on its
    // own.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(groupStates(page.getCurrentFlashFile()), off);
    QVERIFY(page.isModified());

    // Cancelling changes nothing.
    answerer.press(QDialogButtonBox::RejectRole);
    changed.clear();
    click(&page, "m_pkFlashGroupsButton");
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(groupStates(page.getCurrentFlashFile()), off);
}

void TestFlashEditor::invalidGroupForm()
{
    // A group without a name gives a check box without label, which no
    // form accepts.
    const auto configuration = FlashConfigurationPtr::create(
        FlashTypes::POS, QStringLiteral("c"), QStringLiteral("C"), QString(), QString());
    // Built by hand, without a flash file or a page, since only the dialog is under test. The
    // empty second argument is the missing name.
    configuration->attachGroup(
        QSharedPointer<FlashGroup>::create(QStringLiteral("g"), QString(), QStringLiteral("about")),
        true);
    LogCapture log;
    ModalAnswerer noBox;
    // Refused is a result of its own, so a caller can tell a form that could not be built from one
    // the user cancelled. No box is expected, just the log entry.
    QCOMPARE(FlashGroupsDialog::edit(configuration), FlashGroupsDialog::Result::Refused);
    QVERIFY(
        log.contains(LOGLEVEL::ERROR, QStringLiteral("Cannot create dialog for group "
                                                     "configuration: Invalid form description")));
}

// --- Files and session ------------------------------------------------------------------------

void TestFlashEditor::jsonRoundTrip()
{
    FlashEditorWidget page;
    openFile(page, flashPath());
    const QString saved = m_dir->filePath(QStringLiteral("copy.json"));
    {
        Chooser chooser(saved);
        click(&page, "m_pkSave");
        QCOMPARE(chooser.asked.caption, QStringLiteral("Save file..."));
        QCOMPARE(chooser.asked.filter, QStringLiteral("Flash file version 2 (*.json)"));
        // The proposal is the open file without its extension.
        QCOMPARE(chooser.asked.dir, m_dir->filePath(QStringLiteral("flash")));
    }
    QCOMPARE(page.filePath(), saved);
    QCOMPARE(page.getCurrentFlashFileId(), saved + QStringLiteral(" [Firmware]"));
    // Saving updates the latest file. The load further down checks the effect: its dialog starts
    // at this path.
    QCOMPARE(ToolConst::latestFileInEditor.get(), saved);

    // The saved file reads back as what the original gives.
    const auto original = FlashFileManager::loadFromFile(flashPath());
    const auto copy = FlashFileManager::loadFromFile(saved);
    QVERIFY(original && copy);
    JsonObject savedJson;
    QVERIFY(savedJson.loadFile(saved));
    // Two comparisons on purpose. This one checks what was written, the next what the loader makes
    // of it. As maps they ignore the order of keys and the layout of the text, and both use the
    // same folder because the files lie side by side.
    QCOMPARE(savedJson.toQVariantMap(), original->toJson(m_dir->path()).toQVariantMap());
    QCOMPARE(copy->toJson(m_dir->path()).toQVariantMap(),
             original->toJson(m_dir->path()).toQVariantMap());

    // Reloaded into the page, it saves the same once more. The open dialog
    // starts at the last file saved.
    {
        Chooser chooser(saved);
        click(&page, "m_pkLoad");
        QCOMPARE(chooser.asked.caption, QStringLiteral("Open file..."));
        QCOMPARE(chooser.asked.dir, saved);
        QCOMPARE(chooser.asked.filter,
                 QStringLiteral("Flash file (*.json *.xml);;Flash file version 2 (*.json);;"
                                "Flash file version 1 (*.xml);;All files (*)"));
    }
    QCOMPARE(page.filePath(), saved);
    const QString again = m_dir->filePath(QStringLiteral("again.json"));
    {
        Chooser chooser(again);
        click(&page, "m_pkSave");
    }
    JsonObject againJson;
    QVERIFY(againJson.loadFile(again));
    // Loading a saved file and saving it again must change nothing, or a flash file would drift a
    // little with each round.
    QCOMPARE(againJson.toQVariantMap(), savedJson.toQVariantMap());
}

void TestFlashEditor::legacyXmlSavesAsJson()
{
    const QString legacy = m_dir->filePath(QStringLiteral("old.flash.xml"));
    QVERIFY(writeFile(legacy, legacyXml()));
    FlashEditorWidget page;
    openFile(page, legacy);
    QCOMPARE(page.flashFile()->getCommandList().size(), std::size_t(1));
    const QString target = m_dir->filePath(QStringLiteral("old.json"));
    Chooser chooser(target);
    click(&page, "m_pkSave");
    // Folder and base name: the name up to its first dot.
    QCOMPARE(chooser.asked.dir, m_dir->filePath(QStringLiteral("old")));
    JsonObject json;
    QVERIFY(json.loadFile(target));
    const auto reread = FlashFileManager::loadFromFile(target);
    QVERIFY(reread);
    QCOMPARE(reread->getCommandList().size(), std::size_t(1));
    // Saving writes a new JSON file and must leave the XML file as it was, byte for byte.
    QCOMPARE(readFile(legacy), legacyXml());
}

void TestFlashEditor::sessionRestored()
{
    {
        FlashEditorWidget first;
        choose(&first, "m_pkStartState", QStringLiteral("Main OS"));
        // No box is answered here: the content is the edited default and init() turned the session
        // option on.
        QVERIFY(first.mainWindowAboutToQuit());
        first.mainWindowQuit();
    }
    QVERIFY(QFileInfo(FlashEditorWidget::sessionFilePath()).isFile());
    FlashEditorWidget second;
    // Nothing registered until the window switches to the page.
    QVERIFY(second.getCurrentFlashFile().isNull());
    // Stands in for the window switching to the page.
    second.onRegisterConfiguration();
    // Restored content is named by its origin and not by a path. It counts as unmodified and as no
    // user file, so there is nothing to reload from.
    QCOMPARE(second.getCurrentFlashFileId(), QStringLiteral("Restored session [Default]"));
    QCOMPARE(second.getCurrentFlashFile()->getStartState(), FlashTypes::MOS);
    QVERIFY(!second.isModified());
    QVERIFY(!second.isUserFile());
    QVERIFY(!child(&second, "m_pkReloadFile")->isEnabled());

    // A user file open at quit comes back as the session too.
    openFile(second, flashPath());
    // Called without mainWindowAboutToQuit(): the content was just opened and is unmodified, and
    // writing the session does not depend on the question.
    second.mainWindowQuit();
    FlashEditorWidget third;
    third.onRegisterConfiguration();
    QCOMPARE(third.getCurrentFlashFileId(), QStringLiteral("Restored session [Firmware]"));
}

void TestFlashEditor::corruptSessionFallsBack()
{
    // Written before the page exists, because the constructor does the restoring. The page tries
    // the session first, then the latest user file, then the default flash file.
    QVERIFY(writeFile(FlashEditorWidget::sessionFilePath(), "{\"flash\": {broken"));
    ToolConst::setLatestFileInEditor(flashPath());
    ToolConst::setLatestFileIsUserInEditor(true);
    {
        FlashEditorWidget page;
        QCOMPARE(page.filePath(), flashPath());
        QVERIFY(page.isUserFile());
        QVERIFY(!page.isModified());
        page.onRegisterConfiguration();
        QCOMPARE(page.getCurrentFlashFileId(), flashPath() + QStringLiteral(" [Firmware]"));
    }
    // The last user file breaks too: the default flash file.
    QVERIFY(writeFile(flashPath(), "<not a flash file"));
    FlashEditorWidget page;
    QVERIFY(page.filePath().isNull());
    // No call to onRegisterConfiguration() is needed here: the default flash file is registered at
    // once, as on a first start.
    QCOMPARE(page.getCurrentFlashFileId(), QStringLiteral("Custom flash file [Default]"));
}

void TestFlashEditor::failedSaveKeepsDestination_data()
{
    QTest::addColumn<QString>("failure");
    // A text ending in ": " is a prefix that must be followed by a reason. The other texts must
    // match exactly.
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("logged");
    QTest::newRow("cannot-open") << QStringLiteral("open")
                                 << QStringLiteral("Failed to save file: ")
                                 << QStringLiteral("Failed to save file: ");
    QTest::newRow("writer-fails") << QStringLiteral("writer")
                                  << QStringLiteral("Failed to save file")
                                  << QStringLiteral("Failed to save file");
    // The folder goes away before the new content can take the old one's place.
    QTest::newRow("commit-fails") << QStringLiteral("commit")
                                  << QStringLiteral("Failed to save file")
                                  << QStringLiteral("Failed to save file");
}

void TestFlashEditor::failedSaveKeepsDestination()
{
    QFETCH(QString, failure);
    QFETCH(QString, box);
    QFETCH(QString, logged);
    FlashEditorWidget page;
    openFile(page, flashPath());
    choose(&page, "m_pkStartState", QStringLiteral("Main OS"));
    // The bytes on disk before the attempt. The edit above exists in the page alone, so a save
    // that touched the file would show.
    const QByteArray before = readFile(flashPath());
    QString target = flashPath();
    if (failure == QLatin1String("open")) {
        // The parent folder does not exist, so the file cannot be opened. The save must not create
        // the folder either, which is checked below.
        target = m_dir->filePath(QStringLiteral("missing/flash.json"));
    } else if (failure == QLatin1String("writer")) {
        FlashEditorWidget::setJsonWriter(&failHalfway);
    } else {
        const QString gone = m_dir->filePath(QStringLiteral("gone"));
        QVERIFY(QDir().mkpath(gone));
        target = gone + QStringLiteral("/flash.json");
        FlashEditorWidget::setJsonWriter([gone](const FlashFileManager &file, const QString &folder,
                                                QIODevice &device, QString *error) {
            // The whole content is written first and only then is the folder removed, so the
            // writer reports success and the failure comes when the new file is put in place. The
            // folder name is captured by value because the page class keeps the writer after this
            // block ends.
            return file.toJson(folder, device, error) && QDir(gone).removeRecursively();
        });
    }

    LogCapture log;
    ModalAnswerer answerer;
    answerer.press(QMessageBox::Ok);
    Chooser chooser(target);
    click(&page, "m_pkSave");
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    if (box.endsWith(QLatin1String(": "))) {
        QVERIFY2(answerer.last().text.startsWith(box) && answerer.last().text.size() > box.size(),
                 qPrintable(answerer.last().text));
    } else {
        QCOMPARE(answerer.last().text, box);
    }
    QCOMPARE(answerer.last().icon, QMessageBox::Critical);
    const QStringList errors = log.texts(LOGLEVEL::ERROR);
    QVERIFY(!errors.isEmpty());
    QVERIFY2(errors.first().startsWith(logged), qPrintable(errors.first()));
    QCOMPARE(readFile(flashPath()), before);
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("missing"))));
    // Hidden files are listed too, so a temporary file left behind by the failed save would be
    // caught. Folders are not part of the list.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{QStringLiteral("boot.img"), QStringLiteral("flash.json")}));
    // Still unsaved: the quit asks.
    QVERIFY(page.isModified());
    QCOMPARE(page.getCurrentFlashFileId(), flashPath() + QStringLiteral("* [Firmware]"));

    // The session save fails the same way and leaves no session behind.
    if (failure == QLatin1String("writer")) {
        // The failing writer is still installed. An older session must not outlive the failed
        // save, or the next start would restore content that is not what the user left.
        QVERIFY(writeFile(FlashEditorWidget::sessionFilePath(), "old session"));
        ModalAnswerer noBox;
        page.mainWindowQuit();
        QVERIFY(!QFileInfo::exists(FlashEditorWidget::sessionFilePath()));
    }
}

void TestFlashEditor::failedReloadKeepsModified()
{
    FlashEditorWidget page;
    openFile(page, flashPath());
    choose(&page, "m_pkStartState", QStringLiteral("Main OS"));
    // Well-formed JSON whose content is wrong: "flash" is a number. The failure therefore comes
    // from reading the flash file and not from parsing the text.
    QVERIFY(writeFile(flashPath(), "{\"flash\": 3}"));
    ModalAnswerer answerer;
    answerer.press(QMessageBox::Yes).press(QMessageBox::Ok);
    click(&page, "m_pkReloadFile");
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    QCOMPARE(answerer.seen().at(0).text,
             QStringLiteral("Do you want to erase all data and reload '%1'?")
                 .arg(QDir::toNativeSeparators(flashPath())));
    QCOMPARE(answerer.seen().at(1).text, QStringLiteral("Failed to load file"));
    QVERIFY(page.isModified());
    QVERIFY(page.isUserFile());
    QCOMPARE(page.getCurrentFlashFileId(), flashPath() + QStringLiteral("* [Firmware]"));
    // The edited start state is still there, so the failed load did not replace the content before
    // it knew the new one was good.
    QCOMPARE(page.flashFile()->getDefaultConfiguration()->getStartState(), FlashTypes::MOS);

    answerer.press(QMessageBox::Cancel);
    QVERIFY(!page.mainWindowAboutToQuit());
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    QCOMPARE(answerer.last().title, QStringLiteral("Save file before exit?"));
}

// The slots of disabled buttons still do the safe thing when called.
void TestFlashEditor::operationsWithoutUserFile()
{
    FlashEditorWidget page;
    // An edit that differs from the default flash file, so that POS further down proves the reset.
    choose(&page, "m_pkStartState", QStringLiteral("Main OS"));
    QVERIFY(!child(&page, "m_pkReloadFile")->isEnabled());
    // Reload without a user file resets to the default flash file.
    ModalAnswerer answerer;
    // One Yes for the reset and one for the clearing further down.
    answerer.press(QMessageBox::Yes).press(QMessageBox::Yes);
    // Invoked by name because a disabled button cannot be clicked. The call runs the slot
    // directly, so the box has been answered when it returns.
    QVERIFY(QMetaObject::invokeMethod(&page, "onResetFile"));
    QCOMPARE(answerer.seen().at(0).text,
             QStringLiteral("Do you want to erase all data and reset to the default flash file?"));
    QCOMPARE(page.getCurrentFlashFile()->getStartState(), FlashTypes::POS);
    QVERIFY(!page.isModified());

    click(&page, "m_pkClear");
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    Chooser chooser(m_dir->filePath(QStringLiteral("nothing.json")));
    bool saved = false;
    QVERIFY(QMetaObject::invokeMethod(&page, "onSaveFile", Q_RETURN_ARG(bool, saved)));
    // With nothing to save, the slot reports success without asking for a name. A false would look
    // like a cancelled save.
    QVERIFY(saved);
    QCOMPARE(chooser.asks, 0);
    // Clearing a cleared page asks nothing.
    QVERIFY(QMetaObject::invokeMethod(&page, "onClear"));
    QVERIFY(!page.flashFile());
}

void TestFlashEditor::reloadRegisters()
{
    FlashEditorWidget page;
    openFile(page, flashPath());
    choose(&page, "m_pkStartState", QStringLiteral("Main OS"));
    QCOMPARE(page.getCurrentFlashFile()->getStartState(), FlashTypes::MOS);
    // Created after the edit, so what it records comes from the reload.
    QSignalSpy changed(&page, &FlashEditorWidget::flashFileChanged);
    ModalAnswerer answerer;
    answerer.press(QMessageBox::Yes);
    click(&page, "m_pkReloadFile");
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    // The window flashes what the page shows again: the file's own state.
    QVERIFY(!changed.isEmpty());
    QCOMPARE(changed.last().at(0).toBool(), true);
    QCOMPARE(page.getCurrentFlashFile()->getStartState(), FlashTypes::POS);
    QVERIFY(!page.isModified());
    QCOMPARE(page.getCurrentFlashFileId(), flashPath() + QStringLiteral(" [Firmware]"));

    // Answering No keeps everything.
    choose(&page, "m_pkStartState", QStringLiteral("DNX FW"));
    answerer.press(QMessageBox::No);
    click(&page, "m_pkReloadFile");
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    QVERIFY(page.isModified());
    QCOMPARE(page.getCurrentFlashFile()->getStartState(), FlashTypes::DNX_FW);
}

void TestFlashEditor::modesAndScreenshots()
{
    FlashEditorWidget page;
    openFile(page, flashPath());
    page.resize(900, 480);
    QVERIFY(saveScreenshot(&page, QStringLiteral("editor-basic")));
    page.show();
    // Layouts settle when the page is shown, so the widths are measured after the window is
    // exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // Short of room, the labels give way: each chooser shows its whole entry.
    for (const char *name : {"m_pkConfigurationsList", "m_pkStartState"}) {
        auto *box = child<QComboBox>(&page, name);
        // sizeHint() is the width the combo box needs for its entries. At 900 pixels the space is
        // tight, and a smaller width would cut the text.
        QVERIFY2(box->width() >= box->sizeHint().width(), name);
    }
    QCOMPARE(child<QComboBox>(&page, "m_pkConfigurationsList")->currentText(),
             QStringLiteral("Firmware [2 commands] [Default]"));
    child<QCheckBox>(&page, "m_pkAdvancedMode")->click();
    // The parameter pane, hidden while the page was laid out, gets room.
    QTRY_VERIFY(child(&page, "m_pkParameterGroup")->width() > 100);
    QVERIFY(saveScreenshot(&page, QStringLiteral("editor-advanced")));
}

// Provides main() with the application object the widgets need. The moc include below is needed
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestFlashEditor)
#include "tst_gui_flasheditor.moc"
