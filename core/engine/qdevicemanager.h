#pragma once

#include "core/commands/devicewaiter.h"
#include "core/engine/flashdevice.h"
#include "core/engine/xqueryspid.h"
#include "platform/udev/plugnotifier.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

class AndroidDeviceScanner;
class FlashRunner;

// Finds the connected devices and the mode each one is in. A thread of its own
// runs one pass every period (2000 ms from the end of the last pass), and
// sooner after a USB plug (500 ms) or unplug (100 ms) when plug notifications
// are on. A pass lists the serials of fastboot and adb, reads the USB devices
// of the machine (sysfs), works out each recognised device's mode and compares
// the result with the last pass:
//
//   - the result becomes the last scan and the waits of the changed ports are
//     woken, then
//   - device_lost for every port that vanished,
//   - new_device for every port that is new or whose serial or mode changed,
//   - device_updated(fastboot serials, adb serials), then scanDone().
//
// Threading:
//  - The object lives in the thread that constructs it (the main thread): the
//    plug notifier, its delay timers and waitForScan's loop run there.
//  - Every signal is emitted in the scan thread, without the manager lock held
//    (a receiver connected directly may call the manager); the engine connects
//    new_device and device_lost queued.
//  - The manager lock guards the last scan, the flags, the period, the scan
//    holds and the waits. A pass holds it only to start and to compare its
//    result, never while adb, fastboot or the USB scan run, so isRunning,
//    getDeviceLists and the device waits answer during a pass; blockScan waits
//    for a running pass to end.
//  - blockScan/unblockScan and the device waits are called from flash threads.
//  - updateDeviceInfo, updateDeviceSpid and the battery and property queries
//    block their caller while adb or fastboot runs (the engine's thread, a
//    window for the battery).
//
// Destruction stops the scan thread and waits for it, wakes every pending
// device wait and waits until each has left (they end with 0 when the last
// scan shows their device in the wanted mode, else 2), and waits until every
// blockScan holder has released its hold. Records that keep a pointer to the
// manager must not use it afterwards.
class QDeviceManager final : public QThread, public DeviceWaiter
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QDeviceManager)

public:
    using DeviceHash = QHash<FlashDevice::PortNumber, QSharedPointer<FlashDevice>>;
    // Per port: the serial text the comparison watches, and the scan record.
    using ScanEntry = QPair<QString, FlashDevice::DeviceProp>;
    using ScanMap = QMap<FlashDevice::PortNumber, ScanEntry>;

    // One (vendor id, product id) pair of the firmware-download mode table.
    struct UsbIds
    {
        quint16 vendorId;
        quint16 productId;
    };

    // Plug notifications from udev when it is there; the USB devices from the
    // sysfs tree UsbScan picks (BRIMWELL_SYSFS_USB_ROOT, else the system's).
    QDeviceManager();
    // `usbRoot` empty: as above.
    explicit QDeviceManager(PlugNotifier::Backend plugBackend, const QString &usbRoot = QString());
    ~QDeviceManager() override;

    // Starts the scan thread unless it runs (also while it is stopping).
    void startScan();
    // Asks the scan thread to end after the running pass; does not wait.
    void stopScan();
    // True from startScan until the scan thread has left its loop.
    bool isRunning() const;
    // Asks for a pass and runs a local event loop until one ends, at most five
    // periods (a pass skipped for blockScan ends nothing).
    void waitForScan();
    // Waits without limit for the scan thread to end.
    void waitForFinished();
    // A copy of the last pass's result.
    ScanMap getDeviceLists() const;
    // The notifier that wakes the scan on plugs (tests simulate plugs on it).
    PlugNotifier *plugNotifier() const { return m_plugNotifier; }

    // --- DeviceWaiter --------------------------------------------------------
    // While any hold is kept, passes are skipped. Holds count per call, from
    // any thread; every release wakes the scan thread.
    void blockScan() override;
    void unblockScan() override;
    // 0 once the last pass shows `port` in `state` (at once when it already
    // does, also with a time-out of 0), 1 when `runner` is cancelled, 2 when the
    // time-out passes (FlashRunner::NoTimeout: none), scanning is not running
    // or stops, or the port is neither USB nor Ethernet. A null runner makes a
    // private one. No wake-up is lost: the wait is registered before the
    // manager lock is released, and a pass that changes the port repeats its
    // wake-up until the wait has seen it.
    int waitForDevice(QSharedPointer<FlashRunner> const &runner,
                      FlashDevice::PortNumber const &port, FlashTypes::State state,
                      quint64 timeoutMs) override;
    // The same wait with a private runner (it cannot be cancelled).
    bool waitForDevice(FlashDevice::PortNumber const &port, FlashTypes::State state,
                       quint64 timeoutMs);

    // --- Mode rules (scan thread, during a pass) -------------------------------
    // The firmware-download mode table.
    static const QList<UsbIds> &downloadModeIds();
    static bool isDownloadModeDevice(quint16 vendorId, quint16 productId);
    // The vendors whose devices are looked for in the fastboot and adb lists.
    static bool isAndroidVendor(quint16 vendorId, quint16 productId);
    // dnx_fw by the ids alone, else the mode from the pass's listings for an
    // Android vendor (or the forced fastboot vendor id); -1 with *ok false when
    // the device is not part of the scan.
    int getStateFromVidPid(quint16 vendorId, quint16 productId, const QString &serial, bool *ok);
    int getAndroidDeviceStatus(quint16 vendorId, quint16 productId, const QString &serial,
                               bool *ok);
    // Reads ro.bootmode over adb (and the follow-up property it asks for).
    static int getStateWithAdb(const QString &serial, bool *ok);
    // The mode a boot mode text names: cos, ros, mos, or, with the follow-up
    // property set in `followUp`, tos ("fastboot": "ro.manufacturing" must read
    // "1") or mos ("unknown": "sys.boot_completed" must read "1"); -1 for any
    // other text.
    static int stateFromBootMode(const QString &bootMode, QString *followUp);
    // samsung for vendor 0x04E8 product 0x685D, android otherwise.
    static FlashTypes::TargetPlatform getTargetPlatform(quint16 vendorId, quint16 productId);

    // --- Device information (the engine's poll; a tile for the battery) ------
    void getAndroidDeviceProperties(const FlashDevicePtr &device);
    // "shell dumpsys battery": the level when found; nothing changes otherwise.
    static void getDeviceBattWithAdb(const FlashDevicePtr &device);
    // "oem get_batt_info": the level when found, else -1; logged either way.
    static void getDeviceBattWithFastboot(const FlashDevicePtr &device);
    // The number after the first "level: " (not at the very start) up to the
    // line end; 0 when that is no number; nothing without a match.
    static std::optional<int> parseBatteryLevel(const QString &output);

    // --- SPID ------------------------------------------------------------------
    // Reads the four ids from /sys/spid/ on the device into `spid` and names
    // them from the database.
    void getSpidFromAndroidDevice(const FlashDevicePtr &device, Spid &spid);
    // Builds the device's SPID (ids "N/A" unless read from a device in mos;
    // vendor and hardware fall back to the scan record's descriptor texts) and
    // stores it in the record.
    void updateDeviceSpid(const FlashDevicePtr &device);
    // The id a /sys/spid/ file's text gives: "0x" and the word in upper case;
    // nothing unless the text is one word of letters and digits.
    static std::optional<QString> spidIdFromText(const QString &text);
    // Loads another SPID database (the constructor loads the embedded one).
    bool setSpidDatabaseFile(const QString &path);

    // --- Ethernet scan (qdevicemanager_ethernet.cpp) ------------------------------
    // a.b.c.first to a.b.c.last in dotted decimal, in increasing order (the two
    // swapped when last < first); ends at .255, never wraps to .0.
    static QStringList ethernetAddresses(quint8 a, quint8 b, quint8 c, quint8 first,
                                         quint8 last);
    // Debian's fastboot waits without end for a TCP address where nothing
    // listens, so a pass asks it only once a connection to this port has been
    // accepted within ethernetProbeTimeoutMs. fastboot's own port (5554) unless
    // tests point it at a listener of their own. Any thread.
    static quint16 ethernetFastbootPort();
    static void setEthernetFastbootPort(quint16 port);
    static constexpr int ethernetProbeTimeoutMs = 300;
    // Whether `address`:`port` accepts a TCP connection within `timeoutMs`; the
    // connection is dropped at once. Blocks the calling thread.
    static bool acceptsTcpConnection(const QString &address, quint16 port, int timeoutMs);

public slots:
    // Refreshes battery level and Android properties of every device of a
    // snapshot of `devices`, by connection and mode.
    void updateDeviceInfo(QDeviceManager::DeviceHash &devices);
    // False for a value below 1; applies from the next wait between passes.
    bool setPeriod(int ms);

signals:
    void new_device(const FlashDevice::DeviceProp &prop);
    void device_lost(FlashDevice::PortNumber port);
    void device_updated(QStringList fastbootSerials, QStringList adbSerials);
    void scanDone();

protected slots:
    // Wakes the scan thread for a pass now. A wake-up given while a pass lists
    // the devices is spent by that pass (the next one follows a full period
    // after it); one given after it has taken its result brings another pass.
    void scan();

private slots:
    void devicePlugged(QString name);
    void deviceUnplugged(QString name);

private:
    // One pending waitForDevice call, on the waiting thread's stack; listed in
    // m_waiters while the manager lock is released.
    struct PortWaiter
    {
        FlashDevice::PortNumber port;
        FlashTypes::State state;
        std::condition_variable_any condition;
        // True from just before the waiter releases the manager lock until its
        // wait has returned.
        std::atomic<bool> inWait{false};
    };

    void run() override;
    // One pass; called and left with `locker` held.
    void pass(std::unique_lock<std::mutex> &locker);
    void scanUsbDevices(ScanMap &map);
    // Adds the phones answering in the Ethernet address range (when that scan is
    // on). Scan thread, during a pass, without the manager lock.
    void scanEthernetDevices(ScanMap &result);
    // The caller holds m_mutex. Makes `map` the last scan, lists the vanished
    // and the new or changed ports, and wakes the waits of the changed ones.
    void updateDeviceMap(ScanMap &map, QList<FlashDevice::PortNumber> &lost,
                         QList<ScanEntry> &found);
    bool inStateLocked(const FlashDevice::PortNumber &port, FlashTypes::State state) const;
    void wakeWaiterLocked(PortWaiter &waiter);
    void wakeAllWaitersLocked();
    void scheduleScan(int delayMs, const char *direct, const char *delayed);

    ScanMap m_lastScan;
    // The scanner and the serial lists of the pass: scan thread only.
    std::unique_ptr<AndroidDeviceScanner> m_scanner;
    QStringList m_fastbootSerials;
    QStringList m_adbSerials;
    int m_period;
    XQuerySpid m_spidQuery;
    QString m_usbRoot;

    mutable std::mutex m_mutex;
    // The scan thread waits on it between passes.
    std::condition_variable_any m_scanWakeUp;
    // Wake-ups asked for, and those a pass has answered.
    quint64 m_wakeUps = 0;
    quint64 m_seenWakeUps = 0;
    // The destructor waits on it for waits and blockScan holds to end.
    std::condition_variable_any m_idle;
    // blockScan waits on it for a running pass to end.
    std::condition_variable_any m_passEnded;
    bool m_passRunning = false;
    int m_blockCount = 0;
    bool m_stop = false;
    bool m_running = false;
    bool m_closing = false;
    std::list<PortWaiter *> m_waiters;
    int m_activeWaits = 0;
    // Scan thread only: devices whose location fits no port number, already
    // warned about (by kernel name).
    QSet<QString> m_unplaceable;
    bool m_portMapWarned = false;

    PlugNotifier *m_plugNotifier = nullptr;
};

Q_DECLARE_METATYPE(QDeviceManager::DeviceHash)
