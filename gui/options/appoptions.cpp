/*
 * Fills the program's options dialog, writes it back when accepted and resets it to defaults.
 * Loading runs ToolConst::Init() and then takes values partly from the live FMConst and ToolConst
 * variables, partly from a snapshot of the option file. Accepting sends the widgets' values the
 * other way, to the variables, the option file and the running engine, and ends with another
 * Init(). Restoring stores defaults at once and finishes through the same save, so closing the
 * dialog without accepting does not undo it. The tool table is edited in its own model and reaches
 * the ExternalToolManager only when a save commits it.
 */
#include "gui/options/appoptions.h"

#include "ui_appoptions.h"

#include "app/settings/inifilesnapshot.h"
#include "app/settings/inifilewriter.h"
#include "app/settings/toolconst.h"
#include "core/commands/adbflashcommand.h"
#include "core/commands/externaltoolmanager.h"
#include "core/commands/fastbootflashcommand.h"
#include "core/engine/flashmanager.h"
#include "core/engine/usbportmap.h"
#include "core/runtime/filemanager2.h"
#include "core/runtime/fmconst.h"
#include "core/runtime/messagehandler.h"
#include "gui/common/filechooser.h"
#include "gui/common/templatecheck.h"
#include "gui/widgets/filebrowserdelegate.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QPersistentModelIndex>
#include <QRegularExpression>
#include <QSaveFile>
#include <QShowEvent>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QThread>

#include <utility>

namespace {

using Values = std::initializer_list<std::pair<QString, QVariant>>;

// Failures go to the log hub and not to a message box, so a save that hits one carries on with its
// remaining steps.
void warn(const QString &text)
{
    MessageHandler::instance()->logMessage(LOGLEVEL::WARNING, text);
}

// The option store's own way of writing: whole or not at all, a failure said
// once.
void writeOptions(Values values)
{
    IniFileWriter writer(ToolConst::defaultOptionName);
    for (const auto &value : values)
        writer.setValue(value.first, value.second);
    QString why;
    if (!writer.save(&why))
        warn(QStringLiteral("Cannot write the option file %1 (%2): the changed options last only "
                            "until the program ends")
                 .arg(ToolConst::defaultOptionName, why));
}

// Drops keys of the general section (before the first section header or under
// "[General]") from the option file, keeping every other line as it is.
void removeOptions(const QStringList &keys)
{
    {
        // The inner block ends the snapshot's life before the file itself is read and replaced
        // below.
        IniFileSnapshot snapshot(ToolConst::defaultOptionName);
        bool any = false;
        for (const QString &key : keys)
            any = any || snapshot.settings().contains(key);
        // With none of the keys present the file is not rewritten at all.
        if (!any)
            return;
    }
    QFile in(ToolConst::defaultOptionName);
    if (!in.open(QIODevice::ReadOnly))
        return;
    // The file is read without text translation, so a "\r" stays at the end of its piece.
    // trimmed() takes it off the copy used for comparing, while the untouched line is what gets
    // written back.
    const QList<QByteArray> lines = in.readAll().split('\n');
    in.close();
    QByteArray kept;
    bool general = true;
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        const QByteArray bare = line.trimmed();
        if (bare.startsWith('['))
            general = bare == "[General]";
        bool drop = false;
        if (general) {
            // "ADB=x" has its "=" at 3, which gives the key "ADB", and is dropped; "ADB = x" gives
            // the same key after trimming. A line without "=" yields -1 and left(-1) returns the
            // whole line, so the test equals > 0 is what keeps a bare "ADB".
            const int equals = bare.indexOf('=');
            const QString key = QString::fromUtf8(bare.left(equals).trimmed());
            drop = equals > 0 && keys.contains(key);
        }
        if (!drop) {
            kept += line;
            // The newline goes between pieces, not after the last one: "a\nb\n" splits into "a",
            // "b" and "" and is joined back to the same bytes, with no extra blank line at the
            // end.
            if (i + 1 < lines.size())
                kept += '\n';
        }
    }
    // Unbuffered, so every failed write is seen before the rename.
    QSaveFile out(ToolConst::defaultOptionName);
    // The order matters: a failed open or a short write skips commit(), and a QSaveFile that is
    // never committed leaves the old file in place.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered)
        || out.write(kept) != kept.size() || !out.commit())
        warn(QStringLiteral("Cannot write the option file %1 (%2)")
                 .arg(ToolConst::defaultOptionName, out.errorString()));
}

// Used for showing the log paths in the platform's own notation; slashPath() turns them back
// before they are stored.
QString nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Counterpart of nativePath() for saving. Where the platform's separator is already "/", both
// return the text unchanged.
QString slashPath(const QString &path)
{
    return QDir::fromNativeSeparators(path);
}

// The masked fields read "0x" while nothing is typed: a field without a hex
// digit counts as empty.
bool hasHexDigit(const QString &masked)
{
    static const QRegularExpression digit(QStringLiteral("[0-9A-Fa-f]"));
    // mid(2) skips the fixed "0x", whose "0" would otherwise count as a typed digit: "0x" leaves
    // "" and is empty, "0x1A" leaves "1A" and is not.
    return digit.match(masked.mid(2)).hasMatch();
}

// The adb and fastboot entries have rules of their own in the tool table: their names cannot be
// edited, their rows cannot be removed, and an empty path stands for the default command.
bool isFixedTool(const QString &id)
{
    return id == AdbFlashCommand::toolId() || id == FastbootFlashCommand::toolId();
}

QString folderPath(const QString &text)
{
    // Makes the stored path independent of the folder the program is started in. A relative text
    // is resolved against the current directory, and an empty one becomes the current directory
    // itself.
    return QDir(text).absolutePath();
}

} // namespace

AppOptions::AppOptions(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_AppOptions)
    , m_lastFolder(QDir(QDir::home().absoluteFilePath(QStringLiteral(".flasher"))).absolutePath())
    , m_toolsModel(new QStandardItemModel(0, 2))
    , m_toolsDelegate(nullptr)
{
    // The model is made without a parent and is therefore deleted by hand in the destructor.
    ui->setupUi(this);

    // The number attached to each item is the DefaultResponse value: loading finds the item by it
    // and saving casts it back. The texts and their order may change, the numbers must stay in
    // step with the enumeration.
    ui->comboBox_pendingEventResponse->clear();
    ui->comboBox_pendingEventResponse->addItem(tr("Ask before flash"), 0);
    ui->comboBox_pendingEventResponse->addItem(tr("Always flash (Disable check)"), 1);
    ui->comboBox_pendingEventResponse->addItem(tr("Always cancel flash"), 2);

    m_toolsModel->setHorizontalHeaderLabels({tr("Tool name"), tr("Executable path")});
    QTableView *table = ui->m_pkExternalToolsTable;
    table->setModel(m_toolsModel);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_toolsDelegate = new FileBrowserDelegate(table);
    m_toolsDelegate->setKeyColumn(0);
    m_toolsDelegate->setFileBrowserColumn(1);
    m_toolsDelegate->setStyleCallback(&setExternalToolStyle);
    // A Linux program usually has no extension.
    m_toolsDelegate->setFileFilters(tr("Tools (*);;Windows tools (*.exe)"));
    table->setItemDelegate(m_toolsDelegate);

    // "0" and "x" are placeholders in Qt's mask language, so both are escaped to stand for
    // themselves. Each H takes one hex digit, four for the vendor id and eight for the flags, and
    // "_" is displayed where a digit has not been typed.
    ui->lineEdit_fastbootVendorID->setInputMask(QStringLiteral("\\0\\xHHHH;_"));
    ui->gpFlags->setInputMask(QStringLiteral("\\0\\xHHHHHHHH;_"));

    connect(ui->checkBox_removeHistory, &QCheckBox::toggled, ui->checkBox_removeHistoryAsk,
            &QWidget::setEnabled);
    connect(ui->checkBox_removeHistory, &QCheckBox::toggled, ui->spinBox_removeHistoryAge,
            &QWidget::setEnabled);
    for (QSpinBox *box : {ui->ipByte1, ui->ipByte2, ui->ipByte3, ui->ipByte4Min, ui->ipByte4Max})
        connect(ui->checkBox_ipScan, &QCheckBox::toggled, box, &QWidget::setEnabled);

    // Needs the combo box items, the tool model and the input masks set up above: findData()
    // searches the items, and setText() fits its text to the mask in force.
    loadAllOptions();

    // Hidden widgets still exist, so loading and restoring can go on setting them, as they do with
    // checkBox_alwaysUnzipArtifactory.
    ui->groupBox_autoupdater->hide();
    ui->groupBox_configFile->hide();
    ui->groupBox_cacheManagement->hide();
    ui->checkBox_alwaysUnzipArtifactory->hide();
    ui->widget_crashinfo->hide();

    ui->widgetRemoveHistory->setToolTip(
        tr("Cache will be purged only if its size exceed %1 GB")
            .arg(FMConst::MAX_CACHE_SIZE.load() / (Q_INT64_C(1024) * 1024 * 1024)));
    // The label's own text is the pattern for arg(). Its place marker is used up here, so this can
    // work just once per dialog.
    ui->label_parallelDownloads->setText(
        ui->label_parallelDownloads->text().arg(QThread::idealThreadCount()));
    ui->checkBox_usbScanOnPlug->setToolTip(
        tr("Brimwell uses system device events to trigger the usb scans"));

    // These slots do not follow the on_<object>_<signal> pattern, by which setupUi() connects
    // others such as on_buttonRestore_clicked(), so they are connected by hand. Renaming a widget
    // or slot of the pattern kind cuts its connection without a compile error.
    connect(ui->m_pkAddTool, &QToolButton::clicked, this, &AppOptions::onAddTool);
    connect(ui->m_pkRemoveTool, &QToolButton::clicked, this, &AppOptions::onRemoveTool);
    connect(ui->labelLogSeeDocumentation, &QLabel::linkActivated, this,
            &AppOptions::showDocumentation);
    connect(ui->m_pkChangeCommandTemplateDir, &QPushButton::clicked, this,
            &AppOptions::onChangeCommandTemplateDir);
    ui->tabOptions->setCurrentWidget(ui->tabGeneral);
}

AppOptions::~AppOptions()
{
    // The table is a child of the dialog and outlives this body, since the base class deletes it
    // later. It is therefore detached from the model before the model goes, and while ui can still
    // be used to reach it; deleting ui frees the structure of pointers, not the widgets.
    ui->m_pkExternalToolsTable->setModel(nullptr);
    delete m_toolsDelegate;
    delete ui;
    delete m_toolsModel;
}

void AppOptions::showEvent(QShowEvent *event)
{
    // A dialog that is shown again starts on the General tab, not on the one last used. The fields
    // are not reloaded here, so they keep what they held.
    ui->tabOptions->setCurrentWidget(ui->tabGeneral);
    QDialog::showEvent(event);
}

void AppOptions::accept()
{
    // Write failures are reported in the log and not returned, so the dialog closes whether or not
    // everything could be stored.
    saveAllOptions();
    QDialog::accept();
}

void AppOptions::on_buttonRestore_clicked()
{
    restoreAllOptions();
}

// --- Loading, saving, defaults ---------------------------------------------------------

void AppOptions::loadAllOptions()
{
    qDebug() << "loadAllOptions()" << ToolConst::defaultOptionName;
    // Has to run before the reads below. Values from the file are taken without a fallback, so a
    // missing key would show as an empty text, 0 or a cleared box.
    ToolConst::Init();
    fillToolTable();

    ui->checkBox_forceSparsing->setChecked(FMConst::FORCE_FASTBOOT_SPARSING);
    ui->spinBox_sparsingSize->setValue(FMConst::FASTBOOT_SPARSING_SIZE);
    ui->checkBox_forceFastbootVendorID->setChecked(FMConst::FORCE_FASTBOOT_VENDOR_ID);
    ui->lineEdit_fastbootVendorID->setText(FMConst::FASTBOOT_VENDOR_ID.get());
    // The limit is applied while the value is still 64 bits wide: a stored 5000000000 becomes
    // 3600000, where a direct cast to int could not hold it.
    ui->spinBox_commandDelay->setValue(int(qMin<quint64>(FMConst::COMMAND_DELAY, 3600000)));

    // Init() has just written every missing key, so each one is there.
    IniFileSnapshot snapshot(ToolConst::defaultOptionName);
    // This refers into the snapshot, which must stay alive until the last read from it.
    QSettings &file = snapshot.settings();
    ui->cacheDir->setText(file.value(ToolConst::KEY_CONFIGURATION_DIR).toString());
    ui->downloadDir->setText(file.value(ToolConst::KEY_DOWNLOAD_DIR).toString());
    ui->checkBoxForceGPFlag->setChecked(file.value(FMConst::KEY_FORCE_GPFLAG).toBool());
    ui->gpFlags->setText(file.value(FMConst::KEY_GPFLAG).toString());
    ui->checkBox_alwaysUnzip->setChecked(file.value(FMConst::KEY_ALWAYS_UNZIP).toBool());
    ui->checkBox_alwaysUnzipArtifactory->setChecked(
        file.value(FMConst::KEY_ALWAYS_UNZIP_ARTIFACTORY).toBool());
    // Every stored number except 0 ticks the box. Saving writes either FM_BEHAVIOR_NORMAL or
    // FM_BEHAVIOR_NO_POLL, so a third value is replaced at the next save.
    ui->checkBox_pollDeviceInfoOnDetection->setChecked(
        file.value(ToolConst::KEY_TOOL_BEHAVIOR).toInt() != 0);
    ui->checkBox_removeUnzippedDirs->setChecked(
        file.value(FMConst::KEY_REMOVE_UNZIPPED_DIR).toBool());
    const bool removeHistory = file.value(FMConst::KEY_REMOVE_HISTORY_FLAG).toBool();
    ui->checkBox_removeHistory->setChecked(removeHistory);
    // toggled is emitted only when the state changes, so unchecking a box that is already
    // unchecked would leave the dependent fields as the form made them. Hence the explicit calls
    // here, and for the address boxes further down.
    ui->checkBox_removeHistoryAsk->setEnabled(removeHistory);
    ui->spinBox_removeHistoryAge->setEnabled(removeHistory);
    ui->checkBox_removeHistoryAsk->setChecked(file.value(FMConst::KEY_REMOVE_HISTORY_ASK).toBool());
    ui->spinBox_removeHistoryAge->setValue(file.value(FMConst::KEY_REMOVE_HISTORY_AGE).toInt());
    ui->checkBox_reloadLocalTabFlashFile->setChecked(
        file.value(ToolConst::KEY_RELOAD_LOCAL_TAB_SETTING).toBool());
    ui->checkBox_reloadEditorTabFlashFile->setChecked(
        file.value(ToolConst::KEY_RELOAD_EDITOR_TAB_SETTING).toBool());

    ui->lineEditRemoteAutoUpdateFile->setText(ToolConst::xmlRemoteAutoUpdateFile.get());
    ui->spinBox_parallelDownloads->setValue(ToolConst::parallelDownloads_);
    ui->checkBox_usbScanOnPlug->setChecked(ToolConst::isScanOnPlugEnabled());
    ui->lineEdit_usbmap->setText(FMConst::USB_MAP_FILE.get());
    ui->groupBox_usbmap->setChecked(FMConst::USB_MAP_ENABLED);
    showIpRange();
    ui->checkBox_ipScan->setChecked(FMConst::scanEthernetDevices);
    for (QSpinBox *box : {ui->ipByte1, ui->ipByte2, ui->ipByte3, ui->ipByte4Min, ui->ipByte4Max})
        box->setEnabled(ui->checkBox_ipScan->isChecked());
    showLogFiles();
    ui->groupBoxStatusServer->setChecked(ToolConst::statusServerEnabled());
    ui->lineEditStatusServerAddress->setText(ToolConst::statusServerListenAddress());
    ui->spinBoxStatusServerPort->setValue(ToolConst::statusServerListenPort());
    ui->spinBoxStatusServerClients->setValue(ToolConst::statusServerMaxClients());
    const int response = ui->comboBox_pendingEventResponse->findData(
        static_cast<int>(ToolConst::pendingLogsResponse()));
    // findData() gives -1 for a response that has no item. qMax() turns that into 0, the "Ask
    // before flash" entry, so the combo box is never left without a choice.
    ui->comboBox_pendingEventResponse->setCurrentIndex(qMax(0, response));
    ui->m_pkCommandTemplateDir->setText(ToolConst::getUserCommandTemplatesDirectory());
}

void AppOptions::showIpRange()
{
    // The range is three fixed leading bytes plus a first and a last value for the fourth, all
    // returned through reference parameters. It is read from the stored state, so a caller that
    // changes the range must store it first.
    unsigned char a = 0, b = 0, c = 0, first = 0, last = 0;
    FMConst::deviceEthernetIpRange(a, b, c, first, last);
    ui->ipByte1->setValue(a);
    ui->ipByte2->setValue(b);
    ui->ipByte3->setValue(c);
    ui->ipByte4Min->setValue(first);
    ui->ipByte4Max->setValue(last);
}

// Shared by loading and restoring. It reads the FMConst variables, so restoreAllOptions() has to
// call the ToolConst setters before it for the fields to show the defaults.
void AppOptions::showLogFiles()
{
    ui->flashLogResultGroup->setChecked(FMConst::flashLogResultEnabled_);
    ui->lineEditLogDirectory->setText(nativePath(FMConst::logDirectory_.get()));
    ui->lineEditFlashLogResultPattern->setText(
        nativePath(FMConst::flashLogResultFileNamePattern_.get()));
    ui->textEditFlashLogResultContent->setPlainText(FMConst::flashLogResultContent_.get());
    ui->checkBoxFlashLogResultAppend->setChecked(FMConst::flashLogResultAppend_);
    ui->applicationLogGroup->setChecked(FMConst::applicationLogEnabled_);
    ui->lineEditApplicationLogPattern->setText(
        nativePath(FMConst::applicationLogFileNamePattern_.get()));
}

void AppOptions::saveAllOptions()
{
    qDebug() << "saveAllOptions()" << ToolConst::defaultOptionName;

    // Returns the absolute path even when the folder cannot be created: the failure is logged, and
    // the path is still used and stored. mkpath() also succeeds for a folder that already exists.
    const auto useFolder = [](const QString &text) {
        const QString path = folderPath(text);
        if (!QDir().mkpath(path))
            warn(QStringLiteral("Cannot create the folder %1").arg(path));
        return path;
    };
    const QString cacheDir = useFolder(ui->cacheDir->text());
    const QString downloadDir = useFolder(ui->downloadDir->text());
    ToolConst::onUsingConfigCacheDirName = cacheDir;
    ToolConst::onUsingDownloadDirName = downloadDir;
    ToolConst::xmlRemoteAutoUpdateFile = ui->lineEditRemoteAutoUpdateFile->text();

    commitToolTable();
    // Comes after commitToolTable() has saved the tool paths to the tools' own file; entries with
    // these two names are then taken out of the option file.
    removeOptions({QStringLiteral("FASTBOOT"), QStringLiteral("ADB")});

    // The default is put into the field itself, because both the variable set next and the file
    // entry written further down read the field.
    if (!hasHexDigit(ui->gpFlags->text()))
        ui->gpFlags->setText(FMConst::DEFAULT_GP_FLAG);
    FMConst::USER_GP_FLAG = ui->gpFlags->text();
    FMConst::ALWAYS_UNZIP_FLAG = ui->checkBox_alwaysUnzip->isChecked();

    // One choice serves three places: the variable, the engine if it is already running, and the
    // option file below.
    const auto behavior = ui->checkBox_pollDeviceInfoOnDetection->isChecked()
                              ? FMConst::FM_BEHAVIOR_NORMAL
                              : FMConst::FM_BEHAVIOR_NO_POLL;
    ToolConst::TOOL_BEHAVIOR = behavior;
    // Null before the engine exists; the engine reads the behaviour atomically.
    if (FlashManager *engine = FMConst::glob_flash_manager.load())
        engine->setFlashManagerBehavior(behavior);

    ToolConst::RELOAD_LOCAL_TAB_SETTINGS = ui->checkBox_reloadLocalTabFlashFile->isChecked();
    ToolConst::RELOAD_EDITOR_TAB_SETTINGS = ui->checkBox_reloadEditorTabFlashFile->isChecked();
    FMConst::REMOVE_UNZIPPED_DIR_FLAG = ui->checkBox_removeUnzippedDirs->isChecked();
    FMConst::USB_MAP_ENABLED = ui->groupBox_usbmap->isChecked();
    FMConst::USB_MAP_FILE = ui->lineEdit_usbmap->text();
    FMConst::scanEthernetDevices = ui->checkBox_ipScan->isChecked();

    // One call means one save of the file for the whole group. The two folders go in as the
    // absolute paths from useFolder(), not as they were typed.
    writeOptions({
        {ToolConst::KEY_CONFIGURATION_DIR, cacheDir},
        {ToolConst::KEY_DOWNLOAD_DIR, downloadDir},
        {ToolConst::KEY_REMOTE_AUTO_UPDATE_XML_FILE, ui->lineEditRemoteAutoUpdateFile->text()},
        {FMConst::KEY_FORCE_FASTBOOT_SPARSING, ui->checkBox_forceSparsing->isChecked()},
        {FMConst::KEY_FASTBOOT_SPARSING_SIZE, ui->spinBox_sparsingSize->value()},
        {FMConst::KEY_FORCE_FASTBOOT_VENDOR_ID, ui->checkBox_forceFastbootVendorID->isChecked()},
        {FMConst::KEY_FASTBOOT_VENDOR_ID, ui->lineEdit_fastbootVendorID->text()},
        {FMConst::KEY_COMMAND_DELAY, qulonglong(ui->spinBox_commandDelay->value())},
        {FMConst::KEY_FORCE_GPFLAG, ui->checkBoxForceGPFlag->isChecked()},
        {FMConst::KEY_GPFLAG, ui->gpFlags->text()},
        {FMConst::KEY_ALWAYS_UNZIP, ui->checkBox_alwaysUnzip->isChecked()},
        {ToolConst::KEY_TOOL_BEHAVIOR, int(behavior)},
        {ToolConst::KEY_RELOAD_LOCAL_TAB_SETTING, ui->checkBox_reloadLocalTabFlashFile->isChecked()},
        {ToolConst::KEY_RELOAD_EDITOR_TAB_SETTING,
         ui->checkBox_reloadEditorTabFlashFile->isChecked()},
        {FMConst::KEY_REMOVE_UNZIPPED_DIR, ui->checkBox_removeUnzippedDirs->isChecked()},
        {FMConst::KEY_USB_MAP_ENABLED, ui->groupBox_usbmap->isChecked()},
        {FMConst::KEY_USB_MAP_FILE, ui->lineEdit_usbmap->text()},
        {FMConst::KEY_SCAN_ETHERNET_DEVICES, ui->checkBox_ipScan->isChecked()},
    });

    // Applies the choice to the running program at once. Without the clear(), a map loaded earlier
    // would stay in force after the box is unticked.
    if (ui->groupBox_usbmap->isChecked())
        Singleton<UsbPortMap>::instance()->loadConfigFile(ui->lineEdit_usbmap->text());
    else
        Singleton<UsbPortMap>::instance()->clear();

    ToolConst::setScanOnPlugEnabled(ui->checkBox_usbScanOnPlug->isChecked());
    // The casts keep just the low bits: 256 would become 0 in a quint8, and 65536 would become 0
    // in the quint16 casts further down. The ranges of the spin boxes therefore have to end at 255
    // and 65535 at the latest.
    ToolConst::setDeviceEthernetIpRange(quint8(ui->ipByte1->value()), quint8(ui->ipByte2->value()),
                                        quint8(ui->ipByte3->value()),
                                        quint8(ui->ipByte4Min->value()),
                                        quint8(ui->ipByte4Max->value()));

    ToolConst::setFlashLogResultEnabled(ui->flashLogResultGroup->isChecked());
    ToolConst::setLogDirectory(slashPath(ui->lineEditLogDirectory->text()));
    ToolConst::setFlashLogResultFileNamePattern(slashPath(ui->lineEditFlashLogResultPattern->text()));
    ToolConst::setFlashLogResultContent(ui->textEditFlashLogResultContent->toPlainText());
    ToolConst::setFlashLogResultAppend(ui->checkBoxFlashLogResultAppend->isChecked());
    ToolConst::setApplicationLog(ui->applicationLogGroup->isChecked(),
                                 slashPath(ui->lineEditApplicationLogPattern->text()));

    // Stored only: the server reads them at the next start.
    ToolConst::setStatusServerEnabled(ui->groupBoxStatusServer->isChecked());
    ToolConst::setStatusServerListenAddress(ui->lineEditStatusServerAddress->text());
    ToolConst::setStatusServerListenPort(quint16(ui->spinBoxStatusServerPort->value()));
    ToolConst::setStatusServerMaxClients(quint16(ui->spinBoxStatusServerClients->value()));

    // Takes the number attached to the item and not its position; "Always cancel flash" gives 2.
    // With no current item the data is invalid and toInt() gives 0, the number of "Ask before
    // flash".
    ToolConst::setPendingLogsResponse(static_cast<DefaultResponse>(
        ui->comboBox_pendingEventResponse->currentData().toInt()));
    ToolConst::setUserCommandTemplatesDirectory(ui->m_pkCommandTemplateDir->text());

    // Stays behind writeOptions(): the sparsing options, the vendor id and the command delay were
    // put only into the file above, and this method does not assign their FMConst variables.
    ToolConst::Init();
}

// Each default has to reach its widget before the closing saveAllOptions(), which takes its values
// from the widgets. A default set only in a variable or in the file would be overwritten there by
// whatever the field still shows.
void AppOptions::restoreAllOptions()
{
    ui->buttonRestore->setEnabled(false);
    ui->checkBoxForceGPFlag->setChecked(false);

    ui->checkBox_alwaysUnzip->setChecked(FMConst::DEFAULT_ALWAYS_UNZIP_FLAG);
    ui->checkBox_alwaysUnzipArtifactory->setChecked(FMConst::DEFAULT_ALWAYS_UNZIP_FLAG_ARTIFACTORY);
    ui->checkBox_pollDeviceInfoOnDetection->setChecked(true);
    ui->checkBox_removeUnzippedDirs->setChecked(FMConst::DEFAULT_REMOVE_UNZIPPED_DIR_FLAG);
    ui->checkBox_reloadLocalTabFlashFile->setChecked(ToolConst::DEFAULT_RELOAD_LOCAL_TAB_SETTINGS);
    ui->checkBox_reloadEditorTabFlashFile->setChecked(ToolConst::DEFAULT_RELOAD_EDITOR_TAB_SETTINGS);
    FMConst::ALWAYS_UNZIP_FLAG = FMConst::DEFAULT_ALWAYS_UNZIP_FLAG;
    FMConst::ALWAYS_UNZIP_FLAG_ARTIFACTORY = FMConst::DEFAULT_ALWAYS_UNZIP_FLAG_ARTIFACTORY;
    ToolConst::TOOL_BEHAVIOR = FMConst::FM_BEHAVIOR_NORMAL;
    FMConst::REMOVE_UNZIPPED_DIR_FLAG = FMConst::DEFAULT_REMOVE_UNZIPPED_DIR_FLAG;
    ToolConst::RELOAD_LOCAL_TAB_SETTINGS = ToolConst::DEFAULT_RELOAD_LOCAL_TAB_SETTINGS;
    ToolConst::RELOAD_EDITOR_TAB_SETTINGS = ToolConst::DEFAULT_RELOAD_EDITOR_TAB_SETTINGS;
    FMConst::COMMAND_DELAY = 0;
    ToolConst::xmlRemoteAutoUpdateFile = ToolConst::defaultXmlRemoteAutoUpdateFile;
    FMConst::USB_MAP_ENABLED = false;
    FMConst::USB_MAP_FILE = QString();
    // Most of these keys are written once more by saveAllOptions() at the end.
    // KEY_ALWAYS_UNZIP_ARTIFACTORY is not among the keys it writes, so its default has to be
    // stored here.
    writeOptions({
        {FMConst::KEY_ALWAYS_UNZIP, FMConst::DEFAULT_ALWAYS_UNZIP_FLAG},
        {FMConst::KEY_ALWAYS_UNZIP_ARTIFACTORY, FMConst::DEFAULT_ALWAYS_UNZIP_FLAG_ARTIFACTORY},
        {ToolConst::KEY_TOOL_BEHAVIOR, int(FMConst::FM_BEHAVIOR_NORMAL)},
        {FMConst::KEY_REMOVE_UNZIPPED_DIR, FMConst::DEFAULT_REMOVE_UNZIPPED_DIR_FLAG},
        {ToolConst::KEY_RELOAD_LOCAL_TAB_SETTING, ToolConst::DEFAULT_RELOAD_LOCAL_TAB_SETTINGS},
        {ToolConst::KEY_RELOAD_EDITOR_TAB_SETTING, ToolConst::DEFAULT_RELOAD_EDITOR_TAB_SETTINGS},
        {ToolConst::KEY_REMOTE_AUTO_UPDATE_XML_FILE, ToolConst::defaultXmlRemoteAutoUpdateFile},
        {FMConst::KEY_USB_MAP_ENABLED, false},
        {FMConst::KEY_USB_MAP_FILE, QString()},
    });

    ui->downloadDir->setText(ToolConst::defaultDownloadDirName);
    ui->cacheDir->setText(ToolConst::defaultConfigCacheDirName);
    resetToolTable();

    ui->checkBox_forceSparsing->setChecked(FMConst::DEFAULT_FORCE_FASTBOOT_SPARSING);
    ui->spinBox_sparsingSize->setValue(FMConst::DEFAULT_FASTBOOT_SPARSING_SIZE);
    ui->checkBox_forceFastbootVendorID->setChecked(FMConst::DEFAULT_FORCE_FASTBOOT_VENDOR_ID);
    ui->lineEdit_fastbootVendorID->setText(FMConst::DEFAULT_FASTBOOT_VENDOR_ID);
    ui->spinBox_commandDelay->setValue(0);
    ui->gpFlags->setText(FMConst::DEFAULT_GP_FLAG);
    ui->lineEditRemoteAutoUpdateFile->setText(ToolConst::defaultXmlRemoteAutoUpdateFile);

    ToolConst::setScanOnPlugEnabled(true);
    ui->checkBox_usbScanOnPlug->setChecked(true);

    ToolConst::setEthernetEnabled(false);
    // The range is stored before showIpRange() reads it back into the five boxes, from which
    // saveAllOptions() takes it again.
    ToolConst::setDeviceEthernetIpRange(FMConst::defaultDeviceEthernetIpRange);
    ui->checkBox_ipScan->setChecked(ToolConst::isEthernetEnabled());
    showIpRange();

    ToolConst::setFlashLogResultAppend(false);
    ToolConst::setApplicationLog(false, FMConst::defaultApplicationLogFileNamePattern);
    ToolConst::setFlashLogResultContent(FMConst::defaultFlashLogResultContent);
    ToolConst::setLogDirectory(FMConst::defaultLogDirectory);
    ToolConst::setFlashLogResultEnabled(false);
    ToolConst::setFlashLogResultFileNamePattern(FMConst::defaultFlashLogResultFileNamePattern);
    showLogFiles();

    ui->groupBoxStatusServer->setChecked(ToolConst::defaultStatusServerEnabled);
    ui->lineEditStatusServerAddress->setText(ToolConst::defaultStatusServerListenAddress);
    ui->spinBoxStatusServerPort->setValue(ToolConst::defaultStatusServerListenPort);
    ui->spinBoxStatusServerClients->setValue(ToolConst::defaultStatusServerMaxClients);

    ui->groupBox_usbmap->setChecked(false);
    ui->lineEdit_usbmap->setText(QString());
    ui->comboBox_pendingEventResponse->setCurrentIndex(
        ui->comboBox_pendingEventResponse->findData(static_cast<int>(DefaultResponse::Ask)));
    ui->m_pkCommandTemplateDir->setText(ToolConst::defaultUserCommandTemplatesDirectory);

    // Also creates the default folders if needed and commits the reset tool table, so restoring
    // needs no separate step for either.
    saveAllOptions();
    ui->buttonRestore->setEnabled(true);
}

// --- Tool table ------------------------------------------------------------------------

void AppOptions::appendToolRow(const QString &id, const QString &path)
{
    auto *name = new QStandardItem(id);
    // The flag does two jobs: it locks the name in the table, and onRemoveTool() takes a name that
    // cannot be edited as the sign of a row that must stay.
    if (isFixedTool(id))
        name->setEditable(false);
    m_toolsModel->appendRow({name, new QStandardItem(path)});
}

// Discards whatever the table held, including edits not yet committed. The rows come out sorted by
// name, the order in which a QMap is walked.
void AppOptions::fillToolTable()
{
    m_toolsModel->removeRows(0, m_toolsModel->rowCount());
    const QMap<QString, QString> tools = FMConst::getExternalToolManager()->getTools();
    for (auto it = tools.cbegin(); it != tools.cend(); ++it)
        appendToolRow(it.key(), it.value());
}

// Changes the model alone. Other tools leave the manager when commitToolTable() next runs and no
// longer finds their names in the table.
void AppOptions::resetToolTable()
{
    m_toolsModel->removeRows(0, m_toolsModel->rowCount());
    appendToolRow(FastbootFlashCommand::toolId(), FMConst::defaultFastbootCmd());
    appendToolRow(AdbFlashCommand::toolId(), FMConst::defaultAdbCmd());
}

void AppOptions::commitToolTable()
{
    QTableView *table = ui->m_pkExternalToolsTable;
    // Moving the current cell away and back makes the view commit an open editor to the model.
    // Otherwise a text still being typed when the dialog is accepted would be missing from the
    // rows read below.
    const QModelIndex current = table->currentIndex();
    table->setCurrentIndex(QModelIndex());
    table->setCurrentIndex(current);

    ExternalToolManager *tools = FMConst::getExternalToolManager();
    const QMap<QString, QString> before = tools->getTools();
    // Starts with every known name, and each row that is stored strikes out its own; what remains
    // was deleted or renamed. If "foo" is renamed to "bar", "bar" is set, "foo" stays in the set
    // and is removed afterwards.
    QSet<QString> gone(before.keyBegin(), before.keyEnd());
    for (int row = 0; row < m_toolsModel->rowCount(); ++row) {
        const QString name = m_toolsModel->item(row, 0) ? m_toolsModel->item(row, 0)->text()
                                                        : QString();
        QString path = m_toolsModel->item(row, 1) ? m_toolsModel->item(row, 1)->text() : QString();
        // An empty path means the default command for adb and fastboot. Any other row is skipped
        // with its name left in the set, so clearing a tool's path removes the tool.
        if (path.isEmpty()) {
            if (name == AdbFlashCommand::toolId())
                path = FMConst::defaultAdbCmd();
            else if (name == FastbootFlashCommand::toolId())
                path = FMConst::defaultFastbootCmd();
            else
                continue;
        }
        if (name.isEmpty())
            continue;
        // With one name in two rows, setTool() is called for both, the lower row last.
        tools->setTool(name, path);
        gone.remove(name);
    }
    for (const QString &id : std::as_const(gone)) {
        // adb and fastboot stay, whatever the table held.
        if (!isFixedTool(id))
            tools->removeTool(id);
    }
    // Saving and registering follow the removals, so both work on the finished set of tools.
    tools->saveFile(FMConst::defaultExternalToolsSettingsFileName);
    tools->registerTools();
}

void AppOptions::onAddTool()
{
    // Adds an empty row and opens its name for typing. If the name or the path is still empty at
    // the next save, commitToolTable() does not store the row as a new tool.
    m_toolsModel->appendRow({new QStandardItem, new QStandardItem});
    const QModelIndex name = m_toolsModel->index(m_toolsModel->rowCount() - 1, 0);
    ui->m_pkExternalToolsTable->setCurrentIndex(name);
    ui->m_pkExternalToolsTable->edit(name);
}

void AppOptions::onRemoveTool()
{
    // Whole rows are selected, so a row appears once for each of its cells, and each removal
    // shifts the rows below. With rows 2 and 3 selected, removing row 2 invalidates its other
    // index and moves row 3 up to 2; persistent indexes follow both changes, plain ones would not.
    QList<QPersistentModelIndex> selected;
    const QModelIndexList indexes = ui->m_pkExternalToolsTable->selectionModel()->selectedIndexes();
    for (const QModelIndex &index : indexes)
        selected << QPersistentModelIndex(index);
    for (const QPersistentModelIndex &index : std::as_const(selected)) {
        // This is the second cell of a row that an earlier turn of the loop has already removed.
        if (!index.isValid())
            continue;
        QStandardItem *name = m_toolsModel->item(index.row(), 0);
        if (name && name->isEditable())
            m_toolsModel->removeRow(index.row());
    }
}

// Marks a row by the first case that fits: no path, a path that cannot be run, or a name that is
// also an internal tool's. The path and name are looked up from the row, whichever column is being
// drawn, so every cell of the row gets the same verdict.
void setExternalToolStyle(QStyleOptionViewItem *option, const QModelIndex &index)
{
    const QString path = index.sibling(index.row(), 1).data().toString();
    if (path.isEmpty()) {
        option->font.setStrikeOut(true);
        return;
    }
    if (!FMConst::isRunnableProgram(path)) {
        option->palette.setColor(QPalette::Text, Qt::red);
        option->font.setWeight(QFont::Bold);
        return;
    }
    const QString name = index.sibling(index.row(), 0).data().toString();
    // Reached only with a runnable path. adb and fastboot are left out, so they keep the normal
    // colour even if the internal list names them.
    if (!isFixedTool(name) && ExternalToolManager::getInternalTools().contains(name))
        option->palette.setColor(QPalette::Text, QColor(253, 184, 19));
}

// --- Folders ---------------------------------------------------------------------------

QString AppOptions::selectDir(const QString &title, QString startFolder)
{
    // An empty field starts the chooser in the folder picked last in this dialog, or in ".flasher"
    // under the home folder when none has been picked yet.
    if (startFolder.isEmpty())
        startFolder = m_lastFolder;
    const QString chosen = FileChooser::getExistingDirectory(this, title, startFolder);
    // An empty result means that nothing was chosen; the remembered folder is then kept.
    if (chosen.isEmpty())
        return QString();
    m_lastFolder = QDir(chosen).absolutePath();
    return m_lastFolder;
}

void AppOptions::changeFolderOf(QLineEdit *field, const QString &title)
{
    // Changes the field alone. The new folder is stored and takes effect with the next
    // saveAllOptions().
    const QString chosen = selectDir(title, field->text());
    if (!chosen.isEmpty())
        field->setText(chosen);
}

void AppOptions::on_changeCacheDir_clicked()
{
    changeFolderOf(ui->cacheDir, tr("Select cache directory"));
}

void AppOptions::on_changeDownloadDir_clicked()
{
    changeFolderOf(ui->downloadDir, tr("Select download directory"));
}

void AppOptions::onChangeCommandTemplateDir()
{
    changeFolderOf(ui->m_pkCommandTemplateDir, tr("Select command templates directory"));
}

void AppOptions::on_browseFlashLogDirectory_clicked()
{
    changeFolderOf(ui->lineEditLogDirectory, tr("Select flash log directory"));
}

void AppOptions::on_pushButton_browse_usbmap_clicked()
{
    const QString file = FileChooser::getOpenFileName(this, tr("USB Port Map config file"),
                                                      QDir::homePath(), tr("ini files (*.ini)"));
    // The map file is not read here; saveAllOptions() loads it, and only while its group box is
    // ticked.
    if (!file.isEmpty())
        ui->lineEdit_usbmap->setText(file);
}

// Returns an empty text when the folder may be emptied, otherwise the rest of a sentence for
// emptyFolder() to show. The blank test comes first because Qt also counts an empty path as
// relative, which would give the less helpful reason.
QString refusedCleanUpReason(const QString &folder)
{
    if (folder.trimmed().isEmpty())
        return QStringLiteral("no folder is set");
    if (QDir::isRelativePath(folder))
        return QStringLiteral("the path is relative");
    const QString clean = QDir::cleanPath(folder);
    // cleanPath() works on the text alone, so "/a/b/.." becomes "/a", while the canonical path
    // also resolves links and catches a link that leads to the home folder. It is empty when the
    // folder does not exist.
    const QString canonical = QFileInfo(clean).canonicalFilePath();
    const QString home = QDir::home().canonicalPath();
    for (const QString &path : {clean, canonical}) {
        if (path == QDir::rootPath())
            return QStringLiteral("it is the root folder");
        // Without the isEmpty() test, a home folder that cannot be resolved would give an empty
        // text equal to the empty canonical path of a missing folder, which would then be reported
        // as the home folder.
        if (path == QDir::cleanPath(QDir::homePath()) || (!home.isEmpty() && path == home))
            return QStringLiteral("it is the home folder");
    }
    return QString();
}

// Callers pass the text now in the field, so this acts on an edited path even before it is saved.
// A refused folder is not touched and the user is told why.
void AppOptions::emptyFolder(const QString &folder, const QString &succeeded,
                             const QString &failed)
{
    const QString title = QCoreApplication::applicationName();
    const QString reason = refusedCleanUpReason(folder);
    if (!reason.isEmpty()) {
        QMessageBox::critical(this, title,
                              tr("The folder \"%1\" is not emptied: %2.").arg(folder, reason),
                              QMessageBox::Ok);
        return;
    }
    if (FileManager2::removeDir(folder, false))
        QMessageBox::information(this, title, succeeded, QMessageBox::Ok);
    else
        QMessageBox::critical(this, title, failed, QMessageBox::Ok);
}

void AppOptions::on_deleteCacheDir_clicked()
{
    emptyFolder(ui->cacheDir->text(), tr("Delete configuration directory succeed"),
                tr("Delete configuration directory failed\nSome content may have been deleted"));
}

void AppOptions::on_deleteDownloadDir_clicked()
{
    emptyFolder(ui->downloadDir->text(), tr("Delete download directory succeed"),
                tr("Delete download directory failed\nSome content may have been deleted"));
}

// --- Template checks -------------------------------------------------------------------

void AppOptions::on_checkFlashLogResultJSon_clicked()
{
    // Checks the text as it stands in the editor, so a template can be tried before it is saved;
    // the result is only shown and does not hold back a later save.
    TemplateCheck::show(this,
                        TemplateCheck::json(ui->textEditFlashLogResultContent->toPlainText()));
}

void AppOptions::on_checkFlashLogResultXML_clicked()
{
    TemplateCheck::show(this, TemplateCheck::xml(ui->textEditFlashLogResultContent->toPlainText()));
}
