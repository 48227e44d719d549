#pragma once

#include <QString>
#include <QtGlobal>

// Facts about the operating system the program runs on: its name for the
// start-up log and saved logs, and the free space and block size of a volume.
// Read from the toolkit (QSysInfo, QStorageInfo); any thread.
namespace OsInfo {

// What the system calls itself, for example "Debian GNU/Linux 12 (bookworm)".
// Falls back to the kernel's name and version; empty only when even those are
// unknown.
QString productName();

// The processor architecture of the running system as the toolkit names it
// ("x86_64", "i386", "arm64", ...).
QString cpuArchitecture();

// The short label that follows the name in brackets: "x64" for x86_64, "x86"
// for the 32-bit x86 family, the toolkit's own name for anything else and
// "unknown" when there is none.
QString architectureLabel(const QString &cpuArchitecture);

// Bytes the calling user may still write on the volume that holds `path`;
// -1 when the volume cannot be determined (for example a missing path).
qint64 diskFreeBytes(const QString &path);

// The block size of the volume that holds `path` in bytes; -1 when unknown.
qint64 diskBlockSize(const QString &path);

} // namespace OsInfo
