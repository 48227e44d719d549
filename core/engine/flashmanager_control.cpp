// Flash control of the engine: starting a flash (checks, reboot towards the
// start state, the job), finishing and stopping flashes, and the blank-phone
// device. The device table and the rest of the engine are in flashmanager.cpp.
#include "core/engine/flashmanager.h"

#include "core/engine/flashrunnable.h"
#include "core/engine/flashrunner.h"
#include "core/flashfile/flashconfiguration.h"
#include "core/runtime/flashutils.h"
#include "core/runtime/messagehandler.h"

#include <QCoreApplication>
#include <QDebug>

namespace {

// Turns a start request into a job on the flash pool and steers that job until it ends. A manual
// start claims the device in m_liveFlashes, plans from the configuration's start state and the
// device's present state whether a reboot is needed, then builds and queues the job; a direct
// start skips plan and reboot. The live table ties a device to the runner of its flash, so a stop
// can cancel the runner or, while there is none yet, leave a request that job creation picks up.
// m_mutex guards that table, the device table and the blank-phone device, and it is not held while
// signals are emitted or runners cancelled.
MessageHandler *hub()
{
    return MessageHandler::instance();
}

} // namespace

// --- Start plans -------------------------------------------------------------------------

struct FlashManager::StartPlan
{
    // Invalid is the answer to a start state that planStart has no case for, Refuse to a device in
    // the wrong mode for a known start state. Both end in refuseStart, but only Refuse comes after
    // flashStarted has been emitted.
    enum Kind { Invalid, Refuse, Proceed };
    Kind kind = Invalid;
    LOGLEVEL firstLevel = LOGLEVEL::INFO;
    QString firstLine;      // logged with the device
    QString refusalLine;    // ERROR with the device
    QString refusalInfo;    // information text of a refusal
    QString rebootLine;     // INFO with the device before the reboot
    QStringList rebootArgs; // empty: no reboot
    QString rebootInfo;
    // Decides on which side of rebootDevice the job enters the pool. Only the DNX_FW plan sets it,
    // because a DNX_FW job does not wait for the device to be reported in its start state.
    bool queueBeforeReboot = false;
};

// What a manual start does for a configuration starting in `start` on a
// device in `mode`; `serial` fills the texts.
void FlashManager::planStart(FlashTypes::State start, FlashTypes::State mode, bool downloaderReboot,
                             const QString &serial, StartPlan &plan)
{
    using Plan = StartPlan;
    switch (start) {
    case FlashTypes::DNX_FW:
        plan.kind = Plan::Proceed;
        plan.firstLevel = LOGLEVEL::INFO;
        plan.firstLine =
            QStringLiteral("Start flashing the flash configuration with DNX FW start state for %1")
                .arg(serial);
        // FlashRunnable::run() goes straight to the commands for DNX_FW, so the job is queued
        // first and need not wait until rebootDevice has returned.
        plan.queueBeforeReboot = true;
        // No mode is refused here. For a mode that rebootDevice has no tool for, such as DNX_OS,
        // it logs that it cannot reboot and the start goes on with the job already queued.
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
            // The words must fit the tool rebootDevice picks for the mode: fastboot in POS, which
            // takes "oem reboot dnx", and adb in MOS or COS, which takes "reboot dnx".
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
            // The target name depends on the device's useDownloaderReboot property. A MOS device
            // with it set gets "reboot downloader" through adb, otherwise "reboot bootloader"; the
            // job then waits for POS in both cases.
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
        // Unlike the POS and DNX_OS cases, a wrong mode is not mended by a reboot. This is also
        // the one refusal that fills refusalInfo, so it alone sends an information text besides
        // the logged error.
        if (mode == FlashTypes::MOS) {
            plan.kind = Plan::Proceed;
        } else {
            plan.kind = Plan::Refuse;
            plan.refusalLine =
                QStringLiteral("Device %1 must be in MOS to start flash").arg(serial);
            plan.refusalInfo =
                QStringLiteral("Device ") + serial +
                QStringLiteral(" must be in MOS to start the selected flash configuration");
        }
        return;
    default:
        plan.kind = Plan::Invalid;
        return;
    }
}

// --- Flash control -----------------------------------------------------------------------

bool FlashManager::claimLocked(const FlashDevicePtr &device)
{
    // The caller holds m_mutex, so test and insertion are one step and two starts cannot both win.
    // The table is checked as well as the device because an entry exists from the claim on, before
    // a job has marked the device Flashing.
    if (device->isFlashing() || m_liveFlashes.contains(device.data()))
        return false;
    // The new entry has a null runner, which means "claimed, job not made yet". do_stop_flash
    // relies on that to choose between cancelling and setting stopRequested.
    LiveFlash &flash = m_liveFlashes[device.data()];
    flash.device = device;
    return true;
}

// Drops the entry only if it still belongs to the given runner. A null runner matches a claim
// without a job, as refuseStart needs; a job passes its own runner, so a late end cannot erase the
// entry of a newer flash. It locks m_mutex itself, so the caller must not hold it.
void FlashManager::releaseClaim(const FlashDevicePtr &device,
                                const QSharedPointer<FlashRunner> &runner)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    auto it = m_liveFlashes.find(device.data());
    if (it != m_liveFlashes.end() && it->runner == runner)
        m_liveFlashes.erase(it);
}

// Builds the job and enters its runner in the live table, but leaves the queueing to the caller,
// who may have to reboot the device first. It takes m_mutex, so call it without the lock.
FlashRunnable *FlashManager::makeJob(const FlashDevicePtr &device,
                                     const FlashConfigurationPtr &configuration)
{
    auto *job = new FlashRunnable(device, configuration);
    // The job emits from the pool thread while the QObject belongs to the thread that created it.
    // Direct connections pass the signals on inside the emitting call, so the order is kept and
    // the answer pointer of displayMessageBox is handed on while its sender still waits.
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
        // Storing the runner and reading stopRequested under one lock closes the gap between a
        // stop and the job's creation. A stop that came earlier left the flag, which is read here;
        // a later one finds the runner and cancels it directly.
        std::lock_guard<std::mutex> locker(m_mutex);
        LiveFlash &flash = m_liveFlashes[device.data()];
        flash.device = device;
        flash.runner = runner;
        stopRequested = flash.stopRequested;
    }
    // Cancelled before the job is queued, so run() sees the cancellation from its first step. The
    // job is still queued, and its end releases the claim and reports the outcome.
    if (stopRequested)
        runner->cancel();
    return job;
}

// Hands the job over to the pool, which deletes it after run() because the job sets auto-delete.
// The caller must not use the pointer afterwards.
void FlashManager::queueJob(FlashRunnable *job)
{
    m_pool.start(job, 0);
}

// Ends a start that was claimed but got no job; after makeJob the null runner would no longer
// match the entry. Idle and the release come before the signal, so a receiver of flashFinished can
// start the device again at once.
void FlashManager::refuseStart(const FlashDevicePtr &device)
{
    device->setFlashState(FlashDevice::Idle);
    releaseClaim(device, {});
    emit flashFinished(device, FlashTypes::FAIL, FlashTypes::CMD_INITIAL_DEVICE_STATE);
}

// Runs a manual start: check, claim, plan, then either a refusal or a job with an optional reboot.
// The first checks return before the claim and so have nothing to release; from the claim on, each
// path ends in refuseStart or in a queued job that gives the claim back.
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
    // Recovery OS is turned down before the claim, so the device's flash state stays untouched.
    // flashFinished is still emitted to answer a caller waiting for the outcome.
    if (device->getState() == FlashTypes::ROS) {
        hub()->logMessage(LOGLEVEL::INFO, device,
                          QStringLiteral("Flash from Recovery OS is disabled"));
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
    // Handling events here can run other slots, including a second start or a stop. The claim is
    // already in the table, so the start is rejected and the stop leaves stopRequested. The device
    // state is read only afterwards, so the plan rests on what those events changed.
    QCoreApplication::processEvents();

    const QString serial = device->getAndroidSerial();
    StartPlan plan;
    planStart(configuration->getStartState(), device->getState(),
              device->getDeviceProp().useDownloaderReboot, serial, plan);

    // Tested before the first log line because an Invalid plan has no texts: planStart fills in
    // nothing but the kind.
    if (plan.kind == StartPlan::Invalid) {
        hub()->logMessage(LOGLEVEL::ERROR, QStringLiteral("Invalid start state in flash file"));
        emit reset_phone(device);
        // The refusal still ends the start, so a caller waiting for the
        // outcome is answered.
        refuseStart(device);
        return;
    }
    // Level and text are set for refused plans too, so the log shows the attempt before the
    // reason. When the start proceeds, receivers see flashStarted twice: once from here and once
    // relayed from the job's run().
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
    // Taken now: once queued, the pool may run and delete the job at any time.
    const QSharedPointer<FlashRunner> runner = job->getRunner();
    if (plan.queueBeforeReboot)
        queueJob(job);
    // A start stopped already (while events were processed above) does not
    // reboot the device; its job ends as interrupted.
    const bool stopped = runner->isCancelled();
    if (!plan.rebootLine.isEmpty() && !stopped)
        hub()->logMessage(LOGLEVEL::INFO, device, plan.rebootLine);
    // The result of rebootDevice is not used: a device that could not be rebooted still gets its
    // job, which then waits for the start state and fails on the time limit if the device does not
    // show up in it.
    if (!plan.rebootArgs.isEmpty() && !stopped) {
        rebootDevice(device, plan.rebootArgs);
        emit flashProgress(device, 0, configuration->getCommandsCount());
        emit flashInfoChanged(device, plan.rebootInfo);
    }
    // For the other start states the job enters the pool once rebootDevice has returned, so its
    // limit for waiting on the device does not run during that call.
    if (!plan.queueBeforeReboot)
        queueJob(job);
}

// Starts a job without plan or reboot, so the device must reach the start state by other means
// while the job waits. With force, neither the flash state nor an existing entry holds the start
// back.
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
        // A normal start needs the Idle state and a free entry. A forced one keeps an existing
        // entry, whose runner makeJob then replaces; the earlier job's release no longer matches
        // that runner and leaves the entry to the new job.
        if (!force) {
            state = device->getFlashState();
            claimed = state == FlashDevice::Idle && claimLocked(device);
        } else if (!m_liveFlashes.contains(device.data())) {
            m_liveFlashes[device.data()].device = device;
        }
    }
    if (!claimed) {
        // An unclaimed Idle device means that claimLocked found a flash, so it gets the same
        // message as Busy and Flashing. What remains is a flash state this method does not know.
        if (state == FlashDevice::Idle || state == FlashDevice::Busy ||
            state == FlashDevice::Flashing)
            hub()->logMessage(LOGLEVEL::WARNING, device,
                              QStringLiteral("Device is already flashing"));
        else
            hub()->logMessage(LOGLEVEL::WARNING,
                              QStringLiteral("Invalid state in FlashManager::startDeviceFlash"));
        return;
    }
    queueJob(makeJob(device, configuration));
}

// Picks the tool by the device's current state. True means that a command was handed to fastboot
// or adb, not that the device rebooted: neither the result of the call nor its output is looked
// at.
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
    // Declared before the lock, so it is destroyed after it. The actions collected below emit
    // signals and write logs, and a receiver calling back into the engine would block on m_mutex
    // if they ran under the lock.
    Outbox out;
    std::unique_lock<std::mutex> locker(m_mutex);
    if (status == FlashTypes::SUCCESS)
        recordSuccessLocked(device, out);
    // Forgetting the blank-phone device here lets the next one be created without stopping this
    // one first. A device stopped while unjoined was cleared by do_stop_flash before, so
    // virtual_device_finished is not sent for it.
    if (m_virtualDevice && m_virtualDevice == device) {
        m_virtualDevice.reset();
        out.later([this] { emit virtual_device_finished(); });
    }
    if (device->isConnected()) {
        out.later([this, device] { emit update_phone(device); });
    } else {
        out.later([device] {
            hub()->logMessage(
                LOGLEVEL::TRACE, device,
                QStringLiteral("Flash finished and device disconnected, removing it"));
        });
        // If device A finishes disconnected on a port where device B is now listed, the lookup
        // returns B and its record stays. remove_phone is sent for A in both cases.
        const FlashDevice::PortNumber port = device->getPort();
        // Only this record: another device may have taken the port meanwhile.
        if (m_devices.value(port) == device)
            removeDeviceFromHashLocked(port, out);
        out.later([this, device] { emit remove_phone(device); });
    }
    locker.unlock();
}

// Asks the device's flash to stop without waiting for the job. The runner comes from the live
// table, or from the device itself for a flash that is not in the table. Each path returns true,
// including those for a null device and for a flash without a runner.
bool FlashManager::do_stop_flash(const FlashDevicePtr &device)
{
    if (!device)
        return true;
    QSharedPointer<FlashRunner> runner;
    bool live;
    {
        // Lookup and stopRequested share one lock with the matching step in makeJob; setting the
        // flag after unlocking could miss a job made in between.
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
        // Uses the port read before the cancel, since the end of the job may already have changed
        // things. The inner block gives up the lock before remove_phone is emitted.
        if (unjoined) {
            hub()->logMessage(LOGLEVEL::TRACE,
                              QStringLiteral("FlashManager::do_stop_flash() on port %1")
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

// Stops the flashes of listed devices, then the blank-phone device, then flashes that neither
// covers. It works on copies taken under one lock, because the single-device stop takes m_mutex
// itself and emits signals.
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
            if (flash.device != virtualDevice &&
                table.value(flash.device->getPort()) != flash.device)
                others << flash.device;
        }
    }
    bool result = true;
    for (const FlashDevicePtr &device : std::as_const(table)) {
        if (!device)
            continue;
        // The call stands on the left of && so that a false result cannot skip the remaining
        // stops. Each such stop emits flash_stopped itself: two idle listed devices and no
        // blank-phone device give three signals, counting the one at the end.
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
            // Looked up again because the flash may have ended since the copy was taken; its entry
            // is then gone and there is nothing to cancel.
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
        hub()->logMessage(LOGLEVEL::ERROR,
                          QStringLiteral("Failed to allocate virtual device instance"));
        return;
    }
    // Marked connected so that, unless this changes, do_flash_finished updates the device at the
    // end and does not treat it as unplugged.
    device->setConnected(true);
    device->setState(FlashTypes::DNX_FW);
    {
        // Set before the flash starts, so do_flash_finished can recognise the device however soon
        // its job ends.
        std::lock_guard<std::mutex> locker(m_mutex);
        m_virtualDevice = device;
    }
    hub()->logMessage(LOGLEVEL::INFO, QStringLiteral("Starting flash, waiting for device ..."));
    startDeviceFlash(device, configuration, false);
}

// Reports to the first listed device with this serial and stops there; without a match nothing is
// logged. The flash itself goes on. Trimming drops the blank left by an empty message: "SN: 123 "
// becomes "SN: 123".
void FlashManager::do_batteryTooLow(const QString &socSerial, const QString &message)
{
    const QDeviceManager::DeviceHash table = getDevices();
    for (const FlashDevicePtr &device : table) {
        if (!device || device->getSocSerial() != socSerial)
            continue;
        hub()->logMessage(
            LOGLEVEL::WARNING, device,
            (QStringLiteral("SN: ") + socSerial + QLatin1Char(' ') + message).trimmed());
        emit battery_too_low(device);
        return;
    }
}

// Waits without a time limit and cancels nothing, so running and queued jobs go to their end
// unless do_stop_flash() was called before. Do not hold m_mutex here: the jobs need it to release
// their claims.
void FlashManager::do_stop()
{
    m_pool.waitForDone();
}
