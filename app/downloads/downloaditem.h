#pragma once

#include "app/downloads/downloadmanager.h"
#include "app/downloads/downloadrungate.h"
#include "core/runtime/loglevel.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRunnable>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>
#include <QUrl>

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>

class CustomEventLoop;
class QAuthenticator;
class QIODevice;
class QNetworkReply;
class QTimer;

// One download: a single HTTP or HTTPS GET of one URL into a file, or into a
// device the caller supplies. It connects to the server's resolved address and
// names the server in the "Host" header (and, over TLS, in the name check and
// SNI); it sends Basic credentials, over TLS only, when it has a user name; it
// watches a start and a stall time-out; it writes the data as it arrives while
// hashing it with MD5 and SHA-1, compares both with the checksums the server
// sends ("X-Checksum-Sha1", "X-Checksum-Md5") and ends with one status of
// DownloadManager::DownloadStatus, a message and downloadFinished(). A file
// download writes "<output>.part" and renames it to the output path only on
// success, so a failed or damaged transfer never leaves a file that would later
// pass for a cached copy. A flash-file download is post-processed afterwards
// (archives are unpacked beside them). Downloads may be linked as parents and
// children; a parent in post-processing completes once all its children ended.
//
// Only a DownloadManager creates, queues, retries and deletes items.
//
// Threads: the item lives in its manager's items thread (its queued status
// notices arrive there); run() and the reply's slots run on the pool thread
// that executes the transfer; abort(), the accessors and the link operations
// may be called from any thread. The network objects of a transfer are
// created, used and freed by the thread that runs it.
//
// Locks: `m_lock` (non-recursive) guards the fields; the status is an atomic
// that may be read without it. run() releases the lock while it waits and
// around every signal it emits, except logMessage (whose receivers must not
// call the item's locking operations). The parent and child links are guarded
// by one process-wide links mutex, under which no other lock is ever taken, so
// no thread ever holds two item locks at once.
class DownloadItem final : public QObject, public QRunnable
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadItem)

    friend class DownloadManager;

public:
    enum DownloadType : qint32 {
        DeviceDownload = 0,     // into a QIODevice the caller owns
        SimpleFileDownload = 1, // into a file on the output path
        FlashFileDownload = 2   // as 1, then post-processed
    };

    // Device downloads (the address forms are the ones the manager uses; a
    // null address is resolved like a missing one).
    DownloadItem(DownloadManager *manager, const QUrl &url, QIODevice *device, const QString &user,
                 const QString &password, quint64 id);
    DownloadItem(DownloadManager *manager, const QHostAddress &server, const QUrl &url,
                 QIODevice *device, const QString &user, const QString &password, quint64 id);
    // File and flash-file downloads.
    DownloadItem(DownloadManager *manager, DownloadType type, const QUrl &url,
                 const QString &outputFile, const QString &user, const QString &password,
                 quint64 id, DownloadManager::DownloadBehavior behavior);
    DownloadItem(DownloadManager *manager, DownloadType type, const QHostAddress &server,
                 const QUrl &url, const QString &outputFile, const QString &user,
                 const QString &password, quint64 id, DownloadManager::DownloadBehavior behavior);
    // Aborts and waits for a transfer or post-processing still in progress
    // (a caller error, logged), unlinks parents and children, emits
    // downloadReleased().
    ~DownloadItem() override;

    // The transfer; a pool thread of the manager runs it. Does nothing unless
    // the item is queued (502) and no transfer runs.
    void run() override;

    DownloadManager::DownloadId getId() const { return m_id; }
    QUrl getSource() const { return m_source; }
    QHostAddress getServerIP() const { return m_serverIP; }
    QString getOutputFile() const;
    DownloadType getType() const { return m_type; }
    DownloadManager::DownloadStatus getStatus() const;
    QString getStatusMessage() const;
    bool isFinished() const;
    bool hasFailed() const;
    bool areHashesValid() const;
    void getDownloadProgress(quint64 &received, quint64 &total) const;
    // Lower-case hex digests of the received data; empty unless the status is
    // 504 and the digests are valid.
    QString getMD5() const;
    QString getSha1() const;
    QString getContentType() const;
    void setContentType(const QString &contentType);
    LOGLEVEL getLogLevel() const { return m_logLevel.load(); }
    void setLogLevel(const LOGLEVEL &level) { m_logLevel.store(level); }
    DownloadManager *getManager() const { return m_manager; }
    DownloadManager::DownloadBehavior getBehavior() const;
    quint64 getStartTimeout() const { return m_startTimeout.load(); }
    quint64 getStallTimeout() const { return m_stallTimeout.load(); }

    // Used only for https; the item keeps its own copy.
    void setSSLConfiguration(const QSslConfiguration &configuration);
    void setDownloadSize(quint64 size);

    // Links (live downloads only, in address order).
    void addChildDownload(DownloadItem *child);
    void addToParent(DownloadItem *parent);
    void removeFromParent(DownloadItem *parent);
    void removeFromAllParents();
    QList<DownloadItemPtr> getParents() const;
    QList<DownloadItemPtr> parents() const { return getParents(); }
    QList<DownloadItemPtr> getChildren() const;

public slots:
    // 501/502: ends with 5 "Download cancelled" at once; 503: the transfer
    // stops and ends with 5 "Download aborted"; otherwise nothing.
    void abort();
    void abortChildren();
    bool retry();
    void setTimeouts(quint64 startTimeout, quint64 stallTimeout);

signals:
    void downloadStarted(DownloadManager::DownloadId id);
    // Emitted by the manager when it queues the item.
    void downloadWaiting(DownloadManager::DownloadId id);
    void downloadProgress(DownloadManager::DownloadId id, quint64 received, quint64 total);
    void downloadFinished(DownloadManager::DownloadId id, DownloadManager::DownloadStatus status);
    void downloadReleased(DownloadManager::DownloadId id);
    void childDownloadsFinished(DownloadManager::DownloadId id);
    void childDownloadAdded(DownloadManager::DownloadId parent, DownloadManager::DownloadId child);
    // Posted after every status change; arrives through the items thread.
    void statusChanged(DownloadManager::DownloadId id, DownloadManager::DownloadStatus newStatus,
                       DownloadManager::DownloadStatus oldStatus);
    // The server refused the credentials (or asked for some). A receiver
    // connected directly may replace user and password and clear *cancel to
    // try again (over https only). Emitted from the transfer's thread.
    void authentificationFailed(DownloadItemPtr item, QString *user, QString *password,
                                bool *cancel);
    void logMessage(LOGLEVEL level, const QString &text);

private slots:
    void onDownloadProgress(qint64 received, qint64 total);
    void onDownloadReadReady();
    void onChildComplete();
    void onSSLError(const QList<QSslError> &errors);
    void onAuthentificationFailed(QNetworkReply *reply, QAuthenticator *authenticator);
    void sendProgress();
    void onDownloadFlashFileDone();

private:
    class Digests;

    void init(DownloadManager *manager, const QHostAddress &server, const QUrl &url,
              QIODevice *device, const QString &outputFile, const QString &user,
              const QString &password, quint64 id, DownloadType type,
              DownloadManager::DownloadBehavior behavior);
    void runTransfer();
    // The caller holds m_lock for writing.
    void changeStatusLocked(qint32 status, const QString &message);
    void changeStatus(qint32 status, const QString &message);
    bool readData(qint32 &status, QString &message);
    // Emits downloadFinished() and tells the parents; no lock held.
    void emitFinished(qint32 status);
    // Ends the run before the request was sent; the caller holds m_lock,
    // which is released.
    void failBeforeRequest(qint32 status, const QString &message, bool notify);
    // The caller holds the links mutex. Each unlinks this download from one
    // parent (nothing when it is not one) or from every parent.
    void removeFromParentNoLock(DownloadItem *parent);
    void removeFromAllParentsNoLock();
    void unlinkAll();
    // The caller holds m_lock: forgets the digests of the last transfer.
    void clearDigestsLocked();
    QByteArray md5HexLocked() const;
    QByteArray sha1HexLocked() const;
    QString sourceText() const;
    static bool isFinishedStatus(qint32 status);

    const std::shared_ptr<DownloadRunGate> m_gate = std::make_shared<DownloadRunGate>();
    // Parents' notifications and cancels reaching this item through a link.
    const std::shared_ptr<DownloadRunGate> m_linkGate = std::make_shared<DownloadRunGate>();

    DownloadManager::DownloadId m_id = 0;
    quint64 m_bytesReceived = 0;
    quint64 m_bytesTotal = 0;
    quint64 m_lastLoggedBytes = 0;
    // Bytes moved to the output in the current transfer.
    quint64 m_bytesWritten = 0;
    QHostAddress m_serverIP;
    QUrl m_source;
    QString m_outputFile;
    QIODevice *m_output = nullptr;
    QString m_user;
    QString m_password;
    std::atomic<qint32> m_status{DownloadManager::DownloadNotStarted};
    QString m_statusMessage;
    DownloadManager::DownloadBehavior m_behavior = DownloadManager::AlwaysDownload;
    DownloadType m_type = DeviceDownload;
    QString m_contentType;
    QNetworkReply *m_reply = nullptr;
    CustomEventLoop *m_eventLoop = nullptr;
    QTimer *m_watchdogTimer = nullptr;
    DownloadManager *m_manager = nullptr;
    std::unique_ptr<Digests> m_digests;
    bool m_hashesValid = false;
    std::unique_ptr<QSslConfiguration> m_sslConfiguration;
    std::atomic<quint64> m_startTimeout{0};
    std::atomic<quint64> m_stallTimeout{0};
    mutable std::shared_mutex m_lock;
    std::atomic<LOGLEVEL> m_logLevel{LOGLEVEL::INFO};
    // Set while onDownloadFlashFileDone() works, so that no restart resets
    // the item under it.
    std::atomic<bool> m_postProcessing{false};
    // Guarded by the links mutex.
    QList<DownloadItem *> m_parents;
    QList<DownloadItem *> m_children;
};

Q_DECLARE_METATYPE(DownloadItemPtr)
