#pragma once

#include <QDateTime>
#include <QString>

// Texts that brimwell and brimwellcli show for "--help" and "--version" and
// that the program object exposes (Brimwell::help_message is usageText()).
// Each is built only from compile-time values, so it may initialise a static
// object of another file without depending on the order of static
// initialisation.
namespace BrimwellTexts {

// The usage text of both programs (100 lines, each ending in "\n"), naming
// this build's version and build time and the log levels 0 to 5.
QString usageText();

// The usage text for any version and build-time text.
QString usageText(const QString &version, const QString &buildTime);

// The moment this build was made, in UTC (the configure time, or
// SOURCE_DATE_EPOCH when that is set).
QDateTime buildTime();

// buildTime() in seconds since 1970-01-01 00:00 UTC: the application property
// "APP_BUILD_TIMESTAMP".
double buildTimestamp();

// formatBuildTime(buildTime()): the application property "APP_BUILD_TIME".
QString buildTimeText();

// "Wednesday March 04th 2015, 15:15:36 UTC": English weekday and month, the day
// in two digits with its English ordinal suffix, the 24-hour time in UTC.
QString formatBuildTime(const QDateTime &moment);

} // namespace BrimwellTexts
