#pragma once

// FakeUsbPhones: ties the fake phones of a FakePhones world to the USB device nodes of a
// FakeSysfs tree, so the device scan finds them as it finds real ones: the node of a phone
// sits at the phone's usb_location and shows the USB ids of the phone's mode.
//
//     FakePhones world;
//     FakeSysfs sysfs;
//     sysfs.setRootForProcess();             // or hand sysfs.root() to the device manager
//     FakeUsbPhones phones(world, sysfs);
//     phones.addPhone("R1234567", "mos", "1-2");
//     phones.follow();                       // nodes follow reboots while the event loop runs
//     ... QDeviceManager finds "R1234567" in mos on port FakeUsbPhones::portOf("1-2")
//
// Ids per mode (the engine's own tables decide what they mean):
//   dnx_fw          the first pair of the firmware-download table, serial: the SoC serial
//                   (no serial file when the phone has none)
//   dnx_os          vendor 0x8087 with the dnx_os product id (FMConst::FASTBOOT_DNX_PID)
//   pos             0x18d1:0xd00d (a fastboot interface)
//   mos ros cos tos 0x18d1:0x4ee7 (an adb interface)
//   off             no node
//
// Threads: like FakePhones and FakeSysfs, use it from one thread (the test's).

#include "core/engine/flashdevice.h"
#include "tests/fakes/fakephones.h"

#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

class FakeSysfs;
class QTimer;

class FakeUsbPhones final
{
public:
    struct UsbIds
    {
        quint16 vendorId = 0;
        quint16 productId = 0;
    };

    FakeUsbPhones(FakePhones &world, FakeSysfs &sysfs);
    ~FakeUsbPhones();
    FakeUsbPhones(const FakeUsbPhones &) = delete;
    FakeUsbPhones &operator=(const FakeUsbPhones &) = delete;

    // Adds the phone to the world and its node to the tree; the phone's usbLocation
    // ("1-2.3") is required.
    bool addPhone(const FakePhones::Phone &phone);
    bool addPhone(const QString &serial, const QString &mode, const QString &usbLocation);
    // Unplugs the phone: its node goes, and the phone leaves the world.
    bool removePhone(const QString &serial);
    // Uses these ids for the phone in `mode` instead of the defaults (a phone of
    // another vendor, a download-mode pair listed by fastboot, ...).
    void setUsbIds(const QString &serial, const QString &mode, UsbIds ids);

    // Brings every node in line with its phone's mode now (a reboot changes the mode,
    // an "off" phone has no node). Returns false when a node could not be written.
    bool sync();
    // Calls sync() every `intervalMs` while the test's event loop runs; 0 stops.
    void follow(int intervalMs = 20);

    static UsbIds defaultIds(const QString &mode);
    // "1-2.3" to bus 1, ports {2, 3}; false for anything else.
    static bool parseLocation(const QString &location, int &bus, QList<int> &ports);
    // The port number the scan reports for a location (USB version unknown).
    static FlashDevice::PortNumber portOf(const QString &location);

private:
    struct Node
    {
        QString mode;
        UsbIds ids;
        std::optional<QString> serial;
        bool present = false;
    };
    struct Entry
    {
        QString location;
        QString socSerial;
        QMap<QString, UsbIds> ids; // by mode
        Node written;
    };

    Node nodeFor(const QString &serial, const Entry &entry) const;
    bool write(Entry &entry, const Node &node);

    FakePhones &m_world;
    FakeSysfs &m_sysfs;
    QMap<QString, Entry> m_phones; // by Android serial
    std::unique_ptr<QTimer> m_timer;
};
