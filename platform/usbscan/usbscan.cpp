#include "platform/usbscan/usbscan.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// sysfs attributes fit one page; descriptor strings are far shorter. Anything longer is not
// a kernel attribute, and reading on would only cost time.
constexpr qsizetype kMaxAttributeSize = 4096;

// One attribute of one node, read relative to the open root so a pass builds no absolute
// paths. The kernel ends each value with one line feed, which is dropped; a descriptor text
// keeps any other white space it has, and ends at a NUL byte. Missing or unreadable (a folder,
// a FIFO): nothing.
std::optional<QByteArray> readAttribute(int rootFd, const QByteArray &node, const char *name)
{
    const QByteArray path = node + '/' + name;
    // O_NONBLOCK: a FIFO in a fake tree must not hang the scan thread.
    const int fd = ::openat(rootFd, path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    QByteArray data(kMaxAttributeSize, Qt::Uninitialized);
    qsizetype used = 0;
    bool failed = false;
    while (used < kMaxAttributeSize) {
        const ssize_t n = ::read(fd, data.data() + used, size_t(kMaxAttributeSize - used));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failed = true;
            break;
        }
        if (n == 0)
            break;
        used += n;
    }
    ::close(fd);
    if (failed)
        return std::nullopt;
    data.truncate(used);
    const qsizetype nul = data.indexOf('\0');
    if (nul >= 0)
        data.truncate(nul);
    if (data.endsWith('\n'))
        data.chop(1);
    return data;
}

std::optional<quint16> parseHexId(const std::optional<QByteArray> &text)
{
    if (!text)
        return std::nullopt;
    const QByteArray t = text->trimmed();
    if (t.isEmpty() || t.size() > 4)
        return std::nullopt;
    bool ok = false;
    const uint value = t.toUInt(&ok, 16);
    if (!ok || value > 0xffff)
        return std::nullopt;
    return quint16(value);
}

std::optional<int> parseDecimal(const QByteArray &text, int lowest, int highest)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok || value < lowest || value > highest)
        return std::nullopt;
    return value;
}

// "2.3" (the ports below the root hub) to {2, 3}. The root hub's own "0" and anything
// malformed give nothing.
std::optional<QList<int>> parseDevPath(const QByteArray &text)
{
    const QByteArray t = text.trimmed();
    if (t.isEmpty() || t == "0")
        return std::nullopt;
    QList<int> ports;
    for (const QByteArray &part : t.split('.')) {
        // USB hubs number their ports 1 to 255.
        const std::optional<int> port = parseDecimal(part, 1, 255);
        if (!port)
            return std::nullopt;
        ports.append(*port);
    }
    return ports;
}

QString textOf(const std::optional<QByteArray> &bytes)
{
    return bytes ? QString::fromUtf8(*bytes) : QString();
}

// Interfaces ("1-2:1.0") and root hubs ("usb1") are listed beside the devices; hidden
// entries are never kernel nodes.
bool isDeviceNodeName(const char *name)
{
    return name[0] != '.' && std::strncmp(name, "usb", 3) != 0 && std::strchr(name, ':') == nullptr;
}

} // namespace

QString UsbScan::effectiveRoot(const QString &root)
{
    if (!root.isEmpty())
        return root;
    const QString fromEnvironment = qEnvironmentVariable(kRootEnvironmentVariable);
    return fromEnvironment.isEmpty() ? QString::fromLatin1(kDefaultRoot) : fromEnvironment;
}

int UsbScan::versionIndexFromSpeed(const QString &speed)
{
    bool ok = false;
    const double mbps = speed.trimmed().toDouble(&ok);
    if (!ok || !(mbps > 0))
        return kUnknownVersionIndex;
    if (mbps <= 12)
        return 0;
    if (mbps <= 480)
        return 1;
    if (mbps >= 5000)
        return 2;
    return kUnknownVersionIndex;
}

std::optional<quint64> UsbScan::packLocation(const QList<int> &path)
{
    if (path.isEmpty() || path.size() > 15)
        return std::nullopt;
    const auto nibbleShift = [](int i) { return 8 * (i / 2) + (i % 2 == 0 ? 4 : 0); };
    if (path.first() < 0 || path.first() > 15)
        return std::nullopt;
    quint64 id = quint64(path.first()) << nibbleShift(0);
    for (int i = 1; i < path.size(); ++i) {
        const int port = path.at(i);
        if (port < 1 || port > 16)
            return std::nullopt;
        id |= quint64(port - 1) << nibbleShift(i);
    }
    id |= quint64(path.size() - 1) << nibbleShift(15);
    return id;
}

QList<UsbDeviceRecord> UsbScan::scanUsbDevices(const QString &root, const LogCallback &log)
{
    QList<UsbDeviceRecord> records;
    const QString rootPath = effectiveRoot(root);
    const QByteArray encodedRoot = QFile::encodeName(rootPath);
    const int rootFd = ::open(encodedRoot.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = rootFd >= 0 ? ::fdopendir(rootFd) : nullptr;
    if (!dir) {
        const int error = errno;
        if (rootFd >= 0)
            ::close(rootFd);
        if (log)
            log(QStringLiteral("cannot list %1: %2")
                    .arg(rootPath, QString::fromLocal8Bit(std::strerror(error))));
        return records;
    }

    const auto skip = [&log](const QByteArray &node, const char *why) {
        if (log)
            log(QStringLiteral("%1: %2, skipped").arg(QString::fromUtf8(node), QLatin1String(why)));
    };

    while (const dirent *entry = ::readdir(dir)) {
        if (!isDeviceNodeName(entry->d_name))
            continue;
        const QByteArray node(entry->d_name);
        const std::optional<QByteArray> busText = readAttribute(rootFd, node, "busnum");
        const std::optional<QByteArray> devPathText = readAttribute(rootFd, node, "devpath");
        if (!busText && !devPathText)
            continue; // not a device node at all (a stray file)
        const std::optional<int> bus = busText ? parseDecimal(*busText, 0, 0xffff) : std::nullopt;
        if (!bus) {
            skip(node, "no readable bus number");
            continue;
        }
        if (devPathText && devPathText->trimmed() == "0")
            continue; // a root hub under another name
        const std::optional<QList<int>> ports =
            devPathText ? parseDevPath(*devPathText) : std::nullopt;
        if (!ports) {
            skip(node, "no readable device path");
            continue;
        }
        const std::optional<quint16> vendorId = parseHexId(readAttribute(rootFd, node, "idVendor"));
        const std::optional<quint16> productId =
            parseHexId(readAttribute(rootFd, node, "idProduct"));
        if (!vendorId || !productId) {
            skip(node, "no readable vendor or product id");
            continue;
        }

        UsbDeviceRecord record;
        record.sysName = QString::fromUtf8(node);
        record.locationPath.reserve(ports->size() + 1);
        record.locationPath.append(*bus);
        record.locationPath.append(*ports);
        record.locationId = packLocation(record.locationPath);
        if (!record.locationId && log)
            log(QStringLiteral("%1: location does not fit a port number").arg(record.sysName));
        const std::optional<QByteArray> speed = readAttribute(rootFd, node, "speed");
        record.versionIndex =
            speed ? versionIndexFromSpeed(QString::fromLatin1(*speed)) : kUnknownVersionIndex;
        if (const std::optional<QByteArray> serial = readAttribute(rootFd, node, "serial"))
            record.serial = QString::fromUtf8(*serial);
        record.vendorId = *vendorId;
        record.productId = *productId;
        record.manufacturer = textOf(readAttribute(rootFd, node, "manufacturer"));
        record.product = textOf(readAttribute(rootFd, node, "product"));
        records.append(std::move(record));
    }
    ::closedir(dir); // closes rootFd too

    std::sort(records.begin(), records.end(),
              [](const UsbDeviceRecord &a, const UsbDeviceRecord &b) {
                  return a.locationPath < b.locationPath;
              });
    return records;
}
