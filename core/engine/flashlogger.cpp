/*
 * Expands keyword patterns and writes a result file for a finished flash. logResult reads the
 * clock once through updateKeywordMap, adds the outcome, and splits the map in two: device values
 * made safe for the file name, and the same values unchanged for the content. The expanded name
 * and content then go to writeResultFile, and a failure on the way is logged and ends the work.
 * The clock hook is shared by the whole process, so setClock and updateKeywordMap take the same
 * mutex.
 */
#include "core/engine/flashlogger.h"

#include "core/runtime/fmconst.h"
#include "core/runtime/messagehandler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSaveFile>

namespace {

// Serialises the building of keyword maps, and guards the clock hook.
QMutex keywordMutex;

// Hands out a reference to the one hook, so callers must hold keywordMutex for as long as they use
// it. An empty function means the system clock.
FlashLogger::Clock &clockHook()
{
    static FlashLogger::Clock clock;
    return clock;
}

// The error numbers of result files: the exit codes that the console program
// gives the same failures (WyxErrorCode::WyxErrorCodeEnum, whose names these
// are). Written as fixed texts so that the engine does not depend on the
// program layer that owns the exit-code table.
namespace ResultErrorNumber {
constexpr int NoError = 0;
constexpr int InternalError = 7;
constexpr int FlashErrorIfwiFailed = 32;
constexpr int FlashErrorAndroidFailed = 33;
constexpr int FlashErrorInvalidDeviceState = 34;
constexpr int FlashErrorPosEnumerationTimeout = 35;
constexpr int FlashCancelled = 36;
constexpr int FlashErrorTokenFailed = 37;
constexpr int FlashErrorFlsFailed = 38;
} // namespace ResultErrorNumber

// "status", "errno" and "reason" of one outcome. An outcome or command type
// outside the table leaves the keywords out, so their text stays in the file.
void addResultKeywords(QMap<QString, QString> &keywords, FlashTypes::FlashStatus status,
                       FlashTypes::CommandType type)
{
    using namespace ResultErrorNumber;
    auto put = [&keywords](const char *result, int error, const char *reason) {
        keywords.insert(QStringLiteral("status"), QString::fromLatin1(result));
        // A negative number marks a failure without a code: only "status" is set, and "$errno" and
        // "$reason" stay in the text as written.
        if (error >= 0) {
            keywords.insert(QStringLiteral("errno"), QString::number(error));
            keywords.insert(QStringLiteral("reason"), QString::fromLatin1(reason));
        }
    };

    // Success and interruption are settled by the status alone; only FAIL goes on to the command
    // type for its number and reason.
    switch (status) {
    case FlashTypes::SUCCESS:
        put("PASS", NoError, "SUCCESS");
        return;
    case FlashTypes::INTERRUPTED:
        put("FAIL", FlashCancelled, "INTERRUPTED");
        return;
    case FlashTypes::FAIL:
        break;
    default:
        return;
    }

    switch (type) {
    case FlashTypes::CMD_IFWI:
        put("FAIL", FlashErrorIfwiFailed, "FAIL_IFWI");
        break;
    case FlashTypes::CMD_FASTBOOT:
    case FlashTypes::CMD_ADB:
    case FlashTypes::CMD_SHELL:
    case FlashTypes::CMD_POPUP:
    case FlashTypes::CMD_SLEEP:
        put("FAIL", FlashErrorAndroidFailed, "FAIL_OS");
        break;
    // Shares error number 33 with the group above, so only the reason tells a modem failure from
    // an FAIL_OS one.
    case FlashTypes::CMD_MODEM:
        put("FAIL", FlashErrorAndroidFailed, "FAIL_MODEM");
        break;
    case FlashTypes::CMD_DEVICE_ENUMERATION:
        put("FAIL", FlashErrorPosEnumerationTimeout, "FAIL_ENUM");
        break;
    case FlashTypes::CMD_INITIAL_DEVICE_STATE:
        put("FAIL", FlashErrorInvalidDeviceState, "FAIL_STATE");
        break;
    case FlashTypes::CMD_TOKEN:
        put("FAIL", FlashErrorTokenFailed, "FAIL_TOKEN");
        break;
    case FlashTypes::CMD_FLS:
        put("FAIL", FlashErrorFlsFailed, "FAIL_FLS_FLASH");
        break;
    case FlashTypes::CMD_INTERNAL:
        put("FAIL", InternalError, "FAIL_INTERNAL");
        break;
    default:
        put("FAIL", -1, nullptr);
        break;
    }
}

QString twoDigits(int value)
{
    // Two is a minimum width: 7 becomes "07" and 12 stays "12".
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// The search and replacement of a pattern, on the text as given.
QString expandKeywords(QString text, const QMap<QString, QString> &keywords)
{
    // Built per call: a shared expression would be matched from many flash
    // threads at once.
    const QRegularExpression keyword(
        QStringLiteral("\\$([_a-z0-9]+)|\\$\\{([_a-z0-9]+)\\}|\\$(\\$)"),
        QRegularExpression::CaseInsensitiveOption);
    // Everything before this position is finished and is not searched again. With a = "$b", the
    // text "$a $b" becomes "$b $b" and the search goes on at 2, so the inserted "$b" stays while
    // the second one is still replaced.
    qsizetype from = 0;
    while (true) {
        const QRegularExpressionMatch match = keyword.match(text, from);
        if (!match.hasMatch())
            break;
        // One of the three groups holds the name, for "$name", "${name}" and "$$" in turn. A name
        // runs as far as it can, underscores included: "$year_$month" looks up "year_", so the
        // braces of "${year}_$month" are needed there.
        QString name = match.captured(1);
        if (name.isEmpty())
            name = match.captured(2);
        if (name.isEmpty())
            name = match.captured(3);
        const auto found = keywords.constFind(name);
        if (found == keywords.constEnd()) {
            // An unknown keyword is stepped over whole; without this the same match would be found
            // again for ever.
            from = match.capturedEnd(0);
            continue;
        }
        text.replace(match.capturedStart(0), match.capturedLength(0), found.value());
        from = match.capturedStart(0) + found.value().size();
    }
    return text;
}

} // namespace

FlashLogger::FlashLogger() = default;

FlashLogger::~FlashLogger() = default;

void FlashLogger::setClock(Clock clock)
{
    // A std::function must not be replaced while another thread calls it, and updateKeywordMap
    // calls the hook under this same lock.
    QMutexLocker locker(&keywordMutex);
    clockHook() = std::move(clock);
}

QString FlashLogger::fileNameSafe(const QString &value)
{
    static const QString forbidden = QStringLiteral("/\\:*?\"<>|");
    // Bad characters are swapped one for one first, then each ".." shrinks to a single "_":
    // "A/B..1" becomes "A_B..1" and then "A_B_1". An empty value stays empty.
    QString safe = value;
    for (QChar &c : safe) {
        if (c.category() == QChar::Other_Control || forbidden.contains(c))
            c = QLatin1Char('_');
    }
    // Left to right, so "..." leaves "_." and no new ".." can appear.
    safe.replace(QStringLiteral(".."), QStringLiteral("_"));
    return safe;
}

void FlashLogger::updateKeywordMap(QMap<QString, QString> &keywords)
{
    QMutexLocker locker(&keywordMutex);
    // All date and time keywords come from this one reading, so they cannot straddle midnight. The
    // hook runs with the mutex held, and QMutex is not recursive: a clock that called setClock or
    // updateKeywordMap would deadlock.
    const QDateTime now = clockHook() ? clockHook()() : QDateTime::currentDateTime();
    const QDate date = now.date();
    const QTime time = now.time();
    // Hours 0 and 12 both read 12, and 15 reads 3; "ampm" tells midnight (AM) from noon (PM).
    const int hour12 = time.hour() % 12 == 0 ? 12 : time.hour() % 12;

    // Maps the dollar sign to itself, so "$$" needs no special case in expandKeywords: "$$year"
    // gives "$year", and the search goes on behind the inserted sign.
    keywords.insert(QStringLiteral("$"), QStringLiteral("$"));
    keywords.insert(QStringLiteral("soc_serial"), QStringLiteral("unknown_soc"));
    keywords.insert(QStringLiteral("android_serial"), QStringLiteral("unknown_android"));
    keywords.insert(QStringLiteral("year"),
                    QStringLiteral("%1").arg(date.year(), 4, 10, QLatin1Char('0')));
    keywords.insert(QStringLiteral("month"), twoDigits(date.month()));
    keywords.insert(QStringLiteral("day"), twoDigits(date.day()));
    keywords.insert(QStringLiteral("24h"), twoDigits(time.hour()));
    keywords.insert(QStringLiteral("12h"), twoDigits(hour12));
    keywords.insert(QStringLiteral("ampm"),
                    time.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
    keywords.insert(QStringLiteral("minute"), twoDigits(time.minute()));
    keywords.insert(QStringLiteral("second"), twoDigits(time.second()));
    keywords.insert(QStringLiteral("msecond"),
                    QStringLiteral("%1").arg(time.msec(), 3, 10, QLatin1Char('0')));
    keywords.insert(QStringLiteral("timestamp"),
                    QString::number(static_cast<quint32>(now.toSecsSinceEpoch())));
    keywords.insert(QStringLiteral("software_name"),
                    QStringLiteral("Tavix ") + QCoreApplication::applicationName());
    keywords.insert(QStringLiteral("software_version"), QCoreApplication::applicationVersion());
}

QString FlashLogger::replaceKeywords(const QString &pattern, const QMap<QString, QString> &keywords)
{
    // Only this entry trims. logResult calls expandKeywords directly for the content, so spaces
    // and line ends around the user's text reach the file.
    return expandKeywords(pattern.trimmed(), keywords);
}

void FlashLogger::addDeviceKeywords(QMap<QString, QString> &keywords, const FlashDevicePtr &device,
                                    bool forFileName)
{
    if (!device)
        return;
    auto put = [&keywords, forFileName](const char *name, const QString &value) {
        // An empty value is passed over rather than inserted, which keeps the "unknown" default
        // already in the map.
        if (!value.isEmpty())
            keywords.insert(QString::fromLatin1(name), forFileName ? fileNameSafe(value) : value);
    };
    put("soc_serial", device->getSocSerial());
    put("android_serial", device->getAndroidSerial());
    put("serial", device->getAvailableSerial());
}

QString FlashLogger::getStrFromPattern(const QString &pattern)
{
    QMap<QString, QString> keywords;
    updateKeywordMap(keywords);
    return replaceKeywords(pattern, keywords);
}

QString FlashLogger::getStrFromPattern(const QString &pattern, const FlashDevicePtr &device)
{
    QMap<QString, QString> keywords;
    updateKeywordMap(keywords);
    // Must follow updateKeywordMap, which would put the "unknown" defaults back over the serials.
    addDeviceKeywords(keywords, device, true);
    return replaceKeywords(pattern, keywords);
}

FlashLogger::WriteResult FlashLogger::writeResultFile(const QString &path,
                                                      const QByteArray &content, bool append,
                                                      QString &error)
{
    const QFileInfo info(path);
    // A temporary file and a rename would replace a device or a pipe with a
    // plain file; those are written where they are.
    const bool special = info.exists() && !info.isFile() && !info.isDir();
    // A directory does not count as special, so without appending it goes on to QSaveFile and is
    // reported as OpenFailed.
    if (append || special) {
        QFile file(path);
        const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Text |
                                         (append ? QIODevice::Append : QIODevice::Truncate);
        if (!file.open(mode)) {
            error = file.errorString();
            return WriteResult::OpenFailed;
        }
        // QFile buffers, so a write can report the full size before the bytes have left the
        // program; the flush brings out errors such as a full disk.
        if (file.write(content) != content.size() || !file.flush()) {
            error = file.errorString();
            return WriteResult::WriteFailed;
        }
        file.close();
        if (file.error() != QFileDevice::NoError) {
            error = file.errorString();
            return WriteResult::WriteFailed;
        }
        return WriteResult::Written;
    }

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        error = file.errorString();
        return WriteResult::OpenFailed;
    }
    if (file.write(content) != content.size()) {
        error = file.errorString();
        file.cancelWriting();
        return WriteResult::WriteFailed;
    }
    // Only the commit puts the new content under the real name. Until then the text sits in a
    // temporary file, and a failure leaves an earlier result file as it was.
    if (!file.commit()) {
        error = file.errorString();
        return WriteResult::WriteFailed;
    }
    return WriteResult::Written;
}

void FlashLogger::logResult(const FlashDevicePtr &device, FlashTypes::FlashStatus status,
                            FlashTypes::CommandType type)
{
    if (!FMConst::flashLogResultEnabled_)
        return;
    MessageHandler *hub = MessageHandler::instance();

    // One reading of the clock for the name and the content.
    QMap<QString, QString> contentKeywords;
    updateKeywordMap(contentKeywords);
    addResultKeywords(contentKeywords, status, type);
    // Copied before any serial goes in, because the two maps need different forms of it: "A:1"
    // becomes "A_1" in the name and stays "A:1" in the content.
    QMap<QString, QString> nameKeywords = contentKeywords;
    addDeviceKeywords(nameKeywords, device, true);
    addDeviceKeywords(contentKeywords, device, false);

    const QDir logDir(FMConst::logDirectory_.get().trimmed());
    if (!logDir.exists() && !QDir().mkpath(logDir.absolutePath())) {
        hub->logMessage(LOGLEVEL::WARNING, QStringLiteral("Fail create log directory"));
        return;
    }

    const QString name = replaceKeywords(FMConst::flashLogResultFileNamePattern_.get(), nameKeywords);
    const QString content = expandKeywords(FMConst::flashLogResultContent_.get(), contentKeywords);

    // A relative name lands in the log folder; an absolute one is taken as it is and leaves logDir
    // aside.
    const QFileInfo file(logDir.absoluteFilePath(name));
    // The expanded name may hold folders of its own, so this can run only after the expansion:
    // "$status/$day.txt" needs a "PASS" folder inside the log folder.
    if (!QDir().mkpath(file.absolutePath())) {
        hub->logMessage(LOGLEVEL::WARNING, QStringLiteral("Fail create parent folder to log file"));
        return;
    }

    QString error;
    switch (writeResultFile(file.absoluteFilePath(), content.toUtf8(),
                            FMConst::flashLogResultAppend_, error)) {
    case WriteResult::OpenFailed:
        hub->logMessage(LOGLEVEL::WARNING, QStringLiteral("Fail open log file ") +
                                               file.absoluteFilePath() + QLatin1Char('\n') +
                                               error.trimmed());
        return;
    case WriteResult::WriteFailed:
        hub->logMessage(LOGLEVEL::WARNING, QStringLiteral("Fail write log file ") +
                                               file.absoluteFilePath() + QLatin1Char('\n') +
                                               error.trimmed());
        return;
    case WriteResult::Written:
        break;
    }
    hub->logMessage(LOGLEVEL::TRACE,
                    QStringLiteral("Log successfully written :\n") + content.trimmed());
}
