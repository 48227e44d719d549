#pragma once

#include "core/engine/flashdevice.h"
#include "core/engine/flashstats.h"
#include "core/engine/qdevicemanager.h"
#include "core/runtime/flashtypes.h"
#include "core/runtime/fmconst.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

class FlashConfiguration;
class FlashLogger;
class FlashRunnable;
class FlashRunner;
class QStandardItemModel;
class QTimer;

using FlashConfigurationPtr = QSharedPointer<FlashConfiguration>;

// The flashing engine: the table of known devices built from the device
// manager's scan results, the slot number of every port, the start of a flash
// (checks, reboot towards the configuration's start state, one FlashRunnable
// per flash in a pool of at most FMConst::MAX_THREAD_COUNT threads), the relay
// of every flash's signals, stops, the blank-phone ("virtual") device, the
// on-demand mode, the history of successfully flashed serials, and the
// statistics and result files of every finished flash.
//
// Ownership: owns its device manager, its FlashLogger, the refresh timer and
// the history model; holds the one FlashStats. Destroy it in the thread that
// created it, after the engine thread has ended: the destructor waits for every
// flash job and then deletes the device manager.
//
// Threading:
//  - The object is created in the main thread and moved to a thread of its own
//    (the engine thread), whose event loop runs the queued slots: scan
//    results, finished flashes, the refresh timer's ticks, queued start and
//    stop requests.
//  - The main thread calls the operations directly (do_start_flash,
//    addAndStartVirtualSocDeviceFlash, setFlashManagerMode, do_stop_flash,
//    do_cleanupDeviceList, isDeviceFlashing, the look-ups and counts); the scan
//    thread calls getDevice; every public operation may be called from any
//    thread.
//  - One engine mutex guards the device table, the port list, the flashed
//    serials, the mode, the on-demand configuration, the virtual device and the
//    list of live flashes. It is never held across a reboot, an outside
//    program, event processing or a signal emission (signals and log lines are
//    collected under it and sent once it is released). Device records guard
//    their own fields; their lock is taken inside the engine mutex, never the
//    other way round.
//  - The per-flash signals (flashStarted, flashFinished, flashProgress,
//    flashInfoChanged, displayMessageBox) are emitted in the pool thread that
//    runs the flash, or, for a start refused before its job exists, in the
//    thread that asked for it. Connect to them queued (or automatic from
//    another thread).
//  - The history model lives in the thread that created the engine and is
//    changed only there (changes are posted to it in order).
//
// Every accepted or refused start ends with flashFinished, except a start
// without configuration or device and one for a device that is already
// flashing. A stop always stops: a flash queued behind a full pool, waiting
// for its reboot, waiting for its start state or running a command ends with
// the interrupted outcome.
class FlashManager final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FlashManager)

public:
    // 1 flashes only on request; 0 also starts the on-demand configuration on
    // every idle device that a scan reports in that configuration's start state.
    enum FM_MODE_ENUM : qint32 { FM_MODE_ON_DEMAND = 0, FM_MODE_NORMAL = 1 };
    Q_ENUM(FM_MODE_ENUM)

    // Throws SingletonException when another engine (its statistics or result
    // logger) exists.
    FlashManager();
    ~FlashManager() override;

    // --- Device manager ------------------------------------------------------
    // Creates a device manager in the calling thread (plug notifications and
    // USB tree as QDeviceManager's default constructor picks them), wires it and
    // sets its scan period; does not start the scan. A device manager set
    // before is deleted. Always true.
    bool setDefaultDeviceManager(int periodMs);
    // Replaces the device manager (the old one is deleted). A given one is
    // wired and its scan started; null makes a new one with a 2000 ms period
    // and does not start it. Always true.
    bool setDeviceManager(QDeviceManager *manager);
    // Null until one of the two above. Any thread.
    QDeviceManager *getDeviceManager() const { return m_deviceManager.load(); }
    // QDeviceManager::waitForScan in the calling thread (it runs a local event loop).
    void waitForDeviceManagerScan();
    void stopDeviceManager();
    void exitDeviceManager();
    void setDeviceManagerRefreshPeriod(int periodMs);

    // --- Look-ups and counts -------------------------------------------------
    // Null when no device is known on that port.
    FlashDevicePtr getDevice(const FlashDevice::PortNumber &port) const;
    // A snapshot of the device table.
    QDeviceManager::DeviceHash getDevices() const;
    int getNbDeviceConnected() const;
    int getNbDeviceConnected(FlashTypes::State state) const;
    // True, with `state` set to its mode, when a known device (or the virtual
    // device) has that Android serial or, failing that, SoC serial.
    bool isDeviceConnected(const QString &serial, FlashTypes::State &state) const;
    // True while a known device or the virtual device is busy or flashing, or
    // a flash is queued for one.
    bool isDeviceFlashing() const;
    // The blank-phone device, null when none.
    FlashDevicePtr getVirtualDevice() const;

    // --- History of successful flashes ---------------------------------------
    QSet<QString> getDeviceFlashedListHistory() const;
    // One row per successful flash that brought a new serial; lives in the
    // engine's creating thread. Owned by the engine.
    QStandardItemModel *getDeviceFlashedModelHistory() const { return m_historyModel; }

    // --- Behaviour, mode, statistics -----------------------------------------
    // 0 turns off the periodic device-information poll and the SPID look-up of
    // reported devices.
    void setFlashManagerBehavior(FMConst::FM_BEHAVIOR_ENUM behavior);
    FMConst::FM_BEHAVIOR_ENUM getFlashManagerBehavior() const { return m_behavior.load(); }
    // Stores the mode; on-demand also takes the configuration (null is logged
    // and refuses every later on-demand start). Starts or stops nothing.
    void setFlashManagerMode(FM_MODE_ENUM mode, const FlashConfigurationPtr &configuration);
    FM_MODE_ENUM getFlashManagerMode() const;
    void setOnDemandFlashFile(const FlashConfigurationPtr &configuration);
    FlashConfigurationPtr getOnDemandFlashFile() const;
    // The statistics of every finished flash (a main-thread object).
    FlashStats &getFlashStats() { return m_stats; }

    // Blank-phone flash: a virtual device in dnx_fw that the next dnx_fw device
    // reported with a serial joins. A virtual device that no device has joined
    // yet is stopped and replaced; one that has joined and still flashes makes
    // this call refuse (its flash goes on).
    void addAndStartVirtualSocDeviceFlash(const FlashConfigurationPtr &configuration);

    // Runs "fastboot help" and "adb help"; true when both exit normally with 0.
    bool checkAndroidSDK();

public slots:
    void do_new_device(const FlashDevice::DeviceProp &prop);
    void do_device_lost(FlashDevice::PortNumber port);
    void do_flash_finished(const FlashDevicePtr &device, FlashTypes::FlashStatus status,
                           FlashTypes::CommandType type);
    // Waits, without limit, until no flash job is left.
    void do_stop();
    void do_batteryTooLow(const QString &socSerial, const QString &message);
    // Drops idle disconnected devices and re-reports scanned ports missing from
    // the table.
    void do_cleanupDeviceList();
    // Manual start. Blocks the calling thread for a reboot towards the start
    // state (at most FMConst::REBOOT_TIME_OUT once the program runs). An
    // accepted start reports flashStarted twice: here, and when its job runs.
    // A start refused for the device's mode or the start state reports
    // flashFinished (failure, Initial device state) with the device Idle.
    void do_start_flash(const FlashDevicePtr &device, const FlashConfigurationPtr &configuration);
    // Stops the device's flash, whatever stage it is in. Always true.
    bool do_stop_flash(const FlashDevicePtr &device);
    // Stops every flash.
    bool do_stop_flash();
    // "Reboot" through fastboot (pos) or adb (mos, ros, cos, tos); false, with
    // nothing run, for other modes or no device.
    bool rebootDevice(const FlashDevicePtr &device, const QStringList &arguments);
    // The periodic device-information poll (unless behaviour 0).
    void do_update_device_infos();
    void clearDeviceFlashedListHistory();

signals:
    void add_phone(const FlashDevicePtr &device);
    void remove_phone(const FlashDevicePtr &device);
    void update_phone(const FlashDevicePtr &device);
    void reset_phone(const FlashDevicePtr &device);
    void virtual_device_finished();
    void new_device_ready_to_flash(const FlashDevicePtr &device);
    void flash_stopped();
    void battery_too_low(const FlashDevicePtr &device);
    void flash_manager_updated();
    void displayMessageBox(const QString &kind, const QString &text, bool *answer = nullptr);
    void device_updated(QStringList fastbootSerials, QStringList adbSerials);
    void flashStarted(const FlashDevicePtr &device);
    void flashFinished(const FlashDevicePtr &device, FlashTypes::FlashStatus status,
                       FlashTypes::CommandType type);
    void flashProgress(const FlashDevicePtr &device, quint64 done, quint64 total);
    void flashInfoChanged(const FlashDevicePtr &device, const QString &text);

private:
    // What a start has to do, decided from the start state and the mode.
    struct StartPlan;
    // A flash between its acceptance and the end of its job.
    struct LiveFlash
    {
        FlashDevicePtr device;
        QSharedPointer<FlashRunner> runner; // null until the job exists
        bool stopRequested = false;         // a stop came before the job existed
    };
    // Actions collected under the engine mutex and run once it is released.
    class Outbox
    {
    public:
        Outbox() = default;
        Outbox(const Outbox &) = delete;
        Outbox &operator=(const Outbox &) = delete;
        ~Outbox() { flush(); }
        void later(std::function<void()> action) { m_actions.push_back(std::move(action)); }
        void flush();

    private:
        std::vector<std::function<void()>> m_actions;
    };

    void init();
    static void planStart(FlashTypes::State start, FlashTypes::State mode, bool downloaderReboot,
                          const QString &serial, StartPlan &plan);
    void wireDeviceManager(QDeviceManager *manager);
    void replaceDeviceManager(QDeviceManager *manager);

    // The caller holds m_mutex. Entries changed; signals and log lines go to `out`.
    // `candidate` is a fresh record (slot -1) made for the port, used when the
    // port has no record; the known record, or null, otherwise.
    FlashDevicePtr addDeviceLocked(const FlashDevice::DeviceProp &prop,
                                   const FlashDevicePtr &candidate, Outbox &out);
    void insertDeviceToHashLocked(const FlashDevicePtr &device, Outbox &out);
    void removeDeviceFromHashLocked(const FlashDevice::PortNumber &port, Outbox &out);
    int slotOfLocked(const FlashDevice::PortNumber &port);
    bool hasLiveFlashLocked(const FlashDevicePtr &device) const;
    void recordSuccessLocked(const FlashDevicePtr &device, Outbox &out);

    // Without force the device must be Idle with no flash of its own.
    void startDeviceFlash(const FlashDevicePtr &device, const FlashConfigurationPtr &configuration,
                          bool force);
    // Claims the device for a new flash; false when it has one already.
    bool claimLocked(const FlashDevicePtr &device);
    void releaseClaim(const FlashDevicePtr &device, const QSharedPointer<FlashRunner> &runner);
    // Makes the job, relays its signals and registers its runner with the
    // device's claim; a stop requested in between cancels the runner at once.
    FlashRunnable *makeJob(const FlashDevicePtr &device,
                           const FlashConfigurationPtr &configuration);
    void queueJob(FlashRunnable *job);
    // A refused start: Idle, claim released, then flashFinished.
    void refuseStart(const FlashDevicePtr &device);

    static DeviceWaiter *deviceWaiterOf(FlashManager *engine);

    std::atomic<QDeviceManager *> m_deviceManager{nullptr};
    FlashConfigurationPtr m_onDemandConfiguration;
    FlashStats m_stats;
    QDeviceManager::DeviceHash m_devices;
    QList<FlashDevice::PortNumber> m_ports;
    QSet<QString> m_flashedSerials;
    QStandardItemModel *m_historyModel = nullptr;
    QThreadPool m_pool;
    QTimer *m_refreshTimer = nullptr;
    FM_MODE_ENUM m_mode = FM_MODE_NORMAL;
    std::atomic<bool> m_noPoll{false};
    std::atomic<FMConst::FM_BEHAVIOR_ENUM> m_behavior{FMConst::FM_BEHAVIOR_NORMAL};
    FlashDevicePtr m_virtualDevice;
    FlashLogger *m_logger = nullptr;
    QHash<FlashDevice *, LiveFlash> m_liveFlashes;
    mutable std::mutex m_mutex;
};
