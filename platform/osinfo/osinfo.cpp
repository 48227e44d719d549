/*
 * Answers questions about the running system and its volumes through QSysInfo and QStorageInfo,
 * without keeping state. Both volume queries go through one helper that turns an empty or missing
 * path into an invalid volume, which they report as -1.
 */
#include "platform/osinfo/osinfo.h"

#include <QFileInfo>
#include <QStorageInfo>
#include <QSysInfo>

namespace OsInfo {

QString productName()
{
    // When Qt has no name for the system, the kernel stands in, as in "linux 6.1.0". Trimming
    // removes the joining space should either part be empty.
    QString name = QSysInfo::prettyProductName().trimmed();
    if (name.isEmpty() || name == QLatin1String("unknown"))
        name = (QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion()).trimmed();
    return name;
}

QString cpuArchitecture()
{
    return QSysInfo::currentCpuArchitecture();
}

QString architectureLabel(const QString &cpuArchitecture)
{
    const QString arch = cpuArchitecture.trimmed();
    if (arch == QLatin1String("x86_64"))
        return QStringLiteral("x64");
    if (arch == QLatin1String("i386") || arch == QLatin1String("i486") ||
        arch == QLatin1String("i586") || arch == QLatin1String("i686"))
        return QStringLiteral("x86");
    if (arch.isEmpty() || arch == QLatin1String("unknown"))
        return QStringLiteral("unknown");
    return arch;
}

namespace {

// QStorageInfo answers for the nearest mount point even when the path itself
// is missing; a missing path is "unknown" here.
QStorageInfo volumeOf(const QString &path)
{
    // A default-constructed QStorageInfo is invalid, which the callers' isValid() test catches.
    if (path.isEmpty() || !QFileInfo::exists(path))
        return QStorageInfo();
    return QStorageInfo(path);
}

} // namespace

qint64 diskFreeBytes(const QString &path)
{
    const QStorageInfo volume = volumeOf(path);
    if (!volume.isValid() || !volume.isReady())
        return -1;
    return volume.bytesAvailable();
}

qint64 diskBlockSize(const QString &path)
{
    const QStorageInfo volume = volumeOf(path);
    if (!volume.isValid() || !volume.isReady())
        return -1;
    const int size = volume.blockSize();
    // A size of zero or less is no usable block size and becomes -1 like the other failures.
    return size > 0 ? qint64(size) : -1;
}

} // namespace OsInfo
