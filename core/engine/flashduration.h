#pragma once

#include <QString>
#include <QtGlobal>

// The texts that report how long a flash ran, from its elapsed milliseconds.
// Both show the time of day at midnight plus the duration, so they wrap after
// 24 hours (a 25-hour flash reads "1 h, 0 min and 0 s"); the unit of the short
// text is chosen from the whole duration.
namespace FlashDuration {

// "999 ms", "1 s and 234 ms", "1 min and 1 s", "1 h, 0 min and 0 s": numbers
// without leading zeros, the milliseconds as a whole number ("1 s and 200 ms").
QString text(qint64 elapsedMs);

// "hh:mm:ss.zzz" with leading zeros: "00:00:01.234".
QString logText(qint64 elapsedMs);

} // namespace FlashDuration
