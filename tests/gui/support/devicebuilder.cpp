/*
 * Turns a chain of setter calls into one finished device record. The setters only store a value
 * and return the builder, so they can come in any order and a repeated call replaces the earlier
 * value, except for properties, which add up. The three port setters share one field, so the last
 * of them wins. Nothing is created before build(), which makes a new record on each call.
 */
#include "tests/gui/support/devicebuilder.h"

#include "core/flashfile/flashconfiguration.h"

DeviceBuilder::DeviceBuilder()
    : m_port(usbPortNumber({1, 2, 3}))
{}

// For {1, 2, 3} the nibbles are p0 = 1, p1 = 1, p2 = 2 and p15 = 2, so bytes 0, 1 and 7 become
// 0x11, 0x20 and 0x02 and the id is 0x0200000000002011.
FlashDevice::PortNumber
DeviceBuilder::usbPortNumber(std::initializer_list<int> path,
                             FlashDevice::PortNumber::USBPortVersion version)
{
    // Nibble p0 is the first element, p1..pn each later element minus one,
    // p15 the count of later elements; byte k holds p(2k) high, p(2k+1) low.
    Q_ASSERT(path.size() >= 1 && path.size() <= 15);
    int nibbles[16] = {};
    int index = 0;
    for (int element : path) {
        const int value = index == 0 ? element : element - 1;
        Q_ASSERT(value >= 0 && value <= 15);
        // The mask keeps a value inside its nibble even where asserts are compiled out.
        nibbles[index++] = value & 0xF;
    }
    nibbles[15] = int(path.size()) - 1;
    quint64 id = 0;
    for (int byte = 0; byte < 8; ++byte) {
        // Widened to 64 bits because the last pair is shifted by 56.
        const quint64 pair = quint64((nibbles[2 * byte] << 4) | nibbles[2 * byte + 1]);
        id |= pair << (8 * byte);
    }
    return FlashDevice::PortNumber(id, version);
}

DeviceBuilder &DeviceBuilder::port(const FlashDevice::PortNumber &port)
{
    m_port = port;
    return *this;
}

DeviceBuilder &DeviceBuilder::usbPort(std::initializer_list<int> path)
{
    m_port = usbPortNumber(path);
    return *this;
}

DeviceBuilder &DeviceBuilder::ethernetPort(uchar a, uchar b, uchar c, uchar d)
{
    m_port = FlashDevice::PortNumber(a, b, c, d);
    return *this;
}

DeviceBuilder &DeviceBuilder::slot(int virtualPort)
{
    m_slot = virtualPort;
    return *this;
}

DeviceBuilder &DeviceBuilder::mode(FlashTypes::State mode)
{
    m_mode = mode;
    return *this;
}

DeviceBuilder &DeviceBuilder::connected(bool connected)
{
    m_connected = connected;
    return *this;
}

DeviceBuilder &DeviceBuilder::flashState(FlashDevice::FlashState state)
{
    m_flashState = state;
    return *this;
}

DeviceBuilder &DeviceBuilder::androidSerial(const QString &serial)
{
    m_androidSerial = serial;
    return *this;
}

DeviceBuilder &DeviceBuilder::socSerial(const QString &serial)
{
    m_socSerial = serial;
    return *this;
}

DeviceBuilder &DeviceBuilder::spid(const Spid &spid)
{
    m_spid = spid;
    return *this;
}

DeviceBuilder &DeviceBuilder::property(const QString &key, const QString &value)
{
    // Repeated keys are kept; build() sets them in the order they were added.
    m_properties.append(qMakePair(key, value));
    return *this;
}

DeviceBuilder &DeviceBuilder::battery(int level)
{
    m_battery = level;
    return *this;
}

DeviceBuilder &DeviceBuilder::runner(const FlashConfigurationPtr &configuration, quint64 done,
                                     quint64 total)
{
    // This flag alone decides whether build() makes a runner, whatever the configuration is.
    m_hasRunner = true;
    m_configuration = configuration;
    m_done = done;
    m_total = total;
    return *this;
}

FlashDevicePtr DeviceBuilder::build() const
{
    // A serial that was set wins in dnx_fw too, even an empty one; only an unset serial takes the
    // default.
    const QString android = m_androidSerial.value_or(
        m_mode == FlashTypes::DNX_FW ? QString() : QStringLiteral("SERIAL0"));
    FlashDevice::DeviceProp prop;
    prop.port = m_port;
    prop.state = m_mode;
    prop.serial = m_mode == FlashTypes::DNX_FW ? m_socSerial : android;
    prop.vendorName = m_spid.vendor;
    prop.productName = m_spid.product_line;
    const FlashDevicePtr device = FlashDevicePtr::create(nullptr, prop, m_slot);
    device->setAndroidSerial(android);
    device->setSocSerial(m_socSerial);
    device->setSpid(m_spid);
    device->setConnected(m_connected);
    device->setBatteryLevel(m_battery);
    for (const auto &property : m_properties)
        device->setAndroidDeviceProperty(property.first, property.second);
    if (m_hasRunner) {
        // Before the flash state: a flashing record keeps the runner it has.
        const auto runner = QSharedPointer<FlashRunner>::create(FlashDevicePtr(), m_configuration);
        runner->setConfigurationProgression(m_done, m_total);
        device->setFlashFile(runner);
    }
    device->setFlashState(m_flashState);
    return device;
}
