#pragma once

// Small helpers shared by the command and runner tests: the log capture,
// command entries from JSON text and devices on the three kinds of port.

#include "core/engine/flashdevice.h"
#include "tests/support/logcapture.h"
#include "json/jsonobject.h"

#include <QByteArray>
#include <QSharedPointer>
#include <QString>

// A command entry of a flash file from its JSON text; a text that does not
// parse gives an empty entry and a warning.
inline JsonObject entry(const QByteArray &text)
{
    JsonObject json;
    if (!json.loadMemory(text))
        qWarning("bad test entry %s", text.constData());
    return json;
}

enum class TestPort { Usb, Ethernet, Virtual };

// A device in `state` on a port of the given kind, known by `serial`. The USB
// port reads "1/2/2"; the Ethernet port is 192.168.42.1.
inline FlashDevicePtr makeDevice(TestPort kind, const QString &serial,
                                 FlashTypes::State state = FlashTypes::POS)
{
    using PortNumber = FlashDevice::PortNumber;
    FlashDevice::DeviceProp prop;
    prop.serial = serial;
    prop.state = state;
    switch (kind) {
    case TestPort::Usb:
        prop.port = PortNumber(Q_UINT64_C(0x0200000000002011), PortNumber::Usb2_0);
        break;
    case TestPort::Ethernet:
        prop.port = PortNumber(192, 168, 42, 1);
        break;
    case TestPort::Virtual:
        prop.port = PortNumber();
        break;
    }
    auto device = FlashDevicePtr::create(nullptr, prop, 1);
    device->setAndroidSerial(serial);
    return device;
}
