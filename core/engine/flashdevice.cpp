/*
 * Keeps the record of one device and encodes the place where it is attached as a 64-bit id.
 * PortNumber packs a USB path, an IPv4 address or the virtual port into that id, and classifies
 * and prints it by looking at single bytes and nibbles. FlashDevice starts from one scan result
 * and is then changed piece by piece through setters, each of which takes the same read-write
 * lock. Flash state changes are stored under the lock and signalled after it is released. Waits
 * copy the port out first and then block in the device manager, so the record stays usable
 * meanwhile.
 */
#include "core/engine/flashdevice.h"

#include "core/engine/flashrunner.h"
#include "core/engine/qdevicemanager.h"

#include <QDebug>
#include <QStringList>

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace {

// The id of the virtual port. Its p15 is 15, so it would also pass for a long USB path; code that
// decodes an id tests for this value first.
constexpr quint64 kAllBits = ~quint64(0);

// Nibble p(i) of the id: byte i/2, high half for even i.
unsigned nibble(quint64 id, int i)
{
    // Two nibbles share a byte, so i / 2 picks the byte. For i = 15 that is byte 7, low half,
    // where the USB layout keeps its element count.
    const unsigned byte = unsigned(id >> (8 * (i / 2))) & 0xffu;
    return (i % 2 == 0) ? (byte >> 4) : (byte & 0x0fu);
}

unsigned byteAt(quint64 id, int k)
{
    return unsigned(id >> (8 * k)) & 0xffu;
}

// Gives 0 to 15, or -1 for any other character. Comparing the whole UTF-16 unit keeps digits of
// other scripts from being accepted.
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Registered before main() so that queued signals can carry them by name.
[[maybe_unused]] const bool registeredMetaTypes = [] {
    qRegisterMetaType<FlashDevice::PortNumber>("FlashDevice::PortNumber");
    qRegisterMetaType<FlashDevicePtr>("FlashDevicePtr");
    qRegisterMetaType<FlashDevicePtr *>("FlashDevicePtr*");
    qRegisterMetaType<FlashDevice::FlashState>("FlashDevice::FlashState");
    qRegisterMetaType<FlashTypes::State>("FlashTypes::State");
    qRegisterMetaType<FlashDevice::DeviceProp>("FlashDevice::DeviceProp");
    qRegisterMetaType<Spid>("Spid");
    return true;
}();

// Both ends are included. An empty range (from greater than to) counts as zero.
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

FlashDevice::PortNumber::PortNumber(const QString &text, USBPortVersion version)
    : id(0)
    , version(version)
{
    for (int k = 0; k < 8; ++k) {
        if (text.size() < 2 * k + 2)
            break;
        const int high = hexDigit(text.at(2 * k));
        const int low = hexDigit(text.at(2 * k + 1));
        // A bad pair skips only its own byte, and later pairs are still read. Text that is too
        // short ends the loop instead, since no later pair can exist either.
        if (high < 0 || low < 0)
            continue;
        // The pair is widened to 64 bits first because the shift goes up to 56, more than an int
        // can take.
        id |= quint64((high << 4) | low) << (8 * k);
    }
}

QString FlashDevice::PortNumber::getUSBVersionString() const
{
    switch (version) {
    case Usb1_1:
        return QStringLiteral("USB 1.1");
    case Usb2_0:
        return QStringLiteral("USB 2.0");
    case Usb3_0:
        return QStringLiteral("USB  3.0");
    default:
        return QStringLiteral("USB Unknown version");
    }
}

QString FlashDevice::PortNumber::uniqueIdToString() const
{
    // The inverse of the text constructor. The id 0x0100000000000021 becomes "2100000000000001",
    // because byte 0 is written first.
    static const char digits[] = "0123456789abcdef";
    QString text(16, Qt::Uninitialized);
    for (int k = 0; k < 8; ++k) {
        const unsigned byte = byteAt(id, k);
        text[2 * k] = QLatin1Char(digits[byte >> 4]);
        text[2 * k + 1] = QLatin1Char(digits[byte & 0x0fu]);
    }
    return text;
}

bool FlashDevice::PortNumber::isVirtualPort() const
{
    return id == kAllBits;
}

// Decides by elimination, so the order of the tests matters: virtual port, USB path with further
// elements, USB path of one element, then IPv4. An id that breaks the layout of the kind it
// resembles is InvalidConnection.
FlashDevice::PortNumber::ConnectionType FlashDevice::PortNumber::getConnectionType() const
{
    if (isVirtualPort())
        return VirtualConnection;
    const int n = int(nibble(id, 15));
    if (n != 0) {
        // With 14 or more following elements no unused nibble is left between the path and p15, so
        // there is nothing to check.
        if (n >= 14)
            return UsbConnection;
        // Unused path nibbles must be zero. For 0x0100000000000021, n is 1 and p2 to p14 are all
        // zero, so this is a USB location.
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
    // Only chooses the format and does not validate: an invalid id gets a text too. Use
    // getConnectionType() to learn whether the id is well formed.
    if (n != 0 || byteAt(id, 3) == 0) {
        QStringList parts{QString::number(nibble(id, 0))};
        // p1 to pn are stored minus one, so one is added back; p0 is stored as it is. The id
        // 0x0100000000000021 has p0 = 2 and p1 = 1 and prints as "2/2".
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

// No lock is needed while the object is being built. The record starts unconnected, so
// getCurrentSerial() returns null until setConnected(true) is called, even though a serial is
// already stored.
FlashDevice::FlashDevice(QDeviceManager *deviceManager, DeviceProp prop, int virtualPort)
    : state(prop.state)
    , port(prop.port)
    , virtualPort(virtualPort)
    , deviceProp(prop)
    , deviceManager(deviceManager)
{
    qDebug() << "New device created" << port.toString();
    // The scan gives one serial, and the mode decides which kind it is. The other one stays empty
    // until its setter is called.
    if (prop.state != FlashTypes::DNX_FW)
        androidSerial = prop.serial;
    else
        socSerial = prop.serial;
    spid.vendor = prop.vendorName;
    spid.product_line = prop.productName;
    qDebug() << "Creating FlashDevice on port " << port.toString();
}

FlashDevice::~FlashDevice()
{
    qDebug() << "Device deleted " << port.toString();
}

const QStringList FlashDevice::Property_Keys{
    QStringLiteral("gsm.version.baseband"), QStringLiteral("persist.radio.device.imei"),
    QStringLiteral("ro.build.date"),        QStringLiteral("ro.build.version.incremental"),
    QStringLiteral("ro.build.fingerprint"), QStringLiteral("sys.morvel.version"),
};

const QHash<FlashDevice::FlashState, QString> FlashDevice::str_state{
    {FlashDevice::Idle, QStringLiteral("Idle")},
    {FlashDevice::Flashing, QStringLiteral("Flashing")},
    {FlashDevice::Busy, QStringLiteral("Busy")},
};

QString FlashDevice::getFlashStateString(FlashState state)
{
    return str_state.value(state, QStringLiteral("Unknown state"));
}

// Replaces only the stored scan result. The mode, port, serials and SPID copied from the first
// result keep their values and have setters of their own.
void FlashDevice::setDeviceProp(const DeviceProp &prop)
{
    std::unique_lock<std::shared_mutex> locker(lock);
    deviceProp = prop;
}

FlashDevice::DeviceProp FlashDevice::getDeviceProp() const
{
    std::shared_lock<std::shared_mutex> locker(lock);
    return deviceProp;
}

void FlashDevice::setState(FlashTypes::State newState)
{
    std::unique_lock<std::shared_mutex> locker(lock);
    state = newState;
}

FlashTypes::State FlashDevice::getState() const
{
    std::shared_lock<std::shared_mutex> locker(lock);
    return state;
}

void FlashDevice::setConnected(bool isConnected)
{
    std::unique_lock<std::shared_mutex> locker(lock);
    connected = isConnected;
}

bool FlashDevice::isConnected() const
{
    std::shared_lock<std::shared_mutex> locker(lock);
    return connected;
}

void FlashDevice::setPorts(PortNumber newPort, int newVirtualPort)
{
    // One hold of the lock covers both values, so no reader gets in between the two writes. A
    // caller that uses getPort() and then getVirtualPort() takes the lock twice and may see a
    // change between the calls.
    std::unique_lock<std::shared_mutex> locker(lock);
    port = newPort;
    virtualPort = newVirtualPort;
}

FlashDevice::PortNumber FlashDevice::getPort() const
{
    std::shared_lock<std::shared_mutex> locker(lock);
    return port;
}

int FlashDevice::getVirtualPort() const
{
    std::shared_lock<std::shared_mutex> locker(lock);
    return virtualPort;
}

QString FlashDevice::getVirtualPortStr() const
{
    std::shared_lock<std::shared_mutex> locker(lock);
    return QStringLiteral("#%1").arg(virtualPort);
}

void FlashDevice::setAndroidSerial(const QString &serial)
{
    std::unique_lock<std::shared_mutex> locker(lock);
    androidSerial = serial;
}

QString FlashDevice::getAndroidSerial() const
{
    std::shared_lock<std::shared_mutex> locker(lock);
    return androidSerial;
}

void FlashDevice::setSocSerial(const QString &serial)
{
    std::unique_lock<std::shared_mutex> locker(lock);
    socSerial = serial;
}

QString FlashDevice::getSocSerial() const
{
    std::shared_lock<std::shared_mutex> locker(lock);
    return socSerial;
}

// The caller holds the lock, for reading or writing. It must not be taken again here, because
// std::shared_mutex is not recursive.
QString FlashDevice::currentSerialNoLock() const
{
    return state == FlashTypes::DNX_FW ? socSerial : androidSerial;
}

QString FlashDevice::getCurrentSerial() const
{
    std::shared_lock<std::shared_mutex> locker(lock);
    if (!connected)
        return QString();
    return currentSerialNoLock();
}

QString FlashDevice::getAvailableSerial() const
{
    std::shared_lock<std::shared_mutex> locker(lock);
    if (connected)
        return currentSerialNoLock();
    // The mode is not consulted for an unconnected device: a known Android serial wins even if the
    // last mode was DNX_FW.
    return androidSerial.isEmpty() ? socSerial : androidSerial;
}

void FlashDevice::setSpid(const Spid &newSpid)
{
    std::unique_lock<std::shared_mutex> locker(lock);
    spid = newSpid;
}

void FlashDevice::getSpid(Spid &out) const
{
    std::shared_lock<std::shared_mutex> locker(lock);
    out = spid;
}

Spid FlashDevice::getSpid() const
{
    std::shared_lock<std::shared_mutex> locker(lock);
    return spid;
}

void FlashDevice::setBatteryLevel(int level)
{
    std::unique_lock<std::shared_mutex> locker(lock);
    batteryLevel = level;
}

int FlashDevice::getBatteryLevel() const
{
    std::shared_lock<std::shared_mutex> locker(lock);
    return batteryLevel;
}

void FlashDevice::setAndroidDeviceProperty(const QString &key, const QString &value)
{
    std::unique_lock<std::shared_mutex> locker(lock);
    androidProperties.insert(key, value);
}

QString FlashDevice::getAndroidDeviceProperty(const QString &key) const
{
    std::shared_lock<std::shared_mutex> locker(lock);
    // value() does not insert an absent key, so holding the lock for reading is enough.
    return androidProperties.value(key);
}

void FlashDevice::clearAndroidDeviceProperties()
{
    std::unique_lock<std::shared_mutex> locker(lock);
    androidProperties.clear();
}

// Only raises a flag and blocks nobody: no setter of this class tests it, so callers have to ask
// statusLocked() themselves.
void FlashDevice::lockStatus()
{
    std::unique_lock<std::shared_mutex> locker(lock);
    statusLock = true;
}

void FlashDevice::unlockStatus()
{
    std::unique_lock<std::shared_mutex> locker(lock);
    statusLock = false;
}

bool FlashDevice::statusLocked() const
{
    std::shared_lock<std::shared_mutex> locker(lock);
    return statusLock;
}

FlashDevice::FlashState FlashDevice::getFlashState() const
{
    std::shared_lock<std::shared_mutex> locker(lock);
    return flashState;
}

bool FlashDevice::isFlashing() const
{
    std::shared_lock<std::shared_mutex> locker(lock);
    return flashState == Busy || flashState == Flashing;
}

QString FlashDevice::getFlashStateString() const
{
    std::shared_lock<std::shared_mutex> locker(lock);
    // Calls the static overload, which takes no lock, so this is allowed while the lock is held.
    return getFlashStateString(flashState);
}

void FlashDevice::setFlashStateNoLock(FlashState newState)
{
    qDebug() << "Flash state changed:" << getFlashStateString(flashState) << "->"
             << getFlashStateString(newState);
    flashState = newState;
}

void FlashDevice::setFlashState(FlashState newState)
{
    {
        std::unique_lock<std::shared_mutex> locker(lock);
        setFlashStateNoLock(newState);
    }
    // Emitted after the inner scope has released the lock, since a directly connected slot may
    // call back into this record and would otherwise deadlock. When two threads set the state,
    // their signals may arrive in a different order from the stores; getFlashState() gives the
    // current value.
    emit flashStateChanged(newState);
}

bool FlashDevice::setBusyIfFlashing(const FlashRunner *onlyForRunner)
{
    {
        std::unique_lock<std::shared_mutex> locker(lock);
        if (flashState != Busy && flashState != Flashing)
            return false;
        // Compares addresses only and never dereferences the pointer. A null argument matches any
        // runner.
        if (onlyForRunner && flashFile.data() != onlyForRunner)
            return false;
        // A device that is already Busy takes this path as well, so a repeated cancel emits again
        // and returns true.
        setFlashStateNoLock(Busy);
    }
    emit flashStateChanged(Busy);
    return true;
}

bool FlashDevice::compareAndSetFlashState(FlashState expected, FlashState newState)
{
    {
        std::unique_lock<std::shared_mutex> locker(lock);
        // If another thread has already moved the state on, nothing is stored or emitted, and
        // false tells the caller that it lost the race.
        if (flashState != expected)
            return false;
        setFlashStateNoLock(newState);
    }
    emit flashStateChanged(newState);
    return true;
}

void FlashDevice::setFlashFile(const QSharedPointer<FlashRunner> &runner)
{
    QSharedPointer<FlashRunner> previous;
    {
        std::unique_lock<std::shared_mutex> locker(lock);
        // The refusal is silent. A caller that must know whether its runner was taken can compare
        // it with getFlashFile().
        if (flashState == Flashing)
            return;
        previous = std::exchange(flashFile, runner);
    }
    // `previous` may be the last reference: the runner dies here, outside the
    // lock, because its destructor reads this record.
}

QSharedPointer<FlashRunner> FlashDevice::getFlashFile() const
{
    std::shared_lock<std::shared_mutex> locker(lock);
    return flashFile;
}

int FlashDevice::waitForDevice(const QSharedPointer<FlashRunner> &runner, FlashTypes::State state,
                               quint64 timeoutMs) const
{
    // The manager pointer never changes after construction.
    if (!deviceManager)
        return 2;
    // getPort() returns a copy and releases the lock before the wait begins, so other threads can
    // update the record meanwhile. A later setPorts() does not change the port being waited for.
    return deviceManager->waitForDevice(runner, getPort(), state, timeoutMs);
}

bool FlashDevice::waitForDevice(FlashTypes::State state, quint64 timeoutMs) const
{
    // Without a device manager the result is false at once, with no wait.
    return deviceManager && deviceManager->waitForDevice(getPort(), state, timeoutMs);
}
