#pragma once

#include "core/runtime/singleton.h"

#include <QMap>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

class QFileSystemWatcher;

// MD5 and SHA-1 digests of files, computed in a thread of its own and cached by
// path, so that the build repository client can compare a local file with the
// checksums its server reports without reading the file each time. A cached
// digest is dropped as soon as its file changes; files being downloaded (as
// DownloadQuery answers) and files on the ignore list are never hashed.
//
// One instance per process (constructing a second one throws
// SingletonException); main creates it right after the log hub and deletes it
// last.
//
// Threads: the object itself stays in the thread that created it (so queued
// calls of its slots are delivered there); run() is the worker loop, and a
// second, private thread runs an event loop for the file-system watcher, whose
// change notifications reach onFileTouched() there; while a file is read, its
// MD5 runs on a helper thread beside SHA-1. Every public operation may
// be called from any thread. fileChanged() is emitted from the worker thread,
// the watcher thread or a setHash() caller's thread.
//
// Lock order: the manager's mutex, then DownloadQuery's registration and the
// download manager's own lock. Nothing blocks on the watcher thread while
// holding the mutex.
class HashManager final : public QThread, public Singleton<HashManager>
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HashManager)

public:
    // Lower-case hexadecimal digests; both empty stands for "no digest".
    struct Hash
    {
        QString md5;
        QString sha1;

        bool isEmpty() const { return md5.isEmpty() && sha1.isEmpty(); }
        friend bool operator==(const Hash &a, const Hash &b)
        {
            return a.md5 == b.md5 && a.sha1 == b.sha1;
        }
        friend bool operator!=(const Hash &a, const Hash &b) { return !(a == b); }
    };

    HashManager();
    // Stops the worker (a file being hashed is abandoned), makes every pending
    // wait return false and waits for both threads.
    ~HashManager() override;

    // True when the file's digest is cached; otherwise the file is queued for
    // hashing (unless it is missing, being downloaded or ignored) and the answer
    // is false. Ask again after fileChanged().
    bool hasHash(const QString &path);
    // As hasHash(), and copies the cached digest into `hash` when true.
    bool getHashAsync(const QString &path, Hash &hash);
    // Puts the file at the front of the queue and waits up to `timeoutMs`
    // (4294967295: no limit) for its digest. True when the digest is cached or
    // the file does not exist (also with a time-out of 0, at once); false on a
    // time-out, when the file is being downloaded, ignored or unreadable, and
    // when the manager is being destroyed.
    bool waitForHash(const QString &path, unsigned int timeoutMs);
    // Stores digests the caller already knows, under `path` as given. False,
    // with nothing changed, for an empty digest or a missing file.
    bool setHash(const Hash &hash, const QString &path);
    // Forgets the file's digest and takes it off the queue.
    void removeFileHash(const QString &path);

    // Bytes per read for a file: a multiple of its volume's block size
    // (2048 when that cannot be queried), large enough to keep the cost of a
    // read small next to the cost of hashing it.
    static qint64 readBlockSize(const QString &path);

public slots:
    // Waits without a time limit (see waitForHash); an empty Hash when there is
    // no digest to give.
    HashManager::Hash getHash(const QString &path);
    // The ignore list holds paths as given and is searched with absolute ones.
    void addToIgnoreList(const QString &path);
    void removeFromIgnoreList(const QString &path);

signals:
    // The cache or the queue changed in a way a waiting caller may care about.
    void fileChanged();

protected:
    void run() override;

private slots:
    // Worker thread: computes and caches one queued file's digest. True when
    // the cache changed.
    bool retreiveHash(const QString &path);
    // Watcher thread: a watched file changed; its digest is dropped and it is
    // queued again.
    void onFileTouched(const QString &path);

private:
    static QString absolute(const QString &path);
    // The caller holds m_mutex.
    bool askLocked(const QString &path, Hash *out, bool *unwatch);
    void dropLocked(const QString &path);
    // Makes the watcher's state for `path` match the cache: watched while its
    // digest is cached or being computed. Done in the watcher thread; with
    // `wait` the call returns only once it is done there. Never called with
    // m_mutex held.
    void syncWatch(const QString &path, bool wait);
    // Watcher thread: works off the requests of syncWatch().
    void applyWatchRequests();
    void applyWatch(const QString &path);
    bool computeDigests(const QString &absolutePath, qint64 blockSize, Hash &hash,
                        QString &error) const;

    QMap<QString, Hash> m_hashes;
    QThread m_watchThread;
    // Both live in m_watchThread, which deletes them when it ends; the watcher
    // is a child of the agent, which receives the wake-ups of syncWatch().
    QObject *m_watchAgent = nullptr;
    QFileSystemWatcher *m_watcher = nullptr;
    // Requests for the watcher thread. Handed over under their own lock rather
    // than inside queued calls, so that the hand-over is visible to the thread
    // sanitizer (the toolkit's own locks are not).
    std::mutex m_watchMutex;
    std::condition_variable m_watchDone;
    QStringList m_watchRequests;
    quint64 m_watchRequested = 0;
    quint64 m_watchApplied = 0;
    bool m_watchRunning = false;
    std::mutex m_mutex;
    std::condition_variable m_jobAvailable;
    std::condition_variable m_hashAvailable;
    std::condition_variable m_waitersGone;
    // Caller's paths, worked from the front; a path may be in it more than once.
    QStringList m_queue;
    bool m_stopping = false;
    // Read without the mutex by the worker between two blocks of a file.
    std::atomic<bool> m_abandon{false};
    QSet<QString> m_ignoreList;
    // The file the worker is hashing, and whether it changed (or was
    // forgotten) meanwhile, in which case its digest is not stored.
    QString m_hashingPath;
    bool m_hashingInvalidated = false;
    // Files whose last hashing attempt gave nothing (unreadable, ignored, being
    // downloaded), so that waiters for them stop waiting.
    QSet<QString> m_unhashable;
    // Callers inside waitForHash(); the destructor waits for them to leave.
    int m_waiters = 0;
};

Q_DECLARE_METATYPE(HashManager::Hash)
