#include "core/engine/flashmanager.h"

#include "core/engine/flashlogger.h"
#include "core/engine/flashrunnable.h"
#include "core/engine/flashrunner.h"
#include "core/flashfile/flashconfiguration.h"
#include "core/runtime/flashutils.h"
#include "core/runtime/messagehandler.h"

#include <QCoreApplication>
#include <QDebug>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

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
    actions.swap(m_actions);
    for (const std::function<void()> &action : actions)
        action();
}

// --- Start plans -------------------------------------------------------------------------

struct FlashManager::StartPlan
{
    enum Kind { Invalid, Refuse, Proceed };
    Kind kind = Invalid;
    LOGLEVEL firstLevel = LOGLEVEL::INFO;
    QString firstLine;     // logged with the device
    QString refusalLine;   // ERROR with the device
    QString refusalInfo;   // information text of a refusal
    QString rebootLine;    // INFO with the device before the reboot
    QStringList rebootArgs; // empty: no reboot
    QString rebootInfo;
    bool queueBeforeReboot = false;
};

// What a manual start does for a configuration starting in `start` on a
// device in `mode`; `serial` fills the texts.
void FlashManager::planStart(FlashTypes::State start, FlashTypes::State mode,
                             bool downloaderReboot, const QString &serial, StartPlan &plan)
{
    using Plan = StartPlan;
    switch (start) {
    case FlashTypes::DNX_FW:
        plan.kind = Plan::Proceed;
        plan.firstLevel = LOGLEVEL::INFO;
        plan.firstLine =
            QStringLiteral("Start flashing the flash configuration with DNX FW start state for %1")
                .arg(serial);
        plan.queueBeforeReboot = true;
        if (mode != FlashTypes::DNX_FW) {
            plan.rebootArgs = QStringList{QStringLiteral("reboot")};
            plan.rebootInfo = QStringLiteral("Rebooting ...");
        }
        return;
    case FlashTypes::DNX_OS:
        plan.firstLevel = LOGLEVEL::DEBUG;
        plan.firstLine =
            QStringLiteral("Start flashing the flash configuration with DNX OS start state for %1")
                .arg(serial);
        if (mode == FlashTypes::DNX_OS) {
            plan.kind = Plan::Proceed;
        } else if (mode == FlashTypes::POS || mode == FlashTypes::MOS || mode == FlashTypes::COS) {
            plan.kind = Plan::Proceed;
            plan.rebootLine = QStringLiteral("Rebooting %1 in DNX FW").arg(serial);
            plan.rebootArgs = mode == FlashTypes::POS
                                  ? QStringList{QStringLiteral("oem"), QStringLiteral("reboot"),
                                                QStringLiteral("dnx")}
                                  : QStringList{QStringLiteral("reboot"), QStringLiteral("dnx")};
            plan.rebootInfo = QStringLiteral("Rebooting ...");
        } else {
            plan.kind = Plan::Refuse;
            plan.refusalLine = QStringLiteral("Wrong device state (1)");
        }
        return;
    case FlashTypes::POS:
        plan.firstLevel = LOGLEVEL::DEBUG;
        plan.firstLine =
            QStringLiteral("Start flashing flash configuration with POS start state for %1")
                .arg(serial);
        if (mode == FlashTypes::POS) {
            plan.kind = Plan::Proceed;
        } else if (mode == FlashTypes::MOS || mode == FlashTypes::COS) {
            plan.kind = Plan::Proceed;
            plan.rebootLine =
                QStringLiteral("Rebooting %1 in Provisonning OS (current state = '%2')")
                    .arg(serial, FlashTypes::getStateName(mode));
            plan.rebootArgs = QStringList{QStringLiteral("reboot"),
                                          downloaderReboot ? QStringLiteral("downloader")
                                                           : QStringLiteral("bootloader")};
            plan.rebootInfo = QStringLiteral("Rebooting in Provisionning OS ...");
        } else {
            plan.kind = Plan::Refuse;
            plan.refusalLine = QStringLiteral("Wrong device state (2)");
        }
        return;
    case FlashTypes::MOS:
        plan.firstLevel = LOGLEVEL::INFO;
        plan.firstLine =
            QStringLiteral("Start flashing flash configuration with MOS start state for %1")
                .arg(serial);
        if (mode == FlashTypes::MOS) {
            plan.kind = Plan::Proceed;
        } else {
            plan.kind = Plan::Refuse;
            plan.refusalLine = QStringLiteral("Device %1 must be in MOS to start flash").arg(serial);
            plan.refusalInfo = QStringLiteral("Device ") + serial +
                               QStringLiteral(" must be in MOS to start the selected flash configuration");
        }
        return;
    default:
        plan.kind = Plan::Invalid;
        return;
    }
}

// --- Construction ------------------------------------------------------------------------

FlashManager::FlashManager()
{
    m_logger = new FlashLogger();
    m_historyModel = new QStandardItemModel();
    m_refreshTimer = new QTimer();
    m_pool.setExpiryTimeout(1);
    init();
    connect(this, &FlashManager::flashFinished, m_logger, &FlashLogger::logResult);
    DeviceWaiter::setEngineLookup(&FlashManager::deviceWaiterOf);
}

void FlashManager::init()
{
    const int maxThreads = std::max<int>(FMConst::MAX_THREAD_COUNT, 1);
    m_devices.reserve(maxThreads);
    m_ports.reserve(maxThreads + 1);
    m_pool.setMaxThreadCount(maxThreads);

    connect(m_refreshTimer, &QTimer::timeout, this, &FlashManager::do_update_device_infos);
    m_refreshTimer->start(kRefreshPeriodMs);

    connect(this, &FlashManager::flashFinished, &m_stats, &FlashStats::handleResult,
            Qt::QueuedConnection);
    connect(this, &FlashManager::flashFinished, this, &FlashManager::do_flash_finished,
            Qt::QueuedConnection);
}

FlashManager::~FlashManager()
{
    qDebug("destructor FlashManager ...");
    m_pool.waitForDone();
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_onDemandConfiguration.reset();
    }
    deleteInItsThread(m_logger);
    m_logger = nullptr;
    delete m_deviceManager.exchange(nullptr);
    if (m_refreshTimer->thread() == QThread::currentThread())
        m_refreshTimer->stop();
    deleteInItsThread(m_refreshTimer);
    m_refreshTimer = nullptr;
    deleteInItsThread(m_historyModel);
    m_historyModel = nullptr;
    FlashManager *self = this;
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
    connect(manager, &QDeviceManager::new_device, this, &FlashManager::do_new_device,
            Qt::QueuedConnection);
    connect(manager, &QDeviceManager::device_lost, this, &FlashManager::do_device_lost,
            Qt::QueuedConnection);
    connect(manager, &QDeviceManager::device_updated, this, &FlashManager::device_updated,
            Qt::DirectConnection);
}

void FlashManager::replaceDeviceManager(QDeviceManager *manager)
{
    delete m_deviceManager.exchange(manager);
}

bool FlashManager::setDefaultDeviceManager(int periodMs)
{
    auto *manager = new QDeviceManager();
    wireDeviceManager(manager);
    manager->setPeriod(periodMs);
    replaceDeviceManager(manager);
    return true;
}

bool FlashManager::setDeviceManager(QDeviceManager *manager)
{
    replaceDeviceManager(nullptr);
    if (manager) {
        wireDeviceManager(manager);
        replaceDeviceManager(manager);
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
    int slot = m_ports.indexOf(port);
    if (slot < 0) {
        m_ports.append(port);
        slot = int(m_ports.size()) - 1;
    }
    return slot;
}

bool FlashManager::hasLiveFlashLocked(const FlashDevicePtr &device) const
{
    return device && m_liveFlashes.contains(device.data());
}

void FlashManager::insertDeviceToHashLocked(const FlashDevicePtr &device, Outbox &out)
{
    const QString text = QStringLiteral("Adding device with id ") + device->getPort().toString() +
                         QStringLiteral(" to device list");
    out.later([text] { hub()->logMessage(LOGLEVEL::TRACE, text); });
    m_devices.insert(device->getPort(), device);
}

void FlashManager::removeDeviceFromHashLocked(const FlashDevice::PortNumber &port, Outbox &out)
{
    const QString text = QStringLiteral("Removing device with id ") + port.toString() +
                         QStringLiteral(" from device list");
    out.later([text] { hub()->logMessage(LOGLEVEL::TRACE, text); });
    m_devices.remove(port);
}

FlashDevicePtr FlashManager::addDeviceLocked(const FlashDevice::DeviceProp &prop, Outbox &out)
{
    auto it = m_devices.find(prop.port);
    if (it != m_devices.end() && it.value()) {
        const FlashDevicePtr device = it.value();
        device->setConnected(true);
        // A flashing device keeps the serial of its other mode: the flash goes
        // on through a reboot and still has to find it.
        const bool flashing = device->isFlashing() || hasLiveFlashLocked(device);
        if (prop.state == FlashTypes::DNX_FW) {
            if (!flashing)
                device->setAndroidSerial(QString());
            device->setSocSerial(prop.serial);
        } else {
            if (!flashing)
                device->setSocSerial(QString());
            device->setAndroidSerial(prop.serial);
        }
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

    const int slot = slotOfLocked(prop.port);
    const FlashDevicePtr device = FlashDevicePtr::create(m_deviceManager.load(), prop, slot);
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
    {
        Outbox out;
        std::unique_lock<std::mutex> locker(m_mutex);
        if (prop.state == FlashTypes::DNX_FW && m_virtualDevice &&
            m_virtualDevice->getSocSerial().isEmpty()) {
            // The blank-phone device joins the first device that shows up in
            // firmware-download mode.
            const FlashDevicePtr joined = m_virtualDevice;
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
        device = addDeviceLocked(prop, out);
        locker.unlock();
    }
    if (!device) {
        hub()->logMessage(LOGLEVEL::ERROR,
                          QStringLiteral("Failed to allocate device object, please create a defect"));
        return;
    }
    if (prop.port.getConnectionType() == FlashDevice::PortNumber::InvalidConnection) {
        hub()->logMessage(LOGLEVEL::ERROR, device, QStringLiteral("Invalid device connection port"));
        return;
    }

    QDeviceManager *const manager = m_deviceManager.load();
    const bool lookUpSpid = !m_noPoll.load() && manager && manager->isRunning();
    bool idle;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        idle = device->getFlashState() == FlashDevice::Idle && !hasLiveFlashLocked(device);
    }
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
        std::lock_guard<std::mutex> locker(m_mutex);
        onDemand = m_mode == FM_MODE_ON_DEMAND;
        configuration = m_onDemandConfiguration;
        alreadyFlashed = !FMConst::bReflashAllowed && !serial.isEmpty() &&
                         m_flashedSerials.contains(serial);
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
            if (start < 0 || (start > FlashTypes::MOS && start != FlashTypes::TOS)) {
                hub()->logMessage(LOGLEVEL::INFO,
                                  QStringLiteral("Cannot start on-demand flash, flash file start "
                                                 "state not supported"));
            } else if (start == prop.state) {
                startDeviceFlash(device, configuration, false);
            } else {
                hub()->logMessage(
                    LOGLEVEL::INFO, device,
                    QStringLiteral("Cannot start on-demand flash, device must be first in '%1' state")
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
    const FlashDevicePtr device = it.value();
    if (!device) {
        m_devices.erase(it);
        return;
    }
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
        const QDeviceManager::DeviceHash table = m_devices;
        for (auto it = table.cbegin(); it != table.cend(); ++it) {
            const FlashDevicePtr device = it.value();
            if (!device) {
                m_devices.remove(it.key());
                continue;
            }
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
    return m_devices;
}

int FlashManager::getNbDeviceConnected() const
{
    int count;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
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
    if (serial.isEmpty())
        return false;
    std::lock_guard<std::mutex> locker(m_mutex);
    auto matches = [&serial](const FlashDevicePtr &device) {
        return device &&
               (device->getAndroidSerial() == serial || device->getSocSerial() == serial);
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
    QDeviceManager::DeviceHash table = getDevices();
    manager->updateDeviceInfo(table);
}

// --- History -----------------------------------------------------------------------------

void FlashManager::recordSuccessLocked(const FlashDevicePtr &device, Outbox &out)
{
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
    QMetaObject::invokeMethod(model, [model] { model->clear(); }, Qt::QueuedConnection);
}

// --- Behaviour, mode ---------------------------------------------------------------------

void FlashManager::setFlashManagerBehavior(FMConst::FM_BEHAVIOR_ENUM behavior)
{
    m_behavior = behavior;
    m_noPoll = behavior == FMConst::FM_BEHAVIOR_NO_POLL;
}

void FlashManager::setFlashManagerMode(FM_MODE_ENUM mode, const FlashConfigurationPtr &configuration)
{
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_mode = mode;
        if (mode == FM_MODE_ON_DEMAND)
            m_onDemandConfiguration = configuration;
    }
    if (mode == FM_MODE_ON_DEMAND && !configuration)
        hub()->logMessage(LOGLEVEL::WARNING, QStringLiteral("Invalid flash file for On-Demand mode"));
}

FlashManager::FM_MODE_ENUM FlashManager::getFlashManagerMode() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_mode;
}

void FlashManager::setOnDemandFlashFile(const FlashConfigurationPtr &configuration)
{
    std::lock_guard<std::mutex> locker(m_mutex);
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
    FlashUtils::executeFastbootCmd(QStringList{QStringLiteral("help")}, kToolCheckTimeoutMs, false,
                                   &ok, output);
    if (!ok)
        return false;
    FlashUtils::executeAdbCmd(QStringList{QStringLiteral("help")}, kToolCheckTimeoutMs, false, &ok,
                              output);
    return ok;
}

// --- Flash control -----------------------------------------------------------------------

bool FlashManager::claimLocked(const FlashDevicePtr &device)
{
    if (device->isFlashing() || m_liveFlashes.contains(device.data()))
        return false;
    LiveFlash &flash = m_liveFlashes[device.data()];
    flash.device = device;
    return true;
}

void FlashManager::releaseClaim(const FlashDevicePtr &device,
                                const QSharedPointer<FlashRunner> &runner)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    auto it = m_liveFlashes.find(device.data());
    if (it != m_liveFlashes.end() && it->runner == runner)
        m_liveFlashes.erase(it);
}

FlashRunnable *FlashManager::makeJob(const FlashDevicePtr &device,
                                     const FlashConfigurationPtr &configuration)
{
    auto *job = new FlashRunnable(device, configuration);
    connect(job, &FlashRunnable::flashStarted, this, &FlashManager::flashStarted,
            Qt::DirectConnection);
    connect(job, &FlashRunnable::flashFinished, this, &FlashManager::flashFinished,
            Qt::DirectConnection);
    connect(job, &FlashRunnable::progressionChanged, this, &FlashManager::flashProgress,
            Qt::DirectConnection);
    connect(job, &FlashRunnable::progressionInfoChanged, this, &FlashManager::flashInfoChanged,
            Qt::DirectConnection);
    connect(job, &FlashRunnable::displayMessageBox, this, &FlashManager::displayMessageBox,
            Qt::DirectConnection);

    const QSharedPointer<FlashRunner> runner = job->getRunner();
    // Released before the job reports its end, so whoever hears flashFinished
    // may start the next flash of the device at once.
    job->setEndHandler([this, device, runner] { releaseClaim(device, runner); });
    bool stopRequested;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        LiveFlash &flash = m_liveFlashes[device.data()];
        flash.device = device;
        flash.runner = runner;
        stopRequested = flash.stopRequested;
    }
    if (stopRequested)
        runner->cancel();
    return job;
}

void FlashManager::queueJob(FlashRunnable *job)
{
    m_pool.start(job, 0);
}

void FlashManager::refuseStart(const FlashDevicePtr &device)
{
    device->setFlashState(FlashDevice::Idle);
    releaseClaim(device, {});
    emit flashFinished(device, FlashTypes::FAIL, FlashTypes::CMD_INITIAL_DEVICE_STATE);
}

void FlashManager::do_start_flash(const FlashDevicePtr &device,
                                  const FlashConfigurationPtr &configuration)
{
    if (!configuration) {
        emit reset_phone(device);
        hub()->logMessage(LOGLEVEL::ERROR, QStringLiteral("Cannot start flash, no flash file"));
        return;
    }
    if (!device) {
        hub()->logMessage(LOGLEVEL::ERROR, QStringLiteral("Cannot start flash, NULL device"));
        return;
    }
    if (device->getState() == FlashTypes::ROS) {
        hub()->logMessage(LOGLEVEL::INFO, device, QStringLiteral("Flash from Recovery OS is disabled"));
        emit reset_phone(device);
        emit flashFinished(device, FlashTypes::FAIL, FlashTypes::CMD_INITIAL_DEVICE_STATE);
        return;
    }
    bool claimed;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        claimed = claimLocked(device);
    }
    if (!claimed) {
        hub()->logMessage(LOGLEVEL::ERROR, device,
                          QStringLiteral("Cannot start flash, flash already in progress"));
        return;
    }
    device->setFlashState(FlashDevice::Busy);
    QCoreApplication::processEvents();

    const QString serial = device->getAndroidSerial();
    StartPlan plan;
    planStart(configuration->getStartState(), device->getState(),
              device->getDeviceProp().useDownloaderReboot, serial, plan);

    if (plan.kind == StartPlan::Invalid) {
        hub()->logMessage(LOGLEVEL::ERROR, QStringLiteral("Invalid start state in flash file"));
        emit reset_phone(device);
        // The refusal still ends the start, so a caller waiting for the
        // outcome is answered.
        refuseStart(device);
        return;
    }
    hub()->logMessage(plan.firstLevel, device, plan.firstLine);
    emit reset_phone(device);
    emit flashStarted(device);
    if (plan.kind == StartPlan::Refuse) {
        hub()->logMessage(LOGLEVEL::ERROR, device, plan.refusalLine);
        if (!plan.refusalInfo.isEmpty())
            emit flashInfoChanged(device, plan.refusalInfo);
        refuseStart(device);
        return;
    }

    // The job (and its runner) exist before the reboot, so a stop during the
    // reboot reaches the flash.
    FlashRunnable *const job = makeJob(device, configuration);
    if (plan.queueBeforeReboot)
        queueJob(job);
    if (!plan.rebootLine.isEmpty())
        hub()->logMessage(LOGLEVEL::INFO, device, plan.rebootLine);
    if (!plan.rebootArgs.isEmpty()) {
        rebootDevice(device, plan.rebootArgs);
        emit flashProgress(device, 0, configuration->getCommandsCount());
        emit flashInfoChanged(device, plan.rebootInfo);
    }
    if (!plan.queueBeforeReboot)
        queueJob(job);
}

void FlashManager::startDeviceFlash(const FlashDevicePtr &device,
                                    const FlashConfigurationPtr &configuration, bool force)
{
    if (!device) {
        hub()->logMessage(LOGLEVEL::ERROR, QStringLiteral("Cannot start flash, device not found"));
        return;
    }
    if (!configuration) {
        emit reset_phone(device);
        hub()->logMessage(LOGLEVEL::ERROR, QStringLiteral("Cannot start flash, no flash file"));
        return;
    }
    FlashDevice::FlashState state = FlashDevice::Idle;
    bool claimed = true;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        if (!force) {
            state = device->getFlashState();
            claimed = state == FlashDevice::Idle && claimLocked(device);
        } else if (!m_liveFlashes.contains(device.data())) {
            m_liveFlashes[device.data()].device = device;
        }
    }
    if (!claimed) {
        if (state == FlashDevice::Idle || state == FlashDevice::Busy ||
            state == FlashDevice::Flashing)
            hub()->logMessage(LOGLEVEL::WARNING, device, QStringLiteral("Device is already flashing"));
        else
            hub()->logMessage(LOGLEVEL::WARNING,
                              QStringLiteral("Invalid state in FlashManager::startDeviceFlash"));
        return;
    }
    queueJob(makeJob(device, configuration));
}

bool FlashManager::rebootDevice(const FlashDevicePtr &device, const QStringList &arguments)
{
    if (!device) {
        hub()->logMessage(LOGLEVEL::DEBUG, QStringLiteral("Cannot reboot, device is NULL"));
        return false;
    }
    QString output;
    const FlashTypes::State state = device->getState();
    switch (state) {
    case FlashTypes::POS:
        hub()->logMessage(LOGLEVEL::INFO, device,
                          QStringLiteral("Reboot android device with fastboot cmd ..."));
        FlashUtils::executeFastbootCmd(device, arguments, FMConst::REBOOT_TIME_OUT, false, nullptr,
                                       output);
        return true;
    case FlashTypes::MOS:
    case FlashTypes::ROS:
    case FlashTypes::COS:
    case FlashTypes::TOS:
        hub()->logMessage(LOGLEVEL::INFO, device,
                          QStringLiteral("Reboot android device with adb cmd ..."));
        FlashUtils::executeAdbCmd(device, arguments, FMConst::REBOOT_TIME_OUT, false, nullptr,
                                  output);
        return true;
    default:
        hub()->logMessage(LOGLEVEL::INFO, device,
                          QStringLiteral("Cannot Reboot android device, state is '%1'")
                              .arg(FlashTypes::getStateName(state)));
        return false;
    }
}

void FlashManager::do_flash_finished(const FlashDevicePtr &device, FlashTypes::FlashStatus status,
                                     FlashTypes::CommandType)
{
    if (!device)
        return;
    Outbox out;
    std::unique_lock<std::mutex> locker(m_mutex);
    if (status == FlashTypes::SUCCESS)
        recordSuccessLocked(device, out);
    if (m_virtualDevice && m_virtualDevice == device) {
        m_virtualDevice.reset();
        out.later([this] { emit virtual_device_finished(); });
    }
    if (device->isConnected()) {
        out.later([this, device] { emit update_phone(device); });
    } else {
        out.later([device] {
            hub()->logMessage(LOGLEVEL::TRACE, device,
                              QStringLiteral("Flash finished and device disconnected, removing it"));
        });
        const FlashDevice::PortNumber port = device->getPort();
        // Only this record: another device may have taken the port meanwhile.
        if (m_devices.value(port) == device)
            removeDeviceFromHashLocked(port, out);
        out.later([this, device] { emit remove_phone(device); });
    }
    locker.unlock();
}

bool FlashManager::do_stop_flash(const FlashDevicePtr &device)
{
    if (!device)
        return true;
    QSharedPointer<FlashRunner> runner;
    bool live;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        auto it = m_liveFlashes.find(device.data());
        live = it != m_liveFlashes.end();
        if (live) {
            runner = it->runner;
            // Not made yet: the start cancels it as soon as it exists.
            if (!runner)
                it->stopRequested = true;
        }
    }
    const bool flashing = device->isFlashing();
    if (!live && flashing) {
        // A flash this engine did not start: its runner is the device's.
        runner = device->getFlashFile();
        if (!runner)
            return true;
    }
    if (live || flashing) {
        // A blank-phone device that nothing has joined goes with its flash. It
        // stops being the virtual device before the cancel, so the end of its
        // job (which may come at once) is not taken for the end of the
        // virtual device's flash.
        const bool unjoined = device->getPort().isVirtualPort();
        bool cleared = false;
        if (unjoined) {
            std::lock_guard<std::mutex> locker(m_mutex);
            if (m_virtualDevice && m_virtualDevice == device) {
                m_virtualDevice.reset();
                cleared = true;
            }
        }
        if (runner)
            runner->cancel();
        if (unjoined) {
            hub()->logMessage(LOGLEVEL::TRACE, QStringLiteral("FlashManager::do_stop_flash() on port %1")
                                                   .arg(device->getPort().toString()));
            {
                Outbox out;
                std::unique_lock<std::mutex> locker(m_mutex);
                removeDeviceFromHashLocked(FlashDevice::PortNumber(), out);
                locker.unlock();
            }
            emit remove_phone(device);
            if (cleared)
                hub()->logMessage(LOGLEVEL::DEBUG, QStringLiteral("Virtual device removed"));
        }
    }
    emit flash_stopped();
    return true;
}

bool FlashManager::do_stop_flash()
{
    QDeviceManager::DeviceHash table;
    FlashDevicePtr virtualDevice;
    QList<FlashDevicePtr> others;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        table = m_devices;
        virtualDevice = m_virtualDevice;
        for (const LiveFlash &flash : std::as_const(m_liveFlashes)) {
            if (flash.device != virtualDevice && table.value(flash.device->getPort()) != flash.device)
                others << flash.device;
        }
    }
    bool result = true;
    for (const FlashDevicePtr &device : std::as_const(table)) {
        if (!device)
            continue;
        result = do_stop_flash(device) && result;
        emit update_phone(device);
    }
    if (virtualDevice) {
        qDebug("stopping virtual device");
        result = do_stop_flash(virtualDevice) && result;
    }
    // Flashes of records no longer listed (a replaced blank-phone device, a
    // record left behind by a start on a device the table does not hold).
    for (const FlashDevicePtr &device : std::as_const(others)) {
        QSharedPointer<FlashRunner> runner;
        {
            std::lock_guard<std::mutex> locker(m_mutex);
            auto it = m_liveFlashes.find(device.data());
            if (it == m_liveFlashes.end())
                continue;
            runner = it->runner;
            if (!runner)
                it->stopRequested = true;
        }
        if (runner)
            runner->cancel();
    }
    emit flash_stopped();
    return result;
}

void FlashManager::addAndStartVirtualSocDeviceFlash(const FlashConfigurationPtr &configuration)
{
    FlashDevicePtr previous;
    bool previousFlashing = false;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        previous = m_virtualDevice;
        if (previous)
            previousFlashing = previous->isFlashing() || hasLiveFlashLocked(previous);
    }
    if (previous) {
        const bool joined = !previous->getPort().isVirtualPort();
        if (joined && previousFlashing) {
            // The phone it joined is being flashed: leave that flash alone.
            hub()->logMessage(LOGLEVEL::ERROR, previous,
                              QStringLiteral("Cannot create new virtual device, a virtual device "
                                             "flash is already in progress on port %1")
                                  .arg(FlashDevice::PortNumber().toString()));
            return;
        }
        if (!joined)
            do_stop_flash(previous);
    }

    FlashDevice::DeviceProp prop;
    prop.state = FlashTypes::DNX_FW;
    const FlashDevicePtr device = FlashDevicePtr::create(m_deviceManager.load(), prop, -1);
    if (!device) {
        hub()->logMessage(LOGLEVEL::ERROR, QStringLiteral("Failed to allocate virtual device instance"));
        return;
    }
    device->setConnected(true);
    device->setState(FlashTypes::DNX_FW);
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_virtualDevice = device;
    }
    hub()->logMessage(LOGLEVEL::INFO, QStringLiteral("Starting flash, waiting for device ..."));
    startDeviceFlash(device, configuration, false);
}

void FlashManager::do_batteryTooLow(const QString &socSerial, const QString &message)
{
    const QDeviceManager::DeviceHash table = getDevices();
    for (const FlashDevicePtr &device : table) {
        if (!device || device->getSocSerial() != socSerial)
            continue;
        hub()->logMessage(LOGLEVEL::WARNING, device,
                          (QStringLiteral("SN: ") + socSerial + QLatin1Char(' ') + message).trimmed());
        emit battery_too_low(device);
        return;
    }
}

void FlashManager::do_stop()
{
    m_pool.waitForDone();
}
