#pragma once

#include "app/downloads/cachemanager.h"
#include "app/services/downloadquery.h"
#include "app/services/threadpool.h"
#include "core/runtime/loglevel.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>

class DownloadItem;
class MessageHandler;
class QIODevice;

// A guarded pointer to one download; null once the download is released.
using DownloadItemPtr = QPointer<DownloadItem>;

// Creates, queues, runs and releases the downloads of the build repository
// client: HTTP or HTTPS GETs of one URL each, into a file or into a device the
// caller supplies (DownloadItem). Before a download is queued, its cache
// policy decides, with the CacheManager when one is set, whether the local
// copy is used, the file is downloaded, or the user is asked through one of the
// three question signals.
//
// Ownership: the manager owns its downloads; a download stays listed, counted
// and found by id, output path and URL until releaseDownload() (or the
// destructor) deletes it. Finished downloads are not released by themselves.
//
// Threads: the manager lives in a thread of its own (it receives the deferred
// cache questions there) and its downloads in a second one (their queued
// status notices and post-processing run there); transfers run in two worker
// pools, normal and priority. Every public operation may be called from any
// thread except a pool thread of the same manager where noted. Signals come
// from the thread named with each; receivers that call back into the manager
// should be connected queued unless the signal says otherwise.
//
// Locks: the manager's lock (maps, id counter, cache manager) is taken before a
// download's lock, never after; neither is held while a cache question waits,
// while the cache manager is asked, while a running download is waited for, or
// while the hash manager is called. isDownloading() takes only the read lock
// and reads each download's status as an atomic, so the hash manager may ask
// it while holding its own mutex.
//
// The first manager constructed registers itself as the process's answer to
// "is this file being downloaded?" (DownloadQuery) while none is registered;
// the repository client creates its artifact manager first. A manager
// unregisters itself first thing in its destructor.
class DownloadManager final : public QObject, public DownloadQuery
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadManager)

    friend class DownloadItem;

public:
    // Numbers the downloads of one manager from 1; 0 means none.
    using DownloadId = quint64;

    // The status of a download. 1-399 are the network error numbers of the
    // Qt 4 stack (QNetworkReply::NetworkError as it numbered them; 5 also
    // stands for every cancelled or refused download); the rest are our own.
    enum DownloadStatus : qint32 {
        InvalidRequestError = 401,       // a flash-file URL without a usable file name
        InvalidFlashFileError = 402,     // a flash-file download of no flash-file kind
        OutputError = 403,               // the output cannot be created, opened or written
        OutOfMemoryError = 404,          // the transfer's loop, timer or reply could not be made
        IntegrityCheckFailedError = 405, // the data does not match the server's checksum
        UnhandledError = 499,            // the transfer's wait ended with an unknown code
        DownloadNotStarted = 501,        // created, or reset for a retry; not queued
        DownloadPending = 502,           // queued in a pool
        DownloadInProgress = 503,        // request sent, data arriving
        DownloadSuccess = 504,           // complete (downloaded and checked, or from the cache)
        DownloadPostProcessing = 505,    // a flash-file download being unpacked or checked
        DownloadStalled = 506            // no data within the stall time-out
    };

    // The cache policy of one download.
    enum DownloadBehavior : qint32 {
        UseCacheIfPresent = 0,       // a local copy is used without a question
        UseCacheUnlessOutToDate = 1, // a local copy is used unless the cache calls it out to date
        AlwaysDownload = 2,
        AskIfPresent = 3,            // ask whenever a local copy exists
        AskUnlessOutToDate = 4       // ask unless the local copy is out to date (then download)
    };

    // The answer to a cache question, and the outcome of the cache decision.
    enum DownloadActionAnswer : qint32 {
        AnswerCancel = 0,         // the download ends with status 5
        AnswerUseCache = 1,       // the local copy is used (also: nobody answered)
        AnswerUseCacheForAll = 2, // as 1, and an asking policy becomes the matching use-cache one
        AnswerDownload = 3,
        AnswerDownloadForAll = 4  // as 3, and an asking policy becomes AlwaysDownload
    };

    // Classes of statuses (see the enum): finished is every status but
    // 501-503 and 505; failed every status outside 501-505.
    static bool isFinishedStatus(qint32 status);
    static bool isFailedStatus(qint32 status);

    // `threads` is the maximum thread count of each pool; 0 takes the ideal
    // thread count. Starts the manager's two threads. No parent object.
    explicit DownloadManager(quint8 threads);
    // Cancels every download, waits for the running ones, releases every
    // download and joins the manager's threads. Must not run in one of the
    // manager's own threads.
    ~DownloadManager() override;

    void setCacheManager(CacheManager *cacheManager);
    void setMessageHandler(MessageHandler *handler);
    void setMaxParallelDownloandsCount(quint8 count);
    void setMaxParallelPriorityDownloandsCount(quint8 count);

    // Certificate authorities trusted by the downloads created afterwards, in
    // addition to the system's and the embedded ones (a deployment's private
    // chain, or a test's own CA).
    void addCaCertificates(const QList<QSslCertificate> &certificates);
    // The TLS configuration handed to every new download.
    QSslConfiguration sslConfiguration() const;
    // The valid certificates of the "*.crt" (DER) and "*.pem" (PEM) files of
    // `folder` (the manager reads ":/ssl"); other names and unreadable or
    // invalid files are skipped with a warning on the toolkit's debug output.
    static QList<QSslCertificate> loadCaCertificates(const QString &folder);

    // Queries (read lock).
    bool isDownloading() const;
    // The hash manager's question: true while a file download whose output
    // path is `path` (made absolute) is pending or running.
    bool isDownloading(const QString &path) const override;
    int getActiveDownloadCount() const;
    void getGlobalProgress(quint64 &received, quint64 &total) const;
    QList<DownloadItemPtr> getDownloads() const;
    DownloadItemPtr getDownload(DownloadId id) const;
    DownloadItemPtr operator[](DownloadId id) const;
    bool hasDownload(DownloadId id) const;
    // Whether `item` is still one of this manager's downloads. Only its address
    // is compared: a released (deleted) item may be asked about.
    bool owns(const DownloadItem *item) const;
    DownloadId getDownloadId(const QUrl &url) const;

    // Up and not loopback, with at least one address: some interface is.
    static bool isConnectedToNetwork();

    // Not a slot: true when the download is gone afterwards or was unknown.
    bool releaseCompletedDownload(DownloadId id);

public slots:
    // Both in milliseconds, 0 = none; reach every existing file download
    // (queued) and every later one.
    void setTimeouts(uint64_t startTimeout, uint64_t stallTimeout);

    // Creating downloads: null when nothing was created. A null `server` lets
    // the download resolve the URL's host itself (a blocking look-up in the
    // calling thread, with no lock held). Empty credentials are not sent.
    DownloadItemPtr downloadFlashFile(const QUrl &url, const QHostAddress &server,
                                      const QDir &folder, const QString &user,
                                      const QString &password, DownloadBehavior behavior);
    DownloadItemPtr downloadFlashFile(const QUrl &url, const QHostAddress &server,
                                      const QDir &folder, DownloadBehavior behavior);
    DownloadItemPtr downloadSimpleFile(const QUrl &url, const QHostAddress &server,
                                       const QFile &file, const QString &user,
                                       const QString &password, DownloadBehavior behavior,
                                       LOGLEVEL level = LOGLEVEL::INFO);
    DownloadItemPtr downloadSimpleFile(const QUrl &url, const QHostAddress &server,
                                       const QFile &file, DownloadBehavior behavior,
                                       LOGLEVEL level = LOGLEVEL::INFO);
    // Into `device`, which the caller keeps owning and must not have opened:
    // the download opens it write-only.
    DownloadItemPtr downloadSimpleFile(const QUrl &url, const QHostAddress &server,
                                       QIODevice *device, const QString &user,
                                       const QString &password, LOGLEVEL level = LOGLEVEL::INFO);
    DownloadItemPtr downloadSimpleFile(const QUrl &url, const QHostAddress &server,
                                       QIODevice *device, LOGLEVEL level = LOGLEVEL::INFO);

    // Applies the cache decision (asking when the policy says so) and queues
    // a download in status 501 in the normal pool. May wait in a local event
    // loop of the calling thread for the answer to a cache question.
    bool startDownload(DownloadItemPtr item);
    // Queues a download in the priority pool without a cache decision.
    bool startPriorityDownload(DownloadItemPtr item);
    bool retryDownload(DownloadItemPtr item);
    bool retryDownload(DownloadId id);
    bool retryPriorityDownload(DownloadItemPtr item);
    bool retryPriorityDownload(DownloadId id);

    // Deletes one download; a running one is aborted and waited for first
    // (events of the calling thread are processed meanwhile), then it is
    // deleted in the items thread, which emits downloadReleased() with no lock
    // held. Called from a receiver connected directly to one of the download's
    // own signals, it returns at once and the items thread deletes the
    // download when that work has ended. Either way the download is gone from
    // every map and queue when the call returns.
    void releaseDownload(DownloadItemPtr item);
    void releaseDownload(DownloadId id);
    // Every finished download without parents, with its finished descendants.
    void releaseCompletedDownloads();
    // Takes back every queued download and aborts every unfinished one. They
    // stay in the manager until released.
    void cancelAllDownloads();
    // Blocks until both pools are idle; not from a pool thread of this manager.
    void waitAllDownloadForFinish();

signals:
    // After every progress computation (file downloads only): the bytes of the
    // active downloads, and how many of the visited ones are finished.
    void globalDownloadProgress(quint64 received, quint64 total, quint64 finished,
                                quint64 count);
    // From the creating thread; also for a flash-file download that is reused.
    void downloadCreated(DownloadManager::DownloadId id);
    // Forwarded from the downloads, in the thread that emits them (a pool
    // thread, the items thread, or the thread that started or aborted one).
    void downloadWaiting(DownloadManager::DownloadId id);
    void downloadStarted(DownloadManager::DownloadId id);
    void downloadProgress(DownloadManager::DownloadId id, quint64 received, quint64 total);
    void downloadFinished(DownloadManager::DownloadId id, DownloadManager::DownloadStatus status);
    void downloadReleased(DownloadManager::DownloadId id);
    // A download ended and every download of the manager is finished.
    void downloadsCompleted();
    void flashFileCompleted(DownloadManager::DownloadId id);
    // Cache questions, emitted from the manager's thread. The receiver writes
    // its answer through the pointer before it returns (connect blocking
    // queued or direct); unanswered, the local copy is used. The item is valid
    // only during the call. The bool offers the answers for all downloads.
    void downloadInCacheAction(DownloadManager::DownloadActionAnswer *answer, DownloadItem *item,
                               bool forAll);
    void downloadOutToDateAction(DownloadManager::DownloadActionAnswer *answer,
                                 DownloadItem *item, bool forAll);
    void downloadUpToDateAction(DownloadManager::DownloadActionAnswer *answer, DownloadItem *item,
                                bool forAll);
    void timeoutsChanged(uint64_t startTimeout, uint64_t stallTimeout);

protected:
    void customEvent(QEvent *event) override;

private slots:
    void onDownloadDone(DownloadManager::DownloadId id);
    void onDownloadProgress();
    void logMessage(LOGLEVEL level, const QString &text);
    // Called by DownloadItem::abort() for a download that has not run yet.
    void removeDownloadFromTaskList(DownloadItem *item);

private:
    // Which of the three question signals a deferred question emits.
    enum class QuestionSignal { None, InCache, OutToDate, UpToDate };
    struct Question;
    class DeferredSignal;
    struct StartSnapshot;

    // Creates, registers and wires one download; null on an id collision.
    DownloadItem *createFileDownload(int type, const QUrl &url, const QHostAddress &server,
                                     const QString &outputFile, const QString &user,
                                     const QString &password, DownloadBehavior behavior);
    DownloadItem *createDeviceDownload(const QUrl &url, const QHostAddress &server,
                                       QIODevice *device, const QString &user,
                                       const QString &password, LOGLEVEL level);
    bool registerItem(DownloadItem *item, bool fileDownload);
    void connectItem(DownloadItem *item, bool fileDownload);

    DownloadActionAnswer checkNeedDownload(DownloadItem *item, const StartSnapshot &snapshot,
                                           CacheManager *cacheManager, QString &localPath,
                                           QString &message);
    DownloadActionAnswer askQuestion(QuestionSignal question, DownloadItem *item, bool forAll);
    bool retry(DownloadItem *item, bool priority);

    // The caller holds m_lock.
    bool ownsLocked(const DownloadItem *item) const;
    void removeKeysLocked(DownloadItem *item);
    void insertKeysLocked(DownloadItem *item);
    // Takes `item` back from both pools' queues; the caller holds m_lock.
    void dequeueLocked(DownloadItem *item);
    // Deletes an item no map holds any more, in the items thread.
    void destroyItem(DownloadItem *item);

    static QString pathKey(const QString &path);
    static QString itemName(const DownloadItem *item, bool upperFirst);
    static QString pointerText(const void *item);

    ThreadPool m_pool;
    ThreadPool m_priorityPool;
    DownloadId m_nextId = 1;
    QMap<DownloadId, DownloadItem *> m_downloads;
    QHash<const DownloadItem *, DownloadId> m_owned;
    // Keyed by the absolute output path, and by the URL's full text.
    QMap<QString, DownloadItem *> m_downloadsByPath;
    QMap<QString, DownloadItem *> m_downloadsByUrl;
    std::atomic<quint64> m_startTimeout{0};
    std::atomic<quint64> m_stallTimeout{0};
    mutable std::shared_mutex m_lock;
    std::mutex m_progressMutex;
    CacheManager *m_cacheManager = nullptr;
    QThread m_itemsThread;
    QThread m_managerThread;
    // Lives in the items thread: the context of calls that must run there.
    QObject *m_itemsAnchor = nullptr;
    QSslConfiguration m_sslConfiguration;
    std::atomic<MessageHandler *> m_messageHandler{nullptr};
};

Q_DECLARE_METATYPE(DownloadManager::DownloadStatus)
Q_DECLARE_METATYPE(DownloadManager::DownloadActionAnswer)
Q_DECLARE_METATYPE(DownloadManager::DownloadBehavior)

// The download item needs the complete manager and the manager's signals need
// the complete item, so each header brings the other.
#include "app/downloads/downloaditem.h"
