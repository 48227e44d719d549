#include "core/runtime/customeventloop.h"

#include <QTimer>

#include <mutex>

CustomEventLoop::CustomEventLoop(QObject *parent)
    : QObject(parent)
{
}

CustomEventLoop::~CustomEventLoop()
{
    std::unique_lock<std::shared_mutex> locker(m_lock);
    Q_ASSERT_X(m_frames.isEmpty(), "CustomEventLoop", "destroyed while exec() runs");
}

int CustomEventLoop::exec(QEventLoop::ProcessEventsFlags flags)
{
    if (const int kept = m_exitCode.load(); kept != 0)
        return kept;

    Frame frame;
    {
        std::unique_lock<std::shared_mutex> locker(m_lock);
        // An exit() between the check above and here found no loop to end; it
        // left its code, which is honoured now instead of being lost.
        if (const int kept = m_exitCode.load(); kept != 0)
            return kept;
        m_frames.append(&frame);
    }
    // The first thing the loop does: end at once if an exit() came after the
    // registration but before the loop started (QEventLoop::exec forgets it).
    QTimer::singleShot(0, &frame.loop, [this, &frame] {
        if (frame.exitAsked.load())
            frame.loop.exit(m_exitCode.load());
    });
    // No lock while the loop runs: a slot in it may start a nested exec().
    const int result = frame.loop.exec(flags);
    {
        std::unique_lock<std::shared_mutex> locker(m_lock);
        m_frames.removeOne(&frame);
        m_exitCode.store(result);
    }
    return result;
}

void CustomEventLoop::exit(int code)
{
    std::shared_lock<std::shared_mutex> locker(m_lock);
    m_exitCode.store(code);
    if (m_frames.isEmpty())
        return;
    // QEventLoop::exit may be called from any thread.
    Frame *frame = m_frames.constLast();
    frame->exitAsked.store(true);
    frame->loop.exit(code);
}

void CustomEventLoop::quit()
{
    exit(0);
}

void CustomEventLoop::quit(int code)
{
    exit(code);
}

void CustomEventLoop::resetErrorCode()
{
    m_exitCode.store(0);
}

QEventLoop *CustomEventLoop::currentLoop() const
{
    std::shared_lock<std::shared_mutex> locker(m_lock);
    return m_frames.isEmpty() ? nullptr : &m_frames.constLast()->loop;
}

// The loops belong to exec() frames below the caller on the owner's stack, so
// the one found stays valid for the call; no lock is held while events run (an
// event may start a nested exec()).
bool CustomEventLoop::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    if (QEventLoop *loop = currentLoop())
        return loop->processEvents(flags);
    QEventLoop temporary;
    return temporary.processEvents(flags);
}

void CustomEventLoop::processEvents(QEventLoop::ProcessEventsFlags flags, int maxTime)
{
    if (QEventLoop *loop = currentLoop()) {
        loop->processEvents(flags, maxTime);
        return;
    }
    QEventLoop temporary;
    temporary.processEvents(flags, maxTime);
}

bool CustomEventLoop::isRunning() const
{
    std::shared_lock<std::shared_mutex> locker(m_lock);
    return !m_frames.isEmpty() && m_frames.constLast()->loop.isRunning();
}
