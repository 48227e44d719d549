// Releasing downloads, cancelling and waiting, and the manager's destruction.
//
// A download leaves the manager in two steps: under the manager's write lock
// it is taken out of every map and both pool queues, so that nothing can
// find, start or queue it any more; then, with no lock held, whatever still
// uses it (a transfer, a post-processing step, a link or a cancel-all) is
// stopped where possible and waited for, and the object is deleted in the
// items thread, where its queued calls are delivered.

#include "app/downloads/downloadmanager.h"

#include <QDebug>

#include <utility>
#include <vector>

QString DownloadManager::pointerText(const void *item)
{
    return QStringLiteral("0x%1").arg(quintptr(item), 8, 16, QLatin1Char('0'));
}

QString DownloadManager::itemName(const DownloadItem *item, bool upperFirst)
{
    QString name = item->objectName();
    if (!name.isEmpty())
        name[0] = upperFirst ? name[0].toUpper() : name[0].toLower();
    return name;
}

void DownloadManager::releaseDownload(DownloadItemPtr pointer)
{
    DownloadItem *item = pointer.data();
    const QString ptr = pointerText(item);
    qDebug().noquote() << "Releasing download requested (ptr=" + ptr + ")";
    if (!item) {
        qDebug() << "Release request rejected: NULL pointer";
        return;
    }
    QString name;
    {
        WriteLocker locker(m_lock);
        if (!ownsLocked(item)) {
            // Ours are deleted only after leaving the maps under this lock.
            if (pointer.isNull()) {
                qDebug().noquote()
                    << "Release request rejected: Item released while waiting lock (ptr=" + ptr +
                           ")";
            } else if (item->getManager() != this) {
                qDebug().noquote() << "Release request rejected: Wrong manager (ptr=" + ptr + ")";
            } else {
                qDebug().noquote()
                    << "Release request rejected: No more in DownloadManager (ptr=" + ptr + ")";
            }
            return;
        }
        name = itemName(item, false);
        qDebug().noquote() << "Release request accepted (ptr=" + ptr + " / name=" + name + ")";
        qDebug().noquote() << "Releasing " + name;
        m_downloads.remove(m_owned.take(item));
        removeKeysLocked(item);
        dequeueLocked(item);
    }

    // A queued run that already left the pool's queue, a transfer, or a
    // post-processing step: stop what can be stopped, then wait for the rest.
    if (item->m_gate->count() > 0)
        item->abort();
    qDebug().noquote() << "Freeing memory of item (ptr=" + ptr + " / name=" + name + ")";
    destroyItem(item);
    QString upper = name;
    if (!upper.isEmpty())
        upper[0] = upper[0].toUpper();
    qDebug().noquote() << upper + " released";
    QMetaObject::invokeMethod(this, &DownloadManager::onDownloadProgress, Qt::QueuedConnection);
}

void DownloadManager::releaseDownload(DownloadId id)
{
    DownloadItem *item;
    {
        ReadLocker locker(m_lock);
        item = m_downloads.value(id);
    }
    releaseDownload(DownloadItemPtr(item));
}

void DownloadManager::destroyItem(DownloadItem *item)
{
    if (DownloadRunGate::isInside(item)) {
        // Released from within its own work (a receiver connected directly to
        // one of its signals): that work cannot be waited for here, so the
        // items thread finishes the job once it has ended.
        QMetaObject::invokeMethod(
            item,
            [item]() {
                item->m_gate->waitIdle();
                delete item;
            },
            Qt::QueuedConnection);
        return;
    }
    item->m_gate->waitIdle();
    if (item->thread() == QThread::currentThread())
        delete item;
    else
        // The gate again there: its lock carries what the item's last users
        // did over to the deleting thread.
        QMetaObject::invokeMethod(
            item,
            [item]() {
                item->m_gate->waitIdle();
                delete item;
            },
            Qt::BlockingQueuedConnection);
}

bool DownloadManager::releaseCompletedDownload(DownloadId id)
{
    QList<DownloadId> childIds;
    {
        ReadLocker locker(m_lock);
        DownloadItem *item = m_downloads.value(id);
        if (!item)
            return true;
        for (const DownloadItemPtr &child : item->getChildren()) {
            // Children of another manager are that manager's to release.
            const auto found = m_owned.constFind(child.data());
            if (found != m_owned.constEnd())
                childIds.append(found.value());
        }
    }
    bool allReleased = true;
    for (const DownloadId childId : std::as_const(childIds)) {
        if (!releaseCompletedDownload(childId))
            allReleased = false;
    }
    if (!allReleased)
        return false;
    {
        ReadLocker locker(m_lock);
        const DownloadItem *item = m_downloads.value(id);
        if (item && !isFinishedStatus(item->m_status.load()))
            return false;
    }
    releaseDownload(id);
    return true;
}

void DownloadManager::releaseCompletedDownloads()
{
    QList<DownloadId> topLevel;
    {
        WriteLocker locker(m_lock);
        for (auto it = m_downloads.cbegin(); it != m_downloads.cend(); ++it) {
            if (it.value()->getParents().isEmpty())
                topLevel.append(it.key());
        }
    }
    for (const DownloadId id : std::as_const(topLevel))
        releaseCompletedDownload(id);
}

void DownloadManager::cancelAllDownloads()
{
    std::vector<std::pair<DownloadItem *, std::shared_ptr<DownloadRunGate>>> items;
    {
        WriteLocker locker(m_lock);
        items.reserve(size_t(m_downloads.size()));
        for (DownloadItem *item : std::as_const(m_downloads)) {
            // Holds the item: a release meanwhile waits until it is aborted.
            item->m_gate->enter();
            items.emplace_back(item, item->m_gate);
        }
        for (auto &entry : items) {
            if (m_priorityPool.removeTask(entry.first))
                entry.second->leave();
        }
        for (auto &entry : items) {
            if (m_pool.removeTask(entry.first))
                entry.second->leave();
        }
    }
    // Aborting a download that has not run takes the manager's lock.
    for (auto &[item, gate] : items) {
        if (!isFinishedStatus(item->m_status.load()))
            item->abort();
    }
    for (auto &entry : items)
        entry.second->leave();
    onDownloadProgress();
}

void DownloadManager::waitAllDownloadForFinish()
{
    m_pool.waitForFinish();
    m_priorityPool.waitForFinish();
}

void DownloadManager::removeDownloadFromTaskList(DownloadItem *item)
{
    WriteLocker locker(m_lock);
    if (ownsLocked(item))
        dequeueLocked(item);
}

DownloadManager::~DownloadManager()
{
    // First, so that the hash manager's questions stop reaching this object.
    if (DownloadQuery::active() == this)
        DownloadQuery::setActive(nullptr);
    qDebug() << "destructor DownloadManager ...";
    qDebug() << "Cancelling all downloads";
    cancelAllDownloads();
    {
        WriteLocker locker(m_lock);
        for (DownloadItem *item : std::as_const(m_downloads))
            dequeueLocked(item);
        m_pool.setMaxThreadCount(0);
        m_priorityPool.setMaxThreadCount(0);
    }
    m_pool.waitForFinish();
    m_priorityPool.waitForFinish();
    for (;;) {
        DownloadId first;
        {
            ReadLocker locker(m_lock);
            if (m_downloads.isEmpty())
                break;
            first = m_downloads.firstKey();
        }
        releaseDownload(first);
    }
    // Deletions handed to the items thread have run once this returns.
    QMetaObject::invokeMethod(m_itemsAnchor, []() {}, Qt::BlockingQueuedConnection);
    m_managerThread.quit();
    m_itemsThread.quit();
    m_managerThread.wait();
    m_itemsThread.wait();
    delete m_itemsAnchor;
    m_itemsAnchor = nullptr;
    qDebug() << "destructor DownloadManager OK";
}
