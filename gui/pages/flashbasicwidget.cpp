/*
 * Turns a path from the browse button, a drop, the reload button or start-up into a parsed flash
 * file and a current configuration. loadLocalFile takes the path, unpacks an archive and fills the
 * flash file chooser; loadLocalFlashFile parses the chosen file; loadFlashConfigs fills the
 * configuration chooser and sets m_currentConfiguration, which getCurrentFlashFile hands out. The
 * path field is shared state: later steps read the archive path back from it, so it must be set
 * before they run. A successful load puts a watcher on that path, and a change on disk leads back
 * through the reload slot to loadLocalFile.
 */
#include "gui/pages/flashbasicwidget.h"

#include "ui_flashbasicwidget.h"

#include "app/settings/toolconst.h"
#include "core/flashfile/flashfilemanager.h"
#include "core/runtime/filemanager2.h"
#include "core/runtime/fmconst.h"
#include "core/runtime/messagehandler.h"
#include "gui/common/filechooser.h"
#include "gui/widgets/flashgroupsdialog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMessageBox>
#include <QMimeData>
#include <QPixmap>
#include <QPointer>
#include <QSignalBlocker>
#include <QUrl>

namespace {

void log(LOGLEVEL level, const QString &text)
{
    MessageHandler::instance()->logMessage(level, text);
}

// Enough to tell one save from the next: a notice that finds the same state
// belongs to a save already asked about.
QString fileState(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("missing");
    // Modification time in milliseconds and size: 1700000000000 ms and 5120 bytes give
    // "1700000000000/5120". A deleted file reads "missing" instead, so a deletion counts as a
    // change too.
    return QString::number(info.lastModified().toMSecsSinceEpoch()) + QLatin1Char('/') +
           QString::number(info.size());
}

bool isArchive(const QString &path)
{
    return FileManager2::getFileType(path) == FileManager2::FILE_TYPE_ARCHIVE;
}

// The local path of the drag's first URL; empty without URLs.
QString draggedPath(const QMimeData *data)
{
    if (!data || !data->hasUrls() || data->urls().isEmpty())
        return QString();
    // toLocalFile gives an empty string for a URL that is not a local file, so a dragged web link
    // ends up the same as a drag without URLs.
    return data->urls().constFirst().toLocalFile();
}

} // namespace

FlashBasicWidget::FlashBasicWidget(QWidget *parent)
    : QWidget(parent)
    , m_ui(new Ui::FlashBasicWidget)
{
    setUp(false);
}

FlashBasicWidget::FlashBasicWidget(bool compact, QWidget *parent)
    : QWidget(parent)
    , m_ui(new Ui::FlashBasicWidget)
{
    setUp(compact);
}

// Shared by both constructors. The compact branch returns before the reload question is created,
// and the null m_reloadQuestion later tells setLocalFileToMonitor and do_localFileChanged to do
// nothing in that variant.
void FlashBasicWidget::setUp(bool compact)
{
    // setupUi also connects the slots named on_object_signal, so renaming such a slot cuts its
    // connection without a compile error.
    m_ui->setupUi(this);
    m_ui->comboBoxCfgs->setEnabled(false);
    m_ui->comboBoxCfgs->clear();
    m_browseFolder = ToolConst::onUsingDownloadDirName;
    m_ui->widgetProgressBar->hide();

    if (compact) {
        m_ui->txtArchive->hide();
        m_ui->browseArchive->hide();
        m_ui->progressBarLabel->hide();
        m_ui->toolButtonReload->hide();
        m_ui->checkArchive->hide();
        m_ui->label_iconTavix->hide();
        m_ui->txtArchive->setAcceptDrops(false);
        // Done after the hiding, since hidden widgets no longer count in the layout's size.
        resize(sizeHint());
        return;
    }

    m_ui->browseArchive->setStyleSheet(m_ui->browseArchive->styleSheet() +
                                       ToolConst::StylePushButtonTavixBlue);
    m_ui->txtArchive->setAcceptDrops(true);
    // A line edit would take a dropped path as plain text; the filter sees the drag events first
    // and turns a drop into a load.
    m_ui->txtArchive->installEventFilter(this);

    m_reloadQuestion = new QMessageBox(this);
    m_reloadQuestion->setIcon(QMessageBox::Warning);
    m_reloadQuestion->setWindowTitle(QCoreApplication::applicationName());
    m_reloadQuestion->setText(tr("Flash file in local tab has changed on disk since it was "
                                 "loaded.\nDo you want to reload it?"));
    m_reloadQuestion->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    m_reloadQuestion->setDefaultButton(QMessageBox::Yes);
    // Escape or closing the box counts as No, which leaves the loaded file as it is.
    m_reloadQuestion->setEscapeButton(QMessageBox::No);
}

FlashBasicWidget::~FlashBasicWidget()
{
    qDebug() << "destrcutor flashBasicWidget";
    m_flashFile.reset();
    // The watcher is created without a parent, so it must be deleted here; the reload question is
    // a child of the page and goes with it. Deleting m_ui frees just the struct of pointers, as
    // the widgets belong to the page.
    delete m_watcher;
    delete m_ui;
    m_currentConfiguration.reset();
}

// --- Page interface ---------------------------------------------------------------------

FlashConfigurationPtr FlashBasicWidget::getCurrentFlashFile() const
{
    return m_currentConfiguration;
}

QString FlashBasicWidget::getCurrentFlashFileId() const
{
    if (!m_flashFile)
        return QString();
    // The path is the one given to setFileInfo, which is the path shown to the operator and not
    // always the one the file was read from.
    return m_flashFile->getFileInfo() + QStringLiteral(" [") + m_ui->comboBoxCfgs->currentText() +
           QLatin1Char(']');
}

void FlashBasicWidget::mainWindowQuit()
{
    // Without a watcher no change on disk can open the reload question while the program shuts
    // down.
    clearFileSystemWatcher();
}

bool FlashBasicWidget::allowFileDrop(const QString &path) const
{
    if (m_loading)
        return false;
    const FileManager2::FileType type = FileManager2::getFileType(path);
    return type == FileManager2::FILE_TYPE_ARCHIVE || type == FileManager2::FILE_TYPE_FLASH_FILE;
}

void FlashBasicWidget::fileDropped(const QString &path)
{
    if (!m_loading)
        loadLocalFile(path);
}

// --- Loading ----------------------------------------------------------------------------

QString FlashBasicWidget::extractionFolderOf(const QString &archive)
{
    // Must be absolute: loadLocalFlashFile compares it as text with QFileInfo::absolutePath to
    // tell whether a flash file lies in the extraction.
    return QFileInfo(FileManager2::getFileFolder(archive).filePath(
                         FileManager2::getFileBaseName(archive)))
        .absoluteFilePath();
}

// Drops the old file, locks the controls, unpacks if needed, picks a flash file and hands it to
// loadLocalFlashFile. Once m_loading is set, a way out must either call endLoading or have found
// the page deleted; one that forgets it would make the page refuse later loads.
void FlashBasicWidget::loadLocalFile(QString path)
{
    if (m_loading) {
        log(LOGLEVEL::WARNING,
            QStringLiteral("Another file is already loading. Ignore this new load"));
        return;
    }
    m_loading = true;
    // The extraction below runs the event loop: a closing dialog may delete
    // the page meanwhile.
    QPointer<FlashBasicWidget> self(this);
    auto endLoading = [self]() {
        if (self)
            self->m_loading = false;
    };

    // The old configuration and file are dropped before the first signal, so a listener that asks
    // for the current flash file gets null and not the previous one.
    m_currentConfiguration.reset();
    const QFileInfo file(path);
    const QString absolute = file.absoluteFilePath();
    m_browseFolder = file.absolutePath();
    m_ui->txtArchive->setText(QDir::toNativeSeparators(absolute));
    m_flashFile.reset();
    emit flashFileChanged(false);
    emit statusText(QStringLiteral("Loading ") + file.fileName() +
                    QStringLiteral(", please wait ..."));

    m_ui->widgetProgressBar->show();
    m_ui->comboXmlFlashFile->clear();
    // With m_flashFile reset this only empties and disables the configuration chooser.
    loadFlashConfigs();
    m_ui->comboBoxCfgs->setEnabled(false);
    m_ui->browseArchive->setEnabled(false);
    m_ui->comboXmlFlashFile->setEnabled(false);
    m_ui->toolButtonReload->setEnabled(false);
    // Lets the progress bar and the locked controls be painted before the long work starts. Other
    // events run here too, even one that deletes the page, hence the check before a member is
    // touched again.
    QCoreApplication::processEvents();
    if (!self)
        return;

    QString flashFile;
    const FileManager2::FileType type = FileManager2::getFileType(absolute);
    if (type == FileManager2::FILE_TYPE_ARCHIVE) {
        const QString folder = extractionFolderOf(absolute);
        const bool extracted =
            FileManager2::unzipArchiveWithEvents(absolute, folder, FMConst::ALWAYS_UNZIP_FLAG);
        if (!self)
            return;
        // Stays empty both when the extraction failed and when it held no flash file; only the
        // second case is logged below.
        QStringList names;
        if (extracted) {
            // The listing comes in the disk's order; the choice must not.
            names = FileManager2::getFiles(folder, FileManager2::FILE_TYPE_FLASH_FILE);
            std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
                return a.compare(b, Qt::CaseInsensitive) < 0;
            });
        }
        if (!names.isEmpty()) {
            log(LOGLEVEL::DEBUG, QStringLiteral("List of flash files in ") + file.fileName() +
                                     QStringLiteral(" = {") + names.join(QStringLiteral(", ")) +
                                     QLatin1Char('}'));
            // The item text is the bare file name that findText looks for; the item data is the
            // full path, which the configuration slot later uses as the label.
            for (const QString &name : std::as_const(names))
                m_ui->comboXmlFlashFile->addItem(
                    name, QDir::toNativeSeparators(folder + QLatin1Char('/') + name));
            // Order of choice: the remembered name, flash.json, flash.xml, then the first of the
            // sorted list. With Boot.xml, flash.xml and sparse.xml and nothing remembered,
            // flash.json gives -1, flash.xml gives 1, and index 1 is chosen.
            const QString remembered = ToolConst::latestXmlFileInLocal;
            int index = m_ui->comboXmlFlashFile->findText(remembered, Qt::MatchExactly |
                                                                          Qt::MatchCaseSensitive);
            if (remembered.isEmpty() || index < 0)
                index = m_ui->comboXmlFlashFile->findText(
                    QStringLiteral("flash.json"), Qt::MatchExactly | Qt::MatchCaseSensitive);
            if (index < 0)
                index = m_ui->comboXmlFlashFile->findText(
                    QStringLiteral("flash.xml"), Qt::MatchExactly | Qt::MatchCaseSensitive);
            m_ui->comboXmlFlashFile->setCurrentIndex(index < 0 ? 0 : index);
            flashFile = QDir::toNativeSeparators(folder + QLatin1Char('/') +
                                                 m_ui->comboXmlFlashFile->currentText());
        } else {
            if (extracted)
                log(LOGLEVEL::ERROR, QStringLiteral("There is no flash file in the archive"));
            // The archive's own path goes on as the flash file; loadLocalFlashFile recognises it
            // as an archive and reports the failure.
            flashFile = m_ui->txtArchive->text();
        }
    } else if (type == FileManager2::FILE_TYPE_FLASH_FILE) {
        m_ui->comboXmlFlashFile->addItem(file.fileName(), absolute);
        flashFile = m_ui->txtArchive->text();
    } else {
        const QString text = QLatin1Char('\'') + m_ui->txtArchive->text() +
                             QStringLiteral("' is not a valid flash file or flash archive");
        log(LOGLEVEL::ERROR, text);
        // The dialog for a dropped file shows only these lines: without it,
        // it would still read "Loading".
        emit statusText(text);
        m_ui->comboXmlFlashFile->clear();
        m_flashFile.reset();
        loadFlashConfigs();
        setIconTrueFalseInLabel(m_ui->checkArchive, false);
        // The flash file chooser was just emptied, so it stays disabled and only browse and reload
        // come back.
        setAllWidgetEnabled(true);
        m_ui->widgetProgressBar->hide();
        endLoading();
        // By now m_loading is false, so a listener that starts another load from this signal is
        // not turned away.
        emit flashFileChanged(false);
        return;
    }

    m_ui->widgetProgressBar->hide();
    // m_loading is still set while the file is parsed and the signals go out, so a load started
    // from one of them is refused.
    loadLocalFlashFile(flashFile);
    setAllWidgetEnabled(true);
    endLoading();
}

// Parses one flash file and publishes the result. It is also called directly when the operator
// picks another file of the same archive, in which case nothing is unpacked again. The path
// argument is what the operator sees, while source is where the file is read. On failure
// m_flashFile stays null, and the status text, the log and flashFileChanged(false) tell of it.
void FlashBasicWidget::loadLocalFlashFile(const QString &path)
{
    const QString nativePath = QDir::toNativeSeparators(path);
    // Paths in the flash file resolve against the folder it is read from:
    // through the extraction link they would follow the next re-extraction,
    // under a flash that already runs. The page reads from the extraction
    // itself and shows the archive's folder name.
    QString source = path;
    const QString archive = m_ui->txtArchive->text();
    if (isArchive(archive)) {
        const QFileInfo info(path);
        // True for a file directly in the extraction folder. Otherwise, or when no current
        // extraction is reported, source stays the path passed in.
        if (info.absolutePath() == extractionFolderOf(archive)) {
            const QString real = FileManager2::currentExtraction(info.absolutePath());
            if (!real.isEmpty())
                source = real + QLatin1Char('/') + info.fileName();
        }
    }
    // An archive that gave no flash file is not parsed: it is no flash file,
    // and reading a large one whole would only tell that.
    if (!isArchive(source))
        m_flashFile = FlashFileManager::loadFromFile(source);
    else
        m_flashFile.reset();
    // Runs before the texts and signals below, because it sets the m_currentConfiguration that
    // they and their listeners read.
    loadFlashConfigs();

    const bool loaded = !m_flashFile.isNull();
    if (loaded) {
        ToolConst::setLatestSelectedFileInLocal(m_ui->txtArchive->text(),
                                                m_ui->comboXmlFlashFile->currentText());
        m_flashFile->setFileInfo(nativePath);
        const QString name = m_currentConfiguration ? m_currentConfiguration->getName() : QString();
        if (m_currentConfiguration)
            log(LOGLEVEL::DEBUG, m_currentConfiguration->getDetails());
        // The path in the field is watched: for an archive, a new archive raises the question, an
        // edit inside the extracted folder does not.
        setLocalFileToMonitor(m_ui->txtArchive->text());
        const QString text = QStringLiteral("Flash file ") + nativePath + QStringLiteral(" [") +
                             name + QStringLiteral("] loaded");
        emit statusText(text);
        log(LOGLEVEL::INFO, text);
    } else {
        loadFlashConfigs();
        m_ui->comboBoxCfgs->setEnabled(false);
        // The archive may hold other flash files, so the operator can still pick one after this
        // one failed.
        m_ui->comboXmlFlashFile->setEnabled(m_ui->comboXmlFlashFile->count() > 0);
        const QString text = QStringLiteral("Failed to load ") + nativePath;
        emit statusText(text);
        log(LOGLEVEL::ERROR, text);
    }
    emit flashFileChanged(loaded);
    setIconTrueFalseInLabel(m_ui->checkArchive, loaded);
}

void FlashBasicWidget::loadFlashConfigs()
{
    // Clearing and the first addItem change the current index. Unblocked, that would run
    // on_comboBoxCfgs_currentIndexChanged on a half-filled list, and the slot can log a load and
    // emit flashFileChanged(true).
    const QSignalBlocker blocker(m_ui->comboBoxCfgs);
    if (!m_flashFile) {
        m_ui->comboBoxCfgs->setEnabled(false);
        m_ui->comboBoxCfgs->clear();
        m_currentConfiguration.reset();
        return;
    }

    m_ui->comboBoxCfgs->clear();
    const FlashConfigurationPtr defaultConfiguration = m_flashFile->getDefaultConfiguration();
    int defaultIndex = 0;
    for (const auto &entry : m_flashFile->getConfigurationsList()) {
        const FlashConfigurationPtr &configuration = entry.second;
        // Taken before addItem, the count is the index the new entry will get: a default in third
        // place finds 2 items and gets index 2.
        if (configuration == defaultConfiguration)
            defaultIndex = m_ui->comboBoxCfgs->count();
        m_ui->comboBoxCfgs->addItem(configuration->getName(), configuration->getID());
        m_ui->comboBoxCfgs->setItemData(m_ui->comboBoxCfgs->count() - 1, configuration->getBrief(),
                                        Qt::ToolTipRole);
    }
    // One entry leaves nothing to choose, and Qt already shows the first item added to an empty
    // box.
    if (m_ui->comboBoxCfgs->count() < 2) {
        m_ui->comboBoxCfgs->setEnabled(false);
    } else {
        m_ui->comboBoxCfgs->setCurrentIndex(defaultIndex);
        m_ui->comboBoxCfgs->setToolTip(defaultConfiguration ? defaultConfiguration->getBrief()
                                                            : QString());
        m_ui->comboBoxCfgs->setEnabled(true);
    }

    m_currentConfiguration = defaultConfiguration;
    if (m_currentConfiguration) {
        m_currentConfiguration->restoreGroupsStates();
        m_ui->toolButton_FlashGroups->setEnabled(m_currentConfiguration->hasGroups());
    }
}

// --- Operator actions -------------------------------------------------------------------

void FlashBasicWidget::on_comboBoxCfgs_currentIndexChanged(int index)
{
    // Runs when the operator picks another configuration, and is called directly when the page is
    // activated.
    if (!m_flashFile)
        return;
    // The item data is the configuration's ID, so the lookup does not depend on the displayed
    // names being distinct.
    m_currentConfiguration =
        m_flashFile->getConfiguration(m_ui->comboBoxCfgs->itemData(index).toString());
    if (!m_currentConfiguration)
        return;
    m_currentConfiguration->restoreGroupsStates();
    log(LOGLEVEL::DEBUG, m_currentConfiguration->getDetails());

    const QString label = m_ui->comboXmlFlashFile->currentData().toString();
    m_flashFile->setFileInfo(label);
    m_ui->comboBoxCfgs->setToolTip(m_currentConfiguration->getBrief());
    const QString text = QStringLiteral("Flash file ") + label + QStringLiteral(" [") +
                         m_currentConfiguration->getName() + QStringLiteral("] loaded");
    emit statusText(text);
    log(LOGLEVEL::INFO, text);
    m_ui->toolButton_FlashGroups->setEnabled(m_currentConfiguration->hasGroups());
    emit flashFileChanged(true);
}

void FlashBasicWidget::do_flashBasicWidgetActivated()
{
    // During a load the choosers are being refilled, and the load selects its configuration
    // itself.
    if (m_loading)
        return;
    // Selects the configuration already shown once more for the slot's effects: groups restored,
    // label and status text renewed, flashFileChanged(true) sent.
    on_comboBoxCfgs_currentIndexChanged(m_ui->comboBoxCfgs->currentIndex());
    // Pending events run before the scroll, so that layout work still waiting does not move the
    // bottom afterwards.
    QCoreApplication::processEvents();
    MessageHandler::instance()->scrollTextEditsToBottom();
}

void FlashBasicWidget::on_comboXmlFlashFile_textActivated(const QString &name)
{
    // textActivated comes from the operator's own choice and not from an index set in code, so
    // filling the chooser in loadLocalFile does not start a second load.
    if (name.isEmpty())
        return;
    const QString archive = m_ui->txtArchive->text();
    // A plain flash file has a single entry; choosing it again parses the file in the field anew.
    QString path = archive;
    if (isArchive(archive))
        path = QDir::toNativeSeparators(extractionFolderOf(archive) + QLatin1Char('/') + name);
    loadLocalFlashFile(path);
}

void FlashBasicWidget::on_toolButton_FlashGroups_clicked()
{
    // Held here: a reload while the dialog is open replaces the page's
    // pointer, and the choice then still lands on the configuration shown.
    const FlashConfigurationPtr configuration = m_currentConfiguration;
    // Checked here and not left to the button's state, because loadFlashConfigs does not touch the
    // button when no flash file is loaded.
    if (!configuration || !configuration->hasGroups())
        return;
    if (FlashGroupsDialog::edit(configuration) != FlashGroupsDialog::Result::Applied)
        return;
    log(LOGLEVEL::DEBUG, configuration->getDetails());
    emit flashFileChanged(true);
}

void FlashBasicWidget::reportMissingFile()
{
    const QString text =
        QStringLiteral("File %1 does not exist anymore").arg(m_ui->txtArchive->text());
    log(LOGLEVEL::ERROR, text);
    QMessageBox::critical(this, QCoreApplication::applicationName(), text, QMessageBox::Ok);
}

void FlashBasicWidget::on_toolButtonReload_clicked()
{
    const QString path = m_ui->txtArchive->text();
    if (path.isEmpty())
        return;
    // Checked before loadLocalFile, which drops the loaded flash file at once: when the file has
    // vanished, the loaded one stays in use.
    if (!QFileInfo::exists(path)) {
        reportMissingFile();
        return;
    }
    loadLocalFile(QFileInfo(path).absoluteFilePath());
}

void FlashBasicWidget::reloadLatestFlashFile()
{
    if (!ToolConst::RELOAD_LOCAL_TAB_SETTINGS)
        return;
    const QString latest = ToolConst::latestArchiveFileInLocal;
    // A file that has gone since it was remembered is passed over silently, so start-up shows no
    // error box.
    if (latest.isEmpty() || !QFileInfo::exists(latest))
        return;
    loadLocalFile(QFileInfo(latest).absoluteFilePath());
}

void FlashBasicWidget::on_browseArchive_clicked(bool checked)
{
    Q_UNUSED(checked);
    const QString text = m_ui->txtArchive->text();
    // With a path in the field the chooser starts there, otherwise in the folder last loaded from
    // or the one set in setUp.
    const QString start = text.isEmpty() ? m_browseFolder : text;
    const QString chosen = FileChooser::getOpenFileName(
        this, tr("Select flash file"), start,
        QStringLiteral("Flash File (*.json *.xml *.zip *.tgz *.tar.gz);;Flash config file (*.json "
                       "*.xml);;Flash archive file (*.zip *.tgz *.tar.gz);;All file(*.*)"));
    // A null string means that nothing was chosen; the loaded file stays.
    if (chosen.isNull())
        return;
    loadLocalFile(chosen);
}

// --- Watching the file on disk ----------------------------------------------------------

void FlashBasicWidget::setLocalFileToMonitor(const QString &path)
{
    if (!m_reloadQuestion)
        return;
    clearFileSystemWatcher();
    log(LOGLEVEL::DEBUG, QStringLiteral("Monitoring %1 ").arg(path));
    const QString absolute = QFileInfo(path).absoluteFilePath();
    m_watcher = new QFileSystemWatcher;
    m_watcher->addPath(absolute);
    // Taken together with the watch, so a late notice about the state just loaded compares equal
    // and asks nothing.
    m_seenState = fileState(absolute);
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this,
            &FlashBasicWidget::do_localFileChanged);
}

void FlashBasicWidget::clearFileSystemWatcher()
{
    if (!m_watcher)
        return;
    // Deferred: this runs inside the watcher's own notice (answered
    // questions reload or stop watching).
    m_watcher->disconnect(this);
    m_watcher->deleteLater();
    // Cleared at once, although the object lives on until the event loop deletes it, so the
    // destructor cannot delete it a second time.
    m_watcher = nullptr;
}

void FlashBasicWidget::do_localFileChanged(const QString &path)
{
    // An editor that saves by writing a new file and renaming it over the
    // old one ends the watch on the old file: watch the new one, so that the
    // next change is seen too.
    if (m_watcher && !m_watcher->files().contains(path) && QFileInfo::exists(path))
        m_watcher->addPath(path);

    if (!m_reloadQuestion)
        return;
    // m_seenState is not updated here, so a change ignored now still counts as new when a later
    // notice arrives.
    if (!isVisible() || m_loading) {
        log(LOGLEVEL::DEBUG, QStringLiteral("Change of %1 on disk ignored while the flash page is "
                                            "hidden or loading")
                                 .arg(path));
        return;
    }
    // Only a successful load replaces the watcher, so after a failed one the earlier file is still
    // watched; the path test drops its notices. Both sides are absolute, as setLocalFileToMonitor
    // adds the absolute path.
    if (m_askingReload || path != QFileInfo(m_ui->txtArchive->text()).absoluteFilePath())
        return;
    const QString state = fileState(path);
    if (state == m_seenState)
        return;
    // Noted before the question, so the same save is not asked about again after No. A further
    // save changes the time or size and asks anew.
    m_seenState = state;

    log(LOGLEVEL::WARNING,
        QStringLiteral("Flash file %1 has changed on disk since it was loaded").arg(path));
    m_askingReload = true;
    const int answer = m_reloadQuestion->exec();
    m_askingReload = false;
    // Yes goes through the reload slot, which does its own check for a missing file. After No the
    // watch goes on while the file exists; if it is gone, the operator is told and the watch ends.
    if (answer == QMessageBox::Yes) {
        on_toolButtonReload_clicked();
    } else if (!QFileInfo::exists(m_ui->txtArchive->text())) {
        reportMissingFile();
        clearFileSystemWatcher();
    }
}

// --- Drops and small switches -----------------------------------------------------------

bool FlashBasicWidget::eventFilter(QObject *watched, QEvent *event)
{
    // Returning true below keeps the drag events from the line edit, the refused ones included.
    if (watched != m_ui->txtArchive)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
        // QDragEnterEvent derives from QDragMoveEvent and that from QDropEvent, so one cast fits
        // all three cases.
        auto *drop = static_cast<QDropEvent *>(event);
        const QString path = draggedPath(drop->mimeData());
        if (!allowFileDrop(path)) {
            drop->setDropAction(Qt::IgnoreAction);
            drop->ignore();
            return true;
        }
        // Accepted before the load, because a drop loads right here and fileDropped returns only
        // when the load is over.
        drop->acceptProposedAction();
        if (event->type() == QEvent::Drop)
            fileDropped(path);
        return true;
    }
    default:
        return QWidget::eventFilter(watched, event);
    }
}

void FlashBasicWidget::setIconTrueFalseInLabel(QLabel *label, bool ok)
{
    label->setPixmap(QPixmap(ok ? QStringLiteral(":/icons/icons/weather-clear.png")
                                : QStringLiteral(":/icons/icons/error.png")));
}

void FlashBasicWidget::setWidgetConfigEnabled(bool enabled)
{
    m_ui->comboBoxCfgs->setEnabled(enabled);
    if (enabled && m_currentConfiguration)
        m_ui->toolButton_FlashGroups->setEnabled(m_currentConfiguration->hasGroups());
}

void FlashBasicWidget::setAllWidgetEnabled(bool enabled)
{
    // The configuration chooser is left alone: loadFlashConfigs decides its state and disables it
    // for fewer than two entries.
    m_ui->browseArchive->setEnabled(enabled);
    m_ui->comboXmlFlashFile->setEnabled(enabled);
    m_ui->toolButtonReload->setEnabled(enabled);
    // An empty chooser stays disabled even when the rest is switched on.
    if (m_ui->comboXmlFlashFile->count() == 0)
        m_ui->comboXmlFlashFile->setEnabled(false);
}
