#include "app/services/threadpool.h"

#include <QList>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

namespace {

// A counting semaphore on the standard library's primitives, which the thread
// sanitizer sees (the toolkit's own are hidden from it).
class Semaphore final
{
public:
    void release()
    {
        {
            std::lock_guard<std::mutex> locker(m_lock);
            ++m_count;
        }
        m_changed.notify_all();
    }
    void acquire() { tryAcquire(1, -1); }
    bool tryAcquire(int n, int timeoutMs)
    {
        std::unique_lock<std::mutex> locker(m_lock);
        const auto ready = [&] { return m_count >= n; };
        if (timeoutMs < 0)
            m_changed.wait(locker, ready);
        else if (!m_changed.wait_for(locker, std::chrono::milliseconds(timeoutMs), ready))
            return false;
        m_count -= n;
        return true;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_count = 0;
};

// What the jobs of one test saw: runs begun and ended, deletions, and how many
// runs were still going on when a job was deleted.
struct Record
{
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    std::atomic<int> inRun{0};
    std::atomic<int> deleted{0};
    std::atomic<int> runsAtDeletion{-1};
    Semaphore deletions;
    std::mutex orderLock;
    QList<int> order;
};

// A job that counts into a Record and, when given a gate, blocks in each run
// until the test opens the gate once for that run.
class Job final : public QRunnable
{
public:
    Job(Record &record, bool autoDelete, int id = 0, Semaphore *gate = nullptr,
        Semaphore *entered = nullptr)
        : m_record(record)
        , m_id(id)
        , m_gate(gate)
        , m_entered(entered)
    {
        setAutoDelete(autoDelete);
    }

    ~Job() override
    {
        m_record.runsAtDeletion = m_record.inRun.load();
        ++m_record.deleted;
        m_record.deletions.release();
    }

    void run() override
    {
        ++m_record.inRun;
        ++m_record.started;
        {
            std::lock_guard<std::mutex> locker(m_record.orderLock);
            m_record.order.append(m_id);
        }
        if (m_entered)
            m_entered->release();
        if (m_gate)
            m_gate->acquire();
        ++m_record.finished;
        --m_record.inRun;
    }

private:
    Record &m_record;
    const int m_id;
    Semaphore *const m_gate;
    Semaphore *const m_entered;
};

// Releases a semaphore when run: tells the test that a worker thread got free.
class Marker final : public QRunnable
{
public:
    explicit Marker(Semaphore &ran)
        : m_ran(ran)
    {
        setAutoDelete(false);
    }
    void run() override { m_ran.release(); }

private:
    Semaphore &m_ran;
};

} // namespace

class TestThreadPool : public QObject
{
    Q_OBJECT

private slots:
    void nullJobIsRefused();
    void doubleStartRunsOnce();
    void takeBackBeforeStart_data();
    void takeBackBeforeStart();
    void runningJobCannotBeTakenBack();
    void removeAllTakesBackEveryWaitingJob();
    void takenBackJobRunsOnceWhenStartedAgain();
    void priorities_data();
    void priorities();
    void autoDeleteJobOutlivesOverlappingRuns();
    void autoDeleteJobTakenBackWhileRunning();
    void destructorTakesBackWaitingJobs();
};

void TestThreadPool::nullJobIsRefused()
{
    ThreadPool pool;
    QVERIFY(!pool.start(nullptr, 0));
    QVERIFY(!pool.removeTask(nullptr));
}

void TestThreadPool::doubleStartRunsOnce()
{
    ThreadPool pool;
    pool.setMaxThreadCount(1);
    Record record;
    Semaphore gate, entered;
    Job blocker(record, false, 0, &gate, &entered);
    Job job(record, false, 1);
    QVERIFY(pool.start(&blocker, 0));
    QVERIFY(entered.tryAcquire(1, 10000));

    QVERIFY(pool.start(&job, 0));
    QVERIFY(!pool.start(&job, 0));
    gate.release();
    pool.waitForFinish();
    QCOMPARE(record.order, QList<int>({0, 1}));
}

void TestThreadPool::takeBackBeforeStart_data()
{
    QTest::addColumn<bool>("autoDelete");
    QTest::newRow("auto-delete") << true;
    QTest::newRow("owned-by-caller") << false;
}

void TestThreadPool::takeBackBeforeStart()
{
    QFETCH(bool, autoDelete);
    ThreadPool pool;
    pool.setMaxThreadCount(1);
    Record record;
    Semaphore gate, entered;
    Job blocker(record, false, 0, &gate, &entered);
    QVERIFY(pool.start(&blocker, 0));
    QVERIFY(entered.tryAcquire(1, 10000));

    Job *job = new Job(record, autoDelete, 1);
    QVERIFY(pool.start(job, 0));
    QVERIFY(pool.removeTask(job));
    // An auto-delete job goes at once; the other one stays its owner's.
    QCOMPARE(record.deleted.load(), autoDelete ? 1 : 0);
    QVERIFY(!pool.removeTask(job));

    gate.release();
    pool.waitForFinish();
    QCOMPARE(record.order, QList<int>({0}));
    if (!autoDelete)
        delete job;
    QCOMPARE(record.deleted.load(), 1);
}

void TestThreadPool::runningJobCannotBeTakenBack()
{
    ThreadPool pool;
    Record record;
    Semaphore gate, entered;
    Job *job = new Job(record, true, 1, &gate, &entered);
    QVERIFY(pool.start(job, 0));
    QVERIFY(entered.tryAcquire(1, 10000));

    QVERIFY(!pool.removeTask(job));
    QCOMPARE(record.deleted.load(), 0);
    gate.release();
    pool.waitForFinish();
    QCOMPARE(record.finished.load(), 1);
    QCOMPARE(record.deleted.load(), 1);
    QCOMPARE(record.runsAtDeletion.load(), 0);
}

void TestThreadPool::removeAllTakesBackEveryWaitingJob()
{
    ThreadPool pool;
    pool.setMaxThreadCount(1);
    Record record;
    Semaphore gate, entered;
    Job blocker(record, false, 0, &gate, &entered);
    QVERIFY(pool.start(&blocker, 0));
    QVERIFY(entered.tryAcquire(1, 10000));

    Job kept(record, false, 1);
    QVERIFY(pool.start(&kept, 0));
    QList<Job *> owned;
    for (int id = 2; id < 5; ++id) {
        owned.append(new Job(record, true, id));
        QVERIFY(pool.start(owned.last(), 0));
    }
    pool.removeAll();
    QCOMPARE(record.deleted.load(), 3);
    QVERIFY(!pool.removeTask(&kept));
    QVERIFY(!pool.removeTask(&blocker));

    gate.release();
    pool.waitForFinish();
    QCOMPARE(record.order, QList<int>({0}));
}

void TestThreadPool::takenBackJobRunsOnceWhenStartedAgain()
{
    ThreadPool pool;
    pool.setMaxThreadCount(1);
    Record record;
    Semaphore gate, entered;
    Job blocker(record, false, 0, &gate, &entered);
    QVERIFY(pool.start(&blocker, 0));
    QVERIFY(entered.tryAcquire(1, 10000));

    Job job(record, false, 1);
    QVERIFY(pool.start(&job, 0));
    QVERIFY(pool.removeTask(&job));
    QVERIFY(pool.start(&job, 0));
    gate.release();
    pool.waitForFinish();
    QCOMPARE(record.order, QList<int>({0, 1}));

    // Finished, it can be queued once more.
    QVERIFY(pool.start(&job, 0));
    pool.waitForFinish();
    QCOMPARE(record.order, QList<int>({0, 1, 1}));
}

void TestThreadPool::priorities_data()
{
    QTest::addColumn<QList<qint64>>("priorities");
    QTest::addColumn<QList<int>>("expected");
    const qint64 max = std::numeric_limits<qint64>::max();
    // 2^32 + 5 counts as 5: queued after the earlier 5, not before it.
    QTest::newRow("low-32-bits") << QList<qint64>{4, 5, (qint64(1) << 32) + 5}
                                 << QList<int>{2, 3, 1};
    QTest::newRow("counted-down-from-max")
        << QList<qint64>{max, max - 1, max - 2} << QList<int>{1, 2, 3};
    QTest::newRow("minus-one-two-three") << QList<qint64>{-3, -1, -2} << QList<int>{2, 3, 1};
}

void TestThreadPool::priorities()
{
    QFETCH(QList<qint64>, priorities);
    QFETCH(QList<int>, expected);
    ThreadPool pool;
    pool.setMaxThreadCount(1);
    Record record;
    Semaphore gate, entered;
    Job blocker(record, false, 0, &gate, &entered);
    QVERIFY(pool.start(&blocker, 0));
    QVERIFY(entered.tryAcquire(1, 10000));

    for (int i = 0; i < priorities.size(); ++i)
        QVERIFY(pool.start(new Job(record, true, i + 1), priorities.at(i)));
    gate.release();
    pool.waitForFinish();
    QCOMPARE(record.order, QList<int>{0} + expected);
}

void TestThreadPool::autoDeleteJobOutlivesOverlappingRuns()
{
    ThreadPool pool;
    pool.setMaxThreadCount(2);
    Record record;
    Semaphore gate, entered, freed;
    Job *job = new Job(record, true, 1, &gate, &entered);
    Marker marker(freed);

    QVERIFY(pool.start(job, 0));
    QVERIFY(entered.tryAcquire(1, 10000));
    // Queued again while it runs, the job runs a second time beside the first.
    QVERIFY(pool.start(job, 0));
    QVERIFY(entered.tryAcquire(1, 10000));
    QVERIFY(pool.start(&marker, 0));

    // The first run ends; the marker can only run once its thread has done
    // everything that follows that run.
    gate.release();
    QVERIFY(freed.tryAcquire(1, 10000));
    QCOMPARE(record.deleted.load(), 0);

    gate.release();
    pool.waitForFinish();
    QCOMPARE(record.finished.load(), 2);
    QCOMPARE(record.deleted.load(), 1);
    QCOMPARE(record.runsAtDeletion.load(), 0);
}

void TestThreadPool::autoDeleteJobTakenBackWhileRunning()
{
    ThreadPool pool;
    pool.setMaxThreadCount(1);
    Record record;
    Semaphore gate, entered;
    Job *job = new Job(record, true, 1, &gate, &entered);
    QVERIFY(pool.start(job, 0));
    QVERIFY(entered.tryAcquire(1, 10000));

    // Waiting again behind its own run, then taken back: the run still going
    // on keeps it alive.
    QVERIFY(pool.start(job, 0));
    QVERIFY(pool.removeTask(job));
    QCOMPARE(record.deleted.load(), 0);

    gate.release();
    pool.waitForFinish();
    QCOMPARE(record.started.load(), 1);
    QCOMPARE(record.deleted.load(), 1);
    QCOMPARE(record.runsAtDeletion.load(), 0);
}

void TestThreadPool::destructorTakesBackWaitingJobs()
{
    Record record;
    Semaphore gate, entered;
    std::thread releaser;
    {
        ThreadPool pool;
        pool.setMaxThreadCount(1);
        QVERIFY(pool.start(new Job(record, true, 0, &gate, &entered), 0));
        QVERIFY(entered.tryAcquire(1, 10000));
        QVERIFY(pool.start(new Job(record, true, 1), 0));
        // The running job ends only once the destructor has taken the
        // waiting one back (and so deleted it), while it waits for the end.
        releaser = std::thread([&] {
            record.deletions.tryAcquire(1, 10000);
            gate.release();
        });
    }
    releaser.join();
    QCOMPARE(record.order, QList<int>({0}));
    QCOMPARE(record.deleted.load(), 2);
}

QTEST_GUILESS_MAIN(TestThreadPool)
#include "tst_threadpool.moc"
