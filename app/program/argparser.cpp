/*
 * Turns the argument vector into an Options record and decides whether the console run goes on, is
 * already done, or ends with an error code. generateTask first puts the record and some
 * process-wide state back to start values, then lets getopt_long walk the arguments. Some options
 * just fill a field, others change FMConst, ToolConst or the repository client at once, and a few
 * end the run inside the loop. Rules that involve several options are checked after the scan, so
 * the order in which those were typed does not matter. A refusal is logged through MessageHandler
 * before its code is returned.
 */
#include "app/program/argparser.h"

#include "app/program/brimwell.h"
#include "app/program/cli.h"
#include "app/settings/toolconst.h"
#include "app/program/wyxerrorcode.h"
#include "core/commands/adbflashcommand.h"
#include "core/commands/fastbootflashcommand.h"
#include "core/runtime/filemanager2.h"
#include "core/runtime/fmconst.h"
#include "core/runtime/messagehandler.h"

#include <QDateTime>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

// Both pointers start as null, so generateTask tests each one before the call; a parse without a
// repository client skips these steps.
ArgParser::RepositoryLinks ArgParser::repositoryLinks;

// The leading ':' makes getopt_long answer ':' for a missing argument instead of '?', which is
// what lets generateTask tell the two apart. The letters equal the values of long rows, so "-f"
// and "--flash-file" reach the same case.
const char *const ArgParser::kShortOptions = ":hz:f:l:x:c:";

// The order and the values are part of the command line's interface: options
// that share a value (art-url, xml-filename, enable-group) are told apart by
// their row.
const struct option ArgParser::long_options[ArgParser::kLongOptionCount + 1] = {
    {"cli", no_argument, nullptr, 0},
    {"debuglog", no_argument, nullptr, '0'},
    {"adb", required_argument, nullptr, 'a'},
    {"board", required_argument, nullptr, 'b'},
    {"configuration", required_argument, nullptr, 'c'},
    {"flashfile-type", required_argument, nullptr, 'd'},
    {"art-download-url", required_argument, nullptr, 'e'},
    {"art-url", required_argument, nullptr, 'e'},
    {"flash-file", required_argument, nullptr, 'f'},
    {"download-dir", required_argument, nullptr, 'g'},
    {"help", no_argument, nullptr, 'h'},
    {"non-interactive", no_argument, nullptr, 'i'},
    {"no-auth", no_argument, nullptr, 'j'},
    {"fru-value", required_argument, nullptr, 'k'},
    {"log-level", required_argument, nullptr, 'l'},
    {"enable-ethernet", required_argument, nullptr, 'm'},
    {"set-ethernet-ip", required_argument, nullptr, 'n'},
    {"set-checksum-enabled", required_argument, nullptr, 'o'},
    {"property", required_argument, nullptr, 'p'},
    {"use-latest-published", no_argument, nullptr, 'q'},
    {"real-time-download", no_argument, nullptr, 'r'},
    {"search", no_argument, nullptr, 's'},
    {"fastboot", required_argument, nullptr, 't'},
    {"uri", required_argument, nullptr, 'u'},
    {"force-download", no_argument, nullptr, 'w'},
    {"xml-filename", required_argument, nullptr, 'x'},
    {"flash-filename", required_argument, nullptr, 'x'},
    {"download-only", no_argument, nullptr, 'y'},
    {"zip-file", required_argument, nullptr, 'z'},
    {"auth", optional_argument, nullptr, 'A'},
    {"no-save-auth", no_argument, nullptr, 'B'},
    {"clean-emmc", no_argument, nullptr, 'C'},
    {"fw-dnx", required_argument, nullptr, 'D'},
    {"fw-image", required_argument, nullptr, 'E'},
    {"artifact", no_argument, nullptr, 'F'},
    {"enable-group", required_argument, nullptr, 'G'},
    {"disable-group", required_argument, nullptr, 'G'},
    {"purge-cache", required_argument, nullptr, 'H'},
    {"status-server", optional_argument, nullptr, 'I'},
    {"status-server-port", required_argument, nullptr, 'J'},
    {"status-server-max-clients", required_argument, nullptr, 'K'},
    {"start-download-timeout", required_argument, nullptr, 'L'},
    {"download-stuck-timeout", required_argument, nullptr, 'M'},
    {"wait-client-timeout", required_argument, nullptr, 'N'},
    {"soc-sn", required_argument, nullptr, 'O'},
    {"build-info-output", required_argument, nullptr, 'P'},
    {"search-output", required_argument, nullptr, 'Q'},
    {"reboot", required_argument, nullptr, 'R'},
    {"os-sn", required_argument, nullptr, 'S'},
    {"timeout", required_argument, nullptr, 'T'},
    {"buildvariant", required_argument, nullptr, 'U'},
    {"get-latest-version", optional_argument, nullptr, 'V'},
    {"always-unzip", no_argument, nullptr, 'W'},
    {"update", optional_argument, nullptr, 'X'},
    {"re-install", optional_argument, nullptr, 'Y'},
    {nullptr, 0, nullptr, 0},
};

namespace {

// setLogLevel clamps to these bounds before it casts to LOGLEVEL, so both must stay valid values
// of that enum.
constexpr int kMinLogLevel = 0;
constexpr int kMaxLogLevel = 5;

void log(LOGLEVEL level, const QString &text)
{
    MessageHandler::instance()->logMessage(level, text);
}

QString text8(const char *value)
{
    return QString::fromLocal8Bit(value);
}

// A value the user typed, possibly empty: never a null string, so that an
// option given with "" still counts as given.
QString givenText(const QString &value)
{
    return value.isNull() ? QStringLiteral("") : value;
}

// atoi's reading: blanks, a sign and the leading decimal digits; 0 when there
// is no number. Clamped to int instead of wrapping.
int leadingInt(const char *text)
{
    errno = 0;
    // strtoll saturates at the 64-bit limits, so the two tests below also catch numbers too long
    // for 64 bits. "12abc" gives 12, "abc" gives 0 and "3000000000" gives 2147483647.
    const long long value = std::strtoll(text ? text : "", nullptr, 10);
    if (value > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return int(value);
}

// The leading decimal number as a 64-bit value (saturated), for the values
// whose low 16 bits count.
long long leadingInt64(const char *text)
{
    return std::strtoll(text ? text : "", nullptr, 10);
}

// An unsigned decimal number and nothing else; false for signs, blanks, other
// characters and values beyond 64 bits.
bool unsignedDecimal(const char *text, quint64 &value)
{
    const QByteArray bytes(text ? text : "");
    if (bytes.isEmpty())
        return false;
    // The digits are checked by hand because toULongLong alone would also accept a leading '+' and
    // surrounding blanks. A refusal here leaves `value` untouched.
    for (char c : bytes) {
        if (c < '0' || c > '9')
            return false;
    }
    // With digits alone in the text, the conversion can fail only by overflow; it then yields 0
    // and false, so callers must look at the result before they use `value`.
    bool ok = false;
    value = bytes.toULongLong(&ok, 10);
    return ok;
}

// Minutes to milliseconds, refusing what does not fit 64 bits.
bool minutesToMs(const char *text, quint64 &ms)
{
    quint64 minutes = 0;
    if (!unsignedDecimal(text, minutes))
        return false;
    // The test divides instead of multiplying, because the product itself could wrap. The largest
    // number accepted is 307445734561825 minutes. `ms` is written only on success, so a refused
    // text leaves the caller's start value in place.
    if (minutes > std::numeric_limits<quint64>::max() / 60000u)
        return false;
    ms = minutes * 60000u;
    return true;
}

// "--status-server-port n": the low 16 bits of the number, at least 1.
quint16 portValue(const char *text)
{
    // Going through quint64 makes the masking well defined for negative numbers too: "70000"
    // becomes 4464, "-1" becomes 65535, and "65536" has low bits of 0 and is raised to 1. Text
    // without a number also ends as 1.
    const auto low = quint16(quint64(leadingInt64(text)) & 0xffffu);
    return low < 1 ? quint16(1) : low;
}

// The option as typed, for warnings: a long option loses its "=value", which
// may be a password ("--authx=user:secret").
QString optionAsWritten(const char *argument)
{
    // Short options are returned whole; only the "--" form is cut at its first '='.
    QString text = text8(argument);
    if (text.startsWith(QLatin1String("--"))) {
        const int equals = text.indexOf(QLatin1Char('='));
        if (equals > 0)
            text.truncate(equals);
    }
    return text;
}

// The value of an option whose argument is optional: "--opt=value", else the
// next argument when it does not begin with '-' (it is then consumed), else
// null.
const char *optionalValue(int argc, char **argv)
{
    // getopt_long sets optarg for an optional argument only when it was joined with '='.
    if (optarg)
        return optarg;
    // Moving optind past the word keeps the scanner from meeting it again as an operand. The
    // bounds test matters when the option is the last argument. A value that begins with '-' can
    // be given only in the "=value" form.
    if (optind < argc && argv[optind] && argv[optind][0] != '-')
        return argv[optind++];
    return nullptr;
}

// An empty serial would select no phone at all, so the run would flash
// whichever phone shows up first: a script whose serial variable is unset
// must not get that. A serial of blanks names no phone either: it would only
// be waited for until the time-out.
bool isBlankSerial(const QString &serial)
{
    return serial.trimmed().isEmpty();
}

// Returns the exit code as well as logging, so that the option's case can end the parse in one
// statement.
int refuseEmptySerial(const char *option)
{
    log(LOGLEVEL::ERROR,
        QStringLiteral("Empty serial number for %1: give the phone's serial, or leave the option "
                       "out to flash the first phone that shows up")
            .arg(QLatin1String(option)));
    return WyxErrorCode::CliInvalidArgument;
}

// Stores the Ethernet scan's address range. The settings store tells why it
// refuses a range only in a DEBUG line of its own thread; that line is the
// reason the user needs, whatever the log level.
bool setEthernetIpRange(const QString &range, QString &reason)
{
    MessageHandler *const hub = MessageHandler::instance();
    QThread *const self = QThread::currentThread();
    // The direct connection runs the lambda inside the emitting call, so `reason` is already
    // filled when setDeviceEthernetIpRange returns; a queued one would deliver too late. Such a
    // lambda also runs for messages logged by other threads, hence the comparison with `self`,
    // which keeps them from writing to the caller's string.
    const QMetaObject::Connection heard = QObject::connect(
        hub, &MessageHandler::newLog, hub,
        [&reason, self](LOGLEVEL level, const QString &, const QString &message) {
            if (level == LOGLEVEL::DEBUG && QThread::currentThread() == self &&
                message.startsWith(QLatin1String("Invalid IP range ")))
                reason = message;
        },
        Qt::DirectConnection);
    const bool stored = ToolConst::setDeviceEthernetIpRange(range);
    // The lambda holds a reference to the caller's `reason`, so the connection must not outlive
    // this call.
    QObject::disconnect(heard);
    // Covers a refusal for which no matching DEBUG line was heard, so the user's error message
    // does not end in an empty reason.
    if (!stored && reason.isEmpty())
        reason = QStringLiteral("not an IPv4 address range");
    return stored;
}

// Gives the record the values that hold when an option is not typed. Replacing the whole record
// first drops what an earlier parse left in it, including the groups and properties that otherwise
// accumulate.
void resetOptions(ArgParser::Options &o)
{
    o = ArgParser::Options();
    o.reboot = -1;
    // Must stay null, not just empty: null means the FRU mode is off, while an empty text counts
    // as a given value.
    o.fruValue = QString();
    o.timeout = ToolConst::DEFAULT_CLI_TIMEOUT;
    o.auth = true;
    o.interactive = true;
    o.statusServerAddress = QHostAddress(ToolConst::defaultStatusServerListenAddress);
    o.statusServerPort = ToolConst::defaultStatusServerListenPort;
    o.statusServerMaxClients = ToolConst::defaultStatusServerMaxClients;
    o.waitClientTimeout = 0;
    // In milliseconds: 900000 is 15 minutes, and the 180000 below is 3 minutes. The matching
    // options are typed in minutes and pass through minutesToMs.
    o.startDownloadTimeout = 900000;
    o.downloadStuckTimeout = 180000;
}

} // namespace

// The bit-fields have no initializers in the class, so without this list they would hold
// indeterminate values. `auth` and `interactive` start as false here and become true only in
// resetOptions; a record that has not been through generateTask therefore differs from a parsed
// one.
ArgParser::Options::Options()
    : artifact(false),
      auth(false),
      checkAuth(false),
      downloadOnly(false),
      forceDownload(false),
      alwaysUnzip(false),
      search(false),
      useLatestPublished(false),
      realTimeDownload(false),
      interactive(false),
      statusServer(false),
      debugLog(false)
{
}

ArgParser::Options::~Options() = default;

bool ArgParser::Options::isValid() const
{
    // QFileInfo::exists resolves a relative path against the current directory and also accepts a
    // directory. An http address given with "-f" does not get this far, as generateTask has moved
    // it to `uri` and cleared flashFile.
    if (!flashFile.isEmpty() && !QFileInfo::exists(flashFile)) {
        log(LOGLEVEL::ERROR, QStringLiteral("flash file %1 don't exists\n").arg(flashFile));
        return false;
    }
    return true;
}

bool ArgParser::setLogLevel(const char *text)
{
    const QString value = QString::fromLocal8Bit(text ? text : "").trimmed();
    bool ok = false;
    // Base 0 selects the base from the prefix: "0x3" is 3, "010" is octal 8 and then clamped to 5,
    // and "08" is no valid number and returns false.
    const qlonglong level = value.toLongLong(&ok, 0);
    if (!ok)
        return false;
    // Clamping happens in 64 bits, before the cast, so a huge number ends at 5 instead of wrapping
    // into some other level.
    const int applied = int(std::clamp<qlonglong>(level, kMinLogLevel, kMaxLogLevel));
    if (applied != level) {
        log(LOGLEVEL::WARNING, QStringLiteral("Log level must in [%1, %2], convert %3 to %4")
                                   .arg(kMinLogLevel)
                                   .arg(kMaxLogLevel)
                                   .arg(value)
                                   .arg(applied));
    }
    MessageHandler::instance()->setLogLevel(static_cast<LOGLEVEL>(applied));
    return true;
}

bool ArgParser::getUpdate(bool, bool, QString, Options &)
{
    return false;
}

// Options take effect in the order typed. A return from inside the loop leaves the later arguments
// unread, but what earlier ones changed in FMConst, ToolConst or the repository client stays
// changed.
int ArgParser::generateTask(int argc, char **argv, Options &options)
{
    // 1. Start values.
    resetOptions(options);
    // This flag is process-wide and not part of Options. Without the reset, a "--clean-emmc" from
    // an earlier parse in the same process would still govern the combination checks below.
    FMConst::DRAVO_WIPE_IFWI = false;
    // Puts the default host back first; a later "--art-url" or "--art-download-url" replaces it
    // during the scan.
    if (repositoryLinks.setDownloadHost)
        repositoryLinks.setDownloadHost(ToolConst::artifactoryDownloadUrl_);
    if (repositoryLinks.setCredentialSavingEnabled)
        repositoryLinks.setCredentialSavingEnabled(true);

    // glibc rewinds its scanner completely (also its internal state) for 0.
    optind = 0;
    // Silences the scanner's own messages on stderr; the ':' and default cases report through the
    // log instead.
    opterr = 0;

    // 2. The scan.
    int index = -1;
    int c;
    // getopt_long writes `index` only when it matched a long option, so a negative index means a
    // short one and gives a null row. Words that are neither options nor their values are not
    // examined.
    while ((c = getopt_long(argc, argv, kShortOptions, long_options, &index)) != -1) {
        const struct option *row = (index >= 0 && index < kLongOptionCount)
                                       ? &long_options[index]
                                       : nullptr;
        switch (c) {
        // The row has a null flag and the value 0, so the scanner returns 0. The case exists so
        // that the option does not end in the warning for invalid ones.
        case 0: // --cli
            break;
        case '0':
            options.debugLog = true;
            break;
        case 'a':
        case 't': {
            const QString path = text8(optarg);
            const QFileInfo info(path);
            const bool adb = c == 'a';
            // Checked before setTool, so a bad path does not replace the tool path already in
            // place.
            if (!info.isFile() || !info.isExecutable()) {
                if (adb) {
                    log(LOGLEVEL::ERROR,
                        QStringLiteral("Invalid adb file %1: Does it exist or have executable "
                                       "permission?")
                            .arg(path));
                    log(LOGLEVEL::ERROR, QStringLiteral("Invalid adb file"));
                } else {
                    log(LOGLEVEL::ERROR, QStringLiteral("Invalid fastboot file: %1").arg(path));
                }
                return WyxErrorCode::CliInvalidOptions;
            }
            FMConst::setTool(adb ? AdbFlashCommand::toolId() : FastbootFlashCommand::toolId(), path);
            break;
        }
        case 'b':
            options.board = text8(optarg);
            break;
        case 'c':
            options.configuration = text8(optarg);
            break;
        case 'd':
            options.flashFileType = text8(optarg);
            break;
        // "--art-url" and "--art-download-url" share this case. The host is switched at once, and
        // with several of them the last one wins.
        case 'e':
            options.downloadUrl = text8(optarg);
            if (repositoryLinks.setDownloadHost)
                repositoryLinks.setDownloadHost(options.downloadUrl);
            break;
        case 'f': {
            const QString path = text8(optarg);
            const FileManager2::FileTypes accepted = FileManager2::FILE_TYPE_BUILD_INFO |
                                                     FileManager2::FILE_TYPE_ARCHIVE |
                                                     FileManager2::FILE_TYPE_FLASH_FILE;
            // The result is a set of type bits; one accepted bit is enough. "--zip-file" fills the
            // same field without this check, and whichever of the two is typed last decides the
            // file.
            if (!(FileManager2::getExpectedFileTypes(path) & accepted)) {
                // The type alone gives the user nothing to fix in a file that
                // does not parse.
                Cli::logFlashFileSyntaxError(path);
                log(LOGLEVEL::ERROR, QStringLiteral("Unknown flash file type: %1").arg(path));
                log(LOGLEVEL::ERROR, QStringLiteral("Invalid option"));
                return WyxErrorCode::CliInvalidOptions;
            }
            options.flashFile = path;
            break;
        }
        case 'g': {
            const QString dir = text8(optarg);
            // A setting rather than a field of the record: it is changed at this point, even if a
            // later option makes the parse fail.
            ToolConst::setDownloadDir(dir);
            log(LOGLEVEL::INFO, QStringLiteral("Download directory set to %1").arg(dir));
            break;
        }
        case 'h':
            log(LOGLEVEL::INFO, Brimwell::help_message);
            return 1;
        case 'i':
            options.interactive = false;
            break;
        case 'j':
            options.auth = false;
            break;
        case 'k':
            // Keeps an empty value distinct from the null start value, so that "--fru-value" with
            // an empty text still switches the mode on.
            options.fruValue = givenText(text8(optarg));
            break;
        case 'l':
            if (!setLogLevel(optarg)) {
                log(LOGLEVEL::ERROR,
                    QStringLiteral("Input a number between [%1, %2] for log level\nFor more "
                                   "infomation, see output of --help")
                        .arg(kMinLogLevel)
                        .arg(kMaxLogLevel));
                log(LOGLEVEL::ERROR, QStringLiteral("Invalid option for log level"));
                return WyxErrorCode::CliInvalidOptions;
            }
            break;
        case 'm':
            ToolConst::setEthernetEnabled(leadingInt(optarg));
            log(LOGLEVEL::INFO, QStringLiteral("Settings updated successfully (Ethernet scan mode)"));
            return 1;
        case 'n': {
            const QString range = text8(optarg);
            QString reason;
            // Either way the parse ends here: 1 when the range was stored, otherwise an error code
            // with the reason that was picked up from the log.
            if (setEthernetIpRange(range, reason)) {
                log(LOGLEVEL::INFO, QStringLiteral("Settings updated successfully (Ethernet IP)"));
                return 1;
            }
            log(LOGLEVEL::ERROR, QStringLiteral("Refused --set-ethernet-ip value \"%1\": %2")
                                     .arg(range, reason));
            log(LOGLEVEL::ERROR, QStringLiteral("Settings update failed (Ethernet IP)"));
            return WyxErrorCode::CliInvalidArgument;
        }
        case 'o': {
            // Only a leading number counts: "1" and "-1" enable the check, while "0" and any word,
            // even "yes", read as 0 and disable it.
            const bool enabled = leadingInt(optarg) != 0;
            ToolConst::setArtifactoryIntegrityCheck(enabled);
            log(LOGLEVEL::INFO, enabled ? QStringLiteral("Checksum validation is enabled")
                                        : QStringLiteral("Checksum validation is disabled"));
            log(LOGLEVEL::INFO, QStringLiteral("Settings updated successfully (checksum mode)"));
            return 1;
        }
        case 'p':
            // May be repeated, and each use adds one entry. Searching by property implies the
            // artifact source, so "--artifact" and "--search" need not be typed as well.
            options.properties << text8(optarg);
            options.artifact = true;
            options.search = true;
            break;
        case 'q':
            options.artifact = true;
            options.search = true;
            options.useLatestPublished = true;
            break;
        case 'r':
            options.realTimeDownload = true;
            break;
        case 's':
            options.artifact = true;
            options.search = true;
            break;
        case 'u':
            options.uri = text8(optarg);
            break;
        case 'w':
            options.forceDownload = true;
            break;
        case 'x':
            options.flashFileName = text8(optarg);
            break;
        case 'y':
            options.downloadOnly = true;
            ToolConst::downloadOnly_ = true;
            break;
        case 'z':
            options.flashFile = text8(optarg);
            break;
        case 'A': {
            const char *value = optionalValue(argc, argv);
            const QString text = value ? QString::fromUtf8(value) : QString();
            // Splits at the first colon, so a password may itself contain colons: "user:a:b" gives
            // "user" and "a:b". Without a colon the whole text is the user, and a password from an
            // earlier "--auth" is dropped. Without a value both end up empty.
            const int colon = text.indexOf(QLatin1Char(':'));
            if (colon < 0) {
                options.user = text;
                options.password.clear();
            } else {
                options.user = text.left(colon);
                options.password = text.mid(colon + 1);
            }
            break;
        }
        case 'B':
            if (repositoryLinks.setCredentialSavingEnabled)
                repositoryLinks.setCredentialSavingEnabled(false);
            break;
        case 'C':
            // Only noted here. What the option requires is checked after the scan, so "--soc-sn",
            // "--fw-dnx" and "--fw-image" may follow it.
            FMConst::DRAVO_WIPE_IFWI = true;
            break;
        case 'D':
            options.fwDnx = text8(optarg);
            break;
        case 'E':
            options.fwImage = text8(optarg);
            break;
        case 'F':
            options.artifact = true;
            break;
        case 'G':
            // Both group options return 'G', and the row's name tells them apart. Inserting
            // replaces an existing entry, so for the same group the last option typed wins.
            options.groups.insert(text8(optarg),
                                  row && qstrcmp(row->name, "enable-group") == 0);
            break;
        case 'H': {
            quint64 days = 0;
            // Signs and suffixes such as "7d" are refused instead of being read as a number, since
            // the result decides which files are deleted.
            if (!unsignedDecimal(optarg, days)) {
                log(LOGLEVEL::ERROR, QStringLiteral("Invalid expiration date"));
                return WyxErrorCode::CliInvalidArgument;
            }
            // Written straight to the console, whatever the log level: the
            // clean-up may take a while.
            const QByteArray line =
                QDateTime::currentDateTime().toString(QStringLiteral("MM/dd/yy hh:mm:ss.zzz  ")).toUtf8() +
                "DEBUG  : Purging cache...\n";
            std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
            std::fflush(stdout);
            // Limits the age instead of just casting it: 4294967296 days would otherwise wrap to 0
            // and turn a very long age into none.
            const unsigned int age = days > std::numeric_limits<unsigned int>::max()
                                         ? std::numeric_limits<unsigned int>::max()
                                         : unsigned(days);
            FileManager2::deleteUnsedCachedFiles(ToolConst::onUsingDownloadDirName, age);
            log(LOGLEVEL::INFO, QStringLiteral("Purge done"));
            return 1;
        }
        case 'I': {
            options.statusServer = true;
            const char *value = optionalValue(argc, argv);
            // The `break` inside this block leaves the switch, not just the `if`. Without a value
            // the default address is set again, which also overrides one from an earlier
            // "--status-server".
            if (!value) {
                options.statusServerAddress =
                    QHostAddress(ToolConst::defaultStatusServerListenAddress);
                break;
            }
            const QString text = text8(value);
            QHostAddress address;
            // setAddress parses numeric IPv4 and IPv6 text and looks up no host names, so a name
            // is refused. As the next word without a leading '-' is taken as the address, a stray
            // file name there ends here too.
            if (!address.setAddress(text)) {
                log(LOGLEVEL::ERROR,
                    QStringLiteral("Invalid status server address: \"%1\"").arg(text));
                return WyxErrorCode::CliInvalidArgument;
            }
            options.statusServerAddress = address;
            break;
        }
        case 'J':
            options.statusServerPort = portValue(optarg);
            break;
        case 'K':
            // Read by the same rule as the port, so "0" becomes one client.
            options.statusServerMaxClients = portValue(optarg);
            break;
        case 'L':
            // "15" gives 900000 ms.
            if (!minutesToMs(optarg, options.startDownloadTimeout)) {
                log(LOGLEVEL::ERROR, QStringLiteral("Invalid value for --start-download-timeout"));
                return WyxErrorCode::CliInvalidArgument;
            }
            break;
        case 'M':
            if (!minutesToMs(optarg, options.downloadStuckTimeout)) {
                log(LOGLEVEL::ERROR, QStringLiteral("Invalid value for --download-stuck-timeout"));
                return WyxErrorCode::CliInvalidArgument;
            }
            break;
        case 'N':
            // Unlike the two time-outs above, this number is stored as typed, without a conversion
            // from minutes: "5000" stands for five seconds.
            if (!unsignedDecimal(optarg, options.waitClientTimeout)) {
                log(LOGLEVEL::ERROR, QStringLiteral("Invalid value for --wait-client-timeout"));
                return WyxErrorCode::CliInvalidArgument;
            }
            break;
        case 'O':
            options.socSerial = text8(optarg);
            // Ends the parse for a blank value, so an empty socSerial after the scan means that
            // the option was not given. The combination checks below rely on that.
            if (isBlankSerial(options.socSerial))
                return refuseEmptySerial("--soc-sn");
            break;
        case 'P':
            options.buildInfoOutput = QString::fromUtf8(optarg);
            break;
        case 'Q':
            options.searchOutput = QString::fromUtf8(optarg);
            break;
        case 'R':
            // Text without a number reads as 0, which means off, not the automatic -1 that applies
            // when the option is missing.
            options.reboot = leadingInt(optarg);
            break;
        case 'S':
            options.osSerial = text8(optarg);
            if (isBlankSerial(options.osSerial))
                return refuseEmptySerial("--os-sn");
            break;
        case 'T':
            options.timeout = leadingInt(optarg);
            break;
        case 'U':
            options.buildVariant = text8(optarg);
            break;
        case 'W':
            options.alwaysUnzip = true;
            break;
        case ':':
            // The scanner has already stepped past the option, so it is the element before optind.
            // The argument is missing because nothing follows on the command line.
            log(LOGLEVEL::ERROR, QStringLiteral("Missing argument for \"%1\"")
                                     .arg(optionAsWritten(argv[optind - 1])));
            return WyxErrorCode::CliMissingArguments;
        default: {
            // Unknown options, and --get-latest-version, --update, --re-install,
            // which have no handler.
            QString written;
            // For an unknown short option optopt holds its letter, and a cluster such as "-ab"
            // could not be named by its argv element alone. For an unknown long option optopt is
            // 0, and the text is taken from argv.
            if (c == '?' && optopt != 0)
                written = QStringLiteral("-") + QChar(optopt);
            else
                written = optionAsWritten(argv[optind - 1]);
            log(LOGLEVEL::WARNING, QStringLiteral("Invalid option: %1").arg(written));
            break;
        }
        }
        // A short option leaves `index` alone, so without this it would be paired with the row of
        // the previous long option.
        index = -1;
    }

    // 6. The combination.
    if (FMConst::DRAVO_WIPE_IFWI) {
        // Replaces a file given with "-f" or "-z". Being non-empty, it also carries the run
        // through the flash file branch below to the result 0, and there "--uri" is refused as a
        // conflict.
        options.flashFile = QStringLiteral("none");
        if (options.socSerial.isEmpty()) {
            log(LOGLEVEL::ERROR, QStringLiteral("Please specify a soc serial number (using "
                                                "--soc-sn) to use the clean emmc option"));
            return WyxErrorCode::CliMissingOptions;
        }
        // Both paths must be given and must exist now; the single message covers all four ways to
        // fail.
        if (options.fwDnx.isEmpty() || options.fwImage.isEmpty() ||
            !QFileInfo::exists(options.fwDnx) || !QFileInfo::exists(options.fwImage)) {
            log(LOGLEVEL::ERROR,
                QStringLiteral("Please specify the fw DnX and the corresponding image (using "
                               "--fw-dnx and --fw-image) to use the clean emmc option"));
            return WyxErrorCode::CliMissingOptions;
        }
    }

    // Assigned again on every parse that passes the scan and the clean-up checks: true without
    // "--soc-sn", false with it.
    FMConst::USE_DRAVO_SOLO = options.socSerial.isEmpty();

    if (!options.flashFile.isEmpty()) {
        // Must come before the http case below, which would otherwise overwrite a typed "--uri"
        // without a word.
        if (!options.uri.isEmpty()) {
            log(LOGLEVEL::ERROR, QStringLiteral("Conflict between \"-f\" and \"--uri\" options"));
            return WyxErrorCode::CliInvalidOptions;
        }
        // The prefix covers http and https and is case-sensitive. The address moves to `uri` and
        // flashFile is cleared, so later code does not look for it on the disk; from there on the
        // run counts as an artifact one.
        if (options.flashFile.startsWith(QLatin1String("http"))) {
            options.uri = options.flashFile;
            options.flashFile.clear();
            options.artifact = true;
        }
        return 0;
    }
    // "--artifact", "--property", "--use-latest-published" and "--search" set this flag during the
    // scan. "--uri" does not, so on its own it falls through to the help text.
    if (options.artifact)
        return 0;
    log(LOGLEVEL::INFO, Brimwell::help_message);
    log(LOGLEVEL::INFO,
        QStringLiteral("Please specify a .zip, .tgz, .xml or .json file (\"-f\" option) \n\tor "
                       "specify the artifactory options (\"--artifact\") to start flashing"));
    // Naming no source is treated like a request for help: the result is 1 and not an error code.
    return 1;
}
