#include "core/engine/androiddevicescanner.h"

#include "core/runtime/flashutils.h"
#include "core/runtime/messagehandler.h"

#include <QDebug>

namespace {

constexpr int kListingTimeoutMs = 10000;

// adb prints "????????????" for a phone whose serial it could not read.
const QString kUnreadableSerial = QStringLiteral("??????");

// Lines of a listing without their line ends; both programs may end lines in
// "\r\n", and the text may hold a lone "\r" where a terminal would redraw.
QStringList listingLines(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line.remove(QLatin1Char('\r'));
    return lines;
}

// One listing line cut into words at white space, in a single pass: the text
// from the first word to the end of the word before the state (blanks inside a
// serial kept), the state, and where "no permissions" starts a word. Device
// text comes from outside, so no step may cost more than the line's length.
struct ListingLine
{
    QStringView serial;       // words before the last one; empty for one word
    QStringView state;        // the last word
    QStringView deniedSerial; // words before the first "no permissions" after a word
    bool denied = false;      // "no permissions" starts some word
};

ListingLine cutLine(QStringView line)
{
    ListingLine cut;
    const QLatin1String no("no");
    const QLatin1String permissions(" permissions");
    qsizetype first = -1;
    qsizetype previousEnd = -1; // end of the word before the current one
    qsizetype i = 0;
    const qsizetype size = line.size();
    while (i < size) {
        if (line[i].isSpace()) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        while (i < size && !line[i].isSpace())
            ++i;
        if (first < 0)
            first = start;
        // "R5CT1234\tno permissions (user in plugdev group; ...)": exactly one
        // blank between the two words, and anything after the second.
        if (!cut.denied && line.mid(start, i - start) == no &&
            line.mid(i).startsWith(permissions)) {
            cut.denied = true;
            if (previousEnd > first)
                cut.deniedSerial = line.mid(first, previousEnd - first);
        }
        cut.state = line.mid(start, i - start);
        cut.serial = previousEnd > first ? line.mid(first, previousEnd - first) : QStringView();
        previousEnd = i;
    }
    return cut;
}

// Shared by both programs: the no-permission lines first (their state text has
// blanks and no fixed last word), then the lines whose last word is a usable
// state. A serial is never blank: a line that starts with its state names no
// phone.
template<typename Usable>
AndroidDeviceScanner::Listing parseListing(const QString &text, Usable usable)
{
    AndroidDeviceScanner::Listing listing;
    for (const QString &l : listingLines(text)) {
        const ListingLine cut = cutLine(l);
        if (cut.denied) {
            if (!cut.deniedSerial.isEmpty())
                listing.noPermission << cut.deniedSerial.toString();
            continue;
        }
        if (cut.state.isEmpty() || !usable(cut.state))
            continue;
        if (cut.serial.isEmpty()) {
            listing.ignoredLines << l;
            continue;
        }
        if (!cut.serial.contains(kUnreadableSerial))
            listing.serials << cut.serial.toString();
    }
    return listing;
}

} // namespace

AndroidDeviceScanner::Listing AndroidDeviceScanner::parseAdbDevices(const QString &text)
{
    // "0123456789ABCDEF\tdevice", "AB CD\trecovery"
    return parseListing(text, [](QStringView state) {
        return state.endsWith(QLatin1String("device")) || state.endsWith(QLatin1String("recovery"));
    });
}

AndroidDeviceScanner::Listing AndroidDeviceScanner::parseFastbootDevices(const QString &text)
{
    // "0123456789ABCDEF\tfastboot"
    return parseListing(text, [](QStringView state) { return state == QLatin1String("fastboot"); });
}

QString AndroidDeviceScanner::noPermissionWarning(const QString &tool, const QString &serial)
{
    const QString who = serial.contains(kUnreadableSerial)
                            ? QStringLiteral("A device")
                            : QStringLiteral("Device %1").arg(serial);
    return QStringLiteral("%1 is listed by %2 with \"no permissions\" and cannot be used: this "
                          "user may not open its USB device. Install the udev rules of the "
                          "Debian package android-sdk-platform-tools-common (or rules of your "
                          "own), then plug the device in again.")
        .arg(who, tool);
}

void AndroidDeviceScanner::reportNoPermission(const QString &tool, const QStringList &serials,
                                              QSet<QString> &reported)
{
    QSet<QString> now;
    for (const QString &serial : serials) {
        now.insert(serial);
        if (!reported.contains(serial))
            MessageHandler::instance()->logMessage(LOGLEVEL::WARNING,
                                                   noPermissionWarning(tool, serial));
    }
    reported = now;
}

QStringList AndroidDeviceScanner::getAdbDevices()
{
    QString output;
    FlashUtils::executeAdbCmd({QStringLiteral("devices")}, kListingTimeoutMs, false, nullptr,
                              output);
    // Nothing printed: the program did not run, which says nothing about the
    // phones already reported.
    if (output.isEmpty())
        return {};
    const Listing listing = parseAdbDevices(output);
    for (const QString &line : listing.ignoredLines)
        qDebug().noquote() << "ignoring adb serial" << ('"' + line + '"');
    reportNoPermission(QStringLiteral("adb"), listing.noPermission, m_adbNoPermission);
    return listing.serials;
}

QStringList AndroidDeviceScanner::getFastbootDevices(const QString &address)
{
    QString output;
    if (!address.isEmpty()) {
        bool ok = false;
        FlashUtils::executeFastbootCmd({QStringLiteral("-s"), QStringLiteral("tcp:") + address,
                                        QStringLiteral("getvar"), QStringLiteral("serialno")},
                                       kListingTimeoutMs, false, &ok, output);
        return ok ? QStringList{address} : QStringList{};
    }
    FlashUtils::executeFastbootCmd({QStringLiteral("devices")}, kListingTimeoutMs, false, nullptr,
                                   output);
    if (output.isEmpty())
        return {};
    const Listing listing = parseFastbootDevices(output);
    for (const QString &line : listing.ignoredLines)
        qDebug().noquote() << "ignoring fastboot serial" << ('"' + line + '"');
    reportNoPermission(QStringLiteral("fastboot"), listing.noPermission, m_fastbootNoPermission);
    return listing.serials;
}
