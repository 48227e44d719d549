/*
 * Takes the selected build's flash file from the download server to a loaded configuration.
 * startDownload asks the repository client for the file and keeps the returned id in
 * currentDownloadId; when that id completes, onFlashFileDownloaded either loads the file directly
 * or unpacks it and goes through do_flashArchiveUnzipped, and both ways end in loadFlashFile.
 * unzipSelectedFlashFile enters the same path from a copy that is already downloaded.
 * flashFileManager and currentConfiguration hold the result, and flashFileChanged tells listeners
 * whether a flash file is loaded. The remaining methods answer the cache questions raised during a
 * download and keep the progress display and the cache fonts current.
 */
#include "gui/browser/artifactorywidget.h"

#include "gui/browser/artifactorywidget_p.h"

#include "core/runtime/filemanager2.h"
#include "core/runtime/fmconst.h"
#include "core/runtime/messagehandler.h"
#include "gui/browser/urlopener.h"
#include "ui_artifactorywidget.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QMessageBox>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

using namespace ArtifactoryPage;

// --- Download, unpacking and loading ---------------------------------------------------------

void ArtifactoryWidget::startDownload()
{
    QList<Artifactory::ArtifactoryFlashFileInfo> records;
    Artifactory *artifactory = client();
    if (!getSelectedFlashFile(records) || records.isEmpty() || !artifactory) {
        ui->groupBoxSearch->setEnabled(true);
        ui->groupBoxBuild->setEnabled(true);
        return;
    }
    // Just the first record is downloaded, even when the selection yields several.
    const Artifactory::ArtifactoryFlashFileInfo info = records.first();
    QString local;
    // The loaded file is dropped and listeners are told before the request goes out, so nothing
    // keeps working with the previous build's flash file while the new one is on its way.
    flashFileManager.reset();
    emit flashFileChanged(false);
    setFlashFileEnabled(false);
    const DownloadManager::DownloadId id = artifactory->downloadFlashFileAsync(
        info.remoteFile, local, DownloadManager::AskIfPresent, true);
    // Stored even when it is 0, which means that no download was started. onFlashFileDownloaded
    // compares against this value and ignores other ids.
    currentDownloadId = id;
    if (id != 0) {
        DownloadManager *manager = artifactory->getDownloadManager();
        const DownloadItemPtr item = manager ? (*manager)[id] : DownloadItemPtr();
        // A download that already stands at success when the call returns, and has no child items,
        // is handled here at once instead of waiting for a completion report.
        if (item && item->getStatus() == DownloadManager::DownloadSuccess
            && item->getChildren().isEmpty())
            onFlashFileDownloaded(id);
        // The search and build boxes are not touched on this way out; the completion path enables
        // the widgets again through setAllWidgetEnabled(true).
        return;
    }
    ui->groupBoxSearch->setEnabled(true);
    ui->groupBoxBuild->setEnabled(true);
    log(LOGLEVEL::ERROR, QStringLiteral("Artifactory download failed (server %1 @ %2)")
                             .arg(QUrl(artifactory->getDownloadHost()).host(),
                                  downloadServerAddressText()));
    // An authentication failure goes to the sign-in handling. A cancelled request reruns the
    // handler of the selected file type, because the loaded file and its controls were already
    // cleared above.
    if (artifactory->error() == Artifactory::ArtifactoryErrorAuthentication)
        onAuthenticationError();
    else if (artifactory->error() == Artifactory::ArtifactoryErrorCancelled)
        on_comboBoxFlashFileType_currentIndexChanged(ui->comboBoxFlashFileType->currentIndex());
}

// Shared body of the three cache questions. The reply goes out through the answer pointer: Yes
// downloads again, No uses the cached copy, and a dismissed box cancels. The state text goes into
// rich text unescaped, so callers must pass plain fixed words, as the three below do.
void ArtifactoryWidget::askCacheQuestion(DownloadManager::DownloadActionAnswer *answer,
                                         DownloadItem *item, bool several, const QString &state,
                                         bool defaultYes)
{
    if (!answer)
        return;
    // A question waits in this thread's queue while its download may be
    // cancelled or released here (a sign-out does both): it then asks nothing,
    // and a released item is never touched.
    if (!item || m_closing || !m_connectedManager || !m_connectedManager->owns(item)
        || item->isFinished()) {
        *answer = DownloadManager::AnswerCancel;
        return;
    }
    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    // The "to all" buttons appear only when several items are concerned; their answers are
    // separate enum values, so the download manager can tell them from a reply for one item.
    if (several)
        buttons |= QMessageBox::YesToAll | QMessageBox::NoToAll;
    // Works on a copy: the user name and password are removed from the displayed address while the
    // item keeps its own source URL.
    QUrl shown = item->getSource();
    shown.setUserInfo(QString());
    QMessageBox box(QMessageBox::Question, appName(),
                    QStringLiteral("Build ") + shown.toString().toHtmlEscaped()
                        + QStringLiteral(" is <b>") + state
                        + QStringLiteral("</b>.\n\nDownload build again?"),
                    buttons, this);
    // The text holds <b> markup, so it must be shown as rich text; this is also why the address is
    // HTML-escaped above, turning an "&" in a query into "&amp;".
    box.setTextFormat(Qt::RichText);
    box.setDefaultButton(defaultYes ? QMessageBox::Yes : QMessageBox::No);
    // Escape or closing the window counts as Cancel and ends in the default branch of the switch.
    box.setEscapeButton(QMessageBox::Cancel);
    // exec() runs a nested event loop, so other slots of this page can run while the box is open.
    // Listing the box lets closeOpenBoxes reach it; the entry has to go again before this stack
    // object is destroyed.
    m_openQuestions.append(&box);
    const int result = box.exec();
    m_openQuestions.removeAll(QPointer<QMessageBox>(&box));
    m_openQuestions.removeAll(QPointer<QMessageBox>());
    // Checked a second time because closing may have begun while the box was open; whatever button
    // was recorded is then overridden. The item is not read after exec(), since it may have been
    // released in the meantime.
    if (m_closing) {
        *answer = DownloadManager::AnswerCancel;
        return;
    }
    switch (result) {
    case QMessageBox::Yes:
        *answer = DownloadManager::AnswerDownload;
        break;
    case QMessageBox::YesToAll:
        *answer = DownloadManager::AnswerDownloadForAll;
        break;
    case QMessageBox::No:
        *answer = DownloadManager::AnswerUseCache;
        break;
    case QMessageBox::NoToAll:
        *answer = DownloadManager::AnswerUseCacheForAll;
        break;
    default:
        *answer = DownloadManager::AnswerCancel;
        break;
    }
}

void ArtifactoryWidget::onDownloadAskOutToDate(DownloadManager::DownloadActionAnswer *answer,
                                               DownloadItem *item, bool several)
{
    // An outdated copy makes Yes the default button, so pressing Enter downloads again. The two
    // questions below default to No, which keeps the cached copy.
    askCacheQuestion(answer, item, several, QStringLiteral("out to date"), true);
}

void ArtifactoryWidget::onDownloadAskInCache(DownloadManager::DownloadActionAnswer *answer,
                                             DownloadItem *item, bool several)
{
    askCacheQuestion(answer, item, several, QStringLiteral("already downloaded"), false);
}

void ArtifactoryWidget::onDownloadAskUpToDate(DownloadManager::DownloadActionAnswer *answer,
                                              DownloadItem *item, bool several)
{
    askCacheQuestion(answer, item, several, QStringLiteral("up to date"), false);
}

// Updates the bar and the status part of the label from the totals. The status text also decides
// visibility: while it stays at the blank placeholder the bar is hidden, which is the case once
// finished equals a nonzero count.
void ArtifactoryWidget::do_updateProgressBar(quint64 received, quint64 total, quint64 finished,
                                             quint64 count)
{
    const QString none = QStringLiteral("&nbsp;");
    QString status = none;
    if (count != 0) {
        // QProgressBar works with int values, so larger byte totals are scaled to the int range.
        // With total 4294967294 the factor is 0.5, and 1000000000 received bytes give the value
        // 500000000.
        if (total > 2147483646ULL) {
            ui->progressBarDownload->setRange(0, 2147483647);
            const double scaled = double(received) * (2147483647.0 / double(total));
            // Capped before the conversion to int, because received may exceed total and a double
            // beyond the int range must not be converted.
            ui->progressBarDownload->setValue(int(std::min(scaled, 2147483647.0)));
        } else {
            // A total of 0 gives the range 0 to 0, which Qt draws as a busy indicator; this suits
            // a download whose size is not known yet.
            ui->progressBarDownload->setRange(0, int(total));
            ui->progressBarDownload->setValue(int(std::min(received, total)));
        }
        // Shows the number still to go: 5 files with 2 finished reads "Downloading 3 files".
        if (finished != count)
            status = tr("Downloading %1 files").arg(count - finished);
    } else {
        ui->progressBarDownload->setRange(0, 1);
        Artifactory *artifactory = client();
        DownloadManager *manager = artifactory ? artifactory->getDownloadManager() : nullptr;
        // With a count of 0, the manager's list tells the two idle cases apart: entries in it mean
        // that downloads have ended and the bar is shown full, while an empty list leaves the bar
        // hidden at 0.
        if (manager && !manager->getDownloads().isEmpty()) {
            ui->progressBarDownload->setValue(1);
            status = tr("Download finished");
        } else {
            ui->progressBarDownload->setValue(0);
        }
    }
    ui->progressBarDownload->setVisible(status != none);
    ui->labelDownloadStatus->show();
    // The label's HTML holds a "status" and a "details" block, and each is replaced on its own so
    // that the other survives. The lazy ".*?" stops at the first closing tag; a greedy match would
    // run on to the last one. If the block is absent from the text, nothing changes.
    static const QRegularExpression part(QStringLiteral("<div id=\"status\">.*?</div>"));
    QString text = ui->labelDownloadStatus->text();
    text.replace(part, QStringLiteral("<div id=\"status\">") + status + QStringLiteral("</div>"));
    ui->labelDownloadStatus->setText(text);
}

void ArtifactoryWidget::onDownloadWidgetVisibilityChanged(bool visible)
{
    // The one word supplies both the link target and its caption: when the details are visible,
    // the target is "hide_download_details" and the caption starts with "Hide". The target must
    // keep matching what the link handler expects.
    const QString word = visible ? QStringLiteral("Hide") : QStringLiteral("Show");
    static const QRegularExpression part(QStringLiteral("<div id=\"details\">.*?</div>"));
    QString text = ui->labelDownloadStatus->text();
    text.replace(part, QStringLiteral("<div id=\"details\"><a href=\"") + word.toLower()
                           + QStringLiteral("_download_details\">") + word
                           + QStringLiteral(" download details...</a></div>"));
    ui->labelDownloadStatus->setText(text);
}

// Adopts a waiting download as the page's current one when it fetches the selected flash file, so
// that its completion gets loaded here even if startDownload did not record the id.
void ArtifactoryWidget::onDownloadWaiting(DownloadManager::DownloadId id)
{
    if (!clientInitialized)
        return;
    Artifactory *artifactory = client();
    DownloadManager *manager = artifactory ? artifactory->getDownloadManager() : nullptr;
    const DownloadItemPtr item = manager ? (*manager)[id] : DownloadItemPtr();
    QList<Artifactory::ArtifactoryFlashFileInfo> records;
    if (!item || !getSelectedFlashFile(records) || records.isEmpty())
        return;
    // Both addresses are compared in fully encoded form, so a space and "%20" in the same place
    // count as equal.
    if (item->getSource().toString(QUrl::FullyEncoded)
        != QUrl(records.first().remoteFile).toString(QUrl::FullyEncoded))
        return;
    flashFileManager.reset();
    setFlashFileEnabled(false);
    emit flashFileChanged(false);
    currentDownloadId = id;
}

// Gives the folder an archive is unpacked into: next to the archive, named by its base name.
// Unpacking and the later listing of its files both rely on this result, so they must keep using
// the same function.
QString ArtifactoryWidget::folderOfArchive(const QString &archive) const
{
    const QFileInfo file(archive);
    return QDir(file.absolutePath()).filePath(FileManager2::getFileBaseName(archive));
}

void ArtifactoryWidget::onFlashFileDownloaded(DownloadManager::DownloadId id)
{
    // Completions of other downloads, including one replaced by a newer selection, are ignored.
    if (id != currentDownloadId)
        return;
    Artifactory *artifactory = client();
    DownloadManager *manager = artifactory ? artifactory->getDownloadManager() : nullptr;
    const DownloadItemPtr item = manager ? (*manager)[id] : DownloadItemPtr();
    // The manager no longer knows the id, so it is forgotten and a later report of it is not
    // matched.
    if (!item) {
        currentDownloadId = 0;
        return;
    }
    setAllWidgetEnabled(false);
    // Marks the entry as cached straight away; updateCacheStatus uses bold for the same meaning
    // when it goes through all entries.
    const int current = ui->comboBoxFlashFileType->currentIndex();
    if (current >= 0) {
        QFont font(QStringLiteral("DejaVu Sans"), 9);
        font.setBold(true);
        ui->comboBoxFlashFileType->setItemData(current, font, Qt::FontRole);
    }
    const QString path = item->getOutputFile();
    const FileManager2::FileType type = FileManager2::getFileType(path);
    if (type == FileManager2::FILE_TYPE_ARCHIVE) {
        // Extractions land under a fresh name and are swapped in only when
        // complete, so an interrupted one is never taken for a finished one.
        FileManager2::unzipArchiveWithEvents(path, folderOfArchive(path), false);
        // Works out the flash file from the unpacked folder, loads it and emits flashFileChanged
        // itself, so this branch emits nothing.
        do_flashArchiveUnzipped(path);
    } else if (type == FileManager2::FILE_TYPE_FLASH_FILE) {
        setFlashFileEnabled(false);
        Artifactory::ArtifactoryFlashFileInfo info;
        // Only the path is filled in. With the configuration name left empty, loadFlashFile picks
        // the default configuration.
        info.localFile = path;
        loadFlashFile(info);
        if (flashFileManager) {
            log(LOGLEVEL::INFO, QStringLiteral("Flash file %1 [%2] loaded")
                                    .arg(path, currentConfiguration ? currentConfiguration->getName()
                                                                    : QString()));
            flashFileManager->setFileInfo(path);
        } else {
            log(LOGLEVEL::ERROR, QStringLiteral("Failed to load the flash file ") + path);
        }
        emit flashFileChanged(!flashFileManager.isNull());
    } else {
        // Neither an archive nor a flash file: there is nothing to load, so the old manager is
        // released before the configurations are refreshed and listeners are told.
        setFlashFileEnabled(false);
        flashFileManager.reset();
        loadConfigurations();
        emit flashFileChanged(false);
    }
    setAllWidgetEnabled(true);
}

// Loads the selected flash file from its downloaded copy without starting a download. A copy that
// is not an archive is not loaded here, and a file that is not downloaded just leaves the
// flash-file controls disabled.
void ArtifactoryWidget::unzipSelectedFlashFile()
{
    setAllWidgetEnabled(false);
    loadConfigurations();
    QList<Artifactory::ArtifactoryFlashFileInfo> records;
    Artifactory *artifactory = client();
    if (!getSelectedFlashFile(records) || records.isEmpty() || !artifactory) {
        setAllWidgetEnabled(true);
        ui->groupBoxSearch->setEnabled(true);
        ui->groupBoxBuild->setEnabled(true);
        return;
    }
    QString local;
    if (artifactory->isDownloaded(records.first().remoteFile, local)) {
        if (FileManager2::getFileType(local) == FileManager2::FILE_TYPE_ARCHIVE) {
            showWaitStatus(tr("Unzipping flash archive"), false);
            // The flag is read at the time of the call, so a changed setting takes effect with the
            // next selection. The path after a fresh download passes false instead.
            FileManager2::unzipArchiveWithEvents(local, folderOfArchive(local),
                                                 FMConst::ALWAYS_UNZIP_FLAG_ARTIFACTORY.load());
            do_flashArchiveUnzipped(local);
            // Returns with no clean-up of its own, because do_flashArchiveUnzipped enables the
            // widgets and hides the wait status on all of its exits.
            return;
        }
        setFlashFileEnabled(false);
        emit flashFileChanged(!flashFileManager.isNull());
    } else {
        setFlashFileEnabled(false);
    }
    setAllWidgetEnabled(true);
}

// Fills the flash-file box from the unpacked folder, chooses one file and loads it. The selection
// is read again here rather than passed in, as the build record supplies the wanted file and
// configuration names.
void ArtifactoryWidget::do_flashArchiveUnzipped(const QString &archive)
{
    QList<Artifactory::ArtifactoryFlashFileInfo> records;
    // Used by the two early exits, after setAllWidgetEnabled(true), so that disabling the
    // flash-file controls has the last word. These exits emit no flashFileChanged.
    auto bail = [this]() {
        setFlashFileEnabled(false);
        ui->groupBoxSearch->setEnabled(true);
        ui->groupBoxBuild->setEnabled(true);
    };
    if (!getSelectedFlashFile(records) || records.isEmpty()) {
        log(LOGLEVEL::ERROR,
            QStringLiteral("Invalid build info, cannot find the flash file in the item data"));
        setAllWidgetEnabled(true);
        hideWaitStatus();
        bail();
        return;
    }
    // isVisible() is also false when a parent widget is hidden, so a page that is not on display
    // does not replace the loaded file.
    if (!ui->widgetBrowser->isVisible()) {
        log(LOGLEVEL::WARNING, QStringLiteral("The flash file selected in the Artifactory client is "
                                              "not loaded because the window is not active"));
        hideWaitStatus();
        setAllWidgetEnabled(true);
        bail();
        return;
    }
    Artifactory::ArtifactoryFlashFileInfo info = records.first();
    {
        // Clearing and filling the box would otherwise fire its index-changed slot for
        // intermediate selections. The block lasts until the end of this scope, which covers
        // loadFlashFile as well.
        const QSignalBlocker blocker(ui->comboBoxXmlFlashFile);
        const QString folder = folderOfArchive(archive);
        const QStringList names = FileManager2::getFiles(folder, FileManager2::FILE_TYPE_FLASH_FILE);
        clearFlashFiles();
        const auto pathOf = [&folder](const QString &name) {
            return QDir::toNativeSeparators(folder + QDir::separator() + name);
        };
        for (const QString &name : names) {
            ui->comboBoxXmlFlashFile->addItem(name, pathOf(name));
            // Each entry carries its full path in the default data role and the build's
            // configuration name in the role after it.
            ui->comboBoxXmlFlashFile->setItemData(ui->comboBoxXmlFlashFile->count() - 1,
                                                  info.configuration, Qt::UserRole + 1);
        }
        // Order of choice: the name given by the build, then flash.json, then flash.xml, then a
        // sole file. A folder with flash.xml and extra.xml gives flash.xml; one with a.xml and
        // b.xml gives no choice and an error line.
        QString chosen;
        if (!info.flashFileName.isEmpty()) {
            // The comparison is exact, including case. A name that is given but not found does not
            // fall back to flash.json or the others, so a different file is not loaded in its
            // place.
            if (names.contains(info.flashFileName)) {
                chosen = info.flashFileName;
            } else {
                setFlashFileEnabled(false);
                log(LOGLEVEL::ERROR,
                    QStringLiteral("Invalid build info, cannot find the flash file in archive"));
            }
        } else if (names.contains(QStringLiteral("flash.json"))) {
            chosen = QStringLiteral("flash.json");
        } else if (names.contains(QStringLiteral("flash.xml"))) {
            chosen = QStringLiteral("flash.xml");
        } else if (names.size() == 1) {
            chosen = names.first();
        } else {
            log(LOGLEVEL::ERROR,
                QStringLiteral("Invalid build info, cannot find the flash file in archive, the "
                               "flash file is not specified in build_info"));
        }
        // An empty path stands for "no choice" and makes loadFlashFile return at once.
        info.localFile = chosen.isEmpty() ? QString() : pathOf(chosen);
        if (!chosen.isEmpty()) {
            info.flashFileName = chosen;
            ui->comboBoxXmlFlashFile->setCurrentIndex(
                ui->comboBoxXmlFlashFile->findText(chosen, Qt::MatchExactly));
        }
        loadFlashFile(info);
    }
    hideWaitStatus();
    setAllWidgetEnabled(true);
    setFlashFileVisible(true);
    ui->groupBoxSearch->setEnabled(true);
    ui->groupBoxBuild->setEnabled(true);
    if (flashFileManager) {
        log(LOGLEVEL::INFO, QStringLiteral("Flash file %1 [%2] loaded")
                                .arg(info.localFile, currentConfiguration
                                                         ? currentConfiguration->getName()
                                                         : QString()));
        flashFileManager->setFileInfo(info.localFile);
    } else {
        log(LOGLEVEL::ERROR, QStringLiteral("Failed to load the flash file ") + info.localFile);
    }
    emit flashFileChanged(!flashFileManager.isNull());
}

// Replaces the manager and the current configuration with those of info.localFile. An empty path
// returns false before anything is changed; a file that fails to load leaves both of them null.
bool ArtifactoryWidget::loadFlashFile(const Artifactory::ArtifactoryFlashFileInfo &info)
{
    if (info.localFile.isEmpty())
        return false;
    setFlashFileEnabled(false);
    // Released before the manager is replaced, so a failed load cannot leave a configuration of
    // the old file behind.
    currentConfiguration.reset();
    flashFileManager = FlashFileManager::loadFromFile(info.localFile);
    clearConfigurations();
    if (flashFileManager) {
        if (!info.configuration.isEmpty()) {
            currentConfiguration = flashFileManager->getConfiguration(info.configuration);
            // An unknown configuration name is not an error: the default one is used and a warning
            // is logged.
            if (!currentConfiguration) {
                log(LOGLEVEL::WARNING, QStringLiteral("Specified configuration %1 not found, "
                                                      "loading the default one")
                                           .arg(info.configuration));
                currentConfiguration = flashFileManager->getDefaultConfiguration();
            }
        } else {
            log(LOGLEVEL::INFO, QStringLiteral("No configuration specified, loading the default one"));
            currentConfiguration = flashFileManager->getDefaultConfiguration();
        }
        // Runs after currentConfiguration is set, so the configuration list is rebuilt with the
        // choice already made.
        loadConfigurations();
        // The default may be missing too, so the pointer is tested even though the file itself
        // loaded.
        if (currentConfiguration) {
            currentConfiguration->restoreGroupsStates();
            log(LOGLEVEL::DEBUG, currentConfiguration->getDetails());
        }
    }
    setFlashFileEnabled(true);
    return !flashFileManager.isNull();
}

// Shows the cache state of each file type through its font: plain when not cached, bold when
// cached, bold and italic when the cached copy is out of date.
void ArtifactoryWidget::updateCacheStatus()
{
    Artifactory *artifactory = client();
    const QFont base = ui->comboBoxFlashFileType->font();
    for (int i = 0; i < ui->comboBoxFlashFileType->count(); ++i) {
        QList<Artifactory::ArtifactoryFlashFileInfo> records;
        getFlashFileListFromVariant(ui->comboBoxFlashFileType->itemData(i), records);
        // Stays at this value for an entry without a record or when there is no client, so such an
        // entry is shown plain.
        CacheManager::CacheStatus status = CacheManager::NotInCache;
        if (!records.isEmpty() && artifactory)
            artifactory->getCacheStatusAsync(records.first().remoteFile, true, status, nullptr);
        QFont font = base;
        font.setBold(status != CacheManager::NotInCache);
        font.setItalic(status == CacheManager::OutToDate);
        ui->comboBoxFlashFileType->setItemData(i, font, Qt::FontRole);
    }
}

void ArtifactoryWidget::on_toolButton_reloadFlashFile_clicked()
{
    // Calls the slot directly, because setting a combo box to the index it already has emits no
    // change signal.
    on_comboBoxFlashFileType_currentIndexChanged(ui->comboBoxFlashFileType->currentIndex());
}

void ArtifactoryWidget::on_toolButton_openFolder_clicked()
{
    if (!flashFileManager)
        return;
    const QString path = flashFileManager->getPath();
    qDebug() << "\"" + path + "\"";
    const QFileInfo file(path);
    // The file may have been removed from disk since it was loaded; nothing is opened then.
    if (!file.exists())
        return;
    // The Windows explorer selected the file in its folder; here the
    // desktop opens the folder that holds it.
    const QString folder = file.isDir() ? file.absoluteFilePath() : file.absolutePath();
    // An opener set through setFolderOpener takes precedence over the desktop.
    if (folderOpener())
        folderOpener()(folder);
    else
        UrlOpener::open(QUrl::fromLocalFile(folder));
}
