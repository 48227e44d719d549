/*
 * Keeps the edited options and the configurations' selections in two maps, m_options and
 * m_configurations, and draws the option table from them. The table is output only: the add, edit
 * and remove handlers and in-place cell edits change the maps first and then call updateData(),
 * which rewrites the rows. The ticked kind button decides how values are shown and entered, and
 * onTypeChanged() has to run after each change of it. The option form is built, read back and
 * matched to configurations through the object names of its widgets.
 */
#include "gui/editor/parametereditor.h"

#include "core/flashfile/flashparameter.h"
#include "gui/widgets/filebrowserdelegate.h"
#include "gui/widgets/filebrowserwidget.h"
#include "gui/widgets/formwidget.h"
#include "ui_parametereditor.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QVBoxLayout>

#include <memory>

namespace {

// The numbers are positions in the four-column model and follow the order of its header labels.
enum Column { KeyColumn = 0, NameColumn = 1, ValueColumn = 2, ConfigurationsColumn = 3 };

// A selection of `key`, where a null text (no selection) equals only a null
// text: a configuration without value must not count as choosing the empty key.
bool selects(const QString &selection, const QString &key)
{
    // QString's == treats a null and an empty text as equal, so null has to be sorted out first.
    // Null against "" gives false here, null against null gives true.
    if (selection.isNull() || key.isNull())
        return selection.isNull() && key.isNull();
    return selection == key;
}

// A key typed into a field: an empty field still names the empty key, which
// a null text would not.
QString typedKey(const QString &text)
{
    return text.isNull() ? QString::fromLatin1("") : text;
}

} // namespace

ParameterEditor::ParameterEditor(QString &folder, QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::ParameterEditor)
    , m_delegate(new FileBrowserDelegate(this))
    , m_model(nullptr)
    , m_folder(folder)
{
    // Creates the child widgets, so it has to come before any use of ui's members.
    ui->setupUi(this);
    // The view is the model's parent and deletes it; the destructor therefore leaves m_model
    // alone.
    m_model = new QStandardItemModel(0, 4, ui->m_pkOptionView);
    m_model->setHorizontalHeaderLabels(
        {tr("ID"), tr("Name"), tr("Value"), tr("In configurations")});
    ui->m_pkOptionView->setModel(m_model);
    ui->m_pkOptionView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ui->m_pkOptionView->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ui->m_pkOptionView->horizontalHeader()->setStretchLastSection(true);
    m_delegate->setKeyColumn(KeyColumn);

    // These use clicked, which setChecked() does not emit. onTypeChanged() can thus set the
    // buttons itself without being called again, but code that ticks a button has to call it by
    // hand.
    connect(ui->m_pkFileRadio, &QRadioButton::clicked, this, &ParameterEditor::onTypeChanged);
    connect(ui->m_pkTempFileRadio, &QRadioButton::clicked, this, &ParameterEditor::onTypeChanged);
    connect(ui->m_pkTextRadio, &QRadioButton::clicked, this, &ParameterEditor::onTypeChanged);
    connect(ui->m_pkAddButton, &QToolButton::clicked, this, &ParameterEditor::onAddOption);
    connect(ui->m_pkEditButton, &QToolButton::clicked, this, &ParameterEditor::onEditOption);
    connect(ui->m_pkRemoveButton, &QToolButton::clicked, this, &ParameterEditor::onRemoveOptions);
    connect(m_delegate, &FileBrowserDelegate::dataChanged, this,
            &ParameterEditor::onOptionDataChanged);

    // Starts as a File parameter; the call brings the delegate and the buttons into line with the
    // tick.
    ui->m_pkFileRadio->setChecked(true);
    onTypeChanged();
}

ParameterEditor::~ParameterEditor()
{
    // The view must not paint through a delegate that is gone.
    ui->m_pkOptionView->setItemDelegate(nullptr);
    // The delegate is also a child of this widget. Deleting it here takes it out of the child
    // list, so the base destructor does not delete it a second time.
    delete m_delegate;
    // Frees only the structure of pointers; the widgets themselves are children of the editor and
    // go with it.
    delete ui;
}

void ParameterEditor::onTypeChanged()
{
    // File wins over temporary file, and text is what remains when neither is ticked, so exactly
    // one of the three states results.
    const bool file = ui->m_pkFileRadio->isChecked();
    const bool temporary = !file && ui->m_pkTempFileRadio->isChecked();
    // Only File parameters get a browsing column; for the other kinds -1 names no column of the
    // table.
    m_delegate->setFileBrowserColumn(file ? ValueColumn : -1);
    m_delegate->setStyleCallback(file ? &ParameterEditor::setFileCellStyle : nullptr);
    // One button always ticked, whatever the group's exclusivity left.
    ui->m_pkFileRadio->setChecked(file);
    ui->m_pkTempFileRadio->setChecked(temporary);
    ui->m_pkTextRadio->setChecked(!file && !temporary);
    // A temporary file has one name and no choice of options.
    ui->m_pkAddButton->setEnabled(!temporary);
    ui->m_pkRemoveButton->setEnabled(!temporary);
    ui->m_pkEditButton->setEnabled(true);
    // The view caches style decisions per delegate; setting it again makes
    // it repaint with the new callback.
    ui->m_pkOptionView->setItemDelegate(nullptr);
    ui->m_pkOptionView->setItemDelegate(m_delegate);
}

void ParameterEditor::setFileCellStyle(QStyleOptionViewItem *option, const QModelIndex &index)
{
    // The style of any cell depends on its row's value cell, so the whole row looks the same.
    const QModelIndex valueCell = index.siblingAtColumn(ValueColumn);
    if (!valueCell.isValid())
        return;
    const QString value = valueCell.data(Qt::DisplayRole).toString();
    // Tested before the file check, because an empty path does not exist either and would
    // otherwise be marked as a missing file.
    if (value.isEmpty()) {
        option->font.setStrikeOut(true);
        return;
    }
    if (QFileInfo::exists(value))
        return;
    // A palette holds separate brushes for each group, so all three are set to keep the text red
    // when the window loses focus or the view is disabled.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        option->palette.setBrush(group, QPalette::Text, QBrush(Qt::red));
    option->font.setWeight(QFont::Bold);
}

void ParameterEditor::updateData()
{
    // Rows follow the map's key order: row 0 shows the smallest key. A new option can therefore
    // shift those below it, which is why every row's texts are written again.
    int row = 0;
    for (auto option = m_options.cbegin(); option != m_options.cend(); ++option, ++row) {
        QStringList names;
        for (const ConfigData &configuration : std::as_const(m_configurations)) {
            // The null test keeps a configuration without a selection off the row of the empty
            // key, since a null text compares equal to "".
            if (!configuration.selection.isNull() && configuration.selection == option.key())
                names << configuration.name;
        }
        // Existing rows are reused and new ones appended only when the table is too short.
        while (m_model->rowCount() <= row) {
            QList<QStandardItem *> items;
            for (int column = 0; column < 4; ++column) {
                auto *item = new QStandardItem;
                // The key cell is how the handlers find the option in m_options, and the
                // configurations cell is derived from the selections, so neither may be typed
                // over.
                if (column == KeyColumn || column == ConfigurationsColumn)
                    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
                items << item;
            }
            m_model->appendRow(items);
        }
        m_model->item(row, KeyColumn)->setText(option.key());
        m_model->item(row, NameColumn)->setText(option->description);
        m_model->item(row, ValueColumn)->setText(option->value);
        m_model->item(row, ConfigurationsColumn)->setText(names.join(QStringLiteral(", ")));
    }
    // Cuts rows left from a longer list: with five rows and three options, the last two go.
    m_model->setRowCount(int(m_options.size()));
}

void ParameterEditor::setConfigurationList(
    const std::map<QString, FlashConfigurationPtr> &configurations)
{
    m_configurations.clear();
    for (const auto &entry : configurations) {
        // Null configurations are left out and so appear neither in the table nor in the option
        // form.
        if (!entry.second)
            continue;
        // The option dialogs look entries up by this id, taken from a box's object name, so the
        // caller's map key has to equal the configuration's id.
        ConfigData data{entry.second->getID(), entry.second->getName(), QString()};
        // The id is null until setParameter() has run; for a new parameter every selection then
        // stays null.
        if (!m_parameterId.isNull()) {
            const FlashParameterMap &values = entry.second->getParameters();
            const auto found = values.find(m_parameterId);
            // An entry that is present counts as a selection even if its value id is null:
            // typedKey() turns that into the empty key, while an absent entry leaves the selection
            // null.
            if (found != values.end() && found->second)
                data.selection = typedKey(found->second->getValueId());
        }
        m_configurations.insert(entry.first, data);
    }
    updateData();
}

void ParameterEditor::setParameter(const FlashTypes::FlashParameterData &parameter)
{
    // Stored as a non-null text even for an empty id, so that setConfigurationList() does look
    // selections up.
    m_parameterId = typedKey(parameter.id);
    m_options = parameter.options;
    ui->m_pkFileRadio->setChecked(parameter.type == FlashTypes::PARAM_FILE);
    ui->m_pkTempFileRadio->setChecked(parameter.type == FlashTypes::PARAM_TEMPORARY_FILE);
    ui->m_pkTextRadio->setChecked(parameter.type != FlashTypes::PARAM_FILE &&
                                  parameter.type != FlashTypes::PARAM_TEMPORARY_FILE);
    ui->m_pkId->setText(parameter.id);
    ui->m_pkName->setText(parameter.name);
    // The old selections were looked up under the previous parameter's key and mean nothing for
    // this one.
    m_configurations.clear();
    // Ticking the buttons above emitted no clicked signal, so the kind is applied here, before the
    // rows are drawn.
    onTypeChanged();
    updateData();
}

void ParameterEditor::getParameter(FlashTypes::FlashParameterData &parameter,
                                   QMap<QString, QString> &selections)
{
    parameter.valid = true;
    // Taken from the field, so it can differ from m_parameterId, which keeps the key that
    // setParameter() was given.
    parameter.id = ui->m_pkId->text();
    parameter.name = ui->m_pkName->text();
    // A definition whose type is neither file nor temporary file was loaded as text and comes back
    // as PARAM_STRING.
    parameter.type = ui->m_pkFileRadio->isChecked()       ? FlashTypes::PARAM_FILE
                     : ui->m_pkTempFileRadio->isChecked() ? FlashTypes::PARAM_TEMPORARY_FILE
                                                          : FlashTypes::PARAM_STRING;
    parameter.options = m_options;
    selections.clear();
    for (const ConfigData &configuration : std::as_const(m_configurations))
        selections.insert(configuration.id, configuration.selection);
}

FormWidget *ParameterEditor::getOptionWidget(const QString &key)
{
    auto *id = new QLineEdit;
    // The names id, desc, value and configs are how optionFrom() and configurationBoxes() find the
    // widgets again; renaming one means changing both sides.
    id->setObjectName(QStringLiteral("id"));
    id->setText(key);
    auto *description = new QLineEdit;
    description->setObjectName(QStringLiteral("desc"));
    QWidget *value = nullptr;
    if (ui->m_pkFileRadio->isChecked()) {
        auto *browser = new FileBrowserWidget;
        // Passes the address of the caller's folder text, so the chooser works on that same
        // variable and not on a copy.
        browser->setDefaultFolderHandle(&m_folder);
        value = browser;
    } else {
        value = new QLineEdit;
    }
    value->setObjectName(QStringLiteral("value"));
    auto *configs = new QWidget;
    configs->setObjectName(QStringLiteral("configs"));
    auto *layout = new QVBoxLayout(configs);
    for (const ConfigData &configuration : std::as_const(m_configurations)) {
        auto *box = new QCheckBox(configuration.name, configs);
        // Carries the configuration's id back to the handlers, since the label is only a display
        // name.
        box->setObjectName(configuration.id);
        // For a new option the key is null, so the boxes of configurations without a selection
        // start ticked. If A selects "x" and B selects nothing, only B is ticked.
        box->setChecked(selects(configuration.selection, key));
        layout->addWidget(box);
    }
    auto *form = new FormWidget;
    form->setForm(FormWidget::RecordList{{QStringLiteral("Value identifier"), id},
                                         {QStringLiteral("Description"), description},
                                         {QStringLiteral("Value"), value},
                                         {QStringLiteral("Used in:"), configs}});
    return form;
}

FormWidget *ParameterEditor::getOptionWidget(const FlashTypes::FlashParameterOption &option)
{
    FormWidget *form = getOptionWidget(option.id);
    auto *id = form->findChild<QLineEdit *>(QStringLiteral("id"));
    id->setText(option.id);
    // The key stays fixed because the option is stored and selected under it; onEditOption()
    // writes back under the old key.
    id->setEnabled(false);
    form->findChild<QLineEdit *>(QStringLiteral("desc"))->setText(option.description);
    QWidget *value = form->findChild<QWidget *>(QStringLiteral("value"));
    // The kind ticked when the form was built decided which widget stands here, so the type is
    // asked of the widget itself.
    if (auto *browser = qobject_cast<FileBrowserWidget *>(value))
        browser->setFile(option.value);
    else if (auto *line = qobject_cast<QLineEdit *>(value))
        line->setText(option.value);
    return form;
}

FlashTypes::FlashParameterOption ParameterEditor::optionFrom(const FormWidget &form) const
{
    FlashTypes::FlashParameterOption option;
    // An empty field gives the empty key and not null; a null key assigned to a configuration
    // would read as no selection.
    option.id = typedKey(form.findChild<QLineEdit *>(QStringLiteral("id"))->text());
    option.description = form.findChild<QLineEdit *>(QStringLiteral("desc"))->text();
    QWidget *value = form.findChild<QWidget *>(QStringLiteral("value"));
    if (auto *browser = qobject_cast<FileBrowserWidget *>(value))
        option.value = browser->getFile();
    else if (auto *line = qobject_cast<QLineEdit *>(value))
        option.value = line->text();
    return option;
}

namespace {

// The option dialog: untitled, the form above OK and Cancel. Owns the form.
std::unique_ptr<QDialog> optionDialog(FormWidget *form)
{
    auto dialog = std::make_unique<QDialog>();
    auto *layout = new QVBoxLayout(dialog.get());
    // Makes the dialog the form's owner, so the form must not be used once the dialog is
    // destroyed.
    form->setParent(dialog.get());
    layout->addWidget(form);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel,
                                         Qt::Horizontal, dialog.get());
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog.get(), &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog.get(), &QDialog::reject);
    return dialog;
}

QList<QCheckBox *> configurationBoxes(const FormWidget &form)
{
    QWidget *configs = form.findChild<QWidget *>(QStringLiteral("configs"));
    return configs ? configs->findChildren<QCheckBox *>(QString(), Qt::FindDirectChildrenOnly)
                   : QList<QCheckBox *>();
}

} // namespace

bool ParameterEditor::runOptionDialog(QDialog &dialog)
{
    return dialog.exec() == QDialog::Accepted;
}

void ParameterEditor::onAddOption()
{
    FormWidget *form = getOptionWidget(QString());
    const std::unique_ptr<QDialog> dialog = optionDialog(form);
    FlashTypes::FlashParameterOption option;
    // A key already taken brings the dialog back as the user left it.
    do {
        // Cancel returns before anything is stored. Running the same dialog again keeps the typed
        // texts, since exec() hides it without destroying it.
        if (!runOptionDialog(*dialog))
            return;
        option = optionFrom(*form);
    } while (m_options.contains(option.id));

    for (const QCheckBox *box : configurationBoxes(*form)) {
        // An unticked box leaves the configuration's selection as it was; a ticked one moves it,
        // for example from "a" to the new key "b".
        if (!box->isChecked())
            continue;
        const auto found = m_configurations.find(box->objectName());
        if (found != m_configurations.end())
            found->selection = option.id;
    }
    m_options.insert(option.id, option);
    updateData();
}

void ParameterEditor::onEditOption()
{
    const QModelIndexList rows = ui->m_pkOptionView->selectionModel()->selectedRows(KeyColumn);
    // Editing needs exactly one selected row; none or several do nothing.
    if (rows.size() != 1)
        return;
    const auto existing = m_options.find(rows.first().data(Qt::DisplayRole).toString());
    if (existing == m_options.end())
        return;
    // The key is copied, and the option is looked up again by it after the dialog, so no map
    // iterator has to stay valid while the dialog runs.
    const QString key = existing.key();
    FormWidget *form = getOptionWidget(existing.value());
    const std::unique_ptr<QDialog> dialog = optionDialog(form);
    if (!runOptionDialog(*dialog))
        return;
    const FlashTypes::FlashParameterOption edited = optionFrom(*form);
    for (const QCheckBox *box : configurationBoxes(*form)) {
        const auto found = m_configurations.find(box->objectName());
        if (found == m_configurations.end())
            continue;
        if (box->isChecked())
            found->selection = key;
        else if (selects(found->selection, key))
            found->selection = QString();
    }
    // Value and description are copied singly, so the stored option keeps its id.
    FlashTypes::FlashParameterOption &option = m_options[key];
    option.value = edited.value;
    option.description = edited.description;
    updateData();
}

void ParameterEditor::onRemoveOptions()
{
    const QModelIndexList rows = ui->m_pkOptionView->selectionModel()->selectedRows(KeyColumn);
    // Removing from the map does not touch the model, so the remaining indexes stay valid until
    // updateData() runs after the loop.
    for (const QModelIndex &row : rows)
        m_options.remove(row.data(Qt::DisplayRole).toString());
    updateData();
}

void ParameterEditor::onOptionDataChanged(QModelIndex index)
{
    if (index.column() == NameColumn || index.column() == ValueColumn) {
        // Carries a cell edit into m_options; without this, updateData() below would write the old
        // text back over it.
        const auto option = m_options.find(index.siblingAtColumn(KeyColumn).data().toString());
        if (option != m_options.end()) {
            const QString text = index.data(Qt::DisplayRole).toString();
            if (index.column() == NameColumn)
                option->description = text;
            else
                option->value = text;
        }
    }
    updateData();
}
