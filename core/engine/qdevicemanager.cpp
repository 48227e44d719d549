/*
 * Finds USB devices, and Ethernet ones when enabled, works out the mode each is in, and lets
 * callers wait until a port shows a wanted state. A scan thread repeats pass(), which lists the
 * fastboot and adb serials, reads the USB devices, compares the result with m_lastScan, wakes
 * matching waits and emits signals. Plug events and scan() raise a counter that starts the next
 * pass early. m_mutex guards the scan state and is released while a pass runs programs or emits
 * signals. The remaining methods query battery, properties and SPID of devices the caller hands
 * in.
 */
#include "core/engine/qdevicemanager.h"

#include "core/engine/androiddevicescanner.h"
#include "core/engine/flashrunner.h"
#include "core/engine/usbportmap.h"
#include "core/runtime/flashutils.h"
#include "core/runtime/fmconst.h"
#include "core/runtime/messagehandler.h"
#include "core/runtime/singletonexception.h"
#include "platform/usbscan/usbscan.h"
#include "resources/resourcepaths.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTimer>

#include <chrono>
#include <limits>
#include <thread>

namespace {

// Runs during static initialisation, so the type is registered under this name before a queued
// connection needs it. Nothing reads the variable.
[[maybe_unused]] const bool registeredDeviceHash = [] {
    qRegisterMetaType<QDeviceManager::DeviceHash>("QDeviceManager::DeviceHash");
    return true;
}();

// Firmware-download mode: the boot ROM and the download stub of the two SoC
// vendors enumerate with these ids. Any other product id of the two vendors is
// an Android device (fastboot, adb, or the dnx_os product id).
// clang-format off
const QList<QDeviceManager::UsbIds> kDownloadModeIds{
    {0x8086, 0xe010}, {0x8086, 0xe011}, {0x8086, 0xe012},
    {0x8086, 0xe013}, {0x8086, 0xe014}, {0x8086, 0xe015},
    {0x8087, 0x0a70}, {0x8087, 0x0a71}, {0x8087, 0x0a72},
    {0x8087, 0x0a73}, {0x8087, 0x0a74}, {0x8087, 0x0a75},
};
// clang-format on

constexpr quint16 kAndroidVendors[] = {0x0451, 0x04E8, 0x0502, 0x05C6, 0x0955, 0x0B05, 0x0BB4,
                                       0x0FCE, 0x18D1, 0x1D4D, 0x22B8, 0x2314, 0x413C};

constexpr quint16 kSamsungVendor = 0x04E8;
constexpr quint16 kSamsungDownloadProduct = 0x685D;

constexpr int kBootModeTimeoutMs = 2000;
constexpr int kPropertyTimeoutMs = 2000;
constexpr int kBatteryTimeoutMs = 5000;
constexpr int kSpidTimeoutMs = 5000;

// A hexadecimal id setting ("0x8087", "8087"): its low 16 bits, or nothing.
std::optional<quint16> hexSetting(const QString &text)
{
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits = digits.mid(2);
    bool ok = false;
    const uint value = digits.toUInt(&ok, 16);
    // Empty text, a character that is no hexadecimal digit or a value above 32 bits gives nothing.
    // Other long values are cut: "0x18087" gives 0x8087.
    if (!ok)
        return std::nullopt;
    return quint16(value & 0xffffu);
}

// Serials as the listings and the USB scan are compared: case and surrounding
// blanks do not count.
QString serialKey(const QString &serial)
{
    QString key = serial.trimmed().toLower();
    if (FMConst::bLatin1ComparisonForFastbootEnabled) {
        // Characters outside Latin-1 are replaced in this round trip, so serials that differ only
        // there can compare as equal. Text from the first NUL on is dropped.
        key = QString::fromLatin1(key.toLatin1());
        const qsizetype nul = key.indexOf(QChar(0));
        if (nul >= 0)
            key.truncate(nul);
    }
    return key;
}

// `key` must already have gone through serialKey; only the list's side is converted here.
bool listHolds(const QStringList &serials, const QString &key)
{
    for (const QString &serial : serials) {
        if (serialKey(serial) == key)
            return true;
    }
    return false;
}

// ("a", "b"), as the debug lines show a list.
QString quotedList(const QStringList &serials)
{
    QStringList quoted;
    for (const QString &serial : serials)
        quoted << QLatin1Char('"') + serial + QLatin1Char('"');
    return QLatin1Char('(') + quoted.join(QStringLiteral(", ")) + QLatin1Char(')');
}

FlashDevice::PortNumber::USBPortVersion versionOf(int index)
{
    switch (index) {
    case 0:
        return FlashDevice::PortNumber::Usb1_1;
    case 1:
        return FlashDevice::PortNumber::Usb2_0;
    case 2:
        return FlashDevice::PortNumber::Usb3_0;
    default:
        return FlashDevice::PortNumber::UsbVersionUnknown;
    }
}

void logHandlerForUsbScan(const QString &text)
{
    if (FMConst::bLogDeviceManagerDebug && !text.isEmpty())
        qDebug().noquote() << "[usbscan]" << ('"' + text + '"');
}

MessageHandler *hub()
{
    return MessageHandler::instance();
}

} // namespace

QDeviceManager::QDeviceManager()
    : QDeviceManager(PlugNotifier::Backend::Auto)
{}

// Sets up the plug events and the SPID database but starts no thread; startScan does that. Only
// the Auto backend warns when it is not live. The notifier is a child of the manager and goes with
// it.
QDeviceManager::QDeviceManager(PlugNotifier::Backend plugBackend, const QString &usbRoot)
    : QThread(nullptr)
    , m_scanner(std::make_unique<AndroidDeviceScanner>())
    , m_period(FMConst::DEVICE_SCAN_PERIOD)
    , m_usbRoot(usbRoot)
{
    m_plugNotifier = new PlugNotifier(plugBackend, this);
    if (plugBackend == PlugNotifier::Backend::Auto && !m_plugNotifier->isLive()) {
        hub()->logMessage(LOGLEVEL::WARNING, QStringLiteral("Not able to detect some devices."));
        hub()->logMessage(LOGLEVEL::DEBUG,
                          QStringLiteral("No USB plug notifications (%1); the periodic scan "
                                         "still finds every device")
                              .arg(m_plugNotifier->unavailableReason()));
    }
    // The option is read at every event, so turning it off takes effect at once.
    connect(m_plugNotifier, &PlugNotifier::devicePlugged, this, [this](const QString &path) {
        if (!FMConst::scanUSBDevicesOnPlug)
            return;
        if (FMConst::bLogDeviceManagerDebug)
            qDebug().noquote() << "Event for" << path;
        devicePlugged(path);
    });
    connect(m_plugNotifier, &PlugNotifier::deviceUnplugged, this, [this](const QString &path) {
        if (!FMConst::scanUSBDevicesOnPlug)
            return;
        if (FMConst::bLogDeviceManagerDebug)
            qDebug().noquote() << "Event for" << path;
        deviceUnplugged(path);
    });
    m_spidQuery.setDatabaseFile(ResourcePaths::spidDatabase());
}

QDeviceManager::~QDeviceManager()
{
    qDebug() << "destructor QDeviceManager ...";
    {
        // m_stop changes under the lock so that run() cannot test it and then miss the
        // notification on its way into the wait.
        std::lock_guard<std::mutex> locker(m_mutex);
        m_stop = true;
    }
    m_scanWakeUp.notify_all();
    // The thread must be over before m_scanner is released below, since a pass uses it.
    waitForFinished();

    std::unique_lock<std::mutex> locker(m_mutex);
    // From here a new waitForDevice returns 2 at once and woken ones leave their loop, so
    // m_activeWaits can only fall.
    m_closing = true;
    wakeAllWaitersLocked();
    // A woken wait still reads the last scan and its own entry: both live
    // until the last one has left. Scan holds are waited for the same way.
    m_idle.wait(locker, [this] { return m_activeWaits == 0 && m_blockCount == 0; });
    m_scanner.reset();
    qDebug() << "destructor QDeviceManager OK";
}

// --- Scan thread ------------------------------------------------------------

void QDeviceManager::startScan()
{
    std::lock_guard<std::mutex> locker(m_mutex);
    if (m_running)
        return;
    // A thread that has just left its loop may still be ending; it takes the
    // lock no more, so waiting here is short and safe.
    QThread::wait();
    m_stop = false;
    // Set here and not in run(), so a waitForDevice right after startScan already finds the
    // manager running.
    m_running = true;
    start(QThread::InheritPriority);
}

// Only asks for the end: a pass in progress completes first, and m_running stays true until run()
// clears it. waitForFinished waits for the thread itself.
void QDeviceManager::stopScan()
{
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_stop = true;
    }
    m_scanWakeUp.notify_all();
}

// Hides QThread::isRunning and reports the flag kept under m_mutex, which turns false a little
// before the thread itself ends.
bool QDeviceManager::isRunning() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_running;
}

void QDeviceManager::scan()
{
    {
        // Held only for a moment: a pass does not keep the lock while it runs.
        std::lock_guard<std::mutex> locker(m_mutex);
        // A counter instead of a flag lets run() tell requests made after the last result from
        // those already served. Several requests made before the next result cost one pass.
        ++m_wakeUps;
    }
    m_scanWakeUp.notify_all();
}

bool QDeviceManager::setPeriod(int ms)
{
    if (ms < 1)
        return false;
    std::lock_guard<std::mutex> locker(m_mutex);
    if (ms != m_period)
        hub()->logMessage(LOGLEVEL::DEBUG,
                          QStringLiteral("Device manager period is set to %1 ms").arg(ms));
    // A wait in progress keeps its old deadline; the new period counts from the next one.
    m_period = ms;
    return true;
}

void QDeviceManager::blockScan()
{
    std::unique_lock<std::mutex> locker(m_mutex);
    // A program run under the hold must not overlap a pass.
    m_passEnded.wait(locker, [this] { return !m_passRunning; });
    // Raised under the same lock that saw m_passRunning false, so no pass can slip in between.
    // Holds add up: each blockScan needs its own unblockScan.
    ++m_blockCount;
}

void QDeviceManager::unblockScan()
{
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        if (m_blockCount == 0) {
            hub()->logMessage(LOGLEVEL::DEBUG,
                              QStringLiteral("QDeviceManager::unblockScan() without blockScan()"));
            return;
        }
        --m_blockCount;
        // Makes the thread scan at once when the last hold is gone instead of waiting out the
        // period. While other holds remain, pass() just marks the wake-up as seen.
        ++m_wakeUps;
        if (m_blockCount == 0)
            m_idle.notify_all();
        m_scanWakeUp.notify_all();
    }
}

void QDeviceManager::waitForScan()
{
    hub()->logMessage(LOGLEVEL::TRACE, QStringLiteral("QDeviceManager::waitForScan() ..."));
    int period = 0;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        period = m_period;
    }
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    bool timedOut = false;
    connect(&timer, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    // Connected before scan() so that no result is missed. The queued delivery matters: a scanDone
    // emitted before exec() stays in the event queue and quits the loop once it runs, whereas a
    // direct quit() would come too early to have an effect.
    connect(this, &QDeviceManager::scanDone, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    scan();
    // Covers the case that no pass reports, for example while blockScan is in force or no thread
    // runs: with a period of 1000 ms the wait ends after 5000 ms. Only the log tells which of the
    // two ended it.
    timer.start(5 * period);
    loop.exec();
    hub()->logMessage(LOGLEVEL::TRACE, timedOut
                                           ? QStringLiteral("QDeviceManager::waitForScan() timeout")
                                           : QStringLiteral("QDeviceManager::waitForScan() OK"));
}

// Does not ask the thread to stop, so stopScan has to come first or the wait does not end. Returns
// at once when the thread was never started.
void QDeviceManager::waitForFinished()
{
    qDebug() << "Wait for device manager finished...";
    QThread::wait();
    qDebug() << "Wait for device manager finished OK";
}

QDeviceManager::ScanMap QDeviceManager::getDeviceLists() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    // The copy is made before the lock is released, so the caller gets one complete scan, or an
    // empty one before the first pass has stored its result.
    return m_lastScan;
}

void QDeviceManager::run()
{
    std::unique_lock<std::mutex> locker(m_mutex);
    while (!m_stop) {
        pass(locker);
        // Only a wake-up given since the pass took its result ends the wait
        // early; a spurious one does not.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(m_period);
        // The deadline counts from the end of the pass, so the period is a pause, not a rate: with
        // 1000 ms and a pass of 300 ms, passes begin about 1300 ms apart.
        m_scanWakeUp.wait_until(locker, deadline,
                                [this] { return m_stop || m_wakeUps != m_seenWakeUps; });
    }
    locker.unlock();
    hub()->logMessage(LOGLEVEL::TRACE, QStringLiteral("Device manager stopped"));
    locker.lock();
    // A wait that registered while the message was being logged still saw m_running true; it is in
    // m_waiters by now and is woken below. Later ones see false and return 2.
    m_running = false;
    // Nothing will wake the pending waits any more: they end now (2, unless
    // the last scan shows their device as they want it).
    wakeAllWaitersLocked();
}

// Enters and leaves with `locker` holding m_mutex but releases it twice in between, so state read
// before a gap may have changed after it.
void QDeviceManager::pass(std::unique_lock<std::mutex> &locker)
{
    if (m_blockCount > 0) {
        // Without this the pending wake-up would end run()'s wait at once, and the loop would spin
        // for as long as the hold lasts.
        m_seenWakeUps = m_wakeUps;
        return;
    }
    // The programs of a pass may take seconds: the lock is not held meanwhile,
    // so waits, readers of the last scan and the engine's questions are not held
    // up by them. blockScan still waits for the pass to end.
    m_passRunning = true;
    locker.unlock();
    // Both lists must be filled before scanUsbDevices, which looks serials up in them to find the
    // mode.
    m_fastbootSerials = m_scanner->getFastbootDevices();
    m_adbSerials = m_scanner->getAdbDevices();
    if (FMConst::bLogDeviceManagerDebug) {
        qDebug().noquote() << "fastboot devices: " + quotedList(m_fastbootSerials);
        qDebug().noquote() << "adb devices: " + quotedList(m_adbSerials);
    }
    ScanMap map;
    scanUsbDevices(map);
    if (FMConst::scanEthernetDevices)
        scanEthernetDevices(map);

    QList<FlashDevice::PortNumber> lost;
    QList<ScanEntry> found;
    locker.lock();
    updateDeviceMap(map, lost, found);
    // A wake-up given while the pass listed the devices is spent; one given from
    // now on asks for another pass, also while the signals below are emitted.
    m_seenWakeUps = m_wakeUps;
    // Cleared before the signals go out, so a directly connected receiver that calls blockScan
    // does not wait for the very pass it runs in.
    m_passRunning = false;
    m_passEnded.notify_all();
    locker.unlock();

    // Outside the lock, so that a receiver connected directly may ask the
    // manager again.
    for (const FlashDevice::PortNumber &port : std::as_const(lost)) {
        emit device_lost(port);
        hub()->logMessage(LOGLEVEL::DEBUG,
                          QStringLiteral("Device lost on port %1").arg(port.toString()));
    }
    for (const ScanEntry &entry : std::as_const(found)) {
        emit new_device(entry.second);
        const FlashDevice::PortNumber &port = entry.second.port;
        const QString type = port.getUSBVersion() != FlashDevice::PortNumber::UsbVersionUnknown
                                 ? QStringLiteral("type: ") + port.getUSBVersionString()
                                 : QString();
        hub()->logMessage(
            LOGLEVEL::DEBUG,
            QStringLiteral(
                "Device detected:    serial: %1    state: '%2'    port: %3 (id=%4)    %5")
                .arg(entry.first, FlashTypes::getStateName(entry.second.state).toUpper(),
                     port.toString(), port.uniqueIdToString(), type));
    }
    // Sent after each pass that ran, also when nothing changed; a blocked pass emits nothing, not
    // even scanDone.
    emit device_updated(m_fastbootSerials, m_adbSerials);
    emit scanDone();
    locker.lock();
}

// Works without the lock on the caller's fresh map. A record whose state cannot be determined is
// skipped, so updateDeviceMap reports its port as lost if the previous scan had it.
void QDeviceManager::scanUsbDevices(ScanMap &map)
{
    const QList<UsbDeviceRecord> records =
        UsbScan::scanUsbDevices(m_usbRoot, &logHandlerForUsbScan);
    QSet<QString> unplaceable;
    for (const UsbDeviceRecord &record : records) {
        // Stays empty when the device reports none: download mode needs no serial, but an Android
        // device without one gets no state. Only the stored entry shows "?" instead.
        const QString serial = record.serial.value_or(QString());
        bool ok = false;
        const int state = getStateFromVidPid(record.vendorId, record.productId, serial, &ok);
        if (!ok)
            continue;
        if (!record.locationId) {
            // A device we would use, at a place a port number cannot hold
            // (bus above 15, a hub port above 16, more than 14 hubs deep).
            unplaceable.insert(record.sysName);
            if (!m_unplaceable.contains(record.sysName))
                hub()->logMessage(
                    LOGLEVEL::WARNING,
                    QStringLiteral("Device %1 at USB location %2 cannot be used: the location "
                                   "does not fit a port number (bus 0 to 15, ports 1 to 16, at "
                                   "most 14 hubs deep). Plug it into another port.")
                        .arg(record.serial ? *record.serial : QStringLiteral("?"), record.sysName));
            continue;
        }

        FlashDevice::DeviceProp prop;
        prop.vendorId = QString::number(record.vendorId, 16);
        prop.productId = QString::number(record.productId, 16);
        prop.serial = record.serial ? *record.serial : QStringLiteral("?");
        prop.vendorName = record.manufacturer;
        prop.productName = record.product;
        prop.useDownloaderReboot =
            record.vendorId == kSamsungVendor && record.productId == kSamsungDownloadProduct;
        prop.state = FlashTypes::State(state);
        const FlashDevice::PortNumber::USBPortVersion version = versionOf(record.versionIndex);
        FlashDevice::PortNumber port(*record.locationId, version);
        if (FMConst::USB_MAP_ENABLED) {
            try {
                // The map translates the location only; the USB version read from the device is
                // carried over. If there is no map, instance() throws and `port` keeps the
                // location as found.
                port = FlashDevice::PortNumber(
                    Singleton<UsbPortMap>::instance()->getUsb2Port(port.uniqueIdToString()),
                    version);
            } catch (const SingletonException &) {
                if (!m_portMapWarned)
                    hub()->logMessage(LOGLEVEL::WARNING,
                                      QStringLiteral("USB port map enabled, but there is none: "
                                                     "ports are reported as found"));
                m_portMapWarned = true;
            }
        }
        prop.port = port;
        if (FMConst::bLogDeviceManagerDebug)
            qDebug().noquote() << QStringLiteral("Device found %1 { vid , pid }={%2,%3} on port "
                                                 "%4 status %5")
                                      .arg(prop.serial, prop.vendorId, prop.productId,
                                           port.toString(),
                                           FlashTypes::getStateName(prop.state).toUpper());
        map.insert(port, ScanEntry(prop.serial, prop));
    }
    // Replaced, not extended: a device that stays put is reported once, and one missing for a pass
    // is reported again when it returns.
    m_unplaceable = unplaceable;
}

// The caller holds m_mutex. `lost` gets the ports absent from the new map, `found` the new or
// changed entries; a port whose device was swapped for another appears only in `found`. With an
// unchanged state, serial "" followed by "A1" is no change, while "A1" followed by "B2" is.
void QDeviceManager::updateDeviceMap(ScanMap &map, QList<FlashDevice::PortNumber> &lost,
                                     QList<ScanEntry> &found)
{
    for (auto old = m_lastScan.cbegin(); old != m_lastScan.cend(); ++old) {
        if (!map.contains(old.key()))
            lost << old.key();
    }
    QList<FlashDevice::PortNumber> changed;
    for (auto entry = map.cbegin(); entry != map.cend(); ++entry) {
        const auto old = m_lastScan.constFind(entry.key());
        // A serial that shows up where there was none is no change.
        const bool isChanged = old == m_lastScan.cend() ||
                               (!old->first.isEmpty() && old->first != entry->first) ||
                               old->second.state != entry->second.state;
        if (!isChanged)
            continue;
        found << entry.value();
        changed << entry.key();
    }
    // Stored before anyone is woken, since a woken wait checks m_lastScan. Only new or changed
    // ports wake their waits; a wait on a lost port goes on until the device returns or the wait
    // ends otherwise.
    m_lastScan = map;
    for (PortWaiter *waiter : m_waiters) {
        if (changed.contains(waiter->port))
            wakeWaiterLocked(*waiter);
    }
}

// --- Device waits -------------------------------------------------------------

bool QDeviceManager::inStateLocked(const FlashDevice::PortNumber &port,
                                   FlashTypes::State state) const
{
    const auto it = m_lastScan.constFind(port);
    return it != m_lastScan.cend() && it->second.state == state;
}

void QDeviceManager::wakeWaiterLocked(PortWaiter &waiter)
{
    // The waiter may have released the manager lock without being inside its
    // condition yet, and a notification then would find nobody. So the
    // notification is repeated until the wait has returned; the gap is a few
    // instructions of the waiting thread.
    int rounds = 0;
    // waitForDevice clears the flag before it takes m_mutex again, so this loop can end although
    // its caller holds that lock. The acquire load pairs with the release store there.
    while (waiter.inWait.load(std::memory_order_acquire)) {
        waiter.condition.notify_all();
        // The first 63 rounds only yield; from the 64th on each sleeps, so a slow waiter does not
        // keep a core busy.
        if (++rounds < 64)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

void QDeviceManager::wakeAllWaitersLocked()
{
    for (PortWaiter *waiter : m_waiters)
        wakeWaiterLocked(*waiter);
}

// Registers a PortWaiter for the port, then alternates between sleeping in the runner and checking
// m_lastScan. Returns 0 when the port shows `state`, 1 when the runner was cancelled, and 2 for a
// time-out, an unsupported connection type or a manager that is not scanning.
int QDeviceManager::waitForDevice(QSharedPointer<FlashRunner> const &runner,
                                  FlashDevice::PortNumber const &port, FlashTypes::State state,
                                  quint64 timeoutMs)
{
    const auto type = port.getConnectionType();
    if (type != FlashDevice::PortNumber::UsbConnection &&
        type != FlashDevice::PortNumber::EthernetConnection)
        return 2;
    // A runner made here is known to nobody else, so such a wait cannot be cancelled.
    const QSharedPointer<FlashRunner> waitRunner =
        runner ? runner : QSharedPointer<FlashRunner>::create();

    std::unique_lock<std::mutex> locker(m_mutex);
    if (!m_running || m_closing)
        return 2;
    // Checked under the same lock that registers the waiter below, so a pass cannot deliver the
    // state between the check and the registration.
    if (inStateLocked(port, state))
        return 0;

    constexpr quint64 kLongest = quint64(std::numeric_limits<qint64>::max());
    // A plain cast of a value above the signed maximum would turn negative and expire at once,
    // hence the cap. Only the exact NoTimeout value means no limit here.
    const QDeadlineTimer deadline = timeoutMs == FlashRunner::NoTimeout
                                        ? QDeadlineTimer(QDeadlineTimer::Forever)
                                        : QDeadlineTimer(qint64(qMin(timeoutMs, kLongest)));
    PortWaiter waiter;
    waiter.port = port;
    waiter.state = state;
    // m_waiters holds a pointer to this stack object, so every way out of the loop passes the
    // erase below. Other waits come and go while the lock is released, so the container must keep
    // this iterator valid across their inserts and erases.
    const auto entry = m_waiters.insert(m_waiters.end(), &waiter);
    ++m_activeWaits;

    int result = 2;
    for (;;) {
        // Worked out anew for each round, so wake-ups without the wanted state do not lengthen the
        // whole wait.
        const quint64 remaining = deadline.isForever()
                                      ? FlashRunner::NoTimeout
                                      : quint64(qMax<qint64>(0, deadline.remainingTime()));
        // Set before the lock is released, so whoever takes the lock next already sees a waiter to
        // notify. Set afterwards, a pass could skip this wait and its change would go unnoticed.
        waiter.inWait.store(true, std::memory_order_release);
        locker.unlock();
        const int r = waitRunner->waitForCondition(waiter.condition, remaining);
        // Must come before lock(): the thread in wakeWaiterLocked holds m_mutex and repeats until
        // this is false, so the other order would block both.
        waiter.inWait.store(false, std::memory_order_release);
        locker.lock();
        // A cancel wins even if the device has reached the state meanwhile.
        if (r == 1) {
            result = 1;
            break;
        }
        // Looked at once more whatever ended the wait, so a device that arrived
        // just as the time ran out still counts.
        if (inStateLocked(port, state)) {
            result = 0;
            break;
        }
        if (!m_running || m_closing || r == 2 || deadline.hasExpired()) {
            result = 2;
            break;
        }
    }
    m_waiters.erase(entry);
    --m_activeWaits;
    if (m_closing)
        m_idle.notify_all();
    return result;
}

bool QDeviceManager::waitForDevice(FlashDevice::PortNumber const &port, FlashTypes::State state,
                                   quint64 timeoutMs)
{
    return waitForDevice(QSharedPointer<FlashRunner>::create(), port, state, timeoutMs) == 0;
}

// --- Plug notifications ----------------------------------------------------------

void QDeviceManager::scheduleScan(int delayMs, const char *direct, const char *delayed)
{
    if (delayMs < 1) {
        qDebug() << direct;
        scan();
        return;
    }
    qDebug().noquote() << delayed << delayMs;
    // With `this` as context the call runs in the thread the manager object belongs to, not in the
    // scan thread, and is dropped if the manager is destroyed first.
    QTimer::singleShot(delayMs, this, &QDeviceManager::scan);
}

void QDeviceManager::devicePlugged(QString)
{
    scheduleScan(FMConst::SCAN_ON_PLUG_DELAY, "scan on plug direct", "scan on plug delayed");
}

void QDeviceManager::deviceUnplugged(QString)
{
    scheduleScan(FMConst::SCAN_ON_UNPLUG_DELAY, "scan on unplug direct", "scan on unplug delayed");
}

// --- Mode rules ------------------------------------------------------------------

const QList<QDeviceManager::UsbIds> &QDeviceManager::downloadModeIds()
{
    return kDownloadModeIds;
}

bool QDeviceManager::isDownloadModeDevice(quint16 vendorId, quint16 productId)
{
    for (const UsbIds &ids : kDownloadModeIds) {
        if (ids.vendorId == vendorId && ids.productId == productId)
            return true;
    }
    return false;
}

bool QDeviceManager::isAndroidVendor(quint16 vendorId, quint16 productId)
{
    // A vendor from this list counts whatever the product id. The two download vendors count only
    // for other products: 0x8087 with 0x0a71 gives false, 0x8087 with 0x0a76 gives true.
    for (const quint16 vendor : kAndroidVendors) {
        if (vendor == vendorId)
            return true;
    }
    for (const UsbIds &ids : kDownloadModeIds) {
        if (ids.vendorId == vendorId)
            return !isDownloadModeDevice(vendorId, productId);
    }
    return false;
}

// Goes from cheap to costly: the id table needs neither a serial nor a program, while the Android
// path may run adb. The custom vendor id is tried last, so it matters only for vendors the
// built-in rules do not know. The result counts only when `*ok` is true.
int QDeviceManager::getStateFromVidPid(quint16 vendorId, quint16 productId, const QString &serial,
                                       bool *ok)
{
    *ok = true;
    if (isDownloadModeDevice(vendorId, productId))
        return FlashTypes::DNX_FW;
    if (isAndroidVendor(vendorId, productId))
        return getAndroidDeviceStatus(vendorId, productId, serial, ok);
    if (FMConst::FORCE_FASTBOOT_VENDOR_ID) {
        const std::optional<quint16> custom = hexSetting(FMConst::FASTBOOT_VENDOR_ID);
        if (custom && *custom == vendorId) {
            if (FMConst::bLogDeviceManagerDebug)
                qDebug() << "Device with custom Vendor ID detected";
            return getAndroidDeviceStatus(vendorId, productId, serial, ok);
        }
    }
    *ok = false;
    return -1;
}

int QDeviceManager::getAndroidDeviceStatus(quint16, quint16 productId, const QString &serial,
                                           bool *ok)
{
    const QString key = serialKey(serial);
    *ok = true;
    if (key.isEmpty()) {
        *ok = false;
        return -1;
    }
    // Fastboot comes first, so a serial present in both lists gets a fastboot state. With the
    // product setting "0x0a65", product 0x0a65 gives DNX_OS and any other gives POS; a setting
    // that is no hexadecimal number makes it POS throughout.
    if (listHolds(m_fastbootSerials, key)) {
        const std::optional<quint16> dnxProduct = hexSetting(FMConst::FASTBOOT_DNX_PID);
        return dnxProduct && *dnxProduct == productId ? FlashTypes::DNX_OS : FlashTypes::POS;
    }
    if (listHolds(m_adbSerials, key)) {
        // adb gets the serial as the device reported it, since the lower-cased key might not match
        // with -s.
        const int state = getStateWithAdb(serial, ok);
        return *ok ? state : -1;
    }
    *ok = false;
    return -1;
}

// Substring tests in a fixed order, so the first matching word decides: " Normal" gives MOS, and
// empty output gives -1. For "fastboot" and "unknown", `followUp` names a property that must read
// "1" before the state counts; the caller makes that check.
int QDeviceManager::stateFromBootMode(const QString &bootMode, QString *followUp)
{
    const QString mode = bootMode.trimmed().toLower();
    if (followUp)
        followUp->clear();
    if (mode.contains(QLatin1String("charger")))
        return FlashTypes::COS;
    if (mode.contains(QLatin1String("fota")))
        return FlashTypes::ROS;
    if (mode.contains(QLatin1String("main")) || mode.contains(QLatin1String("normal")))
        return FlashTypes::MOS;
    if (mode.contains(QLatin1String("fastboot"))) {
        if (followUp)
            *followUp = QStringLiteral("ro.manufacturing");
        return FlashTypes::TOS;
    }
    if (mode.contains(QLatin1String("unknown"))) {
        if (followUp)
            *followUp = QStringLiteral("sys.boot_completed");
        return FlashTypes::MOS;
    }
    return -1;
}

int QDeviceManager::getStateWithAdb(const QString &serial, bool *ok)
{
    const QStringList select{QStringLiteral("-s"), serial, QStringLiteral("shell"),
                             QStringLiteral("getprop")};
    QString output;
    FlashUtils::executeAdbCmd(select + QStringList{QStringLiteral("ro.bootmode")},
                              kBootModeTimeoutMs, false, nullptr, output);
    QString followUp;
    const int state = stateFromBootMode(output, &followUp);
    if (state < 0) {
        *ok = false;
        return -1;
    }
    if (!followUp.isEmpty()) {
        bool ran = false;
        FlashUtils::executeAdbCmd(select + QStringList{followUp}, kBootModeTimeoutMs, false, &ran,
                                  output);
        // An "unknown" boot mode thus counts as MOS only once sys.boot_completed reads 1. Until
        // then the device gets no state, stays out of the scan and is asked again at the next
        // pass.
        if (!ran || output.trimmed() != QLatin1String("1")) {
            *ok = false;
            return -1;
        }
    }
    return state;
}

FlashTypes::TargetPlatform QDeviceManager::getTargetPlatform(quint16 vendorId, quint16 productId)
{
    return vendorId == kSamsungVendor && productId == kSamsungDownloadProduct
               ? FlashTypes::PLATFORM_SAMSUNG
               : FlashTypes::PLATFORM_ANDROID;
}

// --- Device information ------------------------------------------------------------

void QDeviceManager::updateDeviceInfo(QDeviceManager::DeviceHash &devices)
{
    // The loop runs over a copy, so entries added to or removed from `devices` during the slow adb
    // calls do not disturb it, and the shared pointers keep the devices alive.
    const DeviceHash snapshot = devices;
    for (const FlashDevicePtr &device : snapshot) {
        if (!device)
            continue;
        if (!device->isConnected()) {
            device->setBatteryLevel(-1);
            device->clearAndroidDeviceProperties();
            continue;
        }
        switch (device->getState()) {
        case FlashTypes::DNX_FW:
            break;
        // The properties are cleared but the battery level stays, since getDeviceBattWithFastboot
        // can set one for a device listed by fastboot.
        case FlashTypes::POS:
            device->clearAndroidDeviceProperties();
            break;
        case FlashTypes::MOS:
            getDeviceBattWithAdb(device);
            getAndroidDeviceProperties(device);
            break;
        default:
            device->setBatteryLevel(-1);
            device->clearAndroidDeviceProperties();
            break;
        }
    }
}

void QDeviceManager::getAndroidDeviceProperties(const FlashDevicePtr &device)
{
    if (!device || !device->isConnected() || device->getState() != FlashTypes::MOS)
        return;
    for (const QString &key : FlashDevice::Property_Keys) {
        // Asked before each key, because the device can be unplugged between two programs; the
        // remaining keys are then skipped without running adb.
        if (!device->isConnected())
            continue;
        QString output;
        FlashUtils::executeAdbCmd(device, {QStringLiteral("shell"), QStringLiteral("getprop"), key},
                                  kPropertyTimeoutMs, false, nullptr, output);
        device->setAndroidDeviceProperty(key, output.trimmed());
    }
}

// In "state:", a line break and "  level: 85" with a line break, the label is at 9, the number
// starts at 9 + 7 = 16 and ends at the line break at 18, giving 85. A label at index 0 counts as
// absent. A label followed by something that is no number gives 0, not an empty result.
std::optional<int> QDeviceManager::parseBatteryLevel(const QString &output)
{
    static const QString kLevel = QStringLiteral("level: ");
    const qsizetype at = output.indexOf(kLevel);
    if (at <= 0)
        return std::nullopt;
    const qsizetype from = at + kLevel.size();
    const qsizetype end = output.indexOf(QLatin1Char('\n'), from);
    const QString number = output.mid(from, end < 0 ? -1 : end - from).trimmed();
    bool ok = false;
    const int level = number.toInt(&ok, 10);
    return ok ? level : 0;
}

void QDeviceManager::getDeviceBattWithAdb(const FlashDevicePtr &device)
{
    if (!device)
        return;
    QString output;
    FlashUtils::executeAdbCmd(
        device, {QStringLiteral("shell"), QStringLiteral("dumpsys"), QStringLiteral("battery")},
        kBatteryTimeoutMs, false, nullptr, output);
    // Without a level in the output the old value stays, unlike in getDeviceBattWithFastboot,
    // which then sets -1.
    if (const std::optional<int> level = parseBatteryLevel(output))
        device->setBatteryLevel(*level);
}

void QDeviceManager::getDeviceBattWithFastboot(const FlashDevicePtr &device)
{
    if (!device)
        return;
    QString output;
    FlashUtils::executeFastbootCmd(device, {QStringLiteral("oem"), QStringLiteral("get_batt_info")},
                                   kBatteryTimeoutMs, false, nullptr, output);
    hub()->logMessage(LOGLEVEL::TRACE,
                      QStringLiteral("fastboot oem get_batt_info returns ") + output);
    const std::optional<int> level = parseBatteryLevel(output);
    device->setBatteryLevel(level ? *level : -1);
    const QString serial = device->getAndroidSerial();
    hub()->logMessage(
        LOGLEVEL::INFO, device,
        level ? QStringLiteral("Battery level of device %1 is %2%").arg(serial).arg(*level)
              : QStringLiteral("Battery level of device %1 is not available").arg(serial));
}

// --- SPID ----------------------------------------------------------------------------

bool QDeviceManager::setSpidDatabaseFile(const QString &path)
{
    return m_spidQuery.setDatabaseFile(path);
}

std::optional<QString> QDeviceManager::spidIdFromText(const QString &text)
{
    // The whole text must be one alphanumeric word: "80a6" with a line break gives "0x80A6", while
    // an error message of several words gives nothing.
    static const QRegularExpression re(QStringLiteral("^\\s*([0-9a-zA-Z]+)\\s*$"));
    const QRegularExpressionMatch match = re.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return QStringLiteral("0x") + match.captured(1).toUpper();
}

void QDeviceManager::getSpidFromAndroidDevice(const FlashDevicePtr &device, Spid &spid)
{
    const struct
    {
        const char *file;
        QString Spid::*field;
    } levels[] = {
        {"/sys/spid/vendor_id", &Spid::vendor_id},
        {"/sys/spid/platform_family_id", &Spid::platform_family_id},
        {"/sys/spid/product_line_id", &Spid::product_line_id},
        {"/sys/spid/hardware_id", &Spid::hardware_id},
    };
    for (const auto &level : levels) {
        QString output;
        FlashUtils::executeAdbCmd(
            device, {QStringLiteral("shell"), QStringLiteral("cat"), QLatin1String(level.file)},
            kSpidTimeoutMs, false, nullptr, output);
        // A file that yields no id leaves the "N/A" that updateDeviceSpid put there.
        if (const std::optional<QString> id = spidIdFromText(output))
            spid.*level.field = *id;
    }
    m_spidQuery.getSpid(spid);
}

void QDeviceManager::updateDeviceSpid(const FlashDevicePtr &device)
{
    if (!device)
        return;
    Spid spid;
    const QString none = QStringLiteral("N/A");
    spid.vendor_id = none;
    spid.platform_family_id = none;
    spid.product_line_id = none;
    spid.hardware_id = none;
    // Only a device in MOS is asked through adb; in other states the ids stay "N/A", and vendor
    // and hardware fall back to the USB names below.
    if (device->getState() == FlashTypes::MOS)
        getSpidFromAndroidDevice(device, spid);
    const FlashDevice::DeviceProp prop = device->getDeviceProp();
    if (spid.vendor.isEmpty())
        spid.vendor = prop.vendorName;
    if (spid.hardware.isEmpty())
        spid.hardware = prop.productName;
    device->setSpid(spid);
    // All nine texts go into one arg() call, so a "%2" inside a USB name is not taken for a place
    // marker.
    hub()->logMessage(
        LOGLEVEL::TRACE, device,
        QStringLiteral("SPID device %1 \t vendor=%2 (%6) \t platform_family=%3 (%7) \t "
                       "product_line=%4 (%8) \t hardware=%5 (%9)")
            .arg(device->getCurrentSerial(), spid.vendor, spid.platform_family, spid.product_line,
                 spid.hardware, spid.vendor_id, spid.platform_family_id, spid.product_line_id,
                 spid.hardware_id));
}
