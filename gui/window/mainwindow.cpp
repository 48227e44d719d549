/*
 * Runs the main window: it switches between four pages, shows the engine's devices in a fixed set
 * of tiles and turns start and stop requests into engine calls. Engine signals lead to the device
 * handlers and to do_update_ui, which works out the buttons, the label and the on-demand box
 * afresh from the current page's configuration, the engine's mode and the device states. A start
 * from the main button or a tile passes through startFlash, which emits start_flash with a cloned
 * configuration; on-demand mode and the virtual device go to the engine directly. m_tiles and
 * m_tileDevices run in parallel by index. The constructor must have made the tiles before
 * setFlashManager connects them, and the destructor saves the provisioning lists and deletes the
 * engine.
 */
#include "gui/window/mainwindow.h"

#include "ui_mainwindow.h"

#include "app/settings/toolconst.h"
#include "core/engine/flashmanager.h"
#include "core/engine/flashrunner.h"
#include "core/flashfile/flashfilemanager.h"
#include "core/runtime/flashutils.h"
#include "core/runtime/fmconst.h"
#include "core/runtime/messagehandler.h"
#include "gui/pages/aboutdialog.h"
#include "gui/options/appoptions.h"
#include "gui/browser/artifactorywidget.h"
#include "gui/common/filechooser.h"
#include "gui/pages/flashbasicdialog.h"
#include "gui/pages/flashbasicwidget.h"
#include "gui/editor/flasheditorwidget.h"
#include "gui/pages/provisionwidget.h"
#include "gui/device/qphonewidget.h"
#include "gui/widgets/comboboxfit.h"
#include "gui/widgets/startstoppushbutton.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// The tiles are made once, in the constructor, and then reused, so this is also the limit on
// devices shown at a time: a ninth finds no free tile.
constexpr int kTileCount = 8;
// The periodic refresh picks up state changes that no signal announces; the signals themselves ask
// for an earlier one through scheduleUpdateUi.
constexpr int kRefreshPeriodMs = 3000;
constexpr int kHoverSwitchMs = 500;
// Pixels that initAppStyle gives to the lower splitter pane; the upper one gets the rest.
constexpr int kLogPaneHeight = 145;

const char kButtonStyle[] = "background-color: rgba(0, 113, 197, 0);font: 75 8pt \"Segoe UI\"; "
                            "font-weight: bold;color: rgb(255, 255, 255);";
const char kCheckedButtonStyle[] = "background-color: rgb(0, 174, 239);font: 75 8pt \"Segoe UI\"; "
                                   "font-weight: bold;color: rgb(255, 255, 255);";

// The maker's page about its trace analyzer, which uploads pending logs.
const char kTrvoToolUrl[] = "https://wiki.tavix.com/display/TOOLS/Trvo";

void log(LOGLEVEL level, const QString &text)
{
    MessageHandler::instance()->logMessage(level, text);
}

QString appName()
{
    return QCoreApplication::applicationName();
}

// Narrower than startsInDnx: DNX_OS does not count here. do_update_ui uses it to keep a second
// blank-phone flash from being started at a tile. A null configuration gives false.
bool startsBlank(const FlashConfigurationPtr &configuration)
{
    return configuration && configuration->getStartState() == FlashTypes::DNX_FW;
}

// The condition for on-demand mode, both for enabling its check box and for entering it. A null
// configuration gives false.
bool startsInDnx(const FlashConfigurationPtr &configuration)
{
    return configuration && (configuration->getStartState() == FlashTypes::DNX_FW ||
                             configuration->getStartState() == FlashTypes::DNX_OS);
}

// The configuration the device's current flash runs; null when none.
FlashConfigurationPtr runningConfigurationOf(const FlashDevicePtr &device)
{
    // The local shared pointer keeps the runner alive while its configuration is read, even if the
    // device lets go of it meanwhile.
    const QSharedPointer<FlashRunner> runner = device ? device->getFlashFile() : nullptr;
    return runner ? runner->getConfiguration() : FlashConfigurationPtr();
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    // The order matters: switchTo and eventFilter fetch the pages by index, 0 for the basic page,
    // 1 for the editor and 2 for provisioning. closeEvent asks them in the same order.
    m_pages << static_cast<FlashTab *>(ui->widgetFlashBasic)
            << static_cast<FlashTab *>(ui->widgetFlashEditor)
            << static_cast<FlashTab *>(ui->widgetProvision);

    ui->actionCheckForUpdate->setEnabled(false);
    // The slots are given as strings, so a renamed slot still compiles and fails at run time. The
    // button's text from the form serves as its label for the stopped state.
    ui->startFlashingMain->init(this, SLOT(startFlashingMain()), this, SLOT(stopFlashingMain()),
                                tr("Stop"), ui->startFlashingMain->text());
    setAttribute(Qt::WA_AlwaysShowToolTips);

    // mkpath also makes missing parents and succeeds on a folder that exists, so repeating it at
    // each start does no harm.
    QDir().mkpath(ToolConst::onUsingDownloadDirName);
    QDir().mkpath(ToolConst::onUsingConfigCacheDirName);
    QDir().mkpath(ToolConst::getUserCommandTemplatesDirectory());

    // On a first run the file is missing, and the page gets three empty lists. The destructor
    // writes the page's lists back to the same file.
    loadConf(Configuration(ToolConst::defaultConfName));

    // The buttons need no subclass for drops: eventFilter handles their drag events.
    // setAcceptDrops is still required, since Qt delivers no drag events to a widget that does not
    // accept drops.
    for (QToolButton *button : {ui->toolButtonFlasher, ui->toolButtonFlasherEditor,
                                ui->toolButtonFlasherArtifactory, ui->toolButtonProvision}) {
        button->setAcceptDrops(true);
        button->installEventFilter(this);
    }

    ui->actionRebootPhones->setEnabled(false);
    // Unbuffered, so that text printed to stdout appears at once and is not lost in a buffer if
    // the process ends abruptly.
    std::setvbuf(stdout, nullptr, _IONBF, 0);

    MessageHandler *hub = MessageHandler::instance();
    hub->setMainTextEditLog(ui->textEditLog);
    // Past this limit the document drops its oldest blocks, which bounds the memory and layout
    // work of a long session.
    ui->textEditLog->document()->setMaximumBlockCount(TableLog::kTextViewBlockLimit);

    ui->comboBox_loggerLevel->clear();
    QFont levelFont = ui->comboBox_loggerLevel->font();
    levelFont.setPointSize(8);
    levelFont.setWeight(QFont::Bold);
    ui->comboBox_loggerLevel->setFont(levelFont);
    // Rows are added from level 0 upward, so a row's index equals its level. setCurrentIndex below
    // and the direct link from the box to setLogFilter both depend on that; the level is stored as
    // item data too, for updateLogLevel.
    for (int level = 0; level <= int(LOGLEVEL::TRACE); ++level) {
        ui->comboBox_loggerLevel->addItem(hub->getLogLevelStr(LOGLEVEL(level)), level);
        const int row = ui->comboBox_loggerLevel->count() - 1;
        ui->comboBox_loggerLevel->setItemData(row, QColor(Qt::white), Qt::ForegroundRole);
        ui->comboBox_loggerLevel->setItemData(row, levelFont, Qt::FontRole);
    }
    // Done before the signals are connected: selecting the present level must not run
    // updateLogLevel, which would store it as the default.
    ui->comboBox_loggerLevel->setCurrentIndex(int(hub->getLogLevel()));
    // "WARNING" in the bold font is wider than the 80-pixel tool column
    // leaves it; the column grows with the box (the form keeps 80 as the
    // least) rather than cutting the level's name.
    ComboBoxFit::keepEntriesWhole(ui->comboBox_loggerLevel);
    connect(ui->comboBox_loggerLevel, &QComboBox::currentIndexChanged, this,
            &MainWindow::updateLogLevel);
    // The signal carries the row index, which serves as the level here. Queued, so the filtering
    // happens after the box has finished its change and updateLogLevel has run.
    connect(ui->comboBox_loggerLevel, &QComboBox::currentIndexChanged, &m_logModel,
            &TableLog::setLogFilter, Qt::QueuedConnection);

    auto *tileLayout = qobject_cast<QVBoxLayout *>(ui->scrollAreaWidgetContents->layout());
    // insertWidget with a position needs a box layout, so one is made when the form supplies none.
    if (!tileLayout)
        tileLayout = new QVBoxLayout(ui->scrollAreaWidgetContents);
    // Each tile gets a null partner in m_tileDevices, so the two lists have equal length and
    // matching indexes from the start. The tiles are child widgets, and Qt deletes them with the
    // window.
    for (int i = 0; i < kTileCount; ++i) {
        auto *tile = new QPhoneWidget(this, FlashDevicePtr());
        tile->hide();
        tileLayout->insertWidget(i, tile);
        m_tiles << tile;
        m_tileDevices << FlashDevicePtr();
    }
    tileLayout->setAlignment(Qt::AlignTop);

    // Three pages report a changed flash file to the same slot, which reads the file from the
    // current page and not from the sender.
    connect(ui->widgetArtifactory, &ArtifactoryWidget::flashFileChanged, this,
            &MainWindow::onFlashFileChanged);
    connect(ui->widgetFlashBasic, &FlashBasicWidget::flashFileChanged, this,
            &MainWindow::onFlashFileChanged);
    connect(ui->widgetFlashEditor, &FlashEditorWidget::flashFileChanged, this,
            &MainWindow::onFlashFileChanged);

    m_hoverTimer.setObjectName(QStringLiteral("hoverTimer"));
    m_hoverTimer.setInterval(kHoverSwitchMs);
    m_hoverTimer.setSingleShot(true);

    // Queued, so both calls run once the event loop turns and the constructor is done. Until the
    // first one selects a page, m_currentPage is null and do_update_ui keeps the start buttons
    // off. Both are found by name and must stay slots or invokable.
    QMetaObject::invokeMethod(this, "on_toolButtonFlasher_clicked", Qt::QueuedConnection);
    QMetaObject::invokeMethod(this, "do_update_ui", Qt::QueuedConnection);

    setWindowTitle(QCoreApplication::applicationName() + QLatin1Char(' ') +
                   QCoreApplication::applicationVersion());

    connect(&m_refreshTimer, &QTimer::timeout, this, &MainWindow::do_update_ui);
    m_refreshTimer.start(kRefreshPeriodMs);
    // A single shot with interval 0 fires on the next turn of the event loop. If five device
    // signals arrive in one turn, scheduleUpdateUi starts it once and do_update_ui runs once.
    m_pendingRefresh.setSingleShot(true);
    m_pendingRefresh.setInterval(0);
    connect(&m_pendingRefresh, &QTimer::timeout, this, &MainWindow::do_update_ui);

    if (m_autoUpdater)
        QMetaObject::invokeMethod(this, "checkForUpdateInBackground", Qt::QueuedConnection);

    ui->actionCheckForUpdate->setVisible(false);
    ui->toolButtonFlasherArtifactory->setVisible(false);

    ui->pushButton_editLogSave->setStyleSheet(QLatin1String(kButtonStyle));
    ui->pushButton_editLogClear->setStyleSheet(QLatin1String(kButtonStyle));

    // The table view stays hidden and unattached: a view that sizes its rows
    // to their contents would lay out every log line in the GUI thread.
    ui->tableViewLogger->hide();
    // The model works without a view: the save button writes the log from it, so its filter starts
    // at the hub's level as well.
    m_logModel.setLogFilter(int(hub->getLogLevel()));
}

MainWindow::~MainWindow()
{
    qDebug("destructor mainwindow");
    // The connections go first, so that nothing the pages or the engine emit during the teardown
    // reaches a window that is partly gone.
    disconnect(ui->widgetArtifactory, nullptr, this, nullptr);
    disconnect(ui->widgetFlashBasic, nullptr, this, nullptr);
    disconnect(ui->widgetFlashEditor, nullptr, this, nullptr);
    if (m_flashManager)
        disconnect(m_flashManager, nullptr, this, nullptr);

    m_currentPage = nullptr;
    m_tiles.clear();
    m_tileDevices.clear();

    // Must come before ui is deleted, because saveCurrentConf reads the lists from the
    // provisioning page.
    saveConfigurationTo(ToolConst::defaultConfName, saveCurrentConf());

    // No part of the program creates an updater; the pointer stays null.
    m_autoUpdater = nullptr;

    // The engine's thread has ended (the program object joins it before it
    // deletes the window): no engine slot can run while it goes.
    delete m_flashManager;
    m_flashManager = nullptr;

    // This frees the struct of pointers, not the widgets, which are children of the window and go
    // with the QMainWindow base. The null pointer makes a late do_update_ui return at once.
    delete ui;
    ui = nullptr;
    qDebug("destructor mainwindow OK");
}

// --- Start-up ----------------------------------------------------------------

void MainWindow::setFlashManager(FlashManager *engine)
{
    // Without an engine the window stays usable but cannot flash: do_update_ui clears the label
    // and disables the start buttons.
    if (!engine)
        return;
    // The window owns the engine from here on and deletes it in its destructor. Call this once,
    // after the constructor has made the tiles; repeating it for the same engine would double the
    // connections.
    m_flashManager = engine;

    // These connections have the default type, so a signal emitted on another thread is queued to
    // the GUI thread, where the slots may touch widgets.
    connect(engine, &FlashManager::flashFinished, this, &MainWindow::scheduleUpdateUi);
    connect(engine, &FlashManager::add_phone, this, &MainWindow::do_device_found);
    connect(engine, &FlashManager::remove_phone, this, &MainWindow::do_device_lost);
    connect(engine, &FlashManager::update_phone, this, &MainWindow::do_update_phone);
    connect(engine, &FlashManager::reset_phone, this, &MainWindow::do_reset_phone);
    connect(engine, &FlashManager::virtual_device_finished, this, &MainWindow::stopFlashingMain);
    // Queued, so emitting in startFlash returns immediately and do_start_flash runs from the event
    // loop of the thread the engine lives in.
    connect(this, &MainWindow::start_flash, engine, &FlashManager::do_start_flash,
            Qt::QueuedConnection);
    connect(engine, &FlashManager::device_updated, ui->widgetProvision,
            &ProvisionWidget::updateDevices);
    for (QPhoneWidget *tile : std::as_const(m_tiles)) {
        // Queued because prepareAndStartFlash may open a modal dialog, which should not run inside
        // the tile's own emit.
        connect(tile, &QPhoneWidget::start_flash, this, &MainWindow::prepareAndStartFlash,
                Qt::QueuedConnection);
        // Connected second but run first: it is a direct call within the GUI thread, so the main
        // button already shows "Stop" when the queued slot above gets its turn.
        connect(tile, &QPhoneWidget::start_flash, this, &MainWindow::setflashStartedInUI);
        connect(tile, &QPhoneWidget::stop_flash, engine,
                qOverload<const FlashDevicePtr &>(&FlashManager::do_stop_flash));
        // Each tile receives these four signals for whichever device they concern; the window does
        // no sorting by device here.
        connect(engine, &FlashManager::flashStarted, tile, &QPhoneWidget::onFlashStarted,
                Qt::QueuedConnection);
        connect(engine, &FlashManager::flashFinished, tile, &QPhoneWidget::onFlashFinished,
                Qt::QueuedConnection);
        connect(engine, &FlashManager::flashProgress, tile, &QPhoneWidget::onFlashProgressed,
                Qt::QueuedConnection);
        connect(engine, &FlashManager::flashInfoChanged, tile, &QPhoneWidget::onFlashInfo,
                Qt::QueuedConnection);
    }
    connect(engine, &FlashManager::flashStarted, this, &MainWindow::scheduleUpdateUi);
    connect(engine, &FlashManager::flash_stopped, this, &MainWindow::scheduleUpdateUi);
    connect(engine, &FlashManager::flash_manager_updated, this, &MainWindow::scheduleUpdateUi);

    // A snapshot taken under the engine's lock: the engine thread may change
    // its table meanwhile.
    const QDeviceManager::DeviceHash devices = engine->getDevices();
    // Devices the engine found before the connections above existed were announced to nobody here,
    // so they are taken through the same path as a new one.
    for (const FlashDevicePtr &device : devices) {
        if (device)
            do_device_found(device);
    }
}

void MainWindow::initFlashEditor()
{
    // Called by name and directly: init must stay a slot or invokable method of the editor, and it
    // has finished when this returns.
    QMetaObject::invokeMethod(ui->widgetFlashEditor, "init", Qt::DirectConnection);
}

void MainWindow::widgetFlashBasicReloadLatestFlashFile()
{
    QMetaObject::invokeMethod(ui->widgetFlashBasic, "reloadLatestFlashFile",
                              Qt::DirectConnection);
}

void MainWindow::initAppStyle()
{
    // The shared style is appended, so what the form set remains unless a later rule overrides it.
    // Each call appends it again, so one call is enough.
    ui->startFlashingMain->setStyleSheet(ui->startFlashingMain->styleSheet() +
                                         ToolConst::StylePushButtonTavixBlue);
    // The sum of the pane sizes is kept and divided anew. Sizes of 500 and 300 add up to 800 and
    // become 655 and 145.
    const QList<int> sizes = ui->splitter_2->sizes();
    int total = 0;
    for (int size : sizes)
        total += size;
    ui->splitter_2->setSizes({total - kLogPaneHeight, kLogPaneHeight});
}

// --- Provisioning lists ------------------------------------------------------

Configuration MainWindow::saveCurrentConf() const
{
    QStringList apks, datas, dataDests;
    ui->widgetProvision->saveConf(apks, datas, dataDests);
    return Configuration(apks, datas, dataDests);
}

void MainWindow::loadConf(const Configuration &configuration)
{
    ui->widgetProvision->loadConf(configuration.apks, configuration.datas,
                                  configuration.dataDests);
}

// A failed save leaves the old file whole and shows up as a warning in the log, so the export and
// the destructor can both carry on without looking at the result.
bool MainWindow::saveConfigurationTo(const QString &path, const Configuration &configuration)
{
    QString error;
    if (configuration.saveToIniFile(path, &error))
        return true;
    log(LOGLEVEL::WARNING,
        QStringLiteral("Cannot save the provisioning lists to %1: %2").arg(path, error));
    return false;
}

// Connected by name: setupUi links slots of the pattern on_object_signal to the child object of
// that name, so renaming the slot or the action breaks the link without a compile error.
void MainWindow::on_actionImportSavedFile_triggered()
{
    const QString path = FileChooser::getOpenFileName(this, tr("Import saved options"),
                                                      ToolConst::onUsingConfigCacheDirName,
                                                      tr("Ini file (*.ini);;All (*)"));
    // An empty path means the dialog was cancelled; the page keeps its lists.
    if (path.isEmpty())
        return;
    // A file that cannot be read, or has none of the three keys, gives empty lists, and those are
    // what the page is then handed.
    loadConf(Configuration(path));
}

void MainWindow::on_actionExportToFile_triggered()
{
    const QString path = FileChooser::getSaveFileName(this, tr("Export options as ini file"),
                                                      ToolConst::onUsingConfigCacheDirName,
                                                      tr("Ini file (*.ini);;All (*)"));
    if (path.isEmpty())
        return;
    saveConfigurationTo(path, saveCurrentConf());
}

void MainWindow::on_actionImportSavedFileToolbar_triggered()
{
    on_actionImportSavedFile_triggered();
}

void MainWindow::on_actionExportToFileToolbar_triggered()
{
    on_actionExportToFile_triggered();
}

// --- Pages -------------------------------------------------------------------

void MainWindow::setButtonChecked(bool checked, QToolButton *button)
{
    // The style sheet alone carries the selected look; the button's own checked state is not
    // touched.
    button->setStyleSheet(QLatin1String(checked ? kCheckedButtonStyle : kButtonStyle));
}

// Sets the current page, the visible widgets, the button looks and the menu entries together, so
// they cannot disagree. It does not refresh the flash controls: the click handlers call
// do_update_ui afterwards, because the start buttons depend on the page's configuration.
void MainWindow::switchTo(Page page)
{
    switch (page) {
    case Page::FlashBasic:
        m_currentPage = m_pages.value(0);
        break;
    case Page::FlashEditor:
        m_currentPage = m_pages.value(1);
        break;
    case Page::Provision:
        m_currentPage = m_pages.value(2);
        break;
    case Page::Artifactory:
        // Not one of the pages the window walks (quit hooks, drops), but
        // the page whose configuration a start request takes while shown.
        m_currentPage = static_cast<FlashTab *>(ui->widgetArtifactory);
        break;
    }

    // The three flash pages share widgetFlasher, so it is shown for each of them and hidden just
    // for provisioning; the page's own visibility is then set inside it.
    const bool provision = page == Page::Provision;
    ui->widgetFlasher->setVisible(!provision);
    ui->widgetProvision->setVisible(provision);
    ui->widgetFlashBasic->setVisible(page == Page::FlashBasic);
    ui->widgetFlashEditor->setVisible(page == Page::FlashEditor);
    ui->widgetArtifactory->setVisible(page == Page::Artifactory);

    setButtonChecked(page == Page::FlashBasic, ui->toolButtonFlasher);
    setButtonChecked(page == Page::FlashEditor, ui->toolButtonFlasherEditor);
    setButtonChecked(page == Page::Artifactory, ui->toolButtonFlasherArtifactory);
    setButtonChecked(provision, ui->toolButtonProvision);

    // Import and export work on the provisioning page's lists, so they are offered while that page
    // is shown.
    ui->menuConfiguration_file->setEnabled(provision);
    ui->actionExportToFile->setEnabled(provision);
    ui->actionImportSavedFile->setEnabled(provision);

    // Lets pending layout work finish first, so that the scroll to the bottom goes by the log's
    // new size. Other pending slots, a refresh among them, may run inside this call.
    QCoreApplication::processEvents();
    MessageHandler::instance()->scrollTextEditsToBottom();
}

void MainWindow::switchToFlashBasic()
{
    switchTo(Page::FlashBasic);
}

void MainWindow::switchToFlashEditor()
{
    switchTo(Page::FlashEditor);
}

void MainWindow::switchToProvision()
{
    switchTo(Page::Provision);
}

void MainWindow::switchToArtifactory()
{
    switchTo(Page::Artifactory);
}

// The page is made current and activated before the refresh, which then reads the file of the new
// page. The constructor also queues this slot to select the first page.
void MainWindow::on_toolButtonFlasher_clicked()
{
    switchToFlashBasic();
    ui->widgetFlashBasic->do_flashBasicWidgetActivated();
    do_update_ui();
}

void MainWindow::on_toolButtonFlasherEditor_clicked()
{
    // The switch comes first, so that the refresh at the end reads the editor's configuration
    // after onRegisterConfiguration has run.
    switchToFlashEditor();
    ui->widgetFlashEditor->onRegisterConfiguration();
    do_update_ui();
}

void MainWindow::on_toolButtonFlasherArtifactory_clicked()
{
    switchToArtifactory();
    do_update_ui();
}

void MainWindow::on_toolButtonProvision_clicked()
{
    switchToProvision();
    do_update_ui();
}

// Gives the page buttons their drag behaviour: resting on one switches to its page, and dropping a
// file on one hands the file to that page. True is returned for the drag events handled here,
// which keeps them from the button itself; the rest goes to the base class.
bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // A drag that merely crosses a button on its way must not switch the page later, so leaving
    // cancels the pending switch.
    if (type == QEvent::DragLeave) {
        m_hoverTimer.stop();
        return QMainWindow::eventFilter(watched, event);
    }
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
        return QMainWindow::eventFilter(watched, event);

    // The page and its switch method are chosen together. The filter is also installed on
    // toolButtonFlasherArtifactory, which matches no case: its page stays null and the base class
    // gets the event.
    FlashTab *page = nullptr;
    void (MainWindow::*switchOperation)() = nullptr;
    if (watched == ui->toolButtonFlasher) {
        page = m_pages.value(0);
        switchOperation = &MainWindow::switchToFlashBasic;
    } else if (watched == ui->toolButtonFlasherEditor) {
        page = m_pages.value(1);
        switchOperation = &MainWindow::switchToFlashEditor;
    } else if (watched == ui->toolButtonProvision) {
        page = m_pages.value(2);
        switchOperation = &MainWindow::switchToProvision;
    }
    if (!page)
        return QMainWindow::eventFilter(watched, event);

    // Enter and move events derive from the drop event.
    auto *drop = static_cast<QDropEvent *>(event);
    // The first URL decides: of two dragged files the second is not looked at. Text, or a URL that
    // is not a local file, gives an empty path, which the page is still asked about.
    const QMimeData *data = drop->mimeData();
    const QString path =
        data && data->hasUrls() && !data->urls().isEmpty() ? data->urls().first().toLocalFile()
                                                           : QString();

    if (type == QEvent::DragEnter) {
        // A drag that rests on the button switches to its page, whether or not
        // the page takes the file.
        m_hoverTimer.stop();
        // The timer is shared by the buttons, so the slot of the one visited before has to go.
        // Otherwise a drag from the basic button to the provisioning button would switch to both
        // pages at the time-out.
        m_hoverTimer.disconnect();
        connect(&m_hoverTimer, &QTimer::timeout, this, switchOperation);
        m_hoverTimer.start();
    }

    const bool allowed = page->allowFileDrop(path);
    if (allowed)
        drop->acceptProposedAction();
    else
        drop->setDropAction(Qt::IgnoreAction);
    // A refused drag is accepted as an event too: after an ignored enter event Qt would send no
    // more moves for this button. IgnoreAction is what tells the source that the file is not
    // taken.
    drop->accept();

    if (type == QEvent::Drop) {
        // The drop settles the matter, so a hover switch still pending must not fire after it.
        m_hoverTimer.stop();
        if (allowed) {
            // The page gets the file before it is shown, so it appears with the file already
            // handed over.
            page->fileDropped(path);
            (this->*switchOperation)();
        }
    }
    return true;
}

// --- Log pane ----------------------------------------------------------------

void MainWindow::updateLogLevel(int level)
{
    // The signal brings a row index; the level comes from the item data, with the index itself as
    // the fallback.
    const QVariant data = ui->comboBox_loggerLevel->itemData(level);
    const int value = data.isValid() ? data.toInt() : level;
    MessageHandler::instance()->setLogLevel(LOGLEVEL(value));
    ToolConst::setDefaultLogLevel(value);
}

void MainWindow::refreshLog()
{
    // Brings the model's filter back in line after the hub's level was set somewhere other than in
    // the combo box.
    m_logModel.setLogFilter(int(MessageHandler::instance()->getLogLevel()));
}

void MainWindow::on_pushButton_editLogClear_clicked()
{
    // The log is kept twice, in the text view and in the model. Both are cleared, or a later save
    // would bring the cleared lines back.
    ui->textEditLog->clear();
    m_logModel.clear();
}

void MainWindow::on_pushButton_editLogSave_clicked()
{
    const QString path = FileChooser::getSaveFileName(this, tr("Set log file"), QStringLiteral("."),
                                                      tr("Log (*.log);;All (*)"));
    // The model is saved and not the text view, which drops its oldest blocks at the limit set in
    // the constructor.
    if (!path.isEmpty())
        m_logModel.save(path);
}

// --- Menus -------------------------------------------------------------------

void MainWindow::on_actionOptions_triggered()
{
    AppOptions options(this);
    connect(&options, &AppOptions::showDocumentation, this,
            &MainWindow::on_actionDocumentation_triggered);
    options.exec();
    // The dialog may have changed the templates folder, so the editor is given it again; this
    // happens however the dialog was closed, as the result of exec is not examined.
    ui->widgetFlashEditor->setUserTemplatesFolder(ToolConst::getUserCommandTemplatesDirectory());
}

void MainWindow::on_actionOptionsToolbar_triggered()
{
    on_actionOptions_triggered();
}

void MainWindow::on_actionDocumentation_triggered()
{
    // The guide is delivered beside the program, whose folder is the working
    // directory; a missing guide opens nothing.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(ToolConst::helpURL).absoluteFilePath()));
}

void MainWindow::on_actionDocumentationToolbar_triggered()
{
    on_actionDocumentation_triggered();
}

void MainWindow::on_actionAbout_triggered()
{
    AboutDialog about(this);
    about.exec();
}

void MainWindow::on_actionCheckForUpdate_triggered()
{
    // The window never holds an updater.
    log(LOGLEVEL::WARNING, QStringLiteral("AutoUpdate is deactivated"));
}

void MainWindow::checkForUpdateInBackground()
{
    log(LOGLEVEL::WARNING, QStringLiteral("AutoUpdate is deactivated"));
}

void MainWindow::handleAutoUpdateLogs(int level, const QString &, const QString &text)
{
    log(LOGLEVEL(level), text);
}

void MainWindow::on_loadJson_triggered()
{
    const QString path = FileChooser::getOpenFileName(
        this, tr("Test"), QStandardPaths::writableLocation(QStandardPaths::DesktopLocation),
        tr("Json file (*.json)"));
    if (path.isEmpty())
        return;
    // Merely tries whether the file loads and shows the outcome; no page receives the result.
    if (FlashFileManager::loadFromFile(path))
        QMessageBox::information(this, tr("Load V2"), tr("Success"));
    else
        QMessageBox::critical(this, tr("Load V2"), tr("Failed"));
}

void MainWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_F11 || event->modifiers() != Qt::NoModifier)
        return;
    if (isFullScreen()) {
        // Codes as stored below: 1 minimized, 2 maximized, anything else normal. A maximized
        // window stores 2 on the first F11 and is shown maximized again on the second.
        switch (m_previousWindowState) {
        case 1:
            showMinimized();
            break;
        case 2:
            showMaximized();
            break;
        default:
            showNormal();
            break;
        }
        return;
    }
    // Recorded before showFullScreen, while the window still has the state to return to.
    m_previousWindowState = isMaximized() ? 2 : isMinimized() ? 1 : 0;
    showFullScreen();
}

// --- Popups and closing ------------------------------------------------------

void MainWindow::displayMessageBox(const QString &type, const QString &text, bool *cancelled)
{
    QMessageBox box(this);
    box.setWindowTitle(appName());
    box.setText(text);
    // Stays null for "info" and "warn", which have no cancel button, so those report false in
    // cancelled.
    QAbstractButton *no = nullptr;
    if (type == QLatin1String("info") || type == QLatin1String("warn")) {
        box.setIcon(type == QLatin1String("info") ? QMessageBox::Information
                                                  : QMessageBox::Warning);
        box.setStandardButtons(QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
    } else if (type == QLatin1String("question")) {
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        // The standard buttons keep their roles under new texts: Yes reads "Continue" and No reads
        // "Cancel Flash". Escape counts as No and therefore as a cancel.
        box.button(QMessageBox::Yes)->setText(tr("Continue"));
        no = box.button(QMessageBox::No);
        no->setText(tr("Cancel Flash"));
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
    } else {
        // An unknown type shows no box and leaves the caller's value in cancelled as it was.
        return;
    }
    box.exec();
    // The pointer may be null when the caller has no use for the answer.
    if (cancelled)
        *cancelled = no && box.clickedButton() == no;
}

bool MainWindow::onDemandBlankPhoneFlashing() const
{
    // Without an engine, or outside on-demand mode, no flash can be an on-demand one.
    if (!m_flashManager || m_flashManager->getFlashManagerMode() != FlashManager::FM_MODE_ON_DEMAND)
        return false;
    const FlashConfigurationPtr onDemand = m_flashManager->getOnDemandFlashFile();
    if (!onDemand)
        return false;
    const QDeviceManager::DeviceHash devices = m_flashManager->getDevices();
    for (const FlashDevicePtr &device : devices) {
        // Compares the pointers, not the contents: a device counts when its runner holds the very
        // object the engine keeps as its on-demand file. Starts through startFlash normally carry
        // a clone of their own and so do not match.
        if (device && runningConfigurationOf(device) == onDemand)
            return true;
    }
    return false;
}

void MainWindow::warnOnDemandBlankPhones()
{
    QMessageBox::warning(nullptr, appName(),
                         tr("One or more devices are flashing blankphone using on-demand mode.\n"
                            "When flashes are running in this mode Dravo API cannot be stopped.\n\n"
                            "Please wait for blankphone flashes to terminate."));
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Running flashes are dealt with before the pages are asked. An on-demand blank-phone flash
    // refuses the close outright; for other flashes the user decides, with No as the default.
    if (m_flashManager && m_flashManager->isDeviceFlashing()) {
        if (onDemandBlankPhoneFlashing()) {
            warnOnDemandBlankPhones();
            event->ignore();
            return;
        }
        const QMessageBox::StandardButton answer = QMessageBox::question(
            nullptr, appName(), tr("One or more devices are flashing.\nDo you want to quit anyway?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            event->ignore();
            return;
        }
        // False means that a flash could not be stopped, so the window has to stay open although
        // the user agreed to quit.
        if (!m_flashManager->do_stop_flash()) {
            warnOnDemandBlankPhones();
            event->ignore();
            return;
        }
    }
    // Two passes: every page must agree before the first one is told to quit. In a single pass, a
    // refusal by the third page would leave two pages shut down in a window that stays open.
    for (FlashTab *page : std::as_const(m_pages)) {
        if (!page->mainWindowAboutToQuit()) {
            event->ignore();
            return;
        }
    }
    for (FlashTab *page : std::as_const(m_pages))
        page->mainWindowQuit();
    event->accept();
    // Emitted after the last possible refusal, so listeners do not hear of a close that did not
    // take place.
    emit closing(0);
}

// --- Tiles -------------------------------------------------------------------

void MainWindow::setTileDevice(int index, const FlashDevicePtr &device)
{
    // The device is kept both here and in the tile. Both change together, so that tileOf finds the
    // tile that really shows the device. The index must lie within the tile list.
    m_tileDevices[index] = device;
    m_tiles.at(index)->setDevice(device);
}

// Looks for the same device object, not for an equal serial. Unshown devices, such as the virtual
// one or a ninth phone, give -1, and the callers then do no more than refresh.
int MainWindow::tileOf(const FlashDevicePtr &device) const
{
    // Tiles not yet used hold a null device, so a null argument would otherwise match the first of
    // them.
    if (!device)
        return -1;
    for (int i = 0; i < m_tiles.size(); ++i) {
        if (m_tileDevices.at(i) == device)
            return i;
    }
    return -1;
}

// Finds a tile for the device in three passes, and the first match wins: a visible tile with the
// same serial, then a visible tile on the same port, then a free one. The order matters, because a
// phone moved to another port must be recognised as itself before its port is matched to somebody
// else's tile.
void MainWindow::do_device_found(const FlashDevicePtr &device)
{
    qDebug("do_new_device for QPhoneWidget");
    if (!device) {
        scheduleUpdateUi();
        return;
    }
    // Exactly one connection, whatever was connected before.
    disconnect(device.data(), &FlashDevice::flashStateChanged, this,
               &MainWindow::scheduleUpdateUi);
    connect(device.data(), &FlashDevice::flashStateChanged, this, &MainWindow::scheduleUpdateUi,
            Qt::QueuedConnection);

    const QString socSerial = device->getSocSerial();
    const QString androidSerial = device->getAndroidSerial();
    const FlashDevice::PortNumber port = device->getPort();
    // Tiles without a device match no port.
    auto samePort = [&port](const FlashDevicePtr &other) {
        return other && other->getPort().uniqueId() == port.uniqueId();
    };

    qDebug("case 1");
    for (int i = 0; i < m_tiles.size(); ++i) {
        QPhoneWidget *tile = m_tiles.at(i);
        if (!tile->isVisible())
            continue;
        // Empty serials must not match, or two phones that report none would be taken for one.
        // Either serial is enough, so a phone that currently reports just one of them is still
        // recognised.
        const bool socMatch = !socSerial.isEmpty() && socSerial == tile->getSocSerial();
        const bool androidMatch =
            !androidSerial.isEmpty() && androidSerial == tile->getAndroidSerial();
        if (!socMatch && !androidMatch)
            continue;
        qDebug("new device is detected by serial comparison");
        // A port holds one phone, so another tile on this port is out of date. If the phone of
        // tile 0 is plugged into the port where tile 2 had its phone, tile 2 is hidden and reset
        // while tile 0 carries on.
        for (int j = 0; j < m_tiles.size(); ++j) {
            QPhoneWidget *other = m_tiles.at(j);
            if (j == i || !other->isVisible() || !samePort(m_tileDevices.at(j)))
                continue;
            qDebug("new device is detected by serial comparison : remove an other device "
                   "attached to this port");
            other->hide();
            other->do_resetDevice();
        }
        // The tile is not reset here, unlike in the two passes below: it is the same phone coming
        // back, so what the tile shows still belongs to it.
        setTileDevice(i, device);
        tile->setDeviceVisible(true);
        tile->repaint();
        scheduleUpdateUi();
        return;
    }

    qDebug("case 2");
    for (int i = 0; i < m_tiles.size(); ++i) {
        QPhoneWidget *tile = m_tiles.at(i);
        if (!tile->isVisible() || !samePort(m_tileDevices.at(i)))
            continue;
        qDebug("new device is detected by port comparison");
        // The serials did not match, so this may be another phone on a known port: the tile is
        // taken over and then reset, to drop what it showed for the previous one.
        setTileDevice(i, device);
        tile->do_resetDevice();
        tile->setDeviceVisible(true);
        tile->repaint();
        scheduleUpdateUi();
        return;
    }

    for (int i = 0; i < m_tiles.size(); ++i) {
        QPhoneWidget *tile = m_tiles.at(i);
        const FlashDevicePtr &held = m_tileDevices.at(i);
        // Free means hidden and not holding a device that is still connected; a tile left hidden
        // by the clear button can be used again this way.
        if (tile->isVisible() || (held && held->isConnected()))
            continue;
        qDebug("add new phone widget");
        setTileDevice(i, device);
        tile->setDeviceVisible(true);
        tile->do_resetDevice();
        tile->show();
        qDebug("visible");
        tile->repaint();
        // Starting stays blocked until the scheduled refresh has worked out whether a start is
        // allowed.
        tile->setFlashButtonEnabled(false);
        break;
    }
    // No free tile: the device stays unseen here (the engine still knows it).
    scheduleUpdateUi();
}

// The tile stays in place, marked as disconnected, so that do_device_found can match the phone by
// serial or port when it returns. on_pushButton_clearDisconnectedDevices_clicked is what hides it.
void MainWindow::do_device_lost(const FlashDevicePtr &device)
{
    const int index = tileOf(device);
    if (index >= 0)
        m_tiles.at(index)->setDisconnected(true);
    scheduleUpdateUi();
}

void MainWindow::do_reset_phone(const FlashDevicePtr &device)
{
    const int index = tileOf(device);
    if (index >= 0)
        m_tiles.at(index)->do_resetDevice();
    scheduleUpdateUi();
}

void MainWindow::do_update_phone(const FlashDevicePtr &device)
{
    const int index = tileOf(device);
    if (index >= 0)
        m_tiles.at(index)->do_update();
    scheduleUpdateUi();
}

void MainWindow::on_pushButton_clearDisconnectedDevices_clicked()
{
    for (int i = 0; i < m_tiles.size(); ++i) {
        const FlashDevicePtr &device = m_tileDevices.at(i);
        // A flashing device is left alone even when its tile is marked as disconnected, since a
        // phone can leave the bus for a while during a flash.
        if (device && device->isFlashing())
            continue;
        QPhoneWidget *tile = m_tiles.at(i);
        if (tile->isDisconnected()) {
            // The entry in m_tileDevices stays. As long as that device is not connected,
            // do_device_found may still give the hidden tile to another one.
            tile->hide();
            tile->do_resetDevice();
        }
        // Applies to connected tiles too: the button also clears the flash information of phones
        // that are merely idle.
        tile->do_resetFlashInfo();
    }
}

// --- Refresh -----------------------------------------------------------------

FlashConfigurationPtr MainWindow::currentConfiguration() const
{
    // Null covers both cases: no page chosen yet, or a page without a usable flash file.
    return m_currentPage ? m_currentPage->getCurrentFlashFile() : FlashConfigurationPtr();
}

bool MainWindow::onDemandTicked() const
{
    // The box can stay ticked while it is disabled, for example after a change from a DnX file to
    // another kind, so the tick alone is not enough.
    return ui->useOnDemandMode->isChecked() && ui->useOnDemandMode->isEnabled();
}

// Derives the controls from the present state and remembers nothing between calls, so it may run
// at any time and any number of times. It has to run in the GUI thread.
void MainWindow::do_update_ui()
{
    if (!ui)
        return;
    if (!m_currentPage || !m_flashManager) {
        ui->labelFlashFileLoaded->clear();
        ui->startFlashingMain->setEnabled(false);
        ui->startFlashingMain->setStarted(false);
        for (QPhoneWidget *tile : std::as_const(m_tiles))
            tile->setFlashButtonEnabled(false);
        return;
    }

    const FlashConfigurationPtr configuration = m_currentPage->getCurrentFlashFile();
    const bool normalMode = m_flashManager->getFlashManagerMode() == FlashManager::FM_MODE_NORMAL;
    // In on-demand mode the label is left as it is, so choosing another file on a page does not
    // change the name shown for the running mode.
    if (normalMode) {
        if (configuration)
            ui->labelFlashFileLoaded->setText(m_currentPage->getCurrentFlashFileId());
        else
            ui->labelFlashFileLoaded->clear();
    }

    bool deviceFlashing = false;
    bool blankPhoneFlashing = false;
    for (int i = 0; i < m_tiles.size(); ++i) {
        m_tiles.at(i)->do_update();
        const FlashDevicePtr &device = m_tileDevices.at(i);
        if (device && device->isFlashing()) {
            deviceFlashing = true;
            // The running configuration decides, not the page's: the user may have loaded another
            // file since the flash began.
            if (startsBlank(runningConfigurationOf(device)))
                blankPhoneFlashing = true;
        }
    }
    if (!deviceFlashing) {
        // Also the virtual blank-phone device, which has no tile.
        deviceFlashing = blankPhoneFlashing = m_flashManager->isDeviceFlashing();
    }

    // A running blank-phone flash blocks just another one of its kind: with a DNX_OS file on the
    // page the tiles stay enabled, with a DNX_FW file they are disabled. On-demand mode disables
    // them in any case.
    const bool tileStart =
        configuration && normalMode && (!blankPhoneFlashing || !startsBlank(configuration));
    for (QPhoneWidget *tile : std::as_const(m_tiles))
        tile->setFlashButtonEnabled(tileStart);

    // Without a file the tick is taken away as well. With a file it is kept, and onDemandTicked
    // ignores it while the box is disabled.
    if (!configuration) {
        ui->useOnDemandMode->setEnabled(false);
        ui->useOnDemandMode->setChecked(false);
    } else {
        ui->useOnDemandMode->setEnabled(startsInDnx(configuration) && !deviceFlashing &&
                                        normalMode);
    }

    // "Start" is offered when nothing flashes in normal mode, and needs a file. In on-demand mode
    // the button stays enabled as "Stop" even while no phone is flashing, as it is the way to
    // leave that mode.
    if (normalMode && !deviceFlashing) {
        ui->startFlashingMain->setEnabled(bool(configuration));
        ui->startFlashingMain->setStarted(false);
    } else {
        ui->startFlashingMain->setEnabled(true);
        ui->startFlashingMain->setStarted(true);
    }
}

// A refresh already pending covers this request too. A QTimer has to be started in its own thread,
// so call this from the GUI thread.
void MainWindow::scheduleUpdateUi()
{
    if (!m_pendingRefresh.isActive())
        m_pendingRefresh.start();
}

// The refresh is needed for an invalid file as well, because losing the file must disable the
// start buttons.
void MainWindow::onFlashFileChanged(bool valid)
{
    do_update_ui();
    if (valid)
        log(LOGLEVEL::INFO, QStringLiteral("Ready to flash!"));
}

// Gives immediate feedback for a click on a tile. If no flash follows, say because the file dialog
// was cancelled, the next do_update_ui sets the button back.
void MainWindow::setflashStartedInUI()
{
    ui->startFlashingMain->setStarted(true);
}

// --- Start and stop ----------------------------------------------------------

FlashConfigurationPtr MainWindow::flashCopyOf(const FlashConfigurationPtr &configuration)
{
    // The engine gets an object of its own, so a later change to the page's configuration does not
    // reach into a running flash. The file manager is set on the clone explicitly. If cloning
    // gives null, the original is used.
    if (!configuration)
        return configuration;
    const FlashConfigurationPtr copy = configuration->clone();
    if (!copy)
        return configuration;
    copy->setFlashFileManager(configuration->getFlashFileManager());
    return copy;
}

// Chooses one of three routes: on-demand mode when it is ticked for a DnX file, the blank-phone
// route for DNX_FW, and otherwise a start on each visible tile.
void MainWindow::startFlashingMain()
{
    if (!m_currentPage)
        return;
    if (ui->startFlashingMain->isStarted()) {
        do_update_ui();
        return;
    }
    // Marked as started before events are processed, so that a second click handled inside
    // processEvents meets the check above and returns.
    ui->startFlashingMain->setStarted(true);
    QCoreApplication::processEvents();
    repaint();
    // Read after processEvents, which may have let the user change the page or the file.
    const FlashConfigurationPtr configuration = currentConfiguration();
    if (!configuration || !m_flashManager) {
        do_update_ui();
        return;
    }

    // The cleanup comes before the count, because the count decides between the routes below.
    m_flashManager->do_cleanupDeviceList();
    const FlashTypes::State start = configuration->getStartState();
    const int connected = m_flashManager->getNbDeviceConnected();

    // Tested first, since a DNX_FW file would also match the next branch and its tick would then
    // have no effect.
    if (startsInDnx(configuration) && onDemandTicked()) {
        startFlashingOnDemand();
    } else if (start == FlashTypes::DNX_FW) {
        m_flashManager->setFlashManagerMode(FlashManager::FM_MODE_NORMAL, FlashConfigurationPtr());
        ui->startFlashingMain->setStarted(true);
        // A lone phone is flashed through its tile. With none, or with two or more, there is no
        // single target, so the engine is given a virtual device instead.
        if (connected == 1) {
            for (int i = 0; i < m_tiles.size(); ++i) {
                const FlashDevicePtr &device = m_tileDevices.at(i);
                if (!m_tiles.at(i)->isVisible() || !device || !device->isConnected())
                    continue;
                if (device->isFlashing()) {
                    log(LOGLEVEL::DEBUG, QStringLiteral("One device is already being flashed"));
                    continue;
                }
                startFlash(device, configuration);
                break;
            }
        } else {
            // This route bypasses startFlash, so the copy has to be made here.
            m_flashManager->addAndStartVirtualSocDeviceFlash(flashCopyOf(configuration));
        }
    } else {
        bool go = true;
        if (connected >= 2) {
            QMessageBox question(QMessageBox::Question, appName(),
                                 tr("Are you sure to flash all devices ?"));
            QPushButton *yes = question.addButton(tr("Yes"), QMessageBox::ActionRole);
            question.addButton(tr("No"), QMessageBox::ActionRole);
            question.exec();
            // Compared with the Yes button itself: both buttons are custom ones, so the return
            // value of exec would not tell them apart by a standard code.
            go = question.clickedButton() == yes;
        }
        if (go) {
            // A copy of the list: a start may re-enter the event loop.
            const QList<FlashDevicePtr> devices = m_tileDevices;
            // Visibility is the one test needed here: startFlash itself turns away devices that
            // are null, disconnected or already flashing.
            for (int i = 0; i < m_tiles.size(); ++i) {
                if (m_tiles.at(i)->isVisible())
                    startFlash(devices.at(i), configuration);
            }
        }
    }
    do_update_ui();
}

// The pointers are taken by value on purpose: callers pass entries of m_tileDevices, and the
// events processed below may replace such an entry while this still runs.
void MainWindow::startFlash(FlashDevicePtr device, FlashConfigurationPtr configuration)
{
    // The button is reset first; if another device is flashing, the refresh right after sets it to
    // "Stop" again.
    if (!configuration || !device || !device->isConnected()) {
        ui->startFlashingMain->setStarted(false);
        do_update_ui();
        return;
    }
    if (device->isFlashing()) {
        log(LOGLEVEL::DEBUG, QStringLiteral("The device is already being flashed"));
        do_update_ui();
        return;
    }
    // Busy for a moment, so the refresh disables the start buttons at once.
    const FlashDevice::FlashState previous = device->getFlashState();
    device->setFlashState(FlashDevice::Busy);
    do_update_ui();
    QCoreApplication::processEvents();
    // Only the window's own mark is taken back: a state the engine set
    // meanwhile (its start, a cancel) stays.
    device->compareAndSetFlashState(FlashDevice::Busy, previous);
    do_update_ui();
    // Emitted after the window's mark is gone, so the engine does not find the device busy on the
    // window's account. Each call makes its own clone: three phones started together get three
    // configurations.
    emit start_flash(device, flashCopyOf(configuration));
}

void MainWindow::prepareAndStartFlash(const FlashDevicePtr &device, const QString &path)
{
    FlashConfigurationPtr configuration;
    // An empty path means the tile has no file of its own and takes the current page's; otherwise
    // the dialog loads the given file for this one device.
    if (path.isEmpty()) {
        if (!m_currentPage)
            return;
        configuration = m_currentPage->getCurrentFlashFile();
    } else {
        // A dialog without a close button: only its own buttons end it.
        FlashBasicDialog dialog(this, device, path,
                                Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        // Fitted to its content once it shows and has had a turn of the
        // event loop. A dialog shown before exec() would stay non-modal in
        // Qt 6, so exec() itself shows it.
        QTimer::singleShot(0, &dialog, &QWidget::adjustSize);
        if (dialog.exec() != QDialog::Accepted)
            return;
        // The shared pointer keeps the configuration alive after the dialog goes out of scope at
        // the end of this block.
        configuration = dialog.getCurrentFlashFile();
    }
    // The phone may have been unplugged while the dialog was open; startFlash checks the device
    // again.
    startFlash(device, configuration);
}

bool MainWindow::startFlashingOnDemand()
{
    if (!m_currentPage)
        return false;
    const FlashConfigurationPtr configuration = currentConfiguration();
    if (!configuration || !m_flashManager) {
        do_update_ui();
        return false;
    }
    // Tested here as well as in startFlashingMain, so that the method stays correct when something
    // else calls it.
    if (!startsInDnx(configuration)) {
        log(LOGLEVEL::WARNING, QStringLiteral("On-Demand flash is only available for blankphone or "
                                              "fastboot DnX flash files"));
        do_update_ui();
        return false;
    }
    // No device is started here. The engine receives the mode and its copy of the file, and the
    // phones are plugged in afterwards.
    m_flashManager->setFlashManagerMode(FlashManager::FM_MODE_ON_DEMAND,
                                        flashCopyOf(configuration));
    // These flags hold for the whole program, not for one flash. stopFlashingOnDemand sets both
    // back to true, so the two methods have to stay in step.
    FMConst::USE_DRAVO_SOLO = false;
    FMConst::USE_DRAVO_EXTERNAL = false;
    ui->useOnDemandMode->setEnabled(false);
    log(LOGLEVEL::INFO,
        QStringLiteral("On-Demand flash for blankphone or fastboot DnX is activated \n") +
            QStringLiteral("\t Plug devices in DnX mode:\n") +
            QStringLiteral("\t  -> For blankphone press and hold 2 seconds the camera button (or "
                           "the Volume+ button), connect the device and release the button\n") +
            QStringLiteral("\t  -> For fastboot DnX press and hold the Volume+ AND Volume- "
                           "buttons, connect the device and release the buttons when flash is "
                           "started"));
    do_update_ui();
    return true;
}

// Undoes startFlashingOnDemand: normal mode with no on-demand file, and both flags true again. The
// flags are restored even when there is no engine.
void MainWindow::stopFlashingOnDemand()
{
    if (m_flashManager)
        m_flashManager->setFlashManagerMode(FlashManager::FM_MODE_NORMAL, FlashConfigurationPtr());
    FMConst::USE_DRAVO_SOLO = true;
    FMConst::USE_DRAVO_EXTERNAL = true;
    log(LOGLEVEL::INFO, QStringLiteral("On-Demand flash mode for blankphone is stopped"));
    do_update_ui();
}

// Reached from the main button and from the engine's virtual_device_finished signal, so it must
// cope with being called when nothing is left to stop.
void MainWindow::stopFlashingMain()
{
    if (!m_flashManager)
        return;
    m_flashManager->do_stop_flash();
    // Blank-phone flashes through the downloader library cannot be stopped:
    // the button stays "Stop" until the engine reports that nothing flashes.
    if (m_flashManager->isDeviceFlashing())
        return;
    ui->startFlashingMain->setStarted(false);
    // Reached once nothing flashes any more. A stop that returned above leaves on-demand mode
    // switched on, and the button still reads "Stop".
    if (m_flashManager->getFlashManagerMode() == FlashManager::FM_MODE_ON_DEMAND) {
        ui->useOnDemandMode->setChecked(false);
        ui->useOnDemandMode->setEnabled(true);
        stopFlashingOnDemand();
    }
    do_update_ui();
}

// --- Handlers nothing reaches ------------------------------------------------

void MainWindow::on_actionRebootPhones_triggered()
{
    const QList<DeviceInfo> devices = ui->widgetProvision->getDevices();
    for (const DeviceInfo &device : devices) {
        const QStringList arguments{QStringLiteral("-s"), device.id, QStringLiteral("reboot")};
        QString output;
        // A phone running Android answers adb, one in its bootloader answers fastboot, so the
        // status picks the tool. The arguments are the same for both, and "-s" limits the reboot
        // to the one device.
        if (device.status == FMConst::STATUS_ANDROID)
            FlashUtils::executeAdbCmd(arguments, FMConst::REBOOT_TIME_OUT, true, nullptr, output);
        else
            FlashUtils::executeFastbootCmd(arguments, FMConst::REBOOT_TIME_OUT, true, nullptr,
                                           output);
    }
}

void MainWindow::do_batteryTooLowWhenFlashFW(const FlashDevicePtr &device)
{
    if (!device)
        return;
    QMessageBox box(QMessageBox::Warning, appName() + tr(" - Battery Warning"),
                    tr("Battery too low for device %1 connected on port %2")
                        .arg(device->getSocSerial(), device->getPort().toString()),
                    QMessageBox::Yes | QMessageBox::No);
    box.setInformativeText(tr("Do you want to stop the flash ?"));
    box.setDefaultButton(QMessageBox::Yes);
    // The flash goes on unless Yes is chosen; Escape selects No. The request names the device,
    // unlike the stop in stopFlashingMain.
    if (box.exec() == QMessageBox::Yes && m_flashManager)
        m_flashManager->do_stop_flash(device);
}

// The answer goes back through cancel, which is set on each path, so the emitter has to wait until
// this returns; a queued connection could not deliver it.
void MainWindow::onPendingLogsDetected(const FlashDevicePtr &device, bool &cancel)
{
    const QString serial = device ? device->getAndroidSerial() : QString();
    // A remembered answer replaces the question with a notice. Yes stands for flashing anyway and
    // so gives cancel = false; No gives cancel = true.
    switch (ToolConst::pendingLogsResponse()) {
    case DefaultResponse::Yes:
        cancel = false;
        QMessageBox::information(nullptr, appName(),
                                 tr("Pending events detected on ") + serial +
                                     tr(" but ignored due to user settings."));
        return;
    case DefaultResponse::No:
        cancel = true;
        QMessageBox::warning(nullptr, appName(),
                             tr("Flash of ") + serial + tr(" cancelled due to events not sent."));
        return;
    default:
        break;
    }
    QMessageBox box(QMessageBox::Warning, appName(), QString(), QMessageBox::Yes | QMessageBox::No,
                    this);
    box.button(QMessageBox::Yes)->setText(tr("Flash anyway"));
    box.button(QMessageBox::No)->setText(tr("Cancel flash"));
    // Enter and Escape both cancel the flash, so the logs are left behind only by a deliberate
    // choice.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    box.setTextFormat(Qt::RichText);
    // The serial comes from the device: shown as text, never as markup.
    box.setText(QStringLiteral("<html><body><p>The device with Android serial &quot;") +
                serial.toHtmlEscaped() +
                QStringLiteral("&quot; has pending log events.</p><p>You can use <a href=\"") +
                QLatin1String(kTrvoToolUrl) +
                QStringLiteral("\">Trvo tool</a> to upload them.</p></body></html>"));
    auto *remember = new QCheckBox(tr("Remember my choice"), &box);
    box.setCheckBox(remember);
    const bool yes = box.exec() == QMessageBox::Yes;
    cancel = !yes;
    // A remembered No counts too: later flashes with pending logs are then cancelled without a
    // question until the setting changes.
    if (remember->isChecked())
        ToolConst::setPendingLogsResponse(yes ? DefaultResponse::Yes
                                              : DefaultResponse::No);
}
