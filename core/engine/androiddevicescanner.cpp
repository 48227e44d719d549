#include "core/engine/androiddevicescanner.h"

#include "core/runtime/flashutils.h"
#include "core/runtime/messagehandler.h"

#include <QDebug>
#include <QRegularExpression>

namespace {

constexpr int kListingTimeoutMs = 10000;

// adb prints "????????????" for a phone whose serial it could not read.
const QString kUnreadableSerial = QStringLiteral("??????");

// "R5CT1234\tno permissions (user in plugdev group; are your udev rules wrong?); see [...]"
const QRegularExpression &noPermissionLine()
{
    static const QRegularExpression re(QStringLiteral("^\\s*(.+?)\\s+no permissions"));
    return re;
}

// "0123456789ABCDEF\tdevice", "AB CD\trecovery": the serial is everything before the
// last word, blanks inside it kept.
const QRegularExpression &adbLine()
{
    static const QRegularExpression re(QStringLiteral("^\\s*(.+?)\\s+\\S+\\s*$"));
    return re;
}

// "0123456789ABCDEF\tfastboot"
const QRegularExpression &fastbootLine()
{
    static const QRegularExpression re(QStringLiteral("^\\s*(.+?)\\s+fastboot\\s*$"));
    return re;
}

// Lines of a listing without their line ends; both programs may end lines in
// "\r\n", and the text may hold a lone "\r" where a terminal would redraw.
QStringList listingLines(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line.remove(QLatin1Char('\r'));
    return lines;
}

// Shared by both programs: the no-permission lines first (their state text has
// blanks and no fixed last word), then the lines that end in a usable state.
template<typename Keep>
AndroidDeviceScanner::Listing parseListing(const QString &text, const QRegularExpression &line,
                                           Keep keep)
{
    AndroidDeviceScanner::Listing listing;
    for (const QString &l : listingLines(text)) {
        const QRegularExpressionMatch denied = noPermissionLine().match(l);
        if (denied.hasMatch()) {
            listing.noPermission << denied.captured(1);
            continue;
        }
        // Blanks after the state are no part of it.
        qsizetype end = l.size();
        while (end > 0 && l.at(end - 1).isSpace())
            --end;
        if (!keep(QStringView(l).left(end)))
            continue;
        const QRegularExpressionMatch match = line.match(l);
        if (!match.hasMatch()) {
            listing.ignoredLines << l;
            continue;
        }
        const QString serial = match.captured(1);
        if (!serial.contains(kUnreadableSerial))
            listing.serials << serial;
    }
    return listing;
}

} // namespace

AndroidDeviceScanner::Listing AndroidDeviceScanner::parseAdbDevices(const QString &text)
{
    return parseListing(text, adbLine(), [](QStringView l) {
        return l.endsWith(QLatin1String("device")) || l.endsWith(QLatin1String("recovery"));
    });
}

AndroidDeviceScanner::Listing AndroidDeviceScanner::parseFastbootDevices(const QString &text)
{
    return parseListing(text, fastbootLine(),
                        [](QStringView l) { return l.endsWith(QLatin1String("fastboot")); });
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
