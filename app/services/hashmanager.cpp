/*
 * Answers digest requests from a cache that a worker thread fills and a file-system watcher on a
 * second thread keeps current. Public calls look in the cache under m_mutex and queue what is
 * missing; run() takes paths off the queue, and retreiveHash() reads the file with the mutex
 * released, storing the result only if it was not invalidated meanwhile. A change seen by the
 * watcher drops the digest and queues the file again. Watch updates go through syncWatch() as
 * numbered requests, sent with m_mutex released because applying them takes it.
 */
#include "app/services/hashmanager.h"

#include "app/services/downloadquery.h"
#include "core/runtime/messagehandler.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// A read of this size costs little next to hashing it, and a few such blocks
// in flight between the two digests still fit the processor's caches.
constexpr qint64 kPreferredReadSize = 512 * 1024;
constexpr qint64 kFallbackBlockSize = 2048;

void trace(const QString &text)
{
    MessageHandler::instance()->logMessage(LOGLEVEL::TRACE, text);
}

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Gives an empty pointer both when no context can be allocated and when the algorithm is refused,
// so the caller has a single test for either failure.
DigestContext newDigest(const EVP_MD *md)
{
    DigestContext ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)
        ctx.reset();
    return ctx;
}

// `ok` is only ever set to false here, so one flag can collect the outcome of several calls. The
// hex text is twice the digest length: 16 bytes of MD5 give 32 characters, 20 bytes of SHA-1 give
// 40. The context takes no more data afterwards.
QString finalHex(EVP_MD_CTX *ctx, bool &ok)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx, digest, &length) != 1) {
        ok = false;
        return QString();
    }
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

// MD5 is the slower of the two digests; run beside SHA-1 on a thread of its
// own, over the same blocks, the two share the time of one pass instead of
// adding up. The blocks are handed over, not copied: a block goes back to the
// reader only once MD5 is done with it, so memory stays at kBlocks blocks.
class SideMd5 final
{
public:
    // This also limits how far the reader can run ahead of MD5. With blocks of 524288 bytes the
    // four take 2097152 bytes per file being hashed.
    static constexpr size_t kBlocks = 4;

    SideMd5(EVP_MD_CTX *md5, size_t blockSize)
        : m_md5(md5)
    {
        // All blocks are allocated before the thread starts and m_blocks never grows afterwards,
        // so pointers from data() stay valid for the object's lifetime.
        for (size_t i = 0; i < kBlocks; ++i) {
            m_blocks.emplace_back(blockSize);
            m_free.push_back(i);
        }
        try {
            m_thread = std::thread([this] { work(); });
        } catch (const std::system_error &) {
            // No thread to be had: MD5 runs inline in put().
        }
    }
    // Joining here covers the early returns of computeDigests(): the helper is gone before the
    // blocks and the digest context are.
    ~SideMd5() { finish(); }
    SideMd5(const SideMd5 &) = delete;
    SideMd5 &operator=(const SideMd5 &) = delete;

    // A block to read into; given back by put() or release().
    size_t take()
    {
        // Blocks while MD5 lags behind with all the blocks. In inline mode put() gives each block
        // back before it returns, so a caller that holds no other block never waits here.
        std::unique_lock<std::mutex> locker(m_mutex);
        m_changed.wait(locker, [this] { return !m_free.empty(); });
        const size_t index = m_free.front();
        m_free.pop_front();
        return index;
    }
    // Needs no lock: an index taken from either deque belongs to one thread until it is handed on,
    // and only that thread touches the block's bytes.
    char *data(size_t index) { return m_blocks[index].data(); }
    void release(size_t index)
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_free.push_back(index);
        m_changed.notify_all();
    }
    // Hands `length` bytes of the block to MD5.
    void put(size_t index, size_t length)
    {
        // Not joinable means that the constructor got no thread, so the block is hashed on the
        // caller's thread, in the same order as the helper would have done it.
        if (!m_thread.joinable()) {
            update(m_blocks[index].data(), length);
            release(index);
            return;
        }
        std::lock_guard<std::mutex> locker(m_mutex);
        m_full.emplace_back(index, length);
        m_changed.notify_all();
    }
    // Waits until every block handed over is hashed; false when MD5 failed.
    bool finish()
    {
        // A second call finds the thread already joined and just returns the result, so the
        // destructor may follow an explicit finish().
        if (m_thread.joinable()) {
            {
                std::lock_guard<std::mutex> locker(m_mutex);
                m_done = true;
                m_changed.notify_all();
            }
            m_thread.join();
        }
        return m_ok;
    }

private:
    void update(const char *data, size_t length)
    {
        if (m_ok && EVP_DigestUpdate(m_md5, data, length) != 1)
            m_ok = false;
    }

    void work()
    {
        std::unique_lock<std::mutex> locker(m_mutex);
        for (;;) {
            m_changed.wait(locker, [this] { return m_done || !m_full.empty(); });
            // Tested instead of m_done, so blocks still queued when finish() is called are hashed
            // before the thread ends.
            if (m_full.empty())
                return;
            // Copied rather than referenced, because the element is popped on the next line. The
            // lock is then released while hashing, so the reader can take and put other blocks in
            // the meantime.
            const auto [index, length] = m_full.front();
            m_full.pop_front();
            locker.unlock();
            update(m_blocks[index].data(), length);
            locker.lock();
            m_free.push_back(index);
            m_changed.notify_all();
        }
    }

    // Not owned; the context must outlive this object, and nobody else may use it until finish()
    // has returned.
    EVP_MD_CTX *const m_md5;
    // Touched by one thread at a time: the helper while it runs, the caller
    // after finish().
    bool m_ok = true;
    std::vector<std::vector<char>> m_blocks;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<size_t> m_free;
    std::deque<std::pair<size_t, size_t>> m_full;
    bool m_done = false;
    std::thread m_thread;
};

} // namespace

// Lives in the watcher thread and runs there what HashManager::syncWatch()
// asks for.
class HashManagerWatchAgent final : public QObject
{
    Q_OBJECT

public:
    explicit HashManagerWatchAgent(std::function<void()> apply)
        : m_apply(std::move(apply))
    {
    }

public slots:
    // A slot, because syncWatch() invokes it by name through a queued call, which is what moves
    // the work into the watcher thread.
    void applyRequests() { m_apply(); }

private:
    const std::function<void()> m_apply;
};

HashManager::HashManager()
{
    m_watchAgent = new HashManagerWatchAgent([this] { applyWatchRequests(); });
    // Being a child of the agent, the watcher moves along with it in moveToThread() and is deleted
    // with it.
    m_watcher = new QFileSystemWatcher(m_watchAgent);
    m_watchAgent->moveToThread(&m_watchThread);
    // A thread deletes the objects handed to deleteLater() from finished()
    // before it ends, so the watcher dies in its own thread.
    connect(&m_watchThread, &QThread::finished, m_watchAgent, &QObject::deleteLater);
    // Direct: onFileTouched runs in the watcher's thread and takes the mutex
    // itself; this object's own thread may be busy.
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &HashManager::onFileTouched,
            Qt::DirectConnection);
    // started() is emitted by the new thread itself, so with a direct connection the flag is set
    // there and the constructor's wait below ends only once that thread runs.
    connect(
        &m_watchThread, &QThread::started, m_watchAgent,
        [this] {
            std::lock_guard<std::mutex> locker(m_watchMutex);
            m_watchRunning = true;
            m_watchDone.notify_all();
        },
        Qt::DirectConnection);
    m_watchThread.setObjectName(QStringLiteral("HashManager watcher"));
    m_watchThread.start();
    {
        // Once the thread runs, its set-up is ordered before every request,
        // in a way the thread sanitizer can see as well.
        std::unique_lock<std::mutex> locker(m_watchMutex);
        m_watchDone.wait(locker, [this] { return m_watchRunning; });
    }
    setObjectName(QStringLiteral("HashManager"));
    // The worker starts last because it may call syncWatch() with `wait`, which needs the watcher
    // thread to be there to answer.
    start(QThread::InheritPriority);
}

// The order matters: flags first, then waiters out, then the worker, then the watcher thread. The
// worker can be blocked in syncWatch() until the watcher thread applies its request, so ending
// that thread earlier could leave the worker waiting for good.
HashManager::~HashManager()
{
    qDebug() << "Destructor of HashManager...";
    {
        // The flags change under the mutex so that a thread that has just tested them and is about
        // to sleep cannot miss the notifications that follow. m_abandon additionally reaches a
        // read in progress, which does not hold the mutex.
        std::unique_lock<std::mutex> locker(m_mutex);
        m_stopping = true;
        m_abandon = true;
        qDebug() << "Clear jobs";
        m_queue.clear();
        qDebug() << "Wake threads";
    }
    m_jobAvailable.notify_all();
    m_hashAvailable.notify_all();
    {
        // A caller still inside waitForHash() would wake to a destroyed mutex.
        std::unique_lock<std::mutex> locker(m_mutex);
        m_waitersGone.wait(locker, [this] { return m_waiters == 0; });
    }
    qDebug() << "Wait hash thread finished";
    if (isRunning())
        wait();
    // The worker may have asked for a watch up to its end, so the watcher's
    // thread ends only now; its last act is to delete the watcher.
    m_watchThread.quit();
    m_watchThread.wait();
    m_watchAgent = nullptr;
    m_watcher = nullptr;
    qDebug() << "Destructor of HashManager OK";
}

// An absolute path comes back unchanged; a relative one is resolved against the current directory
// at the time of the call. Segments such as ".." are not folded, so two spellings of one file are
// two different cache keys.
QString HashManager::absolute(const QString &path)
{
    return QDir(QDir::currentPath()).absoluteFilePath(path);
}

// Rounds the preferred size up to a whole number of volume blocks. A block of 4096 gives 128 *
// 4096 = 524288; one of 3000 gives 175 * 3000 = 525000; one of 1048576 is already large enough and
// is returned as it is.
qint64 HashManager::readBlockSize(const QString &path)
{
    qint64 block = kFallbackBlockSize;
    struct statvfs vfs;
    if (::statvfs(QFile::encodeName(path).constData(), &vfs) == 0 && vfs.f_bsize > 0)
        block = qint64(vfs.f_bsize);
    if (block >= kPreferredReadSize)
        return block;
    return ((kPreferredReadSize + block - 1) / block) * block;
}

// The caller holds m_mutex. A digest being computed cannot be taken back here, so it is marked
// instead and retreiveHash() discards it when the read ends.
void HashManager::dropLocked(const QString &path)
{
    m_queue.removeAll(path);
    m_hashes.remove(path);
    if (m_hashingPath == path)
        m_hashingInvalidated = true;
}

// Answers from the cache or queues the file. `unwatch` tells the caller to call syncWatch() after
// releasing the mutex, since in the watcher thread that call takes the mutex itself.
bool HashManager::askLocked(const QString &path, Hash *out, bool *unwatch)
{
    const QString abs = absolute(path);
    if (!QFileInfo::exists(abs))
        return false;
    // Asked before the cache is consulted, because a digest cached earlier no longer describes a
    // file that a download is rewriting.
    if (DownloadQuery::askIsDownloading(abs)) {
        dropLocked(abs);
        *unwatch = true;
        return false;
    }
    if (m_ignoreList.contains(abs))
        return false;
    const auto it = m_hashes.constFind(abs);
    if (it != m_hashes.constEnd()) {
        if (out)
            *out = it.value();
        return true;
    }
    // Duplicates are accepted: if a file is asked for twice before the worker gets to it, the
    // first entry computes the digest and the second finds it cached and costs only a lookup.
    m_queue.append(path);
    m_jobAvailable.notify_one();
    return false;
}

bool HashManager::hasHash(const QString &path)
{
    bool unwatch = false;
    bool known;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        known = askLocked(path, nullptr, &unwatch);
    }
    // Done after the locked block, and without waiting for the watcher, so a mere question is not
    // held up by it.
    if (unwatch)
        syncWatch(absolute(path), false);
    return known;
}

bool HashManager::getHashAsync(const QString &path, Hash &hash)
{
    bool unwatch = false;
    bool known;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        known = askLocked(path, &hash, &unwatch);
    }
    if (unwatch)
        syncWatch(absolute(path), false);
    return known;
}

bool HashManager::waitForHash(const QString &path, unsigned int timeoutMs)
{
    const QString abs = absolute(path);
    QFileInfo info(abs);
    // Without this, exists() could repeat its first answer and the wait loop would not notice that
    // the file was deleted.
    info.setCaching(false);
    // Fixed before the mutex is taken, so time spent waiting for the lock counts too. A value of
    // 1500 ends the wait 1.5 seconds from here.
    const QDeadlineTimer deadline = timeoutMs == 4294967295u
                                        ? QDeadlineTimer(QDeadlineTimer::Forever)
                                        : QDeadlineTimer(qint64(timeoutMs));

    std::unique_lock<std::mutex> locker(m_mutex);
    if (!info.exists() || m_hashes.contains(abs))
        return true;
    if (DownloadQuery::askIsDownloading(abs)) {
        dropLocked(abs);
        locker.unlock();
        syncWatch(abs, false);
        return false;
    }
    if (m_ignoreList.contains(abs) || m_stopping)
        return false;

    // Removing first moves the path to the front instead of adding a second entry. The worker
    // finishes the file it is on before it takes this one.
    m_queue.removeAll(path);
    m_queue.prepend(path);
    // A verdict left by an earlier attempt would end the loop below on its first pass, before the
    // worker has tried again.
    m_unhashable.remove(abs);
    m_jobAvailable.notify_one();

    bool result = true;
    ++m_waiters;
    // Every finished file wakes all waiters, so the conditions are checked again for this path
    // after each wake-up. The file vanishing ends the wait with true, like a cached digest.
    while (info.exists() && !m_hashes.contains(abs) && !deadline.hasExpired()) {
        if (m_stopping || m_unhashable.contains(abs)) {
            result = false;
            break;
        }
        if (deadline.isForever())
            m_hashAvailable.wait(locker);
        else
            m_hashAvailable.wait_for(locker, deadline.remainingTimeAsDuration());
        // A wake-up is no answer by itself: only the time running out with no
        // digest yet is a failure.
        if (deadline.hasExpired() && !m_hashes.contains(abs) && info.exists())
            result = false;
    }
    --m_waiters;
    // Notified with the mutex still held, so the destructor cannot leave its wait and destroy the
    // condition variable during this call.
    if (m_stopping)
        m_waitersGone.notify_all();
    return result;
}

HashManager::Hash HashManager::getHash(const QString &path)
{
    if (!waitForHash(path, 4294967295u))
        return Hash();
    std::lock_guard<std::mutex> locker(m_mutex);
    // The mutex was free between the two calls, so the digest may have been dropped again; value()
    // then gives an empty Hash. The same happens for a missing file, for which waitForHash()
    // answers true.
    return m_hashes.value(absolute(path));
}

bool HashManager::setHash(const Hash &hash, const QString &path)
{
    if (hash.md5.isEmpty() || hash.sha1.isEmpty())
        return false;
    if (!QFileInfo::exists(path))
        return false;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        // Taking the path off the queue spares the worker from computing what the caller has just
        // supplied.
        m_queue.removeAll(path);
        m_hashes.insert(path, hash);
        m_unhashable.remove(path);
    }
    // Comes after the insertion because applyWatch() decides by looking in m_hashes. Waiters and
    // listeners are told only once the request has been applied.
    syncWatch(path, true);
    m_hashAvailable.notify_all();
    emit fileChanged();
    return true;
}

void HashManager::removeFileHash(const QString &path)
{
    const QString abs = absolute(path);
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        // This also invalidates a read in progress, so the worker cannot bring the forgotten
        // digest back.
        dropLocked(abs);
        m_unhashable.remove(abs);
    }
    syncWatch(abs, false);
}

void HashManager::addToIgnoreList(const QString &path)
{
    // Nothing is taken off the queue here; retreiveHash() consults the list when a path's turn
    // comes.
    std::lock_guard<std::mutex> locker(m_mutex);
    m_ignoreList.insert(path);
}

void HashManager::removeFromIgnoreList(const QString &path)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_ignoreList.remove(path);
}

void HashManager::run()
{
    std::unique_lock<std::mutex> locker(m_mutex);
    for (;;) {
        m_jobAvailable.wait(locker, [this] { return m_stopping || !m_queue.isEmpty(); });
        if (m_stopping)
            return;
        bool changed = false;
        while (!m_queue.isEmpty() && !m_stopping) {
            // The path leaves the queue before the mutex is released, so a change reported during
            // the read can queue it afresh.
            const QString path = m_queue.takeFirst();
            locker.unlock();
            if (retreiveHash(path))
                changed = true;
            locker.lock();
        }
        // Emitted once per drained batch, so three files hashed in a row give one signal. The
        // mutex is released because a directly connected slot may call back into the manager.
        if (changed) {
            locker.unlock();
            emit fileChanged();
            locker.lock();
        }
    }
}

// Works in three steps: decide under the mutex, read without it, store under it again. A missing
// file counts as a cache change and gives true.
bool HashManager::retreiveHash(const QString &path)
{
    const QString abs = absolute(path);
    trace(QStringLiteral("Computing hash of ") + abs);
    const qint64 blockSize = readBlockSize(abs);

    {
        std::unique_lock<std::mutex> locker(m_mutex);
        if (!QFileInfo::exists(abs)) {
            dropLocked(abs);
            m_hashAvailable.notify_all();
            locker.unlock();
            syncWatch(abs, false);
            trace(QStringLiteral("File ") + abs + QStringLiteral(" not found"));
            return true;
        }
        const char *skipped = nullptr;
        if (DownloadQuery::askIsDownloading(abs)) {
            dropLocked(path);
            dropLocked(abs);
            skipped = " ignored (file in download)";
        } else if (m_ignoreList.contains(abs)) {
            skipped = " ignored";
        } else if (m_hashes.contains(abs)) {
            locker.unlock();
            trace(QStringLiteral("Hash of ") + abs + QStringLiteral(" found"));
            return false;
        }
        if (skipped) {
            // Without this mark and the wake-up, a caller in waitForHash() with no time limit
            // would go on waiting for a digest that is not coming.
            m_unhashable.insert(abs);
            m_hashAvailable.notify_all();
            locker.unlock();
            syncWatch(abs, false);
            trace(QStringLiteral("Hash of ") + abs + QLatin1String(skipped));
            return false;
        }
        // Set under the same lock as the checks above and before syncWatch(), because applyWatch()
        // wants a file with no cached digest watched only while it is named here.
        m_hashingPath = abs;
        m_hashingInvalidated = false;
    }

    // Watching starts before the first byte is read, so a change made while
    // the file is read is reported and the digest of the old bytes is dropped.
    syncWatch(abs, true);

    Hash hash;
    QString error;
    const bool ok = computeDigests(abs, blockSize, hash, error);

    bool stored = false;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        // Read together with clearing m_hashingPath, so a change is either seen here or, coming
        // later, finds the stored digest and removes it.
        const bool invalidated = m_hashingInvalidated || m_stopping;
        m_hashingPath.clear();
        m_hashingInvalidated = false;
        if (!ok) {
            m_unhashable.insert(abs);
        } else if (!invalidated) {
            // A digest supplied through setHash() during the read is kept.
            if (!m_hashes.contains(abs))
                m_hashes.insert(abs, hash);
            m_unhashable.remove(abs);
            stored = true;
        }
    }
    m_hashAvailable.notify_all();

    if (!stored) {
        // With m_hashingPath cleared, applyWatch() now removes the watch, unless a digest for the
        // path has been cached by other means.
        syncWatch(abs, false);
        if (!ok)
            trace(error);
        else
            trace(QStringLiteral("Hash of ") + abs +
                  QStringLiteral(" discarded (file changed while it was read)"));
        return false;
    }
    trace(QStringLiteral("Hash of ") + abs + QStringLiteral(" computed"));
    return true;
}

bool HashManager::computeDigests(const QString &abs, qint64 blockSize, Hash &hash,
                                 QString &error) const
{
    QFile file(abs);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        error = QStringLiteral("File ") + abs + QStringLiteral(" can't be opened");
        return false;
    }
    ::posix_fadvise(file.handle(), 0, 0, POSIX_FADV_SEQUENTIAL);

    DigestContext md5 = newDigest(EVP_md5());
    DigestContext sha1 = newDigest(EVP_sha1());
    if (!md5 || !sha1) {
        error = QStringLiteral("Hash of ") + abs + QStringLiteral(" failed: no digest available");
        return false;
    }

    // Declared after the two contexts and so destroyed before them: on every early return the
    // helper is joined while the MD5 context still exists.
    SideMd5 sideMd5(md5.get(), static_cast<size_t>(blockSize));
    for (;;) {
        // Relaxed order is enough, since no other data is read on the strength of this flag. It is
        // checked once per block, so a large file does not hold up destruction until its end.
        if (m_abandon.load(std::memory_order_relaxed)) {
            error = QStringLiteral("Hash of ") + abs + QStringLiteral(" abandoned");
            return false;
        }
        const size_t block = sideMd5.take();
        // A read may be shorter than the block, so `n` is what gets hashed. A regular file of
        // 1200000 bytes read in blocks of 524288 gives 524288, 524288, 151424 and then 0; an empty
        // file gives 0 at once and still gets digests.
        const qint64 n = file.read(sideMd5.data(block), blockSize);
        if (n <= 0)
            sideMd5.release(block);
        if (n == 0)
            break;
        if (n < 0) {
            // The bytes read so far are no digest of the file: store nothing.
            error = QStringLiteral("Hash of ") + abs + QStringLiteral(" not computed: ") +
                    file.errorString();
            return false;
        }
        const bool sha1Ok = EVP_DigestUpdate(sha1.get(), sideMd5.data(block), size_t(n)) == 1;
        // Handed over before the SHA-1 result is checked, so the block is given back on the
        // failure path too. SHA-1 is done with it by now.
        sideMd5.put(block, size_t(n));
        if (!sha1Ok) {
            error = QStringLiteral("Hash of ") + abs + QStringLiteral(" failed in the digest");
            return false;
        }
    }
    // Must come before the MD5 context is finalised, because the helper may still be feeding it
    // the last blocks.
    if (!sideMd5.finish()) {
        error = QStringLiteral("Hash of ") + abs + QStringLiteral(" failed in the digest");
        return false;
    }
    bool ok = true;
    hash.md5 = finalHex(md5.get(), ok);
    hash.sha1 = finalHex(sha1.get(), ok);
    if (!ok)
        error = QStringLiteral("Hash of ") + abs + QStringLiteral(" failed in the digest");
    return ok;
}

void HashManager::onFileTouched(const QString &path)
{
    {
        std::unique_lock<std::mutex> locker(m_mutex);
        if (DownloadQuery::askIsDownloading(absolute(path))) {
            dropLocked(path);
            locker.unlock();
            // Already in the watcher thread, so the watch is updated directly; the mutex was
            // released first because applyWatch() takes it.
            applyWatch(path);
            return;
        }
        if (m_stopping || m_ignoreList.contains(path))
            return;
        // The watch itself is left alone here. If the watcher lost the file because it was
        // replaced, the worker's syncWatch() before the next read adds it again.
        m_queue.append(path);
        m_hashes.remove(path);
        if (m_hashingPath == path)
            m_hashingInvalidated = true;
        m_jobAvailable.notify_one();
    }
    emit fileChanged();
}

void HashManager::syncWatch(const QString &path, bool wait)
{
    // Waiting for a request from inside the watcher thread would block the very thread that has to
    // apply it.
    if (QThread::currentThread() == &m_watchThread) {
        applyWatch(path);
        return;
    }
    quint64 ticket;
    {
        std::lock_guard<std::mutex> locker(m_watchMutex);
        m_watchRequests.append(path);
        // The ticket is the request's number. If this call gets 6 while 5 is still pending, one
        // pass takes both, sets m_watchApplied to 6 and releases both callers.
        ticket = ++m_watchRequested;
    }
    // Queued after the request is stored, so the slot is sure to find it. A call whose request
    // went with an earlier pass finds an empty list and does no harm.
    QMetaObject::invokeMethod(m_watchAgent, "applyRequests", Qt::QueuedConnection);
    if (wait) {
        std::unique_lock<std::mutex> locker(m_watchMutex);
        m_watchDone.wait(locker, [this, ticket] { return m_watchApplied >= ticket; });
    }
}

void HashManager::applyWatchRequests()
{
    QStringList paths;
    quint64 upTo;
    {
        std::lock_guard<std::mutex> locker(m_watchMutex);
        paths.swap(m_watchRequests);
        // Read under the same lock as the swap, so the number covers exactly the requests taken;
        // later ones get higher tickets and keep waiting.
        upTo = m_watchRequested;
    }
    for (const QString &path : std::as_const(paths))
        applyWatch(path);
    {
        std::lock_guard<std::mutex> locker(m_watchMutex);
        m_watchApplied = std::max(m_watchApplied, upTo);
    }
    m_watchDone.notify_all();
}

// Requests carry only a path, and what to do is decided from the state at this moment. If a digest
// is stored and dropped again before its requests are handled, each of them finds the file
// unwanted, so late or repeated requests end in the right state.
void HashManager::applyWatch(const QString &path)
{
    bool wanted;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        // Once the manager is stopping nothing is wanted, so no new watches are added during
        // shutdown.
        wanted = !m_stopping && (m_hashes.contains(path) || m_hashingPath == path);
    }
    // The watcher forgets a file by itself once it is deleted or replaced, so
    // its own list is the one to compare with.
    const bool watched = m_watcher->files().contains(path);
    if (wanted && !watched) {
        if (QFileInfo::exists(path))
            m_watcher->addPath(path);
    } else if (!wanted && watched) {
        m_watcher->removePath(path);
    }
}

#include "hashmanager.moc"
