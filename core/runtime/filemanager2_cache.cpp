// Removal of downloaded builds (archives and the folders extracted from them),
// folder sizes and readable byte counts.
//
// The walks never follow a symbolic link: a link inside a cache tree may point
// at a folder the user keeps elsewhere (another disk, the source tree), and
// removing or re-permissioning through it would destroy files the cache does
// not own. Links are removed as links; their targets are never touched.

#include "core/runtime/filemanager2.h"

#include "core/runtime/messagehandler.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <atomic>

namespace {

std::atomic<qint64> g_walkTimeBudgetMs{15000};

// Every entry, broken links, sockets and hidden ones included.
constexpr QDir::Filters kEveryEntry =
    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

// Unlinks a file or a link. A file whose owner may not write it (a
// read-only attribute where the platform has one) is made writable and tried
// once more; a link is never re-permissioned, as that would change its target.
bool removeEntry(const QString &path, const QFileInfo &info)
{
    if (QFile::remove(path))
        return true;
    if (info.isSymLink())
        return false;
    QFile::setPermissions(path, info.permissions() | QFile::WriteOwner);
    return QFile::remove(path);
}

bool removeTree(const QString &folder, bool removeFolder)
{
    const QDir dir(folder);
    bool result = true;
    const QStringList names = dir.entryList(kEveryEntry, QDir::Unsorted);
    for (const QString &name : names) {
        const QString path = dir.absolutePath() + QDir::separator() + name;
        const QFileInfo info(path);
        if (info.isSymLink() || !info.isDir()) {
            if (!removeEntry(path, info))
                result = false;
        } else if (!removeTree(path, true)) {
            result = false;
        }
    }
    if (removeFolder && !dir.rmdir(dir.absolutePath()))
        result = false;
    return result;
}

QString archiveFolderName(const QString &archiveName)
{
    // The name extraction gives the folder: only the trailing suffix goes, so
    // "build.rel.zip" pairs with "build.rel" and "a.zipfix.zip" with "a.zipfix".
    return FileManager2::getFileBaseName(archiveName);
}

// The latest read of a flash file at the top of an extracted folder, or
// `since` when that is later.
QDateTime newestFlashFileRead(const QString &folder, QDateTime since)
{
    static const QStringList flashFileFilter{QStringLiteral("*.xml"), QStringLiteral("*.json")};
    const QFileInfoList flashFiles =
        QDir(folder).entryInfoList(flashFileFilter, QDir::Files, QDir::Unsorted);
    for (const QFileInfo &flashFile : flashFiles) {
        if (flashFile.lastRead() > since)
            since = flashFile.lastRead();
    }
    return since;
}

void deleteUnsedCachedFilesRecurse(const QDir &folder, const QDateTime &limit)
{
    static const QStringList archiveFilter{QStringLiteral("*.zip")};

    // Linked folders are not walked: what they hold is not the cache's.
    QStringList subfolders = folder.entryList(
        QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Unsorted);
    const QFileInfoList archives = folder.entryInfoList(archiveFilter, QDir::Files, QDir::Unsorted);

    for (const QFileInfo &archive : archives) {
        QDateTime newestUse = archive.lastRead();
        const QString name = archiveFolderName(archive.fileName());
        const QFileInfo extracted(folder.absoluteFilePath(name));
        subfolders.removeAll(name);
        if (extracted.isDir())
            newestUse = newestFlashFileRead(extracted.absoluteFilePath(), newestUse);

        // The folders of every extraction of this archive: the one the name
        // points to now and the earlier ones, which a flash started before a
        // re-extraction may still have read from.
        const QString current = FileManager2::currentExtraction(extracted.absoluteFilePath());
        const QStringList extractions = FileManager2::extractionFolders(folder, name);
        for (const QString &extraction : extractions)
            subfolders.removeAll(extraction);

        if (newestUse < limit) {
            if (extracted.isDir() || extracted.isSymLink())
                FileManager2::removeDir(extracted.absoluteFilePath(), true);
            for (const QString &extraction : extractions)
                FileManager2::removeDir(folder.absoluteFilePath(extraction), true);
            QFile::remove(archive.absoluteFilePath());
            continue;
        }
        for (const QString &extraction : extractions) {
            const QFileInfo earlier(folder.absoluteFilePath(extraction));
            if (earlier.canonicalFilePath() == current)
                continue;
            // Made when it was extracted, read when a flash file was opened.
            const QDateTime used =
                newestFlashFileRead(earlier.absoluteFilePath(), earlier.lastModified());
            if (used < limit)
                FileManager2::removeDir(earlier.absoluteFilePath(), true);
        }
    }

    for (const QString &name : std::as_const(subfolders))
        deleteUnsedCachedFilesRecurse(QDir(folder.absoluteFilePath(name)), limit);

    if (folder.entryList(kEveryEntry, QDir::Unsorted).isEmpty())
        folder.rmdir(folder.absolutePath());
}

// True (with the two warnings once) when the walk has used its time.
bool walkTimedOut(const QElapsedTimer &clock, bool &timedOut, const char *what,
                  const QString &folder)
{
    if (clock.elapsed() <= FileManager2::walkTimeBudgetMs())
        return false;
    if (!timedOut) {
        MessageHandler *const log = MessageHandler::instance();
        log->logMessage(LOGLEVEL::WARNING, QString::fromLatin1(what).arg(folder));
        log->logMessage(LOGLEVEL::WARNING,
                        QStringLiteral("Please check if there is no invalid shortcut in the "
                                       "directory %1")
                            .arg(folder));
        timedOut = true;
    }
    return true;
}

quint64 sizeOfdir(const QString &folder, const QElapsedTimer &clock, bool &timedOut)
{
    quint64 total = 0;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        if (walkTimedOut(clock, timedOut, "Timeout computing the size of %1 directory", folder))
            return total;
        // A linked folder is not walked (it may loop back or lead anywhere).
        if (entry.isDir() && !entry.isSymLink())
            total += sizeOfdir(folder + QLatin1Char('/') + entry.fileName(), clock, timedOut);
        else
            total += quint64(qMax<qint64>(0, entry.size()));
    }
    return total;
}

bool doDeleteUnzippedDirectory(const QString &folder, const QElapsedTimer &clock, bool &timedOut)
{
    const QDir dir(folder);
    const QStringList archives =
        dir.entryList(QStringList{QStringLiteral("*.zip")}, QDir::Files, QDir::Unsorted);
    for (const QString &archive : archives) {
        if (walkTimedOut(clock, timedOut, "Timeout deletting unzipped directories in %1", folder))
            return false;
        const QString name = archiveFolderName(archive);
        FileManager2::removeDir(dir.absoluteFilePath(name), true);
        const QStringList extractions = FileManager2::extractionFolders(dir, name);
        for (const QString &extraction : extractions)
            FileManager2::removeDir(dir.absoluteFilePath(extraction), true);
    }

    const QFileInfoList entries =
        dir.entryInfoList(QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        if (!doDeleteUnzippedDirectory(folder + QDir::separator() + entry.fileName(), clock,
                                       timedOut))
            return false;
    }
    return true;
}

} // namespace

qint64 FileManager2::walkTimeBudgetMs()
{
    return g_walkTimeBudgetMs.load();
}

void FileManager2::setWalkTimeBudgetMs(qint64 ms)
{
    g_walkTimeBudgetMs.store(ms);
}

bool FileManager2::removeDir(const QString &folder, bool removeFolder)
{
    const QFileInfo top(folder);
    if (top.isSymLink()) {
        // The caller named a link: removing it means the link; emptying it
        // means what it points to, which the caller asked for by name.
        if (removeFolder)
            return QFile::remove(folder);
        if (!top.isDir())
            return true;
    } else if (!top.isDir()) {
        return true;
    }
    return removeTree(folder, removeFolder);
}

bool FileManager2::deleteUnsedCachedFiles(const QString &cacheFolder, unsigned int days)
{
    if (days == 0)
        return removeDir(cacheFolder, false);

    const QDateTime limit = QDate::currentDate().addDays(-qint64(days)).startOfDay();
    const QString canonical = QFileInfo(cacheFolder).canonicalFilePath();
    if (canonical.isEmpty() || !QFileInfo(canonical).isDir())
        return true;
    deleteUnsedCachedFilesRecurse(QDir(canonical), limit);
    return true;
}

quint64 FileManager2::getSizeOfdir(const QString &folder)
{
    QElapsedTimer clock;
    clock.start();
    bool timedOut = false;
    return sizeOfdir(folder, clock, timedOut);
}

bool FileManager2::deleteUnzippedDirectories(const QString &folder)
{
    QElapsedTimer clock;
    clock.start();
    bool timedOut = false;
    return doDeleteUnzippedDirectory(folder, clock, timedOut);
}

QString FileManager2::convertBytesToHumanReadableSize(unsigned long long bytes,
                                                      unsigned short decimals)
{
    static const char *const units[] = {"bytes", "kB", "MB", "GB", "TB", "PB"};
    constexpr int lastUnit = int(sizeof(units) / sizeof(units[0])) - 1;
    double value = double(bytes);
    int unit = 0;
    while (value >= 1024.0 && unit < lastUnit) {
        value /= 1024.0;
        ++unit;
    }
    return QString::number(value, 'f', decimals) + QLatin1Char(' ') + QLatin1String(units[unit]);
}
