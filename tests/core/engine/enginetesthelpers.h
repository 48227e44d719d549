#pragma once

// Shared by the engine's tests: an engine in a thread of its own (as the programs
// run it), a recorder of its signals in the test's thread, and small
// configurations.

#include "core/commands/fastbootflashcommand.h"
#include "core/commands/sleepflashcommand.h"
#include "core/engine/flashmanager.h"
#include "core/flashfile/flashconfiguration.h"
#include "core/runtime/fmconst.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QSharedPointer>
#include <QStringList>
#include <QTest>
#include <QThread>
#include <QVariant>

#include <functional>
#include <memory>

// One signal of the engine as the test's thread received it (queued, so in the
// order the engine emitted them).
struct EngineEvent
{
    QString name;
    FlashDevicePtr device;
    QVariantList args;
};

// Records every engine signal, in the test's thread.
class EngineEvents final : public QObject
{
public:
    explicit EngineEvents(FlashManager *engine)
    {
        auto on = [this](const char *name) {
            return [this, name](const FlashDevicePtr &device) { add(name, device, {}); };
        };
        connect(engine, &FlashManager::add_phone, this, on("add_phone"), Qt::QueuedConnection);
        connect(engine, &FlashManager::remove_phone, this, on("remove_phone"), Qt::QueuedConnection);
        connect(engine, &FlashManager::update_phone, this, on("update_phone"), Qt::QueuedConnection);
        connect(engine, &FlashManager::reset_phone, this, on("reset_phone"), Qt::QueuedConnection);
        connect(engine, &FlashManager::new_device_ready_to_flash, this,
                on("new_device_ready_to_flash"), Qt::QueuedConnection);
        connect(engine, &FlashManager::flashStarted, this, on("flashStarted"), Qt::QueuedConnection);
        connect(
            engine, &FlashManager::virtual_device_finished, this,
            [this] { add("virtual_device_finished", {}, {}); }, Qt::QueuedConnection);
        connect(
            engine, &FlashManager::flash_stopped, this, [this] { add("flash_stopped", {}, {}); },
            Qt::QueuedConnection);
        connect(
            engine, &FlashManager::flashFinished, this,
            [this](const FlashDevicePtr &device, FlashTypes::FlashStatus status,
                   FlashTypes::CommandType type) {
                add("flashFinished", device, {int(status), int(type)});
            },
            Qt::QueuedConnection);
        connect(
            engine, &FlashManager::flashProgress, this,
            [this](const FlashDevicePtr &device, quint64 done, quint64 total) {
                add("flashProgress", device, {done, total});
            },
            Qt::QueuedConnection);
        connect(
            engine, &FlashManager::flashInfoChanged, this,
            [this](const FlashDevicePtr &device, const QString &text) {
                add("flashInfoChanged", device, {text});
            },
            Qt::QueuedConnection);
    }

    QList<EngineEvent> events() const { return m_events; }
    void clear() { m_events.clear(); }

    // Names of the events, only of those about `device` when one is given;
    // progress and information reports only when asked for.
    QStringList names(const FlashDevicePtr &device = {}, bool reports = false) const
    {
        QStringList result;
        for (const EngineEvent &event : m_events) {
            if (device && event.device != device)
                continue;
            if (!reports && (event.name == QLatin1String("flashProgress") ||
                             event.name == QLatin1String("flashInfoChanged")))
                continue;
            result << event.name;
        }
        return result;
    }
    QList<EngineEvent> named(const QString &name, const FlashDevicePtr &device = {}) const
    {
        QList<EngineEvent> result;
        for (const EngineEvent &event : m_events) {
            if (event.name == name && (!device || event.device == device))
                result << event;
        }
        return result;
    }
    int count(const QString &name, const FlashDevicePtr &device = {}) const
    {
        return int(named(name, device).size());
    }
    // The outcomes of the device's flashes: (status, type) pairs.
    QList<QPair<int, int>> outcomes(const FlashDevicePtr &device = {}) const
    {
        QList<QPair<int, int>> result;
        for (const EngineEvent &event : named(QStringLiteral("flashFinished"), device))
            result << qMakePair(event.args.at(0).toInt(), event.args.at(1).toInt());
        return result;
    }
    QStringList infos(const FlashDevicePtr &device = {}) const
    {
        QStringList result;
        for (const EngineEvent &event : named(QStringLiteral("flashInfoChanged"), device))
            result << event.args.at(0).toString();
        return result;
    }
    bool waitFor(const std::function<bool()> &condition, int timeoutMs = 20000)
    {
        return QTest::qWaitFor(condition, timeoutMs);
    }
    bool waitForCount(const QString &name, int count, int timeoutMs = 20000,
                      const FlashDevicePtr &device = {})
    {
        return waitFor([&] { return this->count(name, device) >= count; }, timeoutMs);
    }

private:
    void add(const char *name, const FlashDevicePtr &device, QVariantList args)
    {
        m_events.append({QString::fromLatin1(name), device, std::move(args)});
    }

    QList<EngineEvent> m_events;
};

// The engine in a thread of its own. Construction and destruction happen in
// the test's (main) thread, as in the programs.
class EngineHarness final
{
public:
    // `scanPeriodMs` > 0 gives the engine a device manager (not yet scanning).
    explicit EngineHarness(int scanPeriodMs = 0)
    {
        engine = new FlashManager();
        engine->setFlashManagerBehavior(FMConst::FM_BEHAVIOR_NO_POLL);
        if (scanPeriodMs > 0)
            engine->setDefaultDeviceManager(scanPeriodMs);
        events = std::make_unique<EngineEvents>(engine);
        engine->moveToThread(&thread);
        thread.setObjectName(QStringLiteral("engine"));
        thread.start();
        FMConst::glob_flash_manager = engine;
    }
    ~EngineHarness()
    {
        if (QDeviceManager *manager = engine->getDeviceManager()) {
            manager->stopScan();
            manager->waitForFinished();
        }
        engine->do_stop_flash();
        engine->do_stop();
        thread.quit();
        thread.wait();
        events.reset();
        delete engine;
    }
    EngineHarness(const EngineHarness &) = delete;
    EngineHarness &operator=(const EngineHarness &) = delete;

    // Runs `call` in the engine thread, as a queued request (a window's).
    template <typename F>
    void post(F call)
    {
        QMetaObject::invokeMethod(engine, std::move(call), Qt::QueuedConnection);
    }
    // Runs `call` in the engine thread and waits for it.
    template <typename F>
    void run(F call)
    {
        QMetaObject::invokeMethod(engine, std::move(call), Qt::BlockingQueuedConnection);
    }
    void report(const FlashDevice::DeviceProp &prop)
    {
        post([e = engine, prop] { e->do_new_device(prop); });
    }
    void lose(const FlashDevice::PortNumber &port)
    {
        post([e = engine, port] { e->do_device_lost(port); });
    }
    void startQueued(const FlashDevicePtr &device, const FlashConfigurationPtr &configuration)
    {
        post([e = engine, device, configuration] { e->do_start_flash(device, configuration); });
    }
    // Waits until every slot queued so far has run in the engine thread.
    void sync()
    {
        run([] {});
    }

    QThread thread;
    FlashManager *engine = nullptr;
    std::unique_ptr<EngineEvents> events;
};

inline FlashConfigurationPtr makeConfiguration(FlashTypes::State start,
                                               const QList<FlashCommandPtr> &commands)
{
    auto configuration = FlashConfigurationPtr::create(start, QStringLiteral("cfg"),
                                                       QStringLiteral("Test configuration"),
                                                       QString(), QString());
    for (const FlashCommandPtr &command : commands)
        configuration->appendCommand(command);
    return configuration;
}

inline FlashCommandPtr sleepCommand(quint64 ms)
{
    return FlashCommandPtr(new SleepFlashCommand(ms));
}

inline FlashCommandPtr fastbootCommand(const QStringList &args, quint64 timeoutMs = 20000)
{
    return FlashCommandPtr(new FastbootFlashCommand(FastbootFlashCommand::toolId(), args, timeoutMs,
                                                    1, QStringLiteral("Step"), true, false));
}
