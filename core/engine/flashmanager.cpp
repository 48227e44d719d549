// The engine as a whole (construction, device manager, device table, history,
// behaviour and mode). Starting, finishing and stopping flashes are in
// flashmanager_control.cpp.
#include "core/engine/flashmanager.h"

#include "core/engine/flashlogger.h"
#include "core/engine/flashrunner.h"
#include "core/flashfile/flashconfiguration.h"
#include "core/runtime/flashutils.h"
#include "core/runtime/messagehandler.h"

#include <QDebug>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

// Period for refreshing the details of devices already in the table. It is independent of the scan
// period below, which goes to a device manager made by setDeviceManager.
constexpr int kRefreshPeriodMs = 3000;
constexpr int kDefaultScanPeriodMs = 2000;
constexpr int kToolCheckTimeoutMs = 5000;

MessageHandler *hub()
{
    return MessageHandler::instance();
}

// Deletes a main-thread object from wherever the engine dies.
void deleteInItsThread(QObject *object)
{
    if (!object)
        return;
    // deleteLater needs an event loop in the object's own thread. A finished thread has none, and
    // an object without a thread has nowhere to post to, so both are deleted on the spot.
    if (object->thread() == QThread::currentThread() || !object->thread() ||
        object->thread()->isFinished())
        delete object;
    else
        object->deleteLater();
}

} // namespace

// --- Outbox ------------------------------------------------------------------------------

void FlashManager::Outbox::flush()
{
    // An action may log or emit, never add more actions.
    std::vector<std::function<void()>> actions;
    // The list is emptied before the first action runs, and the records captured by the actions
    // live until all of them are done.
    actions.swap(m_actions);
    for (const std::function<void()> &action : actions)
        action();
}

// --- Construction ------------------------------------------------------------------------

FlashManager::FlashManager()
{
    // These three have no parent on purpose: a child would move along when the engine moves to
    // another thread. The destructor therefore deletes each through deleteInItsThread.
    m_logger = new FlashLogger();
    m_historyModel = new QStandardItemModel();
    m_refreshTimer = new QTimer();
    // The unit is milliseconds, so idle pool threads end almost at once.
    m_pool.setExpiryTimeout(1);
    init();
    // With the default connection type, delivery is chosen at each emission: direct in the
    // logger's own thread, queued from any other.
    connect(this, &FlashManager::flashFinished, m_logger, &FlashLogger::logResult);
    DeviceWaiter::setEngineLookup(&FlashManager::deviceWaiterOf);
}

void FlashManager::init()
{
    // At least one thread, even if the constant is set to zero or less.
    const int maxThreads = std::max<int>(FMConst::MAX_THREAD_COUNT, 1);
    m_devices.reserve(maxThreads);
    m_ports.reserve(maxThreads + 1);
    m_pool.setMaxThreadCount(maxThreads);

    connect(m_refreshTimer, &QTimer::timeout, this, &FlashManager::do_update_device_infos);
    m_refreshTimer->start(kRefreshPeriodMs);

    connect(this, &FlashManager::flashFinished, &m_stats, &FlashStats::handleResult,
            Qt::QueuedConnection);
    // Queued even for an emitter in the engine's own thread, so the emitter finishes its step
    // before do_flash_finished runs.
    connect(this, &FlashManager::flashFinished, this, &FlashManager::do_flash_finished,
            Qt::QueuedConnection);
}

FlashManager::~FlashManager()
{
    qDebug("destructor FlashManager ...");
    // Has to come first: work still running in the pool may use the members that are torn down
    // below.
    m_pool.waitForDone();
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_onDemandConfiguration.reset();
    }
    deleteInItsThread(m_logger);
    m_logger = nullptr;
    delete m_deviceManager.exchange(nullptr);
    // A QTimer may be stopped only from its own thread; elsewhere its deletion in that thread ends
    // it.
    if (m_refreshTimer->thread() == QThread::currentThread())
        m_refreshTimer->stop();
    deleteInItsThread(m_refreshTimer);
    m_refreshTimer = nullptr;
    deleteInItsThread(m_historyModel);
    m_historyModel = nullptr;
    FlashManager *self = this;
    // Clears the global pointer only if it still names this engine, so one registered since then
    // stays. The call may overwrite its first argument, hence the local copy.
    FMConst::glob_flash_manager.compare_exchange_strong(self, nullptr);
    qDebug("destructor FlashManager OK");
}

DeviceWaiter *FlashManager::deviceWaiterOf(FlashManager *engine)
{
    return engine ? engine->m_deviceManager.load() : nullptr;
}

// --- Device manager ----------------------------------------------------------------------

void FlashManager::wireDeviceManager(QDeviceManager *manager)
{
    // Queued, so arrivals and losses change the table from the engine's event loop and not from
    // the manager's signal call. device_updated is only passed on, directly in the thread that
    // emits it.
    connect(manager, &QDeviceManager::new_device, this, &FlashManager::do_new_device,
            Qt::QueuedConnection);
    connect(manager, &QDeviceManager::device_lost, this, &FlashManager::do_device_lost,
            Qt::QueuedConnection);
    connect(manager, &QDeviceManager::device_updated, this, &FlashManager::device_updated,
            Qt::DirectConnection);
}

void FlashManager::replaceDeviceManager(QDeviceManager *manager)
{
    // The new pointer is in place before the old manager is deleted, so a load() from then on
    // cannot return the one being destroyed.
    delete m_deviceManager.exchange(manager);
}

bool FlashManager::setDefaultDeviceManager(int periodMs)
{
    auto *manager = new QDeviceManager();
    wireDeviceManager(manager);
    manager->setPeriod(periodMs);
    // Published only once it is wired and has its period; the former manager lives until this
    // call.
    replaceDeviceManager(manager);
    return true;
}

// Takes ownership: a later replacement or the destructor deletes the manager. It must not be the
// one already in use, since the first step deletes that one. Null asks for a new manager with the
// default period.
bool FlashManager::setDeviceManager(QDeviceManager *manager)
{
    // Until the next exchange the pointer is null, and waitForDeviceManagerScan, stopDeviceManager
    // and setDeviceManagerRefreshPeriod then do nothing.
    replaceDeviceManager(nullptr);
    if (manager) {
        wireDeviceManager(manager);
        replaceDeviceManager(manager);
        // Started after the wiring, so the first devices it reports already reach the engine.
        manager->startScan();
    } else {
        auto *created = new QDeviceManager();
        wireDeviceManager(created);
        created->setPeriod(kDefaultScanPeriodMs);
        replaceDeviceManager(created);
    }
    return true;
}

void FlashManager::waitForDeviceManagerScan()
{
    if (QDeviceManager *manager = m_deviceManager.load())
        manager->waitForScan();
}

void FlashManager::stopDeviceManager()
{
    if (QDeviceManager *manager = m_deviceManager.load())
        manager->stopScan();
}

void FlashManager::exitDeviceManager()
{
    stopDeviceManager();
}

void FlashManager::setDeviceManagerRefreshPeriod(int periodMs)
{
    if (QDeviceManager *manager = m_deviceManager.load())
        manager->setPeriod(periodMs);
}

// --- Device table ------------------------------------------------------------------------

int FlashManager::slotOfLocked(const FlashDevice::PortNumber &port)
{
    // The slot is the port's position in m_ports: the first port gets 0, the second 1, and a port
    // that returns finds its old number while its entry is there. The caller holds m_mutex.
    int slot = m_ports.indexOf(port);
    if (slot < 0) {
        m_ports.append(port);
        slot = int(m_ports.size()) - 1;
    }
    return slot;
}

bool FlashManager::hasLiveFlashLocked(const FlashDevicePtr &device) const
{
    // Keyed by the raw pointer. Callers ask this besides the device's own state and treat the
    // device as busy when either says so.
    return device && m_liveFlashes.contains(device.data());
}

void FlashManager::insertDeviceToHashLocked(const FlashDevicePtr &device, Outbox &out)
{
    // The text is built now but logged through the outbox. A handler that called back into the
    // engine under the lock would lock m_mutex a second time, and std::mutex is not recursive.
    const QString text = QStringLiteral("Adding device with id ") + device->getPort().toString() +
                         QStringLiteral(" to device list");
    // A record replaced here lives on until the lock is released.
    const FlashDevicePtr replaced = m_devices.value(device->getPort());
    out.later([text, replaced] { hub()->logMessage(LOGLEVEL::TRACE, text); });
    m_devices.insert(device->getPort(), device);
}

void FlashManager::removeDeviceFromHashLocked(const FlashDevice::PortNumber &port, Outbox &out)
{
    const QString text = QStringLiteral("Removing device with id ") + port.toString() +
                         QStringLiteral(" from device list");
    out.later([text] { hub()->logMessage(LOGLEVEL::TRACE, text); });
    m_devices.remove(port);
}

FlashDevicePtr FlashManager::addDeviceLocked(const FlashDevice::DeviceProp &prop,
                                             const FlashDevicePtr &candidate, Outbox &out)
{
    // Three outcomes: a known port gets its record updated and returned, an unknown one gets the
    // candidate inserted, and without a candidate the result is null and nothing is added. The
    // caller holds m_mutex.
    auto it = m_devices.find(prop.port);
    if (it != m_devices.end() && it.value()) {
        const FlashDevicePtr device = it.value();
        device->setConnected(true);
        // A flashing device keeps the serial of its other mode: the flash goes
        // on through a reboot and still has to find it.
        const bool flashing = device->isFlashing() || hasLiveFlashLocked(device);
        // The reported serial is a SoC serial in DNX_FW and an Android serial in other states. An
        // idle phone seen as S1 in DNX_FW and then as A1 in MOS keeps only A1; during a flash it
        // keeps both.
        if (prop.state == FlashTypes::DNX_FW) {
            if (!flashing)
                device->setAndroidSerial(QString());
            device->setSocSerial(prop.serial);
        } else {
            if (!flashing)
                device->setSocSerial(QString());
            device->setAndroidSerial(prop.serial);
        }
        // Compared before setState below, after which the two would be equal and the change would
        // go unlogged.
        if (prop.state != device->getState()) {
            out.later([device] {
                hub()->logMessage(LOGLEVEL::TRACE, device,
                                  QStringLiteral("Status of device changed, updating it"));
            });
        }
        device->setState(prop.state);
        device->setDeviceProp(prop);
        out.later([this, device] { emit update_phone(device); });
        return device;
    }
    if (it != m_devices.end()) {
        const QString text = QStringLiteral("Removing device on port %1 (dev_handle NULL)")
                                 .arg(prop.port.toString());
        out.later([text] { hub()->logMessage(LOGLEVEL::TRACE, text); });
        m_devices.erase(it);
    }

    if (!candidate)
        return FlashDevicePtr(); // the caller makes one and comes back
    const FlashDevicePtr device = candidate;
    // Replaces the placeholder -1 that do_new_device gave the record; slots are handed out only
    // under the lock.
    device->setPorts(prop.port, slotOfLocked(prop.port));
    const QString stateName = FlashTypes::getStateName(prop.state);
    out.later([device, stateName] {
        hub()->logMessage(LOGLEVEL::TRACE, device,
                          QStringLiteral("New device in state '%1'").arg(stateName));
    });
    device->setConnected(true);
    if (prop.state == FlashTypes::DNX_FW) {
        device->setSocSerial(prop.serial);
        device->setAndroidSerial(QString());
    } else {
        device->setSocSerial(QString());
        device->setAndroidSerial(prop.serial);
    }
    device->setState(prop.state);
    // A new record is Idle from its construction.
    insertDeviceToHashLocked(device, out);
    out.later([this, device] { emit add_phone(device); });
    return device;
}

void FlashManager::do_new_device(const FlashDevice::DeviceProp &prop)
{
    FlashDevicePtr device;
    // A record for a port the table does not hold is made before the lock is
    // taken: its construction and destruction write debug traces, which may
    // reach the log hub and its signals. Should the port's record go in the
    // meantime (a loss reported from another thread), a fresh one is made and
    // the step is repeated.
    FlashDevicePtr fresh;
    // Example of a second round: the port is known, so no record is made, but it is lost before
    // the lock is taken again and addDeviceLocked returns null. The next round finds it unknown
    // and makes one. Once made, the fresh record is kept for later rounds, and with it
    // addDeviceLocked cannot return null.
    for (int attempt = 0; attempt < 3 && !device; ++attempt) {
        bool known;
        {
            std::lock_guard<std::mutex> locker(m_mutex);
            known = !m_devices.value(prop.port).isNull();
        }
        if (!known && !fresh)
            fresh = FlashDevicePtr::create(m_deviceManager.load(), prop, -1);

        // Declared before the lock and so destroyed after it: the actions and the records they
        // hold never go while m_mutex is held. Keep this order in the other methods too.
        Outbox out;
        std::unique_lock<std::mutex> locker(m_mutex);
        if (prop.state == FlashTypes::DNX_FW && m_virtualDevice &&
            m_virtualDevice->getSocSerial().isEmpty()) {
            // The blank-phone device joins the first device that shows up in
            // firmware-download mode.
            const FlashDevicePtr joined = m_virtualDevice;
            // A non-empty serial also ends the waiting: the next arrival in DNX_FW no longer
            // passes the test above and gets a record of its own.
            joined->setSocSerial(prop.serial);
            joined->setPorts(prop.port, slotOfLocked(prop.port));
            insertDeviceToHashLocked(joined, out);
            const bool flashing = joined->isFlashing() || hasLiveFlashLocked(joined);
            out.later([this, joined] { emit add_phone(joined); });
            if (flashing)
                out.later([this, joined] { emit reset_phone(joined); });
            locker.unlock();
            return;
        }
        device = addDeviceLocked(prop, fresh, out);
        locker.unlock();
    }
    if (!device) {
        hub()->logMessage(
            LOGLEVEL::ERROR,
            QStringLiteral("Failed to allocate device object, please create a defect"));
        return;
    }
    // The record is in the table by now; an invalid port only keeps it from the lookup, the ready
    // signal and an on-demand start.
    if (prop.port.getConnectionType() == FlashDevice::PortNumber::InvalidConnection) {
        hub()->logMessage(LOGLEVEL::ERROR, device,
                          QStringLiteral("Invalid device connection port"));
        return;
    }

    QDeviceManager *const manager = m_deviceManager.load();
    const bool lookUpSpid = !m_noPoll.load() && manager && manager->isRunning();
    bool idle;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        idle = device->getFlashState() == FlashDevice::Idle && !hasLiveFlashLocked(device);
    }
    // A phone that reboots during its flash is reported as new again. It gets only an update here,
    // so neither new_device_ready_to_flash nor a second on-demand flash follows.
    if (!idle) {
        if (lookUpSpid)
            manager->updateDeviceSpid(device);
        emit update_phone(device);
        return;
    }

    if (lookUpSpid)
        manager->updateDeviceSpid(device);
    emit update_phone(device);
    emit new_device_ready_to_flash(device);

    bool onDemand;
    bool alreadyFlashed;
    FlashConfigurationPtr configuration;
    const QString serial = device->getCurrentSerial();
    {
        // Mode, configuration and history are copied under one lock so that they belong together;
        // logging and startDeviceFlash then run without it.
        std::lock_guard<std::mutex> locker(m_mutex);
        onDemand = m_mode == FM_MODE_ON_DEMAND;
        configuration = m_onDemandConfiguration;
        alreadyFlashed =
            !FMConst::bReflashAllowed && !serial.isEmpty() && m_flashedSerials.contains(serial);
    }
    if (onDemand) {
        if (alreadyFlashed) {
            hub()->logMessage(LOGLEVEL::INFO,
                              QStringLiteral("Device with serial %1 has been already flashed "
                                             "successfully")
                                  .arg(serial));
            return;
        }
        if (!configuration) {
            hub()->logMessage(LOGLEVEL::INFO,
                              QStringLiteral("Cannot start on-demand flash, invalid flash file"));
        } else {
            const qint32 start = configuration->getStartState();
            // Accepts the states from 0 to MOS, and TOS by name. The test comes before the cast to
            // State further down, which then sees only accepted values.
            if (start < 0 || (start > FlashTypes::MOS && start != FlashTypes::TOS)) {
                hub()->logMessage(LOGLEVEL::INFO,
                                  QStringLiteral("Cannot start on-demand flash, flash file start "
                                                 "state not supported"));
            } else if (start == prop.state) {
                startDeviceFlash(device, configuration, false);
            } else {
                // The phone is not rebooted from here. When it is reported again in the wanted
                // state, it passes through this method anew and the flash starts.
                hub()->logMessage(
                    LOGLEVEL::INFO, device,
                    QStringLiteral(
                        "Cannot start on-demand flash, device must be first in '%1' state")
                        .arg(FlashTypes::getStateName(FlashTypes::State(start))));
            }
        }
    }
    emit update_phone(device);
}

void FlashManager::do_device_lost(FlashDevice::PortNumber port)
{
    Outbox out;
    std::unique_lock<std::mutex> locker(m_mutex);
    auto it = m_devices.find(port);
    if (it == m_devices.end())
        return;
    // A copy of the shared pointer, not a reference into the table: erase(it) below would leave a
    // reference dangling, and the queued signals still need the record.
    const FlashDevicePtr device = it.value();
    if (!device) {
        m_devices.erase(it);
        return;
    }
    // Set for a busy device as well; do_cleanupDeviceList relies on it to tell which records may
    // leave once their flash is over.
    device->setConnected(false);
    if (device->getFlashState() != FlashDevice::Idle || hasLiveFlashLocked(device)) {
        // Its flash goes on; the record leaves when the flash has finished.
        out.later([this, device] { emit update_phone(device); });
        return;
    }
    const QString text = QStringLiteral("Device lost, removing it on port %1").arg(port.toString());
    out.later([device, text] { hub()->logMessage(LOGLEVEL::TRACE, device, text); });
    m_devices.erase(it);
    out.later([this, device] { emit remove_phone(device); });
    locker.unlock();
}

void FlashManager::do_cleanupDeviceList()
{
    QDeviceManager *manager;
    {
        Outbox out;
        std::unique_lock<std::mutex> locker(m_mutex);
        // The loop walks a copy while entries are removed from m_devices, so its iterators stay
        // valid. The copy is cheap, as Qt containers share their data until one changes.
        const QDeviceManager::DeviceHash table = m_devices;
        for (auto it = table.cbegin(); it != table.cend(); ++it) {
            const FlashDevicePtr device = it.value();
            if (!device) {
                m_devices.remove(it.key());
                continue;
            }
            // Only records that are neither flashing nor connected go on to removal, such as a
            // phone unplugged in mid-flash that do_device_lost had to leave in the table.
            if (device->isFlashing() || hasLiveFlashLocked(device) || device->isConnected())
                continue;
            out.later([device] {
                hub()->logMessage(LOGLEVEL::DEBUG, device,
                                  QStringLiteral("Remove completed device removing device"));
            });
            m_devices.remove(it.key());
            out.later([this, device] { emit remove_phone(device); });
        }
        manager = m_deviceManager.load();
        locker.unlock();
    }
    if (!manager)
        return;
    // Second half: ports that the scan holds but the table lacks are treated as newly reported.
    // m_mutex has to be free by now, because do_new_device takes it itself.
    const QDeviceManager::ScanMap scan = manager->getDeviceLists();
    for (auto it = scan.cbegin(); it != scan.cend(); ++it) {
        bool known;
        {
            std::lock_guard<std::mutex> locker(m_mutex);
            known = m_devices.contains(it.key());
        }
        if (known)
            continue;
        hub()->logMessage(LOGLEVEL::DEBUG,
                          QStringLiteral("add device on port %1").arg(it.key().toString()));
        do_new_device(it.value().second);
    }
}

FlashDevicePtr FlashManager::getDevice(const FlashDevice::PortNumber &port) const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_devices.value(port);
}

QDeviceManager::DeviceHash FlashManager::getDevices() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    // Returns a snapshot: later arrivals and losses do not show in it, but its records are the
    // shared ones, so changes to a device do.
    return m_devices;
}

int FlashManager::getNbDeviceConnected() const
{
    int count;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        // Counts table entries, so a phone unplugged during its flash still counts until its
        // record leaves.
        count = int(m_devices.size());
    }
    hub()->logMessage(LOGLEVEL::DEBUG, QStringLiteral("Nb devices connected: %1").arg(count));
    return count;
}

int FlashManager::getNbDeviceConnected(FlashTypes::State state) const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    int count = 0;
    for (const FlashDevicePtr &device : m_devices) {
        if (device && device->getState() == state)
            ++count;
    }
    return count;
}

bool FlashManager::isDeviceConnected(const QString &serial, FlashTypes::State &state) const
{
    // An empty serial would match any device that has one of its two serials cleared, as
    // addDeviceLocked does. On false, `state` is left untouched.
    if (serial.isEmpty())
        return false;
    std::lock_guard<std::mutex> locker(m_mutex);
    auto matches = [&serial](const FlashDevicePtr &device) {
        return device && (device->getAndroidSerial() == serial || device->getSocSerial() == serial);
    };
    for (const FlashDevicePtr &device : m_devices) {
        if (matches(device)) {
            state = device->getState();
            return true;
        }
    }
    if (matches(m_virtualDevice)) {
        state = m_virtualDevice->getState();
        return true;
    }
    return false;
}

bool FlashManager::isDeviceFlashing() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    if (!m_liveFlashes.isEmpty())
        return true;
    for (const FlashDevicePtr &device : m_devices) {
        if (device && device->isFlashing())
            return true;
    }
    // Asked separately, because the virtual device enters m_devices only when it joins a port in
    // do_new_device.
    return m_virtualDevice && m_virtualDevice->isFlashing();
}

FlashDevicePtr FlashManager::getVirtualDevice() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_virtualDevice;
}

void FlashManager::do_update_device_infos()
{
    QDeviceManager *const manager = m_deviceManager.load();
    if (!manager || m_noPoll.load())
        return;
    // The manager works on a snapshot, so m_mutex is not held while it queries the devices.
    QDeviceManager::DeviceHash table = getDevices();
    manager->updateDeviceInfo(table);
}

// --- History -----------------------------------------------------------------------------

void FlashManager::recordSuccessLocked(const FlashDevicePtr &device, Outbox &out)
{
    // Collects only serials that the set did not hold yet. If S1 is known and A1 is new, the model
    // gets a row with A1 alone; flashing the same phone again adds no row.
    QStringList fresh;
    for (const QString &serial : {device->getSocSerial(), device->getAndroidSerial()}) {
        if (serial.isEmpty() || m_flashedSerials.contains(serial))
            continue;
        m_flashedSerials.insert(serial);
        fresh << serial;
        out.later([serial] {
            hub()->logMessage(
                LOGLEVEL::TRACE,
                QStringLiteral("Serial %1 inserted to the list of device flashed successfully")
                    .arg(serial));
        });
    }
    if (fresh.isEmpty())
        return;
    // Posted while the set is locked, so the model sees insertions and clears
    // in the order the set saw them.
    QStandardItemModel *const model = m_historyModel;
    // The model is the context object, so the row is built and appended in the model's own thread,
    // whichever thread recorded the success. appendRow takes ownership of the items.
    QMetaObject::invokeMethod(
        model,
        [model, fresh] {
            QList<QStandardItem *> row;
            for (const QString &serial : fresh)
                row << new QStandardItem(serial);
            model->appendRow(row);
        },
        Qt::QueuedConnection);
}

QSet<QString> FlashManager::getDeviceFlashedListHistory() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_flashedSerials;
}

void FlashManager::clearDeviceFlashedListHistory()
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_flashedSerials.clear();
    QStandardItemModel *const model = m_historyModel;
    // Posted before the lock is released. Otherwise a success recorded in between could post its
    // row first, and this clear would wipe it although the set still holds the serial.
    QMetaObject::invokeMethod(
        model, [model] { model->clear(); }, Qt::QueuedConnection);
}

// --- Behaviour, mode ---------------------------------------------------------------------

void FlashManager::setFlashManagerBehavior(FMConst::FM_BEHAVIOR_ENUM behavior)
{
    m_behavior = behavior;
    // Kept as a separate atomic flag, so do_new_device and the refresh timer's slot can read it
    // without m_mutex.
    m_noPoll = behavior == FMConst::FM_BEHAVIOR_NO_POLL;
}

void FlashManager::setFlashManagerMode(FM_MODE_ENUM mode,
                                       const FlashConfigurationPtr &configuration)
{
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_mode = mode;
        // Entering on-demand mode replaces the stored configuration even with null, and
        // do_new_device then reports an invalid flash file instead of starting. Other modes ignore
        // the argument and keep what is stored.
        if (mode == FM_MODE_ON_DEMAND)
            m_onDemandConfiguration = configuration;
    }
    if (mode == FM_MODE_ON_DEMAND && !configuration)
        hub()->logMessage(LOGLEVEL::WARNING,
                          QStringLiteral("Invalid flash file for On-Demand mode"));
}

FlashManager::FM_MODE_ENUM FlashManager::getFlashManagerMode() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_mode;
}

void FlashManager::setOnDemandFlashFile(const FlashConfigurationPtr &configuration)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    // Leaves the mode alone. The new configuration counts from the next time do_new_device reads
    // it; a flash already started is not touched here.
    m_onDemandConfiguration = configuration;
}

FlashConfigurationPtr FlashManager::getOnDemandFlashFile() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_onDemandConfiguration;
}

bool FlashManager::checkAndroidSDK()
{
    bool ok = false;
    QString output;
    // Running "help" shows that a tool can be started without needing a phone. adb is tried only
    // after fastboot has succeeded, so the two timeouts add up to 10 seconds at most.
    FlashUtils::executeFastbootCmd(QStringList{QStringLiteral("help")}, kToolCheckTimeoutMs, false,
                                   &ok, output);
    if (!ok)
        return false;
    FlashUtils::executeAdbCmd(QStringList{QStringLiteral("help")}, kToolCheckTimeoutMs, false, &ok,
                              output);
    return ok;
}
