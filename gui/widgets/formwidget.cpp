/*
 * Turns a list of JSON field descriptions into live input widgets, then reads values back and
 * checks them straight from those widgets. Each element passes through a common reader and then a
 * builder for its type; the builders return null for a bad description, and the old form is
 * cleared only after the last element has passed. The direct children of the form are the only
 * record of its fields: object names serve as data keys, and a dynamic property marks what must be
 * filled. Everything that walks the form therefore looks at direct children only and picks its
 * action by widget class.
 */
#include "gui/widgets/formwidget.h"

#include "gui/widgets/filebrowserwidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTextEdit>
#include <QVBoxLayout>

#include <climits>
#include <memory>
#include <vector>

namespace {

// Name of the dynamic property that setForm() writes on each visible field and
// hasRequiredFieldsNotSet() reads back. Both sides must use this constant, since a misspelt
// property name would merely read as an invalid QVariant and count as required.
const char kRequiredProperty[] = "required";

// The typed look-ups answer 0 (present, right kind), 1 (wrong kind) or 2
// (missing). An optional key keeps its default when missing and spoils the
// description when of the wrong kind.
enum Lookup { Present = 0, WrongKind = 1, Missing = 2 };

// Passes for a missing key as well as a present one, so the caller puts the default into `value`
// before the call. Only a value of the wrong kind fails.
bool optionalText(const JsonObject &field, const QString &key, QString &value)
{
    return field.getString(key, value) != WrongKind;
}

// Stricter than optionalText(): a missing key fails just like one of the wrong kind. An empty text
// still passes, so callers that need content check for it themselves.
bool requiredText(const JsonObject &field, const QString &key, QString &value)
{
    return field.getString(key, value) == Present;
}

// Same contract as optionalText(), for numbers: a spin box without "step" keeps the 1 its builder
// set beforehand.
bool optionalInt(const JsonObject &field, const QString &key, int &value)
{
    return field.getInt32(key, value) != WrongKind;
}

// Everything one element gives, read before any widget exists.
struct Field
{
    QString type;
    QString id;
    QString label;
    QString tooltip;
    // Stays true when the element has no "required" key, so a field has to opt out explicitly.
    bool required = true;
};

// A widget built for a description not yet accepted: freed with the builder
// unless released.
using Owned = std::unique_ptr<QWidget>;

// Reads the keys shared by all types and applies the two exceptions: a "label" needs no id, and a
// "hidden" needs no label. The type has to be read first because it decides which exception
// applies. An unknown type still passes here and is turned down later by setForm().
bool readCommon(const JsonObject &element, Field &field)
{
    if (!requiredText(element, QStringLiteral("type"), field.type))
        return false;
    const bool isLabel = field.type == QLatin1String("label");
    const bool isHidden = field.type == QLatin1String("hidden");

    const int id = element.getString(QStringLiteral("id"), field.id);
    if (isLabel) {
        // A label row collects no data, so an unusable id is dropped instead of failing the whole
        // description.
        if (id != Present)
            field.id.clear();
    } else if (id != Present) {
        return false;
    }

    const int label = element.getString(QStringLiteral("label"), field.label);
    if (isHidden) {
        // A hidden field may lack a label or have one of the wrong kind, but a label that is
        // present and empty still fails, as it does for the visible types.
        if (label == WrongKind)
            field.label.clear();
        else if (label == Present && field.label.isEmpty())
            return false;
    } else if (label != Present || field.label.isEmpty()) {
        return false;
    }

    if (!optionalText(element, QStringLiteral("tooltip"), field.tooltip))
        return false;
    return element.getBoolean(QStringLiteral("required"), field.required) != WrongKind;
}

// The raw value is fetched before the text because null is a legal value here and has to be told
// apart from a missing key. The accepted words are compared exactly, so "True" fails, and "greyed"
// fails unless "tristate" is true.
Owned buildCheckBox(const JsonObject &element)
{
    bool tristate = false;
    if (element.getBoolean(QStringLiteral("tristate"), tristate) == WrongKind)
        return nullptr;
    QVariant raw;
    if (element.getValue(QStringLiteral("value"), raw) != Present)
        return nullptr;

    Qt::CheckState state;
    if (!raw.isValid()) {
        // JSON null: only a tristate box has a third state to show.
        if (!tristate)
            return nullptr;
        state = Qt::PartiallyChecked;
    } else {
        QString value;
        if (!requiredText(element, QStringLiteral("value"), value))
            return nullptr;
        if (value == QLatin1String("true") || value == QLatin1String("checked"))
            state = Qt::Checked;
        else if (value == QLatin1String("false") || value == QLatin1String("unchecked"))
            state = Qt::Unchecked;
        else if (tristate && value == QLatin1String("greyed"))
            state = Qt::PartiallyChecked;
        else
            return nullptr;
    }
    auto box = std::make_unique<QCheckBox>();
    box->setTristate(tristate);
    box->setCheckState(state);
    return box;
}

// Accepts the choices as an object or as a list and brings both into one list of (data, text)
// pairs, so that filling and selecting need a single path. For a list entry the text doubles as
// its data.
Owned buildComboBox(const JsonObject &element, const Field &field)
{
    QString value;
    if (!requiredText(element, QStringLiteral("value"), value))
        return nullptr;

    // (data, shown text) in display order.
    QList<QPair<QString, QString>> items;
    JsonObject map;
    QVariantList list;
    if (element.getObject(QStringLiteral("allowedValues"), map) == Present) {
        // The object's keys are already in ascending order.
        for (const QString &key : map.getAttributeNames()) {
            QString text;
            if (!requiredText(map, key, text))
                return nullptr;
            items.append({key, text});
        }
    } else if (element.getList(QStringLiteral("allowedValues"), list) == Present) {
        for (const QVariant &entry : list) {
            // The typed look-ups exist on objects only, so each list entry is wrapped under a
            // throwaway key to get the same kind check as any other text. One entry that is not a
            // text fails the whole field.
            JsonObject holder;
            holder.setValue(QStringLiteral("v"), entry);
            QString text;
            if (!requiredText(holder, QStringLiteral("v"), text))
                return nullptr;
            items.append({text, text});
        }
    } else {
        return nullptr;
    }

    auto combo = std::make_unique<QComboBox>();
    combo->setEditable(false);
    // The blank item carries no data, which getFormData() reports as null. It also shifts the
    // others by one: with choices a and b and value "b", the index is 2 for an optional field and
    // 1 for a required one.
    if (!field.required)
        combo->addItem(QString());
    int selected = -1;
    // The index is taken from the combo's count just after adding, so it already allows for the
    // blank item. If two entries have the same data, the last one is selected.
    for (const auto &item : std::as_const(items)) {
        combo->addItem(item.second, item.first);
        // Data is compared as text: a Qt 6 QVariant no longer converts when
        // compared, and every item's data is a text here.
        if (item.first == value)
            selected = combo->count() - 1;
    }
    // A value that matches no item is accepted only when it is empty and the field is optional; it
    // then selects the blank item at index 0. For a required field, or for a value that is not
    // empty, it makes the description invalid.
    if (selected < 0) {
        if (field.required || !value.isEmpty())
            return nullptr;
        selected = 0;
    }
    combo->setCurrentIndex(selected);
    return combo;
}

Owned buildLineEdit(const JsonObject &element)
{
    QString value;
    QString mask;
    if (!requiredText(element, QStringLiteral("value"), value) ||
        !optionalText(element, QStringLiteral("input_mask"), mask))
        return nullptr;
    auto edit = std::make_unique<QLineEdit>();
    edit->setText(value);
    edit->setInputMask(mask);
    return edit;
}

Owned buildTextEdit(const JsonObject &element)
{
    QString value;
    if (!requiredText(element, QStringLiteral("value"), value))
        return nullptr;
    auto edit = std::make_unique<QTextEdit>();
    edit->setPlainText(value);
    return edit;
}

// The defaults are set before the look-ups, so a missing key leaves them in place. INT_MAX
// replaces QSpinBox's own default maximum of 99, which would be too low for a field that gives no
// "max".
Owned buildSpinBox(const JsonObject &element)
{
    int value = 0;
    int minimum = 0;
    int maximum = INT_MAX;
    int step = 1;
    QString suffix;
    QString prefix;
    QString special;
    // Numbers arrive from the JSON library as 64-bit kinds; the typed look-up
    // checks the range.
    if (element.getInt32(QStringLiteral("value"), value) != Present ||
        !optionalInt(element, QStringLiteral("min"), minimum) ||
        !optionalInt(element, QStringLiteral("max"), maximum) ||
        !optionalInt(element, QStringLiteral("step"), step) ||
        !optionalText(element, QStringLiteral("suffix"), suffix) ||
        !optionalText(element, QStringLiteral("prefix"), prefix) ||
        !optionalText(element, QStringLiteral("specialValue"), special))
        return nullptr;
    auto spin = std::make_unique<QSpinBox>();
    // The range goes in before the value, because QSpinBox clamps to the range in force: setting
    // 500 first would store 99. A value outside the given range is clamped, not rejected, so 20
    // with a "max" of 10 becomes 10.
    spin->setRange(minimum, maximum);
    spin->setValue(value);
    spin->setSuffix(suffix);
    spin->setPrefix(prefix);
    // Qt shows this text in place of the number while the value equals the minimum; an empty text
    // turns that off.
    spin->setSpecialValueText(special);
    spin->setSingleStep(step);
    return spin;
}

// Builds an open or save field; a "mode" other than these two words fails. The folder pointer is
// handed on as it is, so all file fields of one form get the same one, which may be null.
Owned buildFileField(const JsonObject &element, const Field &field, QString *folderHandle)
{
    QString value;
    QString mode = QStringLiteral("open");
    QString extensions;
    if (!requiredText(element, QStringLiteral("value"), value) ||
        !optionalText(element, QStringLiteral("mode"), mode) ||
        !optionalText(element, QStringLiteral("extensions"), extensions))
        return nullptr;
    FileBrowserWidget::WindowType type;
    if (mode == QLatin1String("open"))
        type = FileBrowserWidget::Open;
    else if (mode == QLatin1String("save"))
        type = FileBrowserWidget::Save;
    else
        return nullptr;

    auto browser = std::make_unique<FileBrowserWidget>();
    // The type first: it resets the title.
    browser->setWindowType(type);
    // The title takes the label unescaped, as it is no rich text: a label "Scatter" in save mode
    // gives "Save Scatter file".
    browser->setDialogTitle((type == FileBrowserWidget::Save ? QStringLiteral("Save %1 file")
                                                             : QStringLiteral("Open %1 file"))
                                .arg(field.label));
    browser->setFile(value);
    // Qt separates name filters with ";;", so "Text (*.txt)" becomes "Text (*.txt);;All file(*.*)"
    // and the user can always switch to all files.
    browser->setFileFilters(extensions + QStringLiteral(";;") + QStringLiteral("All file(*.*)"));
    browser->setDefaultFolderHandle(folderHandle);
    return browser;
}

} // namespace

FormWidget::FormWidget(QWidget *parent)
    : QWidget(parent)
    , m_layout(new QFormLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
}

FormWidget::~FormWidget() = default;

// Works in two phases: build every widget without a parent, then swap the forms. An early return
// in the first phase destroys what was built so far through the Owned pointers and leaves the
// current form alone. New field types belong in the chain below, and must also be known to
// getFormData() to yield a value.
bool FormWidget::setForm(const JsonObjectList &description, QString *folderHandle)
{
    // Rows and hidden fields of the new form; nothing reaches the form until
    // every element has been read.
    std::vector<std::pair<QString, Owned>> rows;
    std::vector<Owned> hidden;

    for (const JsonObject &element : description) {
        Field field;
        if (!readCommon(element, field))
            return false;

        Owned widget;
        if (field.type == QLatin1String("checkbox")) {
            widget = buildCheckBox(element);
        } else if (field.type == QLatin1String("combobox")) {
            widget = buildComboBox(element, field);
        } else if (field.type == QLatin1String("text")) {
            widget = buildLineEdit(element);
        } else if (field.type == QLatin1String("textarea")) {
            widget = buildTextEdit(element);
        } else if (field.type == QLatin1String("spinbox")) {
            widget = buildSpinBox(element);
        } else if (field.type == QLatin1String("file")) {
            widget = buildFileField(element, field, folderHandle);
        } else if (field.type == QLatin1String("label")) {
            // A null widget makes addRows() lay the text out as a row of its own. It gets neither
            // the star nor the colon, since there is nothing to fill in.
            rows.emplace_back(field.label.toHtmlEscaped(), nullptr);
            continue;
        } else if (field.type == QLatin1String("hidden")) {
            // A plain text edit carries the hidden value, so getFormData() collects it with no
            // special case.
            widget = buildTextEdit(element);
            if (!widget)
                return false;
            widget->setObjectName(field.id);
            widget->hide();
            hidden.push_back(std::move(widget));
            continue;
        } else {
            return false;
        }
        if (!widget)
            return false;

        // The label is escaped before the star markup is added, so only our own span acts as
        // markup. A required "A<B" becomes "A&lt;B", then the red star, then a colon.
        QString rowLabel = field.label.toHtmlEscaped();
        if (field.required)
            rowLabel += QStringLiteral("<span style=\"color:red\">*</span>");
        rowLabel += QLatin1Char(':');
        if (!field.tooltip.trimmed().isEmpty())
            widget->setToolTip(field.tooltip);
        widget->setProperty(kRequiredProperty, field.required);
        widget->setObjectName(field.id);
        rows.emplace_back(rowLabel, std::move(widget));
    }

    // No step can fail from here on, so the widgets may leave their Owned pointers; addRows()
    // gives them the form as parent and owner. Clearing comes before adding, because clearForm()
    // removes every child widget it finds.
    RecordList records;
    for (auto &row : rows)
        records.append({row.first, row.second.release()});
    clearForm();
    addRows(records, Qt::RichText);
    // Hidden widgets get no layout row but must be direct children to be found when data is
    // collected. Hiding them explicitly keeps them out of sight when the form itself is shown. The
    // pointer is released only once the form owns the widget.
    for (Owned &widget : hidden) {
        widget->setParent(this);
        widget->hide();
        widget.release();
    }
    return true;
}

// Takes ready-made widgets without any check, so it always succeeds. The rows must not hold
// widgets that are already in this form, since clearForm() would schedule those for deletion. A
// widget's object name becomes its data key, so the caller has to set it.
bool FormWidget::setForm(const RecordList &rows)
{
    clearForm();
    addRows(rows, Qt::AutoText);
    return true;
}

// A row with both parts uses two columns; one with only a label or only a widget spans them; one
// with neither adds nothing. Descriptions pass RichText because their labels are escaped and carry
// markup, while caller-made rows let Qt detect the format.
void FormWidget::addRows(const RecordList &rows, Qt::TextFormat labelFormat)
{
    for (const auto &row : rows) {
        QWidget *widget = row.second;
        if (widget) {
            widget->setParent(this);
            if (!row.first.isEmpty()) {
                auto *label = new QLabel(row.first, this);
                label->setTextFormat(labelFormat);
                m_layout->addRow(label, widget);
            } else {
                m_layout->addRow(widget);
            }
        } else if (!row.first.isEmpty()) {
            auto *label = new QLabel(row.first, this);
            label->setTextFormat(labelFormat);
            m_layout->addRow(label);
        }
    }
    m_layout->invalidate();
}

// Layout rows and widgets are removed separately, because deleting a layout item does not delete
// the widget it wraps. Going through the child widgets also catches the hidden fields, which have
// no row.
bool FormWidget::clearForm()
{
    // takeRow hands the row's layout items over; the widgets they wrap go below.
    while (m_layout->rowCount() > 0) {
        const QFormLayout::TakeRowResult row = m_layout->takeRow(0);
        delete row.labelItem;
        delete row.fieldItem;
    }
    const QList<QWidget *> children =
        findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    // Deferred deletion lets this run from a signal of one of the fields without destroying the
    // sender during its own call. Detaching stops findChildren() from returning old fields next to
    // new ones with the same names.
    for (QWidget *child : children) {
        // Detached at once, so the form reads empty before the widgets go.
        child->hide();
        child->setParent(nullptr);
        child->deleteLater();
    }
    return true;
}

JsonObject FormWidget::getFormData() const
{
    JsonObject data;
    // Direct children only: compound widgets such as a spin box contain a line edit of their own,
    // which a recursive search would report as a separate field.
    const QList<QWidget *> children =
        findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget *child : children) {
        if (qobject_cast<QLabel *>(child))
            continue;
        const QString key = child->objectName();
        if (auto *box = qobject_cast<QCheckBox *>(child)) {
            switch (box->checkState()) {
            case Qt::Checked:
                data.setValue(key, true);
                break;
            case Qt::Unchecked:
                data.setValue(key, false);
                break;
            default:
                data.setValue(key, QVariant());
                break;
            }
        } else if (auto *combo = qobject_cast<QComboBox *>(child)) {
            // An index below 0 means that nothing is selected, as in an empty combo box from
            // caller-made rows; it gives null, like the blank item.
            data.setValue(key, combo->currentIndex() < 0 ? QVariant() : combo->currentData());
        } else if (auto *line = qobject_cast<QLineEdit *>(child)) {
            data.setValue(key, line->text());
        } else if (auto *text = qobject_cast<QTextEdit *>(child)) {
            data.setValue(key, text->toPlainText());
        } else if (auto *spin = qobject_cast<QSpinBox *>(child)) {
            data.setValue(key, spin->value());
        } else if (auto *browser = qobject_cast<FileBrowserWidget *>(child)) {
            data.setValue(key, browser->getFile());
        }
    }
    return data;
}

// Stops at the first required field that is empty. Text is not trimmed, so a single space counts
// as filled; check boxes, combo boxes and spin boxes are passed over.
bool FormWidget::hasRequiredFieldsNotSet() const
{
    const QList<QWidget *> children =
        findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget *child : children) {
        if (qobject_cast<QLabel *>(child))
            continue;
        const QVariant flag = child->property(kRequiredProperty);
        // A property that was never set has no Bool type and so counts as required; this is the
        // case for widgets handed in through the RecordList overload unless the caller sets it.
        const bool required = flag.typeId() != QMetaType::Bool || flag.toBool();
        if (!required)
            continue;
        if (auto *line = qobject_cast<QLineEdit *>(child)) {
            if (line->text().isEmpty())
                return true;
        } else if (auto *text = qobject_cast<QTextEdit *>(child)) {
            if (text->toPlainText().isEmpty())
                return true;
        } else if (auto *browser = qobject_cast<FileBrowserWidget *>(child)) {
            if (browser->getFile().isEmpty())
                return true;
        }
    }
    return false;
}

// Save fields are skipped because their target need not exist yet. An empty path is left to
// hasRequiredFieldsNotSet(), so callers need both checks. Existence is all that is tested: a
// directory passes too.
bool FormWidget::hasInvalidFiles() const
{
    const QList<FileBrowserWidget *> browsers =
        findChildren<FileBrowserWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (const FileBrowserWidget *browser : browsers) {
        if (browser->getWindowType() != FileBrowserWidget::Open)
            continue;
        const QString path = browser->getFile();
        if (!path.isEmpty() && !QFileInfo::exists(path))
            return true;
    }
    return false;
}

// The form is built and filled before the dialog exists, so an invalid description leaves only the
// form to delete. The other two overloads end up here.
bool FormWidget::createFormDialog(const JsonObjectList &description, QDialog *&dialog,
                                  FormWidget *&form, QString *folderHandle,
                                  QDialogButtonBox **buttons)
{
    form = new FormWidget;
    if (!form->setForm(description, folderHandle)) {
        delete form;
        form = nullptr;
        dialog = nullptr;
        return false;
    }
    dialog = new QDialog;
    dialog->setWindowTitle(QCoreApplication::applicationName());
    // The fields' own size hints leave room for a dozen characters, and a
    // file field holds a whole path.
    dialog->setMinimumWidth(qMax(480, dialog->fontMetrics().averageCharWidth() * 64));
    auto *layout = new QVBoxLayout(dialog);
    // From here the dialog owns the form, so deleting the dialog is enough to free everything.
    form->setParent(dialog);
    layout->addWidget(form);
    auto *box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel,
                                     Qt::Horizontal, dialog);
    layout->addWidget(box);
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    if (buttons)
        *buttons = box;
    return true;
}

bool FormWidget::createFormDialog(const JsonObjectList &description, QDialog *&dialog,
                                  FormWidget *&form, QDialogButtonBox *&buttons)
{
    return createFormDialog(description, dialog, form, nullptr, &buttons);
}

// For callers that need no access to the buttons; the box still belongs to the dialog and works
// through its connections.
bool FormWidget::createFormDialog(const JsonObjectList &description, QDialog *&dialog,
                                  FormWidget *&form)
{
    QDialogButtonBox *buttons = nullptr;
    return createFormDialog(description, dialog, form, nullptr, &buttons);
}
