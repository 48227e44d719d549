// Parent and child downloads, and the post-processing of flash-file downloads.
//
// Every link of every download is guarded by one mutex. It is a leaf: no other
// lock is taken while it is held, and a download's own lock is never held when
// another download's is taken, so linked downloads cannot block each other in
// any order. A download reached through a link is kept alive by entering its
// link gate under the mutex; its destructor unlinks it under the mutex and
// then waits for that gate.

#include "app/downloads/downloaditem.h"

#include "app/settings/toolconst.h"
#include "core/runtime/filemanager2.h"

#include <QFileInfo>
#include <QNetworkReply>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// A function-local static is built on first use, under the language's own guard, so the mutex is
// ready even for a link made during static initialisation.
std::mutex &linksMutex()
{
    static std::mutex mutex;
    return mutex;
}

using LinksLocker = std::lock_guard<std::mutex>;

// Keeps the lists in address order.
void insertOrdered(QList<DownloadItem *> &list, DownloadItem *item)
{
    // lower_bound gives the first place whose address is not smaller: 0x20 put into {0x10, 0x30}
    // lands at index 1. A duplicate would be inserted as well, so callers rule it out first.
    list.insert(std::lower_bound(list.begin(), list.end(), item), item);
}

// The caller holds the links mutex until the list is built. A download unlinks itself under that
// mutex before it goes, so the addresses wrapped here still belong to live objects.
QList<DownloadItemPtr> guarded(const QList<DownloadItem *> &items)
{
    QList<DownloadItemPtr> result;
    result.reserve(items.size());
    for (DownloadItem *item : items)
        result.append(DownloadItemPtr(item));
    return result;
}

} // namespace

QList<DownloadItemPtr> DownloadItem::getParents() const
{
    LinksLocker locker(linksMutex());
    return guarded(m_parents);
}

QList<DownloadItemPtr> DownloadItem::getChildren() const
{
    LinksLocker locker(linksMutex());
    return guarded(m_children);
}

// Goes through addToParent(), so the duplicate and loop checks hold whichever end makes the link.
// A null child is ignored.
void DownloadItem::addChildDownload(DownloadItem *child)
{
    if (child)
        child->addToParent(this);
}

// Searches upwards from the proposed parent and links only if this download is not found there.
// Log and signal wait until the mutex is released: it is not recursive, and a receiver that called
// getChildren() under it would block for good.
void DownloadItem::addToParent(DownloadItem *parent)
{
    if (!parent)
        return;
    // Tested on its own because the search below looks only at the parents of what it visits, and
    // would not notice a download offered as its own parent.
    bool loop = parent == this;
    {
        LinksLocker locker(linksMutex());
        // A second link to the same parent is dropped without a signal. This keeps the entries
        // unique, which the single removeOne() calls elsewhere depend on.
        if (m_parents.contains(parent))
            return;
        // A parent that descends from this download would make a loop, in
        // which every end would be announced around for ever.
        std::vector<const DownloadItem *> pending{parent};
        // If C has parent B and B has parent A, A->addToParent(C) visits C, pushes B, then finds A
        // above B and stops. An ancestor reachable by two routes is visited twice, but the search
        // still ends because the existing links hold no loop.
        while (!loop && !pending.empty()) {
            const DownloadItem *current = pending.back();
            pending.pop_back();
            for (const DownloadItem *above : current->m_parents) {
                if (above == this) {
                    loop = true;
                    break;
                }
                pending.push_back(above);
            }
        }
        if (!loop) {
            // Both directions change under one hold of the mutex, so no thread sees a parent that
            // lacks the matching child.
            insertOrdered(m_parents, parent);
            insertOrdered(parent->m_children, this);
        }
    }
    if (loop) {
        emit logMessage(LOGLEVEL::WARNING,
                        QStringLiteral("%1 not linked to %2: it would be its own parent")
                            .arg(objectName(), parent->objectName()));
        return;
    }
    emit parent->childDownloadAdded(parent->m_id, m_id);
}

void DownloadItem::removeFromParentNoLock(DownloadItem *parent)
{
    if (parent && m_parents.removeOne(parent))
        parent->m_children.removeOne(this);
}

void DownloadItem::removeFromAllParentsNoLock()
{
    // Only the parents' lists change inside the loop. The list being walked is cleared afterwards,
    // so the iteration stays valid.
    for (DownloadItem *parent : std::as_const(m_parents))
        parent->m_children.removeOne(this);
    m_parents.clear();
}

void DownloadItem::removeFromParent(DownloadItem *parent)
{
    if (!parent)
        return;
    LinksLocker locker(linksMutex());
    removeFromParentNoLock(parent);
}

void DownloadItem::removeFromAllParents()
{
    LinksLocker locker(linksMutex());
    removeFromAllParentsNoLock();
}

// Unlinking has to come before the wait. Once no list names this download, no other thread can
// enter its link gate through a link, so the wait covers only calls that had already begun.
void DownloadItem::unlinkAll()
{
    {
        LinksLocker locker(linksMutex());
        for (DownloadItem *child : std::as_const(m_children))
            child->m_parents.removeOne(this);
        m_children.clear();
        removeFromAllParentsNoLock();
    }
    // A child's end or a parent's cancel may be calling in right now.
    m_linkGate->waitIdle();
}

// Copies the parents under the mutex and calls them after releasing it, because onChildComplete()
// takes the same mutex and may climb further through this method.
void DownloadItem::emitFinished(qint32 status)
{
    emit downloadFinished(m_id, DownloadManager::DownloadStatus(status));

    // The gate is held by shared pointer because the parent may be destroyed as soon as leave()
    // lets its destructor go on, while leave() itself still needs the gate.
    std::vector<std::pair<DownloadItem *, std::shared_ptr<DownloadRunGate>>> parents;
    {
        LinksLocker locker(linksMutex());
        for (DownloadItem *parent : std::as_const(m_parents)) {
            parent->m_linkGate->enter();
            parents.emplace_back(parent, parent->m_linkGate);
        }
    }
    for (auto &[parent, gate] : parents) {
        {
            // The inner block closes this scope before leave(), after which the parent may no
            // longer be touched.
            DownloadRunGate::InsideScope inside(parent);
            parent->onChildComplete();
        }
        gate->leave();
    }
}

// Works like emitFinished() but downwards: children are pinned under the mutex and aborted without
// it, since abort() takes the child's own lock.
void DownloadItem::abortChildren()
{
    std::vector<std::pair<DownloadItem *, std::shared_ptr<DownloadRunGate>>> children;
    {
        LinksLocker locker(linksMutex());
        for (DownloadItem *child : std::as_const(m_children)) {
            child->m_linkGate->enter();
            children.emplace_back(child, child->m_linkGate);
        }
    }
    for (auto &[child, gate] : children) {
        {
            DownloadRunGate::InsideScope inside(child);
            child->abort();
        }
        gate->leave();
    }
}

// Completes a parent in post-processing once its last child has ended. It is also called by the
// post-processing itself, so a flash file without children finds nothing unfinished and succeeds
// at once.
void DownloadItem::onChildComplete()
{
    m_lock.lock();
    const qint32 status = m_status.load();
    if (status == DownloadManager::DownloadPostProcessing) {
        bool unfinished = false;
        {
            // Statuses are atomics: no child lock is needed to read them.
            LinksLocker locker(linksMutex());
            for (const DownloadItem *child : std::as_const(m_children)) {
                const qint32 childStatus = child->m_status.load();
                if (!isFinishedStatus(childStatus)) {
                    unfinished = true;
                    break;
                }
            }
        }
        if (unfinished) {
            m_lock.unlock();
            return;
        }
        // The lock has been held since the status was read, so two children ending together cannot
        // both make this change; the later one finds the download already successful. The existing
        // message is kept.
        changeStatusLocked(DownloadManager::DownloadSuccess, m_statusMessage);
        m_lock.unlock();
        emit childDownloadsFinished(m_id);
        emitFinished(DownloadManager::DownloadSuccess);
        return;
    }
    m_lock.unlock();
    if (status == DownloadManager::DownloadNotStarted ||
        status == DownloadManager::DownloadPending ||
        status == DownloadManager::DownloadInProgress)
        return;
    // A parent that has ended announces its status again.
    emitFinished(status);
}

// Runs after the transfer or after a cached copy was accepted. File work is done without the
// item's lock, and the result is either an error status or a hand-over to onChildComplete().
void DownloadItem::onDownloadFlashFileDone()
{
    DownloadRunGate::InsideScope inside(this);
    emit logMessage(LOGLEVEL::TRACE, QStringLiteral("Flash file download succeed"));
    QString path;
    {
        WriteLocker locker(m_lock);
        // The call may have been queued, and the status may have changed before it arrived; then
        // there is nothing to process.
        if (m_status.load() != DownloadManager::DownloadPostProcessing)
            return;
        // Set under the same lock as the status check. The manager's restart methods test the flag
        // under that lock too, so a restart either comes first or is refused.
        m_postProcessing.store(true);
        emit logMessage(LOGLEVEL::TRACE, QStringLiteral("Post processing download ..."));
        path = m_outputFile;
    }

    const QFileInfo info(path);
    const QString absolutePath = info.absoluteFilePath();
    switch (FileManager2::getFileType(absolutePath)) {
    case FileManager2::FILE_TYPE_ARCHIVE: {
        const QString folder = info.absolutePath();
        if (!QFileInfo(folder).isWritable()) {
            emit logMessage(LOGLEVEL::ERROR,
                            QStringLiteral("You must have write permission to the output "
                                           "directory ") +
                                folder);
            changeStatus(DownloadManager::OutputError,
                         QStringLiteral("Fail to write in the output directory ") + folder);
            m_postProcessing.store(false);
            emitFinished(DownloadManager::OutputError);
            return;
        }
        if (!ToolConst::downloadOnly_.load()) {
            const QString target = folder + QLatin1Char('/') +
                                   FileManager2::getFileBaseName(absolutePath);
            // An archive that does not unpack is no usable flash file.
            if (!FileManager2::unzipArchive(absolutePath, target, true)) {
                changeStatus(DownloadManager::OutputError,
                             QStringLiteral("Fail to unpack ") + absolutePath +
                                 QStringLiteral(" into ") + target);
                m_postProcessing.store(false);
                emitFinished(DownloadManager::OutputError);
                return;
            }
        }
        // Cleared before completion is tried: if children are still running, the download stays in
        // post-processing, and from here on a restart is allowed again.
        m_postProcessing.store(false);
        onChildComplete();
        return;
    }
    case FileManager2::FILE_TYPE_FLASH_FILE:
        emit logMessage(LOGLEVEL::ERROR,
                        QStringLiteral("Download from FlashFile (xml or json) not supported (") +
                            sourceText() + QLatin1Char('}'));
        m_postProcessing.store(false);
        emitFinished(DownloadManager::DownloadPostProcessing);
        onChildComplete();
        return;
    case FileManager2::FILE_TYPE_BUILD_INFO:
        m_postProcessing.store(false);
        onChildComplete();
        return;
    default:
        changeStatus(DownloadManager::InvalidFlashFileError,
                     QStringLiteral("Invalid flash file ") + sourceText());
        m_postProcessing.store(false);
        emitFinished(DownloadManager::InvalidFlashFileError);
        return;
    }
}
