/*
 * Carries out one HTTP or HTTPS download on the thread that calls run(), writing the body to a
 * file or to a caller's device. The transfer opens its output, sends the request and waits in a
 * local event loop, while the reply's signals enter slots that write each block, feed two digests
 * and restart a watchdog. The code that ends the wait selects an outcome, which length and
 * checksum tests can still lower before a ".part" file is renamed to its final path. m_lock guards
 * the state shared with other threads and is released around the wait, because the slots take it
 * themselves. run() acts only on an item whose status is DownloadPending.
 */
#include "app/downloads/downloaditem.h"

#include "app/downloads/legacynetworkerror.h"
#include "app/settings/toolconst.h"
#include "core/runtime/customeventloop.h"
#include "core/runtime/filemanager2.h"
#include "core/runtime/utils.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalMapper>
#include <QTimer>

#include <openssl/evp.h>

#include <climits>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

namespace {

// The codes the transfer's wait ends with.
enum WaitCode : int {
    // Comes from the reply's finished signal, also after a network error; the outcome is then read
    // from the reply.
    ReplyFinished = 0,
    // abort() leaves the loop with this code while the transfer is in progress.
    Aborted = 1,
    // The slot that met the write error has already stored status and message, and the outcome is
    // copied from them.
    OutputFailed = 2,
    // One timer serves both the start timeout and the stall timeout, so this code stands for
    // either.
    WatchdogFired = 3
};

// 1 << 20 = 1048576 bytes, that is 1 MiB.
constexpr qint64 kReadBufferSize = 1 << 20;

// QTimer takes an int, so longer timeouts are capped: 3000000000 ms becomes INT_MAX (2147483647
// ms, about 24 days) instead of turning negative in the conversion.
int timerInterval(quint64 ms)
{
    return ms > quint64(INT_MAX) ? INT_MAX : int(ms);
}

// "Sha-1", "Sha-1 and MD5", "A, B and C".
QString joinNames(const QStringList &names)
{
    // Handles the empty list too, since last() below needs at least one element.
    if (names.size() <= 1)
        return names.join(QString());
    return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") +
           names.last();
}

} // namespace

// MD5 and SHA-1 of the data of one transfer, computed block by block. Once a
// transfer has passed kInlineBytes, MD5 (the slower of the two) moves to a
// worker thread of its own, so that both digests are computed side by side
// and the transfer is not held up by hashing one after the other. The worker
// is given the blocks themselves (shared, not copied) and at most kQueued of
// them wait, so memory stays bounded when hashing is slower than the network.
//
// Threading: add(), finish() and reset() belong to the thread that runs the
// transfer; the worker touches only the MD5 context and the queue.
class DownloadItem::Digests final
{
public:
    // Either context is null if its allocation failed. reset() then leaves m_ok false, add()
    // ignores its data and finish() reports the failure.
    Digests()
        : m_md5(EVP_MD_CTX_new())
        , m_sha1(EVP_MD_CTX_new())
    {
        reset();
    }
    // The worker must be joined before its MD5 context is freed, and a std::thread that is still
    // joinable when destroyed would terminate the program.
    ~Digests()
    {
        stopWorker();
        EVP_MD_CTX_free(m_md5);
        EVP_MD_CTX_free(m_sha1);
    }
    Digests(const Digests &) = delete;
    Digests &operator=(const Digests &) = delete;

    // Starts both sums afresh on the same contexts, so one object serves an item through several
    // transfers. Joining the worker first also empties the queue, which keeps blocks of an earlier
    // transfer out of the new sums.
    void reset()
    {
        stopWorker();
        // The null tests come first, so the library is not handed a missing context.
        m_ok = m_md5 && m_sha1 && EVP_DigestInit_ex(m_md5, EVP_md5(), nullptr) == 1 &&
               EVP_DigestInit_ex(m_sha1, EVP_sha1(), nullptr) == 1;
        m_md5Ok.store(m_ok);
        m_inlineBytes = 0;
        m_md5Hex.clear();
        m_sha1Hex.clear();
    }

    // SHA-1 is computed on the calling thread, MD5 either here or on the worker. With blocks of 1
    // MiB the first four are hashed inline (4 MiB is not above the limit) and the fifth starts the
    // worker; a first block of 5 MiB starts it at once.
    void add(const QByteArray &data)
    {
        if (!m_ok || data.isEmpty())
            return;
        // Once a worker exists, even a tiny block goes through the queue: MD5 depends on the order
        // of the data, and two threads must not update one context.
        if (!m_worker.joinable() && m_inlineBytes + quint64(data.size()) <= kInlineBytes) {
            m_inlineBytes += quint64(data.size());
            if (EVP_DigestUpdate(m_md5, data.constData(), size_t(data.size())) != 1)
                m_md5Ok.store(false);
        } else {
            if (!m_worker.joinable())
                startWorker();
            std::unique_lock<std::mutex> locker(m_mutex);
            // Blocks the transfer while the queue is full, which in turn slows the reading from
            // the network.
            m_space.wait(locker, [this]() { return m_queue.size() < kQueued; });
            m_queue.push_back(data);
            m_work.notify_one();
        }
        // The queue's lock ended with the block above, so this runs beside the worker. A failure
        // makes later calls return early.
        m_ok = EVP_DigestUpdate(m_sha1, data.constData(), size_t(data.size())) == 1;
    }

    // Ends the sums; false when the digest library failed on the way.
    bool finish()
    {
        // After the join the queue is drained and the MD5 context belongs to this thread again, so
        // it can be finalised here.
        stopWorker();
        // Finalising closes the contexts; reset() has to run before more data is added.
        m_ok = m_ok && m_md5Ok.load() && finalHex(m_md5, m_md5Hex) &&
               finalHex(m_sha1, m_sha1Hex);
        return m_ok;
    }

    // For a transfer whose digests are not needed: no worker outlives it.
    void settle() { stopWorker(); }

    // Empty from reset() until finish() fills it with 32 lower-case hex digits.
    const QByteArray &md5Hex() const { return m_md5Hex; }
    const QByteArray &sha1Hex() const { return m_sha1Hex; }

private:
    // 4 << 20 = 4194304 bytes; a transfer up to this size runs without a second thread.
    static constexpr quint64 kInlineBytes = 4 << 20;
    // Includes the block being hashed, because the worker removes a block only after it is done
    // with it. Eight blocks of 1 MiB would hold 8 MiB.
    static constexpr size_t kQueued = 8;

    // Needs the previous worker to be joined: m_stop is written without the mutex, and assigning
    // to a joinable std::thread terminates the program.
    void startWorker()
    {
        m_stop = false;
        m_worker = std::thread([this]() {
            std::unique_lock<std::mutex> locker(m_mutex);
            for (;;) {
                m_work.wait(locker, [this]() { return m_stop || !m_queue.empty(); });
                // An empty queue after the wait means that a stop was requested. Blocks still
                // queued at that moment are hashed first, so the sum covers all data added.
                if (m_queue.empty())
                    return;
                // The local copy shares the block's data, and hashing it without the mutex lets
                // add() queue more blocks meanwhile.
                const QByteArray block = m_queue.front();
                locker.unlock();
                if (EVP_DigestUpdate(m_md5, block.constData(), size_t(block.size())) != 1)
                    m_md5Ok.store(false);
                locker.lock();
                // Still the block just hashed: add() appends at the back and no other code removes
                // elements.
                m_queue.pop_front();
                m_space.notify_one();
            }
        });
    }

    // Lets the worker finish what is queued, then joins it.
    void stopWorker()
    {
        // A joined thread is not joinable, so repeated calls, such as settle() after finish(), do
        // nothing.
        if (!m_worker.joinable())
            return;
        {
            // Setting the flag under the mutex keeps the worker from missing it between testing
            // its condition and going to sleep.
            std::lock_guard<std::mutex> locker(m_mutex);
            m_stop = true;
            m_work.notify_one();
        }
        m_worker.join();
    }

    // The library sets the length, 16 bytes for MD5 and 20 for SHA-1, which gives 32 or 40 hex
    // digits. On failure the hex text stays as it was.
    static bool finalHex(EVP_MD_CTX *context, QByteArray &hex)
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(context, digest, &length) != 1)
            return false;
        hex = QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
        return true;
    }

    EVP_MD_CTX *m_md5;
    EVP_MD_CTX *m_sha1;
    // Used by the transfer's thread alone, so it needs no protection.
    bool m_ok = false;
    // Atomic because the worker may clear it. add() does not look at it, so an MD5 failure shows
    // up in finish().
    std::atomic<bool> m_md5Ok{false};
    // Counts the bytes of MD5 done on the transfer's thread and stops growing when the worker
    // takes over.
    quint64 m_inlineBytes = 0;
    QByteArray m_md5Hex;
    QByteArray m_sha1Hex;
    std::thread m_worker;
    std::mutex m_mutex;
    // Wakes the worker for a new block or for the stop request.
    std::condition_variable m_work;
    // Wakes an add() that waits for a free place in the queue.
    std::condition_variable m_space;
    // Guarded by m_mutex, like m_stop while a worker runs.
    std::deque<QByteArray> m_queue;
    bool m_stop = false;
};

// The device stays the property of the caller, and a device download carries the behaviour
// AlwaysDownload.
DownloadItem::DownloadItem(DownloadManager *manager, const QUrl &url, QIODevice *device,
                           const QString &user, const QString &password, quint64 id)
{
    init(manager, QHostAddress(), url, device, QString(), user, password, id, DeviceDownload,
         DownloadManager::AlwaysDownload);
}

// Takes an address that is already known, which spares the name lookup unless it is null.
DownloadItem::DownloadItem(DownloadManager *manager, const QHostAddress &server, const QUrl &url,
                           QIODevice *device, const QString &user, const QString &password,
                           quint64 id)
{
    init(manager, server, url, device, QString(), user, password, id, DeviceDownload,
         DownloadManager::AlwaysDownload);
}

DownloadItem::DownloadItem(DownloadManager *manager, DownloadType type, const QUrl &url,
                           const QString &outputFile, const QString &user,
                           const QString &password, quint64 id,
                           DownloadManager::DownloadBehavior behavior)
{
    init(manager, QHostAddress(), url, nullptr, outputFile, user, password, id, type, behavior);
}

DownloadItem::DownloadItem(DownloadManager *manager, DownloadType type,
                           const QHostAddress &server, const QUrl &url,
                           const QString &outputFile, const QString &user,
                           const QString &password, quint64 id,
                           DownloadManager::DownloadBehavior behavior)
{
    init(manager, server, url, nullptr, outputFile, user, password, id, type, behavior);
}

// Common part of the constructors. It can block on a name lookup, but it opens no output and sends
// no request; that is left to run().
void DownloadItem::init(DownloadManager *manager, const QHostAddress &server, const QUrl &url,
                        QIODevice *device, const QString &outputFile, const QString &user,
                        const QString &password, quint64 id, DownloadType type,
                        DownloadManager::DownloadBehavior behavior)
{
    m_manager = manager;
    m_id = id;
    m_type = type;
    m_source = url;
    m_user = user;
    m_password = password;
    m_behavior = behavior;
    m_statusMessage = QStringLiteral("Download never started");
    m_digests = std::make_unique<Digests>();
    if (type == DeviceDownload) {
        m_output = device;
    } else {
        m_outputFile = outputFile;
        // The item owns this QFile and deletes it in the destructor. Creating the object touches
        // nothing on disk.
        m_output = new QFile(outputFile);
    }
    // A manager named "dm" and the id 7 give "Download #dm7"; without a manager the name is
    // "Download #7".
    setObjectName(QStringLiteral("Download #") + (manager ? manager->objectName() : QString()) +
                  QString::number(id));

    m_serverIP = server;
    if (m_serverIP.isNull()) {
        // The first address found is kept for the item's lifetime unless other code sets it, so a
        // transfer does no lookup of its own for the server.
        const QList<QHostAddress> addresses = Utils::getHostByName(url.host());
        if (!addresses.isEmpty())
            m_serverIP = addresses.first();
    }
}

// A transfer may still be inside run() on another thread, so the destructor asks it to end and
// waits before it takes anything apart.
DownloadItem::~DownloadItem()
{
    if (m_gate->count() > 0) {
        if (m_status.load() == DownloadManager::DownloadInProgress) {
            emit logMessage(LOGLEVEL::ERROR,
                            QStringLiteral("Trying to delete a running download. Next time abort "
                                           "it before"));
        }
        abort();
        // Called without m_lock, which the ending transfer needs for its own clean-up.
        m_gate->waitIdle();
    }
    unlinkAll();

    {
        WriteLocker locker(m_lock);
        if (m_reply) {
            emit logMessage(LOGLEVEL::WARNING, QStringLiteral("Deleting a non released response."));
            delete m_reply;
            m_reply = nullptr;
        }
        // A caller's device is the caller's: it may be gone by now, and every
        // transfer closes it before it ends anyway.
        if (m_type != DeviceDownload) {
            if (m_output && m_output->isOpen()) {
                emit logMessage(LOGLEVEL::ERROR,
                                QStringLiteral("Closing a destination file in destructor"));
                m_output->close();
            }
            delete m_output;
        }
        m_output = nullptr;
        m_sslConfiguration.reset();
    }
    // Emitted after the lock is released, so a receiver is not called with m_lock held.
    emit downloadReleased(m_id);
    qDebug().noquote() << "destructor DownloadItem OK ID=" << objectName()
                       << " URL=" << sourceText();
}

// Needs m_lock held for writing, since the getters read flag and sums together. It may wait for a
// worker that still has queued blocks.
void DownloadItem::clearDigestsLocked()
{
    m_hashesValid = false;
    m_digests->reset();
}

// Unlike getMD5(), this returns the stored digest whatever the status is.
QByteArray DownloadItem::md5HexLocked() const
{
    return m_digests->md5Hex();
}

QByteArray DownloadItem::sha1HexLocked() const
{
    return m_digests->sha1Hex();
}

// Leaves out user name and password, as the text goes into log lines.
QString DownloadItem::sourceText() const
{
    return m_source.toString(QUrl::RemoveUserInfo);
}

bool DownloadItem::isFinishedStatus(qint32 status)
{
    return DownloadManager::isFinishedStatus(status);
}

QString DownloadItem::getOutputFile() const
{
    // This is the final path, even while the data is still being written to the ".part" file.
    ReadLocker locker(m_lock);
    return m_outputFile;
}

// The stored number can also be a QNetworkReply error such as OperationCanceledError, so callers
// must expect values beyond the manager's own states. Read without the lock, it may also be a
// status that is replaced moments later.
DownloadManager::DownloadStatus DownloadItem::getStatus() const
{
    return DownloadManager::DownloadStatus(m_status.load());
}

QString DownloadItem::getStatusMessage() const
{
    ReadLocker locker(m_lock);
    return m_statusMessage;
}

bool DownloadItem::isFinished() const
{
    ReadLocker locker(m_lock);
    return isFinishedStatus(m_status.load());
}

// The lock matters although the status is atomic: an accepted integrity failure is set first and
// replaced by DownloadSuccess under the same write lock, so this method does not report the
// passing failure.
bool DownloadItem::hasFailed() const
{
    ReadLocker locker(m_lock);
    return DownloadManager::isFailedStatus(m_status.load());
}

bool DownloadItem::areHashesValid() const
{
    ReadLocker locker(m_lock);
    return m_hashesValid;
}

// One lock covers both values, so they belong together. A total of 0 means that the size is not
// known.
void DownloadItem::getDownloadProgress(quint64 &received, quint64 &total) const
{
    ReadLocker locker(m_lock);
    received = m_bytesReceived;
    total = m_bytesTotal;
}

// Gives an empty string until the status is DownloadSuccess, so also during post-processing, and
// when the sums were marked invalid.
QString DownloadItem::getMD5() const
{
    ReadLocker locker(m_lock);
    if (m_status.load() != DownloadManager::DownloadSuccess || !m_hashesValid)
        return QString();
    return QString::fromLatin1(m_digests->md5Hex());
}

QString DownloadItem::getSha1() const
{
    ReadLocker locker(m_lock);
    if (m_status.load() != DownloadManager::DownloadSuccess || !m_hashesValid)
        return QString();
    return QString::fromLatin1(m_digests->sha1Hex());
}

QString DownloadItem::getContentType() const
{
    ReadLocker locker(m_lock);
    return m_contentType;
}

void DownloadItem::setContentType(const QString &contentType)
{
    WriteLocker locker(m_lock);
    m_contentType = contentType;
}

DownloadManager::DownloadBehavior DownloadItem::getBehavior() const
{
    ReadLocker locker(m_lock);
    return m_behavior;
}

// The transfer copies the configuration into its request, so a change made later applies to the
// next run. Without a call here Qt's default configuration is used.
void DownloadItem::setSSLConfiguration(const QSslConfiguration &configuration)
{
    WriteLocker locker(m_lock);
    if (!m_sslConfiguration)
        m_sslConfiguration = std::make_unique<QSslConfiguration>(configuration);
    else
        *m_sslConfiguration = configuration;
}

// Announces the new size at once, with the lock already released so that a receiver can call the
// getters.
void DownloadItem::setDownloadSize(quint64 size)
{
    quint64 received;
    {
        WriteLocker locker(m_lock);
        m_bytesTotal = size;
        received = m_bytesReceived;
    }
    emit downloadProgress(m_id, received, size);
}

// Zero switches a timeout off. The start timeout is read once before the wait, the stall timeout
// again at each sign of data, so the latter can change during a transfer.
void DownloadItem::setTimeouts(quint64 startTimeout, quint64 stallTimeout)
{
    m_startTimeout.store(startTimeout);
    m_stallTimeout.store(stallTimeout);
}

// Returns false for an item without a manager.
bool DownloadItem::retry()
{
    return m_manager && m_manager->retryDownload(m_id);
}

// Needs m_lock held for writing. The signal is posted to this object's thread instead of being
// emitted here, so receivers do not run inside the lock. The posted call carries its own copies of
// both states, hence two quick changes arrive as two signals in order.
void DownloadItem::changeStatusLocked(qint32 status, const QString &message)
{
    // exchange() stores the new status and yields the old one in a single step.
    const qint32 old = m_status.exchange(status);
    m_statusMessage = message;
    qDebug().noquote() << "Status changed of" << objectName() << "to" << status;
    const DownloadManager::DownloadId id = m_id;
    QMetaObject::invokeMethod(
        this,
        [this, id, status, old]() {
            emit statusChanged(id, DownloadManager::DownloadStatus(status),
                               DownloadManager::DownloadStatus(old));
        },
        Qt::QueuedConnection);
}

void DownloadItem::changeStatus(qint32 status, const QString &message)
{
    WriteLocker locker(m_lock);
    changeStatusLocked(status, message);
}

// An item that has not started is cancelled completely here, whereas a running one is merely told
// to leave its wait, and its own thread cleans up and reports the end. In other states the call
// does nothing.
void DownloadItem::abort()
{
    WriteLocker locker(m_lock);
    const qint32 status = m_status.load();
    // The transfer holds m_lock from its test for DownloadPending until it sets
    // DownloadInProgress, so a pending item seen here has no half-built request. Its later run()
    // finds the changed status and returns.
    if (status == DownloadManager::DownloadNotStarted ||
        status == DownloadManager::DownloadPending) {
        changeStatusLocked(QNetworkReply::OperationCanceledError,
                           QStringLiteral("Download cancelled"));
        // Released before the manager and the signal's receivers are called, as either may come
        // back to this item.
        locker.unlock();
        if (m_manager)
            m_manager->removeDownloadFromTaskList(this);
        emitFinished(QNetworkReply::OperationCanceledError);
    } else if (status == DownloadManager::DownloadInProgress) {
        // The loop keeps the code when run() has not entered its wait yet.
        if (m_eventLoop)
            m_eventLoop->exit(Aborted);
    }
}

// Expects m_lock held and releases it here, so the caller must return at once and leave guarded
// members alone. The output must be undone before this call, while the lock still protects it.
void DownloadItem::failBeforeRequest(qint32 status, const QString &message, bool notify)
{
    // The status of a memory failure is set without a notice, as before.
    if (notify) {
        changeStatusLocked(status, message);
    } else {
        m_status.store(status);
        m_statusMessage = message;
    }
    m_lock.unlock();
    emitFinished(status);
}

void DownloadItem::run()
{
    // The gate may outlive this object: the releasing thread deletes it as soon
    // as leave() has run.
    const std::shared_ptr<DownloadRunGate> gate = m_gate;
    {
        // The scope is built from this object, so it has to close before leave(), after which the
        // object may be gone.
        DownloadRunGate::InsideScope inside(this);
        runTransfer();
    }
    gate->leave();
}

// Locks by hand, because the lock has to be given up around signals and the wait. Failures up to
// the launch of the request end in failBeforeRequest(); later ones are gathered in an outcome, so
// that a single path releases the reply and settles the file.
void DownloadItem::runTransfer()
{
    m_lock.lock();
    // A cancelled item ends here without a further signal. A reply, loop or timer that still
    // exists belongs to another transfer, which must not be disturbed.
    if (m_status.load() != DownloadManager::DownloadPending || m_reply || m_eventLoop ||
        m_watchdogTimer) {
        m_lock.unlock();
        return;
    }

    // Output checks.
    if (!m_output) {
        failBeforeRequest(DownloadManager::OutputError, QStringLiteral("Invalid output handle"),
                          true);
        return;
    }
    // An item can be run again by a retry, so the counters of the previous attempt are cleared.
    m_bytesReceived = 0;
    m_lastLoggedBytes = 0;
    m_bytesWritten = 0;
    if (m_output->isOpen()) {
        failBeforeRequest(DownloadManager::OutputError, QStringLiteral("File already open"), true);
        return;
    }
    // Stays empty for a device, which tells dropOutput below that there is no file to remove.
    QString partPath;
    if (m_type != DeviceDownload) {
        if (m_outputFile.isEmpty()) {
            failBeforeRequest(DownloadManager::OutputError, QStringLiteral("Invalid path"), true);
            return;
        }
        // QFileInfo, so that a bare relative name gets the working folder
        // rather than a folder named after the file.
        const QString folder = QFileInfo(m_outputFile).absolutePath();
        // mkpath() also succeeds when the folder exists already.
        if (!QDir().mkpath(folder)) {
            failBeforeRequest(DownloadManager::OutputError,
                              QStringLiteral("Fail to create folder ") + folder, true);
            return;
        }
        // Writing beside the target ("tool.zip.part" for "tool.zip") keeps an older copy intact
        // until the new one is complete, and keeps the rename within one folder.
        partPath = m_outputFile + QStringLiteral(".part");
        static_cast<QFile *>(m_output)->setFileName(partPath);
    }
    // Undoes the opening of the output for the failures before the request.
    const auto dropOutput = [this, &partPath]() {
        if (m_output->isOpen())
            m_output->close();
        // Removes the partial file and gives the QFile its final name back, so a later run finds
        // the state it expects.
        if (!partPath.isEmpty()) {
            QFile::remove(partPath);
            static_cast<QFile *>(m_output)->setFileName(m_outputFile);
        }
    };
    // WriteOnly truncates a file, so a ".part" left by an earlier attempt does not mix with the
    // new data.
    if (!m_output->open(QIODevice::WriteOnly)) {
        // Read before dropOutput(), whose work on the same device could replace the error text.
        const QString error = m_output->errorString();
        dropOutput();
        failBeforeRequest(DownloadManager::OutputError, error, true);
        return;
    }

    // The request goes to the resolved address; the server's own name travels
    // in "Host", in the certificate name check and in SNI.
    auto accessManager = std::make_unique<QNetworkAccessManager>();
    // Must be direct: Qt looks at the authenticator as soon as the signal returns.
    connect(accessManager.get(), &QNetworkAccessManager::authenticationRequired, this,
            &DownloadItem::onAuthentificationFailed, Qt::DirectConnection);
    QUrl requestUrl = m_source;
    requestUrl.setHost(m_serverIP.toString());
    QNetworkRequest request(requestUrl);
    request.setRawHeader("Host", m_source.host().toUtf8());
    request.setRawHeader("X-Result-Detail", "info, properties");
    request.setRawHeader("User-Agent", (QCoreApplication::applicationName() + QLatin1Char(' ') +
                                        QCoreApplication::applicationVersion())
                                           .toLatin1());
    // The access manager lives for a single transfer, so a connection kept open could not be
    // reused.
    request.setRawHeader("Connection", "close");
    const bool secure = m_source.scheme().toLower() == QLatin1String("https");
    if (!m_user.isEmpty()) {
        if (secure) {
            // Sent with the first request, without waiting for a challenge. Base64 hides nothing,
            // which is why this branch requires https.
            request.setRawHeader("Authorization",
                                 "Basic " + (m_user + QLatin1Char(':') + m_password)
                                                .toUtf8()
                                                .toBase64());
        } else {
            emit logMessage(LOGLEVEL::WARNING,
                            QStringLiteral("Credentials of %1 not sent: %2 is not encrypted")
                                .arg(m_user, sourceText()));
        }
    }
    // Qt 4 neither followed redirects nor spoke HTTP/2; the results (and the
    // "Host" header on an address) depend on both.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    if (secure) {
        request.setSslConfiguration(m_sslConfiguration ? *m_sslConfiguration
                                                       : QSslConfiguration::defaultConfiguration());
        request.setPeerVerifyName(m_source.host());
    }

    QString line = QStringLiteral("Downloading %1").arg(sourceText());
    if (m_type != DeviceDownload)
        line += QStringLiteral(" in %1").arg(m_outputFile);
    if (!m_user.isEmpty())
        line += QStringLiteral(" using credentials of %1").arg(m_user);
    const QString proxyHost = accessManager->proxy().hostName();
    if (!proxyHost.isEmpty())
        line += QStringLiteral(" (proxy: %1)").arg(proxyHost);
    emit logMessage(m_logLevel.load(), line);

    // Without this a retry would continue the sums of the previous attempt.
    m_digests->reset();
    m_hashesValid = false;
    // Translates signals into wait codes: the watchdog's timeout into 3 and the reply's finished
    // into 0.
    QSignalMapper mapper;
    m_eventLoop = new (std::nothrow) CustomEventLoop;
    // From here on a failure has to undo what was built so far before failBeforeRequest() gives up
    // the lock.
    if (!m_eventLoop) {
        dropOutput();
        failBeforeRequest(DownloadManager::OutOfMemoryError,
                          QStringLiteral("Not enough memory to create event loop"), false);
        return;
    }
    // Queued, so a code that arrives before exec() stays in this thread's event queue until the
    // loop runs.
    connect(&mapper, &QSignalMapper::mappedInt, m_eventLoop,
            qOverload<int>(&CustomEventLoop::quit), Qt::QueuedConnection);
    m_eventLoop->processEvents();
    // Created on this thread, so it fires inside the loop below. The slots test the pointer for
    // null to learn whether a watchdog exists.
    m_watchdogTimer = new (std::nothrow) QTimer;
    if (!m_watchdogTimer) {
        delete m_eventLoop;
        m_eventLoop = nullptr;
        dropOutput();
        failBeforeRequest(DownloadManager::OutOfMemoryError,
                          QStringLiteral("Not enough memory to create timer"), false);
        return;
    }
    m_watchdogTimer->setSingleShot(true);
    mapper.setMapping(m_watchdogTimer, WatchdogFired);
    connect(m_watchdogTimer, &QTimer::timeout, &mapper, qOverload<>(&QSignalMapper::map),
            Qt::DirectConnection);
    QTimer progressTimer;
    // Receivers get the progress twice a second, however often the network reports it.
    progressTimer.setInterval(500);
    connect(&progressTimer, &QTimer::timeout, this, &DownloadItem::sendProgress,
            Qt::DirectConnection);
    m_lastLoggedBytes = 0;

    // The call merely starts the request. A reply that is finished already is covered by the
    // isFinished() test below, so connecting afterwards is enough.
    m_reply = accessManager->get(request);
    qDebug().noquote() << "Request launched for" << objectName();
    if (!m_reply) {
        delete m_eventLoop;
        m_eventLoop = nullptr;
        delete m_watchdogTimer;
        m_watchdogTimer = nullptr;
        dropOutput();
        failBeforeRequest(DownloadManager::OutOfMemoryError,
                          QStringLiteral("Not enough memory to create reply"), false);
        return;
    }
    // The network stack reads ahead only this far, so a download never has
    // to fit in memory when the disk or the digests are slower than the link.
    m_reply->setReadBufferSize(kReadBufferSize);
    mapper.setMapping(m_reply, ReplyFinished);
    connect(m_reply, &QNetworkReply::finished, &mapper, qOverload<>(&QSignalMapper::map),
            Qt::QueuedConnection);
    // Direct connections keep the slots on the transfer's thread, where the reply may be used.
    // This item may live in another thread, to which an automatic connection would post the call.
    connect(m_reply, &QNetworkReply::downloadProgress, this, &DownloadItem::onDownloadProgress,
            Qt::DirectConnection);
    connect(m_reply, &QNetworkReply::readyRead, this, &DownloadItem::onDownloadReadReady,
            Qt::DirectConnection);
    connect(m_reply, &QNetworkReply::sslErrors, this, &DownloadItem::onSSLError,
            Qt::DirectConnection);

    // From this status on, abort() works through the event loop instead of cancelling the item
    // itself.
    changeStatusLocked(DownloadManager::DownloadInProgress, QStringLiteral("Download in progress"));
    // A receiver of downloadStarted may call methods that take m_lock.
    m_lock.unlock();
    emit downloadStarted(m_id);
    m_lock.lock();

    // Success is assumed, and each test below can replace it with a failure.
    qint32 outcome = DownloadManager::DownloadSuccess;
    QString outcomeMessage = QStringLiteral("Success");

    if (!m_reply->isFinished()) {
        progressTimer.start();
        const quint64 startTimeout = m_startTimeout.load();
        const quint64 stallTimeout = m_stallTimeout.load();
        if (startTimeout != 0) {
            // Limits the wait for the first sign of data. The first block stops the timer, and
            // with a stall timeout of 0 it is not started again.
            m_watchdogTimer->start(timerInterval(startTimeout));
            emit logMessage(LOGLEVEL::TRACE,
                            QStringLiteral("Waiting for download started (timeout %1 ms)")
                                .arg(startTimeout));
        }
        if (stallTimeout != 0) {
            emit logMessage(LOGLEVEL::TRACE,
                            QStringLiteral("Timeout for download stuck set to %1 ms")
                                .arg(stallTimeout));
        } else {
            qDebug() << "Timeout for download stuck not set";
        }
        CustomEventLoop *loop = m_eventLoop;
        m_lock.unlock();
        // The slots run inside this call and take m_lock, so holding it here would block them.
        const int code = loop->exec();
        progressTimer.stop();
        m_lock.lock();
        m_watchdogTimer->stop();
        m_lock.unlock();
        // Takes the lock itself, hence the release before it. It reports the final numbers, which
        // the timer may not have sent yet.
        sendProgress();
        m_lock.lock();
        emit logMessage(LOGLEVEL::TRACE, QStringLiteral("Download %1 finished with code %2 %3")
                                             .arg(objectName())
                                             .arg(code)
                                             .arg(int(m_reply->error())));
        switch (code) {
        case ReplyFinished:
            break;
        case Aborted:
            outcome = QNetworkReply::OperationCanceledError;
            outcomeMessage = QStringLiteral("Download aborted");
            break;
        case OutputFailed:
            outcome = m_status.load();
            outcomeMessage = m_statusMessage;
            break;
        case WatchdogFired:
            outcome = DownloadManager::DownloadStalled;
            // Integer division of the interval last used, be it the start or the stall timeout:
            // 300000 ms gives 5 and 90000 ms gives 1.
            outcomeMessage = QStringLiteral("No data retrieved in %1 minutes")
                                 .arg(m_watchdogTimer->interval() / 60000);
            break;
        default:
            outcome = DownloadManager::UnhandledError;
            outcomeMessage = QStringLiteral("Unhandle code %1").arg(code);
            break;
        }
        // With these codes the reply may still be active. abort() makes it emit signals, and the
        // direct slots need m_lock, so the lock is released for the call.
        if (code == Aborted || code == OutputFailed || code == WatchdogFired) {
            QNetworkReply *reply = m_reply;
            m_lock.unlock();
            reply->abort();
            m_lock.lock();
        }
    }

    qDebug().noquote() << "Releasing memory used for download" << objectName() << "...";
    // Done under the lock, since abort() uses the loop through this pointer after testing it for
    // null.
    delete m_eventLoop;
    m_eventLoop = nullptr;
    delete m_watchdogTimer;
    m_watchdogTimer = nullptr;
    qDebug().noquote() << "Memory released for download" << objectName();

    // Reached with success when the reply finished by itself, so its error and its remaining data
    // decide now.
    if (outcome == DownloadManager::DownloadSuccess) {
        const int error = LegacyNetworkError::translate(*m_reply);
        qint32 readStatus = 0;
        QString readMessage;
        if (error == QNetworkReply::OperationCanceledError) {
            outcome = QNetworkReply::OperationCanceledError;
            outcomeMessage = QStringLiteral("Download aborted");
            m_hashesValid = false;
        } else if (error != QNetworkReply::NoError) {
            // An error reply can carry a body too. It is read for its content type, while the
            // result of the read is ignored because the network error is the outcome.
            readData(readStatus, readMessage);
            outcome = error;
            outcomeMessage = LegacyNetworkError::text(*m_reply);
            m_hashesValid = false;
        } else {
            // No size was announced, so the received count becomes the total.
            if (m_bytesTotal == 0)
                m_bytesTotal = m_bytesReceived;
            // Fetches what arrived after the last readyRead was handled; with nothing left it
            // simply succeeds.
            if (!readData(readStatus, readMessage)) {
                outcome = readStatus;
                outcomeMessage = readMessage;
                m_hashesValid = false;
            }
        }

        // The toolkit may report no error when the server closed the
        // connection before the announced length; a short body must not pass.
        const QVariant announced = m_reply->header(QNetworkRequest::ContentLengthHeader);
        const QByteArray encoding = m_reply->rawHeader("Content-Encoding").trimmed().toLower();
        // Qt can unpack a compressed body, whose written size then differs from Content-Length, so
        // only plain bodies are compared. With 1000 bytes announced and 600 written, the message
        // reads "Connection closed after 600 of 1000 bytes".
        if (outcome == DownloadManager::DownloadSuccess && announced.isValid() &&
            (encoding.isEmpty() || encoding == "identity") &&
            announced.toULongLong() != m_bytesWritten) {
            outcome = QNetworkReply::RemoteHostClosedError;
            outcomeMessage = QStringLiteral("Connection closed after %1 of %2 bytes")
                                 .arg(m_bytesWritten)
                                 .arg(announced.toULongLong());
            m_hashesValid = false;
        }

        if (outcome == DownloadManager::DownloadSuccess) {
            // An empty body has digests too, though none was "hashed".
            const bool digestsOk = m_digests->finish();
            // A failing digest library does not fail the transfer by itself; it does so when the
            // server sent a checksum that now cannot be confirmed.
            if (!digestsOk)
                m_hashesValid = false;
            QStringList tested;
            QStringList failed;
            if (m_reply->hasRawHeader("X-Checksum-Sha1")) {
                tested << QStringLiteral("Sha-1");
                // The header is compared byte for byte with lower-case hex digits.
                if (!digestsOk || m_reply->rawHeader("X-Checksum-Sha1") != m_digests->sha1Hex())
                    failed << QStringLiteral("Sha-1");
            }
            if (m_reply->hasRawHeader("X-Checksum-Md5")) {
                tested << QStringLiteral("MD5");
                if (!digestsOk || m_reply->rawHeader("X-Checksum-Md5") != m_digests->md5Hex())
                    failed << QStringLiteral("MD5");
            }
            // With both headers present and a wrong MD5, the message is "Integrity check failed
            // with MD5 (Integrity tested with Sha-1 and MD5)".
            if (!failed.isEmpty()) {
                outcome = DownloadManager::IntegrityCheckFailedError;
                outcomeMessage = QStringLiteral("Integrity check failed with ") +
                                 joinNames(failed) + QStringLiteral(" (Integrity tested with ") +
                                 joinNames(tested) + QLatin1Char(')');
            } else if (tested.isEmpty()) {
                outcomeMessage = QStringLiteral("Success (No integrity check available)");
            } else {
                outcomeMessage = QStringLiteral("Success (Integrity checked with ") +
                                 joinNames(tested) + QLatin1Char(')');
            }
        }
    }

    // On failure paths finish() was not called, so a worker may still be running; after finish()
    // this does nothing.
    m_digests->settle();
    m_reply->close();
    // The reply is a child of its access manager, so it goes first; destroying the manager would
    // delete it and leave m_reply dangling.
    delete m_reply;
    m_reply = nullptr;
    accessManager.reset();
    // The network stack defers some of its own clean-up; this thread runs no
    // event loop after the transfer, so it is done here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The file has to be closed before it is renamed or removed, and a device must be closed for
    // its owner.
    m_output->close();

    // With the integrity check switched off, a checksum mismatch keeps the file and ends as a
    // success whose message still names the failed sums.
    const bool integrityFailureAccepted =
        outcome == DownloadManager::IntegrityCheckFailedError &&
        !ToolConst::artifactoryIntegrityCheck_.load();
    const bool keepData = outcome == DownloadManager::DownloadSuccess || integrityFailureAccepted;
    if (m_type != DeviceDownload) {
        if (keepData) {
            // rename(2) replaces an older copy in one step.
            if (std::rename(QFile::encodeName(partPath).constData(),
                            QFile::encodeName(m_outputFile).constData()) != 0) {
                // Replaces even an accepted integrity failure as the outcome, because no file was
                // delivered.
                QFile::remove(partPath);
                outcome = DownloadManager::OutputError;
                outcomeMessage = QStringLiteral("Fail to write ") + m_outputFile;
                m_hashesValid = false;
            }
        } else {
            QFile::remove(partPath);
        }
        static_cast<QFile *>(m_output)->setFileName(m_outputFile);
    }

    changeStatusLocked(outcome, outcomeMessage);

    // Tests the outcome again instead of using keepData, since a failed rename may have turned it
    // into OutputError in the meantime.
    const bool success = outcome == DownloadManager::DownloadSuccess ||
                         (outcome == DownloadManager::IntegrityCheckFailedError &&
                          integrityFailureAccepted);
    if (success) {
        if (m_type == FlashFileDownload) {
            // A flash file is not finished yet: onDownloadFlashFileDone() takes over with the lock
            // released, and no finished signal is sent from here.
            changeStatusLocked(DownloadManager::DownloadPostProcessing, outcomeMessage);
            m_lock.unlock();
            onDownloadFlashFileDone();
            return;
        }
        if (outcome != DownloadManager::DownloadSuccess)
            changeStatusLocked(DownloadManager::DownloadSuccess, outcomeMessage);
    }
    // Copied under the lock, so the signal carries the status of this transfer even if another
    // thread changes it right after.
    const qint32 finalStatus = m_status.load();
    m_lock.unlock();
    emitFinished(finalStatus);
}

// Moves all data buffered in the reply to the output and into the digests. Needs m_lock held for
// writing. True also covers "nothing to read"; false comes with status and message filled in.
bool DownloadItem::readData(qint32 &status, QString &message)
{
    if (!m_reply || !m_reply->isOpen())
        return true;
    // Stored before the test for data, so a reply without a body has its content type recorded
    // too.
    m_contentType = m_reply->header(QNetworkRequest::ContentTypeHeader).toString();
    if (m_reply->bytesAvailable() <= 0)
        return true;
    if (!m_output || !m_output->isOpen()) {
        status = DownloadManager::OutputError;
        message = QStringLiteral("File not opened");
        return false;
    }
    if (!m_output->isWritable()) {
        status = DownloadManager::OutputError;
        message = QStringLiteral("Wrong open mode");
        return false;
    }
    const QByteArray data = m_reply->readAll();
    const qint64 written = m_output->write(data);
    // The cast is valid because init() creates a QFile for each type other than DeviceDownload.
    QFile *file = m_type == DeviceDownload ? nullptr : static_cast<QFile *>(m_output);
    // A short write counts as a failure. Flushing each block lets a full disk show up here and not
    // as late as close().
    if (written != data.size() || (file && !file->flush())) {
        status = DownloadManager::OutputError;
        message = QStringLiteral("Fail to write in %1: %2")
                      .arg(file ? m_outputFile : QStringLiteral("the output device"),
                           m_output->errorString());
        return false;
    }
    // Hashed after the write succeeded, so the sums and m_bytesWritten describe the same bytes.
    m_digests->add(data);
    m_bytesWritten += quint64(data.size());
    m_hashesValid = true;
    return true;
}

void DownloadItem::onDownloadReadReady()
{
    WriteLocker locker(m_lock);
    // Stopped while the block is written and hashed, so that a slow disk does not count as a
    // stalled network.
    if (m_watchdogTimer)
        m_watchdogTimer->stop();
    qint32 status = 0;
    QString message;
    if (readData(status, message)) {
        const quint64 stall = m_stallTimeout.load();
        if (stall != 0 && m_watchdogTimer)
            m_watchdogTimer->start(timerInterval(stall));
    } else {
        // The reason is stored before the loop ends, because runTransfer() copies it when it sees
        // OutputFailed.
        changeStatusLocked(status, message);
        if (m_eventLoop)
            m_eventLoop->quit(OutputFailed);
    }
}

void DownloadItem::onDownloadProgress(qint64 received, qint64 total)
{
    WriteLocker locker(m_lock);
    // Qt reports an unknown size as -1, which becomes 0, the value for "not known" in this class.
    m_bytesReceived = received < 0 ? 0 : quint64(received);
    m_bytesTotal = total < 0 ? 0 : quint64(total);
    const quint64 now = m_bytesReceived;
    const quint64 size = m_bytesTotal;
    // A line is due when nothing was logged before or at least 5 % of the size has come in since:
    // with 1000 bytes in total and the last line at 100, the next one follows at 150. Testing the
    // size first avoids a division by zero.
    if (size != 0 && (now >= m_lastLoggedBytes || now == size) &&
        (m_lastLoggedBytes == 0 || double(now - m_lastLoggedBytes) / double(size) >= 0.05)) {
        const QString path = m_source.path();
        // The file name is the part after the last slash; without a slash lastIndexOf() gives -1
        // and the whole path is shown.
        emit logMessage(LOGLEVEL::DEBUG,
                        QStringLiteral("Downloading %1 (%2) [%3% %4/%5]")
                            .arg(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1),
                                 m_source.host(),
                                 QString::number(double(now) * 100.0 / double(size), 'f', 0),
                                 FileManager2::convertBytesToHumanReadableSize(now, 2),
                                 FileManager2::convertBytesToHumanReadableSize(size, 2)));
        m_lastLoggedBytes = now;
    }
    // Progress counts as a sign of life as well, so it restarts the stall timeout.
    const quint64 stall = m_stallTimeout.load();
    if (stall != 0 && m_watchdogTimer)
        m_watchdogTimer->start(timerInterval(stall));
}

// Copies the numbers under the lock and emits after releasing it, so receivers may call the
// getters.
void DownloadItem::sendProgress()
{
    quint64 received;
    quint64 total;
    {
        ReadLocker locker(m_lock);
        received = m_bytesReceived;
        total = m_bytesTotal;
    }
    emit downloadProgress(m_id, received, total);
}

// Logs the errors and does not call ignoreSslErrors(), so Qt ends the reply with a handshake error
// and the transfer fails.
void DownloadItem::onSSLError(const QList<QSslError> &errors)
{
    // The name is checked by the toolkit against the server's own name
    // (setPeerVerifyName), so every error left is a reason to stop.
    for (const QSslError &error : errors) {
        if (error.error() == QSslError::NoError)
            continue;
        emit logMessage(LOGLEVEL::ERROR, LegacyNetworkError::sslErrorText(int(error.error())));
        emit logMessage(LOGLEVEL::ERROR, error.errorString());
    }
}

void DownloadItem::onAuthentificationFailed(QNetworkReply *reply, QAuthenticator *authenticator)
{
    QString user;
    QString password;
    {
        ReadLocker locker(m_lock);
        // Ignores a request that does not concern the transfer in progress.
        if (!reply || reply != m_reply)
            return;
        user = m_user;
        password = m_password;
    }
    // Refusal is the default: if no receiver changes it, the authenticator stays empty and the
    // transfer ends with the authentication error.
    bool cancel = true;
    qDebug().noquote() << "Authentication failed with" << user;
    // Receivers get pointers to local variables, so they must answer before the emit returns; a
    // queued connection would use them too late.
    emit authentificationFailed(DownloadItemPtr(this), &user, &password, &cancel);
    if (cancel)
        return;
    // Applies the rule of the first request again, as the receiver may have supplied new
    // credentials.
    if (m_source.scheme().toLower() != QLatin1String("https")) {
        emit logMessage(LOGLEVEL::WARNING,
                        QStringLiteral("Credentials of %1 not sent: %2 is not encrypted")
                            .arg(user, sourceText()));
        return;
    }
    qDebug().noquote() << "Retry authentication with" << user << "and real password";
    // Filling in the authenticator makes Qt send the request again.
    authenticator->setUser(user);
    authenticator->setPassword(password);
    WriteLocker locker(m_lock);
    // Kept so that a later retry of this item sends these credentials with its first request.
    m_user = user;
    m_password = password;
}
