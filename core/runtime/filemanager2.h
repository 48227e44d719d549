#pragma once

#include <QDir>
#include <QFlags>
#include <QString>
#include <QStringList>

// Tells what a path the user gave or downloaded is: a flash file, an archive
// to extract first, a build information file, a token file, a folder, or
// nothing known. Static operations only; no state. Every operation runs in the
// caller's thread and may read the file it types (at most its first 1024 bytes
// for XML, the whole file for JSON and token files).
class FileManager2 final
{
public:
    FileManager2() = delete;

    // getFileType answers exactly one value; getExpectedFileTypes may combine
    // several. Callers compare against FILE_TYPE_ARCHIVE and
    // FILE_TYPE_FLASH_FILE, or test against masks of them.
    enum FileType : qint32 {
        FILE_TYPE_NONE = 0,        // the path does not exist
        FILE_TYPE_DIRECTORY = 1,   // a folder
        FILE_TYPE_OTHER = 2,       // a file of no recognised kind, or one whose content test failed
        FILE_TYPE_TOKEN = 4,       // a token file (".tmt") whose data group id is 15 to 24
        FILE_TYPE_TOKEN_6 = 8,     // a token file whose data group id is 6
        FILE_TYPE_BUILD_INFO = 16, // JSON with a "hardwares" object and no "flash" member
        FILE_TYPE_ARCHIVE = 32,    // ".zip", ".tgz" or a name ending in ".tar.gz"
        FILE_TYPE_FLASH_FILE =
            64 // a legacy XML flash file, or JSON with a "flash" object and no "hardwares"
    };
    Q_DECLARE_FLAGS(FileTypes, FileType)

    // The kind of an existing path, by its suffix and then its content.
    static FileType getFileType(const QString &path);

    // For an existing path the same single value as getFileType; for a path
    // that does not exist yet (a download target, a name on the command line)
    // the kinds its name allows.
    static FileTypes getExpectedFileTypes(const QString &path);

    // Entry names (not paths) of `folder` whose type shares a bit with
    // `types`, in listing order (unsorted, hidden entries and "."/".." left
    // out). Each entry is typed with the full content test.
    static QStringList getFiles(const QString &folder, FileTypes types);

    // The absolute folder that holds `path`.
    static QDir getFileFolder(const QString &path);

    // The file name without folders and suffix; a name ending in ".tar.gz"
    // (exactly, case-sensitive) loses those seven characters, any other name
    // its last suffix.
    static QString getFileBaseName(const QString &path);

    // --- Archive extraction (filemanager2_archive.cpp) ---------------------------
    // Extracts a zip (files only, flat), tgz or tar.gz (with folders) archive
    // so that `outputFolder` names its content, with the outside program 7z.
    // Nothing is done (true) when something of that name exists and `force`
    // is false, or when the suffix names no archive kind. The archive's
    // entries are listed first: an absolute path, a ".." component or a link
    // (symbolic or hard) that would lead out of the output folder refuses the
    // whole archive before anything is written. False, after an ERROR line,
    // on any failure; both stages of a tar.gz must end normally with exit
    // code 0.
    //
    // Every extraction writes into a fresh folder beside `outputFolder`
    // (".<name>.extract-<time>-<random>"), and only once 7z succeeded does
    // `outputFolder` become a symbolic link to it, swapped in one rename. So
    // a failed or interrupted extraction never shows under `outputFolder`
    // (a later call without `force` extracts again), and a new extraction
    // never writes over files that a running flash reads from an earlier
    // one. Earlier extraction folders stay until the cache clean-up removes
    // them by age. A plain folder of that name, left by an older version or
    // made by hand, is moved aside as an earlier extraction.
    //
    // unzipArchiveWithEvents keeps the calling thread's event loop running
    // while 7z works (callers must expect re-entry into their slots);
    // unzipArchive blocks the thread until 7z ends.
    static bool unzipArchiveWithEvents(const QString &archive, const QString &outputFolder,
                                       bool force);
    static bool unzipArchive(const QString &archive, const QString &outputFolder, bool force);
    // The real folder that `outputFolder` names now (the link's target after
    // an extraction, else the folder itself); null when there is none.
    // Callers that keep paths for later (a loaded flash file) resolve them
    // through this, so that a re-extraction does not change what they read.
    static QString currentExtraction(const QString &outputFolder);
    // The names, in `folder`, of every extraction folder made for the output
    // name `outputName` (the current one and earlier ones), sorted.
    static QStringList extractionFolders(const QDir &folder, const QString &outputName);

    // --- Cache clean-up and sizes (filemanager2_cache.cpp) -----------------------
    // Removes everything inside `folder`, and the folder itself with
    // `removeFolder`. True when every removal succeeded (also for a missing
    // folder). Symbolic links inside are removed, never followed, and nothing
    // outside the tree is touched; a `folder` that is itself a link is removed
    // as a link with `removeFolder`, and emptied through it without.
    static bool removeDir(const QString &folder, bool removeFolder);
    // Deletes the archives ("*.zip") of the cache tree not read since the start
    // of the day `days` days ago, each with the folder extraction made of it
    // (getFileBaseName); a flash file read recently in that folder keeps both.
    // 0 days empties the cache folder (the result of removeDir). A cache
    // folder left empty is removed.
    static bool deleteUnsedCachedFiles(const QString &cacheFolder, unsigned int days);
    // Bytes of the files of the tree (hidden entries left out); linked
    // folders are not walked. After walkTimeBudgetMs() two WARNING lines and
    // the partial total.
    static quint64 getSizeOfdir(const QString &folder);
    // Removes, through the tree, the folder beside each "*.zip" archive that
    // was extracted from it. False (two WARNING lines) after walkTimeBudgetMs().
    static bool deleteUnzippedDirectories(const QString &folder);
    // "1.50 kB": the count in bytes, kB, MB, GB, TB or PB with `decimals`.
    static QString convertBytesToHumanReadableSize(unsigned long long bytes,
                                                   unsigned short decimals);
    // The time a size or extracted-folder walk may take (15000 ms), so that a
    // tree with looping shortcuts cannot hold the caller. Settable for hosts
    // and tests; any thread.
    static qint64 walkTimeBudgetMs();
    static void setWalkTimeBudgetMs(qint64 ms);
};

Q_DECLARE_OPERATORS_FOR_FLAGS(FileManager2::FileTypes)
