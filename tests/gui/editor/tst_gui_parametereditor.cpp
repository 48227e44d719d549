// The parameter editor and the page's parameter actions, offscreen: which
// configuration boxes the option dialog ticks (a configuration without value
// is not one that chose the empty key), duplicate keys, the buttons of each
// parameter kind, the file cells' style, and what add, edit, remove and
// Cancel do to the flash file.
#include "app/settings/toolconst.h"
#include "core/flashfile/flashparameter.h"
#include "gui/widgets/filebrowserdelegate.h"
#include "gui/widgets/formwidget.h"
#include "gui/editor/parametereditor.h"
#include "tests/gui/editor/pagehelpers.h"
#include "tests/gui/support/modalanswerer.h"
#include "tests/gui/support/screenshot.h"
#include "tests/support/testfiles.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QRadioButton>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace EditorPage;
using Options = QMap<QString, FlashTypes::FlashParameterOption>;

namespace {

// Builds a parameter under the fixed id "param". threeConfigurations() stores its selections under
// the same id, which is what lets the editor match configurations to these options.
FlashTypes::FlashParameterData definition(FlashTypes::FlashParameterType type, const Options &options)
{
    FlashTypes::FlashParameterData data(type, QStringLiteral("param"), QStringLiteral("Param"),
                                        options);
    data.valid = true;
    return data;
}

// c1 selects "k1", c2 selects nothing, c3 selects the empty key.
std::map<QString, FlashConfigurationPtr> threeConfigurations()
{
    std::map<QString, FlashConfigurationPtr> list;
    for (const char *id : {"c1", "c2", "c3"}) {
        // The name is the id in upper case, so tests can tell the two apart: the table's last
        // column shows "C1, C2", while map keys and check box object names stay "c1" and "c2".
        const QString name = QString::fromLatin1(id).toUpper();
        list[QString::fromLatin1(id)] = FlashConfigurationPtr::create(
            FlashTypes::POS, QString::fromLatin1(id), name, QString(), QString());
    }
    list["c1"]->setParameter(QStringLiteral("param"),
                             QSharedPointer<FlashParameterString>::create("k1", "one", "One"));
    // The key here is an empty string, whereas c2 gets no entry at all. The tests depend on the
    // editor keeping these two states apart.
    list["c3"]->setParameter(QStringLiteral("param"),
                             QSharedPointer<FlashParameterString>::create("", "none", "Empty"));
    return list;
}

// QMap sorts by key, so the empty key is row 0 of the option table and "k1" is row 1. Tests that
// address row 1 rely on this order.
Options twoOptions()
{
    // fromLatin1("") gives a string that is empty but not null. A default QString() would be null,
    // which optionTicks() passes to ask for a new option.
    return Options{{QString::fromLatin1(""), {QString::fromLatin1(""), "none", "Empty"}},
                   {"k1", {"k1", "one", "One"}}};
}

// Returns object names, which in the option dialog are the configuration ids. The order is that of
// findChildren(), which does not matter while each expected list holds a single id.
QStringList ticked(FormWidget *form)
{
    QStringList ids;
    for (QCheckBox *box : form->findChildren<QCheckBox *>()) {
        if (box->isChecked())
            ids << box->objectName();
    }
    return ids;
}

// The option table's rows: key, name, value, configurations.
QList<QStringList> rows(ParameterEditor &editor)
{
    // Reads the model behind the view, so the tests compare the text the table displays and not
    // the data getParameter() returns.
    QAbstractItemModel *model = child<QTableView>(&editor, QStringLiteral("m_pkOptionView"))->model();
    QList<QStringList> result;
    for (int row = 0; row < model->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < model->columnCount(); ++column)
            cells << model->index(row, column).data().toString();
        result << cells;
    }
    return result;
}

// Fills the option dialog and accepts it.
ModalAnswerer::Callback fillOption(const QString &key, const QString &description,
                                   const QString &value, const QStringList &tick = {})
{
    // Captures by value because the callback runs later, once the dialog is open, when the
    // temporary strings passed in are already gone.
    return [=](QWidget *box) {
        auto *dialog = qobject_cast<QDialog *>(box);
        // A failing QVERIFY returns from this lambda only. The test that queued it carries on from
        // its own next statement.
        QVERIFY(dialog);
        auto *id = child<QLineEdit>(dialog, QStringLiteral("id"));
        // The key field is disabled when an existing option is edited. The key argument is then
        // ignored, so such callers can pass QString().
        if (id->isEnabled())
            id->setText(key);
        child<QLineEdit>(dialog, QStringLiteral("desc"))->setText(description);
        // The value field need not be a line edit. If it is another kind of widget, the value
        // argument is not applied.
        QWidget *field = child(dialog, QStringLiteral("value"));
        if (auto *line = qobject_cast<QLineEdit *>(field))
            line->setText(value);
        // This only adds ticks; boxes the dialog ticked by itself stay ticked. A test that wants
        // one cleared must do so before calling this callback, because the callback ends by
        // accepting the dialog.
        for (const QString &configuration : tick)
            child<QCheckBox>(dialog, configuration)->setChecked(true);
        dialog->accept();
    };
}

// The delegate's own style step, reached through a member pointer of its
// class (no cast of the object).
struct DelegatePeek : FileBrowserDelegate
{
    using FileBrowserDelegate::initStyleOption;
};

// Returns the style the delegate would give one cell, without painting it. The view must use a
// FileBrowserDelegate as its view-wide delegate, since the cast result is used directly.
QStyleOptionViewItem styleOf(QTableView *view, int row, int column)
{
    QStyleOptionViewItem option;
    // Starts from the view's own font and palette, so a strike-out or red text found afterwards
    // was put there by the delegate.
    option.initFrom(view);
    // The using declaration in DelegatePeek makes the protected method nameable here. The method
    // still belongs to FileBrowserDelegate, so the pointer has that class's type and can be
    // applied to the real delegate.
    void (FileBrowserDelegate::*init)(QStyleOptionViewItem *, const QModelIndex &) const =
        &DelegatePeek::initStyleOption;
    auto *delegate = qobject_cast<FileBrowserDelegate *>(view->itemDelegate());
    (delegate->*init)(&option, view->model()->index(row, column));
    return option;
}

bool redAndBold(const QStyleOptionViewItem &option)
{
    // All three colour groups must be red, because the group used for drawing depends on the
    // widget's state. With one left out, the text would lose its colour in, say, an inactive
    // window.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        if (option.palette.brush(group, QPalette::Text).color() != QColor(Qt::red))
            return false;
    }
    // Compares for equality, so neither a lighter nor a heavier weight than Bold counts.
    return option.font.weight() == QFont::Bold;
}

// A string parameter "mode" with options "fast" and "safe"; "a" selects
// "fast", "b" selects "safe"; and a second parameter "speed".
QByteArray parameterFile()
{
    // The configurations differ in "mode" and agree on "speed", so a value of "mode" shows which
    // configuration it came from. In the page's list "mode" is row 0 and "speed" is row 1.
    return EditorFixtures::flashFile(
        {{QStringLiteral("a"), QStringLiteral("Alpha"), QStringLiteral("pos"), true,
          QStringLiteral("\"mode\": \"fast\", \"speed\": \"high\"")},
         {QStringLiteral("b"), QStringLiteral("Beta"), QStringLiteral("pos"), false,
          QStringLiteral("\"mode\": \"safe\", \"speed\": \"high\"")}},
        {{QStringLiteral("reboot ${mode} ${speed}"), {}, {}}},
        QStringLiteral(
            "\"mode\": {\"type\": \"string\", \"name\": \"Mode\", \"options\": {"
            "\"fast\": {\"value\": \"--fast\", \"description\": \"Fast\"},"
            "\"safe\": {\"value\": \"--safe\", \"description\": \"Safe\"}}},"
            "\"speed\": {\"type\": \"string\", \"name\": \"Speed\", \"options\": {"
            "\"high\": {\"value\": \"9\", \"description\": \"High\"}}}"));
}

QString valueIn(const FlashFileManager &file, const QString &configuration, const QString &id)
{
    const FlashParameterMap &values = file.getConfiguration(configuration)->getParameters();
    const auto found = values.find(id);
    return found == values.end() ? QStringLiteral("<none>")
                                 : found->second->getValueId() + QLatin1Char('=') +
                                       found->second->getValue();
}

} // namespace

// The tests form two groups. The first drives a ParameterEditor alone with options built in
// memory; the second loads parameterFile() into a whole page and checks the resulting flash file
// after using the page's buttons and dialogs.
class TestParameterEditor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Qt Test does not run a slot ending in _data as a test. It calls it to fill a table, then
    // runs the slot with the matching name once per row.
    void optionTicks_data();
    void optionTicks();
    void tableListsSelections();
    void duplicateKeyAsksAgain_data();
    void duplicateKeyAsksAgain();
    void editOptionUnticks();
    void buttonsPerType_data();
    void buttonsPerType();
    void fileCellStyle();
    void cellEdits();

    void renamedKeyKeepsBoth();
    void addParameter();
    void removeTwoParameters();
    void cancelKeepsFile();
    void editNeedsOneRow();

private:
    void openParameters(FlashEditorWidget &page);
    // Replaced before each test, which deletes the previous directory and its files.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;
};

void TestParameterEditor::initTestCase()
{
    // Set before ToolConst::Init(), so the name is already in place when the initialisation runs.
    QCoreApplication::setApplicationName(QStringLiteral("Brimwell"));
    ToolConst::Init();
}

void TestParameterEditor::init()
{
    // Gives every test, and every data row, an empty directory of its own, so files such as
    // "there.img" or "params.json" cannot carry over.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    m_folder = m_dir->path();
    ToolConst::setReloadFlashEditorContextEnabled(false);
}

void TestParameterEditor::cleanup()
{
    // Qt Test calls this after a failed test too, so a dialog left open by an early return does
    // not reach the next test.
    ModalAnswerer::closeEverything();
}

void TestParameterEditor::openParameters(FlashEditorWidget &page)
{
    // A failure here leaves only this helper, not the test that called it.
    QVERIFY(loadInto(page, m_dir->filePath(QStringLiteral("params.json")), parameterFile()));
    child<QAbstractButton>(&page, QStringLiteral("m_pkAdvancedMode"))->click();
    // Fixes the starting point for later isModified() checks: loading the file and switching the
    // mode must not count as changes, so any modification seen afterwards comes from the test's
    // own action.
    QVERIFY(!page.isModified());
}

// --- The editor ------------------------------------------------------------------------------

void TestParameterEditor::optionTicks_data()
{
    QTest::addColumn<QString>("option"); // "<new>" for a new option
    QTest::addColumn<QStringList>("ticked");
    // A new option is offered to configurations that have no selection yet. Only c2 qualifies; c3
    // has chosen the empty key and must stay unticked.
    QTest::newRow("new-option") << "<new>" << QStringList{"c2"};
    QTest::newRow("empty-key") << "" << QStringList{"c3"};
    QTest::newRow("named-key") << "k1" << QStringList{"c1"};
}

void TestParameterEditor::optionTicks()
{
    QFETCH(QString, option);
    QFETCH(QStringList, ticked);
    ParameterEditor editor(m_folder);
    editor.setParameter(definition(FlashTypes::PARAM_STRING, twoOptions()));
    editor.setConfigurationList(threeConfigurations());
    const Options options = twoOptions();
    // The test owns the returned form, and the unique_ptr deletes it at the end of each row.
    std::unique_ptr<FormWidget> form(
        option == QLatin1String("<new>") ? editor.getOptionWidget(QString())
                                         : editor.getOptionWidget(options.value(option)));
    // The leading :: is needed because QFETCH declares a local variable named ticked, which hides
    // the helper function.
    QCOMPARE(::ticked(form.get()), ticked);
    // An existing option's key cannot change.
    QCOMPARE(child<QLineEdit>(form.get(), QStringLiteral("id"))->isEnabled(),
             option == QLatin1String("<new>"));
}

void TestParameterEditor::tableListsSelections()
{
    ParameterEditor editor(m_folder);
    auto list = threeConfigurations();
    // Gives "k1" a second user, so the last column has to join two names.
    list["c2"]->setParameter(QStringLiteral("param"),
                             QSharedPointer<FlashParameterString>::create("k1", "one", "One"));
    editor.setParameter(definition(FlashTypes::PARAM_STRING, twoOptions()));
    editor.setConfigurationList(list);
    // The columns do not follow the initialiser order in twoOptions(): {"k1", "one", "One"} holds
    // key, value, description, while the table shows the description "One" before the value "one".
    QCOMPARE(rows(editor), (QList<QStringList>{{"", "Empty", "none", "C3"},
                                               {"k1", "One", "one", "C1, C2"}}));
    FlashTypes::FlashParameterData data;
    QMap<QString, QString> selections;
    editor.getParameter(data, selections);
    QCOMPARE(selections.value("c3"), QString(""));
    // The comparison above would also pass for a null string, since Qt treats null and empty
    // strings as equal. This check proves that c3 really has a selection, as a missing entry would
    // come back null.
    QVERIFY(!selections.value("c3").isNull());
    QCOMPARE(selections.value("c1"), QStringLiteral("k1"));
}

void TestParameterEditor::duplicateKeyAsksAgain_data()
{
    QTest::addColumn<QString>("taken");
    QTest::addColumn<bool>("thenCancel");
    QTest::newRow("empty-key-then-new") << "" << false;
    QTest::newRow("named-key-then-new") << "k1" << false;
    QTest::newRow("named-key-then-cancel") << "k1" << true;
}

void TestParameterEditor::duplicateKeyAsksAgain()
{
    QFETCH(QString, taken);
    QFETCH(bool, thenCancel);
    ParameterEditor editor(m_folder);
    editor.setParameter(definition(FlashTypes::PARAM_STRING, twoOptions()));
    editor.setConfigurationList(threeConfigurations());
    ModalAnswerer answerer;
    // The first answer uses a key that already exists, so accepting it must bring the dialog back
    // instead of storing the option. Both answers are queued before the click that opens the
    // dialog.
    answerer.call(fillOption(taken, QStringLiteral("typed"), QStringLiteral("v"), {"c1"}));
    answerer.call([thenCancel](QWidget *box) {
        auto *dialog = qobject_cast<QDialog *>(box);
        // The same dialog, as the user left it.
        QCOMPARE(child<QLineEdit>(dialog, QStringLiteral("desc"))->text(), QStringLiteral("typed"));
        QVERIFY(child<QCheckBox>(dialog, QStringLiteral("c1"))->isChecked());
        if (thenCancel) {
            dialog->reject();
            return;
        }
        child<QLineEdit>(dialog, QStringLiteral("id"))->setText(QStringLiteral("k2"));
        dialog->accept();
    });
    child<QToolButton>(&editor, QStringLiteral("m_pkAddButton"))->click();
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    // One showing for the refused key and one for the repeat.
    QCOMPARE(answerer.seen().size(), 2);

    FlashTypes::FlashParameterData data;
    QMap<QString, QString> selections;
    editor.getParameter(data, selections);
    if (thenCancel) {
        QCOMPARE(data.options.keys(), twoOptions().keys());
        // c1 was ticked in the dialog, but cancelling drops that along with the typed option, so
        // it keeps "k1".
        QCOMPARE(selections.value("c1"), QStringLiteral("k1"));
        return;
    }
    QCOMPARE(data.options.keys(), (QStringList{"", "k1", "k2"}));
    QCOMPARE(data.options.value("k2").description, QStringLiteral("typed"));
    QCOMPARE(data.options.value("k2").value, QStringLiteral("v"));
    // Ticked: c1 by the user, c2 from the start (it selected nothing). Both
    // take the new option; c3, which chose the empty key, stays.
    QCOMPARE(selections.value("c1"), QStringLiteral("k2"));
    QCOMPARE(selections.value("c2"), QStringLiteral("k2"));
    QCOMPARE(selections.value("c3"), QString(""));
}

void TestParameterEditor::editOptionUnticks()
{
    ParameterEditor editor(m_folder);
    editor.setParameter(definition(FlashTypes::PARAM_STRING, twoOptions()));
    editor.setConfigurationList(threeConfigurations());
    auto *view = child<QTableView>(&editor, QStringLiteral("m_pkOptionView"));
    view->selectRow(1); // "k1", selected by c1
    ModalAnswerer answerer;
    answerer.call([](QWidget *box) {
        // The ticks are changed first because fillOption() accepts the dialog as its last step.
        // This moves "k1" from c1 to c2.
        child<QCheckBox>(box, QStringLiteral("c1"))->setChecked(false);
        child<QCheckBox>(box, QStringLiteral("c2"))->setChecked(true);
        fillOption(QString(), QStringLiteral("Uno"), QStringLiteral("1"))(box);
    });
    child<QToolButton>(&editor, QStringLiteral("m_pkEditButton"))->click();
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    FlashTypes::FlashParameterData data;
    QMap<QString, QString> selections;
    editor.getParameter(data, selections);
    QCOMPARE(data.options.value("k1").value, QStringLiteral("1"));
    QCOMPARE(data.options.value("k1").description, QStringLiteral("Uno"));
    // Must be null and not merely empty: the empty key is a real option here, so an empty string
    // would mean that c1 had switched to it.
    QVERIFY(selections.value("c1").isNull());
    QCOMPARE(selections.value("c2"), QStringLiteral("k1"));
    QCOMPARE(rows(editor).at(1), (QStringList{"k1", "Uno", "1", "C2"}));
}

void TestParameterEditor::buttonsPerType_data()
{
    QTest::addColumn<QString>("radio");
    QTest::addColumn<bool>("addAndRemove");
    // Carried as int, so the enum needs no meta-type registration to be used as a test column.
    QTest::addColumn<int>("type");
    QTest::newRow("file") << "m_pkFileRadio" << true << int(FlashTypes::PARAM_FILE);
    QTest::newRow("temporary-file") << "m_pkTempFileRadio" << false
                                    << int(FlashTypes::PARAM_TEMPORARY_FILE);
    QTest::newRow("string") << "m_pkTextRadio" << true << int(FlashTypes::PARAM_STRING);
}

void TestParameterEditor::buttonsPerType()
{
    QFETCH(QString, radio);
    QFETCH(bool, addAndRemove);
    QFETCH(int, type);
    ParameterEditor editor(m_folder);
    // Starts as a temporary file, so the "file" and "string" rows have to change the kind, while
    // the "temporary-file" row clicks the kind already set.
    editor.setParameter(definition(FlashTypes::PARAM_TEMPORARY_FILE, twoOptions()));
    child<QRadioButton>(&editor, radio)->click();
    QCOMPARE(child<QToolButton>(&editor, QStringLiteral("m_pkAddButton"))->isEnabled(), addAndRemove);
    QCOMPARE(child<QToolButton>(&editor, QStringLiteral("m_pkRemoveButton"))->isEnabled(),
             addAndRemove);
    QVERIFY(child<QToolButton>(&editor, QStringLiteral("m_pkEditButton"))->isEnabled());
    int checked = 0;
    for (const char *name : {"m_pkFileRadio", "m_pkTempFileRadio", "m_pkTextRadio"})
        checked += child<QRadioButton>(&editor, QString::fromLatin1(name))->isChecked() ? 1 : 0;
    QCOMPARE(checked, 1);
    FlashTypes::FlashParameterData data;
    QMap<QString, QString> selections;
    editor.getParameter(data, selections);
    QCOMPARE(int(data.type), type);
    // Switching the kind must not lose options, even where adding and removing are disabled.
    QCOMPARE(data.options.keys(), twoOptions().keys());
}

void TestParameterEditor::fileCellStyle()
{
    const QString present = m_dir->filePath(QStringLiteral("there.img"));
    QVERIFY(writeFile(present, "x"));
    // The keys sort as "empty", "missing", "present", giving rows 0, 1 and 2. An option without a
    // path is struck out, a path to no existing file is red and bold, and an existing file keeps
    // the plain style.
    const Options options{{"empty", {"empty", "", "No file"}},
                          {"missing", {"missing", m_dir->filePath("gone.img"), "Gone"}},
                          {"present", {"present", present, "There"}}};
    ParameterEditor editor(m_folder);
    editor.setParameter(definition(FlashTypes::PARAM_FILE, options));
    editor.resize(865, 371);
    QVERIFY(saveScreenshot(&editor, QStringLiteral("parameter-editor-file")));
    auto *view = child<QTableView>(&editor, QStringLiteral("m_pkOptionView"));
    for (int column = 0; column < 4; ++column) {
        QVERIFY(styleOf(view, 0, column).font.strikeOut());
        QVERIFY(!redAndBold(styleOf(view, 0, column)));
        QVERIFY(redAndBold(styleOf(view, 1, column)));
        QVERIFY(!styleOf(view, 1, column).font.strikeOut());
        QVERIFY(!redAndBold(styleOf(view, 2, column)));
        QVERIFY(!styleOf(view, 2, column).font.strikeOut());
    }
    // Other kinds are never restyled.
    for (const char *radio : {"m_pkTempFileRadio", "m_pkTextRadio"}) {
        // Only the kind changes; the options stay the same, so rows 0 and 1 are exactly the ones
        // that were restyled above.
        child<QRadioButton>(&editor, QString::fromLatin1(radio))->click();
        QVERIFY(!styleOf(view, 0, 0).font.strikeOut());
        QVERIFY(!redAndBold(styleOf(view, 1, 0)));
    }
}

void TestParameterEditor::cellEdits()
{
    ParameterEditor editor(m_folder);
    editor.setParameter(definition(FlashTypes::PARAM_STRING, twoOptions()));
    editor.setConfigurationList(threeConfigurations());
    auto *view = child<QTableView>(&editor, QStringLiteral("m_pkOptionView"));
    auto *delegate = qobject_cast<FileBrowserDelegate *>(view->itemDelegate());
    QVERIFY(delegate);
    // Row 1 is "k1"; column 1 holds its description and column 2 its value. Column 0, the key,
    // must stay read-only.
    const QModelIndex name = view->model()->index(1, 1);
    const QModelIndex value = view->model()->index(1, 2);
    QVERIFY(name.flags() & Qt::ItemIsEditable);
    QVERIFY(!(view->model()->index(1, 0).flags() & Qt::ItemIsEditable));
    view->model()->setData(name, QStringLiteral("First"));
    // Writing to the model directly opens no cell editor, so the test emits the delegate's signal
    // itself. The edit is then expected to show up in getParameter().
    emit delegate->dataChanged(name);
    view->model()->setData(value, QStringLiteral("111"));
    emit delegate->dataChanged(value);
    FlashTypes::FlashParameterData data;
    QMap<QString, QString> selections;
    editor.getParameter(data, selections);
    QCOMPARE(data.options.value("k1").description, QStringLiteral("First"));
    QCOMPARE(data.options.value("k1").value, QStringLiteral("111"));
}

// --- The page's actions ----------------------------------------------------------------------

void TestParameterEditor::renamedKeyKeepsBoth()
{
    FlashEditorWidget page;
    openParameters(page);
    auto *table = child<QTableView>(&page, QStringLiteral("m_pkParametersList"));
    selectRows(table, {0}); // "mode"
    ModalAnswerer answerer;
    answerer.call([](QWidget *box) {
        // Changing the id while editing is expected to create a second parameter beside the first,
        // not to rename it.
        child<QLineEdit>(box, QStringLiteral("m_pkId"))->setText(QStringLiteral("mode2"));
        box->resize(900, 400);
        QVERIFY(saveScreenshot(box, QStringLiteral("parameter-editor")));
        qobject_cast<QDialog *>(box)->accept();
    });
    child<QAbstractButton>(&page, QStringLiteral("m_pkEditParameter"))->click();
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    const FlashFileManager &file = *page.flashFile();
    QVERIFY(file.getParameter("mode").valid);
    QVERIFY(file.getParameter("mode2").valid);
    QCOMPARE(file.getParameter("mode2").options.keys(), (QStringList{"fast", "safe"}));
    // The copy takes over each configuration's own choice: "a" keeps "fast" and "b" keeps "safe".
    // The original entry stays as well.
    QCOMPARE(valueIn(file, "a", "mode2"), QStringLiteral("fast=--fast"));
    QCOMPARE(valueIn(file, "b", "mode2"), QStringLiteral("safe=--safe"));
    QCOMPARE(valueIn(file, "a", "mode"), QStringLiteral("fast=--fast"));
    QVERIFY(page.isModified());
}

void TestParameterEditor::addParameter()
{
    FlashEditorWidget page;
    openParameters(page);
    ModalAnswerer answerer;
    answerer.call([](QWidget *box) {
        child<QLineEdit>(box, QStringLiteral("m_pkId"))->setText(QStringLiteral("size"));
        child<QLineEdit>(box, QStringLiteral("m_pkName"))->setText(QStringLiteral("Size"));
        child<QRadioButton>(box, QStringLiteral("m_pkTextRadio"))->click();
        // Opens the option dialog, answered next.
        child<QToolButton>(box, QStringLiteral("m_pkAddButton"))->click();
        // Reached only after the nested option dialog has closed, so the new option is part of
        // what is accepted here.
        qobject_cast<QDialog *>(box)->accept();
    });
    answerer.call([](QWidget *box) {
        // Both configurations select nothing yet, so both start ticked.
        QVERIFY(child<QCheckBox>(box, QStringLiteral("a"))->isChecked());
        QVERIFY(child<QCheckBox>(box, QStringLiteral("b"))->isChecked());
        // Leaves only "b" ticked, so the result differs between the two: "b" gets "big=4096" and
        // "a" gets no entry.
        child<QCheckBox>(box, QStringLiteral("a"))->setChecked(false);
        fillOption(QStringLiteral("big"), QStringLiteral("Big"), QStringLiteral("4096"))(box);
    });
    child<QAbstractButton>(&page, QStringLiteral("m_pkAddParameter"))->click();
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    const FlashFileManager &file = *page.flashFile();
    const FlashTypes::FlashParameterData added = file.getParameter("size");
    QVERIFY(added.valid);
    QCOMPARE(added.type, FlashTypes::PARAM_STRING);
    QCOMPARE(added.name, QStringLiteral("Size"));
    QCOMPARE(valueIn(file, "b", "size"), QStringLiteral("big=4096"));
    QCOMPARE(valueIn(file, "a", "size"), QStringLiteral("<none>"));
    // The two parameters from the file plus the new one.
    QCOMPARE(child<QTableView>(&page, QStringLiteral("m_pkParametersList"))->model()->rowCount(), 3);
}

void TestParameterEditor::removeTwoParameters()
{
    FlashEditorWidget page;
    openParameters(page);
    selectRows(child<QTableView>(&page, QStringLiteral("m_pkParametersList")), {0, 1});
    // No answers are queued, as the removal is expected to go through without a dialog.
    child<QAbstractButton>(&page, QStringLiteral("m_pkRemoveParameter"))->click();
    const FlashFileManager &file = *page.flashFile();
    QVERIFY(file.getParametersList().empty());
    // Removing a parameter must also drop the selections that configurations hold for it, not just
    // its definition.
    for (const char *configuration : {"a", "b"})
        QVERIFY(file.getConfiguration(configuration)->getParameters().empty());
    QVERIFY(page.isModified());
}

void TestParameterEditor::cancelKeepsFile()
{
    FlashEditorWidget page;
    openParameters(page);
    selectRows(child<QTableView>(&page, QStringLiteral("m_pkParametersList")), {0});
    // A copy by value taken before the dialog opens. The same folder is passed to both toJson()
    // calls, so a difference could only come from the file's content.
    const QVariantMap before = page.flashFile()->toJson(m_dir->path()).toQVariantMap();
    ModalAnswerer answerer;
    answerer.call([](QWidget *box) {
        // Changes the id first, so that rejecting the dialog has an edit to discard.
        child<QLineEdit>(box, QStringLiteral("m_pkId"))->setText(QStringLiteral("other"));
        qobject_cast<QDialog *>(box)->reject();
    });
    child<QAbstractButton>(&page, QStringLiteral("m_pkEditParameter"))->click();
    QVERIFY2(answerer.wait(), qPrintable(answerer.error()));
    QCOMPARE(page.flashFile()->toJson(m_dir->path()).toQVariantMap(), before);
    QVERIFY(!page.isModified());
}

void TestParameterEditor::editNeedsOneRow()
{
    FlashEditorWidget page;
    openParameters(page);
    auto *table = child<QTableView>(&page, QStringLiteral("m_pkParametersList"));
    selectRows(table, {0, 1});
    ModalAnswerer none;
    // Emits the signal directly, because a real double-click would first reduce the selection to
    // one row. With two rows selected, no dialog may open.
    table->doubleClicked(table->model()->index(0, 0));
    QVERIFY(none.seen().isEmpty());
    QVERIFY(!page.isModified());
}

// Creates the QApplication that widgets need and runs the slots. The moc file is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestParameterEditor)
#include "tst_gui_parametereditor.moc"
