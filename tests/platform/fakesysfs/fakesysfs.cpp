/*
 * Builds a folder tree that looks like the USB device list of Linux sysfs, for a scanner that is
 * pointed at it through an environment variable. The add methods turn their input into attribute
 * files and hand them to publish, which writes a complete node in a staging folder and then moves
 * it into the tree in one rename. Removal goes the other way, out to staging and then deleted, so
 * a reader does not meet half-written or half-deleted nodes. Both steps need staging and tree on
 * one file system.
 */
#include "tests/platform/fakesysfs/fakesysfs.h"

#include "platform/usbscan/usbscan.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QSaveFile>

#include <cstdio>
#include <fcntl.h>

namespace {

QByteArray line(const QString &text)
{
    return text.toUtf8() + '\n';
}

// Four lower-case hex digits and a newline, padded with zeros: 0x0002 gives "0002".
QByteArray hexId(quint16 id)
{
    return QByteArray::number(id, 16).rightJustified(4, '0') + '\n';
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

bool renamePath(const QString &from, const QString &to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// Swaps two folders in one step, so a node being replaced is never missing for a reader.
bool exchangePaths(const QString &a, const QString &b)
{
    // Both paths have to exist for an exchange. It also fails on file systems that lack the
    // operation, which publish handles.
    return ::renameat2(AT_FDCWD, QFile::encodeName(a).constData(), AT_FDCWD,
                       QFile::encodeName(b).constData(), RENAME_EXCHANGE) == 0;
}

} // namespace

FakeSysfs::FakeSysfs()
    : m_temporary(std::make_unique<QTemporaryDir>())
{
    if (!m_temporary->isValid())
        return;
    m_root = m_temporary->filePath(QStringLiteral("devices"));
    m_staging = m_temporary->filePath(QStringLiteral("staging"));
    m_valid = QDir().mkpath(m_root) && QDir().mkpath(m_staging);
}

// The cleaned path has no trailing slash, so the suffix below names a sibling: "/tmp/x/" gives
// "/tmp/x.fakesysfs-staging", not a folder inside the tree.
FakeSysfs::FakeSysfs(const QString &root)
    : m_root(QDir::cleanPath(QDir(root).absolutePath()))
{
    // Beside the tree, so renames stay on one file system.
    m_staging = m_root + QStringLiteral(".fakesysfs-staging");
    m_valid = QDir().mkpath(m_root) && QDir().mkpath(m_staging);
}

FakeSysfs::~FakeSysfs()
{
    if (m_temporary)
        return; // the temporary folder goes with everything in it
    // In a folder given by the caller, only nodes added through this object are removed; the root
    // itself stays. This comes before the staging folder is deleted, because removeNode moves
    // nodes into it.
    clear();
    QDir(m_staging).removeRecursively();
}

// Bus 1 with ports 2 and 3 gives "1-2.3"; addDevice writes the port part, "2.3", as devpath.
QString FakeSysfs::nodeName(int bus, const QList<int> &ports)
{
    QStringList parts;
    for (int port : ports)
        parts.append(QString::number(port));
    return QString::number(bus) + u'-' + parts.join(u'.');
}

QString FakeSysfs::addDevice(const FakeUsbDevice &device)
{
    const QString node = nodeName(device.bus, device.ports);
    QStringList path;
    for (int port : device.ports)
        path.append(QString::number(port));
    QList<std::pair<QString, QByteArray>> attributes = {
        {QStringLiteral("busnum"), QByteArray::number(device.bus) + '\n'},
        {QStringLiteral("devnum"), QByteArray::number(m_sequence + 2) + '\n'},
        {QStringLiteral("devpath"), line(path.join(u'.'))},
        {QStringLiteral("idVendor"), hexId(device.vendorId)},
        {QStringLiteral("idProduct"), hexId(device.productId)},
        {QStringLiteral("speed"), line(device.speed)},
    };
    // An unset optional leaves the file out, while an empty string writes a file holding just a
    // newline.
    if (device.serial)
        attributes.append({QStringLiteral("serial"), line(*device.serial)});
    if (device.manufacturer)
        attributes.append({QStringLiteral("manufacturer"), line(*device.manufacturer)});
    if (device.product)
        attributes.append({QStringLiteral("product"), line(*device.product)});
    return publish(node, attributes) ? node : QString();
}

QString FakeSysfs::addDevice(int bus, const QList<int> &ports, quint16 vendorId, quint16 productId,
                             const std::optional<QString> &serial)
{
    FakeUsbDevice device;
    device.bus = bus;
    device.ports = ports;
    device.vendorId = vendorId;
    device.productId = productId;
    device.serial = serial;
    return addDevice(device);
}

bool FakeSysfs::addRootHub(int bus)
{
    return publish(QStringLiteral("usb%1").arg(bus),
                   {{QStringLiteral("busnum"), QByteArray::number(bus) + '\n'},
                    {QStringLiteral("devnum"), QByteArrayLiteral("1\n")},
                    {QStringLiteral("devpath"), QByteArrayLiteral("0\n")},
                    {QStringLiteral("idVendor"), hexId(0x1d6b)},
                    {QStringLiteral("idProduct"), hexId(0x0002)},
                    {QStringLiteral("speed"), QByteArrayLiteral("480\n")},
                    {QStringLiteral("manufacturer"), QByteArrayLiteral("Linux 6.1.0 xhci-hcd\n")},
                    {QStringLiteral("product"), QByteArrayLiteral("xHCI Host Controller\n")},
                    {QStringLiteral("serial"), QByteArrayLiteral("0000:00:14.0\n")}});
}

// Configuration 1, interface 0 of "1-2" becomes "1-2:1.0", a folder beside the device, not inside
// it. The interface number is written as two hex digits, so 10 becomes "0a". The device node need
// not exist.
bool FakeSysfs::addInterface(const QString &deviceNode, int configuration, int interface)
{
    const QString node =
        QStringLiteral("%1:%2.%3").arg(deviceNode).arg(configuration).arg(interface);
    return publish(node, {{QStringLiteral("bInterfaceNumber"),
                           QByteArray::number(interface, 16).rightJustified(2, '0') + '\n'},
                          {QStringLiteral("bInterfaceClass"), QByteArrayLiteral("ff\n")}});
}

bool FakeSysfs::addRawNode(const QString &node,
                           const QList<std::pair<QString, QByteArray>> &attributes)
{
    return publish(node, attributes);
}

bool FakeSysfs::publish(const QString &node,
                        const QList<std::pair<QString, QByteArray>> &attributes)
{
    // A slash would place the node somewhere other than directly under the root.
    if (!m_valid || node.isEmpty() || node.contains(u'/'))
        return false;
    // A fresh number for each try keeps staging names from colliding within this object.
    const QString staged = m_staging + QStringLiteral("/node-%1").arg(++m_sequence);
    if (!QDir().mkpath(staged))
        return false;
    for (const auto &[name, content] : attributes) {
        if (!writeFile(staged + u'/' + name, content)) {
            QDir(staged).removeRecursively();
            return false;
        }
    }
    const QString target = m_root + u'/' + node;
    bool placed = false;
    if (QFileInfo::exists(target)) {
        // After a successful exchange the staged path holds the old node, which the cleanup below
        // deletes.
        placed = exchangePaths(staged, target);
        if (!placed) {
            // A file system without exchange: the node is missing for a moment.
            QDir(target).removeRecursively();
            placed = renamePath(staged, target);
        }
    } else {
        placed = renamePath(staged, target);
    }
    QDir(staged).removeRecursively(); // the old node after an exchange, or a failed stage
    // A replaced node is already listed, so it keeps its single entry.
    if (placed && !m_added.contains(node))
        m_added.append(node);
    return placed;
}

// The rename makes the whole node vanish at once; deleting in place would show a reader a node
// losing its files. It fails if the node does not exist. Interface nodes are separate folders and
// stay until removed by name.
bool FakeSysfs::removeNode(const QString &node)
{
    if (!m_valid || node.isEmpty() || node.contains(u'/'))
        return false;
    const QString gone = m_staging + QStringLiteral("/removed-%1").arg(++m_sequence);
    if (!renamePath(m_root + u'/' + node, gone))
        return false;
    m_added.removeAll(node);
    return QDir(gone).removeRecursively();
}

void FakeSysfs::clear()
{
    // removeNode takes names out of m_added, so the loop walks a copy.
    const QStringList added = m_added;
    for (const QString &node : added)
        removeNode(node);
}

bool FakeSysfs::setAttribute(const QString &node, const QString &attribute,
                             const QByteArray &content)
{
    const QString dir = m_root + u'/' + node;
    if (!m_valid || !QFileInfo(dir).isDir())
        return false;
    // QSaveFile writes to a temporary file and renames it on commit, so a reader gets the old
    // value or the whole new one. The content is stored as given, so the caller supplies the
    // newline; a missing attribute is created.
    QSaveFile file(dir + u'/' + attribute);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() &&
           file.commit();
}

bool FakeSysfs::removeAttribute(const QString &node, const QString &attribute)
{
    return m_valid && QFile::remove(m_root + u'/' + node + u'/' + attribute);
}

QStringList FakeSysfs::nodes() const
{
    // Reads the folder, not m_added, so nodes put there by other means are listed as well.
    return QDir(m_root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

// Changes this process's environment, which child processes started later inherit; applyTo changes
// only the environment object it is given.
void FakeSysfs::setRootForProcess() const
{
    qputenv(UsbScan::kRootEnvironmentVariable, QFile::encodeName(m_root));
}

void FakeSysfs::applyTo(QProcessEnvironment &environment) const
{
    environment.insert(QString::fromLatin1(UsbScan::kRootEnvironmentVariable), m_root);
}
