/*
 * Creates downloads, decides whether a cached copy will do, and queues, restarts and reports on
 * them. A new item is wired up and entered in the lookup tables first; an ordinary start then
 * copies what it needs, consults the cache and perhaps the user, and either completes from the
 * cache or hands the item to a pool. A priority start skips the cache question and uses a second
 * pool. Item signals call straight back in on the emitting thread, where totals, log lines and
 * checksums are worked out. The manager's lock guards the tables and is taken before an item's
 * lock, and both are released before signals go out.
 */
#include "app/downloads/downloadmanager.h"

#include "app/services/hashmanager.h"
#include "core/runtime/messagehandler.h"
#include "core/runtime/singletonexception.h"
#include "core/runtime/utils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QNetworkReply>

#include <climits>
#include <mutex>

// The embedded certificates live in a static library, whose resource
// registration is only linked in when something refers to it.
static void initDownloadCertificates()
{
    // The macro declares a global function, so it cannot be used inside a namespace. That is why
    // this wrapper stands outside the anonymous one below.
    Q_INIT_RESOURCE(downloadcerts);
}

namespace {

// Once, before main(): queued signals carry these types by these names.
const int s_metaTypes = []() {
    // An alias needs registering under its own spelling, because a queued connection looks the
    // type up by the name written in the signal's signature.
    qRegisterMetaType<quint64>("DownloadManager::DownloadId");
    qRegisterMetaType<DownloadManager::DownloadStatus>("DownloadManager::DownloadStatus");
    qRegisterMetaType<DownloadManager::DownloadActionAnswer>(
        "DownloadManager::DownloadActionAnswer");
    qRegisterMetaType<DownloadManager::DownloadBehavior>("DownloadManager::DownloadBehavior");
    qRegisterMetaType<DownloadItemPtr>("DownloadItemPtr");
    qRegisterMetaType<uint64_t>("uint64_t");
    // The value is of no interest; initialising the constant is what makes the registrations run.
    return 0;
}();

// A download that was created but never started counts as active, so it keeps isDownloading() true
// and holds back downloadsCompleted().
bool isActiveStatus(qint32 status)
{
    return status == DownloadManager::DownloadNotStarted ||
           status == DownloadManager::DownloadPending ||
           status == DownloadManager::DownloadInProgress;
}

// Narrower than isActiveStatus(): the download must have been queued or be running.
bool isBeingDownloaded(qint32 status)
{
    return status == DownloadManager::DownloadPending ||
           status == DownloadManager::DownloadInProgress;
}

} // namespace

// One cache question between the asking thread and the manager's thread.
struct DownloadManager::Question
{
    // This value stands when no receiver of the question signal changes it.
    DownloadActionAnswer answer = AnswerUseCache;
    std::mutex mutex;
    // Set together with the answer under the mutex, so an asker that sees true also sees the final
    // answer.
    bool done = false;
    // The asker's loop while it waits; guarded by `mutex`.
    QEventLoop *loop = nullptr;
};

// Carries a cache question to the manager's thread, where it is emitted.
class DownloadManager::DeferredSignal final : public QEvent
{
public:
    DeferredSignal(QuestionSignal signal, std::shared_ptr<Question> question, DownloadItem *item,
                   bool forAll)
        : QEvent(QEvent::User)
        , m_signal(signal)
        , m_question(std::move(question))
        , m_item(item)
        , m_forAll(forAll)
    {
    }
    ~DeferredSignal() override = default;

    QuestionSignal m_signal;
    // Shared with the asking thread, so the state stays valid for the event even if the asker
    // stopped waiting and returned.
    std::shared_ptr<Question> m_question;
    // A bare address that may be stale by the time the event arrives. customEvent() looks it up
    // among the owned items before using it.
    DownloadItem *m_item;
    bool m_forAll;
};

// What the cache decision needs of a download, copied under its lock so that
// the (possibly slow) cache manager is asked with no lock held.
struct DownloadManager::StartSnapshot
{
    DownloadId id = 0;
    int type = DownloadItem::DeviceDownload;
    QUrl url;
    QString outputFile;
    QString user;
    DownloadBehavior behavior = AlwaysDownload;
    QString statusMessage;
};

// Post-processing is neither active nor finished: the transfer is over, but unpacking or children
// may still be pending.
bool DownloadManager::isFinishedStatus(qint32 status)
{
    return !isActiveStatus(status) && status != DownloadPostProcessing;
}

// The ordinary statuses form one range from not started to post-processing, and a code on either
// side of it is a failure. A cancelled download has 5, below the 501 of one not started, and so
// counts as failed.
bool DownloadManager::isFailedStatus(qint32 status)
{
    return status < DownloadNotStarted || status > DownloadPostProcessing;
}

// Starts both threads before any object is moved to them, then builds the TLS configuration that
// later downloads copy.
DownloadManager::DownloadManager(quint8 threads)
{
    // Must run before the ":/ssl" folder is read below, or the embedded certificates might not be
    // registered yet.
    initDownloadCertificates();
    // Zero picks the machine's ideal thread count. Both pools get the full number, so a value of 4
    // allows up to 8 transfers at once.
    const unsigned int count = threads == 0 ? unsigned(QThread::idealThreadCount()) : threads;
    m_pool.setMaxThreadCount(count);
    m_priorityPool.setMaxThreadCount(count);

    m_managerThread.setObjectName(QStringLiteral("DownloadManager"));
    m_itemsThread.setObjectName(QStringLiteral("DownloadItems"));
    m_managerThread.start();
    m_itemsThread.start();
    // From here on events posted to the manager are handled in its own thread, which lets cache
    // questions be asked there whichever thread starts the download.
    moveToThread(&m_managerThread);
    m_itemsAnchor = new QObject;
    m_itemsAnchor->moveToThread(&m_itemsThread);

    m_sslConfiguration = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> authorities = QSslConfiguration::systemCaCertificates();
    qDebug() << authorities.size() << "system certificates";
    // The embedded authorities are added to the system's and do not replace them.
    authorities += loadCaCertificates(QStringLiteral(":/ssl"));
    m_sslConfiguration.setCaCertificates(authorities);

    m_messageHandler.store(MessageHandler::instance());

    // Only the first manager registers itself; a later one leaves the active query object alone.
    if (!DownloadQuery::active())
        DownloadQuery::setActive(this);
}

// A file that cannot be read or parsed is logged and passed over, so one bad certificate does not
// cost the others. An empty or missing folder gives an empty list.
QList<QSslCertificate> DownloadManager::loadCaCertificates(const QString &folder)
{
    QList<QSslCertificate> result;
    const QFileInfoList files =
        QDir(folder).entryInfoList({QStringLiteral("*.crt"), QStringLiteral("*.pem")},
                                   QDir::Files, QDir::Unsorted);
    for (const QFileInfo &info : files) {
        const QString path = info.filePath();
        // Lower-cased because the directory filter ignores case by default: "ROOT.PEM" is listed
        // and has to match "pem" here.
        const QString suffix = info.completeSuffix().toLower();
        QSsl::EncodingFormat format;
        if (suffix == QLatin1String("crt")) {
            // The suffix alone picks the encoding: a .crt file is parsed as binary DER and a .pem
            // file as text.
            format = QSsl::Der;
        } else if (suffix == QLatin1String("pem")) {
            format = QSsl::Pem;
        } else {
            qWarning().noquote() << "Unrecognized format of certificate" << path;
            continue;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning().noquote() << "Fail to open" << path << ":" << file.errorString();
            continue;
        }
        const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.readAll(),
                                                                              format);
        bool loaded = false;
        for (const QSslCertificate &certificate : certificates) {
            // A file may hold several certificates. Null ones are dropped, and one usable
            // certificate is enough for the file to count as loaded.
            if (certificate.isNull())
                continue;
            result.append(certificate);
            loaded = true;
        }
        if (loaded)
            qDebug().noquote() << path << "certificate loaded";
        else
            qWarning().noquote() << "Fail to load" << path;
    }
    return result;
}

// Reaches only downloads registered afterwards, since registerItem() gives each item its own copy
// of the configuration.
void DownloadManager::addCaCertificates(const QList<QSslCertificate> &certificates)
{
    WriteLocker locker(m_lock);
    m_sslConfiguration.setCaCertificates(m_sslConfiguration.caCertificates() + certificates);
}

QSslConfiguration DownloadManager::sslConfiguration() const
{
    ReadLocker locker(m_lock);
    return m_sslConfiguration;
}

// Null is allowed and makes the cache decision fall back to testing whether the file exists. A
// start copies this pointer and uses it after releasing the lock, so a cache manager must outlive
// any start in progress.
void DownloadManager::setCacheManager(CacheManager *cacheManager)
{
    WriteLocker locker(m_lock);
    m_cacheManager = cacheManager;
}

void DownloadManager::setMessageHandler(MessageHandler *handler)
{
    m_messageHandler.store(handler);
}

void DownloadManager::setMaxParallelDownloandsCount(quint8 count)
{
    m_pool.setMaxThreadCount(count);
}

void DownloadManager::setMaxParallelPriorityDownloandsCount(quint8 count)
{
    m_priorityPool.setMaxThreadCount(count);
}

// The stored values serve file downloads created later, and the signal carries the change to those
// that already exist. Device downloads take part in neither.
void DownloadManager::setTimeouts(uint64_t startTimeout, uint64_t stallTimeout)
{
    m_startTimeout.store(startTimeout);
    m_stallTimeout.store(stallTimeout);
    emit timeoutsChanged(startTimeout, stallTimeout);
}

// Gives different spellings of one path the same key: "/dl/a/../x.zip" becomes "/dl/x.zip". The
// file need not exist, and symbolic links are not followed.
QString DownloadManager::pathKey(const QString &path)
{
    // Without this test an empty path would be resolved to the current directory and get a real
    // key.
    if (path.isEmpty())
        return QString();
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Compares the address only and never reads through it, so it may be asked about a download that
// has already been deleted. The caller holds the manager's lock.
bool DownloadManager::ownsLocked(const DownloadItem *item) const
{
    return item && m_owned.contains(item);
}

// Works the keys out again from the item's current path and URL, so it has to run before either is
// changed. Device downloads were never entered.
void DownloadManager::removeKeysLocked(DownloadItem *item)
{
    if (item->m_type == DownloadItem::DeviceDownload)
        return;
    // A later download for the same path or URL owns the entry now.
    const QString path = pathKey(item->m_outputFile);
    auto byPath = m_downloadsByPath.find(path);
    // An entry is erased only if it still names this item; otherwise removing an old download
    // would hide the newer one that replaced it.
    if (byPath != m_downloadsByPath.end() && byPath.value() == item)
        m_downloadsByPath.erase(byPath);
    auto byUrl = m_downloadsByUrl.find(item->m_source.toString());
    if (byUrl != m_downloadsByUrl.end() && byUrl.value() == item)
        m_downloadsByUrl.erase(byUrl);
}

// insert() overwrites, so the download entered last answers for its path and URL. The caller holds
// the manager's lock.
void DownloadManager::insertKeysLocked(DownloadItem *item)
{
    if (item->m_type == DownloadItem::DeviceDownload)
        return;
    m_downloadsByPath.insert(pathKey(item->m_outputFile), item);
    m_downloadsByUrl.insert(item->m_source.toString(), item);
}

// A successful removeTask() means the run had not begun and will not happen, so the gate entry
// made at queuing is given back here. Without that, a wait on the gate would not end.
void DownloadManager::dequeueLocked(DownloadItem *item)
{
    if (m_pool.removeTask(item))
        item->m_gate->leave();
    if (m_priorityPool.removeTask(item))
        item->m_gate->leave();
}

// Direct connections run the handlers on the emitting thread, mostly a pool thread, so they must
// be thread-safe. They also complete before emit returns, which means onDownloadDone() has done
// its work before emitFinished() goes on to the parents.
void DownloadManager::connectItem(DownloadItem *item, bool fileDownload)
{
    const auto direct = Qt::DirectConnection;
    connect(item, &DownloadItem::downloadWaiting, this, &DownloadManager::downloadWaiting, direct);
    connect(item, &DownloadItem::downloadStarted, this, &DownloadManager::downloadStarted, direct);
    connect(item, &DownloadItem::downloadProgress, this, &DownloadManager::downloadProgress,
            direct);
    connect(item, &DownloadItem::downloadReleased, this, &DownloadManager::downloadReleased,
            direct);
    // Qt calls slots in the order they were connected, so receivers connected directly to the
    // manager's own downloadFinished() hear of an end before onDownloadDone() handles it.
    connect(item, &DownloadItem::downloadFinished, this, &DownloadManager::downloadFinished,
            direct);
    if (fileDownload) {
        connect(item, &DownloadItem::downloadProgress, this,
                &DownloadManager::onDownloadProgress, direct);
        // Finishing and queuing change the totals just as received bytes do, so they trigger the
        // same recount.
        connect(item, &DownloadItem::downloadFinished, this,
                &DownloadManager::onDownloadProgress, direct);
        connect(item, &DownloadItem::downloadWaiting, this, &DownloadManager::onDownloadProgress,
                direct);
        connect(item, &DownloadItem::downloadFinished, this, &DownloadManager::onDownloadDone,
                direct);
    } else {
        connect(item, &DownloadItem::downloadFinished, this, &DownloadManager::onDownloadDone,
                direct);
        connect(item, &DownloadItem::downloadProgress, this,
                &DownloadManager::onDownloadProgress, direct);
        connect(item, &DownloadItem::downloadFinished, this,
                &DownloadManager::onDownloadProgress, direct);
        connect(item, &DownloadItem::downloadWaiting, this, &DownloadManager::onDownloadProgress,
                direct);
    }
    connect(item, &DownloadItem::logMessage, this, &DownloadManager::logMessage, direct);
    if (fileDownload) {
        // Queued, so that the new values are applied in the items thread instead of the thread
        // that called setTimeouts() on the manager.
        connect(this, &DownloadManager::timeoutsChanged, item, &DownloadItem::setTimeouts,
                Qt::QueuedConnection);
        if (item->m_type == DownloadItem::FlashFileDownload) {
            connect(item, &DownloadItem::childDownloadsFinished, this,
                    &DownloadManager::flashFileCompleted, direct);
        }
    }
}

// Takes charge of a new item and enters it in the tables. On false the item has been deleted, and
// the caller must not use it again.
bool DownloadManager::registerItem(DownloadItem *item, bool fileDownload)
{
    // Wired up before anyone can find it.
    item->setAutoDelete(false);
    // A QObject can only be pushed away from the thread it lives in, so this has to be called by
    // the thread that created the item.
    item->moveToThread(&m_itemsThread);
    if (fileDownload) {
        item->setSSLConfiguration(sslConfiguration());
        item->setTimeouts(m_startTimeout.load(), m_stallTimeout.load());
    } else {
        item->setSSLConfiguration(sslConfiguration());
    }
    connectItem(item, fileDownload);

    bool collision;
    {
        WriteLocker locker(m_lock);
        collision = m_downloads.contains(item->m_id);
        if (!collision) {
            m_downloads.insert(item->m_id, item);
            // This second table maps addresses to ids, which is what lets ownsLocked() check a
            // pointer without reading through it.
            m_owned.insert(item, item->m_id);
            if (fileDownload)
                insertKeysLocked(item);
        }
    }
    if (collision) {
        // Deleted after the lock is released, because the destructor emits downloadReleased(), and
        // a directly connected receiver may query the manager.
        delete item;
        logMessage(LOGLEVEL::FATAL, QStringLiteral("Strange, two downloads with the same ID : "
                                                   "impossible in normal usage"));
        return false;
    }
    return true;
}

// Takes the id in a short lock of its own, builds the item unlocked, and lets registerItem() lock
// again to publish it. An id whose registration fails is not reused.
DownloadItem *DownloadManager::createFileDownload(int type, const QUrl &url,
                                                  const QHostAddress &server,
                                                  const QString &outputFile, const QString &user,
                                                  const QString &password,
                                                  DownloadBehavior behavior)
{
    DownloadId id;
    {
        WriteLocker locker(m_lock);
        id = m_nextId++;
    }
    // The item may look the host up: no lock is held meanwhile.
    auto *item = new DownloadItem(this, DownloadItem::DownloadType(type), server, url,
                                  outputFile, user, password, id, behavior);
    return registerItem(item, true) ? item : nullptr;
}

DownloadItem *DownloadManager::createDeviceDownload(const QUrl &url, const QHostAddress &server,
                                                    QIODevice *device, const QString &user,
                                                    const QString &password, LOGLEVEL level)
{
    DownloadId id;
    {
        WriteLocker locker(m_lock);
        id = m_nextId++;
    }
    auto *item = new DownloadItem(this, server, url, device, user, password, id);
    // Set before registration, so the level is in place by the time other threads can find the
    // item.
    item->setLogLevel(level);
    return registerItem(item, false) ? item : nullptr;
}

// Downloads into the folder under the last part of the URL's path: "/fw/v1/pack.zip" into "/dl"
// gives "/dl/pack.zip". A download already known for that output path is returned instead of a
// second one being made.
DownloadItemPtr DownloadManager::downloadFlashFile(const QUrl &url, const QHostAddress &server,
                                                   const QDir &folder, const QString &user,
                                                   const QString &password,
                                                   DownloadBehavior behavior)
{
    // Empty parts are skipped, so "/fw/pack/" still yields "pack", while "/" yields no part and
    // therefore an empty name.
    const QStringList parts = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString name = parts.isEmpty() ? QString() : parts.last();
    const QString output = name.isEmpty() ? folder.absolutePath() : folder.absoluteFilePath(name);

    DownloadItem *existing = nullptr;
    DownloadId existingId = 0;
    {
        WriteLocker locker(m_lock);
        existing = m_downloadsByPath.value(pathKey(output));
        if (existing) {
            // The item's lock is nested inside the manager's, the order used throughout, and the
            // manager's lock keeps the item from being taken out of the tables meanwhile.
            WriteLocker itemLocker(existing->m_lock);
            existing->m_behavior = behavior;
            existingId = existing->m_id;
        }
    }
    if (existing) {
        // Announced for a reused download as well, with the id copied while the locks were held.
        emit downloadCreated(existingId);
        return DownloadItemPtr(existing);
    }

    DownloadItem *item = createFileDownload(DownloadItem::FlashFileDownload, url, server, output,
                                            user, password, behavior);
    if (!item)
        return DownloadItemPtr();
    // The caller still gets an item, so the reason can be read from its status message. It is not
    // announced as created, and neither a start nor a retry accepts an item with this status.
    if (name.isEmpty() || !name.contains(QLatin1Char('.'))) {
        item->changeStatus(InvalidRequestError,
                           name.isEmpty()
                               ? QStringLiteral("Unable to download a folder")
                               : QStringLiteral("Unable to download a folder or a file without "
                                                "extension"));
        return DownloadItemPtr(item);
    }
    emit downloadCreated(item->getId());
    return DownloadItemPtr(item);
}

DownloadItemPtr DownloadManager::downloadFlashFile(const QUrl &url, const QHostAddress &server,
                                                   const QDir &folder, DownloadBehavior behavior)
{
    return downloadFlashFile(url, server, folder, QString(), QString(), behavior);
}

// Unlike downloadFlashFile(), this does not look for an existing download. A new item is made each
// time and takes over the path's entry.
DownloadItemPtr DownloadManager::downloadSimpleFile(const QUrl &url, const QHostAddress &server,
                                                    const QFile &file, const QString &user,
                                                    const QString &password,
                                                    DownloadBehavior behavior, LOGLEVEL level)
{
    DownloadItem *item = createFileDownload(DownloadItem::SimpleFileDownload, url, server,
                                            file.fileName(), user, password, behavior);
    if (!item)
        return DownloadItemPtr();
    item->setLogLevel(level);
    emit downloadCreated(item->getId());
    return DownloadItemPtr(item);
}

DownloadItemPtr DownloadManager::downloadSimpleFile(const QUrl &url, const QHostAddress &server,
                                                    const QFile &file, DownloadBehavior behavior,
                                                    LOGLEVEL level)
{
    return downloadSimpleFile(url, server, file, QString(), QString(), behavior, level);
}

DownloadItemPtr DownloadManager::downloadSimpleFile(const QUrl &url, const QHostAddress &server,
                                                    QIODevice *device, const QString &user,
                                                    const QString &password, LOGLEVEL level)
{
    // Refused before an id is used up or an item is built, since there would be nowhere to write
    // the data.
    if (!device)
        return DownloadItemPtr();
    DownloadItem *item = createDeviceDownload(url, server, device, user, password, level);
    if (!item)
        return DownloadItemPtr();
    emit downloadCreated(item->getId());
    return DownloadItemPtr(item);
}

DownloadItemPtr DownloadManager::downloadSimpleFile(const QUrl &url, const QHostAddress &server,
                                                    QIODevice *device, LOGLEVEL level)
{
    return downloadSimpleFile(url, server, device, QString(), QString(), level);
}

// Works in three steps: copy what is needed under the locks, decide with no lock held, then lock
// again and apply the decision. True means that a cached copy was accepted or the download was
// marked as pending.
bool DownloadManager::startDownload(DownloadItemPtr pointer)
{
    DownloadItem *item = pointer.data();
    if (!item)
        return false;
    StartSnapshot snapshot;
    CacheManager *cacheManager;
    {
        WriteLocker locker(m_lock);
        // Ownership comes first, because until it is confirmed the item must not be read, not even
        // for its lock.
        if (!ownsLocked(item))
            return false;
        ReadLocker itemLocker(item->m_lock);
        if (item->m_status.load() != DownloadNotStarted)
            return false;
        snapshot.id = item->m_id;
        snapshot.type = item->m_type;
        snapshot.url = item->m_source;
        snapshot.outputFile = item->m_outputFile;
        snapshot.user = item->m_user;
        snapshot.behavior = item->m_behavior;
        snapshot.statusMessage = item->m_statusMessage;
        cacheManager = m_cacheManager;
    }

    // Starts as the requested output and may come back as the place where the cache keeps its
    // copy.
    QString localPath = snapshot.outputFile;
    QString message = snapshot.statusMessage;
    // May block for as long as the user takes to answer, which is why the state is checked again
    // afterwards.
    const DownloadActionAnswer answer =
        checkNeedDownload(item, snapshot, cacheManager, localPath, message);
    // User name and password are cut out, as this text goes to the log.
    const QString urlText = snapshot.url.toString(QUrl::RemoveUserInfo);

    bool queued = false;
    bool result = false;
    {
        // The item may have been released, aborted or started meanwhile.
        WriteLocker locker(m_lock);
        if (!ownsLocked(item))
            return false;
        WriteLocker itemLocker(item->m_lock);
        if (item->m_status.load() != DownloadNotStarted)
            return false;
        DownloadBehavior &behavior = item->m_behavior;
        switch (answer) {
        case AnswerCancel:
            item->changeStatusLocked(QNetworkReply::OperationCanceledError,
                                     QStringLiteral("Download cancelled by the user"));
            // The end is posted rather than emitted here because both locks are held, and
            // onDownloadDone() would try to take them again. Qt discards the posted call if the
            // item is destroyed first.
            QMetaObject::invokeMethod(
                item, [item]() { item->emitFinished(QNetworkReply::OperationCanceledError); },
                Qt::QueuedConnection);
            break;
        // An answer "for all" is kept in this item's behaviour, so starting it again with the same
        // cache state does not repeat the question.
        case AnswerUseCacheForAll:
            if (behavior == AskIfPresent)
                behavior = UseCacheIfPresent;
            else if (behavior == AskUnlessOutToDate)
                behavior = UseCacheUnlessOutToDate;
            Q_FALLTHROUGH();
        case AnswerUseCache:
            // The copy may lie elsewhere, say "/cache/x.zip" instead of "/dl/x.zip". The old keys
            // are removed before the path changes and the new ones added after, since both steps
            // compute them from the item.
            if (!localPath.isEmpty() && localPath != item->m_outputFile &&
                item->m_type != DownloadItem::DeviceDownload) {
                removeKeysLocked(item);
                item->m_outputFile = localPath;
                // The cast holds only for downloads that write to a QFile, hence the test for
                // device downloads above.
                static_cast<QFile *>(item->m_output)->setFileName(localPath);
                insertKeysLocked(item);
            }
            // The digests of an earlier transfer say nothing about the copy.
            item->clearDigestsLocked();
            // A cached flash file still has to be post-processed, whereas a simple file is
            // complete as soon as its copy is accepted.
            if (item->m_type == DownloadItem::FlashFileDownload) {
                item->changeStatusLocked(DownloadPostProcessing, message);
                item->m_gate->enter();
                // The posted call holds its own reference to the gate, because the item may be
                // destroyed as soon as leave() is reached.
                const std::shared_ptr<DownloadRunGate> gate = item->m_gate;
                QMetaObject::invokeMethod(
                    item,
                    [item, gate]() {
                        item->onDownloadFlashFileDone();
                        gate->leave();
                    },
                    Qt::QueuedConnection);
            } else {
                item->changeStatusLocked(DownloadSuccess, message);
                QMetaObject::invokeMethod(
                    item, [item]() { item->emitFinished(DownloadSuccess); },
                    Qt::QueuedConnection);
            }
            result = true;
            break;
        case AnswerDownloadForAll:
            if (behavior == AskIfPresent || behavior == AskUnlessOutToDate)
                behavior = AlwaysDownload;
            Q_FALLTHROUGH();
        case AnswerDownload:
            // Must precede the hand-over to the pool, because run() does nothing unless the item
            // is already pending.
            item->changeStatusLocked(DownloadPending, QStringLiteral("Pending download"));
            // Keeps the item alive until its run has ended.
            item->m_gate->enter();
            // Only noted here. The hand-over happens after the locks are released, as run() needs
            // the item's lock and the waiting signal may bring receivers back into the manager.
            queued = true;
            result = true;
            break;
        default:
            return false;
        }
    }

    if (answer == AnswerCancel) {
        logMessage(LOGLEVEL::INFO, urlText + QStringLiteral(" download cancelled"));
    } else if (answer == AnswerUseCache || answer == AnswerUseCacheForAll) {
        logMessage(LOGLEVEL::INFO, QStringLiteral("Flash file already downloaded in ") + localPath);
    } else if (queued) {
        // Emitted before the pool gets the item, so that directly connected receivers hear of the
        // wait before the start.
        emit item->downloadWaiting(snapshot.id);
        // If the pool does not take the item, no run will give the gate entry back, so it is done
        // here.
        if (!m_pool.start(item, 0))
            item->m_gate->leave();
        onDownloadProgress();
    }
    return result;
}

// Turns behaviour and cache state into one answer, asking the user at most once. The default is to
// use the cache, so the branches below only set an answer when a download is needed. Called with
// no lock held, because both cache and user may be slow.
DownloadManager::DownloadActionAnswer
DownloadManager::checkNeedDownload(DownloadItem *item, const StartSnapshot &snapshot,
                                   CacheManager *cacheManager, QString &localPath,
                                   QString &message)
{
    if (!item)
        return AnswerUseCache;
    // For "/dl/pack.XML" this is "XML". With no dot, lastIndexOf() gives -1 and the whole path is
    // taken, which then does not match "xml".
    const QString suffix = snapshot.outputFile.mid(snapshot.outputFile.lastIndexOf(QLatin1Char('.')) + 1);
    // Only tells the receivers of a question whether the file is an XML flash file; it does not
    // affect the decision made here.
    const bool forAll = snapshot.type == DownloadItem::FlashFileDownload &&
                        suffix.compare(QLatin1String("xml"), Qt::CaseInsensitive) == 0;
    const QString url = snapshot.url.toString();
    const bool authenticate = !snapshot.user.isEmpty();

    QuestionSignal question = QuestionSignal::None;
    DownloadActionAnswer answer = AnswerUseCache;

    // With no cache manager only the file's presence can be judged, not its age, so a file that
    // exists always leads to the "in cache" question.
    if (!cacheManager) {
        if (snapshot.behavior == AlwaysDownload) {
            answer = AnswerDownload;
        } else if (QFileInfo(snapshot.outputFile).isFile()) {
            localPath = snapshot.outputFile;
            message = QStringLiteral("File already in cache");
            question = QuestionSignal::InCache;
        } else {
            answer = AnswerDownload;
        }
    } else {
        switch (snapshot.behavior) {
        case UseCacheIfPresent:
            if (cacheManager->isDownloaded(url, localPath))
                message = QStringLiteral("File already in cache");
            else
                answer = AnswerDownload;
            break;
        case AlwaysDownload:
            answer = AnswerDownload;
            break;
        // For a copy in the cache, UseCacheUnlessOutToDate takes it silently and the other two
        // ask. For an outdated one, AskIfPresent asks and the other two download.
        case UseCacheUnlessOutToDate:
        case AskIfPresent:
        case AskUnlessOutToDate: {
            // Only "ask if present" puts an out-of-date copy to the user; the
            // other two download it at once.
            const bool asks = snapshot.behavior != UseCacheUnlessOutToDate;
            const bool downloadsOutOfDate = snapshot.behavior != AskIfPresent;
            switch (cacheManager->getCacheStatus(url, authenticate, localPath)) {
            case CacheManager::NotInCache:
                answer = AnswerDownload;
                break;
            case CacheManager::OutToDate:
                if (downloadsOutOfDate) {
                    answer = AnswerDownload;
                } else {
                    message = QStringLiteral("File already in cache but out to date");
                    question = QuestionSignal::OutToDate;
                }
                break;
            case CacheManager::InCache:
                message = QStringLiteral("File already in cache");
                if (asks)
                    question = QuestionSignal::InCache;
                break;
            case CacheManager::UpToDate:
                message = QStringLiteral("File already in cache and up to date");
                if (asks)
                    question = QuestionSignal::UpToDate;
                break;
            }
            break;
        }
        }
    }
    if (question != QuestionSignal::None)
        answer = askQuestion(question, item, forAll);
    return answer;
}

// Blocks the caller in a local event loop until the manager's thread has answered. Because that
// loop keeps handling events, it also works when the caller is the manager's thread: the question
// is then delivered inside the loop.
DownloadManager::DownloadActionAnswer DownloadManager::askQuestion(QuestionSignal question,
                                                                   DownloadItem *item, bool forAll)
{
    auto state = std::make_shared<Question>();
    QEventLoop loop;
    {
        std::lock_guard<std::mutex> locker(state->mutex);
        state->loop = &loop;
    }
    // The top priority puts the question ahead of other events waiting for the manager. Qt owns
    // the event once it is posted.
    QCoreApplication::postEvent(this, new DeferredSignal(question, state, item, forAll), INT_MAX);
    bool done;
    {
        std::lock_guard<std::mutex> locker(state->mutex);
        // The answer may already be there, and then no waiting is needed. If it comes between this
        // test and exec(), nothing is lost: the quit is itself a queued call, delivered only once
        // the loop runs.
        done = state->done;
    }
    // Once: a loop ended for another reason (its thread quitting) takes the
    // unanswered default rather than spinning.
    if (!done)
        loop.exec();
    std::lock_guard<std::mutex> locker(state->mutex);
    // The loop lives on this stack frame. Clearing the pointer under the mutex ensures that a late
    // answer cannot reach it after the return.
    state->loop = nullptr;
    return state->done ? state->answer : AnswerUseCache;
}

// The manager-thread half of askQuestion(): emits the question, stores the answer and wakes the
// asker. Events of other kinds go to the base class.
void DownloadManager::customEvent(QEvent *event)
{
    auto *deferred = event->type() == QEvent::User ? dynamic_cast<DeferredSignal *>(event)
                                                   : nullptr;
    if (!deferred) {
        QObject::customEvent(event);
        return;
    }
    bool owned;
    {
        ReadLocker locker(m_lock);
        // Only the check needs the lock. The signals below are emitted without it, so receivers
        // may call the manager.
        owned = ownsLocked(deferred->m_item);
    }
    // A download released while its question waited is asked nothing.
    DownloadActionAnswer answer = AnswerUseCache;
    if (owned) {
        DownloadItem *item = deferred->m_item;
        const bool forAll = deferred->m_forAll;
        switch (deferred->m_signal) {
        case QuestionSignal::InCache:
            // The receiver writes through a pointer to a local variable, so it has to answer
            // before the emission returns.
            emit downloadInCacheAction(&answer, item, forAll);
            break;
        case QuestionSignal::OutToDate:
            emit downloadOutToDateAction(&answer, item, forAll);
            break;
        case QuestionSignal::UpToDate:
            emit downloadUpToDateAction(&answer, item, forAll);
            break;
        case QuestionSignal::None:
            break;
        }
    }
    const std::shared_ptr<Question> &state = deferred->m_question;
    {
        std::lock_guard<std::mutex> locker(state->mutex);
        // Done even if the download is gone and nothing was emitted, as the asker would otherwise
        // keep waiting.
        state->answer = answer;
        state->done = true;
        // Null means that the asker has stopped waiting. The quit is queued because the loop
        // belongs to the asker's thread.
        if (state->loop)
            QMetaObject::invokeMethod(state->loop, "quit", Qt::QueuedConnection);
    }
    event->accept();
}

// Queues the item in the priority pool without consulting the cache. Unlike startDownload(), it
// also accepts downloads that are already waiting or have ended.
bool DownloadManager::startPriorityDownload(DownloadItemPtr pointer)
{
    DownloadItem *item = pointer.data();
    if (!item)
        return false;
    DownloadId id;
    {
        WriteLocker locker(m_lock);
        if (!ownsLocked(item))
            return false;
        WriteLocker itemLocker(item->m_lock);
        const qint32 status = item->m_status.load();
        // An invalid request cannot be cured by restarting, and a running transfer must not have
        // its counters reset beneath it.
        if (status == InvalidRequestError || status == DownloadInProgress)
            return false;
        // Restarting it would reset a download under its own unpacking.
        if (status == DownloadPostProcessing && item->m_postProcessing.load())
            return false;
        // Moves a waiting download over from the ordinary pool. The gate entry of the cancelled
        // run is returned here, and a new one is made below for the new run.
        if (status == DownloadPending && m_pool.removeTask(item))
            item->m_gate->leave();
        // A size learned earlier is kept for a waiting, cancelled or successful download, so it
        // still counts in the overall progress. After other outcomes it is treated as unknown.
        if (status != DownloadPending && status != QNetworkReply::OperationCanceledError &&
            status != DownloadSuccess)
            item->m_bytesTotal = 0;
        item->m_bytesReceived = 0;
        item->changeStatusLocked(DownloadPending, QStringLiteral("Pending download"));
        item->m_gate->enter();
        id = item->m_id;
    }
    emit item->downloadWaiting(id);
    if (!m_priorityPool.start(item, 0))
        item->m_gate->leave();
    onDownloadProgress();
    return true;
}

// Puts an ended download back to "not started" and sends it through one of the two start methods.
// An ordinary retry can therefore end with the cached copy, while a priority retry always queues a
// transfer.
bool DownloadManager::retry(DownloadItem *item, bool priority)
{
    if (!item)
        return false;
    {
        WriteLocker locker(m_lock);
        if (!ownsLocked(item))
            return false;
        WriteLocker itemLocker(item->m_lock);
        const qint32 status = item->m_status.load();
        if (status == InvalidRequestError)
            return false;
        // Already under way counts as success, and the item is not queued a second time.
        if (status == DownloadPending || status == DownloadInProgress)
            return true;
        if (status == DownloadPostProcessing && item->m_postProcessing.load())
            return false;
        // Needed because startDownload() accepts no other status.
        item->changeStatusLocked(DownloadNotStarted, QStringLiteral("Download not started"));
        item->m_bytesReceived = 0;
        if (status != QNetworkReply::OperationCanceledError && status != DownloadSuccess)
            item->m_bytesTotal = 0;
        // The next outcome must not hand on the digests of this transfer.
        item->clearDigestsLocked();
    }
    // Called after the block above has released both locks, since the start methods take them
    // again.
    return priority ? startPriorityDownload(DownloadItemPtr(item))
                    : startDownload(DownloadItemPtr(item));
}

bool DownloadManager::retryDownload(DownloadItemPtr item)
{
    return retry(item.data(), false);
}

bool DownloadManager::retryDownload(DownloadId id)
{
    DownloadItem *item;
    {
        ReadLocker locker(m_lock);
        item = m_downloads.value(id);
    }
    // The lock is released before retry() takes it for writing. If the item is released in
    // between, the ownership check there finds out and returns false. An unknown id gives false as
    // well.
    return item && retry(item, false);
}

bool DownloadManager::retryPriorityDownload(DownloadItemPtr item)
{
    return retry(item.data(), true);
}

bool DownloadManager::retryPriorityDownload(DownloadId id)
{
    DownloadItem *item;
    {
        ReadLocker locker(m_lock);
        item = m_downloads.value(id);
    }
    return item && retry(item, true);
}

bool DownloadManager::isDownloading() const
{
    ReadLocker locker(m_lock);
    for (const DownloadItem *item : m_downloads) {
        if (isActiveStatus(item->m_status.load()))
            return true;
    }
    return false;
}

// Answers for the file download entered last under this path. One merely created, or already in
// post-processing, gives false.
bool DownloadManager::isDownloading(const QString &path) const
{
    const QString key = pathKey(path);
    ReadLocker locker(m_lock);
    const DownloadItem *item = m_downloadsByPath.value(key);
    return item && isBeingDownloaded(item->m_status.load());
}

int DownloadManager::getActiveDownloadCount() const
{
    ReadLocker locker(m_lock);
    int count = 0;
    for (const DownloadItem *item : m_downloads) {
        if (isActiveStatus(item->m_status.load()))
            ++count;
    }
    return count;
}

// Leaves out downloads whose total is unknown or smaller than what has arrived, so the result
// cannot exceed 100 %. With 50 of 100, 30 of 0 and 120 of 100 bytes, it reports 50 of 100.
void DownloadManager::getGlobalProgress(quint64 &received, quint64 &total) const
{
    received = 0;
    total = 0;
    ReadLocker locker(m_lock);
    for (const DownloadItem *item : m_downloads) {
        ReadLocker itemLocker(item->m_lock);
        if (item->m_bytesTotal != 0 && item->m_bytesTotal >= item->m_bytesReceived) {
            received += item->m_bytesReceived;
            total += item->m_bytesTotal;
        }
    }
}

QList<DownloadItemPtr> DownloadManager::getDownloads() const
{
    ReadLocker locker(m_lock);
    QList<DownloadItemPtr> result;
    result.reserve(m_downloads.size());
    for (DownloadItem *item : m_downloads)
        result.append(DownloadItemPtr(item));
    return result;
}

// An unknown id looks up a null item and so gives a null pointer.
DownloadItemPtr DownloadManager::getDownload(DownloadId id) const
{
    ReadLocker locker(m_lock);
    return DownloadItemPtr(m_downloads.value(id));
}

DownloadItemPtr DownloadManager::operator[](DownloadId id) const
{
    return getDownload(id);
}

bool DownloadManager::hasDownload(DownloadId id) const
{
    ReadLocker locker(m_lock);
    return m_downloads.contains(id);
}

bool DownloadManager::owns(const DownloadItem *item) const
{
    ReadLocker locker(m_lock);
    return ownsLocked(item);
}

// Returns 0 when nothing is found. The URL has to match as text, including any user information,
// and device downloads are not listed by URL.
DownloadManager::DownloadId DownloadManager::getDownloadId(const QUrl &url) const
{
    ReadLocker locker(m_lock);
    const DownloadItem *item = m_downloadsByUrl.value(url.toString());
    return item ? item->m_id : 0;
}

// Tells only that some interface other than loopback is up and has an address; whether a server
// can be reached is not tested.
bool DownloadManager::isConnectedToNetwork()
{
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const QNetworkInterface::InterfaceFlags flags = interface.flags();
        if (flags.testFlag(QNetworkInterface::IsUp) && !flags.testFlag(QNetworkInterface::IsLoopBack) &&
            !interface.addressEntries().isEmpty())
            return true;
    }
    return false;
}

// Adds up the file downloads and emits the result. Progress arrives from several pool threads at
// once, and a thread that finds a count already running leaves at once instead of waiting for it.
void DownloadManager::onDownloadProgress()
{
    if (!m_progressMutex.try_lock())
        return;
    quint64 received = 0;
    quint64 total = 0;
    quint64 finished = 0;
    quint64 count = 0;
    {
        ReadLocker locker(m_lock);
        for (const DownloadItem *item : std::as_const(m_downloads)) {
            if (item->m_type == DownloadItem::DeviceDownload)
                continue;
            ++count;
            const qint32 status = item->m_status.load();
            // Bytes are summed over active downloads only. With one at 50 of 100, one that ended
            // and one in post-processing, the signal carries 50, 100, 1 finished and a count of 3.
            if (isActiveStatus(status)) {
                ReadLocker itemLocker(item->m_lock);
                if (item->m_bytesTotal != 0 && item->m_bytesTotal >= item->m_bytesReceived) {
                    received += item->m_bytesReceived;
                    total += item->m_bytesTotal;
                }
            } else if (status != DownloadPostProcessing) {
                // Failed and cancelled downloads count as finished too.
                ++finished;
            }
        }
    }
    // Released before the signal, so a receiver that triggers another recount is not turned away
    // by this one.
    m_progressMutex.unlock();
    emit globalDownloadProgress(received, total, finished, count);
}

// Copies everything the report needs under the locks, then logs the outcome and passes the
// checksums on without them.
void DownloadManager::onDownloadDone(DownloadManager::DownloadId id)
{
    qint32 status;
    QString urlText;
    QString message;
    QString outputFile;
    HashManager::Hash hash;
    LOGLEVEL level;
    bool device;
    bool allFinished = true;
    {
        ReadLocker locker(m_lock);
        const DownloadItem *item = m_downloads.value(id);
        // The item is looked up by id, so an end reported for a download no longer in the tables
        // is ignored.
        if (!item)
            return;
        {
            ReadLocker itemLocker(item->m_lock);
            status = item->m_status.load();
            urlText = item->m_source.toString(QUrl::RemoveUserInfo);
            message = item->m_statusMessage;
            outputFile = item->m_outputFile;
            device = item->m_type == DownloadItem::DeviceDownload;
            // A copy taken from the cache had its digests cleared, so the hash stays empty and
            // nothing is stored for it below.
            if (status == DownloadSuccess && item->m_hashesValid) {
                hash.md5 = QString::fromLatin1(item->md5HexLocked());
                hash.sha1 = QString::fromLatin1(item->sha1HexLocked());
            }
        }
        level = item->m_logLevel.load();
        for (const DownloadItem *other : std::as_const(m_downloads)) {
            // A download still in post-processing is enough to hold back downloadsCompleted(),
            // even when no transfer is running.
            if (!isFinishedStatus(other->m_status.load())) {
                allFinished = false;
                break;
            }
        }
    }

    // Logged and handed on with no lock held: the hash manager asks
    // isDownloading() while it holds its own mutex.
    if (status == QNetworkReply::OperationCanceledError) {
        // Tested before the failures, as a cancel is an error code too but deserves only a
        // warning.
        logMessage(LOGLEVEL::WARNING, urlText + QStringLiteral(" download aborted"));
    } else if (status == DownloadSuccess || status == DownloadPostProcessing) {
        logMessage(level, urlText + QStringLiteral(" downloaded"));
        // A device download has no file path under which its checksums could be kept.
        if (!device && !hash.md5.isEmpty() && !hash.sha1.isEmpty()) {
            try {
                Singleton<HashManager>::instance()->setHash(hash, pathKey(outputFile));
            } catch (const SingletonException &) {
                // A program without a hash manager has nothing to tell.
            }
        }
    } else {
        logMessage(LOGLEVEL::ERROR, urlText + QStringLiteral(" failed"));
        // The local addresses are added to help tell from the log which machine and network the
        // failed request came from.
        const QStringList addresses = Utils::getLocalHostAdress();
        if (!addresses.isEmpty())
            message += QStringLiteral(" from localhost ") + addresses.join(QLatin1Char(','));
        logMessage(LOGLEVEL::ERROR, message);
    }
    if (allFinished)
        emit downloadsCompleted();
}

void DownloadManager::logMessage(LOGLEVEL level, const QString &text)
{
    // Loaded once, so that the test and the call use the same pointer even if another thread
    // replaces the handler in between.
    MessageHandler *handler = m_messageHandler.load();
    if (handler) {
        handler->logMessage(level, text);
        return;
    }
    if (level == LOGLEVEL::ERROR)
        qCritical().noquote() << text;
    else if (level == LOGLEVEL::WARNING)
        qWarning().noquote() << text;
    else
        qDebug().noquote() << text;
}
