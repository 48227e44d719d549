#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

class QProcessEnvironment;

// One device node of a fake tree. Attributes are written the way the kernel shows them
// (ids as four hexadecimal digits, every value ending in a line feed); an absent text is
// no file at all.
struct FakeUsbDevice
{
    int bus = 1;
    // Ports from the root hub down: {2, 3} is the node "1-2.3".
    QList<int> ports;
    quint16 vendorId = 0;
    quint16 productId = 0;
    std::optional<QString> serial;
    std::optional<QString> manufacturer;
    std::optional<QString> product;
    // Mbit/s as the kernel writes it: "1.5", "12", "480", "5000", "10000", "20000".
    QString speed = QStringLiteral("480");
};

// A fake /sys/bus/usb/devices folder. Nodes appear and vanish whole (built beside the tree,
// then renamed into it; renamed out before deletion), so a scan running in another thread
// never sees half a device. Attribute changes replace the file in one rename too.
//
//     FakeSysfs sysfs;
//     sysfs.addDevice(1, {2}, 0x18d1, 0x4ee0, QStringLiteral("ABC123"));
//     UsbScan::scanUsbDevices(sysfs.root());
//
// Not thread-safe itself: drive it from one thread.
class FakeSysfs final
{
    Q_DISABLE_COPY_MOVE(FakeSysfs)

public:
    // A tree in a fresh temporary folder, removed with the object.
    FakeSysfs();
    // A tree at `root`, created when missing; the object removes only the nodes it added.
    explicit FakeSysfs(const QString &root);
    ~FakeSysfs();

    bool isValid() const { return m_valid; }
    QString root() const { return m_root; }

    // "1-2.3" for bus 1, ports {2, 3}.
    static QString nodeName(int bus, const QList<int> &ports);

    // Adds (or replaces) a device node; returns its name, empty on failure.
    QString addDevice(const FakeUsbDevice &device);
    QString addDevice(int bus, const QList<int> &ports, quint16 vendorId, quint16 productId,
                      const std::optional<QString> &serial = std::nullopt);
    // The root hub node "usb<bus>" with the attributes the kernel gives it (devpath "0").
    bool addRootHub(int bus);
    // An interface node "<device>:<configuration>.<interface>" beside the device.
    bool addInterface(const QString &deviceNode, int configuration = 1, int interface = 0);
    // Any node with just the given attributes (bytes written as they are), for broken trees.
    bool addRawNode(const QString &node, const QList<std::pair<QString, QByteArray>> &attributes);
    bool removeNode(const QString &node);
    void clear();

    // Replaces or removes one attribute file of an existing node.
    bool setAttribute(const QString &node, const QString &attribute, const QByteArray &content);
    bool removeAttribute(const QString &node, const QString &attribute);

    QStringList nodes() const;

    // Points every scan of this process (setRootForProcess) or of a program started with
    // `environment` (applyTo) at this tree.
    void setRootForProcess() const;
    void applyTo(QProcessEnvironment &environment) const;

private:
    bool publish(const QString &node, const QList<std::pair<QString, QByteArray>> &attributes);

    std::unique_ptr<QTemporaryDir> m_temporary;
    QString m_root;
    QString m_staging;
    QStringList m_added;
    bool m_valid = false;
    int m_sequence = 0;
};
