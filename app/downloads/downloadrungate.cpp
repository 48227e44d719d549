/*
 * Counts work in progress on an object and blocks a thread until none is left. A mutex guards the
 * count and the list of waiting event loops, and the leave() that brings the count to 0 wakes
 * those loops. Separately, a per-thread list records which objects the current thread is working
 * inside, so it needs no lock.
 */
#include "app/downloads/downloadrungate.h"

#include <QEventLoop>
#include <QMetaObject>

#include <vector>

namespace {

thread_local std::vector<const void *> t_inside;

} // namespace

void DownloadRunGate::enter()
{
    std::lock_guard<std::mutex> locker(m_mutex);
    ++m_count;
}

void DownloadRunGate::leave()
{
    std::lock_guard<std::mutex> locker(m_mutex);
    if (m_count > 0)
        --m_count;
    // Posting under the mutex keeps each loop alive here, since a waiter must take the same mutex
    // to unregister before its loop is destroyed.
    if (m_count == 0) {
        // Posted, not called: QEventLoop::quit() belongs to the loop's thread.
        for (QEventLoop *loop : std::as_const(m_waiters))
            QMetaObject::invokeMethod(loop, "quit", Qt::QueuedConnection);
    }
}

int DownloadRunGate::count() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_count;
}

void DownloadRunGate::waitIdle()
{
    QEventLoop loop;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        if (m_count == 0)
            return;
        m_waiters.append(&loop);
    }
    for (;;) {
        // A leave() between the test above and exec() has posted its quit
        // already, so exec() returns at once.
        loop.exec();
        std::lock_guard<std::mutex> locker(m_mutex);
        // An enter() may have raised the count again since the quit was posted; the loop then
        // stays registered and waits for the next one.
        if (m_count == 0) {
            m_waiters.removeOne(&loop);
            return;
        }
    }
}

DownloadRunGate::InsideScope::InsideScope(const void *object)
    : m_object(object)
{
    t_inside.push_back(object);
}

DownloadRunGate::InsideScope::~InsideScope()
{
    // Searches from the newest entry and erases one match, so with nested scopes of one object
    // isInside() stays true until the outermost ends.
    for (auto it = t_inside.end(); it != t_inside.begin();) {
        --it;
        if (*it == m_object) {
            t_inside.erase(it);
            break;
        }
    }
}

bool DownloadRunGate::isInside(const void *object)
{
    for (const void *inside : t_inside) {
        if (inside == object)
            return true;
    }
    return false;
}
