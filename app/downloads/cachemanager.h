#pragma once

#include <QString>

// What a download manager asks before it downloads a file of the build
// repository: is there a local copy, and does it still match the server? The
// repository client answers it; a download manager holds at most one, does not
// own it, and works without one (the file system then decides).
//
// Threading: the download manager calls both operations from the thread that
// starts a download, with none of its own locks held.
class CacheManager
{
public:
    enum CacheStatus : qint32 {
        NotInCache = 0, // no local copy
        InCache = 1,    // a local copy whose freshness is not known
        OutToDate = 2,  // a local copy that differs from the server's checksum
        UpToDate = 3    // a local copy that matches the server's checksum
    };

    virtual ~CacheManager();

    // The state of the server file `url` (the full URL text); `localPath`
    // receives the local path the file maps to. `authenticate`: query the
    // server with the stored user credentials. May block on network traffic.
    virtual CacheStatus getCacheStatus(const QString &url, bool authenticate,
                                       QString &localPath) = 0;
    // Whether a local copy of `url` exists; `localPath` receives its path.
    // Does not touch the network.
    virtual bool isDownloaded(const QString &url, QString &localPath) = 0;

protected:
    CacheManager() = default;
    CacheManager(const CacheManager &) = default;
    CacheManager &operator=(const CacheManager &) = default;
};
