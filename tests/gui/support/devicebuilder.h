#pragma once

// Builds the engine's device records for window tests, in the state a test
// needs, without an engine or a device scan:
//
//     const FlashDevicePtr device = DeviceBuilder()
//                                       .usbPort({1, 4})
//                                       .mode(FlashTypes::MOS)
//                                       .androidSerial(QStringLiteral("ABC"))
//                                       .battery(57)
//                                       .runner(configuration, 2, 5)
//                                       .flashState(FlashDevice::Flashing)
//                                       .build();
//
// Defaults: USB port 1/2/3 (USB 2.0), slot 0, mode mos, connected, idle,
// Android serial "SERIAL0" (a device in dnx_fw gets none), no SoC serial, an
// empty SPID, no properties, no battery level (-1), no runner.
//
// The runner is made on the chosen configuration without a device of its own,
// so the record and its runner hold no reference cycle and are freed with the
// test's last reference; a test that needs a cancel to reach the device goes
// through the engine (EngineHarness) instead.

#include "core/engine/flashdevice.h"
#include "core/engine/flashrunner.h"
#include "core/runtime/flashtypes.h"

#include <QList>
#include <QPair>
#include <QString>

#include <initializer_list>
#include <optional>

class DeviceBuilder
{
public:
    DeviceBuilder();

    // A USB location given as its path ({1, 4, 2} is port "1/4/2"); one to
    // fifteen elements, the first up to 15 and the others 1 to 16.
    static FlashDevice::PortNumber usbPortNumber(
        std::initializer_list<int> path,
        FlashDevice::PortNumber::USBPortVersion version = FlashDevice::PortNumber::Usb2_0);

    DeviceBuilder &port(const FlashDevice::PortNumber &port);
    DeviceBuilder &usbPort(std::initializer_list<int> path);
    DeviceBuilder &ethernetPort(uchar a, uchar b, uchar c, uchar d);
    DeviceBuilder &slot(int virtualPort);
    DeviceBuilder &mode(FlashTypes::State mode);
    DeviceBuilder &connected(bool connected);
    DeviceBuilder &flashState(FlashDevice::FlashState state);
    DeviceBuilder &androidSerial(const QString &serial);
    DeviceBuilder &socSerial(const QString &serial);
    DeviceBuilder &spid(const Spid &spid);
    // One polled Android property (keys of FlashDevice::Property_Keys).
    DeviceBuilder &property(const QString &key, const QString &value);
    DeviceBuilder &battery(int level);
    // A flash runner on `configuration` that reports `done` of `total`.
    DeviceBuilder &runner(const FlashConfigurationPtr &configuration, quint64 done = 0,
                          quint64 total = 0);

    FlashDevicePtr build() const;

private:
    FlashDevice::PortNumber m_port;
    int m_slot = 0;
    FlashTypes::State m_mode = FlashTypes::MOS;
    bool m_connected = true;
    FlashDevice::FlashState m_flashState = FlashDevice::Idle;
    std::optional<QString> m_androidSerial;
    QString m_socSerial;
    Spid m_spid;
    QList<QPair<QString, QString>> m_properties;
    int m_battery = -1;
    bool m_hasRunner = false;
    FlashConfigurationPtr m_configuration;
    quint64 m_done = 0;
    quint64 m_total = 0;
};
