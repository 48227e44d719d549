#include "app/services/threadpool.h"

#include <QDebug>
#include <QThread>

// Runs one queued job once, unless the job was taken back first; the worker
// pool deletes the wrapper afterwards.
class ThreadPool::QueueItemData final : public QRunnable
{
public:
    QueueItemData(QRunnable *job, ThreadPool *pool)
        : m_job(job)
        , m_pool(pool)
    {
        setAutoDelete(true);
    }

    void run() override
    {
        QRunnable *job = m_pool->removeItem(this);
        if (!job)
            return;
        // Read before the run: a job that is not auto-delete may delete itself
        // at the end of run(), and is not touched afterwards.
        const bool autoDelete = job->autoDelete();
        job->run();
        m_pool->finishRun(job, autoDelete);
    }

    // Guarded by the pool's lock while the wrapper is in the queue.
    QRunnable *m_job;
    ThreadPool *const m_pool;
};

ThreadPool::ThreadPool()
    : m_maxThreadCount(unsigned(QThread::idealThreadCount()))
{
}

ThreadPool::~ThreadPool()
{
    qDebug() << "destructor threadPool ...";
    m_pool.setExpiryTimeout(0);
    removeAll();
    waitForFinish();
    qDebug() << "destructor threadPool OK";
}

bool ThreadPool::start(QRunnable *runnable, qint64 priority)
{
    if (!runnable)
        return false;
    QueueItemData *item;
    {
        std::lock_guard<std::mutex> locker(m_lock);
        if (m_queue.contains(runnable))
            return false;
        item = new QueueItemData(runnable, this);
        m_queue.insert(runnable, item);
    }
    m_pool.start(item, int(qint32(quint32(quint64(priority)))));
    return true;
}

bool ThreadPool::removeTaskNoLock(QueueMap::iterator position, QRunnable *&toDelete)
{
    QueueItemData *item = position.value();
    if (!item || !item->m_job)
        return false;
    QRunnable *job = item->m_job;
    item->m_job = nullptr;
    if (job->autoDelete() && !m_running.contains(job))
        toDelete = job;
    return true;
}

bool ThreadPool::removeTask(QRunnable *runnable)
{
    QRunnable *toDelete = nullptr;
    {
        std::lock_guard<std::mutex> locker(m_lock);
        const auto it = m_queue.find(runnable);
        if (it == m_queue.end())
            return false;
        if (!removeTaskNoLock(it, toDelete))
            return false;
        m_queue.erase(it);
    }
    // Outside the lock: the job's destructor may use this pool.
    delete toDelete;
    return true;
}

void ThreadPool::removeAll()
{
    QList<QRunnable *> toDelete;
    {
        std::lock_guard<std::mutex> locker(m_lock);
        for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
            QRunnable *job = nullptr;
            removeTaskNoLock(it, job);
            if (job)
                toDelete.append(job);
        }
        m_queue.clear();
    }
    qDeleteAll(toDelete);
}

QRunnable *ThreadPool::removeItem(QueueItemData *item)
{
    std::lock_guard<std::mutex> locker(m_lock);
    QRunnable *job = item->m_job;
    if (!job)
        return nullptr;
    const auto it = m_queue.find(job);
    if (it != m_queue.end() && it.value() == item)
        m_queue.erase(it);
    item->m_job = nullptr;
    ++m_running[job];
    return job;
}

void ThreadPool::finishRun(QRunnable *job, bool autoDelete)
{
    bool last = false;
    {
        std::lock_guard<std::mutex> locker(m_lock);
        const auto it = m_running.find(job);
        if (it != m_running.end() && --it.value() == 0) {
            m_running.erase(it);
            // Queued again meanwhile: that run deletes it in its turn.
            last = !m_queue.contains(job);
        }
    }
    if (autoDelete && last) {
        delete job;
        // Taken once more so that waitForFinish() also orders the deletion.
        std::lock_guard<std::mutex> locker(m_lock);
    }
}

void ThreadPool::setMaxThreadCount(unsigned int count)
{
    {
        std::lock_guard<std::mutex> locker(m_lock);
        m_maxThreadCount = count;
    }
    m_pool.setMaxThreadCount(int(count));
}

void ThreadPool::waitForFinish()
{
    m_pool.waitForDone(-1);
    // Every run ends by taking the lock (finishRun), so taking it here orders
    // all that the jobs did before whatever the caller does next, also for
    // tools that cannot see the worker pool's own synchronisation.
    std::lock_guard<std::mutex> locker(m_lock);
}
