#pragma once

// Small helpers shared by the command and runner tests: a capture of the log
// hub's lines (from any thread) and devices on the three kinds of port.

#include "core/engine/flashdevice.h"
#include "core/runtime/messagehandler.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QPair>
#include <QSharedPointer>
#include <QStringList>

// Every line logged while the object lives. The hub emits under its lock, so
// the receiver only stores the line.
class LogCapture final
{
public:
    using Line = QPair<LOGLEVEL, QString>;

    LogCapture()
    {
        m_connection = QObject::connect(
            MessageHandler::instance(), &MessageHandler::newLog, MessageHandler::instance(),
            [this](LOGLEVEL level, const QString &, const QString &text) {
                QMutexLocker locker(&m_mutex);
                m_lines.append({level, text});
            },
            Qt::DirectConnection);
    }
    ~LogCapture() { QObject::disconnect(m_connection); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QList<Line> lines() const
    {
        QMutexLocker locker(&m_mutex);
        return m_lines;
    }
    // The texts of the lines at `level`, in order.
    QStringList texts(LOGLEVEL level) const
    {
        QStringList result;
        for (const Line &line : lines()) {
            if (line.first == level)
                result.append(line.second);
        }
        return result;
    }
    QStringList allTexts() const
    {
        QStringList result;
        for (const Line &line : lines())
            result.append(line.second);
        return result;
    }
    bool contains(LOGLEVEL level, const QString &text) const { return texts(level).contains(text); }
    // Lines at `level` that contain `part`.
    int count(LOGLEVEL level, const QString &part) const
    {
        int n = 0;
        for (const QString &text : texts(level))
            n += text.contains(part) ? 1 : 0;
        return n;
    }
    void clear()
    {
        QMutexLocker locker(&m_mutex);
        m_lines.clear();
    }

private:
    mutable QMutex m_mutex;
    QList<Line> m_lines;
    QMetaObject::Connection m_connection;
};

enum class TestPort { Usb, Ethernet, Virtual };

// A device in `state` on a port of the given kind, known by `serial`. The USB
// port reads "1/2/2"; the Ethernet port is 192.168.42.1.
inline FlashDevicePtr makeDevice(TestPort kind, const QString &serial,
                                 FlashTypes::State state = FlashTypes::POS)
{
    using PortNumber = FlashDevice::PortNumber;
    FlashDevice::DeviceProp prop;
    prop.serial = serial;
    prop.state = state;
    switch (kind) {
    case TestPort::Usb:
        prop.port = PortNumber(Q_UINT64_C(0x0200000000002011), PortNumber::Usb2_0);
        break;
    case TestPort::Ethernet:
        prop.port = PortNumber(192, 168, 42, 1);
        break;
    case TestPort::Virtual:
        prop.port = PortNumber();
        break;
    }
    auto device = FlashDevicePtr::create(nullptr, prop, 1);
    device->setAndroidSerial(serial);
    return device;
}
