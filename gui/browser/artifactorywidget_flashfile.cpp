/*
 * Turns the chosen build variant into a loaded flash file with its flash configuration. Control
 * runs down a chain of combo boxes: the variant fills the flash file types, the chosen type yields
 * a JSON value that is parsed into a download address, and the cache status of that address
 * decides whether unzipping is queued. A loaded XML flash file then supplies the configurations to
 * choose from. The steps share flashFileManager, currentConfiguration and currentDownloadId, and
 * report through flashFileChanged whether a flash file is at hand.
 */
#include "gui/browser/artifactorywidget.h"

#include "gui/browser/artifactorywidget_p.h"

#include "app/settings/toolconst.h"
#include "core/runtime/filemanager2.h"
#include "core/runtime/messagehandler.h"
#include "gui/widgets/flashgroupsdialog.h"
#include "ui_artifactorywidget.h"

#include <QMessageBox>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

using namespace ArtifactoryPage;

namespace {

// A value the server sends names a file inside the build's folder; anything
// that climbs out of it, or starts at the root, is not followed.
bool staysInside(const QString &raw)
{
    // "%2e%2e" is ".." once the URL is read.
    const QString relative = QUrl::fromPercentEncoding(raw.toUtf8());
    // The test runs on the decoded text, so "%2Fx" counts as starting at the root too. An empty
    // string passes, which parseFlashFileValueFromJSON relies on for parts the server left out.
    if (relative.startsWith(QLatin1Char('/')) || relative.startsWith(QLatin1Char('\\')))
        return false;
    const QStringList segments = relative.split(QRegularExpression(QStringLiteral("[/\\\\]")));
    // Whole segments are compared: "sub/../x" is refused, while "a..b/x" is an ordinary name and
    // passes.
    return !segments.contains(QStringLiteral(".."));
}

// Qt 6 reads a JSON list as QVariantList; a string list counts as one too.
bool isList(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList;
}

} // namespace

// --- Flash file and configuration selection --------------------------------------------------

void ArtifactoryWidget::on_comboBoxBuildVariant_currentIndexChanged(int row)
{
    const QVariantMap variant = row >= 0 ? mapOf(ui->comboBoxBuildVariant->itemData(row))
                                         : QVariantMap();
    {
        // Emptying and refilling the box would otherwise run the type slot for intermediate
        // indexes. The direct call after this block runs it once, with the final index.
        const QSignalBlocker blocker(ui->comboBoxFlashFileType);
        clearFlashFiles();
        ui->comboBoxFlashFileType->clear();
        const QString text = row >= 0 ? ui->comboBoxBuildVariant->itemText(row) : QString();
        // Row -1 has no text, and must not overwrite the remembered variant.
        if (!text.isEmpty()) {
            ToolConst::defaultArtifactoryBuildVariant = text;
            ToolConst::saveArtifactorySelection();
        }
        const QVariantMap types = mapOf(variant.value(QStringLiteral("flashfiles")));
        fillSorted(ui->comboBoxFlashFileType, types);
        if (ui->comboBoxFlashFileType->count() > 0)
            ui->comboBoxFlashFileType->setCurrentIndex(0);
    }
    // Also needed when no types were found: index -1 lets the slot hide the flash file area.
    on_comboBoxFlashFileType_currentIndexChanged(ui->comboBoxFlashFileType->currentIndex());
    updateCacheStatus();
}

// Returns false only when the type box is empty. A value that cannot be parsed still gives true
// with an empty list, so callers have to test both, as the type slot does.
bool ArtifactoryWidget::getSelectedFlashFile(QList<Artifactory::ArtifactoryFlashFileInfo> &out)
{
    out.clear();
    if (ui->comboBoxFlashFileType->count() == 0)
        return false;
    return getFlashFileListFromVariant(ui->comboBoxFlashFileType->currentData(), out);
}

bool ArtifactoryWidget::getFlashFileListFromVariant(
    const QVariant &value, QList<Artifactory::ArtifactoryFlashFileInfo> &out)
{
    // A list may hold several values. Each one is parsed, so malformed entries are logged, but
    // only the first can end up in the result: for [bad, good] the list stays empty.
    if (isList(value)) {
        const QVariantList list = value.toList();
        for (int i = 0; i < list.size(); ++i) {
            Artifactory::ArtifactoryFlashFileInfo info;
            if (parseFlashFileValueFromJSON(list.at(i).toString(), info) && i == 0)
                out.append(info);
        }
    } else {
        Artifactory::ArtifactoryFlashFileInfo info;
        if (parseFlashFileValueFromJSON(value.toString(), info))
            out.append(info);
    }
    return true;
}

// Splits "file:second:third" and builds the file's address next to the selected build. "a.zip"
// becomes {"a.zip", "", ""} and "a.zip:b.xml" becomes {"a.zip", "b.xml", ""}; "a:b:c:d" has four
// parts and is refused. On failure info is left untouched and the reason is logged.
bool ArtifactoryWidget::parseFlashFileValueFromJSON(const QString &value,
                                                    Artifactory::ArtifactoryFlashFileInfo &info) const
{
    QStringList parts;
    if (value.contains(QLatin1Char(':'))) {
        parts = value.split(QLatin1Char(':'), Qt::KeepEmptyParts);
        if (parts.size() == 2)
            parts.append(QString());
    } else {
        parts = {value, QString(), QString()};
    }
    if (parts.size() != 3) {
        log(LOGLEVEL::ERROR, QStringLiteral("ERROR invalid format of flashfile value in JSON file"));
        return false;
    }
    if (!staysInside(parts.at(0)) || !staysInside(parts.at(1))) {
        log(LOGLEVEL::ERROR,
            QStringLiteral("ERROR flashfile value in JSON file leaves the build folder: %1").arg(value));
        return false;
    }
    Artifactory *artifactory = client();
    const QString uri =
        mapOf(ui->comboBuilds->currentData()).value(QStringLiteral("downloadUri")).toString();
    QUrl url(artifactory ? artifactory->getDownloadUrl(uri) : uri);
    QString path = url.path();
    // When the build's address names an archive or flash file, its last segment is dropped to get
    // the folder: "/r/b7/pack.zip" with "x/a.zip" gives "/r/b7/x/a.zip". Any other path is taken
    // as the folder itself. The clamp to 0 matters because left() with a negative length returns
    // the whole string.
    const FileManager2::FileTypes expected = FileManager2::getExpectedFileTypes(path);
    if (expected & (FileManager2::FILE_TYPE_ARCHIVE | FileManager2::FILE_TYPE_FLASH_FILE))
        path = path.left(std::max<qsizetype>(0, path.lastIndexOf(QLatin1Char('/'))));
    url.setPath(collapseSlashes(path + QLatin1Char('/') + parts.at(0)));
    // Query and fragment belong to the build's own address and would otherwise be carried over to
    // the flash file's.
    url.setQuery(QString());
    url.setFragment(QString());
    info = Artifactory::ArtifactoryFlashFileInfo(url.toString(QUrl::FullyEncoded), QString(),
                                                 parts.at(1), parts.at(2));
    return true;
}

// Decides what the page shows for the selected type. It stops early when there is no usable record
// or when the file is still being downloaded; otherwise it asks for the cache status and acts on
// it. The index is ignored, since getSelectedFlashFile reads the box itself.
void ArtifactoryWidget::on_comboBoxFlashFileType_currentIndexChanged(int)
{
    currentDownloadId = 0;
    QList<Artifactory::ArtifactoryFlashFileInfo> records;
    if (!getSelectedFlashFile(records) || records.isEmpty()) {
        loadConfigurations();
        setFlashFileVisible(false);
        return;
    }
    setFlashFileEnabled(false);
    const Artifactory::ArtifactoryFlashFileInfo &info = records.first();
    Artifactory *artifactory = client();
    DownloadManager *manager = artifactory ? artifactory->getDownloadManager() : nullptr;
    if (!manager)
        return;
    // Id 0 means that the manager knows no download for this address. With an id but no item, the
    // download is treated as unfinished.
    currentDownloadId = manager->getDownloadId(QUrl(info.remoteFile));
    if (currentDownloadId != 0) {
        const DownloadItemPtr item = (*manager)[currentDownloadId];
        if (!item || !item->isFinished()) {
            // The previously loaded file must not stay selectable while the new one is still
            // arriving.
            flashFileManager.reset();
            setFlashFileEnabled(false);
            emit flashFileChanged(false);
            setFlashFileVisible(false);
            return;
        }
    }
    showWaitStatus(tr("Checking build integrity from server..."), false);
    ui->pushButtonDownload->setEnabled(false);
    CacheManager::CacheStatus status = CacheManager::NotInCache;
    QString local;
    // A false result leaves the status to be found here. If the local file is being downloaded,
    // the wait display is undone and nothing else changes; otherwise the status is fetched by the
    // direct call, with the search and build groups disabled meanwhile.
    if (!artifactory->getCacheStatusAsync(info.remoteFile, true, status, &local)) {
        if (!local.isEmpty() && manager->isDownloading(local)) {
            ui->labelWaitStatus->clear();
            hideWaitStatus();
            ui->pushButtonDownload->setEnabled(true);
            return;
        }
        ui->groupBoxSearch->setEnabled(false);
        ui->groupBoxBuild->setEnabled(false);
        status = artifactory->getCacheStatus(info.remoteFile, true, local);
    }
    setFlashFileEnabled(false);
    switch (status) {
    case CacheManager::NotInCache:
        flashFileManager.reset();
        currentConfiguration.reset();
        emit flashFileChanged(false);
        setFlashFileEnabled(false);
        setFlashFileVisible(false);
        hideWaitStatus();
        ui->groupBoxSearch->setEnabled(true);
        ui->groupBoxBuild->setEnabled(true);
        break;
    case CacheManager::OutToDate:
        QMessageBox::warning(nullptr, appName(),
                             tr("The local files are out to date.\nClick on the download button "
                                "to update the package"),
                             QMessageBox::Ok);
        // After the warning the older local files are still unzipped and offered, just like an
        // up-to-date copy.
        [[fallthrough]];
    case CacheManager::InCache:
    case CacheManager::UpToDate:
        // Queued, so that unzipping starts only after this slot has returned and the widget states
        // set below are in place. The method is looked up by name at run time, so renaming it
        // would not be caught by the compiler.
        QMetaObject::invokeMethod(this, "unzipSelectedFlashFile", Qt::QueuedConnection);
        setFlashFileEnabled(true);
        setFlashFileVisible(true);
        hideWaitStatus();
        break;
    default:
        hideWaitStatus();
        break;
    }
    ui->pushButtonDownload->setEnabled(true);
}

void ArtifactoryWidget::on_comboBoxXmlFlashFile_currentIndexChanged(int row)
{
    Artifactory::ArtifactoryFlashFileInfo record;
    if (row >= 0) {
        // Each row carries two values: the local path under UserRole and the configuration under
        // UserRole + 1. Code that fills this box has to set both roles.
        record.localFile = ui->comboBoxXmlFlashFile->itemData(row, Qt::UserRole).toString();
        record.configuration = ui->comboBoxXmlFlashFile->itemData(row, Qt::UserRole + 1).toString();
    }
    // A row without a path loads nothing and only reports whether a flash file is still held.
    if (record.localFile.isEmpty()) {
        emit flashFileChanged(!flashFileManager.isNull());
        return;
    }
    loadFlashFile(record);
    if (flashFileManager) {
        log(LOGLEVEL::INFO, QStringLiteral("Flash file %1 [%2] loaded")
                                .arg(record.localFile,
                                     currentConfiguration ? currentConfiguration->getName()
                                                          : QString()));
        flashFileManager->setFileInfo(record.localFile);
    } else {
        log(LOGLEVEL::ERROR, QStringLiteral("Failed to load ") + record.localFile);
    }
    emit flashFileChanged(!flashFileManager.isNull());
}

// Rebuilds the configuration box from flashFileManager and selects the row of
// currentConfiguration. If none matches, the first row stays current, because a combo box selects
// the first item added to it. Signals are blocked, since the box's slot would replace
// currentConfiguration during the refill.
void ArtifactoryWidget::loadConfigurations()
{
    ui->comboBoxConfiguration->setEnabled(false);
    ui->labelConfiguration->setEnabled(false);
    const QSignalBlocker blocker(ui->comboBoxConfiguration);
    ui->comboBoxConfiguration->clear();
    if (!flashFileManager)
        return;
    // Counts rows, not list entries: null configurations are skipped, so for [A, null, B] the
    // tooltip of B belongs to row 1.
    int i = 0;
    for (const auto &entry : flashFileManager->getConfigurationsList()) {
        const FlashConfigurationPtr &configuration = entry.second;
        if (!configuration)
            continue;
        ui->comboBoxConfiguration->addItem(configuration->getName(), entry.first);
        ui->comboBoxConfiguration->setItemData(i, configuration->getBrief(), Qt::ToolTipRole);
        if (configuration == currentConfiguration) {
            ui->comboBoxConfiguration->setCurrentIndex(i);
            ui->comboBoxConfiguration->setToolTip(configuration->getBrief());
        }
        ++i;
    }
    // With fewer than two configurations there is nothing to choose, so the box stays disabled.
    // setFlashFileEnabled applies the same limit.
    if (ui->comboBoxConfiguration->count() >= 2) {
        ui->comboBoxConfiguration->setEnabled(true);
        ui->labelConfiguration->setEnabled(true);
        if (currentConfiguration)
            ui->toolButton_FlashGroups->setEnabled(currentConfiguration->hasGroups());
    }
}

void ArtifactoryWidget::on_comboBoxConfiguration_currentIndexChanged(int row)
{
    if (!flashFileManager)
        return;
    const QString id = row >= 0 ? ui->comboBoxConfiguration->itemData(row).toString() : QString();
    // An unknown or empty id falls back to the default configuration, which may itself be null;
    // the uses below allow for that.
    currentConfiguration = flashFileManager->getConfiguration(id);
    if (!currentConfiguration)
        currentConfiguration = flashFileManager->getDefaultConfiguration();
    if (currentConfiguration) {
        currentConfiguration->restoreGroupsStates();
        ui->comboBoxConfiguration->setToolTip(currentConfiguration->getBrief());
        ui->toolButton_FlashGroups->setEnabled(currentConfiguration->hasGroups());
        log(LOGLEVEL::DEBUG, currentConfiguration->getDetails());
    }
    log(LOGLEVEL::INFO,
        QStringLiteral("Flash file %1 [%2] loaded")
            .arg(ui->comboBoxXmlFlashFile->currentData().toString(),
                 currentConfiguration ? currentConfiguration->getName() : QString()));
    emit flashFileChanged(true);
}

void ArtifactoryWidget::on_toolButton_FlashGroups_clicked()
{
    if (!currentConfiguration || !currentConfiguration->hasGroups())
        return;
    // Held here: the dialog's loop may let the page replace its pointer.
    const FlashConfigurationPtr configuration = currentConfiguration;
    if (FlashGroupsDialog::edit(configuration) != FlashGroupsDialog::Result::Applied)
        return;
    log(LOGLEVEL::DEBUG, configuration->getDetails());
    emit flashFileChanged(!flashFileManager.isNull());
}

// Enabling does not by itself open the configuration box, which also needs two entries. Disabling
// closes it regardless of its contents.
void ArtifactoryWidget::setFlashFileEnabled(bool enabled)
{
    ui->comboBoxXmlFlashFile->setEnabled(enabled);
    ui->labelXmlFlashFile->setEnabled(enabled);
    ui->toolButton_openFolder->setEnabled(enabled);
    if (!enabled) {
        ui->comboBoxConfiguration->setEnabled(false);
        ui->labelConfiguration->setEnabled(false);
    } else if (ui->comboBoxConfiguration->count() >= 2) {
        ui->comboBoxConfiguration->setEnabled(true);
        ui->labelConfiguration->setEnabled(true);
        if (currentConfiguration)
            ui->toolButton_FlashGroups->setEnabled(currentConfiguration->hasGroups());
    }
}

void ArtifactoryWidget::clearConfigurations()
{
    currentConfiguration.reset();
    {
        // clearFlashFiles calls this while flashFileManager is still set. Unblocked, the slot
        // would see row -1 and put the default configuration back into the pointer just reset.
        const QSignalBlocker blocker(ui->comboBoxConfiguration);
        ui->comboBoxConfiguration->clear();
    }
    ui->comboBoxConfiguration->setEnabled(false);
    ui->labelConfiguration->setEnabled(false);
}

void ArtifactoryWidget::clearFlashFiles()
{
    clearConfigurations();
    // Reset before the XML box is cleared: that box's slot reports whether flashFileManager is
    // set, and would otherwise announce a file that is going away.
    flashFileManager.reset();
    emit flashFileChanged(false);
    ui->comboBoxXmlFlashFile->clear();
    setFlashFileEnabled(false);
}

void ArtifactoryWidget::clearFlashFileTypes()
{
    clearFlashFiles();
    ui->comboBoxFlashFileType->clear();
}

// Empties from the dependent data upwards, the flash files first and the variants last, so no
// lower box keeps rows of a variant that is gone.
void ArtifactoryWidget::clearVariants()
{
    clearFlashFiles();
    ui->comboBoxFlashFileType->clear();
    ui->comboBoxBuildVariant->clear();
}
