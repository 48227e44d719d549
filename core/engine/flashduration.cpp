#include "core/engine/flashduration.h"

namespace {

constexpr qint64 msPerDay = Q_INT64_C(86400000);

struct TimeOfDay
{
    qint64 hour;
    qint64 minute;
    qint64 second;
    qint64 msec;
};

TimeOfDay timeOfDay(qint64 elapsedMs)
{
    const qint64 ms = ((elapsedMs % msPerDay) + msPerDay) % msPerDay;
    return {ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000};
}

} // namespace

namespace FlashDuration {

// Written out rather than through a time format: the format letter for
// milliseconds now drops trailing zeros ("2" for 200 ms), which the text must
// not do.
QString text(qint64 elapsedMs)
{
    const TimeOfDay t = timeOfDay(elapsedMs);
    if (elapsedMs <= 999)
        return QStringLiteral("%1 ms").arg(t.msec);
    if (elapsedMs <= 59999)
        return QStringLiteral("%1 s and %2 ms").arg(t.second).arg(t.msec);
    if (elapsedMs <= 3599999)
        return QStringLiteral("%1 min and %2 s").arg(t.minute).arg(t.second);
    return QStringLiteral("%1 h, %2 min and %3 s").arg(t.hour).arg(t.minute).arg(t.second);
}

QString logText(qint64 elapsedMs)
{
    const TimeOfDay t = timeOfDay(elapsedMs);
    return QStringLiteral("%1:%2:%3.%4")
        .arg(t.hour, 2, 10, QLatin1Char('0'))
        .arg(t.minute, 2, 10, QLatin1Char('0'))
        .arg(t.second, 2, 10, QLatin1Char('0'))
        .arg(t.msec, 3, 10, QLatin1Char('0'));
}

} // namespace FlashDuration
