// The device address range of the Ethernet scan, and the names of the legacy
// image kinds.
#include "core/runtime/fmconst.h"
#include "core/runtime/messagehandler.h"

#include <QRegularExpression>

namespace {

// Neither a network (0) nor a broadcast (255) byte.
bool usableByte(unsigned char value)
{
    return value >= 1 && value <= 254;
}

QString rangeText(unsigned a, unsigned b, unsigned c, unsigned first, unsigned last)
{
    return QStringLiteral("%1.%2.%3.%4-%5").arg(a).arg(b).arg(c).arg(first).arg(last);
}

void logInvalidRange(const QString &range, const char *reason)
{
    MessageHandler::instance()->logMessage(LOGLEVEL::DEBUG, QStringLiteral("Invalid IP range ") +
                                                                range + QLatin1String(reason));
}

} // namespace

bool FMConst::setDeviceEthernetIpRange(unsigned char a, unsigned char b, unsigned char c,
                                       unsigned char first, unsigned char last)
{
    const QString text = rangeText(a, b, c, first, last);
    // First bytes from 224 up are multicast or reserved, not device addresses.
    if (a == 0 || a >= 224) {
        logInvalidRange(text, " (invalid A, B or C Class address)");
        return false;
    }
    const bool rangeUsable = usableByte(first) && usableByte(last);
    bool accepted = false;
    if (a <= 127)
        accepted = usableByte(b) || usableByte(c) || rangeUsable; // class A
    else if (a <= 191)
        accepted = usableByte(c) || rangeUsable; // class B
    else
        accepted = rangeUsable; // class C
    if (!accepted) {
        logInvalidRange(text, " (broadcast or network IP detected)");
        return false;
    }
    // Reached only after every check, so a refused range leaves the previous one in place.
    deviceIpRange_ = DeviceIpRange{a, b, c, first, last};
    return true;
}

bool FMConst::setDeviceEthernetIpRange(QString text)
{
    // Anchored, so spaces or trailing text fail. Three digits at most keep toUInt() from
    // overflowing, but 999 still matches.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral(
        "([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})(?:-([0-9]{1,3}))?")));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        logInvalidRange(text, " (bad format)");
        return false;
    }
    unsigned values[5] = {};
    const int groups = match.captured(5).isEmpty() ? 4 : 5;
    for (int i = 0; i < groups; ++i) {
        values[i] = match.captured(i + 1).toUInt();
        // Must come before the uchar casts below, which would turn 256 into 0.
        if (values[i] > 255) {
            logInvalidRange(text, " (bad digit format)");
            return false;
        }
    }
    if (groups == 4)
        values[4] = values[3]; // a single address
    return setDeviceEthernetIpRange(uchar(values[0]), uchar(values[1]), uchar(values[2]),
                                    uchar(values[3]), uchar(values[4]));
}

QString FMConst::deviceEthernetIpRange()
{
    // One copy for all five numbers, so they belong to the same range even if another thread
    // replaces it meanwhile.
    const DeviceIpRange range = deviceIpRange_.get();
    return rangeText(range.ipDigit1, range.ipDigit2, range.ipDigit3, range.ipDigit4Min,
                     range.ipDigit4Max);
}

QString FMConst::getImageTypeStr(ImageType type)
{
    switch (type) {
    case IMAGE_SYSTEM:
    case IMAGE_BLANK:
        return TYPE_SYSTEM_STRING;
    case IMAGE_OTA:
        return TYPE_OTA_STRING;
    case IMAGE_FASTBOOT:
        return TYPE_FASTBOOT_STRING;
    case IMAGE_FASTBOOT_DNX:
        return TYPE_FASTBOOT_DNX_STRING;
    case IMAGE_ADB:
        return TYPE_ADB_STRING;
    }
    // A value outside the cases above gives a null string.
    return QString();
}
