#pragma once

#include "core/runtime/flashtypes.h"

#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <shared_mutex>

class FlashRunner;
class QDeviceManager;

// A device's SPID: what hardware it is, in four levels (vendor, platform
// family, product line, hardware), each as a name and an id. A plain value;
// all texts empty by default.
struct Spid
{
    QString vendor;
    QString vendor_id;
    QString platform_family;
    QString platform_family_id;
    QString product_line;
    QString product_line_id;
    QString hardware;
    QString hardware_id;
};

// The engine's record of one device: where it is attached, its mode, its flash
// state and runner, its serials, SPID, battery level and polled Android
// properties.
//
// Threading: every field is guarded by `lock` (a read-write lock; a
// std::shared_mutex, which the thread sanitizer understands); getters take it
// for reading and return copies, setters take it for writing; any thread. The
// lock is never held while a signal is emitted or while a runner reference is
// released (a runner's destructor may read this record).
class FlashDevice final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FlashDevice)

public:
    enum FlashState : qint32 {
        Idle = 0,    // no flash requested or running
        Busy = 1,    // a flash is being prepared (reboot), or being cancelled
        Flashing = 2 // the flash job runs
    };
    Q_ENUM(FlashState)

    // Where a device is attached: a USB location, an IPv4 address or the virtual
    // port of a device that has no physical place yet. A plain value; equality,
    // order and hash look at the id only, never at the version.
    //
    // Layout of the 64-bit id: bytes 0 (least significant) to 7; nibbles p0 to
    // p15 in byte order, the high nibble of each byte first (byte k holds p(2k)
    // high and p(2k+1) low).
    //  - virtual port: all 64 bits set;
    //  - USB location: p15 = n, the number of path elements after the first;
    //    p0 = the first element; p1..pn = each following element minus one;
    //    p(n+1)..p14 zero;
    //  - IPv4 a.b.c.d: bytes 0..3 = a, b, c, d; bytes 4..7 zero.
    class PortNumber
    {
    public:
        enum USBPortVersion : qint32 {
            UsbVersionUnknown = 0,
            Usb1_1 = 1,
            Usb2_0 = 2,
            Usb3_0 = 3
        };

        enum ConnectionType : qint32 {
            InvalidConnection = 0,
            UsbConnection = 1,
            EthernetConnection = 2,
            VirtualConnection = 3
        };

        // The virtual port.
        PortNumber();
        PortNumber(quint64 id, USBPortVersion version);
        // The Ethernet port of a.b.c.d.
        PortNumber(uchar a, uchar b, uchar c, uchar d);
        // Reads a unique-id text (uniqueIdToString): byte k from the hex pair at
        // 2k, either case; a missing or non-hex pair leaves that byte 0; text
        // after the sixteenth character is ignored.
        PortNumber(const QString &text, USBPortVersion version);

        ConnectionType getConnectionType() const;
        bool isVirtualPort() const;
        quint64 uniqueId() const { return id; }
        USBPortVersion getUSBVersion() const { return version; }
        // "USB 1.1", "USB 2.0", "USB  3.0" (two blanks), else "USB Unknown version".
        QString getUSBVersionString() const;

        // Sixteen lower-case hex digits, bytes 0 to 7 in turn (so not the id
        // written as one number). The key of the USB port map file.
        QString uniqueIdToString() const;
        // "-1" for the virtual port, the dotted address for an Ethernet port,
        // otherwise the USB location's numbers joined by "/".
        QString toString() const;

        friend bool operator==(const PortNumber &a, const PortNumber &b) { return a.id == b.id; }
        friend bool operator!=(const PortNumber &a, const PortNumber &b) { return a.id != b.id; }
        friend bool operator<(const PortNumber &a, const PortNumber &b) { return a.id < b.id; }
        friend size_t qHash(const PortNumber &port, size_t seed = 0) noexcept
        {
            return ::qHash(port.id, seed);
        }

    private:
        quint64 id;
        USBPortVersion version;
    };

    // One scan result: what the scanner learnt about the device on one port in
    // one pass.
    struct DeviceProp
    {
        QString vendorId;    // lower-case hex without leading zeros; empty over Ethernet
        QString productId;   // likewise
        QString serial;      // USB serial ("?" when none), or the address over Ethernet
        QString vendorName;  // first descriptor text; becomes the SPID's vendor
        QString productName; // second descriptor text; becomes the SPID's product line
        PortNumber port;     // the virtual port by default
        bool useDownloaderReboot = false; // reboot towards fastboot with "reboot downloader"
        FlashTypes::State state = FlashTypes::DNX_FW;
    };

    // `virtualPort` is the slot number (-1 for the blank-phone device); it is
    // also the device's log channel. The device manager is not owned and may be
    // null.
    FlashDevice(QDeviceManager *deviceManager, DeviceProp prop, int virtualPort);
    ~FlashDevice() override;

    // The Android properties the device information poll reads from a device
    // in main OS, in order. Built before main and never changed, so any
    // thread may read it without a lock; no other static initialiser may.
    static const QStringList Property_Keys;
    // The text of each flash state; built and read as Property_Keys is.
    static const QHash<FlashState, QString> str_state;
    // The state's text in str_state, or "Unknown state" for any other value.
    static QString getFlashStateString(FlashState state);

    // --- Scan data -----------------------------------------------------------
    void setDeviceProp(const DeviceProp &prop);
    DeviceProp getDeviceProp() const;
    void setState(FlashTypes::State state);
    FlashTypes::State getState() const;
    void setConnected(bool connected);
    bool isConnected() const;
    // Both together (a real device joining the blank-phone device).
    void setPorts(PortNumber port, int virtualPort);
    PortNumber getPort() const;
    // The slot number.
    int getVirtualPort() const;
    // "#3" for slot 3, "#-1" for the blank-phone device.
    QString getVirtualPortStr() const;

    // --- Serials and identity ------------------------------------------------
    void setAndroidSerial(const QString &serial);
    // What adb and fastboot list (the address over Ethernet); empty in dnx_fw.
    QString getAndroidSerial() const;
    void setSocSerial(const QString &serial);
    // The serial in firmware-download mode; empty when none is known.
    QString getSocSerial() const;
    // Null when not connected; else the SoC serial in dnx_fw and the Android
    // serial in every other mode.
    QString getCurrentSerial() const;
    // Connected: as getCurrentSerial. Not connected: the Android serial when
    // there is one, else the SoC serial.
    QString getAvailableSerial() const;
    void setSpid(const Spid &spid);
    void getSpid(Spid &spid) const;
    Spid getSpid() const;

    // --- Device information --------------------------------------------------
    void setBatteryLevel(int level);
    // Percent; -1 while no level has been read.
    int getBatteryLevel() const;
    void setAndroidDeviceProperty(const QString &key, const QString &value);
    // Null when the key was never set.
    QString getAndroidDeviceProperty(const QString &key) const;
    void clearAndroidDeviceProperties();

    // --- Status lock ---------------------------------------------------------
    void lockStatus();
    void unlockStatus();
    bool statusLocked() const;

    // --- Flash state and runner ----------------------------------------------
    FlashState getFlashState() const;
    // Busy or Flashing.
    bool isFlashing() const;
    QString getFlashStateString() const;
    // Stores the state, then emits flashStateChanged (on every call, also when
    // the value does not change) in the calling thread.
    void setFlashState(FlashState state);
    // A cancel: Busy when the device is Busy or Flashing, tested and set under
    // one hold of the lock, so a flash that has just ended (Idle) is never put
    // back to Busy. With `onlyForRunner`, only while that runner is the
    // device's current one. Emits flashStateChanged when it set the state and
    // returns whether it did.
    bool setBusyIfFlashing(const FlashRunner *onlyForRunner = nullptr);
    // Sets `state` only while the device holds `expected`, tested and set
    // under one hold of the lock, so a change another thread made in between
    // is never overwritten. Emits flashStateChanged when it set the state and
    // returns whether it did.
    bool compareAndSetFlashState(FlashState expected, FlashState state);
    // Ignored while Flashing; otherwise replaces the runner (null clears it).
    void setFlashFile(const QSharedPointer<FlashRunner> &runner);
    QSharedPointer<FlashRunner> getFlashFile() const;

    // --- Device waits (through the device manager) ---------------------------
    // Waits until the device manager reports this record's port in `state`: 0
    // reached, 1 cancelled through `runner`, 2 time-out or failure (at once
    // without a device manager). Blocks the calling flash thread.
    int waitForDevice(const QSharedPointer<FlashRunner> &runner, FlashTypes::State state,
                      quint64 timeoutMs) const;
    // The same wait, not cancellable; true when the state was reached.
    bool waitForDevice(FlashTypes::State state, quint64 timeoutMs) const;

    // --- Pending crash logs (flashdevicethreadworker.cpp) ----------------------
    // Asks a device in main OS whether crash events wait for their logs to be
    // uploaded: 0 not applicable (no Android serial, not in mos), 1 the check
    // failed (adb, root restart, no crash tool), 2 the tool refused the
    // arguments, 3 its output is malformed, 4 everything uploaded, 5 something
    // is not. Runs adb in a worker thread while the caller's thread keeps
    // processing its events.
    int checkPendingLogs() const;

signals:
    void flashStateChanged(FlashDevice::FlashState state);

private:
    // The caller holds `lock` for writing. Emits nothing.
    void setFlashStateNoLock(FlashState state);
    QString currentSerialNoLock() const;

    FlashState flashState = Idle;
    FlashTypes::State state;
    PortNumber port;
    int virtualPort;
    int batteryLevel = -1;
    QSharedPointer<FlashRunner> flashFile;
    QString androidSerial;
    QString socSerial;
    Spid spid;
    DeviceProp deviceProp;
    bool statusLock = false;
    QHash<QString, QString> androidProperties;
    mutable std::shared_mutex lock;
    QDeviceManager *deviceManager;
    bool connected = false;
};

using FlashDevicePtr = QSharedPointer<FlashDevice>;

Q_DECLARE_METATYPE(FlashDevice::PortNumber)
Q_DECLARE_METATYPE(FlashDevice::DeviceProp)
Q_DECLARE_METATYPE(Spid)
