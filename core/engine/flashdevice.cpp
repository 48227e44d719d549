#include "core/engine/flashdevice.h"

#include <QDebug>
#include <QReadLocker>
#include <QStringList>

namespace {

constexpr quint64 kAllBits = ~quint64(0);

// Nibble p(i) of the id: byte i/2, high half for even i.
unsigned nibble(quint64 id, int i)
{
    const unsigned byte = unsigned(id >> (8 * (i / 2))) & 0xffu;
    return (i % 2 == 0) ? (byte >> 4) : (byte & 0x0fu);
}

unsigned byteAt(quint64 id, int k)
{
    return unsigned(id >> (8 * k)) & 0xffu;
}

bool nibblesZero(quint64 id, int from, int to)
{
    for (int i = from; i <= to; ++i) {
        if (nibble(id, i) != 0)
            return false;
    }
    return true;
}

} // namespace

FlashDevice::PortNumber::PortNumber()
    : id(kAllBits)
    , version(UsbVersionUnknown)
{
}

FlashDevice::PortNumber::PortNumber(quint64 id, USBPortVersion version)
    : id(id)
    , version(version)
{
}

FlashDevice::PortNumber::PortNumber(uchar a, uchar b, uchar c, uchar d)
    : id(quint64(a) | (quint64(b) << 8) | (quint64(c) << 16) | (quint64(d) << 24))
    , version(UsbVersionUnknown)
{
}

bool FlashDevice::PortNumber::isVirtualPort() const
{
    return id == kAllBits;
}

FlashDevice::PortNumber::ConnectionType FlashDevice::PortNumber::getConnectionType() const
{
    if (isVirtualPort())
        return VirtualConnection;
    const int n = int(nibble(id, 15));
    if (n != 0) {
        if (n >= 14)
            return UsbConnection;
        return nibblesZero(id, n + 1, 14) ? UsbConnection : InvalidConnection;
    }
    const bool low16Zero = byteAt(id, 0) == 0 && byteAt(id, 1) == 0;
    const bool mid16Zero = byteAt(id, 2) == 0 && byteAt(id, 3) == 0;
    if (low16Zero || mid16Zero)
        return nibblesZero(id, 1, 14) ? UsbConnection : InvalidConnection;
    const bool highZero = (id >> 32) == 0;
    if (highZero && byteAt(id, 0) != 0 && byteAt(id, 3) != 0)
        return EthernetConnection;
    return InvalidConnection;
}

QString FlashDevice::PortNumber::toString() const
{
    if (isVirtualPort())
        return QStringLiteral("-1");
    const int n = int(nibble(id, 15));
    if (n != 0 || byteAt(id, 3) == 0) {
        QStringList parts{QString::number(nibble(id, 0))};
        for (int i = 1; i <= n; ++i)
            parts << QString::number(nibble(id, i) + 1);
        return parts.join(QLatin1Char('/'));
    }
    return QStringLiteral("%1.%2.%3.%4")
        .arg(byteAt(id, 0))
        .arg(byteAt(id, 1))
        .arg(byteAt(id, 2))
        .arg(byteAt(id, 3));
}

FlashDevice::FlashDevice(QDeviceManager *deviceManager, DeviceProp prop, int virtualPort)
    : state(prop.state)
    , port(prop.port)
    , virtualPort(virtualPort)
    , deviceProp(prop)
    , deviceManager(deviceManager)
{
    qDebug() << "New device created" << port.toString();
    qDebug() << "Creating FlashDevice on port " << port.toString();
}

FlashDevice::~FlashDevice()
{
    qDebug() << "Device deleted " << port.toString();
}

FlashDevice::PortNumber FlashDevice::getPort() const
{
    QReadLocker locker(&lock);
    return port;
}

int FlashDevice::getVirtualPort() const
{
    QReadLocker locker(&lock);
    return virtualPort;
}
