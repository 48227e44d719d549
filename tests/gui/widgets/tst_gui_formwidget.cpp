// Forms built from form descriptions: which descriptions are valid (each
// type, each wrongly typed key), what each field starts with and gives back,
// the checks callers make before accepting, the form dialogs; and the path
// field and the table delegate that the forms and the option tables use.
#include "gui/widgets/clearlineedit.h"
#include "tests/gui/support/activewindow.h"
#include "gui/common/filechooser.h"
#include "gui/widgets/filebrowserdelegate.h"
#include "gui/widgets/filebrowserwidget.h"
#include "gui/widgets/formwidget.h"
#include "tests/support/testfiles.h"
#include "json/jsonobject.h"
#include "json/jsonobjectlist.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

namespace {

// The description as the JSON library reads it from a file, so numbers
// arrive as the library's 64-bit kinds.
JsonObjectList parse(const QByteArray &list)
{
    // The list is wrapped in an object under "d" because the root that is loaded is an object. A
    // broken fixture aborts the program: if it only gave an empty or failed result, a row that
    // expects refusal could pass for the wrong reason.
    JsonObject root;
    if (!root.loadMemory("{\"d\": " + list + "}"))
        qFatal("fixture is no JSON: %s", list.constData());
    JsonObjectList description;
    // Zero means success here.
    if (root.getObjectList(QStringLiteral("d"), description) != 0)
        qFatal("fixture is no list of objects: %s", list.constData());
    return description;
}

QByteArray formDataText(const FormWidget &form)
{
    // Comparing the text checks value kinds as well as values: true, "true" and null all look
    // different. Keys come out sorted, so fields t, x and h are written as h, t, x.
    QByteArray text;
    QBuffer buffer(&text);
    form.getFormData().saveToDevice(buffer);
    return text;
}

// The row label texts of the form, top to bottom.
QStringList rowLabels(const FormWidget &form)
{
    QStringList labels;
    // The form must have been filled before this is called, as the layout is used without a null
    // check.
    auto *layout = qobject_cast<QFormLayout *>(form.layout());
    for (int row = 0; row < layout->rowCount(); ++row) {
        // An ordinary row has its label in the label role, while a "label" element fills the whole
        // row. Both roles are tried, and the one a row does not use gives no item.
        for (auto role : {QFormLayout::LabelRole, QFormLayout::SpanningRole}) {
            QLayoutItem *item = layout->itemAt(row, role);
            if (item && qobject_cast<QLabel *>(item->widget()))
                labels << qobject_cast<QLabel *>(item->widget())->text();
        }
    }
    return labels;
}

} // namespace

// The cases share no form. Each builds its own and finds the fields by object name, which the form
// sets to the element's id. What they do share is the file chooser's handler, which cleanup()
// resets.
class TestFormWidget : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void descriptionValidity_data();
    void descriptionValidity();
    void formData_data();
    void formData();
    void comboBoxItems();
    void spinBoxDefaults();
    void fileFieldModeAndFilters();
    void rowLabelsAndHiddenFields();
    void failedSetFormKeepsTheOldForm();
    void clearFormEmptiesAtOnce();
    void rowsGiveTheirWidgets();
    void requiredAndFileChecks_data();
    void requiredAndFileChecks();
    void formDialog();
    void formDialogRefusesAnInvalidDescription();
    void formDialogShowsAWholePath();

    void browserTitleFollowsTheMode();
    void browserReportsEveryChange();
    void browserSharesTheLastFolder();
    void browserCancelChangesNothing();

    void delegateMakesKeysUnique_data();
    void delegateMakesKeysUnique();
    void delegateEditsPathsWithTheBrowser();
    void delegateStyleCallbackAndPlainColumns();

    void clearLineEditButton();
};

// Qt Test calls this after every case and every row, also after a failed one. Handlers set by the
// cases refer to their locals, so one left in place would be used after those are gone.
void TestFormWidget::cleanup()
{
    FileChooser::setHandler({});
}

// Each row is judged by what setForm() returns. Most rows change one key of an otherwise valid
// element, so a wrong result points to the check of that key.
void TestFormWidget::descriptionValidity_data()
{
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<bool>("valid");

    QTest::newRow("empty") << QByteArray("[]") << true;
    QTest::newRow("checkbox") << QByteArray(
                                     R"([{"type":"checkbox","id":"c","label":"C","value":true}])")
                              << true;
    QTest::newRow("checkbox-checked-text")
        << QByteArray(R"([{"type":"checkbox","id":"c","label":"C","value":"checked"}])") << true;
    // Text values are matched with their case: "checked" is taken above, "TRUE" is not.
    QTest::newRow("checkbox-TRUE")
        << QByteArray(R"([{"type":"checkbox","id":"c","label":"C","value":"TRUE"}])") << false;
    // "greyed" and null both ask for the third state, which a box has only when "tristate" is
    // true.
    QTest::newRow("checkbox-greyed-no-tristate")
        << QByteArray(R"([{"type":"checkbox","id":"c","label":"C","value":"greyed"}])") << false;
    QTest::newRow("checkbox-null-no-tristate")
        << QByteArray(R"([{"type":"checkbox","id":"c","label":"C","value":null}])") << false;
    QTest::newRow("checkbox-greyed-tristate")
        << QByteArray(
               R"([{"type":"checkbox","id":"c","label":"C","value":"greyed","tristate":true}])")
        << true;
    QTest::newRow("checkbox-tristate-text")
        << QByteArray(R"([{"type":"checkbox","id":"c","label":"C","value":true,"tristate":"yes"}])")
        << false;
    QTest::newRow("checkbox-no-value")
        << QByteArray(R"([{"type":"checkbox","id":"c","label":"C"}])") << false;
    QTest::newRow("combobox-list")
        << QByteArray(
               R"([{"type":"combobox","id":"m","label":"M","value":"b","allowedValues":["a","b"]}])")
        << true;
    QTest::newRow("combobox-value-not-allowed")
        << QByteArray(
               R"([{"type":"combobox","id":"m","label":"M","value":"z","allowedValues":["a","b"]}])")
        << false;
    QTest::newRow("combobox-allowed-values-text")
        << QByteArray(
               R"([{"type":"combobox","id":"m","label":"M","value":"a","allowedValues":"a"}])")
        << false;
    QTest::newRow("combobox-allowed-values-missing")
        << QByteArray(R"([{"type":"combobox","id":"m","label":"M","value":"a"}])") << false;
    // "required" counts as true when it is left out. With false the list gets a blank item of its
    // own, so an empty value is valid although "allowedValues" does not hold it.
    QTest::newRow("combobox-optional-empty-value")
        << QByteArray(
               R"([{"type":"combobox","id":"m","label":"M","value":"","required":false,"allowedValues":["a"]}])")
        << true;
    QTest::newRow("combobox-required-empty-value")
        << QByteArray(
               R"([{"type":"combobox","id":"m","label":"M","value":"","allowedValues":["a"]}])")
        << false;
    // A required box may still start empty when the list itself offers the empty text.
    QTest::newRow("combobox-required-empty-allowed")
        << QByteArray(
               R"([{"type":"combobox","id":"m","label":"M","value":"","allowedValues":["","a"]}])")
        << true;
    // In the object form each key is the value and its entry is the text shown, so the entry has
    // to be text.
    QTest::newRow("combobox-object-value-not-text")
        << QByteArray(
               R"([{"type":"combobox","id":"m","label":"M","value":"a","allowedValues":{"a":[1]}}])")
        << false;
    QTest::newRow("text")
        << QByteArray(R"([{"type":"text","id":"t","label":"T","value":"x","input_mask":"000"}])")
        << true;
    // A number is taken where text is wanted, and further down the text "5" is taken where a
    // number is wanted.
    QTest::newRow("text-number-value")
        << QByteArray(R"([{"type":"text","id":"t","label":"T","value":12}])") << true;
    QTest::newRow("text-mask-list")
        << QByteArray(R"([{"type":"text","id":"t","label":"T","value":"x","input_mask":[]}])")
        << false;
    QTest::newRow("text-no-value")
        << QByteArray(R"([{"type":"text","id":"t","label":"T"}])") << false;
    QTest::newRow("textarea") << QByteArray(
                                     R"([{"type":"textarea","id":"t","label":"T","value":"x"}])")
                              << true;
    QTest::newRow("spinbox") << QByteArray(R"([{"type":"spinbox","id":"s","label":"S","value":5}])")
                             << true;
    QTest::newRow("spinbox-text-number")
        << QByteArray(R"([{"type":"spinbox","id":"s","label":"S","value":"5"}])") << true;
    QTest::newRow("spinbox-no-value")
        << QByteArray(R"([{"type":"spinbox","id":"s","label":"S"}])") << false;
    // 4294967296 is 2^32. Cut down to a 32-bit int it would become 0 and look valid, so the range
    // has to be checked before the value is narrowed.
    QTest::newRow("spinbox-value-beyond-int")
        << QByteArray(R"([{"type":"spinbox","id":"s","label":"S","value":4294967296}])") << false;
    QTest::newRow("spinbox-min-text")
        << QByteArray(R"([{"type":"spinbox","id":"s","label":"S","value":1,"min":"low"}])")
        << false;
    QTest::newRow("spinbox-suffix-object")
        << QByteArray(R"([{"type":"spinbox","id":"s","label":"S","value":1,"suffix":{}}])")
        << false;
    QTest::newRow("file") << QByteArray(R"([{"type":"file","id":"f","label":"F","value":""}])")
                          << true;
    QTest::newRow("file-save")
        << QByteArray(R"([{"type":"file","id":"f","label":"F","value":"","mode":"save"}])") << true;
    QTest::newRow("file-Save")
        << QByteArray(R"([{"type":"file","id":"f","label":"F","value":"","mode":"Save"}])")
        << false;
    QTest::newRow("file-extensions-list")
        << QByteArray(R"([{"type":"file","id":"f","label":"F","value":"","extensions":[]}])")
        << false;
    // A label gives no data, so its id is not needed, and the next row shows that a wrongly typed
    // one is not even looked at.
    QTest::newRow("label-without-id")
        << QByteArray(R"([{"type":"label","label":"Hello"}])") << true;
    QTest::newRow("label-with-wrong-id")
        << QByteArray(R"([{"type":"label","id":[],"label":"Hello"}])") << true;
    QTest::newRow("label-empty") << QByteArray(R"([{"type":"label","label":""}])") << false;
    // A hidden field is never labelled on screen, so a missing or wrongly typed label passes. A
    // label that is there as an empty text is still refused two rows further down.
    QTest::newRow("hidden-without-label")
        << QByteArray(R"([{"type":"hidden","id":"h","value":"x"}])") << true;
    QTest::newRow("hidden-wrong-label")
        << QByteArray(R"([{"type":"hidden","id":"h","value":"x","label":{}}])") << true;
    QTest::newRow("hidden-empty-label")
        << QByteArray(R"([{"type":"hidden","id":"h","value":"x","label":""}])") << false;
    QTest::newRow("hidden-without-id") << QByteArray(R"([{"type":"hidden","value":"x"}])") << false;
    QTest::newRow("hidden-without-value") << QByteArray(R"([{"type":"hidden","id":"h"}])") << false;
    QTest::newRow("unknown-type") << QByteArray(
                                         R"([{"type":"slider","id":"s","label":"S","value":1}])")
                                  << false;
    QTest::newRow("type-case") << QByteArray(
                                      R"([{"type":"Text","id":"t","label":"T","value":"x"}])")
                               << false;
    QTest::newRow("no-type") << QByteArray(R"([{"id":"t","label":"T","value":"x"}])") << false;
    QTest::newRow("no-id") << QByteArray(R"([{"type":"text","label":"T","value":"x"}])") << false;
    QTest::newRow("id-object") << QByteArray(R"([{"type":"text","id":{},"label":"T","value":"x"}])")
                               << false;
    QTest::newRow("no-label") << QByteArray(R"([{"type":"text","id":"t","value":"x"}])") << false;
    QTest::newRow("empty-label") << QByteArray(
                                        R"([{"type":"text","id":"t","label":"","value":"x"}])")
                                 << false;
    QTest::newRow("tooltip-object")
        << QByteArray(R"([{"type":"text","id":"t","label":"T","value":"x","tooltip":{}}])")
        << false;
    QTest::newRow("required-text")
        << QByteArray(R"([{"type":"text","id":"t","label":"T","value":"x","required":"no"}])")
        << false;
    // The text "true" is accepted in place of the boolean, while "no" in the row above is not.
    QTest::newRow("required-text-true")
        << QByteArray(R"([{"type":"text","id":"t","label":"T","value":"x","required":"true"}])")
        << true;
    // One bad element is enough to refuse the whole list, even when the elements before it are
    // valid.
    QTest::newRow("second-element-invalid")
        << QByteArray(
               R"([{"type":"text","id":"t","label":"T","value":"x"},{"type":"text","id":"u","label":"U"}])")
        << false;
}

void TestFormWidget::descriptionValidity()
{
    QFETCH(QByteArray, description);
    QFETCH(bool, valid);
    FormWidget form;
    QCOMPARE(form.setForm(parse(description)), valid);
}

// `data` is the exact JSON text that the untouched form gives back, with its keys sorted.
void TestFormWidget::formData_data()
{
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<QByteArray>("data");

    QTest::newRow("empty") << QByteArray("[]") << QByteArray("{}");
    // The third state is written as null, whether it was asked for by null or by "greyed".
    QTest::newRow("checkbox-states")
        << QByteArray(R"([{"type":"checkbox","id":"a","label":"A","value":true},
                          {"type":"checkbox","id":"b","label":"B","value":"unchecked"},
                          {"type":"checkbox","id":"c","label":"C","value":null,"tristate":true},
                          {"type":"checkbox","id":"d","label":"D","value":"greyed","tristate":true}])")
        << QByteArray(R"({"a":true,"b":false,"c":null,"d":null})");
    // The form gives back the key "warn", not the text "Warning" that the operator sees.
    QTest::newRow("combobox-object-selects-by-key")
        << QByteArray(R"([{"type":"combobox","id":"level","label":"Level","value":"warn",
                           "allowedValues":{"info":"Information","warn":"Warning"}}])")
        << QByteArray(R"({"level":"warn"})");
    // The blank item of an optional box gives null, not an empty text.
    QTest::newRow("combobox-blank-item")
        << QByteArray(
               R"([{"type":"combobox","id":"m","label":"M","value":"","required":false,"allowedValues":["a","b"]}])")
        << QByteArray(R"({"m":null})");
    QTest::newRow("text-textarea-hidden")
        << QByteArray(R"([{"type":"text","id":"t","label":"T","value":"one"},
                          {"type":"textarea","id":"x","label":"X","value":"two\nlines"},
                          {"type":"hidden","id":"h","value":"kept"}])")
        << QByteArray(R"({"h":"kept","t":"one","x":"two\nlines"})");
    // A start value out of range is no error: 50 with a maximum of 10 is held at 10, and the
    // description stays valid.
    QTest::newRow("spinbox-held-in-range")
        << QByteArray(R"([{"type":"spinbox","id":"s","label":"S","value":50,"max":10}])")
        << QByteArray(R"({"s":10})");
    QTest::newRow("file") << QByteArray(
                                 R"([{"type":"file","id":"f","label":"F","value":"/tmp/x.img"}])")
                          << QByteArray(R"({"f":"/tmp/x.img"})");
    // The label adds no key at all, and the text "false" comes back as a real boolean.
    QTest::newRow("label-gives-nothing")
        << QByteArray(R"([{"type":"label","label":"Execute command groups:"},
                          {"type":"checkbox","id":"g","label":"G","value":"false","required":false}])")
        << QByteArray(R"({"g":false})");
    // Both fields are shown, but the data has one entry per id and the later one replaces the
    // earlier.
    QTest::newRow("same-id-later-wins")
        << QByteArray(R"([{"type":"text","id":"t","label":"T","value":"first"},
                          {"type":"text","id":"t","label":"T2","value":"second"}])")
        << QByteArray(R"({"t":"second"})");
}

void TestFormWidget::formData()
{
    QFETCH(QByteArray, description);
    QFETCH(QByteArray, data);
    FormWidget form;
    // Checked first, as a refused description would leave an empty form and a misleading
    // difference in the data.
    QVERIFY(form.setForm(parse(description)));
    QCOMPARE(formDataText(form), data);
}

void TestFormWidget::comboBoxItems()
{
    FormWidget form;
    QVERIFY(form.setForm(parse(R"([{"type":"combobox","id":"level","label":"Level","value":"warn",
        "allowedValues":{"warn":"Warning","info":"Information"}},
        {"type":"combobox","id":"twice","label":"Twice","value":"a","allowedValues":["a","b","a"]},
        {"type":"combobox","id":"opt","label":"Opt","value":"","required":false,"allowedValues":["a"]}])")));
    auto *level = form.findChild<QComboBox *>(QStringLiteral("level"));
    QVERIFY(level);
    QCOMPARE(level->count(), 2);
    // Items of an object list follow the sorted keys, info before warn, although the fixture names
    // "warn" first.
    QCOMPARE(level->itemText(0), QStringLiteral("Information"));
    QCOMPARE(level->itemText(1), QStringLiteral("Warning"));
    QCOMPARE(level->currentText(), QStringLiteral("Warning"));
    QVERIFY(!level->isEditable());
    // The last item with the value is selected.
    QCOMPARE(form.findChild<QComboBox *>(QStringLiteral("twice"))->currentIndex(), 2);
    auto *optional = form.findChild<QComboBox *>(QStringLiteral("opt"));
    // One allowed value plus the blank item makes two. The blank one comes first and is selected,
    // since the start value is empty.
    QCOMPARE(optional->count(), 2);
    QCOMPARE(optional->currentIndex(), 0);
    QCOMPARE(optional->currentText(), QString());

    // A choice made by the operator is what the form gives.
    level->setCurrentIndex(0);
    // Index 0 shows "Information"; the data must hold its key "info".
    QCOMPARE(form.getFormData().toQVariantMap().value(QStringLiteral("level")).toString(),
             QStringLiteral("info"));
}

void TestFormWidget::spinBoxDefaults()
{
    FormWidget form;
    QVERIFY(form.setForm(parse(R"([{"type":"spinbox","id":"plain","label":"P","value":5},
        {"type":"spinbox","id":"full","label":"F","value":-3,"min":-10,"max":20,"step":5,
         "suffix":" ms","prefix":"~","specialValue":"off"}])")));
    auto *plain = form.findChild<QSpinBox *>(QStringLiteral("plain"));
    // With only a value given, the box runs from 0 to 2147483647, the largest int, in steps of 1.
    // Negative values therefore need an explicit "min".
    QCOMPARE(plain->minimum(), 0);
    QCOMPARE(plain->maximum(), 2147483647);
    QCOMPARE(plain->singleStep(), 1);
    QCOMPARE(plain->value(), 5);
    auto *full = form.findChild<QSpinBox *>(QStringLiteral("full"));
    QCOMPARE(full->minimum(), -10);
    QCOMPARE(full->maximum(), 20);
    QCOMPARE(full->singleStep(), 5);
    QCOMPARE(full->value(), -3);
    // Prefix, value and suffix in one text: "~", "-3" and " ms".
    QCOMPARE(full->text(), QStringLiteral("~-3 ms"));
    // Qt shows the special text only when the value equals the minimum, here -10, and it then
    // replaces the prefix and suffix as well.
    full->setValue(-10);
    QCOMPARE(full->text(), QStringLiteral("off"));
}

void TestFormWidget::fileFieldModeAndFilters()
{
    // The form is given the address of this string, so it is declared before the form and outlives
    // it.
    QString folder = QStringLiteral("/start/here");
    FormWidget form;
    QVERIFY(form.setForm(parse(R"x([{"type":"file","id":"in","label":"Image","value":""},
        {"type":"file","id":"out","label":"Log","value":"","mode":"save","extensions":"Logs (*.log)"}])x"),
                         &folder));
    QList<FileChooserRequest> requests;
    // Recording the request and answering with an empty list acts as a cancel, so the first click
    // changes neither the field nor the shared folder before the second.
    FileChooser::setHandler([&](const FileChooserRequest &request) {
        requests << request;
        return QStringList();
    });
    // The click order fixes the order of the requests: 0 is the open field, 1 the save field.
    for (const char *id : {"in", "out"}) {
        auto *browser = form.findChild<FileBrowserWidget *>(QLatin1String(id));
        QVERIFY(browser);
        QToolButton *button = browser->findChild<QToolButton *>();
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[0].kind, FileChooserRequest::OpenFile);
    // The caption is built from the mode and the element's label.
    QCOMPARE(requests[0].caption, QStringLiteral("Open Image file"));
    QCOMPARE(requests[0].filter, QStringLiteral(";;All file(*.*)"));
    QCOMPARE(requests[0].dir, folder);
    QCOMPARE(requests[1].kind, FileChooserRequest::SaveFile);
    QCOMPARE(requests[1].caption, QStringLiteral("Save Log file"));
    // The field's own extensions come first, so they are the chooser's first filter; the entry for
    // all files is joined on with ";;".
    QCOMPARE(requests[1].filter, QStringLiteral("Logs (*.log);;All file(*.*)"));
}

void TestFormWidget::rowLabelsAndHiddenFields()
{
    FormWidget form;
    QVERIFY(form.setForm(parse(R"([{"type":"label","label":"Execute command groups:"},
        {"type":"text","id":"name","label":"Name","value":"","tooltip":"  "},
        {"type":"text","id":"opt","label":"a<b","value":"","required":false,"tooltip":"Why"},
        {"type":"hidden","id":"secret","value":""}])")));
    // The label element is shown as it is, with no colon added. A required field gets a red star,
    // an optional one does not. Because the row label is rich text, "a<b" has to be escaped or the
    // "<" would be read as markup.
    QCOMPARE(rowLabels(form), QStringList({"Execute command groups:",
                                           "Name<span style=\"color:red\">*</span>:", "a&lt;b:"}));
    // A tooltip of blanks only counts as none.
    QCOMPARE(form.findChild<QLineEdit *>(QStringLiteral("name"))->toolTip(), QString());
    QCOMPARE(form.findChild<QLineEdit *>(QStringLiteral("opt"))->toolTip(), QStringLiteral("Why"));
    // The value of a hidden field lives in a text edit that is a child of the form but not in its
    // layout.
    auto *hidden = form.findChild<QTextEdit *>(QStringLiteral("secret"));
    QVERIFY(hidden);
    QCOMPARE(hidden->parentWidget(), &form);
    // The form has to be shown first: children of a hidden window are never visible, so the next
    // check would prove nothing.
    form.show();
    QVERIFY(!hidden->isVisible());
    // Four elements make three rows, as the hidden one takes none.
    QCOMPARE(qobject_cast<QFormLayout *>(form.layout())->rowCount(), 3);
    // A hidden field always counts as required, and this one is empty.
    QVERIFY(form.hasRequiredFieldsNotSet());
}

void TestFormWidget::failedSetFormKeepsTheOldForm()
{
    FormWidget form;
    QVERIFY(form.setForm(parse(R"([{"type":"text","id":"t","label":"T","value":"kept"}])")));
    // The first element of the next description is valid and only the second fails, for want of a
    // value. An unchanged child count shows that the widget for "u" was not left behind in the
    // form.
    const int children = form.children().size();
    QVERIFY(!form.setForm(parse(R"([{"type":"text","id":"u","label":"U","value":"new"},
        {"type":"spinbox","id":"s","label":"S"}])")));
    // Data, children and row labels together show that the old fields were kept, not built again
    // from nothing or mixed with new ones.
    QCOMPARE(formDataText(form), QByteArray(R"({"t":"kept"})"));
    QCOMPARE(form.children().size(), children);
    QCOMPARE(rowLabels(form), QStringList{"T<span style=\"color:red\">*</span>:"});
}

void TestFormWidget::clearFormEmptiesAtOnce()
{
    FormWidget form;
    QVERIFY(form.setForm(parse(R"([{"type":"text","id":"t","label":"T","value":"x"}])")));
    // A QPointer becomes null when its object is deleted, which lets the test see when that
    // happens.
    QPointer<QLineEdit> edit = form.findChild<QLineEdit *>(QStringLiteral("t"));
    QVERIFY(form.clearForm());
    // The data and the rows are empty straight after the call, before any event has been
    // processed.
    QCOMPARE(formDataText(form), QByteArray("{}"));
    QCOMPARE(qobject_cast<QFormLayout *>(form.layout())->rowCount(), 0);
    // The old field still exists here, because it is deleted later from the event loop.
    // QTRY_VERIFY runs that loop until the field is gone, so code must not take a cleared form for
    // one whose widgets are already deleted.
    QVERIFY(edit);
    QTRY_VERIFY(!edit);
}

void TestFormWidget::rowsGiveTheirWidgets()
{
    FormWidget form;
    // Made without a parent. setForm() puts the widgets into the form, which then owns them.
    auto *spin = new QSpinBox;
    spin->setObjectName(QStringLiteral("n"));
    spin->setValue(7);
    auto *wide = new QLineEdit(QStringLiteral("w"));
    wide->setObjectName(QStringLiteral("wide"));
    // This overload takes ready-made widgets instead of a description. Each record is a row label
    // and a widget, and either may be missing.
    QVERIFY(form.setForm(FormWidget::RecordList{{QStringLiteral("Count"), spin},
                                                {QString(), wide},
                                                {QStringLiteral("Note"), nullptr},
                                                {QString(), nullptr}}));
    QCOMPARE(spin->parentWidget(), &form);
    // Four records make three rows: a label alone still gets a row, but the last record has
    // neither part and is dropped.
    QCOMPARE(qobject_cast<QFormLayout *>(form.layout())->rowCount(), 3);
    // The object names serve as keys, just as ids do in a description. The row with only a label
    // adds nothing.
    QCOMPARE(formDataText(form), QByteArray(R"({"n":7,"wide":"w"})"));
}

// The two checks are independent, so each row states both results.
void TestFormWidget::requiredAndFileChecks_data()
{
    QTemporaryDir dir;
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<bool>("requiredNotSet");
    QTest::addColumn<bool>("invalidFiles");

    // The running test program itself is used as a file that is sure to exist.
    const QByteArray existing = QFile::encodeName(QCoreApplication::applicationFilePath());
    QTest::newRow("filled") << QByteArray(R"([{"type":"text","id":"t","label":"T","value":"x"}])")
                            << false << false;
    QTest::newRow("empty-required-text")
        << QByteArray(R"([{"type":"text","id":"t","label":"T","value":""}])") << true << false;
    QTest::newRow("empty-optional-text")
        << QByteArray(R"([{"type":"text","id":"t","label":"T","value":"","required":false}])")
        << false << false;
    QTest::newRow("empty-textarea")
        << QByteArray(R"([{"type":"textarea","id":"t","label":"T","value":""}])") << true << false;
    // An unchecked box is an answer too, so a required checkbox never counts as not set.
    QTest::newRow("unchecked-box-counts-as-set")
        << QByteArray(R"([{"type":"checkbox","id":"c","label":"C","value":false}])") << false
        << false;
    QTest::newRow("open-file-empty")
        << QByteArray(R"([{"type":"file","id":"f","label":"F","value":"","required":false}])")
        << false << false;
    // An empty path fails the check for required fields only. The file check passes it by, so one
    // empty field is not reported twice.
    QTest::newRow("open-file-empty-required")
        << QByteArray(R"([{"type":"file","id":"f","label":"F","value":""}])") << true << false;
    QTest::newRow("open-file-missing")
        << QByteArray(R"([{"type":"file","id":"f","label":"F","value":"/no/such/file"}])") << false
        << true;
    QTest::newRow("open-file-existing")
        << QByteArray(R"([{"type":"file","id":"f","label":"F","value":")" + existing + R"("}])")
        << false << false;
    // A file to be written need not exist yet, so only fields in open mode are checked for one.
    QTest::newRow("save-file-missing")
        << QByteArray(
               R"([{"type":"file","id":"f","label":"F","value":"/no/such/file","mode":"save"}])")
        << false << false;
}

void TestFormWidget::requiredAndFileChecks()
{
    QFETCH(QByteArray, description);
    QFETCH(bool, requiredNotSet);
    QFETCH(bool, invalidFiles);
    FormWidget form;
    QVERIFY(form.setForm(parse(description)));
    QCOMPARE(form.hasRequiredFieldsNotSet(), requiredNotSet);
    QCOMPARE(form.hasInvalidFiles(), invalidFiles);
}

void TestFormWidget::formDialog()
{
    // The dialog takes its window title from the application name, so the name is set before the
    // dialog is made.
    QCoreApplication::setApplicationName(QStringLiteral("Brimwell"));
    const JsonObjectList description =
        parse(R"([{"type":"checkbox","id":"g","label":"Group","value":true}])");
    for (const bool accept : {true, false}) {
        QDialog *dialog = nullptr;
        FormWidget *form = nullptr;
        QDialogButtonBox *buttons = nullptr;
        QVERIFY(FormWidget::createFormDialog(description, dialog, form, buttons));
        // createFormDialog() leaves the dialog to its caller. Form and buttons are its children
        // and are deleted with it, so only the dialog gets an owner.
        const std::unique_ptr<QDialog> owner(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Brimwell"));
        QCOMPARE(form->parentWidget(), dialog);
        QCOMPARE(buttons->parentWidget(), dialog);
        QCOMPARE(buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QSignalSpy finished(dialog, &QDialog::finished);
        // open() returns at once, which lets the click be sent from here; exec() would block until
        // somebody closed the dialog.
        dialog->open();
        QTest::mouseClick(buttons->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel),
                          Qt::LeftButton);
        // The signal carries the result code, so this shows both that the buttons are connected
        // and which end each one leads to.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(),
                 accept ? int(QDialog::Accepted) : int(QDialog::Rejected));
    }

    QDialog *dialog = nullptr;
    FormWidget *form = nullptr;
    // The button pointer may be left out; the dialog still has its button box.
    QVERIFY(FormWidget::createFormDialog(description, dialog, form));
    const std::unique_ptr<QDialog> owner(dialog);
    QVERIFY(dialog->findChild<QDialogButtonBox *>());
}

// A path of a usual length is seen whole in a file field of the shown dialog.
void TestFormWidget::formDialogShowsAWholePath()
{
    const QString path = QStringLiteral("/home/operator/builds/2026-12-19/system.img");
    QDialog *dialog = nullptr;
    FormWidget *form = nullptr;
    QVERIFY(FormWidget::createFormDialog(
        parse(R"x([{"type":"file","id":"boot","label":"Boot:","value":""},
                   {"type":"file","id":"main","label":"Main OS:","value":""}])x"),
        dialog, form));
    const std::unique_ptr<QDialog> owner(dialog);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    // Two file fields with one line edit each, so the loop covers every field of the form.
    const QList<QLineEdit *> fields = form->findChildren<QLineEdit *>();
    QCOMPARE(fields.size(), 2);
    for (QLineEdit *field : fields) {
        field->setText(path);
        // Compares the space inside the field's frame with the width of the path in the field's
        // own font, so the test holds for whatever font the machine uses. A failure prints the
        // field's width.
        QVERIFY2(field->contentsRect().width() > field->fontMetrics().horizontalAdvance(path),
                 qPrintable(QString::number(field->width())));
    }
}

void TestFormWidget::formDialogRefusesAnInvalidDescription()
{
    // Made-up addresses, never followed. They show what a refused call writes: the dialog and form
    // pointers must be set to null, while the button pointer must keep the value it came with.
    QDialog *dialog = reinterpret_cast<QDialog *>(0x1);
    FormWidget *form = reinterpret_cast<FormWidget *>(0x1);
    QDialogButtonBox *untouched = reinterpret_cast<QDialogButtonBox *>(0x2);
    QVERIFY(!FormWidget::createFormDialog(parse(R"([{"type":"nope"}])"), dialog, form, untouched));
    QCOMPARE(dialog, nullptr);
    QCOMPARE(form, nullptr);
    QCOMPARE(untouched, reinterpret_cast<QDialogButtonBox *>(0x2));
    // A dialog that was built halfway and then forgotten would still be listed here as a top-level
    // window.
    QCOMPARE(QApplication::topLevelWidgets().size(), 0);
}

// --- Path field ---------------------------------------------------------------------

void TestFormWidget::browserTitleFollowsTheMode()
{
    FileBrowserWidget browser;
    QCOMPARE(browser.dialogTitle(), QStringLiteral("Open file"));
    browser.setDialogTitle(QStringLiteral("Pick the image"));
    // Choosing a mode sets the title of that mode and discards the one set before. A caller who
    // wants its own title must set it after the mode.
    browser.setWindowType(FileBrowserWidget::Save);
    QCOMPARE(browser.dialogTitle(), QStringLiteral("Save file"));
    QCOMPARE(browser.getWindowType(), FileBrowserWidget::Save);
    browser.setDialogTitle(QStringLiteral("Pick the image"));
    // The same holds on the way back to the open mode.
    browser.setWindowType(FileBrowserWidget::Open);
    QCOMPARE(browser.dialogTitle(), QStringLiteral("Open file"));
}

void TestFormWidget::browserReportsEveryChange()
{
    FileBrowserWidget browser;
    QSignalSpy selected(&browser, &FileBrowserWidget::fileSelected);
    browser.setFile(QStringLiteral("/a/b.img"));
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.at(0).at(0).toString(), QStringLiteral("/a/b.img"));
    browser.setFile(QStringLiteral("/a/b.img"));
    QCOMPARE(selected.size(), 1); // no change, no signal

    auto *edit = browser.findChild<QLineEdit *>();
    // Keyboard focus is only given inside the active window, so the field has to be in one before
    // the keys are sent.
    QVERIFY(GuiTest::showActive(&browser));
    // Focus is set on the widget as a whole and must arrive in its line edit, as a table or a tab
    // order knows only the outer widget.
    browser.setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(edit->hasFocus());
    edit->clear();
    // Emptied after clear(), because clearing the field is a change too and would add to the
    // count.
    selected.clear();
    QTest::keyClicks(edit, QStringLiteral("x/./y"));
    // Five keys, x / . / y, and one signal for each. The path is not cleaned up along the way, or
    // it would end as "x/y".
    QCOMPARE(selected.size(), 5);
    QCOMPARE(browser.getFile(), QStringLiteral("x/./y")); // as typed
}

void TestFormWidget::browserSharesTheLastFolder()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("images/boot.img")), "x"));
    // One string stands for the folder that the fields share. Both get its address, so it must
    // outlive them.
    QString folder = dir.path();
    FileBrowserWidget first;
    FileBrowserWidget second;
    first.setDefaultFolderHandle(&folder);
    second.setDefaultFolderHandle(&folder);

    QList<FileChooserRequest> requests;
    // Every click is answered with the same file, so only the start folders differ between the
    // requests.
    FileChooser::setHandler([&](const FileChooserRequest &request) {
        requests << request;
        return QStringList{dir.filePath(QStringLiteral("images/boot.img"))};
    });
    QTest::mouseClick(first.findChild<QToolButton *>(), Qt::LeftButton);
    QCOMPARE(first.getFile(), dir.filePath(QStringLiteral("images/boot.img")));
    // After a choice the shared string holds the folder of the chosen file, not the file itself.
    QCOMPARE(folder, dir.filePath(QStringLiteral("images")));
    QTest::mouseClick(second.findChild<QToolButton *>(), Qt::LeftButton);
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[0].dir, dir.path());
    // The second field was never used before, yet it starts in "images", because the first one
    // updated the string.
    QCOMPARE(requests[1].dir, dir.filePath(QStringLiteral("images")));
    QCOMPARE(requests[0].parent, nullptr);

    // A field with a path starts there, not in the shared folder.
    QTest::mouseClick(first.findChild<QToolButton *>(), Qt::LeftButton);
    QCOMPARE(requests[2].dir, dir.filePath(QStringLiteral("images/boot.img")));
}

void TestFormWidget::browserCancelChangesNothing()
{
    QString folder = QStringLiteral("/kept");
    FileBrowserWidget browser;
    browser.setDefaultFolderHandle(&folder);
    browser.setFile(QStringLiteral("/old/path"));
    // Created after setFile(), so that only a signal caused by the cancelled chooser would be
    // counted.
    QSignalSpy selected(&browser, &FileBrowserWidget::fileSelected);
    FileChooser::setHandler([](const FileChooserRequest &) { return QStringList(); });
    QTest::mouseClick(browser.findChild<QToolButton *>(), Qt::LeftButton);
    QCOMPARE(browser.getFile(), QStringLiteral("/old/path"));
    QCOMPARE(folder, QStringLiteral("/kept"));
    QCOMPARE(selected.size(), 0);
}

// --- Delegate -----------------------------------------------------------------------

void TestFormWidget::delegateMakesKeysUnique_data()
{
    // `rows` is the key column before the edit, `edited` the row being changed, `typed` the text
    // entered and `written` what the model must hold afterwards.
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("edited");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");
    QTest::newRow("no-clash") << QStringList{"adb", "fastboot", ""} << 2 << "tool"
                              << "tool";
    QTest::newRow("one-clash") << QStringList{"adb", ""} << 1 << "adb"
                               << "adb (1)";
    // "a" is taken, then "a (1)" is taken as well, so the counter goes on to "a (2)".
    QTest::newRow("counter-follows-the-text") << QStringList{"a", "a (1)", ""} << 2 << "a"
                                              << "a (2)";
    // The row "a (1)" stands before the "a" that causes the clash. A single pass down the rows
    // would miss it, so every new candidate has to be compared with all rows again.
    QTest::newRow("clash-before-the-row") << QStringList{"a (1)", "a", ""} << 2 << "a"
                                          << "a (2)";
    // The edited row is left out of the comparison, otherwise confirming an unchanged key would
    // rename it to "a (1)".
    QTest::newRow("row-kept-as-itself") << QStringList{"a", "b"} << 0 << "a"
                                        << "a";
    // Keys that differ only in case are different keys.
    QTest::newRow("case-differs") << QStringList{"ADB", ""} << 1 << "adb"
                                  << "adb";
}

void TestFormWidget::delegateMakesKeysUnique()
{
    QFETCH(QStringList, rows);
    QFETCH(int, edited);
    QFETCH(QString, typed);
    QFETCH(QString, written);

    QStandardItemModel model(rows.size(), 2);
    for (int row = 0; row < rows.size(); ++row)
        model.setData(model.index(row, 0), rows[row]);
    // Never shown; it supplies the viewport that becomes the editor's parent.
    QTableView view;
    view.setModel(&model);
    FileBrowserDelegate delegate;
    delegate.setKeyColumn(0);
    delegate.setFileBrowserColumn(1);
    QSignalSpy changed(&delegate, &FileBrowserDelegate::dataChanged);

    const QModelIndex index = model.index(edited, 0);
    QStyleOptionViewItem option;
    // Declared after the view, so the editor is deleted first. The view then has no child left to
    // delete a second time.
    std::unique_ptr<QWidget> editor(delegate.createEditor(view.viewport(), option, index));
    auto *line = qobject_cast<QLineEdit *>(editor.get());
    QVERIFY(line);
    delegate.setEditorData(editor.get(), index);
    QCOMPARE(line->text(), rows[edited]);
    line->setText(typed);
    // The name is made unique while it is written to the model; the editor itself still holds the
    // text as typed.
    delegate.setModelData(editor.get(), &model, index);
    QCOMPARE(model.data(index).toString(), written);
    // One signal per write, also when the counter had to be added, and it carries the index that
    // was edited.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex(), index);

    // A model that is not the index's own gets nothing and no signal.
    QStandardItemModel other(rows.size(), 2);
    delegate.setModelData(editor.get(), &other, index);
    QCOMPARE(other.data(other.index(edited, 0)), QVariant());
    // A null model is passed over as well, so the count stays at 1 after both calls.
    delegate.setModelData(editor.get(), nullptr, index);
    QCOMPARE(changed.size(), 1);
}

void TestFormWidget::delegateEditsPathsWithTheBrowser()
{
    QStandardItemModel model(1, 2);
    model.setData(model.index(0, 1), QStringLiteral("/usr/bin/adb"));
    QTableView view;
    view.setModel(&model);
    FileBrowserDelegate delegate;
    delegate.setFileBrowserColumn(1);
    // The delegate keeps the filters and passes them to each path editor it creates.
    delegate.setFileFilters(QStringLiteral("Tools (*.exe);;All file(*.*)"));
    QSignalSpy changed(&delegate, &FileBrowserDelegate::dataChanged);

    const QModelIndex index = model.index(0, 1);
    std::unique_ptr<QWidget> editor(
        delegate.createEditor(view.viewport(), QStyleOptionViewItem(), index));
    auto *browser = qobject_cast<FileBrowserWidget *>(editor.get());
    QVERIFY(browser);
    // The editor lies over the table cell; without a filled background the cell's own text would
    // show through.
    QVERIFY(browser->autoFillBackground());
    QCOMPARE(browser->findChild<QToolButton *>()->text(), QStringLiteral("..."));
    QCOMPARE(browser->fileFilters(), QStringLiteral("Tools (*.exe);;All file(*.*)"));
    delegate.setEditorData(editor.get(), index);
    QCOMPARE(browser->getFile(), QStringLiteral("/usr/bin/adb"));

    FileChooser::setHandler([](const FileChooserRequest &) { return QStringList{"/opt/adb"}; });
    // The choice changes only the editor. The model gets the new path from the setModelData() call
    // that follows.
    QTest::mouseClick(browser->findChild<QToolButton *>(), Qt::LeftButton);
    delegate.setModelData(editor.get(), &model, index);
    QCOMPARE(model.data(index).toString(), QStringLiteral("/opt/adb"));
    QCOMPARE(changed.size(), 1);

    // The key-less column still gets a plain editor.
    std::unique_ptr<QWidget> plain(
        delegate.createEditor(view.viewport(), QStyleOptionViewItem(), model.index(0, 0)));
    QVERIFY(!qobject_cast<FileBrowserWidget *>(plain.get()));
}

namespace {
// At file level, so that the plain function below can count its calls.
int g_styled = 0;
// Called with an option that is already filled in, and changes only the text colour of entries
// that begin with "missing".
void markMissing(QStyleOptionViewItem *option, const QModelIndex &index)
{
    ++g_styled;
    if (index.data().toString().startsWith(QLatin1String("missing")))
        option->palette.setColor(QPalette::Text, Qt::red);
}
// initStyleOption() is protected in the delegate, so this subclass makes its result readable for
// the test.
class OptionProbe : public FileBrowserDelegate
{
public:
    using FileBrowserDelegate::FileBrowserDelegate;
    QStyleOptionViewItem styled(const QModelIndex &index) const
    {
        // A fresh option on each call, so a colour set for one row cannot carry over to the next.
        QStyleOptionViewItem option;
        initStyleOption(&option, index);
        return option;
    }
};
} // namespace

void TestFormWidget::delegateStyleCallbackAndPlainColumns()
{
    QStandardItemModel model(2, 1);
    model.setData(model.index(0, 0), QStringLiteral("missing tool"));
    model.setData(model.index(1, 0), QStringLiteral("adb"));
    OptionProbe delegate;
    // Without a callback the text is not red, which shows that the red seen further down comes
    // from the callback.
    QCOMPARE(delegate.styled(model.index(0, 0)).palette.color(QPalette::Text) == QColor(Qt::red),
             false);
    delegate.setStyleCallback(&markMissing);
    g_styled = 0;
    QCOMPARE(delegate.styled(model.index(0, 0)).palette.color(QPalette::Text), QColor(Qt::red));
    // The callback comes on top of the normal preparation: the text of the entry is still filled
    // in.
    QCOMPARE(delegate.styled(model.index(0, 0)).text, QStringLiteral("missing tool"));
    QVERIFY(delegate.styled(model.index(1, 0)).palette.color(QPalette::Text) != QColor(Qt::red));
    // Three calls of styled() since the reset, and one callback for each.
    QCOMPARE(g_styled, 3);

    // Both columns off: the standard editor and write, and still the signal.
    QTableView view;
    view.setModel(&model);
    QSignalSpy changed(&delegate, &FileBrowserDelegate::dataChanged);
    const QModelIndex index = model.index(1, 0);
    std::unique_ptr<QWidget> editor(
        delegate.createEditor(view.viewport(), QStyleOptionViewItem(), index));
    auto *line = qobject_cast<QLineEdit *>(editor.get());
    QVERIFY(line);
    line->setText(QStringLiteral("missing tool"));
    delegate.setModelData(editor.get(), &model, index);
    // Row 0 already holds "missing tool". With no key column set, the same text is written to row
    // 1 as it is, without a counter.
    QCOMPARE(model.data(index).toString(), QStringLiteral("missing tool"));
    QCOMPARE(changed.size(), 1);
}

void TestFormWidget::clearLineEditButton()
{
    ClearLineEdit edit;
    // The window must be active, since the test types into the field and checks its focus at the
    // end.
    QVERIFY(GuiTest::showActive(&edit));
    auto *button = edit.findChild<QPushButton *>();
    QVERIFY(button);
    // The button is there from the start but hidden as long as the field is empty.
    QVERIFY(!button->isVisible());
    QTest::keyClicks(&edit, QStringLiteral("abc"));
    QVERIFY(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
    // One click empties the field, and with the text gone the button hides itself again.
    QCOMPARE(edit.text(), QString());
    QVERIFY(!button->isVisible());
    // The click must not leave the operator outside the field; focus may arrive a little later, so
    // it is waited for.
    QTRY_VERIFY(edit.hasFocus());
}

// Makes a main() with a QApplication, which the widgets need, and runs every slot of the class.
// The generated file included below holds the class's signal and slot tables.
QTEST_MAIN(TestFormWidget)
#include "tst_gui_formwidget.moc"
