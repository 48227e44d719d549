#pragma once

// A stand-in for the engine's device manager as the commands see it
// (DeviceWaiter): the test plays the device scan by reporting which port shows
// which mode. EngineStandIn makes the commands find it through
// FMConst::glob_flash_manager, as they find the real one.

#include "core/commands/devicewaiter.h"
#include "core/engine/flashrunner.h"
#include "core/runtime/fmconst.h"

#include <QDeadlineTimer>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <condition_variable>
#include <memory>

class FakeDeviceManager final : public DeviceWaiter
{
public:
    void blockScan() override { ++m_blocks; }
    void unblockScan() override { ++m_unblocks; }
    int blocks() const { return m_blocks; }
    int unblocks() const { return m_unblocks; }

    // What the last scan found at a port.
    void report(const FlashDevice::PortNumber &port, FlashTypes::State state)
    {
        QMutexLocker locker(&m_mutex);
        m_states.insert(port.uniqueId(), state);
        conditionLocked(port)->notify_all();
    }
    void stopScan()
    {
        QMutexLocker locker(&m_mutex);
        m_running = false;
        for (const auto &condition : std::as_const(m_conditions))
            condition->notify_all();
    }
    int waits() const { return m_waits; }

    // The device manager's contract: 0 there, 1 cancelled, 2 time-out, stopped
    // scan or a port of another kind.
    int waitForDevice(QSharedPointer<FlashRunner> const &runner,
                      FlashDevice::PortNumber const &port, FlashTypes::State state,
                      quint64 timeoutMs) override
    {
        ++m_waits;
        const auto type = port.getConnectionType();
        if (type != FlashDevice::PortNumber::UsbConnection &&
            type != FlashDevice::PortNumber::EthernetConnection)
            return 2;
        const QDeadlineTimer deadline = timeoutMs == FlashRunner::NoTimeout
                                            ? QDeadlineTimer(QDeadlineTimer::Forever)
                                            : QDeadlineTimer(qint64(timeoutMs));
        while (true) {
            std::condition_variable_any *condition = nullptr;
            {
                QMutexLocker locker(&m_mutex);
                if (!m_running)
                    return 2;
                if (m_states.value(port.uniqueId(), FlashTypes::State(-1)) == state)
                    return 0;
                condition = conditionLocked(port);
            }
            if (deadline.hasExpired())
                return 2;
            // Short slices: a report between the look and the wait is seen at
            // the next slice rather than lost.
            const qint64 remaining = deadline.remainingTime();
            const quint64 slice = remaining < 0 ? 20 : quint64(qMin<qint64>(remaining, 20));
            if (runner->waitForCondition(*condition, slice) == 1)
                return 1;
        }
    }

private:
    std::condition_variable_any *conditionLocked(const FlashDevice::PortNumber &port)
    {
        auto &condition = m_conditions[port.uniqueId()];
        if (!condition)
            condition = std::make_shared<std::condition_variable_any>();
        return condition.get();
    }

    QMutex m_mutex;
    QMap<quint64, FlashTypes::State> m_states;
    QMap<quint64, std::shared_ptr<std::condition_variable_any>> m_conditions;
    bool m_running = true;
    std::atomic<int> m_blocks{0};
    std::atomic<int> m_unblocks{0};
    std::atomic<int> m_waits{0};
};

// For its life, FMConst::glob_flash_manager names an engine whose device
// manager is `deviceManager` (null: an engine without one). The engine pointer
// is only a token: the commands never look inside the engine themselves.
class EngineStandIn final
{
public:
    explicit EngineStandIn(DeviceWaiter *deviceManager)
    {
        current().store(deviceManager);
        DeviceWaiter::setEngineLookup([](FlashManager *) { return current().load(); });
        FMConst::glob_flash_manager = reinterpret_cast<FlashManager *>(&token());
    }
    ~EngineStandIn()
    {
        FMConst::glob_flash_manager = nullptr;
        DeviceWaiter::setEngineLookup(nullptr);
        current().store(nullptr);
    }
    EngineStandIn(const EngineStandIn &) = delete;
    EngineStandIn &operator=(const EngineStandIn &) = delete;

private:
    static std::atomic<DeviceWaiter *> &current()
    {
        static std::atomic<DeviceWaiter *> deviceManager{nullptr};
        return deviceManager;
    }
    static char &token()
    {
        static char engine = 0;
        return engine;
    }
};
