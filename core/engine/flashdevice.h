#pragma once

#include "core/runtime/flashtypes.h"

#include <QObject>
#include <QReadWriteLock>
#include <QSharedPointer>
#include <QString>

class QDeviceManager;

// The engine's record of one device. Every field is guarded by `lock`; getters
// take it for reading and may be called from any thread.
class FlashDevice final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FlashDevice)

public:
    // Where a device is attached: a USB location, an IPv4 address or the virtual
    // port of a device that has no physical place yet. A plain value.
    //
    // Layout of the 64-bit id: bytes 0 (least significant) to 7; nibbles p0 to
    // p15 in byte order, the high nibble of each byte first (byte k holds p(2k)
    // high and p(2k+1) low).
    //  - virtual port: all 64 bits set;
    //  - USB location: p15 = n, the number of path elements after the first;
    //    p0 = the first element; p1..pn = each following element minus one;
    //    p(n+1)..p14 zero;
    //  - IPv4 a.b.c.d: bytes 0..3 = a, b, c, d; bytes 4..7 zero.
    class PortNumber
    {
    public:
        enum USBPortVersion : qint32 {
            UsbVersionUnknown = 0,
            Usb1_1 = 1,
            Usb2_0 = 2,
            Usb3_0 = 3
        };

        enum ConnectionType : qint32 {
            InvalidConnection = 0,
            UsbConnection = 1,
            EthernetConnection = 2,
            VirtualConnection = 3
        };

        // The virtual port.
        PortNumber();
        PortNumber(quint64 id, USBPortVersion version);
        // The Ethernet port of a.b.c.d.
        PortNumber(uchar a, uchar b, uchar c, uchar d);

        ConnectionType getConnectionType() const;
        bool isVirtualPort() const;
        quint64 uniqueId() const { return id; }
        USBPortVersion getUSBVersion() const { return version; }

        // "-1" for the virtual port, the dotted address for an Ethernet port,
        // otherwise the USB location's numbers joined by "/".
        QString toString() const;

    private:
        quint64 id;
        USBPortVersion version;
    };

    // One scan result: what the scanner learnt about the device on one port.
    struct DeviceProp
    {
        QString vendorId;
        QString productId;
        QString serial;
        QString vendorName;
        QString productName;
        PortNumber port;
        bool useDownloaderReboot = false;
        FlashTypes::State state = FlashTypes::DNX_FW;
    };

    // `virtualPort` is the slot number (-1 for the blank-phone device); it is
    // also the device's log channel. The device manager is not owned.
    FlashDevice(QDeviceManager *deviceManager, DeviceProp prop, int virtualPort);
    ~FlashDevice() override;

    PortNumber getPort() const;
    // The slot number.
    int getVirtualPort() const;

private:
    FlashTypes::State state;
    PortNumber port;
    int virtualPort;
    DeviceProp deviceProp;
    mutable QReadWriteLock lock;
    QDeviceManager *deviceManager;
};

using FlashDevicePtr = QSharedPointer<FlashDevice>;
