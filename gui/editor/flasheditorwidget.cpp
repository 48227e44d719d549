/*
 * Runs the flash file editor page: it loads, shows, edits, saves and restores one flash file and
 * hands out a separate copy of the chosen configuration. m_flashFile is the content, three item
 * models show copies of its lists, and the row of the configuration chooser decides which
 * configuration is current. An edit typically changes the file, refills the models concerned with
 * onDataChanged() and ends in onAutoRegisterConfiguration(), which marks the content modified and
 * replaces the registered clone. Loading, resetting and clearing suspend that last step, so that
 * showing another file does not count as an edit.
 */
#include "gui/editor/flasheditorwidget.h"

#include "app/settings/toolconst.h"
#include "core/flashfile/flashfilemanager.h"
#include "core/flashfile/flashparameter.h"
#include "core/runtime/messagehandler.h"
#include "gui/editor/commandeditor.h"
#include "gui/editor/commandtemplates.h"
#include "gui/common/filechooser.h"
#include "gui/editor/flashcommanditemmodel.h"
#include "gui/editor/flashconfigurationitemmodel.h"
#include "gui/widgets/comboboxfit.h"
#include "gui/widgets/flashgroupsdialog.h"
#include "gui/editor/flashparameteritemmodel.h"
#include "gui/widgets/formwidget.h"
#include "gui/editor/parametereditor.h"
#include "gui/editor/templateinsertion.h"
#include "ui_flasheditorwidget.h"

#include <QCoreApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QSaveFile>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <list>
#include <memory>
#include <optional>
#include <utility>

namespace {

// One writer shared by all pages, built at first use and empty until setJsonWriter() fills it;
// while it is empty, saveFile() uses the file's own toJson().
FlashEditorWidget::JsonWriter &jsonWriter()
{
    static FlashEditorWidget::JsonWriter writer;
    return writer;
}

// Configuration names, paths and system messages go into these texts: shown
// as plain text, so markup in a flash file stays text.
QMessageBox::StandardButton showBox(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                    const QString &text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    // With standard buttons exec() returns the value of the button pressed, so the cast back is
    // exact. Escape counts as Cancel in the three-way questions and as No in the others.
    return QMessageBox::StandardButton(box.exec());
}

// The callers pass No or Cancel as the default button, so a stray Enter erases nothing and does
// not close the window.
QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
                                     QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton defaultButton)
{
    return showBox(parent, QMessageBox::Question, title, text, buttons, defaultButton);
}

void critical(QWidget *parent, const QString &title, const QString &text,
              QMessageBox::StandardButtons buttons = QMessageBox::Ok)
{
    showBox(parent, QMessageBox::Critical, title, text, buttons, QMessageBox::NoButton);
}

void log(LOGLEVEL level, const QString &text)
{
    MessageHandler::instance()->logMessage(level, text);
}

// Sets the suspension bit for the page's own content changes and puts the
// previous value back, whichever way the change ends.
class SuspendAutoRegister final
{
public:
    explicit SuspendAutoRegister(bool &flag)
        : m_flag(flag)
        , m_previous(flag)
    {
        m_flag = true;
    }
    // Putting back the previous value rather than false lets guards nest: one that ends inside
    // another leaves the bit set until the outer one ends too.
    ~SuspendAutoRegister() { m_flag = m_previous; }
    // A copy would write the old value back a second time, at its own end.
    SuspendAutoRegister(const SuspendAutoRegister &) = delete;
    SuspendAutoRegister &operator=(const SuspendAutoRegister &) = delete;

private:
    // A reference, so the flag has to outlive the guard; the page's member does, as the guards
    // live on the stack of its methods.
    bool &m_flag;
    const bool m_previous;
};

// An empty path stays empty instead of being resolved to some folder; "/data/a.json" gives
// "/data".
QString folderOf(const QString &path)
{
    return path.isEmpty() ? QString() : QFileInfo(path).absolutePath();
}

// Every column to its contents and header, the last one stretched. The
// header keeps a stretched last column no narrower than it was when the
// stretch began, which after a model reset is the toolkit's default width
// (100 pixels), enough to push a narrow table into a horizontal scroll bar:
// the stretch begins again from the fitted widths.
void fitColumns(QTableView *view)
{
    QHeaderView *header = view->horizontalHeader();
    header->setStretchLastSection(false);
    view->resizeColumnsToContents();
    header->setStretchLastSection(true);
}

// setModel() also creates the view's selection model, which the constructor connects to later, so
// this has to run before those connections. Whole rows are selected, several at a time, as the
// remove and move actions expect.
void prepareTable(QTableView *view, QAbstractItemModel *model)
{
    view->setModel(model);
    view->verticalHeader()->hide();
    fitColumns(view);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
}

// The least width at which the table shows every header whole, with room
// for a vertical scroll bar, so no scroll bar runs across it.
int headersWidth(const QTableView *view)
{
    const QHeaderView *header = view->horizontalHeader();
    // With a frame of 1, a scroll bar of 16 and headers of 60 and 140 pixels the result is 2 + 16
    // + 200 = 218.
    int width =
        2 * view->frameWidth() +
        view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view->verticalScrollBar());
    for (int section = 0; section < header->count(); ++section)
        width += header->sectionSizeHint(section);
    return width;
}

// Counts rows, not cells: selectedRows(0) gives one index for each row selected in full. A view
// without a selection model counts as 0.
int selectedRows(const QTableView *view)
{
    const QItemSelectionModel *selection = view->selectionModel();
    return selection ? int(selection->selectedRows(0).size()) : 0;
}

// The add-configuration form; the start states are those of the page's list.
JsonObjectList configurationForm()
{
    // Builds one entry of the form. The ids used below are the keys under which
    // onAddConfiguration() reads the answer, so the two places must agree.
    auto field = [](const QString &id, const QString &label, const QString &type,
                    const QString &value) {
        JsonObject object;
        object.setValue(QStringLiteral("id"), id);
        object.setValue(QStringLiteral("label"), label);
        object.setValue(QStringLiteral("type"), type);
        object.setValue(QStringLiteral("value"), value);
        return object;
    };
    const QString text = QStringLiteral("text");
    JsonObjectList form;
    form.push_back(
        field(QStringLiteral("id"), FlashEditorWidget::tr("Identifier"), text, QString()));
    form.push_back(field(QStringLiteral("name"), FlashEditorWidget::tr("Name"), text, QString()));
    JsonObject brief =
        field(QStringLiteral("brief"), FlashEditorWidget::tr("Brief"), text, QString());
    // Identifier and name carry no such mark, and onAddConfiguration() refuses both when they are
    // empty.
    brief.setValue(QStringLiteral("required"), false);
    form.push_back(brief);
    JsonObject description =
        field(QStringLiteral("description"), FlashEditorWidget::tr("Description"), text, QString());
    description.setValue(QStringLiteral("required"), false);
    form.push_back(description);
    JsonObject state =
        field(QStringLiteral("startState"), FlashEditorWidget::tr("Initial board state"),
              QStringLiteral("combobox"), QStringLiteral("2"));
    // The keys are the numbers onAddConfiguration() casts to FlashTypes::State, so they have to
    // follow that enum. The preset value "2" above picks the entry with the key "2", Provisioning
    // OS.
    QVariantMap states;
    states.insert(QStringLiteral("0"), FlashEditorWidget::tr("DNX FW"));
    states.insert(QStringLiteral("1"), FlashEditorWidget::tr("DNX OS"));
    states.insert(QStringLiteral("2"), FlashEditorWidget::tr("Provisioning OS"));
    states.insert(QStringLiteral("3"), FlashEditorWidget::tr("Main OS"));
    state.setValue(QStringLiteral("allowedValues"), JsonObject::fromQVariantMap(states));
    form.push_back(state);
    return form;
}

// "description" and "brief" may be missing; present, they must be texts.
bool optionalText(const JsonObject &answer, const QString &key, QString &value)
{
    // A result of 2 is taken as a missing key: the value becomes empty and the answer is accepted.
    // A result of 1 fails the check, and with any other the text read is kept.
    const int found = answer.getString(key, value);
    if (found == 2)
        value = QString();
    return found != 1;
}

} // namespace

// Orders by row alone, topmost first. Cells of the same row count as equal, which is enough here
// because the callers pass one index per row.
bool lessModelIndex(const QModelIndex &a, const QModelIndex &b)
{
    return a.row() < b.row();
}

// The reverse, bottommost first, for removing rows and for moving them down, where handling one
// row must not disturb those still to come.
bool greaterModelIndex(const QModelIndex &a, const QModelIndex &b)
{
    return a.row() > b.row();
}

namespace {

// The selected row lowest on the screen, if any.
std::optional<unsigned int> lowestSelectedRow(const QTableView *view)
{
    // For selected rows 1, 4 and 2 the result is 4, as the largest number is lowest on the screen.
    // The view must already have its model, as prepareTable() gives it.
    const QModelIndexList rows = view->selectionModel()->selectedRows(0);
    if (rows.isEmpty())
        return std::nullopt;
    return unsigned(std::max_element(rows.begin(), rows.end(), lessModelIndex)->row());
}

// Slot `row` of each listed configuration: `command` where it is used, empty
// elsewhere.
void placeInConfigurations(const FlashFileManager &file, unsigned int row,
                           const FlashCommandPtr &command,
                           const std::list<CommandEditor::ConfigActivation> &configurations)
{
    // Only this one slot is written. An id the file does not know is skipped.
    for (const CommandEditor::ConfigActivation &activation : configurations) {
        if (const FlashConfigurationPtr configuration = file.getConfiguration(activation.id))
            configuration->setCommand(row, activation.used ? command : FlashCommandPtr());
    }
}

// Moves the selected commands one row up or down in the file and every
// configuration; a selected block already at that end stays. The selection
// follows the rows. False when nothing was selected.
bool moveSelectedCommands(FlashFileManager &file, QItemSelectionModel *selection,
                          FlashCommandItemModel *model, bool up)
{
    QModelIndexList rows = selection->selectedRows(0);
    if (rows.isEmpty())
        return false;
    // The row nearest the target end goes first, so each swap enters a place that the row before
    // it has left. Rows 2 and 3 moving up swap 2 with 1, then 3 with 2, and keep their order.
    std::sort(rows.begin(), rows.end(), up ? lessModelIndex : greaterModelIndex);
    // A block of selected rows already at the end it moves to stays there.
    int end = up ? 0 : int(file.getCommandList().size()) - 1;
    for (const QModelIndex &index : std::as_const(rows)) {
        const int row = index.row();
        // `end` is the next place not taken by a row that stays. With rows 0, 1 and 3 moving up,
        // row 0 raises it to 1, row 1 raises it to 2, and row 3 is then swapped with row 2.
        if (row == end) {
            end += up ? 1 : -1;
            continue;
        }
        file.swapCommands(unsigned(row), unsigned(up ? row - 1 : row + 1));
    }
    // The selection still names the rows as they were before the moves.
    QList<QPair<int, int>> cells;
    // The final `end` also tells which cells moved: with `end` at 2 after moving up, cells of row
    // 3 go to row 2, while those of rows 0 and 1 are not past it and stay. Plain numbers are kept
    // here, and indexes are made from them only after the refill.
    for (const QModelIndex &index : selection->selectedIndexes()) {
        int row = index.row();
        if (up && row > end)
            --row;
        else if (!up && row < end)
            ++row;
        cells.append({row, index.column()});
    }
    model->onDataChanged();
    QItemSelection moved;
    for (const auto &cell : std::as_const(cells)) {
        const QModelIndex index = model->index(cell.first, cell.second);
        moved.select(index, index);
    }
    // One call replaces the whole selection, so the views hear of a single change instead of one
    // per cell.
    selection->select(moved, QItemSelectionModel::ClearAndSelect);
    return true;
}

} // namespace

// --- Construction ---------------------------------------------------------------------------

FlashEditorWidget::FlashEditorWidget(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::FlashEditorWidget)
    , m_parameterModel(new FlashParameterItemModel)
    , m_commandModel(new FlashCommandItemModel)
    , m_configurationModel(new FlashConfigurationItemModel)
{
    ui->setupUi(this);

    prepareTable(ui->m_pkParametersList, m_parameterModel);
    prepareTable(ui->m_pkCommandsList, m_commandModel);
    ui->m_pkConfigurationsList->setModel(m_configurationModel);
    // The parameter pane starts hidden; shown again it must get room.
    ui->splitter->setCollapsible(0, false);
    ui->splitter->setCollapsible(1, false);
    ui->splitter->setStretchFactor(0, 1);
    ui->splitter->setStretchFactor(1, 2);

    // Only the states a configuration can be brought to from this page.
    ui->m_pkStartState->addItem(tr("DNX FW"), int(FlashTypes::DNX_FW));
    ui->m_pkStartState->addItem(tr("DNX OS"), int(FlashTypes::DNX_OS));
    ui->m_pkStartState->addItem(tr("Provisioning OS"), int(FlashTypes::POS));
    ui->m_pkStartState->addItem(tr("Main OS"), int(FlashTypes::MOS));
    // Adding the first entry to an empty box selects it. The selection is cleared while
    // onStartStateChange() is not yet connected, so no state is written.
    ui->m_pkStartState->setCurrentIndex(-1);
    // Configuration names change with every edit; the labels beside the
    // choosers wrap rather than cut them.
    ComboBoxFit::keepEntriesWhole(ui->m_pkConfigurationsList);
    ComboBoxFit::keepEntriesWhole(ui->m_pkStartState);

    ui->m_pkRegisterConfiguration->setStyleSheet(ui->m_pkRegisterConfiguration->styleSheet() +
                                                 ToolConst::StylePushButtonTavixBlue);
    ui->m_pkAddCommandTemplate->setStyleSheet(ui->m_pkAddCommandTemplate->styleSheet() +
                                              ToolConst::StylePushButtonTavixBlue);

    // Fills the chooser before the first updateUiState(), which enables it by its number of
    // entries.
    onTemplateChanged();
    m_lastFolder = folderOf(ToolConst::latestFileInEditor);

    // setSource() resets a model, and the columns are then fitted to the new content. Ordinary
    // edits refill without a reset and leave the widths alone.
    connect(m_parameterModel, &QAbstractItemModel::modelReset, ui->m_pkParametersList,
            [this] { fitColumns(ui->m_pkParametersList); });
    connect(m_commandModel, &QAbstractItemModel::modelReset, ui->m_pkCommandsList,
            [this] { fitColumns(ui->m_pkCommandsList); });
    connect(ui->m_pkAddParameter, &QToolButton::clicked, this, &FlashEditorWidget::onAddParameter);
    connect(ui->m_pkAddCommandTemplate, &QPushButton::clicked, this,
            &FlashEditorWidget::onAddTemplateCommand);
    connect(ui->m_pkEditParameter, &QToolButton::clicked, this,
            &FlashEditorWidget::onEditParameter);
    connect(ui->m_pkRemoveParameter, &QToolButton::clicked, this,
            &FlashEditorWidget::onRemoveParameter);
    connect(ui->m_pkParametersList, &QTableView::doubleClicked, this,
            &FlashEditorWidget::onEditParameter);
    connect(ui->m_pkCommandDown, &QToolButton::clicked, this, &FlashEditorWidget::onCommandDown);
    connect(ui->m_pkCommandUp, &QToolButton::clicked, this, &FlashEditorWidget::onCommandUp);
    connect(ui->m_pkAddCommand, &QToolButton::clicked, this, &FlashEditorWidget::onAddCommand);
    connect(ui->m_pkRemoveCommand, &QToolButton::clicked, this,
            &FlashEditorWidget::onRemoveCommand);
    connect(ui->m_pkEditCommand, &QToolButton::clicked, this, &FlashEditorWidget::onEditCommand);
    // The command list's double click is wired by setAdvancedUi.
    connect(ui->m_pkConfigurationsList, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &FlashEditorWidget::onConfigurationChange);
    connect(ui->m_pkDefaultConfiguration, &QPushButton::clicked, this,
            &FlashEditorWidget::onMakeConfigurationDefault);
    connect(ui->m_pkAddConfiguration, &QToolButton::clicked, this,
            &FlashEditorWidget::onAddConfiguration);
    connect(ui->m_pkRemoveConfiguration, &QToolButton::clicked, this,
            &FlashEditorWidget::onRemoveConfiguration);
    connect(ui->m_pkStartState, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &FlashEditorWidget::onStartStateChange);
    connect(ui->m_pkLoad, &QPushButton::clicked, this, &FlashEditorWidget::onLoadFile);
    connect(ui->m_pkSave, &QPushButton::clicked, this, &FlashEditorWidget::onSaveFile);
    connect(ui->m_pkRegisterConfiguration, &QPushButton::clicked, this,
            &FlashEditorWidget::onRegisterConfiguration);
    connect(ui->m_pkResetDefault, &QPushButton::clicked, this, &FlashEditorWidget::onResetDefault);
    connect(ui->m_pkReloadFile, &QPushButton::clicked, this, &FlashEditorWidget::onResetFile);
    connect(ui->m_pkClear, &QPushButton::clicked, this, &FlashEditorWidget::onClear);
    // Editing needs exactly one selected row, removing and moving at least one, so the buttons are
    // worked out again at each selection change.
    connect(ui->m_pkCommandsList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &FlashEditorWidget::updateUiState);
    connect(ui->m_pkParametersList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &FlashEditorWidget::updateUiState);
    connect(&m_templatesWatcher, &QFileSystemWatcher::fileChanged, this,
            &FlashEditorWidget::onTemplateChanged);
    connect(&m_templatesWatcher, &QFileSystemWatcher::directoryChanged, this,
            &FlashEditorWidget::onTemplateChanged);
    connect(ui->m_pkFlashGroupsButton, &QToolButton::clicked, this,
            &FlashEditorWidget::onChangeFlashGroups);
    connect(ui->m_pkAdvancedMode, &QCheckBox::clicked, this, &FlashEditorWidget::setAdvancedUi);

    // The page starts in the simple view. The content comes last, because loading it uses the
    // models, the chooser and the state entries set up above.
    setAdvancedUi(false);
    restoreContent();
}

FlashEditorWidget::~FlashEditorWidget()
{
    // The views go with the form; the models after them, so no view is
    // left pointing at a freed model.
    delete ui;
    delete m_parameterModel;
    delete m_commandModel;
    delete m_configurationModel;
}

// Starts the watch on the user's template folder and fills the template chooser again on the way.
void FlashEditorWidget::init()
{
    setUserTemplatesFolder(ToolConst::getUserCommandTemplatesDirectory());
}

void FlashEditorWidget::setJsonWriter(JsonWriter writer)
{
    jsonWriter() = std::move(writer);
}

// mainWindowQuit() writes this path and restoreContent() reads it, so both have to take it from
// here.
QString FlashEditorWidget::sessionFilePath()
{
    return QDir(ToolConst::onUsingConfigCacheDirName).filePath(QStringLiteral(".editor"));
}

// --- FlashTab ---------------------------------------------------------------------------------

FlashConfigurationPtr FlashEditorWidget::getCurrentFlashFile() const
{
    // This is the registered clone, not the object being edited; it is null when no configuration
    // was current or its check failed.
    return m_registeredConfiguration;
}

// Display name, a star for a user file with unsaved edits, then the registered name:
// "/data/a.json* [Default]". Empty while nothing is registered; content without a user file gets
// no star.
QString FlashEditorWidget::getCurrentFlashFileId() const
{
    if (!m_registeredConfiguration)
        return QString();
    QString id = m_displayName;
    if (m_userFile && m_modified)
        id += QLatin1Char('*');
    return id + QStringLiteral(" [") + m_registeredConfiguration->getName() + QLatin1Char(']');
}

// Returns whether the window may close. Without unsaved edits nothing is asked; a user file leads
// to a save question, and other content to the question whether to keep it for the next start.
bool FlashEditorWidget::mainWindowAboutToQuit()
{
    if (!m_modified)
        return true;
    if (m_userFile) {
        switch (question(nullptr, tr("Save file before exit?"),
                         tr("The flash editor data are not saved.\n"
                            "Would you like to save?"),
                         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                         QMessageBox::Cancel)) {
        case QMessageBox::Yes:
            // A save that is cancelled or fails returns false, and the window stays open.
            return onSaveFile();
        case QMessageBox::No:
            return true;
        default:
            return false;
        }
    }
    // The session file keeps the content anyway.
    if (ToolConst::RELOAD_EDITOR_TAB_SETTINGS)
        return true;
    switch (question(nullptr, tr("Save context before exit?"),
                     tr("The flash editor data are not saved.\nWould you like to "
                        "save the context and reload it at next Brimwell launch?"),
                     QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                     QMessageBox::Cancel)) {
    case QMessageBox::Yes:
        // Only settings change here. The content itself is written by mainWindowQuit(), which has
        // to be called afterwards and does nothing with the reload setting off.
        ToolConst::setLatestFileIsUserInEditor(false);
        ToolConst::setReloadFlashEditorContextEnabled(true);
        return true;
    case QMessageBox::No:
        return true;
    default:
        return false;
    }
}

// Saves the content for restoreContent(), without message boxes. On a cleared page saveFile()
// returns false for want of a file, so the old session is removed then as well.
void FlashEditorWidget::mainWindowQuit()
{
    if (!ToolConst::RELOAD_EDITOR_TAB_SETTINGS)
        return;
    const QString session = sessionFilePath();
    // The cache folder is the program's own; a first run may not have it yet.
    QDir().mkpath(QFileInfo(session).absolutePath());
    // A stale session must not come back in place of what was shown.
    if (!saveFile(session, true))
        QFile::remove(session);
}

// --- Registration and state -------------------------------------------------------------------

FlashConfigurationPtr FlashEditorWidget::currentConfiguration() const
{
    // The chooser's row is the only record of what is current, and it is looked up in the model at
    // each call. No file, or row -1, gives null.
    if (!m_flashFile)
        return FlashConfigurationPtr();
    return m_configurationModel->getConfigurationFromIndex(
        ui->m_pkConfigurationsList->currentIndex());
}

// The old registration is taken away first, so a configuration that fails its check leaves none
// registered rather than the former one. The signal is sent in each case, with false when nothing
// is registered.
void FlashEditorWidget::onRegisterConfiguration()
{
    const FlashConfigurationPtr current = currentConfiguration();
    releaseLater(std::exchange(m_registeredConfiguration, FlashConfigurationPtr()));
    if (current) {
        const QString error = current->getError();
        // Only a null string means no error; an empty string that is not null would count as one.
        if (error.isNull()) {
            // A clone, so later edits of the file do not reach what was registered until the next
            // registration.
            m_registeredConfiguration = current->clone();
            log(LOGLEVEL::DEBUG, m_registeredConfiguration->getDetails());
        } else {
            log(LOGLEVEL::ERROR, error);
        }
    }
    emit flashFileChanged(!m_registeredConfiguration.isNull());
    updateUiState();
}

// The pointer moves into a queued call, so the signal and the interface update of the current edit
// run before the old clone is let go. A null pointer queues nothing.
void FlashEditorWidget::releaseLater(FlashConfigurationPtr configuration)
{
    // The replaced clone is often the last holder of a copy of every command
    // of the file, and letting that go costs more than making the new copy:
    // it is let go once the edit is over, on the next turn of the event loop
    // (or with the page). A flash that still runs it keeps it meanwhile.
    if (configuration)
        QMetaObject::invokeMethod(
            this, [released = std::move(configuration)]() mutable { released.reset(); },
            Qt::QueuedConnection);
}

// The common end of the page's edits. While a SuspendAutoRegister is alive it neither marks the
// content modified nor registers, which is why loading leaves no unsaved edit behind.
void FlashEditorWidget::onAutoRegisterConfiguration()
{
    if (m_autoRegisterSuspended)
        return;
    m_modified = true;
    onRegisterConfiguration();
}

void FlashEditorWidget::onAutoRegisterConfigurationEnabled(bool enabled)
{
    updateUiState();
    if (enabled)
        onAutoRegisterConfiguration();
}

// Works out the enabled states anew from the file, the chooser and the two selections and changes
// no content, so it may be called at any time. Methods that change one of these call it at their
// end.
void FlashEditorWidget::updateUiState()
{
    const FlashConfigurationPtr current = currentConfiguration();
    const bool f = !m_flashFile.isNull();
    const bool c = !current.isNull();
    // Tests for null, not for empty: showUnsavedContent() sets a null path, and that turns the
    // reload button off.
    const bool n = !m_filePath.isNull();
    const int p = selectedRows(ui->m_pkParametersList);
    const int k = selectedRows(ui->m_pkCommandsList);
    const bool t = ui->m_pkCommandTemplate->count() >= 1;

    ui->m_pkParametersList->setEnabled(c);
    ui->m_pkAddParameter->setEnabled(c);
    ui->m_pkRemoveParameter->setEnabled(c && p >= 1);
    ui->m_pkEditParameter->setEnabled(c && p == 1);
    ui->m_pkCommandsList->setEnabled(c);
    ui->m_pkAddCommand->setEnabled(c);
    ui->m_pkCommandTemplate->setEnabled(c && t);
    ui->m_pkAddCommandTemplate->setEnabled(c && t);
    ui->m_pkRemoveCommand->setEnabled(c && k >= 1);
    ui->m_pkCommandUp->setEnabled(c && k >= 1);
    ui->m_pkCommandDown->setEnabled(c && k >= 1);
    ui->m_pkEditCommand->setEnabled(c && k == 1);
    for (QWidget *widget : {static_cast<QWidget *>(ui->m_pkConfigurationLabel),
                            static_cast<QWidget *>(ui->m_pkConfigurationsList),
                            static_cast<QWidget *>(ui->m_pkRemoveConfiguration),
                            static_cast<QWidget *>(ui->m_pkStartStateLabel),
                            static_cast<QWidget *>(ui->m_pkStartState),
                            static_cast<QWidget *>(ui->m_pkDefaultConfiguration),
                            static_cast<QWidget *>(ui->m_pkRegisterConfiguration)})
        widget->setEnabled(c);
    // These three work on an empty page too; onAddConfiguration() creates the file when there is
    // none.
    ui->m_pkAddConfiguration->setEnabled(true);
    ui->m_pkLoad->setEnabled(true);
    ui->m_pkResetDefault->setEnabled(true);
    ui->m_pkSave->setEnabled(f);
    ui->m_pkClear->setEnabled(f);
    ui->m_pkReloadFile->setEnabled(f && n);
    // The test of `c` has to come first, since without a current configuration there is no object
    // to ask for groups.
    ui->m_pkFlashGroupsButton->setEnabled(c && current->hasGroups());
}

void FlashEditorWidget::setAdvancedUi(bool advanced)
{
    ui->m_pkParameterGroup->setVisible(advanced);
    ui->m_pkEditCommand->setVisible(advanced);
    ui->m_pkAddCommand->setVisible(advanced);
    ui->m_pkConfigurationAdvancedWidget->setVisible(advanced);
    // setChecked() does not send clicked(), the signal connected to this slot, so the call does
    // not come back here.
    ui->m_pkAdvancedMode->setChecked(advanced);
    if (advanced) {
        // Keep the pane wide enough for the table's headers (the splitter
        // honours the table's minimum).
        ui->m_pkParametersList->setMinimumWidth(headersWidth(ui->m_pkParametersList));
    }
    // A pane that was hidden may have the size 0 and then gets a third: 0 and 1000 become 333 and
    // 667. Taking the second size by subtraction keeps the sum when the division leaves a
    // remainder.
    const QList<int> sizes = ui->splitter->sizes();
    if (advanced && sizes.size() == 2 && sizes.at(0) == 0)
        ui->splitter->setSizes({sizes.at(1) / 3, sizes.at(1) - sizes.at(1) / 3});
    // Editing by double click belongs to the advanced editor only.
    disconnect(m_commandDoubleClick);
    // Connected only after the old connection is gone, so calling this twice with true still opens
    // one dialog per double click.
    if (advanced)
        m_commandDoubleClick = connect(ui->m_pkCommandsList, &QTableView::doubleClicked, this,
                                       &FlashEditorWidget::onEditCommand);
}

// --- Templates, commands and parameters -------------------------------------------------------

void FlashEditorWidget::onTemplateChanged()
{
    CommandTemplates::fill(ui->m_pkCommandTemplate, m_templatesWatcher, m_userTemplatesFolder);
}

// Drops the watch on the former folder, so its changes no longer refill the chooser, and watches
// the new one if it exists. The chooser is filled at once, not at the first change. The lists are
// tested for being empty because the watcher prints a warning when given no paths.
void FlashEditorWidget::setUserTemplatesFolder(const QString &folder)
{
    m_userTemplatesFolder = folder;
    const QStringList directories = m_templatesWatcher.directories();
    if (!directories.isEmpty())
        m_templatesWatcher.removePaths(directories);
    const QStringList files = m_templatesWatcher.files();
    if (!files.isEmpty())
        m_templatesWatcher.removePaths(files);
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        m_templatesWatcher.addPath(folder);
    onTemplateChanged();
}

void FlashEditorWidget::onAddParameter()
{
    // Checked before the editor is created: it has no owner until runAddOrEditParameterUi() takes
    // it over.
    if (!m_flashFile || !currentConfiguration())
        return;
    runAddOrEditParameterUi(new ParameterEditor(m_lastFolder));
    updateUiState();
}

void FlashEditorWidget::onEditParameter()
{
    if (!m_flashFile || !currentConfiguration())
        return;
    const QModelIndexList rows = ui->m_pkParametersList->selectionModel()->selectedRows(0);
    // The edit button is off unless one row is selected, but a double click reaches this slot as
    // well.
    if (rows.size() != 1)
        return;
    auto *editor = new ParameterEditor(m_lastFolder);
    editor->setParameter(m_parameterModel->getParameterDataFromIndex(rows.first()));
    runAddOrEditParameterUi(editor);
    updateUiState();
}

// Runs the dialog for both adding and editing. Once accepted, the definition goes into the file
// first, then a value into the configurations for which an option was chosen; cancelling leaves
// the file as it was.
void FlashEditorWidget::runAddOrEditParameterUi(ParameterEditor *editor)
{
    // The dialog owns the editor from here on and deletes it with itself.
    const std::unique_ptr<QDialog> dialog = std::make_unique<QDialog>();
    auto *layout = new QVBoxLayout(dialog.get());
    // Given its parent before the check below, so the early return deletes the editor too.
    editor->setParent(dialog.get());
    if (!m_flashFile) {
        updateUiState();
        return;
    }
    editor->setConfigurationList(m_flashFile->getConfigurationsList());
    layout->addWidget(editor);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel,
                                         Qt::Horizontal, dialog.get());
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, dialog.get(), &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog.get(), &QDialog::reject);
    dialog->setWindowTitle(QCoreApplication::applicationName());
    if (dialog->exec() == QDialog::Accepted) {
        FlashTypes::FlashParameterData parameter;
        QMap<QString, QString> selections;
        editor->getParameter(parameter, selections);
        m_flashFile->setParameter(parameter);
        // Only selections that name an option of the definition give a value;
        // the dialog never takes a value away from a configuration.
        for (auto it = selections.cbegin(); it != selections.cend(); ++it) {
            // `selections` maps a configuration id to the key of an option. With the options
            // "fast" and "slow", "default" mapped to "fast" sets a value; a null choice, an
            // unknown key or an unknown configuration id is passed over.
            if (it->isNull())
                continue;
            const FlashConfigurationPtr configuration = m_flashFile->getConfiguration(it.key());
            const auto option = parameter.options.constFind(*it);
            if (!configuration || option == parameter.options.cend())
                continue;
            configuration->setParameter(parameter.id,
                                        FlashParameter::forOption(parameter.type, *option));
        }
        m_parameterModel->onDataChanged();
        onAutoRegisterConfiguration();
    }
    updateUiState();
}

// Removes the selected definitions and sets the value under the same id to null in each
// configuration of the file, so that definitions and values stay in step.
void FlashEditorWidget::onRemoveParameter()
{
    if (!m_flashFile)
        return;
    const QModelIndexList rows = ui->m_pkParametersList->selectionModel()->selectedRows(0);
    if (rows.isEmpty())
        return;
    // The ids are all read before the first removal, while the rows and the file still agree.
    QStringList keys;
    for (const QModelIndex &row : rows)
        keys << m_parameterModel->getParameterDataFromIndex(row).id;
    for (const QString &key : std::as_const(keys)) {
        m_flashFile->removeParameter(key);
        for (const auto &entry : m_flashFile->getConfigurationsList())
            entry.second->setParameter(key, QSharedPointer<FlashParameter>());
    }
    m_parameterModel->onDataChanged();
    onAutoRegisterConfiguration();
    updateUiState();
}

void FlashEditorWidget::onAddTemplateCommand()
{
    const FlashConfigurationPtr configuration = currentConfiguration();
    const int item = ui->m_pkCommandTemplate->currentIndex();
    if (!m_flashFile || !configuration || item < 0)
        return;
    // A template entry carries its description as a map under the user role; an entry with other
    // data is ignored.
    const QVariant data = ui->m_pkCommandTemplate->itemData(item, Qt::UserRole);
    if (data.typeId() != QMetaType::QVariantMap)
        return;
    // Read before the insertion, while the selection still names the rows the user sees. With
    // nothing selected it is empty.
    const std::optional<unsigned int> after = lowestSelectedRow(ui->m_pkCommandsList);
    // The insertion keeps what it made to itself until every command exists:
    // anything but success leaves the file and the page as they were.
    const TemplateInsertion::Outcome outcome = TemplateInsertion::insert(
        this, *m_flashFile, configuration, data.toMap(),
        ui->m_pkCommandTemplate->itemData(item, Qt::UserRole + 1).toString(),
        ui->m_pkCommandTemplate->itemText(item), &m_lastFolder, after);
    if (outcome != TemplateInsertion::Outcome::Inserted)
        return;
    m_commandModel->onDataChanged();
    m_parameterModel->onDataChanged();
    onAutoRegisterConfiguration();
    updateUiState();
}

void FlashEditorWidget::onAddCommand()
{
    if (!m_flashFile)
        return;
    std::list<CommandEditor::ConfigActivation> configurations;
    // A new command starts out ticked for each configuration; the dialog gets the list to change.
    for (const auto &entry : m_flashFile->getConfigurationsList())
        configurations.push_back({entry.first, entry.second->getName(), true});
    FlashCommandPtr command;
    if (runCommandUi(m_flashFile, command, configurations)) {
        unsigned int position = m_flashFile->appendCommand(command);
        // The slots are filled at the appended position, so this has to come before the swaps move
        // the command away from it.
        placeInConfigurations(*m_flashFile, position, command, configurations);
        // With five commands and row 1 selected, the new one is appended at 5 and swapped with
        // rows 4, 3 and 2, ending at row 2. Swapping neighbours keeps the order of the others.
        // Without a selection the target is the position itself and the loop does not run.
        const unsigned int target = lowestSelectedRow(ui->m_pkCommandsList).value_or(position);
        // Just below the lowest selected row on the screen.
        while (position > target + 1) {
            m_flashFile->swapCommands(position, position - 1);
            --position;
        }
        m_commandModel->onDataChanged();
        onAutoRegisterConfiguration();
    }
    updateUiState();
}

void FlashEditorWidget::onEditCommand()
{
    if (!m_flashFile)
        return;
    const QModelIndexList rows = ui->m_pkCommandsList->selectionModel()->selectedRows(0);
    if (rows.size() != 1)
        return;
    // Taken before the dialog opens; the replacement goes into the same row of the file and the
    // same slot of the configurations.
    const unsigned int row = unsigned(rows.first().row());
    FlashCommandPtr command = m_commandModel->getCommandFromIndex(rows.first());
    if (!command)
        return;
    // A configuration starts out ticked when its slot at this row holds this very object, not
    // merely an equal command.
    std::list<CommandEditor::ConfigActivation> configurations;
    for (const auto &entry : m_flashFile->getConfigurationsList())
        configurations.push_back(
            {entry.first, entry.second->getName(), entry.second->getCommand(row) == command});
    // A new object takes the row: a registered clone or a running flash may
    // still hold the old one, which stays as it was.
    if (runCommandUi(m_flashFile, command, configurations)) {
        m_flashFile->setCommand(row, command);
        placeInConfigurations(*m_flashFile, row, command, configurations);
        m_commandModel->onDataChanged();
        onAutoRegisterConfiguration();
    }
    updateUiState();
}

void FlashEditorWidget::onRemoveCommand()
{
    if (!m_flashFile)
        return;
    QModelIndexList rows = ui->m_pkCommandsList->selectionModel()->selectedRows(0);
    if (rows.isEmpty())
        return;
    // From the bottom up, so no removal shifts a row still to go.
    std::sort(rows.begin(), rows.end(), greaterModelIndex);
    // With rows 1 and 3 selected, 3 goes first. Were 1 removed first, the former row 4 would have
    // become row 3 and gone in its place.
    for (const QModelIndex &row : std::as_const(rows))
        m_flashFile->removeCommand(unsigned(row.row()));
    m_commandModel->onDataChanged();
    // A selection is kept by row number through the refill, and those numbers now belong to other
    // commands.
    ui->m_pkCommandsList->selectionModel()->clearSelection();
    onAutoRegisterConfiguration();
    updateUiState();
}

void FlashEditorWidget::onCommandUp()
{
    moveCommands(true);
}

void FlashEditorWidget::onCommandDown()
{
    moveCommands(false);
}

// Without a selection nothing moves, and the content is neither marked modified nor registered
// again.
void FlashEditorWidget::moveCommands(bool up)
{
    if (m_flashFile &&
        moveSelectedCommands(*m_flashFile, ui->m_pkCommandsList->selectionModel(), m_commandModel,
                             up)) {
        onAutoRegisterConfiguration();
        updateUiState();
    }
}

// --- Configurations -----------------------------------------------------------------------------

void FlashEditorWidget::setModelsSource()
{
    // The configuration model comes last. Its reset can change the chooser's row and so call
    // onConfigurationChange(), which hands the new configuration to the other two; they must hold
    // the new file by then, because a later change of file would drop that configuration again.
    m_commandModel->setSource(m_flashFile);
    m_parameterModel->setSource(m_flashFile);
    m_configurationModel->setSource(m_flashFile);
}

// A null configuration, or one the model does not show, selects row -1. Setting the row that is
// already current sends no signal even if another object now stands there, so the callers call
// onConfigurationChange() themselves afterwards.
void FlashEditorWidget::selectConfiguration(const FlashConfigurationPtr &configuration)
{
    const QModelIndex index = m_configurationModel->getIndexFromConfiguration(configuration, 0);
    ui->m_pkConfigurationsList->setCurrentIndex(index.isValid() ? index.row() : -1);
}

// Brings both tables, the start state and the groups to the chooser's configuration. Another
// choice by the user also registers that configuration and counts as an edit; during a load the
// suspension prevents both. Without a configuration the state box keeps its entry, and
// updateUiState() disables it.
void FlashEditorWidget::onConfigurationChange()
{
    const FlashConfigurationPtr current = currentConfiguration();
    m_parameterModel->setConfiguration(current);
    m_commandModel->setConfiguration(current);
    if (current) {
        // Set from the configuration, not chosen by the user: no edit.
        const QSignalBlocker blocker(ui->m_pkStartState);
        // Stays -1 for a state that has no entry, and the box then shows none.
        int found = -1;
        for (int i = 0; i < ui->m_pkStartState->count(); ++i) {
            if (ui->m_pkStartState->itemData(i).toInt() == int(current->getStartState()))
                found = i;
        }
        ui->m_pkStartState->setCurrentIndex(found);
        current->restoreGroupsStates();
    }
    onAutoRegisterConfiguration();
    updateUiState();
}

void FlashEditorWidget::onStartStateChange(int index)
{
    const FlashConfigurationPtr current = currentConfiguration();
    // Index -1 means that no entry is chosen, so there is no state to write.
    if (!current || index < 0)
        return;
    current->setStartState(FlashTypes::State(ui->m_pkStartState->itemData(index).toInt()));
    onAutoRegisterConfiguration();
}

void FlashEditorWidget::onMakeConfigurationDefault()
{
    if (!m_flashFile)
        return;
    m_flashFile->setDefaultConfiguration(currentConfiguration());
    // The refill moves the bold type and the default mark to the new row. The current
    // configuration stays the same, so nothing is registered anew.
    m_configurationModel->onDataChanged();
    // The default is part of the file: without the mark a quit would lose
    // it without asking.
    m_modified = true;
    updateUiState();
}

void FlashEditorWidget::onRemoveConfiguration()
{
    const FlashConfigurationPtr current = currentConfiguration();
    if (!current || !m_flashFile)
        return;
    // Refusing the default means that after a removal there is still a default to select.
    if (current == m_flashFile->getDefaultConfiguration()) {
        critical(this, tr("Remove configuration"),
                 tr("Cannot remove the default configuration '%1'.").arg(current->getName()),
                 QMessageBox::Ok);
        return;
    }
    if (question(this, tr("Remove configuration"),
                 tr("Do you really want to remove the configuration '%1'?").arg(current->getName()),
                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes) {
        // The local pointer keeps the removed object alive to the end of the method. The model is
        // refilled before the default is looked up in it, since the default's row may have moved:
        // removing row 0 brings row 1 to row 0.
        m_flashFile->removeConfiguration(current);
        m_configurationModel->onDataChanged();
        selectConfiguration(m_flashFile->getDefaultConfiguration());
        onConfigurationChange();
    }
    updateUiState();
}

void FlashEditorWidget::onAddConfiguration()
{
    // Asks until the answer is valid or the user cancels; a refused answer runs the same dialog
    // again. The page is touched only after the checks, so cancelling on an empty page leaves no
    // empty file behind.
    QDialog *dialog = nullptr;
    FormWidget *form = nullptr;
    if (!FormWidget::createFormDialog(configurationForm(), dialog, form, nullptr, nullptr)) {
        log(LOGLEVEL::TRACE, QStringLiteral("Invalid form description"));
        return;
    }
    // Deletes the dialog on each way out of the method, the returns inside the loop included.
    const std::unique_ptr<QDialog> owner(dialog);
    while (dialog->exec() == QDialog::Accepted) {
        const JsonObject answer = form->getFormData();
        QVariant stateValue;
        QString id;
        QString name;
        QString description;
        QString brief;
        // A result of 0 is taken as read. Anything else for state, identifier or name ends the
        // attempt with a log entry, unlike an empty text, which the user can correct.
        if (answer.getValue(QStringLiteral("startState"), stateValue) != 0 ||
            answer.getString(QStringLiteral("id"), id) != 0 ||
            answer.getString(QStringLiteral("name"), name) != 0 ||
            !optionalText(answer, QStringLiteral("description"), description) ||
            !optionalText(answer, QStringLiteral("brief"), brief)) {
            log(LOGLEVEL::TRACE, QStringLiteral("Invalid form response"));
            return;
        }
        const auto refuse = [dialog](const QString &text) {
            critical(dialog, QCoreApplication::applicationName(), text, QMessageBox::Ok);
        };
        if (id.isEmpty()) {
            refuse(tr("Missing identifier value", "Add configuration form check"));
            continue;
        }
        // The configurations are looked up by identifier, so it has to be unique within the file;
        // without a file there is nothing to clash with.
        if (m_flashFile && m_flashFile->getConfiguration(id)) {
            refuse(tr("Identifier \"%1\" already exists", "Add configuration form check").arg(id));
            continue;
        }
        if (name.isEmpty()) {
            refuse(tr("Missing name value"));
            continue;
        }

        // The first configuration on an empty page brings its file along, and the models have to
        // be put on that file before the refills below.
        if (!m_flashFile) {
            m_flashFile = QSharedPointer<FlashFileManager>::create();
            setModelsSource();
        }
        const FlashConfigurationPtr configuration = FlashConfigurationPtr::create(
            FlashTypes::State(stateValue.toInt()), id, name, description, brief);
        configuration->setFlashFileManager(m_flashFile);
        // The file gives a new configuration no slots: it runs none of the
        // commands the file already has, but keeps the vectors parallel.
        configuration->assignCommands(unsigned(m_flashFile->getCommandList().size()), {});
        m_flashFile->addConfiguration(configuration);
        m_configurationModel->onDataChanged();
        m_parameterModel->onDataChanged();
        selectConfiguration(configuration);
        onConfigurationChange();
        return;
    }
}

void FlashEditorWidget::onChangeFlashGroups()
{
    const FlashConfigurationPtr current = currentConfiguration();
    if (!current)
        return;
    // Only an applied change registers the configuration again; with another result the registered
    // clone stays as it is.
    if (FlashGroupsDialog::edit(current) == FlashGroupsDialog::Result::Applied)
        onAutoRegisterConfiguration();
}

// --- Files and session ------------------------------------------------------------------------

bool FlashEditorWidget::loadFile(const QString &path, bool silent)
{
    // Read into a new object first, so a failed load leaves the content, the models and the
    // registration untouched.
    const QSharedPointer<FlashFileManager> loaded = FlashFileManager::loadFromFile(path);
    if (!loaded) {
        if (!silent)
            critical(this, QCoreApplication::applicationName(), tr("Failed to load file"),
                     QMessageBox::Ok);
        return false;
    }
    // Holds until the method returns, so choosing the default configuration below neither
    // registers nor marks the content modified. Path, display name and flags are left to the
    // caller.
    const SuspendAutoRegister suspend(m_autoRegisterSuspended);
    m_flashFile = loaded;
    setModelsSource();
    updateUiState();
    selectConfiguration(m_flashFile->getDefaultConfiguration());
    onConfigurationChange();
    return true;
}

// `silent` drops the message boxes but not the log entries. The page's path and modified mark are
// not changed here: onSaveFile() adopts the path after success, while the session save at quit
// does not.
bool FlashEditorWidget::saveFile(const QString &path, bool silent)
{
    if (!m_flashFile)
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        const QString reason = file.errorString();
        log(LOGLEVEL::ERROR, QStringLiteral("Failed to save file: ") + reason);
        if (!silent)
            critical(this, QCoreApplication::applicationName(),
                     tr("Failed to save file: %1").arg(reason), QMessageBox::Ok);
        return false;
    }
    QString reason;
    const QString folder = QFileInfo(path).absolutePath();
    const JsonWriter &writer = jsonWriter();
    // A writer that was set takes the place of toJson(), with the same arguments and the same
    // meaning: false makes the save fail, with the cause in `reason`.
    const bool written = writer ? writer(*m_flashFile, folder, file, &reason)
                                : m_flashFile->toJson(folder, file, &reason);
    // Until the commit the destination holds its old content: a failure on
    // the way leaves it whole.
    if (!written || !file.commit()) {
        // When the writing failed, the reason is already there and the temporary content is
        // discarded; when only the commit failed, the reason comes from the file object.
        if (written)
            reason = file.errorString();
        else
            file.cancelWriting();
        log(LOGLEVEL::ERROR, QStringLiteral("Failed to save file"));
        if (!reason.isEmpty())
            log(LOGLEVEL::ERROR, reason);
        if (!silent)
            critical(this, QCoreApplication::applicationName(), tr("Failed to save file"),
                     QMessageBox::Ok);
        return false;
    }
    return true;
}

// Called after a successful load or save, when the page and the file at that path hold the same
// content, hence the cleared modified mark. The settings remember the path for the next start.
void FlashEditorWidget::adoptUserFile(const QString &path)
{
    m_filePath = path;
    m_lastFolder = folderOf(path);
    ToolConst::setLatestFileInEditor(m_filePath);
    ToolConst::setLatestFileIsUserInEditor(true);
    m_displayName = path;
    m_userFile = true;
    m_modified = false;
}

void FlashEditorWidget::onLoadFile()
{
    const QString latest = ToolConst::latestFileInEditor;
    const QString chosen = FileChooser::getOpenFileName(
        this, tr("Open file..."), latest.isEmpty() ? m_lastFolder : latest,
        tr("Flash file") + QStringLiteral(" (*.json *.xml);;") + tr("Flash file version 2") +
            QStringLiteral(" (*.json);;") + tr("Flash file version 1") +
            QStringLiteral(" (*.xml);;") + tr("All files") + QStringLiteral(" (*)"));
    // A cancelled dialog or a failed load ends here, with path, name and registration as they
    // were.
    if (chosen.isEmpty() || !loadFile(chosen, false))
        return;
    // Comes before the registration, so that whoever asks for getCurrentFlashFileId() on
    // flashFileChanged gets the new name without a star.
    adoptUserFile(chosen);
    onRegisterConfiguration();
}

// False means cancelled or failed, and mainWindowAboutToQuit() then keeps the window open. With no
// file there is nothing to lose, so the answer is true.
bool FlashEditorWidget::onSaveFile()
{
    if (!m_flashFile)
        return true;
    QString proposal = m_filePath.isEmpty() ? m_lastFolder : m_filePath;
    // An existing "/data/flash.xml" is proposed as "/data/flash"; a folder, or a path where no
    // file exists, is proposed unchanged.
    const QFileInfo proposed(proposal);
    // Saving writes JSON, so an existing name loses its extension (a legacy
    // ".xml" would otherwise be proposed for JSON content).
    if (!proposal.isEmpty() && proposed.isFile())
        proposal = QDir(proposed.absolutePath()).filePath(proposed.baseName());
    const QString chosen =
        FileChooser::getSaveFileName(this, tr("Save file..."), proposal,
                                     tr("Flash file version 2") + QStringLiteral(" (*.json)"));
    if (chosen.isEmpty())
        return false;
    const bool saved = saveFile(chosen, false);
    if (saved)
        adoptUserFile(chosen);
    updateUiState();
    return saved;
}

void FlashEditorWidget::onResetDefault()
{
    // An empty page is reset without asking, so restoreContent() can call this from the
    // constructor without opening a box.
    if (m_flashFile &&
        question(this, QCoreApplication::applicationName(),
                 tr("Do you want to erase all data and reset to the default "
                    "flash file?"),
                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    const auto file = QSharedPointer<FlashFileManager>::create();
    const auto configuration =
        FlashConfigurationPtr::create(FlashTypes::POS, QStringLiteral("default"), tr("Default"),
                                      tr("Default configuration"), tr("Default configuration"));
    // File and configuration are tied to each other before the page sees either.
    configuration->setFlashFileManager(file);
    file->addConfiguration(configuration);
    showUnsavedContent(file);
}

void FlashEditorWidget::onResetFile()
{
    // Content without a path has nothing to reload, so the default content takes its place, with
    // the question asked there.
    if (m_filePath.isNull()) {
        onResetDefault();
        return;
    }
    if (m_flashFile &&
        question(this, QCoreApplication::applicationName(),
                 tr("Do you want to erase all data and reload '%1'?")
                     .arg(QDir::toNativeSeparators(m_filePath)),
                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    // A reload that fails keeps the content, and with it whether it holds
    // unsaved edits; one that succeeds shows the file as saved, and the
    // window must flash what is shown now.
    if (loadFile(m_filePath, false)) {
        m_userFile = true;
        m_modified = false;
        updateUiState();
        onRegisterConfiguration();
        return;
    }
    updateUiState();
}

// A null file takes the same way as a new one: the models empty, no configuration is current, and
// flashFileChanged is sent with false.
void FlashEditorWidget::onClear()
{
    if (!m_flashFile ||
        question(this, QCoreApplication::applicationName(), tr("Do you want to erase all data?"),
                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    showUnsavedContent(QSharedPointer<FlashFileManager>());
}

// Shows content that comes from no file on disk. In the inner block the change of configuration
// has no effect on registration or the modified mark; the flags are set after it, and then the
// registration runs once, for the finished state.
void FlashEditorWidget::showUnsavedContent(const QSharedPointer<FlashFileManager> &file)
{
    {
        const SuspendAutoRegister suspend(m_autoRegisterSuspended);
        m_flashFile = file;
        setModelsSource();
        m_filePath = QString();
        m_displayName = tr("Custom flash file");
        selectConfiguration(file ? file->getDefaultConfiguration() : FlashConfigurationPtr());
        onConfigurationChange();
        updateUiState();
    }
    m_autoRegisterSuspended = false;
    m_userFile = false;
    m_modified = false;
    ToolConst::setLatestFileIsUserInEditor(false);
    onRegisterConfiguration();
}

// Tries the saved session, then the latest user file, then the default content. The two loads are
// silent, so a file that cannot be read simply leads on to the next choice. With the reload
// setting off, only the default is shown.
void FlashEditorWidget::restoreContent()
{
    if (!ToolConst::RELOAD_EDITOR_TAB_SETTINGS) {
        onResetDefault();
        return;
    }
    const QString session = sessionFilePath();
    if (QFileInfo(session).isFile() && loadFile(session, true)) {
        m_displayName = tr("Restored session");
        return;
    }
    const QString latest = ToolConst::latestFileInEditor;
    if (ToolConst::latestStateIsUserFileInEditor && !latest.isEmpty() &&
        QFileInfo(latest).isFile() && loadFile(latest, true)) {
        // Unlike a restored session, a user file has a path to reload from. loadFile() set the
        // buttons before that path was known, so they are updated once more below.
        m_filePath = latest;
        m_lastFolder = folderOf(latest);
        m_displayName = latest;
        m_userFile = true;
        m_modified = false;
        updateUiState();
        return;
    }
    onResetDefault();
}
