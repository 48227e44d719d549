#pragma once

// Small helpers shared by the download tests: a capture of the log hub's
// lines, a recorder of one download's signals in the test thread, and a wait
// for a download's end.

#include "app/downloadmanager.h"
#include "core/runtime/messagehandler.h"

#include <QEventLoop>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <mutex>

// Every line the log hub writes while the capture lives, from any thread.
class LogCapture final
{
public:
    LogCapture()
        : m_state(std::make_shared<State>())
    {
        auto state = m_state;
        // Direct, with the hub itself as context: lines come from any thread.
        m_connection = QObject::connect(
            MessageHandler::instance(), &MessageHandler::newLog, MessageHandler::instance(),
            [state](LOGLEVEL level, const QString &, const QString &message) {
                std::lock_guard<std::mutex> locker(state->mutex);
                state->lines.append({level, message});
            },
            Qt::DirectConnection);
    }
    ~LogCapture() { QObject::disconnect(m_connection); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines(LOGLEVEL level) const
    {
        std::lock_guard<std::mutex> locker(m_state->mutex);
        QStringList result;
        for (const auto &line : std::as_const(m_state->lines)) {
            if (line.first == level)
                result.append(line.second);
        }
        return result;
    }
    bool contains(LOGLEVEL level, const QString &text) const
    {
        return lines(level).contains(text);
    }
    int count(LOGLEVEL level, const QString &prefix) const
    {
        int n = 0;
        for (const QString &line : lines(level)) {
            if (line.startsWith(prefix))
                ++n;
        }
        return n;
    }
    void clear()
    {
        std::lock_guard<std::mutex> locker(m_state->mutex);
        m_state->lines.clear();
    }

private:
    struct State
    {
        std::mutex mutex;
        QList<QPair<LOGLEVEL, QString>> lines;
    };
    std::shared_ptr<State> m_state;
    QMetaObject::Connection m_connection;
};

// The end signals of one download, in the order they were emitted, delivered
// to the thread that made the recorder.
class SignalRecorder final : public QObject
{
public:
    explicit SignalRecorder(DownloadItem *item)
    {
        connect(item, &DownloadItem::downloadFinished, this,
                [this](DownloadManager::DownloadId, DownloadManager::DownloadStatus status) {
                    events.append(QStringLiteral("finished %1").arg(int(status)));
                    finished.append(int(status));
                },
                Qt::QueuedConnection);
        connect(item, &DownloadItem::childDownloadsFinished, this,
                [this](DownloadManager::DownloadId) {
                    events.append(QStringLiteral("children"));
                },
                Qt::QueuedConnection);
        connect(item, &DownloadItem::childDownloadAdded, this,
                [this](DownloadManager::DownloadId, DownloadManager::DownloadId child) {
                    events.append(QStringLiteral("added %1").arg(child));
                },
                Qt::QueuedConnection);
        connect(item, &DownloadItem::downloadStarted, this,
                [this](DownloadManager::DownloadId) { events.append(QStringLiteral("started")); },
                Qt::QueuedConnection);
    }

    QStringList events;
    QList<int> finished;
};

// Waits, processing events, until the download is finished (post-processing
// included) or `timeoutMs` has passed; true when it is finished.
inline bool waitForEnd(DownloadItem *item, int timeoutMs = 30000)
{
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(
        item, &DownloadItem::downloadFinished, &loop,
        [&loop, item]() {
            if (item->isFinished())
                loop.quit();
        },
        Qt::QueuedConnection);
    timer.start(timeoutMs);
    if (!item->isFinished())
        loop.exec();
    return item->isFinished();
}
