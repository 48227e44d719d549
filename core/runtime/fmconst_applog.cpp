// The application log file: one file per start, named from a date and time
// pattern below the log folder.
#include "core/runtime/fmconst.h"
#include "core/runtime/messagehandler.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

namespace {

// The keywords a file name pattern may use without a device: "$", the two
// serial names with their "unknown" values, the date and time of one reading
// of the clock, and the program's name and version.
QMap<QString, QString> patternKeywords()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDate date = now.date();
    const QTime time = now.time();
    const int hour12 = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    auto twoDigits = [](int value) {
        return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
    };

    QMap<QString, QString> keywords;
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
    keywords.insert(QStringLiteral("timestamp"), QString::number(quint32(now.toSecsSinceEpoch())));
    keywords.insert(QStringLiteral("software_name"),
                    QStringLiteral("Tavix ") + QCoreApplication::applicationName());
    keywords.insert(QStringLiteral("software_version"), QCoreApplication::applicationVersion());
    return keywords;
}

// "$name", "${name}" and "$$"; an unknown name stays as written, and an
// inserted value is never expanded again.
QString expandPattern(const QString &pattern)
{
    static const QRegularExpression keyword(
        QStringLiteral("\\$([_a-z0-9]+)|\\$\\{([_a-z0-9]+)\\}|\\$(\\$)"),
        QRegularExpression::CaseInsensitiveOption);
    const QMap<QString, QString> keywords = patternKeywords();
    QString text = pattern.trimmed();
    qsizetype from = 0;
    while (true) {
        const QRegularExpressionMatch match = keyword.match(text, from);
        if (!match.hasMatch())
            break;
        QString name = match.captured(1);
        if (name.isEmpty())
            name = match.captured(2);
        if (name.isEmpty())
            name = match.captured(3);
        const auto found = keywords.constFind(name);
        if (found == keywords.constEnd()) {
            from = match.capturedEnd(0);
            continue;
        }
        text.replace(match.capturedStart(0), match.capturedLength(0), found.value());
        from = match.capturedStart(0) + found.value().size();
    }
    return text;
}

} // namespace

bool FMConst::startApplicationLog()
{
    const QString pattern = applicationLogFileNamePattern_;
    if (pattern.isEmpty())
        return true;

    MessageHandler *hub = MessageHandler::instance();
    const QString base = logDirectory_.get().trimmed();
    const QDir baseDir(base);
    // A log that cannot be started is a failure the caller may want to show,
    // even though the program goes on logging to its other sinks.
    if (base.isEmpty() || (!baseDir.exists() && !QDir().mkpath(baseDir.absolutePath()))) {
        hub->logMessage(LOGLEVEL::WARNING, QStringLiteral("Fail create log directory"));
        return false;
    }

    const QFileInfo file(baseDir.absoluteFilePath(expandPattern(pattern)));
    if (!QDir().mkpath(file.absolutePath())) {
        hub->logMessage(LOGLEVEL::WARNING, QStringLiteral("Fail create parent folder to log file"));
        return false;
    }
    return hub->setLogFile(file.absoluteFilePath());
}

void FMConst::setApplicationLog(bool enabled, const QString &pattern)
{
    applicationLogEnabled_ = enabled;
    applicationLogFileNamePattern_ = pattern;
    if (enabled)
        startApplicationLog();
    else
        MessageHandler::instance()->setLogFile(QString());
}
