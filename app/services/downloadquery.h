#pragma once

#include <QString>

// "Is this file being downloaded right now?" The build repository client's
// download manager answers it; the hash manager asks it so that it never hashes
// a file that is still being written by a download.
//
// One answerer at a time is registered process-wide. With none registered
// (before the repository client exists, after it is gone, or in programs that
// have none) no file counts as being downloaded.
//
// Threading and lock order: askIsDownloading() may be called from any thread,
// also while the caller holds its own lock (the hash manager asks under its
// mutex); it holds a read lock on the registration while the answerer runs.
// So an answerer must not call the hash manager from isDownloading(), and
// setActive() must not be called while holding a lock that isDownloading()
// takes.
class DownloadQuery
{
public:
    virtual ~DownloadQuery();

    // True while a download whose output file is `absolutePath` is pending or
    // running. Called from any thread.
    virtual bool isDownloading(const QString &absolutePath) const = 0;

    // Registers `query` as the answerer (null unregisters). Returns once no
    // question is being answered by the previous answerer, so its owner may
    // destroy it right after setActive(nullptr). The answerer is not owned.
    static void setActive(DownloadQuery *query);
    static DownloadQuery *active();

    // The registered answerer's reply for `absolutePath`; false without one.
    static bool askIsDownloading(const QString &absolutePath);

protected:
    DownloadQuery() = default;
    DownloadQuery(const DownloadQuery &) = default;
    DownloadQuery &operator=(const DownloadQuery &) = default;
};
