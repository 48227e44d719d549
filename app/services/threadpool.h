#pragma once

#include <QHash>
#include <QMap>
#include <QObject>
#include <QRunnable>
#include <QThreadPool>

#include <mutex>

// A worker pool whose queued jobs can be taken back before they start, one at
// a time or all at once, and in which a job waits at most once. It deletes
// the jobs marked auto-delete (QRunnable::autoDelete), after their run or at
// once when taken back, but never while a run of the job is still going on:
// a job queued again while it runs is deleted after its last run.
// A job not marked auto-delete is never deleted here; its owner keeps it alive
// until it has run or has been taken back.
//
// Threading: every operation may be called from any thread, except
// waitForFinish() and the destructor from a job of the same pool. The lock
// guards only the queue and the run counts; it is never held while a job runs,
// is deleted or is handed to the worker pool.
class ThreadPool final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ThreadPool)

public:
    ThreadPool();
    // Takes back every waiting job and waits for the running ones.
    ~ThreadPool() override;

    // Queues the job. Only the low 32 bits of `priority` count, read as a
    // signed number (so priorities counted down from the largest 64-bit value
    // become -1, -2, ... and the earlier jobs run first); higher runs first,
    // equal ones in the order given. False for a null job or one already waiting.
    bool start(QRunnable *runnable, qint64 priority);
    // Takes back a waiting job: it will not run. False when it is not waiting
    // (never queued, already started or finished, or taken back).
    bool removeTask(QRunnable *runnable);
    void removeAll();
    // 0 is passed on; the worker pool still uses one thread.
    void setMaxThreadCount(unsigned int count);
    // Returns once no job runs or waits.
    void waitForFinish();

private:
    class QueueItemData;
    using QueueMap = QMap<QRunnable *, QueueItemData *>;

    // The caller holds m_lock and gives an entry, never end(); the entry stays.
    // Returns true when the job was taken back; `toDelete` receives an
    // auto-delete job that no run uses any more.
    bool removeTaskNoLock(QueueMap::iterator position, QRunnable *&toDelete);
    // Called by a wrapper as it starts: the job leaves the queue and counts as
    // running. Returns the job, or null when it was taken back.
    QRunnable *removeItem(QueueItemData *item);
    // Called by a wrapper after the job's run. An auto-delete job is deleted
    // when no other run uses it and it is not waiting again; the address of
    // any other job is only used as a key, as the job may be gone.
    void finishRun(QRunnable *job, bool autoDelete);

    QueueMap m_queue;
    QThreadPool m_pool;
    unsigned int m_maxThreadCount;
    std::mutex m_lock;
    // Runs in progress per job; a job is absent while none runs.
    QHash<QRunnable *, int> m_running;
};
