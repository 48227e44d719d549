#pragma once

// Shared by the engine's tests: an engine in a thread of its own (as the programs
// run it), a recorder of its signals in the test's thread, and small
// configurations.

#include "core/commands/fastbootflashcommand.h"
#include "core/commands/sleepflashcommand.h"
#include "core/engine/flashmanager.h"
#include "core/flashfile/flashconfiguration.h"
#include "core/runtime/fmconst.h"

#include <QCoreApplication>
#include <QEvent>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QSharedPointer>
#include <QStringList>
#include <QTest>
#include <QThread>
#include <QVariant>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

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
        connect(engine, &FlashManager::remove_phone, this, on("remove_phone"),
                Qt::QueuedConnection);
        connect(engine, &FlashManager::update_phone, this, on("update_phone"),
                Qt::QueuedConnection);
        connect(engine, &FlashManager::reset_phone, this, on("reset_phone"), Qt::QueuedConnection);
        connect(engine, &FlashManager::new_device_ready_to_flash, this,
                on("new_device_ready_to_flash"), Qt::QueuedConnection);
        connect(engine, &FlashManager::flashStarted, this, on("flashStarted"),
                Qt::QueuedConnection);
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
    // Until the device's flash reported `done` of `total` commands.
    bool waitForProgress(const FlashDevicePtr &device, quint64 done, quint64 total,
                         int timeoutMs = 20000)
    {
        return waitFor(
            [&] {
                for (const EngineEvent &event : named(QStringLiteral("flashProgress"), device)) {
                    if (event.args == QVariantList{done, total})
                        return true;
                }
                return false;
            },
            timeoutMs);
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

// Lives in the engine thread; each posted ping is counted there. Plain events
// and a std::mutex rather than queued functors and the toolkit's own waits,
// so the thread sanitizer sees the hand-over.
class EngineSync final : public QObject
{
public:
    static QEvent::Type pingType()
    {
        static const int type = QEvent::registerEventType();
        return QEvent::Type(type);
    }
    bool event(QEvent *event) override
    {
        if (event->type() != pingType())
            return QObject::event(event);
        std::lock_guard<std::mutex> locker(m_mutex);
        ++m_pings;
        m_changed.notify_all();
        return true;
    }
    // Returns once every event posted to the engine thread before has run.
    void sync()
    {
        quint64 target;
        {
            std::lock_guard<std::mutex> locker(m_mutex);
            target = ++m_posted;
        }
        QCoreApplication::postEvent(this, new QEvent(pingType()));
        std::unique_lock<std::mutex> locker(m_mutex);
        m_changed.wait(locker, [&] { return m_pings >= target; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    quint64 m_posted = 0;
    quint64 m_pings = 0;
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
        syncer.moveToThread(&thread);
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
        sync();
        thread.quit();
        thread.wait();
        events.reset();
        delete engine;
    }
    EngineHarness(const EngineHarness &) = delete;
    EngineHarness &operator=(const EngineHarness &) = delete;

    // Scan results and losses are handed over directly, as a direct call of
    // the engine's slot from this thread (every operation of the engine may be
    // called from any thread). The device manager's queued deliveries are the
    // end-to-end tests' part.
    void report(const FlashDevice::DeviceProp &prop) { engine->do_new_device(prop); }
    void lose(const FlashDevice::PortNumber &port) { engine->do_device_lost(port); }
    // A window's start request: queued to the engine thread.
    void startQueued(const FlashDevicePtr &device, const FlashConfigurationPtr &configuration)
    {
        QMetaObject::invokeMethod(engine, "do_start_flash", Qt::QueuedConnection,
                                  Q_ARG(FlashDevicePtr, device),
                                  Q_ARG(FlashConfigurationPtr, configuration));
    }
    // A tile's stop request: queued to the engine thread.
    void stopQueued(const FlashDevicePtr &device)
    {
        QMetaObject::invokeMethod(engine, "do_stop_flash", Qt::QueuedConnection,
                                  Q_ARG(FlashDevicePtr, device));
    }
    // A slot without arguments, queued to the engine thread and waited for.
    void invoke(const char *slot)
    {
        QMetaObject::invokeMethod(engine, slot, Qt::QueuedConnection);
        sync();
    }
    // Waits until every slot queued so far has run in the engine thread.
    void sync() { syncer.sync(); }

    QThread thread;
    FlashManager *engine = nullptr;
    EngineSync syncer;
    std::unique_ptr<EngineEvents> events;
};

inline FlashConfigurationPtr makeConfiguration(FlashTypes::State start,
                                               const QList<FlashCommandPtr> &commands)
{
    auto configuration = FlashConfigurationPtr::create(
        start, QStringLiteral("cfg"), QStringLiteral("Test configuration"), QString(), QString());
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
