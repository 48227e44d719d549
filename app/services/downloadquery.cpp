#include "app/services/downloadquery.h"

#include <mutex>
#include <shared_mutex>

namespace {

// A std::shared_mutex rather than QReadWriteLock so that the thread sanitizer
// sees the hand-over between a registering and an asking thread.
std::shared_mutex &registrationLock()
{
    static std::shared_mutex lock;
    return lock;
}

DownloadQuery *g_active = nullptr;

} // namespace

DownloadQuery::~DownloadQuery() = default;

void DownloadQuery::setActive(DownloadQuery *query)
{
    std::unique_lock<std::shared_mutex> locker(registrationLock());
    g_active = query;
}

DownloadQuery *DownloadQuery::active()
{
    std::shared_lock<std::shared_mutex> locker(registrationLock());
    return g_active;
}

bool DownloadQuery::askIsDownloading(const QString &absolutePath)
{
    std::shared_lock<std::shared_mutex> locker(registrationLock());
    return g_active && g_active->isDownloading(absolutePath);
}
