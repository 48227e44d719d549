#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// Lists the serials that adb and fastboot see. The parsers are pure functions
// on the programs' text; the two listing calls run the program through
// FlashUtils and parse what it printed.
//
//     adb devices:       "List of devices attached"
//                        "0123456789ABCDEF\tdevice"
//                        "R5CT1234\tno permissions (user in plugdev group; are your udev
//                         rules wrong?); see [http://developer.android.com/tools/device.html]"
//     fastboot devices:  "0123456789ABCDEF\tfastboot"
//
// A phone listed with "no permissions" cannot be reached by this user: the
// listing reports it with one WARNING per appearance (naming the package that
// brings the udev rules) instead of dropping it silently.
//
// Threading: the device scan thread (the pass and the Ethernet scan); one
// object is used by one thread at a time.
class AndroidDeviceScanner final
{
public:
    // What one listing gave.
    struct Listing
    {
        // Serials in a usable state, in listing order.
        QStringList serials;
        // Serials listed with "no permissions" (possibly "??????..." when the
        // program could not even read the serial).
        QStringList noPermission;
        // Lines in a usable state that did not parse (for a debug message).
        QStringList ignoredLines;
    };

    AndroidDeviceScanner() = default;
    AndroidDeviceScanner(const AndroidDeviceScanner &) = delete;
    AndroidDeviceScanner &operator=(const AndroidDeviceScanner &) = delete;

    // "adb devices", at most 10 s. The serials of phones in state "device" or
    // "recovery"; a serial is everything before the last word of its line
    // (blanks inside it kept); serials holding "??????" are dropped.
    QStringList getAdbDevices();
    // "fastboot devices" (USB phones), at most 10 s. With an address, asks
    // whether a fastboot phone answers there instead (fastboot's "devices" never
    // lists TCP phones): the list is then the address alone, or empty.
    QStringList getFastbootDevices(const QString &address = QString());

    static Listing parseAdbDevices(const QString &text);
    static Listing parseFastbootDevices(const QString &text);

    // The WARNING for a phone that adb or fastboot lists without permission.
    static QString noPermissionWarning(const QString &tool, const QString &serial);

private:
    // Warns once for every phone newly listed without permission; a phone that
    // leaves the listing and comes back is reported again.
    void reportNoPermission(const QString &tool, const QStringList &serials,
                            QSet<QString> &reported);

    QSet<QString> m_adbNoPermission;
    QSet<QString> m_fastbootNoPermission;
};
