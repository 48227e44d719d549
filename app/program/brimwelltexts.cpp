/*
 * Fills a fixed usage format with the version, the build time and two log levels, and derives the
 * build moment in several forms. Everything about time starts from one number, the seconds since
 * 1970 given by buildEpochSeconds(): it becomes a UTC date, a double for callers that want a plain
 * number, or an English sentence through formatBuildTime(). The usage text takes that same
 * sentence, so the forms agree on the moment. The functions keep no state and can be called in any
 * order.
 */
#include "app/program/brimwelltexts.h"

#include "core/runtime/loglevel.h"

#include <QLocale>
#include <QTimeZone>

namespace {

// Fixed, like the rest of the usage text, so that scripts reading it see the
// same words on every build.
const char *const kUsageFormat =
    "Brimwell V %1 External (build on %2)\n"
    "\n"
    "Usage of the UI tool: \n"
    "      brimwell [option]\n"
    "Options:\n"
    "  -h\n"
    "  --help\n"
    "\tDisplay this information\n"
    "  --version\n"
    "\tDisplay the Brimwell version\n"
    "\n"
    "\n"
    "Usage of the CLI tool: \n"
    "      brimwellcli [options]\n"
    "\n"
    "General options:\n"
    "  -h\n"
    "  --help\n"
    "\tDisplay the CLI information\n"
    "  --version\n"
    "\tDisplay the Brimwell version\n"
    "  -l <level>\n"
    "  --log-level\n"
    "\tSet log level, [0-%4]\n"
    "\t0: no log, %3: including dravo log, %4: including all debug info\n"
    "  --timeout <timeout_value>\n"
    "\tSet the timeout value in minutes for CLI, if not specified the default value\n"
    "\tis 30min.\n"
    "\tAfter <timeout_value> minutes elapsed, all ongoing flashes are stopped and \n"
    "\tthe tool exits with code 16\n"
    "\tIf <timeout_value> <= 0, the timeout is deactivated\n"
    "  --non-interactive\n"
    "\tPrevent Brimwell to prompt user\n"
    "Flash options:\n"
    "  -f <file>\n"
    "  --flash-file <file>\n"
    "\tFlash phone by .zip/.tgz/.xml/.json file\n"
    "  -x <file>\n"
    "  --flash-filename <file>\n"
    "\t(Optional)specify the flash file in archive, default is flash.json\n"
    "  -c <configuration-id>\n"
    "  --configuration <configuration-id>\n"
    "\t(Optional)specify the flash configuration ID to be selected in the flash file\n"
    "  --enable-group <group-id>\n"
    "\t(Optional)Activate the flash group ID (Group of commands are only supported in Json "
    "flash file)\n"
    "  --disable-group <group-id>\n"
    "\t(Optional)Deactivate the flash group ID (Group of commands are only supported in Json "
    "flash file)\n"
    "  --soc-sn <serial>\n"
    "\tSoc serial number for flashing specific SOC devices (blankphone only)\n"
    "  --os-sn <serial>\n"
    "\tOS serial number for flashing specific Android devices\n"
    "  --adb <path> \n"
    "\tSet adb.exe file path\n"
    "  --fastboot <path> \n"
    "\tSet fastboot.exe file path\n"
    "  --always-unzip \n"
    "\tAlways extract archives\n"
    "  --clean-emmc --fw-dnx <fw_dnx> --fw-image <fw_image>\n"
    "\tClean the eMMC of the specified soc device in --soc-sn (Dravo wipe out ifwi\n"
    "\toption)\n"
    "  --fru-value <hex_value>\n"
    "\tSet the FRU hexadecimal value (mandatory for FRU flash files)\n"
    "  --reboot <value>\n"
    "\tSet the reboot behavior before starting the flash procedure (blankphone only):\n"
    "\t\t 1 : reboot command is executed only if a device is connected, the reboot command is "
    "selected using the device state\n"
    "\t\t 0 : no reboot: even if a device is connected, the reboot cmd is not \n"
    "\t\t\texecuted\n"
    "\n"
    "Board status server options:\n"
    "  --status-server [<server-address>]\n"
    "\tStarts the board status server\n"
    "\tIf <server-address> is not provided, the server will listen on all active IPv4 "
    "interfaces\n"
    "  --status-server-port <server-port>\n"
    "\tSet the server port\n"
    "\tIf this option is not provided, the server will use the default port 54321\n"
    "\t*** WARNING: Port numbers up to 1024 require elevated privileges. Use port number "
    "between 1025 and 65535 to prevent it. ***\n"
    "  --wait-client-timeout <value>\n"
    "\tOptional, when used the tool will wait for a client during <value> ms to be connected "
    "to the status server.\n"
    "\tIf the timeout is reached without client connection, an error is raised and the tool "
    "exits.\n"
    "  --status-server-max-clients <clients-number>\n"
    "\tSet the number of allowed clients\n"
    "\tIf this option is not provided, the server will use the default value 1\n"
    "\n"
    "Single-action options:\n"
    "*** The options in this section immediately exit. You have to use them one by one "
    "without any other options. ***\n"
    "*** It must *NOT* be used with flash commands otherwise they will be ignored. ***\n"
    "  --enable-ethernet <value>\n"
    "\tEnable ethernet device support if <value>=1 or disable it if <value>=0\n"
    "\tThis setting is persistent.\n"
    "  --set-ethernet-ip <value>\n"
    "\tSet the ethernet ip used during the ethernet device scan to <value>\n"
    "\tThis setting is persistent.\n"
    "  --purge-cache <age>\n"
    "\tDelete all downloaded flash files not used in the last <age> days.\n"
    "\t  -If <age> is positive, only the archive files and their extracted folder will be "
    "deleted if\n"
    "\t   any xml flash files have been accessed since the requested age\n"
    "\t  -If <age> is zero, the whole download directory will be cleaned including any "
    "non-downloaded files\n"
    "\t  -If <age> is negative, an invalid argument error will be raised\n"
    "  --get-error-code <value>\n"
    "\tReturn the error code description\n";

// Gives the English ending for a day of the month from its last digit, with 11, 12 and 13 as the
// exception: 1 gives "st", 22 gives "nd", 30 gives "th".
QString ordinalSuffix(int day)
{
    // Must come before the switch: by their last digit alone, 11, 12 and 13 would become "11st",
    // "12nd" and "13rd".
    if (day % 100 >= 11 && day % 100 <= 13)
        return QStringLiteral("th");
    switch (day % 10) {
    case 1:
        return QStringLiteral("st");
    case 2:
        return QStringLiteral("nd");
    case 3:
        return QStringLiteral("rd");
    default:
        return QStringLiteral("th");
    }
}

// The single source of the build moment. A value defined by the build wins over the compiler's
// date, so that the result does not depend on when this one file was last compiled.
qint64 buildEpochSeconds()
{
#ifdef BRIMWELL_BUILD_EPOCH
    // The cast to 64 bits keeps moments after January 2038 representable, where a 32-bit count of
    // seconds ends.
    return qint64(BRIMWELL_BUILD_EPOCH);
#else
    // Built outside the project's build files: the compiler's own date, which
    // it gives in local time ("Mar  4 2015" "15:15:36").
    const QString text = QStringLiteral(__DATE__ " " __TIME__).simplified();
    // The C locale reads the English month name whatever language the user has set. The compiler
    // pads a day below ten with a second space, which simplified() has folded into one, so that a
    // single "d" matches both "4" and "14". The text is taken as local time, and the conversion to
    // seconds brings it to UTC.
    return QLocale::c()
        .toDateTime(text, QStringLiteral("MMM d yyyy HH:mm:ss"))
        .toSecsSinceEpoch();
#endif
}

} // namespace

namespace BrimwellTexts {

// The format's markers are %1 version, %2 build time, %3 INFO and %4 TRACE; %4 occurs twice and
// both places get the same number. A "%" followed by a digit in new usage text would be taken for
// a marker too. The format is read as Latin-1, so it must not hold characters outside that set.
QString usageText(const QString &version, const QString &buildTime)
{
    // One pass over the four markers: a version or build text that happens to
    // hold "%3" is not expanded again.
    return QString::fromLatin1(kUsageFormat)
        .arg(version, buildTime, QString::number(static_cast<int>(LOGLEVEL::INFO)),
             QString::number(static_cast<int>(LOGLEVEL::TRACE)));
}

QString usageText()
{
    // BRIMWELL_VERSION has to expand to a string literal, because QStringLiteral works at compile
    // time.
    return usageText(QStringLiteral(BRIMWELL_VERSION), buildTimeText());
}

QDateTime buildTime()
{
    // Built directly in UTC, so date() and time() of the result read as UTC without a further
    // conversion.
    return QDateTime::fromSecsSinceEpoch(buildEpochSeconds(), QTimeZone::utc());
}

double buildTimestamp()
{
    // A double holds whole numbers exactly up to 2^53, far beyond any count of seconds used here,
    // so nothing is rounded.
    return static_cast<double>(buildEpochSeconds());
}

QString buildTimeText()
{
    return formatBuildTime(buildTime());
}

QString formatBuildTime(const QDateTime &moment)
{
    // Accepts a moment in any time zone. The conversion comes before the date is taken because it
    // can change the day: 00:30 on March 1st 2015 at UTC+1 is 23:30 on February 28th.
    const QDateTime utc = moment.toUTC();
    const QDate date = utc.date();
    // Keeps the weekday and month names in English on every system, in line with the English
    // ordinal suffix.
    const QLocale english = QLocale::c();
    // All six values go in with one pass, in marker order. The day is padded on its own first, so
    // 4 becomes "04" and the suffix follows it directly as "04th".
    return QStringLiteral("%1 %2 %3%4 %5, %6 UTC")
        .arg(english.dayName(date.dayOfWeek(), QLocale::LongFormat),
             english.monthName(date.month(), QLocale::LongFormat),
             QStringLiteral("%1").arg(date.day(), 2, 10, QLatin1Char('0')),
             ordinalSuffix(date.day()), QString::number(date.year()),
             utc.time().toString(QStringLiteral("HH:mm:ss")));
}

} // namespace BrimwellTexts
