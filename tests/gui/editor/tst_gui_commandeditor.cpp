// The command editor and the page's command actions, offscreen: the kind
// chooser's order and first form, a command shown and built again, and add,
// edit, remove and the moves on a file of six commands, with the command
// list and every configuration's slots kept parallel after each action.
#include "app/settings/toolconst.h"
#include "core/commands/externaltoolmanager.h"
#include "core/runtime/fmconst.h"
#include "gui/editor/commandeditor.h"
#include "gui/widgets/formwidget.h"
#include "tests/gui/editor/pagehelpers.h"
#include "tests/gui/support/modalanswerer.h"
#include "tests/gui/support/screenshot.h"
#include "tests/support/logcapture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace EditorPage;
using Activation = CommandEditor::ConfigActivation;

namespace {

// Six erase commands; "a" (the default) runs all, "b" the even rows.
QByteArray sixCommands()
{
    // The loop starts at 1 and steps by 2, so "erase part1", "erase part3" and "erase part5" are
    // restricted to "a". The others keep an empty restrictTo, which leaves the "restrict" member
    // out of the JSON. "a" therefore fills slots 0 to 5 and "b" slots 0, 2 and 4, which the
    // expected rows in moves() and removeRows() build on.
    QList<EditorFixtures::Command> commands = EditorFixtures::erases(6);
    for (int i = 1; i < 6; i += 2)
        commands[i].restrictTo = QStringList{QStringLiteral("a")};
    return EditorFixtures::flashFile({{QStringLiteral("a"), QStringLiteral("Alpha"),
                                       QStringLiteral("pos"), true},
                                      {QStringLiteral("b"), QStringLiteral("Beta")}},
                                     commands);
}

QStringList chooserTexts(QComboBox *combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

// Goes through the JSON factory for the Android platform, so a test states a command with the same
// keys a flash file uses. The factory can refuse its input, hence the null check in
// attachRoundTrip().
FlashCommandPtr command(const QVariantMap &json)
{
    return FlashCommand::getCommandFromJson(FlashTypes::PLATFORM_ANDROID,
                                            JsonObject::fromQVariantMap(json));
}

// QCOMPARE on two QLists reports the first index that differs, using the operator== and toString()
// for Activation defined further down.
QList<Activation> asList(const std::list<Activation> &activations)
{
    return QList<Activation>(activations.begin(), activations.end());
}

// Fills the editor dialog: the kind, then each field by its id, the
// configuration boxes to tick, and accepts (or, `accept` false, cancels).
ModalAnswerer::Callback fillEditor(const QString &kind, const QVariantMap &fields,
                                   const QMap<QString, bool> &boxes = {}, bool accept = true,
                                   const QString &picture = QString())
{
    // Captures by value because the callback runs later, when the dialog is open, and the
    // arguments behind the reference parameters may be gone by then.
    return [=](QWidget *box) {
        auto *dialog = qobject_cast<QDialog *>(box);
        QVERIFY(dialog);
        auto *editor = dialog->findChild<CommandEditor *>();
        QVERIFY(editor);
        // The kind comes before the fields, because values typed into one kind's form are lost
        // when the kind changes. An empty kind leaves the chooser alone, which is how
        // editReplacesAtRow() keeps the form of the command being edited.
        if (!kind.isEmpty()) {
            auto *chooser = child<QComboBox>(editor, QStringLiteral("m_pkCommandType"));
            const int row = chooser->findText(kind);
            QVERIFY2(row >= 0, qPrintable(kind));
            chooser->setCurrentIndex(row);
        }
        // Keys are the object names of the widgets inside form(). Line edits and spin boxes are
        // handled; a field of another type fails the test instead of being skipped silently, so a
        // new field type needs its own branch here.
        for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
            QWidget *field = child(editor->form(), it.key());
            QVERIFY(field);
            if (auto *line = qobject_cast<QLineEdit *>(field))
                line->setText(it->toString());
            else if (auto *spin = qobject_cast<QSpinBox *>(field))
                spin->setValue(it->toInt());
            else
                QFAIL(qPrintable(it.key()));
        }
        // The boxes are searched from the editor, not from its form, and their object names are
        // the configuration ids. A box that is not in the map keeps its state: with {{"b",
        // false}}, "a" stays as the editor showed it.
        for (auto it = boxes.cbegin(); it != boxes.cend(); ++it) {
            auto *check = child<QCheckBox>(editor, it.key());
            QVERIFY(check);
            check->setChecked(*it);
        }
        // The picture has to be taken before the dialog closes, and the fixed size keeps its
        // dimensions the same from run to run.
        if (!picture.isEmpty()) {
            dialog->resize(460, 420);
            QVERIFY(saveScreenshot(dialog, picture));
        }
        if (accept)
            dialog->accept();
        else
            dialog->reject();
    };
}

} // namespace

// Stands outside the unnamed namespace so that the QTest and QList templates find it by
// argument-dependent lookup when they compare two Activations.
bool operator==(const Activation &a, const Activation &b)
{
    return a.id == b.id && a.name == b.name && a.used == b.used;
}

// Picked up by QCOMPARE to print a mismatch, for example a/Alpha/1 for a ticked box. QTest frees
// the returned array, so it must come from QTest::toString() or new[], never from a literal.
char *toString(const Activation &a)
{
    return QTest::toString(QStringLiteral("%1/%2/%3").arg(a.id, a.name).arg(a.used));
}

// The tests share two members. init() runs before each test function and each data row and gives
// it a new folder; openSix() then loads the page and records the commands it holds. Tests of the
// editor alone do not call openSix() and leave m_originals untouched. A test acts on the page
// first and then compares the file with m_originals.
class TestCommandEditor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void chooserOrder();
    void userToolForm();
    void attachRoundTrip_data();
    void attachRoundTrip();
    void attachReplacesBoxes();
    void unknownGroupShowsNone();

    void addPositions_data();
    void addPositions();
    void moves_data();
    void moves();
    void removeRows();
    void editReplacesAtRow();
    void cancelChangesNothing_data();
    void cancelChangesNothing();
    void refusedFormShowsBox();
    void editNeedsOneRow();

private:
    // The page in advanced mode holding sixCommands().
    void openSix(FlashEditorWidget &page);
    // Replaced by init(); destroying the old QTemporaryDir deletes its folder along with the flash
    // file and image in it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The commands as openSix() found them. order() looks them up by pointer, so a command built
    // anew counts as -1 even when its content equals an old one.
    std::vector<FlashCommandPtr> m_originals;
};

void TestCommandEditor::initTestCase()
{
    // refusedFormShowsBox() expects this same text as the title of the message box.
    QCoreApplication::setApplicationName(QStringLiteral("Brimwell"));
    ToolConst::Init();
}

void TestCommandEditor::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    ToolConst::setReloadFlashEditorContextEnabled(false);
}

void TestCommandEditor::cleanup()
{
    ModalAnswerer::closeEverything();
    ExternalToolManager *tools = FMConst::getExternalToolManager();
    // The manager outlives a single test, and chooserOrder() compares the complete list of kinds,
    // so a tool left over from another test would show up there as an extra row. keys() returns a
    // separate list, which makes it possible to remove tools while looping.
    for (const QString &id : tools->getExternalTools().keys())
        tools->removeTool(id);
}

void TestCommandEditor::openSix(FlashEditorWidget &page)
{
    QVERIFY(loadInto(page, m_dir->filePath(QStringLiteral("six.json")), sixCommands()));
    child<QAbstractButton>(&page, QStringLiteral("m_pkAdvancedMode"))->click();
    // Gives getCurrentFlashFile() a configuration to return. It is the default one, "a", which is
    // why the tests expect 6 commands in it before an action and 7 or 3 after one.
    page.onRegisterConfiguration();
    m_originals = page.flashFile()->getCommandList();
    QCOMPARE(m_originals.size(), size_t(6));
    // Loading and registering must not count as an edit; otherwise the isModified() checks after
    // an action would prove nothing.
    QVERIFY(!page.isModified());
}

// --- The editor ------------------------------------------------------------------------------

void TestCommandEditor::chooserOrder()
{
    ExternalToolManager *tools = FMConst::getExternalToolManager();
    // The tools are set in an order that differs from the expected one, so the result cannot come
    // from insertion order. "Mytool" and "bash" tell the two ways of sorting apart: ignoring case
    // would put "bash" right after "ADB", while by character code it follows "Wait for device".
    tools->setTool(QStringLiteral("zztool"), QStringLiteral("/bin/true"));
    tools->setTool(QStringLiteral("7zip"), QStringLiteral("/usr/bin/7z"));
    tools->setTool(QStringLiteral("Mytool"), QStringLiteral("/bin/true"));
    tools->setTool(QStringLiteral("bash"), QStringLiteral("/bin/bash"));
    CommandEditor editor;
    auto *chooser = child<QComboBox>(&editor, QStringLiteral("m_pkCommandType"));
    // By character code: digits, then capitals, then small letters.
    QCOMPARE(chooserTexts(chooser),
             (QStringList{"7zip", "ADB", "Dravo Downloader", "Fastboot", "Mytool", "Popup",
                          "Sleep", "Wait for device", "bash", "zztool"}));
    // Fastboot is the fourth entry here, so the editor has to choose it on purpose and not just
    // show the first row.
    QCOMPARE(chooser->currentText(), QStringLiteral("Fastboot"));
    QString tool;
    // getString() returns a status, 0 here, and hands the value back through its second argument.
    // The value is the tool id in small letters, not the text shown in the chooser.
    QCOMPARE(editor.form()->getFormData().getString(QStringLiteral("tool"), tool), 0);
    QCOMPARE(tool, QStringLiteral("fastboot"));
    QVERIFY(child(editor.form(), QStringLiteral("args")));
}

void TestCommandEditor::userToolForm()
{
    FMConst::getExternalToolManager()->setTool(QStringLiteral("7zip"), QStringLiteral("/usr/bin/7z"));
    // chooserOrder() gets its tools listed without this call; here a command is also built for the
    // tool.
    FMConst::getExternalToolManager()->registerTools();
    CommandEditor editor;
    auto *chooser = child<QComboBox>(&editor, QStringLiteral("m_pkCommandType"));
    // Values typed into one kind's form do not survive a change of kind.
    child<QLineEdit>(editor.form(), QStringLiteral("args"))->setText(QStringLiteral("reboot"));
    chooser->setCurrentIndex(chooser->findText(QStringLiteral("7zip")));
    // The field is looked up again after the change of kind, since a pointer taken earlier could
    // belong to the previous form.
    child<QLineEdit>(editor.form(), QStringLiteral("args"))->setText(QStringLiteral("x a.7z"));
    FlashCommandPtr built;
    std::list<Activation> configurations;
    // Both results come back through the arguments. A null command means that none could be built,
    // so it is checked before use.
    editor.getCommand(built, configurations);
    QVERIFY(built);
    QCOMPARE(built->getToolId(), QStringLiteral("7zip"));
    // Going back to the first kind must bring back neither "reboot" nor the arguments typed for
    // 7zip.
    chooser->setCurrentIndex(chooser->findText(QStringLiteral("Fastboot")));
    QCOMPARE(child<QLineEdit>(editor.form(), QStringLiteral("args"))->text(), QString());
}

void TestCommandEditor::attachRoundTrip_data()
{
    QTest::addColumn<QVariantMap>("json");
    QTest::addColumn<QString>("kind");
    // The numbers and the false flag differ from what flashFile() writes, and ${image} has to come
    // back as typed, as a placeholder and not as a file name.
    QTest::newRow("fastboot") << QVariantMap{{"tool", "fastboot"},
                                             {"args", "flash boot ${image}"},
                                             {"timeout", 1234},
                                             {"retry", 3},
                                             {"description", "Boot"},
                                             {"mandatory", false}}
                              << QStringLiteral("Fastboot");
    QTest::newRow("adb") << QVariantMap{{"tool", "adb"},
                                        {"args", "push a.bin /data/a.bin"},
                                        {"timeout", 5000},
                                        {"retry", 1},
                                        {"description", "Push"}}
                         << QStringLiteral("ADB");
    QTest::newRow("sleep") << QVariantMap{{"tool", "sleep"}, {"duration", 1500}}
                           << QStringLiteral("Sleep");
    QTest::newRow("wait-for-device") << QVariantMap{{"tool", "waitForDevice"},
                                                    {"state", "mos"},
                                                    {"timeout", 120000},
                                                    {"description", "Waiting"}}
                                     << QStringLiteral("Wait for device");
}

void TestCommandEditor::attachRoundTrip()
{
    QFETCH(QVariantMap, json);
    QFETCH(QString, kind);
    const FlashCommandPtr original = command(json);
    QVERIFY(original);
    // The JSON rows carry no group, so it is set here. "g2" is the second of the two groups, so an
    // editor that simply took the first one would fail.
    original->setGroup(QStringLiteral("g2"));
    std::map<QString, QSharedPointer<FlashGroup>> groups;
    for (const char *id : {"g1", "g2"})
        groups[QString::fromLatin1(id)] = QSharedPointer<FlashGroup>::create(
            QString::fromLatin1(id), QStringLiteral("Group %1").arg(QLatin1String(id)), QString());

    CommandEditor editor;
    // The groups are filled in before the command is attached, because attachCommand() has to find
    // the command's group among the chooser's entries; unknownGroupShowsNone() covers an id that
    // is not there.
    editor.fillCommandGroups(groups);
    const std::list<Activation> shown{{"a", "Alpha", true}, {"b", "Beta", false},
                                      {"c", "Gamma", true}, {"d", "Delta", false}};
    editor.attachCommand(original, shown);
    QCOMPARE(child<QComboBox>(&editor, QStringLiteral("m_pkCommandType"))->currentText(), kind);
    QCOMPARE(child<QComboBox>(&editor, QStringLiteral("m_pkCommandGroup"))->currentText(),
             QStringLiteral("Group g2"));

    FlashCommandPtr built;
    std::list<Activation> read;
    editor.getCommand(built, read);
    QVERIFY(built);
    // The editor must hand out a new object and not the attached one changed in place. That is why
    // the contents are compared as JSON maps, in which the order of keys does not matter.
    QVERIFY(built != original);
    QCOMPARE(built->toJson().toQVariantMap(), original->toJson().toQVariantMap());
    QCOMPARE(built->getGroup(), QStringLiteral("g2"));
    QCOMPARE(asList(read), asList(shown));
    // Three boxes to a row.
    auto *grid = child<QGroupBox>(&editor, QStringLiteral("m_pkConfigsGroup"))
                     ->findChild<QGridLayout *>();
    // With three boxes to a row, "a", "b" and "c" fill row 0, and "d", at index 3, lands at row 3
    // / 3 = 1, column 3 % 3 = 0. The spans are not checked, so one variable takes both.
    int row = -1, column = -1, span = 0;
    grid->getItemPosition(grid->indexOf(child(&editor, QStringLiteral("d"))), &row, &column, &span,
                          &span);
    QCOMPARE(row, 1);
    QCOMPARE(column, 0);
}

void TestCommandEditor::attachReplacesBoxes()
{
    CommandEditor editor;
    // There is no return to the event loop between the two calls, so boxes that are merely
    // scheduled for deletion would still exist when getCommand() reads them.
    editor.attachCommand(FlashCommandPtr(), {{"a", "Alpha", true}, {"b", "Beta", true}});
    editor.attachCommand(FlashCommandPtr(), {{"c", "Gamma", false}});
    // With no command attached the form is still the Fastboot one, and Fastboot refuses empty
    // arguments, so getCommand() needs some text here to succeed.
    child<QLineEdit>(editor.form(), QStringLiteral("args"))->setText(QStringLiteral("reboot"));
    FlashCommandPtr built;
    std::list<Activation> read;
    editor.getCommand(built, read);
    QVERIFY(built);
    // Only the boxes of the last call, even before the old ones are deleted.
    QCOMPARE(asList(read), (QList<Activation>{{"c", "Gamma", false}}));
    QCOMPARE(built->getGroup(), QString());
}

void TestCommandEditor::unknownGroupShowsNone()
{
    const FlashCommandPtr original = command({{"tool", "sleep"}, {"duration", 10}});
    original->setGroup(QStringLiteral("gone"));
    CommandEditor editor;
    // Even with no groups the chooser has its "none" entry. Building the command again then yields
    // an empty group, so the unknown id is dropped and not carried along.
    editor.fillCommandGroups({});
    editor.attachCommand(original, {});
    QCOMPARE(child<QComboBox>(&editor, QStringLiteral("m_pkCommandGroup"))->currentText(),
             QStringLiteral("none"));
    FlashCommandPtr built;
    std::list<Activation> read;
    editor.getCommand(built, read);
    QVERIFY(built);
    QVERIFY(built->getGroup().isEmpty());
}

// --- The page's actions ----------------------------------------------------------------------

void TestCommandEditor::addPositions_data()
{
    // A new command goes right after the last selected row: rows 1 and 4 give 4 + 1 = 5. Without a
    // selection it goes to the end, position 6.
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<int>("position");
    QTest::newRow("no-selection") << QList<int>{} << 6;
    QTest::newRow("rows-1-and-4") << QList<int>{1, 4} << 5;
    QTest::newRow("last-row") << QList<int>{5} << 6;
    QTest::newRow("first-row") << QList<int>{0} << 1;
}

void TestCommandEditor::addPositions()
{
    QFETCH(QList<int>, selected);
    QFETCH(int, position);
    FlashEditorWidget page;
    openSix(page);
    auto *table = child<QTableView>(&page, QStringLiteral("m_pkCommandsList"));
    selectRows(table, selected);

    ModalAnswerer answerer;
    // The answer has to be in place before the click that opens the dialog. Capturing by reference
    // works because wait() is called while these locals still exist.
    answerer.call([&](QWidget *box) {
        // A new command is meant for every configuration until told otherwise.
        for (const char *id : {"a", "b"})
            QVERIFY(child<QCheckBox>(box, QString::fromLatin1(id))->isChecked());
        // fillEditor() only returns a callback, so it is called at once with the open box. Just
        // the row without a selection asks for a picture, so the data rows do not write the same
        // one repeatedly.
        fillEditor(QStringLiteral("Sleep"), {{"duration", 777}}, {{"b", false}},
                   true, selected.isEmpty() ? QStringLiteral("command-editor") : QString())(box);
    });
    child<QAbstractButton>(&page, QStringLiteral("m_pkAddCommand"))->click();
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));

    const FlashFileManager &file = *page.flashFile();
    QCOMPARE(parallelFault(file), QString());
    QList<int> expected{0, 1, 2, 3, 4, 5};
    // The -1 marks the new command. For position 5 the expected order becomes 0, 1, 2, 3, 4, -1,
    // 5.
    expected.insert(position, -1);
    QCOMPARE(order(file, m_originals), expected);
    const FlashCommandPtr added = file.getCommandList().at(position);
    QCOMPARE(added->getToolId(), QStringLiteral("sleep"));
    QCOMPARE(added->toJson().toQVariantMap().value("duration").toInt(), 777);
    QCOMPARE(file.getConfiguration("a")->getCommand(position), added);
    // "b" was unticked, so its slot is empty, but the slot itself must exist: parallelFault()
    // wants 7 slots in both configurations.
    QVERIFY(!file.getConfiguration("b")->getCommand(position));
    // The selection is left as it was; the edit is marked and registered.
    QCOMPARE(selectedRows(table), selected);
    QVERIFY(page.isModified());
    QCOMPARE(page.getCurrentFlashFile()->getCommandsCount(), 7u);
}

void TestCommandEditor::moves_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QList<int>>("selected");
    // Lists, for each row after the move, the index the command had before it.
    QTest::addColumn<QList<int>>("order");
    QTest::addColumn<QList<int>>("selectedAfter");
    // The block moves as one: command 1, which stood above it, ends up below it at row 3.
    QTest::newRow("up-block") << "m_pkCommandUp" << QList<int>{2, 3} << QList<int>{0, 2, 3, 1, 4, 5}
                              << QList<int>{1, 2};
    // Row 0 has nowhere to go and stays, while row 3 still moves up to row 2.
    QTest::newRow("up-with-first") << "m_pkCommandUp" << QList<int>{0, 3}
                                   << QList<int>{0, 1, 3, 2, 4, 5} << QList<int>{0, 2};
    // Row 1 must not change places with row 0, as both are selected; a block already at the top
    // keeps its order.
    QTest::newRow("up-top-block") << "m_pkCommandUp" << QList<int>{0, 1}
                                  << QList<int>{0, 1, 2, 3, 4, 5} << QList<int>{0, 1};
    QTest::newRow("down-block") << "m_pkCommandDown" << QList<int>{2, 3}
                                << QList<int>{0, 1, 4, 2, 3, 5} << QList<int>{3, 4};
    // The mirror case: row 5 stays at the end and row 2 moves down to row 3.
    QTest::newRow("down-with-last") << "m_pkCommandDown" << QList<int>{2, 5}
                                    << QList<int>{0, 1, 3, 2, 4, 5} << QList<int>{3, 5};
    QTest::newRow("down-bottom-block") << "m_pkCommandDown" << QList<int>{4, 5}
                                       << QList<int>{0, 1, 2, 3, 4, 5} << QList<int>{4, 5};
}

void TestCommandEditor::moves()
{
    QFETCH(QString, button);
    QFETCH(QList<int>, selected);
    QFETCH(QList<int>, order);
    QFETCH(QList<int>, selectedAfter);
    FlashEditorWidget page;
    openSix(page);
    auto *table = child<QTableView>(&page, QStringLiteral("m_pkCommandsList"));
    selectRows(table, selected);
    child<QAbstractButton>(&page, button)->click();

    const FlashFileManager &file = *page.flashFile();
    QCOMPARE(parallelFault(file), QString());
    // Qualified because the fetched variable named order hides the function.
    QCOMPARE(EditorPage::order(file, m_originals), order);
    // "b" still runs the even commands of the original list, wherever they went.
    QList<int> evenRows;
    // For up-block the order is 0, 2, 3, 1, 4, 5, so the even commands are now at rows 0, 1 and 4,
    // and "b" must have exactly those slots filled.
    for (int row = 0; row < order.size(); ++row) {
        if (order.at(row) % 2 == 0)
            evenRows << row;
    }
    QCOMPARE(usedRows(file.getConfiguration("b")), evenRows);
    QCOMPARE(selectedRows(table), selectedAfter);
    // Every column of a moved row is selected, not only the first.
    QCOMPARE(table->selectionModel()->selectedIndexes().size(),
             selectedAfter.size() * table->model()->columnCount());
    // Expected in every data row, including the two in which the order stays the same.
    QVERIFY(page.isModified());
}

void TestCommandEditor::removeRows()
{
    FlashEditorWidget page;
    openSix(page);
    auto *table = child<QTableView>(&page, QStringLiteral("m_pkCommandsList"));
    // The rows are not all adjacent, so removing one shifts those after it; an index used without
    // regard to that would hit the wrong command.
    selectRows(table, {1, 3, 4});
    const FlashConfigurationPtr registered = page.getCurrentFlashFile();
    child<QAbstractButton>(&page, QStringLiteral("m_pkRemoveCommand"))->click();

    const FlashFileManager &file = *page.flashFile();
    QCOMPARE(parallelFault(file), QString());
    QCOMPARE(order(file, m_originals), (QList<int>{0, 2, 5}));
    QCOMPARE(usedRows(file.getConfiguration("a")), (QList<int>{0, 1, 2}));
    // "b" ran commands 0, 2 and 4. Command 4 is gone, and 0 and 2 have moved to rows 0 and 1.
    QCOMPARE(usedRows(file.getConfiguration("b")), (QList<int>{0, 1}));
    QVERIFY(selectedRows(table).isEmpty());
    QCOMPARE(table->model()->rowCount(), 3);
    // The configuration registered before still has what it had.
    QCOMPARE(registered->getCommandsCount(), 6u);
    QCOMPARE(page.getCurrentFlashFile()->getCommandsCount(), 3u);
}

void TestCommandEditor::editReplacesAtRow()
{
    FlashEditorWidget page;
    openSix(page);
    auto *table = child<QTableView>(&page, QStringLiteral("m_pkCommandsList"));
    // Row 2 is even and therefore used by both configurations, so both boxes start ticked and
    // unticking "b" has a visible effect.
    selectRows(table, {2});
    const FlashCommandPtr old = m_originals.at(2);
    const QVariantMap oldJson = old->toJson().toQVariantMap();
    // A clone of the file holds the old command as a running flash would.
    const FlashConfigurationPtr holder = page.flashFile()->getConfiguration("b");
    ModalAnswerer answerer;
    answerer.call([&](QWidget *box) {
        auto *editor = box->findChild<CommandEditor *>();
        QVERIFY(editor);
        // The form shows the command's own values, and where it is used.
        QCOMPARE(child<QLineEdit>(editor->form(), QStringLiteral("args"))->text(),
                 FlashCommand::joinArguments({QStringLiteral("erase"), QStringLiteral("part2")}));
        QVERIFY(child<QCheckBox>(box, QStringLiteral("a"))->isChecked());
        QVERIFY(child<QCheckBox>(box, QStringLiteral("b"))->isChecked());
        fillEditor(QString(), {{"args", "erase other"}}, {{"b", false}})(box);
    });
    // Emits the view's signal directly, so no mouse event or visible row is needed.
    table->doubleClicked(table->model()->index(2, 1));
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));

    const FlashFileManager &file = *page.flashFile();
    QCOMPARE(parallelFault(file), QString());
    QCOMPARE(order(file, m_originals), (QList<int>{0, 1, -1, 3, 4, 5}));
    const FlashCommandPtr edited = file.getCommandList().at(2);
    QVERIFY(edited != old);
    QCOMPARE(edited->getToolParameters(),
             FlashCommand::joinArguments({QStringLiteral("erase"), QStringLiteral("other")}));
    QCOMPARE(file.getConfiguration("a")->getCommand(2), edited);
    QVERIFY(!file.getConfiguration("b")->getCommand(2));
    // The old object was never changed.
    QCOMPARE(old->toJson().toQVariantMap(), oldJson);
    QVERIFY(holder);
    QVERIFY(page.isModified());
}

void TestCommandEditor::cancelChangesNothing_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("add") << "m_pkAddCommand";
    QTest::newRow("edit") << "m_pkEditCommand";
}

void TestCommandEditor::cancelChangesNothing()
{
    QFETCH(QString, button);
    FlashEditorWidget page;
    openSix(page);
    auto *table = child<QTableView>(&page, QStringLiteral("m_pkCommandsList"));
    // One selected row lets the edit button open its dialog, and the add button works with it too.
    selectRows(table, {3});
    const QVariantMap json = page.flashFile()->toJson(m_dir->path()).toQVariantMap();
    ModalAnswerer answerer;
    // The form is really changed before the dialog is cancelled, so there is something to discard.
    // For the edit button this even switches the kind from Fastboot to Sleep.
    answerer.call(fillEditor(QStringLiteral("Sleep"), {{"duration", 5}}, {}, false));
    child<QAbstractButton>(&page, button)->click();
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    QCOMPARE(page.flashFile()->toJson(m_dir->path()).toQVariantMap(), json);
    // The JSON alone would not notice a command replaced by an equal copy; order() compares
    // pointers and does.
    QCOMPARE(order(*page.flashFile(), m_originals), (QList<int>{0, 1, 2, 3, 4, 5}));
    QCOMPARE(selectedRows(table), QList<int>{3});
    QVERIFY(!page.isModified());
}

void TestCommandEditor::refusedFormShowsBox()
{
    FlashEditorWidget page;
    openSix(page);
    // Created before the click so that it is listening when the factory logs its refusal.
    LogCapture log;
    ModalAnswerer answerer;
    // Fastboot without arguments: the factory refuses it.
    answerer.call(fillEditor(QString(), {{"args", ""}})).press(QMessageBox::Ok);
    child<QAbstractButton>(&page, QStringLiteral("m_pkAddCommand"))->click();
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    // The editor dialog was answered first, so the last box seen is the error message.
    QCOMPARE(answerer.last().className, QStringLiteral("QMessageBox"));
    QCOMPARE(answerer.last().icon, QMessageBox::Critical);
    QCOMPARE(answerer.last().title, QStringLiteral("Brimwell"));
    QCOMPARE(answerer.last().text,
             QStringLiteral("Fail to create command 'fastboot'.\nCheck logs for more details."));
    QVERIFY(log.contains(LOGLEVEL::ERROR, QStringLiteral("Empty args in Fastboot command")));
    QCOMPARE(order(*page.flashFile(), m_originals), (QList<int>{0, 1, 2, 3, 4, 5}));
    QCOMPARE(parallelFault(*page.flashFile()), QString());
    QVERIFY(!page.isModified());
}

void TestCommandEditor::editNeedsOneRow()
{
    FlashEditorWidget page;
    openSix(page);
    auto *table = child<QTableView>(&page, QStringLiteral("m_pkCommandsList"));
    selectRows(table, {1, 2});
    // No dialog may open: an answerer without answers fails on any box.
    ModalAnswerer answerer;
    // Emitting the signal leaves the selection alone, whereas a real double click would first
    // reduce it to the clicked row. Rows 1 and 2 are thus still selected when the page decides
    // whether to edit.
    table->doubleClicked(table->model()->index(1, 0));
    QCOMPARE(order(*page.flashFile(), m_originals), (QList<int>{0, 1, 2, 3, 4, 5}));
    QVERIFY(answerer.seen().isEmpty());
}

// Supplies main() with the application object that widgets need. The moc output is included below
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestCommandEditor)
#include "tst_gui_commandeditor.moc"
