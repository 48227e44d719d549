/*
 * Edits a flash command through a chooser whose rows each carry a form description and a tool id.
 * Selecting a row hands its description to the form widget. attachCommand puts a command's own
 * values into the matching row and selects it again, and getCommand goes the other way, building a
 * new command from the form data, the group chooser and the check boxes. runCommandUi wraps this
 * in a modal dialog and keeps the order the editor needs: groups first, then the command, then the
 * read-back after Ok.
 */
#include "gui/editor/commandeditor.h"

#include "core/commands/adbflashcommand.h"
#include "core/commands/dravoflashcommand.h"
#include "core/commands/externaltoolmanager.h"
#include "core/commands/fastbootflashcommand.h"
#include "core/commands/popupflashcommand.h"
#include "core/commands/shellflashcommand.h"
#include "core/commands/sleepflashcommand.h"
#include "core/commands/waitfordeviceflashcommand.h"
#include "core/flashfile/flashfilemanager.h"
#include "core/runtime/fmconst.h"
#include "gui/widgets/formwidget.h"
#include "ui_commandeditor.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace {

// Qt::UserRole is also where QComboBox::addItem stores its data argument, so the form passed there
// is read back under kFormRole. The tool id needs a role of its own, set separately for each row.
constexpr int kFormRole = Qt::UserRole;
constexpr int kToolRole = Qt::UserRole + 1;

const QString &toolKey()
{
    static const QString key = QStringLiteral("tool");
    return key;
}

// The element of a form description whose "id" is "tool"; end() when none.
JsonObjectList::iterator toolField(JsonObjectList &form)
{
    for (auto it = form.begin(); it != form.end(); ++it) {
        QString id;
        // getString reports success as 0; an element without a readable id is passed over.
        if (it->getString(QStringLiteral("id"), id) == 0 && id == toolKey())
            return it;
    }
    return form.end();
}

} // namespace

QString commandFailureText(const QString &tool)
{
    return QCoreApplication::translate("FlashCommand", "Fail to create command '%1'.").arg(tool) +
           QLatin1Char('\n') + QObject::tr("Check logs for more details.");
}

CommandEditor::CommandEditor(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::CommandEditor)
    , m_form(new FormWidget(this))
{
    ui->setupUi(this);
    ui->m_pkFormLayout->insertRow(1, m_form);

    QComboBox *chooser = ui->m_pkCommandType;
    chooser->addItem(AdbFlashCommand::toolName(),
                     AdbFlashCommand::getJsonEditorInterfaceTemplate().toQVariantList());
    // The literal rows 0 to 5 here and below must follow the order of the addItem calls. Row 1 is
    // also used at the end of the constructor to find Fastboot, so a kind inserted before it
    // shifts that too.
    chooser->setItemData(0, AdbFlashCommand::toolId(), kToolRole);
    chooser->addItem(FastbootFlashCommand::toolName(),
                     FastbootFlashCommand::getJsonEditorInterfaceTemplate().toQVariantList());
    chooser->setItemData(1, FastbootFlashCommand::toolId(), kToolRole);
    chooser->addItem(PopupFlashCommand::toolName(),
                     PopupFlashCommand::getJsonEditorInterfaceTemplate().toQVariantList());
    chooser->setItemData(2, PopupFlashCommand::toolId(), kToolRole);
    chooser->addItem(SleepFlashCommand::toolName(),
                     SleepFlashCommand::getJsonEditorInterfaceTemplate().toQVariantList());
    chooser->setItemData(3, SleepFlashCommand::toolId(), kToolRole);
    chooser->addItem(WaitForDeviceFlashCommand::toolName(),
                     WaitForDeviceFlashCommand::getJsonEditorInterfaceTemplate().toQVariantList());
    chooser->setItemData(4, WaitForDeviceFlashCommand::toolId(), kToolRole);
    chooser->addItem(DravoFlashCommand::toolName(),
                     DravoFlashCommand::getJsonEditorInterfaceTemplate().toQVariantList());
    chooser->setItemData(5, DravoFlashCommand::toolId(), kToolRole);

    // User tools run as shell commands: the shell form with the tool's id
    // in its hidden "tool" field.
    const JsonObjectList shell = ShellFlashCommand::getJsonEditorInterfaceTemplate();
    // toolField needs a list it may modify, hence the copy. The test also guards the loop: without
    // a "tool" field in the shell form, toolField(form) would be end() and must not be
    // dereferenced.
    JsonObjectList probe = shell;
    if (toolField(probe) != probe.end()) {
        const QMap<QString, QString> tools = FMConst::getExternalToolManager()->getExternalTools();
        for (auto it = tools.cbegin(); it != tools.cend(); ++it) {
            JsonObjectList form = shell;
            toolField(form)->setValue(QStringLiteral("value"), it.key());
            chooser->addItem(it.key(), form.toQVariantList());
            // The row just added is the last one only because the sorting proxy is not installed
            // yet.
            chooser->setItemData(chooser->count() - 1, it.key(), kToolRole);
        }
    }

    // Sorted by character code, so a digit-led tool id comes before "ADB".
    // The combo box deletes a model it parents when it gets another one: the
    // item list moves under the proxy first.
    auto *proxy = new QSortFilterProxyModel(chooser);
    QAbstractItemModel *items = chooser->model();
    items->setParent(proxy);
    proxy->setSourceModel(items);
    proxy->setSortCaseSensitivity(Qt::CaseSensitive);
    proxy->setSortLocaleAware(false);
    proxy->sort(0, Qt::AscendingOrder);
    chooser->setModel(proxy);

    connect(chooser, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &CommandEditor::onToolChanged);

    // Sorting has moved the rows, so Fastboot's source row 1 is translated to its row in the
    // proxy. setCurrentIndex emits nothing when the row is already current; in that case the slot
    // is called directly, or the form would stay empty.
    const int fastboot = proxy->mapFromSource(items->index(1, 0)).row();
    if (chooser->currentIndex() == fastboot)
        onToolChanged(fastboot);
    else
        chooser->setCurrentIndex(fastboot);
}

CommandEditor::~CommandEditor()
{
    delete ui;
}

// An index of -1, as the chooser gives when nothing is selected, empties the form. So does a row
// whose description cannot be read or is refused, so the form of the previous kind never stays
// under another kind's name.
void CommandEditor::onToolChanged(int index)
{
    QComboBox *chooser = ui->m_pkCommandType;
    if (index < 0 || index >= chooser->count()) {
        m_form->clearForm();
        return;
    }
    bool ok = false;
    const JsonObjectList form = JsonObjectList::fromQVariant(chooser->itemData(index, kFormRole), &ok);
    if (!ok || !m_form->setForm(form))
        m_form->clearForm();
}

void CommandEditor::fillCommandGroups(const std::map<QString, QSharedPointer<FlashGroup>> &groups)
{
    QComboBox *chooser = ui->m_pkCommandGroup;
    chooser->clear();
    chooser->addItem(tr("none"), QString());
    // The text is the group's name, but the item data is the map key, which getCommand stores in
    // the command. A null group is listed under its key.
    for (const auto &entry : groups)
        chooser->addItem(entry.second ? entry.second->getName() : entry.first, entry.first);
    chooser->setCurrentIndex(0);
}

void CommandEditor::attachCommand(const FlashCommandPtr &command,
                                  const std::list<ConfigActivation> &configurations)
{
    if (command) {
        JsonObjectList form = command->getJsonEditorInterface();
        const auto field = toolField(form);
        QString tool;
        if (field != form.end() && field->getString(QStringLiteral("value"), tool) == 0) {
            QComboBox *chooser = ui->m_pkCommandType;
            // The search goes by tool id, not by the shown name. When no row has the id, for
            // instance a user tool that is no longer listed, the chooser and form stay as they
            // are, while the group is still selected.
            const int row = chooser->findData(tool, kToolRole, Qt::MatchExactly);
            if (row >= 0) {
                // This editor's copy of the kind's form now holds the
                // command's values; the change of row always rebuilds it.
                chooser->setItemData(row, form.toQVariantList(), kFormRole);
                // Selecting the row that is already current would emit no signal and leave the old
                // values on screen. Going through -1 first clears the form and makes the second
                // call a real change.
                chooser->setCurrentIndex(-1);
                chooser->setCurrentIndex(row);
            }
            const int group = ui->m_pkCommandGroup->findData(command->getGroup());
            if (group >= 0 && !command->getGroup().isEmpty())
                ui->m_pkCommandGroup->setCurrentIndex(group);
        }
    }

    const QList<QCheckBox *> old =
        ui->m_pkConfigsGroup->findChildren<QCheckBox *>(QString(), Qt::FindDirectChildrenOnly);
    for (QCheckBox *box : old) {
        ui->gridLayout->removeWidget(box);
        box->hide();
        // Out of the group at once, so getCommand never reads a box that is
        // only waiting to be deleted.
        box->setParent(nullptr);
        // With its parent gone the box has no other owner, so this is what frees it, once control
        // is back in the event loop.
        box->deleteLater();
    }
    int i = 0;
    for (const ConfigActivation &configuration : configurations) {
        auto *box = new QCheckBox(configuration.name, ui->m_pkConfigsGroup);
        // The configuration's id travels in the object name, from which getCommand reads it back;
        // the visible text is only the name.
        box->setObjectName(configuration.id);
        box->setChecked(configuration.used);
        // Three columns, filled row by row: the fifth box has i = 4 and lands in row 1, column 1.
        ui->gridLayout->addWidget(box, i / 3, i % 3);
        ++i;
    }
}

void CommandEditor::getCommand(FlashCommandPtr &command,
                               std::list<ConfigActivation> &configurations)
{
    const JsonObject data = m_form->getFormData();
    command = FlashCommand::getCommandFromJson(FlashTypes::PLATFORM_ANDROID, data);
    if (!command) {
        QString tool;
        data.getString(toolKey(), tool);
        QMessageBox::critical(nullptr, QCoreApplication::applicationName(),
                              commandFailureText(tool), QMessageBox::Ok);
        return;
    }
    // Cleared only once the command exists, so a refused form leaves the caller's list intact.
    configurations.clear();
    const QList<QCheckBox *> boxes =
        ui->m_pkConfigsGroup->findChildren<QCheckBox *>(QString(), Qt::FindDirectChildrenOnly);
    for (const QCheckBox *box : boxes)
        configurations.push_back({box->objectName(), box->text(), box->isChecked()});
    command->setGroup(ui->m_pkCommandGroup->currentData().toString());
}

bool runCommandUi(const QSharedPointer<FlashFileManager> &file, FlashCommandPtr &command,
                  std::list<CommandEditor::ConfigActivation> &configurations)
{
    if (!file)
        return false;
    QDialog dialog;
    auto *layout = new QVBoxLayout(&dialog);
    auto *editor = new CommandEditor(&dialog);
    layout->addWidget(editor);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel,
                                         Qt::Horizontal, &dialog);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    editor->show();
    // attachCommand looks the command's group up in this chooser, so the groups must be there
    // first. In the reverse order it would find no entry, and filling afterwards ends on "none".
    editor->fillCommandGroups(file->getGroups());
    editor->attachCommand(command, configurations);
    dialog.setWindowTitle(QCoreApplication::applicationName());
    dialog.setMinimumSize(350, 400);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // Starts null and replaces the caller's command only after Ok, whether or not the form gave a
    // command.
    FlashCommandPtr built;
    editor->getCommand(built, configurations);
    command = built;
    return !command.isNull();
}
