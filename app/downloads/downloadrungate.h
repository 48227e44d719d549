#pragma once

#include <QList>

#include <mutex>
#include <shared_mutex>

class QEventLoop;

// The locks of the downloads and their manager: the standard ones, so that the
// thread sanitizer sees every hand-over between threads (it cannot see inside
// the toolkit's own locks).
using ReadLocker = std::shared_lock<std::shared_mutex>;
using WriteLocker = std::unique_lock<std::shared_mutex>;

// Counts the pieces of work that still use one download from outside its
// owner's control: a queued or running transfer, a post-processing step posted
// to the items thread, a parent's notification or a cancel-all in progress.
// The object may be deleted only once the count is back to 0; waitIdle() is
// how the deleting thread waits for that.
//
// Whoever enters holds a std::shared_ptr to the gate and calls leave() as its
// very last touch of the download, so the gate outlives the download when the
// download is deleted right after.
//
// Threading: every operation from any thread. waitIdle() runs a local event
// loop of the calling thread (so blocking queued calls to that thread are
// still answered); it must not be called by a thread that holds an entry
// itself, which InsideScope/isInside() lets callers test.
class DownloadRunGate final
{
public:
    DownloadRunGate() = default;
    DownloadRunGate(const DownloadRunGate &) = delete;
    DownloadRunGate &operator=(const DownloadRunGate &) = delete;

    void enter();
    void leave();
    int count() const;
    void waitIdle();

    // Marks, for the lifetime of the scope, that the calling thread works
    // inside `object`; scopes nest.
    class InsideScope final
    {
    public:
        explicit InsideScope(const void *object);
        ~InsideScope();
        InsideScope(const InsideScope &) = delete;
        InsideScope &operator=(const InsideScope &) = delete;

    private:
        const void *m_object;
    };
    // Whether the calling thread is inside an InsideScope of `object`.
    static bool isInside(const void *object);

private:
    mutable std::mutex m_mutex;
    int m_count = 0;
    // Loops of the threads inside waitIdle(); each is removed by its waiter
    // before it is destroyed, so a pointer found here is alive.
    QList<QEventLoop *> m_waiters;
};
