#pragma once

#include <QEventLoop>
#include <QList>
#include <QObject>

#include <atomic>
#include <shared_mutex>

// A local event loop that can be told to end before it runs. The code given to
// exit() or quit(int) is kept, also when no exec() runs yet; an exec() that
// starts while a non-zero code is kept returns that code at once. So a wait for
// one of several signals (a signal mapper's mapped(int) connected to
// quit(int)) can tell which one came, even when it came first.
//
// The kept code stays after exec() returns: a non-zero result makes every later
// exec() return at once with it until resetErrorCode(), quit() or exit(0).
//
// Threading: the owner's thread runs exec() and processEvents(); exit(), quit()
// and quit(int) may be called directly from any thread or as queued slots. The
// object must not be destroyed while its exec() runs.
class CustomEventLoop final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CustomEventLoop)

public:
    explicit CustomEventLoop(QObject *parent = nullptr);
    ~CustomEventLoop() override;

    // Returns the kept code at once when it is not 0; otherwise runs a loop
    // until exit()/quit() and returns (and keeps) its code. A nested exec() on
    // the same object runs a loop of its own; exit() ends the innermost.
    int exec(QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);

    // Keeps `code` and ends the running loop, if any, with it.
    void exit(int code = 0);

    bool processEvents(QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);
    void processEvents(QEventLoop::ProcessEventsFlags flags, int maxTime);

    bool isRunning() const;

public slots:
    void quit();
    void quit(int code);
    void resetErrorCode();

private:
    // One exec() call in progress: its loop, and whether an exit() was asked
    // of it (an exit() that lands before the loop has entered QEventLoop::exec
    // would otherwise be forgotten by it).
    struct Frame
    {
        QEventLoop loop;
        std::atomic<bool> exitAsked{false};
    };

    // The innermost running exec()'s loop, or null.
    QEventLoop *currentLoop() const;

    // The exec() calls in progress, innermost last. Each frame is owned by
    // its exec() call; the lock keeps a pointer valid while another thread
    // asks it to end.
    QList<Frame *> m_frames;
    std::atomic<int> m_exitCode{0};
    mutable std::shared_mutex m_lock;
};
