// The repository client's downloads, the resolution of build information files
// into a flash file, and the cache status that the artifact download manager
// asks before it downloads.

#include "app/repository/artifactory.h"

#include "app/services/downloadquery.h"
#include "app/services/hashmanager.h"
#include "app/settings/toolconst.h"
#include "core/runtime/filemanager2.h"
#include "core/runtime/messagehandler.h"
#include "json/jsonobject.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QQueue>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

void logLine(LOGLEVEL level, const QString &text)
{
    MessageHandler::instance()->logMessage(level, text);
}

// Asking for the singleton throws SingletonException when there is no hash manager. Turning that
// into null lets a download go on without one, so callers must test the pointer before each use.
HashManager *hashManager()
{
    try {
        return Singleton<HashManager>::instance();
    } catch (const SingletonException &) {
        return nullptr;
    }
}

// The longest wait for the hash manager to digest one local file: half a
// minute, and one more second per 16 MiB, far slower than any disk.
unsigned int hashWaitMs(qint64 size)
{
    // The division counts whole blocks of 16 MiB, so a file of 15 MiB gets 30000 ms and one of 160
    // MiB gets 30000 + 10 * 1000 = 40000 ms. A negative size counts as 0, and the upper bound
    // keeps the conversion to unsigned from wrapping.
    const qint64 ms = 30000 + (qMax<qint64>(size, 0) / (16 * 1024 * 1024)) * 1000;
    return unsigned(qMin<qint64>(ms, 4294967294LL));
}

// A plain text comparison, so both paths must already be cleaned the same way. The "/" added to
// the folder keeps "/dl/cache2/x" from counting as inside "/dl/cache". The folder itself is not
// inside itself; computeLocalPath() tests that case on its own.
bool isInside(const QString &path, const QString &folder)
{
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix);
}

// The variant types whose toString() gives a usable entry. A map, a list or a missing value is not
// among them, so the caller can report a format error instead of working on an empty string.
bool isTextValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

bool isListValue(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList;
}

// The keys come out in ascending order, because QVariantMap is sorted, so the lists of choices in
// the log have a stable order.
QString keysText(const QVariantMap &map)
{
    return map.keys().join(QStringLiteral(", "));
}

// The server path of an entry of a build information file: the folder of the
// build information file on the server, "/" and the entry, runs of "/" made
// one. A full URL keeps its "//" before the host.
QString siblingPath(const QString &remotePath, const QString &entry)
{
    static const QRegularExpression slashes(QStringLiteral("/{2,}"));
    const QUrl remote(remotePath);
    if (!remote.scheme().isEmpty() && !remote.host().isEmpty()) {
        QUrl result = remote;
        // The folder is taken in its encoded form, so an escape such as "%2F" in a folder name is
        // not mistaken for a separator when the last "/" is searched.
        QString folder = remote.path(QUrl::FullyEncoded);
        folder = folder.left(folder.lastIndexOf(QLatin1Char('/')));
        QString path = folder + QLatin1Char('/') + entry;
        result.setPath(path.replace(slashes, QStringLiteral("/")), QUrl::TolerantMode);
        // The query and the fragment belonged to the build information file and must not be sent
        // along with the request for its sibling.
        result.setQuery(QString());
        result.setFragment(QString());
        return result.toString();
    }
    QString path =
        remotePath.left(remotePath.lastIndexOf(QLatin1Char('/'))) + QLatin1Char('/') + entry;
    return path.replace(slashes, QStringLiteral("/"));
}

// An entry names a file in or below the folder of its build information file;
// one that climbs out of it (after decoding and cleaning) is refused.
bool entryStaysInFolder(const QString &entry)
{
    // Decoding comes first, so that "%2e%2e/x" is judged as "../x". A null character or a
    // backslash is refused outright, since neither is treated as a "/" separator by the checks
    // below.
    QString decoded = QUrl::fromPercentEncoding(entry.toUtf8());
    if (decoded.contains(QChar(0)) || decoded.contains(QLatin1Char('\\')))
        return false;
    // siblingPath() puts the folder in front and folds runs of "/", so a leading "/" does not make
    // an entry absolute: "/x" means "x" in the folder.
    while (decoded.startsWith(QLatin1Char('/')))
        decoded.remove(0, 1);
    // Cleaning resolves the inner steps before the test: "a/../b" becomes "b" and is accepted,
    // "a/../../b" becomes "../b" and is refused. An entry that cleans to "." names the folder
    // itself and no file.
    const QString cleaned = QDir::cleanPath(decoded);
    return !cleaned.isEmpty() && cleaned != QLatin1String(".") && cleaned != QLatin1String("..") &&
           !cleaned.startsWith(QLatin1String("../"));
}

} // namespace

// --- Local paths --------------------------------------------------------------------

bool Artifactory::computeLocalPath(QString url, QString &localPath) const
{
    const QString folder = downloadFolder();
    // Only the decoded path counts: host and query are dropped, so URLs that differ in nothing
    // else share one cache file.
    const QString decoded = QUrl(url).path(QUrl::FullyDecoded);
    // With the folder "/dl", the path "/a/../b" gives "/dl/b", while "/a/../../x" gives "/x" and
    // is refused below. Cleaning must therefore come before the comparison with the folder.
    const QString path = QDir::cleanPath(folder + QLatin1Char('/') + decoded);
    if (decoded.contains(QChar(0)) || (path != folder && !isInside(path, folder))) {
        localPath.clear();
        return false;
    }
    localPath = path;
    return true;
}

// Tests presence only, not content. localPath is filled in even when the file does not exist, and
// it is empty when the URL leads out of the download folder, so callers can use it on a false
// answer as well.
bool Artifactory::isDownloaded(const QString &url, QString &localPath)
{
    return computeLocalPath(url, localPath) && QFileInfo::exists(localPath);
}

// --- Downloads -------------------------------------------------------------------------

namespace {

// The single way to report a path outside the download folder: it logs, records the client's error
// and builds a matching response. The id is 0 because no download stands behind the answer;
// downloadFlashFileAsync() calls it for the error alone and returns 0 itself.
Artifactory::DownloadResponse refusedPath(Artifactory *client, const QString &url)
{
    const QString message = QStringLiteral("Refusing to download %1: its path leaves the download "
                                           "folder")
                                .arg(url);
    client->setErrorFromDownloadStatus(DownloadManager::InvalidRequestError, message, true);
    return Artifactory::DownloadResponse(DownloadManager::InvalidRequestError, message, 0);
}

} // namespace

// Blocks the caller in a local event loop until the one file is finished. An empty or relative
// localPath is replaced by the cache path of the URL, while an absolute one is used as given.
// Without `release` the item stays with the download manager, and someone else has to release it
// later, as getFlashFileAtDepth() does through releaseCompletedDownloads().
Artifactory::DownloadResponse
Artifactory::downloadSingleFile(const QString &path, QString &localPath,
                                DownloadManager::DownloadBehavior behavior, bool authenticate,
                                bool release, bool priority, const LOGLEVEL &logLevel)
{
    setError(0, QString());
    const QString url = getDownloadUrl(path);
    if ((localPath.isEmpty() || QDir::isRelativePath(localPath)) &&
        !computeLocalPath(url, localPath))
        return refusedPath(this, url);

    QString user;
    QString password;
    downloadCredentials(authenticate, user, password);
    const DownloadItemPtr item = m_artifactManager->downloadSimpleFile(
        QUrl(url), getDownloadIP(), QFile(localPath), user, password, behavior, logLevel);
    // No item means nothing was started. The response then carries status 499, and the client's
    // error is not set on this path, so a caller has to look at the response.
    if (!item)
        return DownloadResponse(item);
    // Connected before the start, so that no refusal is missed. The direct connection runs the
    // slot inside the emitting worker thread, which gets user, password and cancel back through
    // pointers when the signal returns; a queued call would answer too late. The unique flag keeps
    // a repeated connection of the same item from asking twice.
    connect(item.data(), &DownloadItem::authentificationFailed, this,
            &Artifactory::onAuthentificationFailed,
            Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
    if (priority)
        m_artifactManager->startPriorityDownload(item);
    else
        m_artifactManager->startDownload(item);

    // No digest is taken of the file while it is being written.
    const QString absolute = QFileInfo(localPath).absoluteFilePath();
    HashManager *hashes = hashManager();
    if (hashes) {
        hashes->removeFileHash(absolute);
        // The path stays on the ignore list until removeFromIgnoreList() at the end. A return
        // added in between would leave it there, and waitForLocalHash() would then find no digest
        // for the finished file.
        hashes->addToIgnoreList(absolute);
    }
    waitForItem(item);
    // The wait also ends when the item has gone, so it is tested again here. A vanished item is
    // recorded as UnhandledError.
    const DownloadManager::DownloadStatus status =
        item ? item->getStatus() : DownloadManager::UnhandledError;
    const QString message = item ? item->getStatusMessage() : QString();
    if (!setErrorFromDownloadStatus(status, message, true))
        logLine(LOGLEVEL::DEBUG, QStringLiteral("Artifactory download OK"));
    // The response copies status, message and id, so it must be built before the item is released.
    const DownloadResponse response(item);
    if (release)
        m_artifactManager->releaseDownload(item);
    if (hashes)
        hashes->removeFromIgnoreList(absolute);
    return response;
}

// Blocks until the file and the downloads that follow from it are finished, then reports the first
// failure among them. On return localPath is the item's own output file, which may differ from the
// path computed here.
Artifactory::DownloadResponse
Artifactory::downloadFlashFile(const QString &path, QString &localPath,
                               DownloadManager::DownloadBehavior behavior, bool authenticate)
{
    setError(0, QString());
    const QString url = getDownloadUrl(path);
    if ((localPath.isEmpty() || QDir::isRelativePath(localPath)) &&
        !computeLocalPath(url, localPath))
        return refusedPath(this, url);

    const FileManager2::FileTypes types = FileManager2::getExpectedFileTypes(localPath);
    // The types are expected ones, since the file may not exist yet. When neither an archive nor a
    // flash file is expected, as with a build information file, there are no child downloads to
    // follow and the plain single-file download does the work. The item is not released there.
    if ((types.toInt() &
         (int(FileManager2::FILE_TYPE_ARCHIVE) | int(FileManager2::FILE_TYPE_FLASH_FILE))) == 0)
        return downloadSingleFile(path, localPath, behavior, authenticate, false, false,
                                  LOGLEVEL::INFO);

    const QString folder = localPath.left(localPath.lastIndexOf(QLatin1Char('/')));
    QString user;
    QString password;
    downloadCredentials(authenticate, user, password);
    const DownloadItemPtr item = m_artifactManager->downloadFlashFile(
        QUrl(url), getDownloadIP(), QDir(folder), user, password, behavior);
    if (!item)
        return DownloadResponse(DownloadManager::OutOfMemoryError, QStringLiteral("Memory full"),
                                0);
    // The file name comes from the server's URL: it must land in the folder.
    if (!isInside(QDir::cleanPath(item->getOutputFile()), QDir::cleanPath(folder))) {
        // The manager already holds the item at this point, so it has to be released even though
        // it was never started.
        m_artifactManager->releaseDownload(item);
        return refusedPath(this, url);
    }
    connect(item.data(), &DownloadItem::authentificationFailed, this,
            &Artifactory::onAuthentificationFailed,
            Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
    // This call is what starts the item. A false answer is not treated as a failure by itself: the
    // code goes on to the item's status, which decides.
    if (m_artifactManager->retryDownload(item->getId())) {
        logLine(LOGLEVEL::TRACE, QStringLiteral("Download started"));
        if (item && !item->isFinished()) {
            qDebug() << "Download started, waiting for finish in Artifactory()";
            waitForItem(item);
            qDebug() << "Download finished, loop exited in Artifactory()";
            QCoreApplication::processEvents();
        }
        qDebug() << "Download after while exec";
        QCoreApplication::processEvents();
    }
    // Events delivered during the wait and by processEvents() may have removed the item, so it is
    // tested before it is used again.
    if (!item)
        return DownloadResponse(item);
    localPath = item->getOutputFile();
    if (setErrorFromDownloadStatus(item->getStatus(), item->getStatusMessage(), true))
        return DownloadResponse(item);

    // Walks the tree of child downloads breadth first. The first child with an error ends the
    // walk, and both the response and the client's error are then the child's, even though the
    // main file itself arrived.
    QQueue<DownloadItemPtr> pending;
    for (const DownloadItemPtr &child : item->getChildren())
        pending.enqueue(child);
    // Items are remembered by address, so one that is reachable through two parents is checked
    // once and a cycle cannot keep the loop running.
    QSet<const DownloadItem *> visited;
    while (!pending.isEmpty()) {
        const DownloadItemPtr child = pending.dequeue();
        DownloadItem *live = child.data();
        if (!live || visited.contains(live))
            continue;
        visited.insert(live);
        if (setErrorFromDownloadStatus(live->getStatus(), live->getStatusMessage(), true))
            return DownloadResponse(child);
        for (const DownloadItemPtr &grandChild : live->getChildren())
            pending.enqueue(grandChild);
    }
    // Checking the children went through the client's error as well, so the main item's status is
    // recorded again at the end, without a second log line.
    if (item)
        setErrorFromDownloadStatus(item->getStatus(), item->getStatusMessage(), false);
    return DownloadResponse(item);
}

// Starts the download and returns its id at once, or 0 when the path is refused, no item is made
// or the start ends in an error. Unlike downloadFlashFile(), it does not look at the expected file
// type, does not check child downloads, and leaves localPath at the computed path instead of the
// item's output file.
DownloadManager::DownloadId
Artifactory::downloadFlashFileAsync(const QString &path, QString &localPath,
                                    DownloadManager::DownloadBehavior behavior, bool authenticate)
{
    setError(0, QString());
    const QString url = getDownloadUrl(path);
    if ((localPath.isEmpty() || QDir::isRelativePath(localPath)) &&
        !computeLocalPath(url, localPath)) {
        refusedPath(this, url);
        return 0;
    }
    const QString folder = localPath.left(localPath.lastIndexOf(QLatin1Char('/')));
    QString user;
    QString password;
    downloadCredentials(authenticate, user, password);
    const DownloadItemPtr item = m_artifactManager->downloadFlashFile(
        QUrl(url), getDownloadIP(), QDir(folder), user, password, behavior);
    if (!item) {
        setError(17, QStringLiteral("No enough memory"));
        return 0;
    }
    if (!isInside(QDir::cleanPath(item->getOutputFile()), QDir::cleanPath(folder))) {
        m_artifactManager->releaseDownload(item);
        refusedPath(this, url);
        return 0;
    }
    connect(item.data(), &DownloadItem::authentificationFailed, this,
            &Artifactory::onAuthentificationFailed,
            Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
    const DownloadManager::DownloadId id = item->getId();
    // When nothing was started, the item's status tells the cases apart: an error gives 0,
    // anything else still gives the id, so the caller can look the item up.
    if (m_artifactManager->retryDownload(item))
        return id;
    if (item && setErrorFromDownloadStatus(item->getStatus(), item->getStatusMessage(), true))
        return 0;
    return id;
}

// --- Resolving a server path into a flash file ------------------------------------------

bool Artifactory::getFlashFile(const QString &path, const QString &flashFileName,
                               const QString &configuration, ArtifactoryFlashFileInfo &info,
                               bool authenticate, DownloadManager::DownloadBehavior behavior)
{
    return getFlashFileAtDepth(path, flashFileName, configuration, info, authenticate, behavior, 0);
}

// Downloads the path and decides by the type of the file that arrived. An archive or a flash file
// ends the search and fills `info`; a build information file goes to resolveBuildInfo(), which
// calls back here with its entry and a depth one higher. `info` is written only on success, so a
// failure leaves the caller's value as it was.
bool Artifactory::getFlashFileAtDepth(const QString &path, const QString &flashFileName,
                                      const QString &configuration, ArtifactoryFlashFileInfo &info,
                                      bool authenticate, DownloadManager::DownloadBehavior behavior,
                                      int depth)
{
    setError(0, QStringLiteral("Unknown error"));
    QString localPath;
    const DownloadResponse response = downloadFlashFile(path, localPath, behavior, authenticate);
    // The response holds copies, so releasing the finished items does not affect the checks that
    // follow.
    m_artifactManager->releaseCompletedDownloads();
    if (response.status != DownloadManager::DownloadSuccess) {
        logLine(LOGLEVEL::ERROR, QStringLiteral("Download failed (%1)").arg(path));
        // Every failed download gets the code 66 here, whatever the cause; the text recorded by
        // the download is kept and is what tells the causes apart.
        setError(ArtifactoryErrorTimeout, errorString());
        return false;
    }
    switch (FileManager2::getFileType(localPath)) {
    case FileManager2::FILE_TYPE_ARCHIVE:
    case FileManager2::FILE_TYPE_FLASH_FILE:
        info = ArtifactoryFlashFileInfo(path, localPath, flashFileName, configuration);
        return true;
    case FileManager2::FILE_TYPE_BUILD_INFO:
        // A build information file names the flash file in its own entry, so a name from outside
        // is refused. This also holds for nested files: an entry "other.json:name" fails here once
        // other.json turns out to be build information. The configuration argument is not passed
        // on, as the entry can carry its own.
        if (flashFileName.isEmpty())
            return resolveBuildInfo(path, localPath, info, authenticate, behavior, depth);
        {
            const QString text = QStringLiteral("Flash file name can't be used with a build info "
                                                "request (") +
                                 path + QStringLiteral(" : ") + flashFileName + QLatin1Char(')');
            logLine(LOGLEVEL::ERROR, text);
            setError(ArtifactoryErrorInvalidOption, text);
        }
        return false;
    default:
        setError(14, QStringLiteral("Flash file format is not recognized"));
        return false;
    }
}

// For a build information file that is already on disk. remotePath is still needed, because the
// entry is looked up in the same server folder; the count of nested files starts at 0.
bool Artifactory::getFlashFileListFromJSon(const QString &remotePath, const QString &localPath,
                                           ArtifactoryFlashFileInfo &info, bool authenticate,
                                           DownloadManager::DownloadBehavior behavior)
{
    return resolveBuildInfo(remotePath, localPath, info, authenticate, behavior, 0);
}

// Reads the entries that fit the selected board, build variant and flash file type, splits the
// first one into its parts and resolves it as a new server path. The entry is checked before
// anything is requested, and each failure sets the client's error.
bool Artifactory::resolveBuildInfo(const QString &remotePath, const QString &localPath,
                                   ArtifactoryFlashFileInfo &info, bool authenticate,
                                   DownloadManager::DownloadBehavior behavior, int depth)
{
    JsonObject buildInfo;
    if (!buildInfo.loadFile(localPath)) {
        logLine(LOGLEVEL::ERROR, QStringLiteral("Cannot parse JSon data"));
        setError(ArtifactoryErrorUnknown, QStringLiteral("Cannot parse JSon data"));
        return false;
    }
    QStringList flashFiles;
    if (!getRemoteFlashFileFromBuildInfoJsonData(buildInfo, flashFiles))
        return false;
    if (flashFiles.isEmpty()) {
        logLine(LOGLEVEL::ERROR, QStringLiteral("Cannot find flash files from json "));
        setError(ArtifactoryErrorUnknown, QStringLiteral("Invalid JSon data"));
        return false;
    }
    // Only the first entry is used; the others are mentioned in this warning and then left alone.
    if (flashFiles.size() > 1)
        logLine(LOGLEVEL::WARNING,
                QStringLiteral("Flash with multiple flash files is not supported"));

    // An entry is a file, optionally followed by ":name" and ":configuration".
    // "pack.zip:flash.xml:update" gives "pack.zip", "flash.xml" and "update"; "pack.zip" alone
    // leaves the other two empty, which selects the defaults. Each part needs at least one
    // character and cannot hold a colon, so "pack.zip::update" does not match.
    static const QRegularExpression entryFormat(
        QStringLiteral("^([^:]+)(?::([^:]+)(?::([^:]+))?)?$"));
    const QRegularExpressionMatch match = entryFormat.match(flashFiles.first());
    if (!match.hasMatch()) {
        const QString text = QStringLiteral("Invalid format of flashfile value in JSON file");
        logLine(LOGLEVEL::ERROR, text);
        setError(ArtifactoryErrorUnknown, text);
        return false;
    }
    const QString file = match.captured(1);
    if (!entryStaysInFolder(file)) {
        const QString text = QStringLiteral("Invalid flash file path in build information file (") +
                             file + QLatin1Char(')');
        logLine(LOGLEVEL::ERROR, text);
        setError(ArtifactoryErrorInvalidOption, text);
        return false;
    }
    // A build information file may name another one, or itself.
    if (depth + 1 >= ms_kMaxBuildInfoDepth) {
        // With a limit of 8, the first file has depth 0 and the eighth has depth 7, where 7 + 1 >=
        // 8 holds. The eighth file is therefore still downloaded and parsed, but its entry is not
        // followed.
        const QString text = QStringLiteral("Too many nested build information files");
        logLine(LOGLEVEL::ERROR, text + QStringLiteral(" (") + remotePath + QLatin1Char(')'));
        setError(ArtifactoryErrorInvalidOption, text);
        return false;
    }
    return getFlashFileAtDepth(siblingPath(remotePath, file), match.captured(2), match.captured(3),
                               info, authenticate, behavior, depth + 1);
}

// Descends through "hardwares", the board, "variants", the build variant, "flashfiles" and the
// flash file type, and collects the text found there. Each option is tested only once the map of
// its level is known, so the log can list the available choices. An empty list still returns true;
// resolveBuildInfo() reports that case.
bool Artifactory::getRemoteFlashFileFromBuildInfoJsonData(JsonObject &buildInfo,
                                                          QStringList &flashFiles)
{
    flashFiles.clear();
    setError(0, QString());
    QString board;
    QString variant;
    QString type;
    {
        // The three selections are copied together, so a change from another thread cannot mix old
        // and new values. The lock ends with this block because setError() touches state under the
        // same lock, and a QMutex cannot be taken twice by one thread.
        QMutexLocker locker(&m_stateMutex);
        board = m_board;
        variant = m_buildVariant;
        type = m_flashFileType;
    }
    // Returns false so that each check can end with "return fail(...)". Only the lines in `logged`
    // go to the log, as help for the user; `text` is stored as the client's error.
    const auto fail = [this](int code, const QString &text, const QStringList &logged = {}) {
        for (const QString &line : logged)
            logLine(LOGLEVEL::ERROR, line);
        setError(code, text);
        return false;
    };

    QVariantMap hardwares;
    // 0 means the map was read and 1 means the key holds something other than an object; any other
    // answer is reported as a missing key.
    switch (buildInfo.getMap(mc_flash_info_property_name, hardwares)) {
    case 0:
        break;
    case 1:
        return fail(ArtifactoryErrorUnknown,
                    QStringLiteral("Invalid JSon data (hardwares key not an object)"));
    default:
        return fail(ArtifactoryErrorUnknown,
                    QStringLiteral("Invalid JSon data (no hardwares key)"));
    }
    if (hardwares.isEmpty())
        return fail(ArtifactoryErrorUnknown, QStringLiteral("Invalid JSon data (no hardwares)"));
    const QString availableHardware =
        QStringLiteral("The available hardware are {%1}").arg(keysText(hardwares));
    if (board.isEmpty())
        return fail(ArtifactoryErrorMissingOption, QStringLiteral("Missing --board option"),
                    {QStringLiteral("Please specify the hardware value using the \"--board "
                                    "<value>\" option"),
                     availableHardware});
    if (!hardwares.contains(board))
        return fail(
            ArtifactoryErrorInvalidOption, QStringLiteral("Invalid --board option"),
            {QStringLiteral("Build_info Json file does not contain the %1 hardware").arg(board),
             availableHardware});
    const QVariant hardwareValue = hardwares.value(board);
    // The type is checked before toMap(), which would turn a value of another type into an empty
    // map and hide the format error behind a misleading message about the variants.
    if (hardwareValue.typeId() != QMetaType::QVariantMap)
        return fail(ArtifactoryErrorUnknown,
                    QStringLiteral("Invalid JSon data (Bad board format)"));
    const QVariantMap hardware = hardwareValue.toMap();
    if (!hardware.contains(QStringLiteral("variants")))
        return fail(ArtifactoryErrorUnknown, QStringLiteral("Invalid JSon data (no variants key)"));
    const QVariant variantsValue = hardware.value(QStringLiteral("variants"));
    if (variantsValue.typeId() != QMetaType::QVariantMap)
        return fail(ArtifactoryErrorUnknown,
                    QStringLiteral("Invalid JSon data (variants key not an object)"));
    const QVariantMap variants = variantsValue.toMap();
    if (variant.isEmpty())
        return fail(ArtifactoryErrorMissingOption, QStringLiteral("Missing --buildvariant option"),
                    {QStringLiteral("Please specify the buildvariant value using the "
                                    "\"--buildvariant <value>\" option"),
                     QStringLiteral("The available build variants for the hardware \"%1\" are {%2}")
                         .arg(board, keysText(variants))});
    if (!variants.contains(variant))
        return fail(ArtifactoryErrorInvalidOption, QStringLiteral("Invalid --buildvariant option"),
                    {QStringLiteral("Build info file does not contain the buildvariant %1 for the "
                                    "hardware %2")
                         .arg(variant, board),
                     QStringLiteral("The available buildvariants for the hardware \"%1\" are {%2}")
                         .arg(board, keysText(variants))});
    const QVariant variantValue = variants.value(variant);
    if (variantValue.typeId() != QMetaType::QVariantMap)
        return fail(ArtifactoryErrorUnknown,
                    QStringLiteral("Invalid JSon data (Invalid variant format)"));
    const QVariantMap variantMap = variantValue.toMap();
    if (!variantMap.contains(QStringLiteral("flashfiles")))
        return fail(ArtifactoryErrorInvalidOption,
                    QStringLiteral("Invalid JSon data (No flashfiles in variant)"));
    const QVariant flashFilesValue = variantMap.value(QStringLiteral("flashfiles"));
    if (flashFilesValue.typeId() != QMetaType::QVariantMap)
        return fail(ArtifactoryErrorUnknown,
                    QStringLiteral("Invalid JSon data (Invalid flashfiles format)"));
    const QVariantMap types = flashFilesValue.toMap();
    logLine(LOGLEVEL::DEBUG, QStringLiteral("Flashfiletype used %1").arg(type));
    if (type.isEmpty())
        return fail(ArtifactoryErrorMissingOption,
                    QStringLiteral("Missing --flashfile-type option"),
                    {QStringLiteral("Please specify the flash file type value using the "
                                    "\"--flashfile-type <value>\" option"),
                     QStringLiteral("The available flashfile-type for the hardware \"%1\" and "
                                    "buildvariant \"%2\" are {%3}")
                         .arg(board, variant, keysText(types))});
    if (!types.contains(type))
        return fail(
            ArtifactoryErrorInvalidOption, QStringLiteral("Invalid --flashfile-type option"),
            {QStringLiteral("Build_info Json file does not contain the flashfile-type %1 in "
                            "the buildvariant %2 of the hardware %3")
                 .arg(type, variant, board),
             QStringLiteral("The available buildvariants for the hardware \"%1\", "
                            "builvariant %2 are {%3}")
                 .arg(board, variant, keysText(types))});
    const QVariant entries = types.value(type);
    // One entry may stand alone or in a list. A list element that has no text form becomes an
    // empty string here, and resolveBuildInfo() refuses it if it comes first, because the entry
    // format needs at least one character.
    if (isListValue(entries)) {
        for (const QVariant &entry : entries.toList())
            flashFiles.append(entry.toString());
    } else if (isTextValue(entries)) {
        flashFiles.append(entries.toString());
    } else {
        return fail(ArtifactoryErrorUnknown,
                    QStringLiteral("Invalid JSon data (Invalid flash file list)"));
    }
    for (int i = 0; i < flashFiles.size(); ++i)
        logLine(LOGLEVEL::DEBUG, QStringLiteral("Flashfile[%1] = %2").arg(i).arg(flashFiles.at(i)));
    return true;
}

// --- Cache status -----------------------------------------------------------------------------

bool Artifactory::waitForLocalHash(const QString &path, QString &md5, QString &sha1)
{
    HashManager *hashes = hashManager();
    const QFileInfo info(path);
    // A folder has no digest, and a file that is gone has none any more.
    if (!hashes || !info.isFile())
        return false;
    HashManager::Hash hash;
    // The digest may be ready already, and then no thread is needed. If it is not, a file still
    // being downloaded is given up at once, since its content is not final.
    if (!hashes->getHashAsync(path, hash)) {
        if (DownloadQuery::askIsDownloading(info.absoluteFilePath()))
            return false;
        // The hash manager blocks its waiter; the wait runs on a helper thread
        // so that this thread keeps delivering its events meanwhile. It ends
        // at once for an ignored, unreadable or downloading file.
        const unsigned int limit = hashWaitMs(info.size());
        // The flag decides when the wait is over; the queued quit only wakes the loop. If the
        // helper finishes before exec() starts, either the flag skips the loop or the posted event
        // ends it, so no wake-up is lost. If the loop ends for another reason, the flag is still
        // false and it runs again.
        std::atomic<bool> done{false};
        QEventLoop loop;
        std::thread waiter([&] {
            hashes->waitForHash(path, limit);
            done.store(true);
            QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
        });
        while (!done.load())
            loop.exec();
        // The helper has posted its last event before the loop goes away.
        waiter.join();
        // The wait can also end by its time limit or without a result, so the digest is asked for
        // a second time instead of being taken for granted.
        if (!hashes->getHashAsync(path, hash))
            return false;
    }
    md5 = hash.md5;
    sha1 = hash.sha1;
    return !hash.isEmpty();
}

// Compares the cached file with the checksums the server stores for it, waiting in local event
// loops for the server's answer and for the local digest. Only a comparison that took place gives
// UpToDate or OutToDate. Whatever prevents one, such as a disabled check, another server, a failed
// request or missing checksums, gives InCache.
CacheManager::CacheStatus Artifactory::getCacheStatus(const QString &url, bool authenticate,
                                                      QString &localPath)
{
    const auto debug = [&url](const QString &text) { logLine(LOGLEVEL::DEBUG, text.arg(url)); };
    if (!isDownloaded(url, localPath)) {
        debug(QStringLiteral("File not in cache (File: %1)"));
        return NotInCache;
    }
    if (!ToolConst::artifactoryIntegrityCheck_.load()) {
        debug(QStringLiteral("Integrity check disabled (File: %1)"));
        return InCache;
    }
    const QString base = getDownloadUrl(getDownloadServer()->url, QStringLiteral("/artifactory/"));
    // After the base there must be a repository name. A URL that ends at the base, or goes on with
    // another "/", has none and cannot be looked up.
    if (!url.startsWith(base) || url.size() == base.size() ||
        url.at(base.size()) == QLatin1Char('/')) {
        debug(
            QStringLiteral("File in cache but not on the artifactory download server (File: %1)"));
        return InCache;
    }
    QString rest = url.mid(base.size());
    const int slash = rest.indexOf(QLatin1Char('/'));
    const QString first = slash < 0 ? rest : rest.left(slash);
    QStringList candidates;
    {
        // The list is copied under the lock, because getConfig() may replace the configuration
        // from another thread.
        QMutexLocker locker(&m_stateMutex);
        candidates = m_configuration.virtualRepositories;
    }
    if (candidates.isEmpty())
        candidates = {QStringLiteral("ombral-absp"), QStringLiteral("ombral-absp-staging")};
    // Longest names first, since one name may be the beginning of another. For
    // "ombral-absp-staging-x" the shorter "ombral-absp" would match too and lead to the wrong
    // repository.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &candidate : std::as_const(candidates)) {
        // The repository in the URL is replaced by the virtual one whose name it starts with:
        // "ombral-absp-x/a/b.zip" becomes "ombral-absp/a/b.zip". Without a match the name is kept
        // as it is.
        if (!candidate.isEmpty() && first.startsWith(candidate)) {
            rest = candidate + rest.mid(first.size());
            break;
        }
    }
    const QString storageUrl = base + QStringLiteral("api/storage/") + rest;

    HashManager *hashes = hashManager();
    if (hashes)
        hashes->hasHash(localPath);

    // The cache status leaves the client's error alone, also when the
    // credentials look-up below runs a check of its own.
    const int savedCode = error();
    const QString savedText = errorString();
    QString user;
    QString password;
    downloadCredentials(authenticate, user, password);
    setError(savedCode, savedText);

    // The download writes into this local buffer, so the function must not return before
    // waitForItem() has ended. The same holds for any early exit added after the start.
    QBuffer buffer;
    DownloadManager::DownloadStatus status = DownloadManager::UnhandledError;
    const DownloadItemPtr item = m_artifactManager->downloadSimpleFile(
        QUrl(storageUrl), getDownloadIP(), &buffer, user, password, LOGLEVEL::DEBUG);
    if (item) {
        m_artifactManager->startPriorityDownload(item);
        waitForItem(item);
        status = item ? item->getStatus() : DownloadManager::UnhandledError;
    }
    {
        // The answer is also left in the download folder, whatever the status was. QSaveFile
        // replaces the previous file only on commit(), so a failed or short write keeps the old
        // one; the result does not depend on it.
        QSaveFile answer(downloadFolder() + QStringLiteral("/file_info.json"));
        if (answer.open(QIODevice::WriteOnly) && answer.write(buffer.data()) == buffer.size())
            answer.commit();
    }
    if (item)
        m_artifactManager->releaseDownload(item);
    if (status != DownloadManager::DownloadSuccess) {
        debug(QStringLiteral("File in cache but no information found on artifactory storage "
                             "(File: %1)"));
        return InCache;
    }
    JsonObject storage;
    if (!storage.loadMemory(buffer.data())) {
        debug(QStringLiteral("File in cache but information on artifactory repository is not a "
                             "valid JSon file (File: %1)"));
        return InCache;
    }
    QVariantMap checksums;
    if (storage.getMap(QStringLiteral("checksums"), checksums) != 0) {
        debug(QStringLiteral("File in cache but no checksum found in information from "
                             "artifactory (File: %1)"));
        return InCache;
    }
    QString md5;
    QString sha1;
    if (!waitForLocalHash(localPath, md5, sha1)) {
        debug(QStringLiteral("File in cache but its digest cannot be computed (File: %1)"));
        return InCache;
    }
    // SHA1 is the stronger digest, so it decides when the server sends both.
    struct Digest
    {
        const char *key;
        const char *name;
        // A reference to the local sha1 or md5 string, both of which outlive the loop. The strings
        // must be filled by waitForLocalHash() before a Digest is used.
        const QString &computed;
    };
    for (const Digest &digest : {Digest{"sha1", "SHA1", sha1}, Digest{"md5", "MD5", md5}}) {
        // A checksum the server did not send comes back as an invalid variant, fails the type test
        // and passes the decision to the next digest.
        const QVariant server = checksums.value(QLatin1String(digest.key));
        if (server.typeId() != QMetaType::QString)
            continue;
        const QString name = QLatin1String(digest.name);
        logLine(LOGLEVEL::TRACE,
                QStringLiteral("Comparing received %1=%2 to computed %1=%3")
                    .arg(name, server.toString(), digest.computed));
        // Hexadecimal digits may come in either case, so "AB12" and "ab12" are the same digest.
        if (server.toString().compare(digest.computed, Qt::CaseInsensitive) == 0) {
            debug(QStringLiteral("File up to date (") + name + QStringLiteral(" compare) (File: %1)"));
            return UpToDate;
        }
        logLine(LOGLEVEL::WARNING,
                QStringLiteral("File out of date (%1 compare) (File: %2)").arg(name, url));
        // The first digest the server sent settles the matter: after a SHA1 mismatch a matching
        // MD5 is not looked at.
        return OutToDate;
    }
    debug(QStringLiteral("File in cache but no known checksum found in information from "
                         "artifactory (File: %1)"));
    return InCache;
}

// True means `status` is final. False means the file is there but its digest is not ready;
// `status` is then a provisional InCache and the caller has to ask again. localPath may be null.
bool Artifactory::getCacheStatusAsync(const QString &url, bool authenticate,
                                      CacheManager::CacheStatus &status, QString *localPath)
{
    QString local;
    if (!isDownloaded(url, local)) {
        if (localPath)
            *localPath = local;
        status = NotInCache;
        logLine(LOGLEVEL::DEBUG, QStringLiteral("File not in cache (File: %1)").arg(url));
        return true;
    }
    if (localPath)
        *localPath = local;
    if (!ToolConst::artifactoryIntegrityCheck_.load()) {
        status = InCache;
        logLine(LOGLEVEL::DEBUG, QStringLiteral("Integrity check disabled (File: %1)").arg(url));
        return true;
    }
    HashManager *hashes = hashManager();
    // Only the wait for the local digest is avoided here. Once it is known, getCacheStatus() still
    // asks the server and waits for the answer in a local event loop.
    if (hashes && hashes->hasHash(local)) {
        status = getCacheStatus(url, authenticate, local);
        if (localPath)
            *localPath = local;
        return true;
    }
    status = InCache;
    return false;
}
