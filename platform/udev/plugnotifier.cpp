/*
 * Turns USB events from a monitor into plug and unplug signals. A source supplies a descriptor and
 * records; attach() puts a socket notifier on that descriptor, and each wake-up makes readEvents()
 * fetch records, classify them and emit signals. Without a usable source the object stays valid
 * but silent and keeps the reason as text. The simulate functions bypass source and classification
 * and post the signal to the object's own thread.
 */
#include "platform/udev/plugnotifier.h"

#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#ifdef BRIMWELL_HAVE_UDEV
#include <libudev.h>
#endif

namespace {

// Events handled per wake-up; the rest wait for the next one (the notifier is level
// triggered), so a burst never holds the thread's event loop for long.
constexpr int kMaxEventsPerWake = 64;

#ifdef BRIMWELL_HAVE_UDEV

// Both texts go into one arg() call, so a percent sign in the system's message is not taken for a
// placeholder.
QString errorText(const char *call, int error)
{
    return QStringLiteral("%1 failed: %2")
        .arg(QLatin1String(call), QString::fromLocal8Bit(std::strerror(error)));
}

// udev gives a null pointer for a property the device lacks; it becomes a null QString, which
// matches none of the words classifyPlugEvent() compares.
QString text(const char *value)
{
    return value ? QString::fromUtf8(value) : QString();
}

// Owns one reference each to the udev context and the monitor, taken over from createUdevSource().
// The descriptor belongs to the monitor and is not closed separately.
class UdevMonitorSource final : public PlugEventSource
{
public:
    UdevMonitorSource(udev *context, udev_monitor *monitor, int fd)
        : m_udev(context)
        , m_monitor(monitor)
        , m_fd(fd)
    {}
    ~UdevMonitorSource() override
    {
        udev_monitor_unref(m_monitor);
        udev_unref(m_udev);
    }
    // A copy would release the same two references a second time.
    UdevMonitorSource(const UdevMonitorSource &) = delete;
    UdevMonitorSource &operator=(const UdevMonitorSource &) = delete;

    int fd() const override { return m_fd; }

    // The monitor's socket is non-blocking: an empty queue gives nothing at once.
    std::optional<PlugEventRecord> readNext() override
    {
        udev_device *device = udev_monitor_receive_device(m_monitor);
        if (!device)
            return std::nullopt;
        // The strings belong to the device, so they are copied into the record before the device
        // is released.
        PlugEventRecord record{
            text(udev_device_get_action(device)), text(udev_device_get_subsystem(device)),
            text(udev_device_get_devtype(device)), text(udev_device_get_syspath(device))};
        udev_device_unref(device);
        return record;
    }

private:
    udev *m_udev;
    udev_monitor *m_monitor;
    int m_fd;
};

#endif

} // namespace

// An "add" of a usb_interface already fails the first test, and a "bind" of a usb_device passes it
// but matches neither action; both are ignored.
PlugEventKind classifyPlugEvent(const PlugEventRecord &event)
{
    if (event.subsystem != QLatin1String("usb") || event.devType != QLatin1String("usb_device"))
        return PlugEventKind::Ignored;
    if (event.action == QLatin1String("add"))
        return PlugEventKind::Plugged;
    if (event.action == QLatin1String("remove"))
        return PlugEventKind::Unplugged;
    return PlugEventKind::Ignored;
}

std::unique_ptr<PlugEventSource> PlugNotifier::createUdevSource(QString *error)
{
    QString reason;
    std::unique_ptr<PlugEventSource> source;
#ifdef BRIMWELL_HAVE_UDEV
    // Events of the "udev" group come after the rules have run, so the device node already
    // carries the permissions adb and fastboot need when the scan looks.
    udev *context = udev_new();
    udev_monitor *monitor = context ? udev_monitor_new_from_netlink(context, "udev") : nullptr;
    int r = 0;
    // Each step runs only when the one before succeeded. The first two report through errno, the
    // later ones return a negative error number, hence -r. The filter is set before receiving
    // starts, so that events of other subsystems are not queued.
    if (!context) {
        reason = errorText("udev_new", errno);
    } else if (!monitor) {
        reason = errorText("udev_monitor_new_from_netlink", errno);
    } else if ((r = udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device")) <
               0) {
        reason = errorText("udev_monitor_filter_add_match_subsystem_devtype", -r);
    } else if ((r = udev_monitor_enable_receiving(monitor)) < 0) {
        reason = errorText("udev_monitor_enable_receiving", -r);
    } else if ((r = udev_monitor_get_fd(monitor)) < 0) {
        reason = errorText("udev_monitor_get_fd", -r);
    } else {
        // Here r is the descriptor, and both references pass to the source.
        source = std::make_unique<UdevMonitorSource>(context, monitor, r);
    }
    // Without a source nobody else holds the references, so they are given back here, the monitor
    // before its context.
    if (!source) {
        if (monitor)
            udev_monitor_unref(monitor);
        if (context)
            udev_unref(context);
    }
#else
    reason = QStringLiteral("libudev is not part of this build");
#endif
    if (error)
        *error = reason;
    return source;
}

PlugNotifier::PlugNotifier(Backend backend, QObject *parent)
    : QObject(parent)
{
    if (backend == Backend::Null) {
        m_unavailableReason = QStringLiteral("null notifier requested");
        return;
    }
    attach(createUdevSource(&m_unavailableReason));
}

PlugNotifier::PlugNotifier(std::unique_ptr<PlugEventSource> source, QObject *parent)
    : QObject(parent)
{
    if (!source)
        m_unavailableReason = QStringLiteral("no event source");
    attach(std::move(source));
}

// Members are destroyed before the QObject base deletes its children. Left to that, the socket
// notifier, a child, would outlive m_source.
PlugNotifier::~PlugNotifier()
{
    // The socket notifier must stop watching before its descriptor closes with the source.
    delete m_notifier;
}

void PlugNotifier::attach(std::unique_ptr<PlugEventSource> source)
{
    if (!source)
        return;
    // The rejected source is destroyed on return and m_source stays null, so isLive() gives false.
    if (source->fd() < 0) {
        m_unavailableReason = QStringLiteral("event source has no descriptor");
        return;
    }
    m_source = std::move(source);
    m_unavailableReason.clear();
    m_notifier = new QSocketNotifier(m_source->fd(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &PlugNotifier::readEvents);
}

int PlugNotifier::socketDescriptor() const
{
    return m_source ? m_source->fd() : -1;
}

void PlugNotifier::readEvents()
{
    // A slot connected to the signals may delete this object. The loop therefore tests the guard
    // before it touches m_source again.
    const QPointer<PlugNotifier> alive(this);
    // Ignored events count towards the limit too: of 70 waiting events 64 are read now and 6 at
    // the next wake-up.
    for (int i = 0; i < kMaxEventsPerWake && alive; ++i) {
        const std::optional<PlugEventRecord> event = m_source->readNext();
        if (!event)
            return;
        switch (classifyPlugEvent(*event)) {
        case PlugEventKind::Plugged:
            emit devicePlugged(event->sysPath);
            break;
        case PlugEventKind::Unplugged:
            emit deviceUnplugged(event->sysPath);
            break;
        case PlugEventKind::Ignored:
            break;
        }
    }
}

void PlugNotifier::simulatePlug(const QString &sysPath)
{
    // The queued call emits only once the event loop runs, even when called from the object's own
    // thread, and is dropped if the object is destroyed first. The path is captured by value, as
    // the caller's string may be gone by then.
    QMetaObject::invokeMethod(
        this, [this, sysPath] { emit devicePlugged(sysPath); }, Qt::QueuedConnection);
}

void PlugNotifier::simulateUnplug(const QString &sysPath)
{
    // Queued through the same object as simulatePlug(), so a plug and an unplug simulated one
    // after the other from one thread arrive in that order.
    QMetaObject::invokeMethod(
        this, [this, sysPath] { emit deviceUnplugged(sysPath); }, Qt::QueuedConnection);
}
