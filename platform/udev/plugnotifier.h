#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QSocketNotifier;

// One event as a device monitor reports it, in udev's words.
struct PlugEventRecord
{
    QString action;    // "add", "remove", "bind", "unbind", "change", ...
    QString subsystem; // "usb"
    QString devType;   // "usb_device", "usb_interface"
    QString sysPath;   // "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2"
};

enum class PlugEventKind { Ignored, Plugged, Unplugged };

// Only a whole USB device arriving ("add") or leaving ("remove") counts; its interfaces and
// driver (un)binding follow every plug and would only wake the scan again.
PlugEventKind classifyPlugEvent(const PlugEventRecord &event);

// Where a notifier's events come from: a descriptor that turns readable while events wait,
// and a read of the next one that never blocks.
class PlugEventSource
{
public:
    virtual ~PlugEventSource() = default;
    virtual int fd() const = 0;
    // The next waiting event; nothing when none waits or the read failed.
    virtual std::optional<PlugEventRecord> readNext() = 0;
};

// Tells when a USB device is plugged in or out, so the device scan can look sooner than its
// period. The udev backend monitors the "usb" subsystem (devtype "usb_device") through a
// socket notifier in the notifier's thread, which must run an event loop. The null backend
// (no libudev in the build, a monitor that cannot be made, or asked for) never fires by
// itself; simulatePlug()/simulateUnplug() fire on every backend.
//
// Signals are emitted in the notifier's thread. The sysfs path is empty for simulated events
// given none.
class PlugNotifier final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PlugNotifier)

public:
    enum class Backend {
        Auto, // udev when a monitor can be made, else null
        Null,
    };

    explicit PlugNotifier(Backend backend = Backend::Auto, QObject *parent = nullptr);
    // Events from `source` (a fake monitor in tests); no source is the null backend.
    explicit PlugNotifier(std::unique_ptr<PlugEventSource> source, QObject *parent = nullptr);
    ~PlugNotifier() override;

    // A udev monitor on the "usb" subsystem; empty, with the reason in `error`, when libudev
    // is not in this build or the monitor cannot be made.
    static std::unique_ptr<PlugEventSource> createUdevSource(QString *error = nullptr);

    // True when events come from a monitor (not the null backend).
    bool isLive() const { return m_source != nullptr; }
    // The monitor's descriptor; -1 for the null backend.
    int socketDescriptor() const;
    // Why the notifier is null ("libudev is not part of this build", the failing call);
    // empty for a live one.
    QString unavailableReason() const { return m_unavailableReason; }

    // Test hooks: emit the signal later in the notifier's thread, as a monitor event would
    // be. Callable from any thread.
    void simulatePlug(const QString &sysPath = QString());
    void simulateUnplug(const QString &sysPath = QString());

signals:
    void devicePlugged(const QString &sysPath);
    void deviceUnplugged(const QString &sysPath);

private:
    void attach(std::unique_ptr<PlugEventSource> source);
    void readEvents();

    std::unique_ptr<PlugEventSource> m_source;
    QSocketNotifier *m_notifier = nullptr;
    QString m_unavailableReason;
};
