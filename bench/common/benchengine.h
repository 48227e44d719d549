#pragma once

// The fake phone tools and an engine in a thread of its own, as the scan, engine
// and status server benchmarks drive them. Their targets define
// BRIMWELL_DEFAULT_FAKES_DIR, the built fake tools.

#include "core/commands/fastbootflashcommand.h"
#include "core/engine/flashmanager.h"
#include "core/flashfile/flashconfiguration.h"
#include "core/runtime/fmconst.h"
#include "tests/core/engine/fakeusbphones.h"
#include "tests/fakes/fakephones.h"

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

// Points BRIMWELL_FAKES_DIR at the built fake tools unless the caller chose others.
inline void useDefaultFakesDir()
{
    if (qEnvironmentVariableIsEmpty("BRIMWELL_FAKES_DIR"))
        qputenv("BRIMWELL_FAKES_DIR", BRIMWELL_DEFAULT_FAKES_DIR);
}

// Makes the fake adb and fastboot the tools; false, said on stderr, when they
// are not there.
inline bool useFakeTools()
{
    if (FMConst::setTool(QStringLiteral("adb"), FakePhones::adbPath()) &&
        FMConst::setTool(QStringLiteral("fastboot"), FakePhones::fastbootPath()))
        return true;
    std::fprintf(stderr, "cannot find the fake tools in %s\n", qPrintable(FakePhones::fakesDir()));
    return false;
}

// The Android serial of bench phone `i`: B01, B02, ...
inline QString benchSerial(int i)
{
    return QStringLiteral("B%1").arg(i + 1, 2, 10, QLatin1Char('0'));
}

// Fills the fake world with `phones` bench phones in POS mode whose fastboot
// erase takes `sleepMs`; false (and a line on stderr) when the world is unusable.
inline bool addBenchPhones(FakePhones &world, int phones, int sleepMs)
{
    if (!world.isValid()) {
        std::fprintf(stderr, "cannot make the fake phones\n");
        return false;
    }
    for (int i = 0; i < phones; ++i)
        world.addPhone(benchSerial(i), QStringLiteral("pos"));
    world.addFault(QString(), FakePhones::Fault::sleep(QStringLiteral("erase*"), sleepMs)
                                  .onTool(QStringLiteral("fastboot")));
    return true;
}

// The command every bench flash runs, as fastboot's arguments.
inline QStringList eraseArguments()
{
    return {QStringLiteral("erase"), QStringLiteral("cache")};
}

// A configuration that starts in dnx_fw (no wait for a start state, no delay
// before the first command) and runs the erase `commands` times.
inline FlashConfigurationPtr eraseConfiguration(int commands)
{
    auto configuration = FlashConfigurationPtr::create(
        FlashTypes::DNX_FW, QStringLiteral("bench"), QStringLiteral("Bench"), QString(), QString());
    for (int c = 0; c < commands; ++c)
        configuration->appendCommand(FlashCommandPtr(
            new FastbootFlashCommand(FastbootFlashCommand::toolId(), eraseArguments(), 60000, 1,
                                     QStringLiteral("Erase"), true, false)));
    return configuration;
}

// Counts finished flashes from the flash threads.
class FinishCounter final
{
public:
    void add(bool success)
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        ++m_finished;
        m_failed += success ? 0 : 1;
        m_changed.notify_all();
    }
    void reset()
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_finished = 0;
        m_failed = 0;
    }
    // False on time-out.
    bool waitFor(int count)
    {
        std::unique_lock<std::mutex> locker(m_mutex);
        return m_changed.wait_for(locker, std::chrono::minutes(10),
                                  [&] { return m_finished >= count; });
    }
    int failed()
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        return m_failed;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_finished = 0;
    int m_failed = 0;
};

// Bench phone `i` in dnx_fw as a scan reports it to `engine` (which lives in
// another thread): SOC<i> on USB port <i / 8 + 1>-<i % 8 + 1>, known by
// benchSerial(i). Null when the engine does not list it.
inline FlashDevicePtr reportBenchPhone(FlashManager *engine, int i)
{
    FlashDevice::DeviceProp prop;
    prop.serial = QStringLiteral("SOC%1").arg(i);
    prop.state = FlashTypes::DNX_FW;
    prop.port = FakeUsbPhones::portOf(QStringLiteral("%1-%2").arg(i / 8 + 1).arg(i % 8 + 1));
    QMetaObject::invokeMethod(
        engine, [engine, prop] { engine->do_new_device(prop); }, Qt::BlockingQueuedConnection);
    const FlashDevicePtr device = engine->getDevice(prop.port);
    if (device)
        device->setAndroidSerial(benchSerial(i));
    return device;
}

// The engine in a thread of its own, as in the programs; the requests reach it
// queued, as a window's do. Made and used from the main thread.
class BenchEngine final
{
public:
    BenchEngine()
        : m_engine(new FlashManager())
    {
        m_engine->setFlashManagerBehavior(FMConst::FM_BEHAVIOR_NO_POLL);
        QObject::connect(
            m_engine, &FlashManager::flashFinished, m_engine,
            [this](const FlashDevicePtr &, FlashTypes::FlashStatus status,
                   FlashTypes::CommandType) { m_finished.add(status == FlashTypes::SUCCESS); },
            Qt::DirectConnection);
        m_engine->moveToThread(&m_thread);
        m_thread.start();
    }
    ~BenchEngine()
    {
        FlashManager *engine = m_engine;
        QMetaObject::invokeMethod(
            engine, [engine] { engine->do_stop_flash(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
        delete engine;
    }
    BenchEngine(const BenchEngine &) = delete;
    BenchEngine &operator=(const BenchEngine &) = delete;

    FlashManager &manager() { return *m_engine; }
    FinishCounter &finished() { return m_finished; }

    // See reportBenchPhone.
    FlashDevicePtr addPhone(int i) { return reportBenchPhone(m_engine, i); }

    void startFlash(const FlashDevicePtr &device, const FlashConfigurationPtr &configuration)
    {
        FlashManager *engine = m_engine;
        QMetaObject::invokeMethod(
            engine,
            [engine, device, configuration] { engine->do_start_flash(device, configuration); },
            Qt::QueuedConnection);
    }

    // Returns once the engine's bookkeeping of the finished flashes has settled.
    void settle()
    {
        while (m_engine->isDeviceFlashing())
            QThread::msleep(5);
        QMetaObject::invokeMethod(
            m_engine, [] {}, Qt::BlockingQueuedConnection);
    }

private:
    QThread m_thread;
    FlashManager *m_engine;
    FinishCounter m_finished;
};
