/*
 * Keeps the nodes of a fake USB tree in step with the modes of the fake phones. Adding a phone,
 * overriding its ids and sync() all take one path: nodeFor() works out the node that the phone's
 * present mode calls for, and write() compares it with the node last written and touches the tree
 * only on a difference. That remembered node changes only after a successful write, so a failed
 * one is tried again at the next sync().
 */
#include "tests/core/engine/fakeusbphones.h"

#include "core/engine/qdevicemanager.h"
#include "core/runtime/fmconst.h"
#include "platform/usbscan/usbscan.h"
#include "tests/platform/fakesysfs/fakesysfs.h"

#include <QRegularExpression>
#include <QTimer>

FakeUsbPhones::FakeUsbPhones(FakePhones &world, FakeSysfs &sysfs)
    : m_world(world)
    , m_sysfs(sysfs)
{}

// Defined here because the header only forward-declares QTimer, and destroying the unique_ptr
// needs the complete type.
FakeUsbPhones::~FakeUsbPhones() = default;

FakeUsbPhones::UsbIds FakeUsbPhones::defaultIds(const QString &mode)
{
    if (mode == QLatin1String("dnx_fw")) {
        const QDeviceManager::UsbIds first = QDeviceManager::downloadModeIds().first();
        return {first.vendorId, first.productId};
    }
    if (mode == QLatin1String("dnx_os"))
        return {0x8087, quint16(FMConst::FASTBOOT_DNX_PID.toUInt(nullptr, 16))};
    if (mode == QLatin1String("pos"))
        return {0x18d1, 0xd00d};
    return {0x18d1, 0x4ee7};
}

bool FakeUsbPhones::parseLocation(const QString &location, int &bus, QList<int> &ports)
{
    // "1-2.3" captures "1" and "2.3"; "1-" and "1-2." do not match. Both outputs are set only
    // after a match, so a bad location leaves the caller's values alone.
    static const QRegularExpression re(QStringLiteral("^(\\d+)-(\\d+(?:\\.\\d+)*)$"));
    const QRegularExpressionMatch match = re.match(location);
    if (!match.hasMatch())
        return false;
    bus = match.captured(1).toInt();
    ports.clear();
    for (const QString &port : match.captured(2).split(QLatin1Char('.')))
        ports << port.toInt();
    return true;
}

FlashDevice::PortNumber FakeUsbPhones::portOf(const QString &location)
{
    int bus = 0;
    QList<int> ports;
    if (!parseLocation(location, bus, ports))
        return FlashDevice::PortNumber();
    // The bus leads the list, so "1-2.3" is packed as {1, 2, 3}.
    const std::optional<quint64> id = UsbScan::packLocation(QList<int>{bus} + ports);
    return id ? FlashDevice::PortNumber(*id, FlashDevice::PortNumber::UsbVersionUnknown)
              : FlashDevice::PortNumber();
}

bool FakeUsbPhones::addPhone(const FakePhones::Phone &phone)
{
    int bus = 0;
    QList<int> ports;
    // The location is checked first, so a bad one never puts a phone into the world.
    if (!parseLocation(phone.usbLocation, bus, ports) || !m_world.addPhone(phone))
        return false;
    Entry &entry = m_phones[phone.serial];
    entry.location = phone.usbLocation;
    entry.socSerial = phone.socSerial;
    entry.written = Node();
    return write(entry, nodeFor(phone.serial, entry));
}

bool FakeUsbPhones::addPhone(const QString &serial, const QString &mode, const QString &usbLocation)
{
    FakePhones::Phone phone;
    phone.serial = serial;
    phone.mode = mode;
    phone.usbLocation = usbLocation;
    return addPhone(phone);
}

bool FakeUsbPhones::removePhone(const QString &serial)
{
    const auto it = m_phones.find(serial);
    if (it == m_phones.end())
        return false;
    // An empty Node means "not present", so a node written earlier is removed. This has to come
    // before the erase, as the entry holds the location.
    bool ok = write(*it, Node());
    m_phones.erase(it);
    return m_world.removePhone(serial) && ok;
}

void FakeUsbPhones::setUsbIds(const QString &serial, const QString &mode, UsbIds ids)
{
    const auto it = m_phones.find(serial);
    if (it == m_phones.end())
        return;
    it->ids.insert(mode, ids);
    write(*it, nodeFor(serial, *it));
}

FakeUsbPhones::Node FakeUsbPhones::nodeFor(const QString &serial, const Entry &entry) const
{
    Node node;
    node.mode = m_world.mode(serial);
    if (node.mode.isEmpty() || node.mode == QLatin1String("off"))
        return node;
    node.present = true;
    node.ids = entry.ids.value(node.mode, defaultIds(node.mode));
    // Without a SoC serial the optional stays unset, which write() tells apart from an empty
    // serial.
    if (node.mode == QLatin1String("dnx_fw")) {
        if (!entry.socSerial.isEmpty())
            node.serial = entry.socSerial;
    } else {
        node.serial = serial;
    }
    return node;
}

bool FakeUsbPhones::write(Entry &entry, const Node &node)
{
    const Node &old = entry.written;
    // The mode counts too because it is part of the product string: going from mos to ros keeps
    // the default ids and the serial, yet the node is written anew.
    if (old.present == node.present && old.mode == node.mode &&
        old.ids.vendorId == node.ids.vendorId && old.ids.productId == node.ids.productId &&
        old.serial == node.serial)
        return true;
    int bus = 0;
    QList<int> ports;
    parseLocation(entry.location, bus, ports);
    bool ok = true;
    if (node.present) {
        FakeUsbDevice device;
        device.bus = bus;
        device.ports = ports;
        device.vendorId = node.ids.vendorId;
        device.productId = node.ids.productId;
        device.serial = node.serial;
        device.manufacturer = QStringLiteral("Fakephone Inc.");
        device.product = QStringLiteral("Fakephone (%1)").arg(node.mode);
        ok = !m_sysfs.addDevice(device).isEmpty();
    } else if (old.present) {
        ok = m_sysfs.removeNode(FakeSysfs::nodeName(bus, ports));
    }
    if (ok)
        entry.written = node;
    return ok;
}

bool FakeUsbPhones::sync()
{
    bool ok = true;
    // write() stands left of the &&, so one failure does not keep the other phones from being
    // updated.
    for (auto it = m_phones.begin(); it != m_phones.end(); ++it)
        ok = write(*it, nodeFor(it.key(), *it)) && ok;
    return ok;
}

void FakeUsbPhones::follow(int intervalMs)
{
    if (intervalMs <= 0) {
        m_timer.reset();
        return;
    }
    if (!m_timer) {
        m_timer = std::make_unique<QTimer>();
        // Connected only when the timer is created, so a later follow() call changes the interval
        // without doubling the sync() calls.
        QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(), [this] { sync(); });
    }
    m_timer->start(intervalMs);
}
