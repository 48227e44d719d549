#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>

// One USB device as the scan lists it. Interfaces and root hubs are never listed.
struct UsbDeviceRecord
{
    // Kernel name of the device node ("1-2.3"); only for log lines.
    QString sysName;
    // Bus number first, then the port numbers from the root hub down: "1-2.3" is {1, 2, 3}.
    QList<int> locationPath;
    // The location packed as a port number id (see UsbScan::packLocation); empty when the
    // path does not fit one (bus above 15, port above 16, more than 14 hops).
    std::optional<quint64> locationId;
    // 0 USB 1.1 (1.5 and 12 Mbit/s), 1 USB 2.0 (480), 2 USB 3.x (5000 and above),
    // UsbScan::kUnknownVersionIndex when the speed is missing or unreadable.
    int versionIndex = -1;
    // Empty when the device reports no serial number; an empty text is a reported one.
    std::optional<QString> serial;
    quint16 vendorId = 0;
    quint16 productId = 0;
    // First and second descriptive texts (manufacturer and product strings); empty when the
    // device reports none.
    QString manufacturer;
    QString product;
};

// Lists the USB devices attached to this machine from the kernel's sysfs tree
// (/sys/bus/usb/devices). A pass lists one folder and reads a few small files per device,
// starts no process and holds no state, so it may run every period from any thread.
namespace UsbScan {

inline constexpr int kUnknownVersionIndex = -1;
inline constexpr char kDefaultRoot[] = "/sys/bus/usb/devices";
// Points every scan of a process at another tree, so that tests of whole programs can hand
// them a fake one.
inline constexpr char kRootEnvironmentVariable[] = "BRIMWELL_SYSFS_USB_ROOT";

// Receives one line per device node that is skipped for unreadable or malformed values, and
// one when the root cannot be listed.
using LogCallback = std::function<void(const QString &text)>;

// The root a scan with `root` reads: `root` when given, else the environment variable when
// set and not empty, else kDefaultRoot.
QString effectiveRoot(const QString &root = QString());

// Every USB device below the root, ordered by location path. A root that cannot be listed
// gives an empty list (and a line to `log`). A node without readable bus number, device path,
// vendor id or product id is skipped.
QList<UsbDeviceRecord> scanUsbDevices(const QString &root = QString(),
                                      const LogCallback &log = LogCallback());

// The version index for the text of a sysfs "speed" file ("1.5", "12", "480", "5000", ...).
int versionIndexFromSpeed(const QString &speed);

// Packs a location path into a port number id: eight bytes, byte 0 least significant, each
// byte holding two nibbles, the high one first (p0 is the high half of byte 0). p0 is the bus
// (0 to 15), p1 ... pn the ports minus one (ports 1 to 16), p15 the count n of ports
// (at most 14). {1, 2, 3} packs to the bytes 11 20 00 00 00 00 00 02.
std::optional<quint64> packLocation(const QList<int> &path);

} // namespace UsbScan
