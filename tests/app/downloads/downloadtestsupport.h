#pragma once

// Small helpers shared by the download tests: the log capture, a recorder of
// one download's signals in the test thread, and a wait for a download's end.

#include "app/downloads/downloadmanager.h"
#include "tests/support/logcapture.h"

#include <QEventLoop>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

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
