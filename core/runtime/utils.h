#pragma once

#include "core/runtime/hostfunctions.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class QProcess;

// Static helpers shared by the three programs: running an outside program,
// splitting a command text into arguments, short copies of files, the
// operating system's name, dates of the build repository, the console password
// prompt, file digests and a reversible string scrambler.
//
// Every function runs in the caller's thread and blocks it while it works.
//
// Before main() runs, the fixed-width integer names "int8_t" ... "uint64_t" are
// registered as meta-type aliases of the toolkit's built-in types, so that
// signals written with those names can be queued between threads.
//
// The host functions (look-ups, interface addresses, pings) are reached as
// Utils members too; they live in HostFunctions.
class Utils final : public HostFunctions
{
public:
    Utils() = delete;

    // Runs `program` with `arguments` (each element reaches the program as one
    // argument, blanks and quotes included), standard error merged into
    // standard output. Waits up to 5000 ms for the start and then up to
    // `timeout` ms (-1: no limit) for the end.
    //
    // Returns the exit code of a normal exit, or -1 when the program did not
    // start, did not end in time, or crashed / was killed by a signal (a
    // crash is never read as a success). `output` is always reset first and
    // holds the output (8-bit local text up to the first NUL) only after a
    // normal exit. `*ok` (may be null) becomes true only for a normal exit
    // with code 0. With `log`, the line "Executing <"program" args>" and the
    // result lines are written; the failure WARNINGs always are.
    //
    // `process` may be a process object of the caller (living in the calling
    // thread); it is then neither closed nor destroyed, so a program that ran
    // into the time-out keeps running. With null, a private process is used
    // and a program still running at the end is killed.
    static int executeCmd(const QString &program, const QStringList &arguments, int timeout,
                          bool log, bool *ok, QString &output, QProcess *process = nullptr);

    // Splits a command text of a flash file into arguments: white space ends
    // an argument outside quotes; '...' and "..." runs keep white space and
    // the other quote, join what stands directly around them, and take \" (or
    // \') for their own quote character; no empty arguments.
    static QStringList splitArguments(const QString &text);

    // Copies the file to a new short name in the private folder "lfm-short"
    // of the system's temporary folder and returns the copy's path. On any
    // failure (missing file, folder, short read or write, size mismatch) the
    // partial copy is removed and `path` itself is returned.
    static QString copyFileToTempFolder(const QString &path);

    // "Debian GNU/Linux 12 (bookworm) (x64)": the system's name and its
    // architecture. Worked out once per process.
    static QString getOsName();

    // Seconds since 1970-01-01T00:00:00 UTC of an ISO-8601 date-time; a text
    // without an offset is local time. 0 for a text that is no date-time;
    // dates outside the unsigned 32-bit range are clamped to it.
    static quint32 getUTCTimeFromISODate(const QString &date);

    // Milliseconds from `from` to `to`.
    static qint64 diffMSec(const QDateTime &from, const QDateTime &to);

    // Writes "Password: ", reads one line from standard input with the
    // terminal's echo off (restored afterwards), writes a line break and
    // returns the line (UTF-8, without its line break).
    static QString getPasswordFromConsole();

    // Lower-case hexadecimal digest of a file; a null string when it cannot
    // be opened or read to its end.
    static QString getFileSHA1(const QString &path);
    static QString getFileMD5(const QString &path);

    // Whether the toolkit's run-time version is at least major.minor.patch.
    static bool checkQtRuntimeVersion(int major, int minor, int patch);

    // Reversible scrambling with the key FMConst::ENCRYPTION_KEY (not
    // encryption: anyone with the key reads it back). Lower-case hex text.
    static QByteArray encryptString(const QString &text);
    static QString decryptString(const QByteArray &hex);

    // The system's temporary folder (TMPDIR, else /tmp) as an absolute path,
    // also when it does not exist yet; null when TMPDIR is a relative path.
    static QString systemTempPath();

    // The absolute path, with "/" appended, of the folder `name` inside the
    // system's temporary folder, used only when it is a real folder owned by
    // the user with mode 0700 (it is made so when missing, and a folder of the
    // user with wider rights is narrowed). Otherwise a fresh private folder
    // "<name>-XXXXXX" is made beside it. Remembered (per temporary folder and
    // name) and checked again on every call. A null string when no folder can
    // be made.
    // Thread-safe.
    static QString privateTempFolder(const QString &name);
};
