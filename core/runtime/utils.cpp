/*
 * Runs programs, copies and digests files, prompts on the console and converts text and dates for
 * its callers. Failures come back as ordinary values: -1, 0, a null string or the path that was
 * passed in. File copies go into a private folder, which is built on the system's temporary path;
 * the two digests share one reader, and both scrambling directions share one key choice. Between
 * calls it keeps a table of private folders, guarded by a mutex, and the system name.
 */
#include "core/runtime/utils.h"

#include "core/runtime/fmconst.h"
#include "core/runtime/messagehandler.h"
#include "platform/osinfo/osinfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMetaType>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QTemporaryFile>

#include <openssl/evp.h>

#include <cstdio>
#include <limits>
#include <memory>

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Queued signals of the engine are written with these names; the toolkit
// knows only its own spellings.
[[maybe_unused]] const bool registeredFixedWidthNames = [] {
    qRegisterMetaType<char>("int8_t");
    qRegisterMetaType<uchar>("uint8_t");
    qRegisterMetaType<short>("int16_t");
    qRegisterMetaType<ushort>("uint16_t");
    qRegisterMetaType<int>("int32_t");
    qRegisterMetaType<uint>("uint32_t");
    qRegisterMetaType<qlonglong>("int64_t");
    qRegisterMetaType<qulonglong>("uint64_t");
    // The value is never looked at; initialising the constant is what runs the registrations.
    return true;
}();

// Limits the wait for a start and also the wait after a kill.
constexpr int kStartTimeoutMs = 5000;
constexpr qint64 kCopyChunk = 1 << 20;
constexpr qint64 kDigestChunk = 64 * 1024;

void writeLog(LOGLEVEL level, const QString &text)
{
    MessageHandler::instance()->logMessage(level, text);
}

// Text up to the first NUL byte, read with the locale's codec.
QString localTextUpToNul(const QByteArray &bytes)
{
    // "ab", NUL, "cd" gives "ab"; without a NUL the whole array is decoded.
    const qsizetype nul = bytes.indexOf('\0');
    return QString::fromLocal8Bit(nul < 0 ? bytes : bytes.left(nul));
}

// A real folder (not a link) of this user that nobody else may enter. A
// folder of the user with wider rights is narrowed to 0700.
bool usablePrivateFolder(const QByteArray &path)
{
    // lstat() looks at a link itself, where stat() would follow it and let a link to a folder pass
    // the test below.
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // Only the nine permission bits are compared: 0755 is narrowed, 0700 needs no chmod(), and a
    // folder that cannot be narrowed is refused.
    if ((st.st_mode & 0777) != 0700 && ::chmod(path.constData(), 0700) != 0)
        return false;
    return true;
}

// Reads the file in 64 KiB pieces, so the memory needed does not grow with the file. An empty file
// still has a digest; a null string means failure.
QString fileDigest(const QString &path, const EVP_MD *type)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                     &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), type, nullptr) != 1)
        return QString();
    QByteArray buffer(kDigestChunk, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n < 0)
            return QString(); // a digest of part of the file would be trusted as the whole
        if (n == 0)
            break;
        if (EVP_DigestUpdate(context.get(), buffer.constData(), size_t(n)) != 1)
            return QString();
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return QString();
    // `length` is the size really written: 20 bytes for SHA-1 give 40 hex digits, 16 bytes for MD5
    // give 32.
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

// Callers take an index modulo the key's size, so the key must hold at least one byte. Text comes
// back only while the key it was scrambled with is still the one chosen here.
QByteArray scramblerKey()
{
    QString key = FMConst::ENCRYPTION_KEY;
    if (key.isEmpty())
        key = FMConst::defaultEncryptionKey;
    return key.toLatin1();
}

} // namespace

int Utils::executeCmd(const QString &program, const QStringList &arguments, int timeout, bool log,
                      bool *ok, QString &output, QProcess *process)
{
    // Shown only; the program gets `arguments` as a list.
    const QString commandLine =
        QStringLiteral("\"%1\" %2").arg(program, arguments.join(QLatin1Char(' ')));
    // Both results are reset before the first early return, so a caller never reads values from an
    // earlier run.
    output = QString();
    if (ok)
        *ok = false;
    if (log)
        writeLog(LOGLEVEL::INFO, QStringLiteral("Executing %1").arg(commandLine));

    // Stays null when the caller brings a process, and that is how stopOwn() knows to leave it
    // alone.
    std::unique_ptr<QProcess> own;
    if (!process) {
        own = std::make_unique<QProcess>();
        process = own.get();
    }
    // A private process must not outlive this call with its program running.
    const auto stopOwn = [&own] {
        if (own && own->state() != QProcess::NotRunning) {
            own->kill();
            own->waitForFinished(kStartTimeoutMs);
        }
    };

    // The channel mode applies from the next start, so it has to be set first; readAll() then
    // returns both streams.
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(program, arguments, QIODevice::ReadWrite);
    // Also false when the program cannot be started at all, for example because it does not exist.
    if (!process->waitForStarted(kStartTimeoutMs)) {
        writeLog(LOGLEVEL::WARNING,
              QStringLiteral("Process TIMEOUT wait for started to execute ") + commandLine);
        stopOwn();
        return -1;
    }
    if (!process->waitForFinished(timeout)) {
        writeLog(LOGLEVEL::WARNING, QStringLiteral("Process TIMEOUT (") + QString::number(timeout) +
                                     QStringLiteral("ms) wait to execute ") + commandLine);
        stopOwn();
        return -1;
    }
    // Has to come before exitCode(), whose value means nothing after a crash.
    if (process->exitStatus() != QProcess::NormalExit) {
        writeLog(LOGLEVEL::TRACE, QStringLiteral("Process exited abnormally ") + commandLine);
        return -1;
    }
    const int exitCode = process->exitCode();
    output = localTextUpToNul(process->readAll());
    if (log) {
        // Trimming is for the log only; `output` keeps its blanks and line ends.
        const QString trimmed = output.trimmed();
        if (trimmed.isEmpty())
            writeLog(LOGLEVEL::INFO, QStringLiteral("%1 OK").arg(commandLine));
        else
            writeLog(LOGLEVEL::TRACE, QStringLiteral("%1 return:\n").arg(commandLine) + trimmed);
    }
    if (ok)
        *ok = exitCode == 0;
    return exitCode;
}

// One pass with one piece of state, the quote character that is open. For example, -p "a b"c 'd'
// gives three arguments: -p, a bc and d.
QStringList Utils::splitArguments(const QString &text)
{
    QStringList arguments;
    QString current;
    QChar quote; // null outside a quoted run
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (quote.isNull()) {
            if (c.isSpace()) {
                // Several blanks in a row, or an empty pair of quotes, leave `current` empty and
                // so add nothing.
                if (!current.isEmpty())
                    arguments << current;
                current.clear();
            } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                quote = c;
            } else {
                current += c;
            }
            continue;
        }
        if (c == quote) {
            // The closing quote does not end the argument; only white space or the end of the text
            // does.
            quote = QChar();
        } else if (c == QLatin1Char('\\') && i + 1 < size && text.at(i + 1) == quote) {
            // Drops the backslash, keeps the quote and steps over it so that it is not taken for
            // the closing one. Before other characters, and outside quotes, a backslash is
            // ordinary text.
            current += quote;
            ++i;
        } else {
            current += c;
        }
    }
    // The last argument has no blank after it to store it. An unclosed quote simply runs to the
    // end of the text.
    if (!current.isEmpty())
        arguments << current;
    return arguments;
}

QString Utils::systemTempPath()
{
    // QDir::tempPath() is empty for a folder that does not exist (yet): read
    // the variable itself then, and never fall back to the working directory.
    QString path = QDir::tempPath();
    if (path.isEmpty()) {
        path = qEnvironmentVariable("TMPDIR");
        if (path.isEmpty())
            path = QStringLiteral("/tmp");
        path = QDir::cleanPath(path);
    }
    if (QDir::isRelativePath(path))
        return QString();
    return path;
}

QString Utils::privateTempFolder(const QString &name)
{
    static QMutex mutex;
    static QHash<QString, QString> folders; // wanted path -> folder in use
    // Held until the return, so two threads asking for the same name cannot both create a folder
    // and end up with different ones.
    QMutexLocker locker(&mutex);

    const QString base = systemTempPath();
    if (base.isEmpty())
        return QString();
    const QString wanted = base + QLatin1Char('/') + name;
    const QString known = folders.value(wanted);
    // The stored path ends in "/", which is cut off here: with it, lstat() would follow a link
    // instead of reporting it. A folder removed since the last call fails the check and is made
    // anew.
    if (!known.isEmpty() && usablePrivateFolder(QFile::encodeName(known.chopped(1))))
        return known;

    if (!QDir().mkpath(base))
        return QString();
    const QByteArray candidate = QFile::encodeName(wanted);
    // Usually it exists already (EEXIST); any other failure shows in the
    // check that follows.
    ::mkdir(candidate.constData(), 0700);
    QString folder;
    if (usablePrivateFolder(candidate)) {
        folder = QFile::decodeName(candidate);
    } else {
        // Someone else's folder, a link or a file holds the name: never use
        // it, make a private one beside it.
        QByteArray fresh = candidate + "-XXXXXX";
        // mkdtemp() replaces the six X in place and creates the folder with mode 0700, so `fresh`
        // holds the real name afterwards.
        if (!::mkdtemp(fresh.data()))
            return QString();
        folder = QFile::decodeName(fresh);
    }
    folder += QLatin1Char('/');
    folders.insert(wanted, folder);
    return folder;
}

// Callers can use the result in either case; a result equal to `path` means that no copy was made.
QString Utils::copyFileToTempFolder(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return path;
    const QString folder = privateTempFolder(QStringLiteral("lfm-short"));
    if (folder.isEmpty())
        return path;
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly))
        return path;

    // The template is the folder itself, so the copy is named "." and six
    // generated characters: the shortest name the toolkit makes.
    QTemporaryFile copy(folder);
    // The copy must outlive the QTemporaryFile object, which would otherwise delete it on return.
    copy.setAutoRemove(false);
    if (!copy.open())
        return path;
    const QString copyPath = QFileInfo(copy.fileName()).absoluteFilePath();
    // Used once the copy exists on disk; the earlier returns have nothing to remove.
    const auto fail = [&] {
        copy.close();
        QFile::remove(copyPath);
        return path;
    };

    // A file of 3000000 bytes takes two rounds of 1048576 and one of 902848, and `copied` ends at
    // 3000000.
    QByteArray buffer(kCopyChunk, Qt::Uninitialized);
    qint64 copied = 0;
    for (;;) {
        const qint64 n = source.read(buffer.data(), buffer.size());
        if (n < 0)
            return fail();
        if (n == 0)
            break;
        if (copy.write(buffer.constData(), n) != n)
            return fail();
        copied += n;
    }
    // Writes out what is still buffered, so that a full disk shows here rather than going
    // unnoticed.
    if (!copy.flush())
        return fail();
    copy.close();
    // Compares the bytes counted with the size on disk and with the source's present size, which
    // also catches a source that grew or shrank during the copy.
    if (copy.error() != QFileDevice::NoError || !source.atEnd() ||
        QFileInfo(copyPath).size() != copied || copied != source.size())
        return fail();
    return copyPath;
}

QString Utils::getOsName()
{
    // The lambda runs on the first call; the language makes that initialisation safe between
    // threads.
    static const QString name = [] {
        const QString product = OsInfo::productName();
        if (product.isEmpty())
            return QStringLiteral("Unknown OS");
        return product + QStringLiteral(" (") +
               OsInfo::architectureLabel(OsInfo::cpuArchitecture()) + QLatin1Char(')');
    }();
    return name;
}

quint32 Utils::getUTCTimeFromISODate(const QString &date)
{
    // The toolkit has read offsets, "Z" and fractions of a second itself
    // since 4.7, so no hand-made parse is needed.
    const QDateTime time = QDateTime::fromString(date.trimmed(), Qt::ISODateWithMs);
    if (!time.isValid())
        return 0;
    const qint64 seconds = time.toUTC().toSecsSinceEpoch();
    // Clamped while still 64 bits wide: -1 becomes 0, and 4294967296 becomes 4294967295 where a
    // bare cast would wrap to 0. A result of 0 can therefore also mean 1970 or earlier.
    return quint32(qBound<qint64>(0, seconds, std::numeric_limits<quint32>::max()));
}

qint64 Utils::diffMSec(const QDateTime &from, const QDateTime &to)
{
    // Negative when `to` lies before `from`.
    return from.msecsTo(to);
}

QString Utils::getPasswordFromConsole()
{
    termios saved{};
    // Fails when standard input is a pipe or a file; the line is then read without touching any
    // terminal setting.
    const bool terminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= tcflag_t(~ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::fputs("Password: ", stdout);
    // The prompt has no line break, so it could stay in the buffer while the read below waits.
    std::fflush(stdout);

    QByteArray line;
    char chunk[256];
    // Each round takes at most 255 characters, so a longer line arrives in pieces; the loop ends
    // at the line break or at the end of input.
    while (std::fgets(chunk, sizeof chunk, stdin)) {
        line += chunk;
        if (line.endsWith('\n'))
            break;
    }

    if (terminal)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // The user's Enter was not echoed, so the cursor is still on the prompt's line.
    std::fputs("\n", stdout);
    std::fflush(stdout);

    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

QString Utils::getFileSHA1(const QString &path)
{
    return fileDigest(path, EVP_sha1());
}

QString Utils::getFileMD5(const QString &path)
{
    return fileDigest(path, EVP_md5());
}

bool Utils::checkQtRuntimeVersion(int major, int minor, int patch)
{
    const QStringList parts = QString::fromLatin1(qVersion()).split(QLatin1Char('.'));
    if (parts.size() < 3)
        return false;
    const int wanted[3] = {major, minor, patch};
    // The first part that differs decides: with 6.5.1 running and 6.2.3 wanted, 6 equals 6 and 5
    // exceeds 2, so the patch number is not looked at.
    for (int i = 0; i < 3; ++i) {
        bool isNumber = false;
        const int value = parts.at(i).toInt(&isNumber);
        if (!isNumber || value < wanted[i])
            return false;
        if (value > wanted[i])
            return true;
    }
    return true;
}

QByteArray Utils::encryptString(const QString &text)
{
    const QByteArray key = scramblerKey();
    // Every byte of the encoded text, so that texts whose characters take
    // several bytes in the locale's codec come back whole.
    QByteArray data = text.toLocal8Bit();
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char(data.at(i) ^ key.at(i % key.size()));
    // XOR can produce any byte, NUL included; hex keeps the result printable. XOR with the same
    // key byte undoes itself: 0x41 with 0x0f gives 0x4e, and 0x4e with 0x0f gives 0x41.
    return data.toHex();
}

QString Utils::decryptString(const QByteArray &hex)
{
    const QByteArray key = scramblerKey();
    // fromHex() skips characters that are not hex digits, so malformed input gives some text
    // rather than an error.
    QByteArray data = QByteArray::fromHex(hex);
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char(data.at(i) ^ key.at(i % key.size()));
    return localTextUpToNul(data);
}
