// Flashes N fake phones at once (N = 1, 8, 32) through the engine, each with the
// same configuration of K fastboot commands whose fake tool sleeps S ms, and
// prints, as ratios against baselines measured in the same run:
//   - the wall time for N phones over the wall time for one phone (1.0 means
//     the flashes ran fully side by side);
//   - the engine's own cost per command (the flash's wall time over K, minus
//     the sleep) over the cost of one bare QProcess run of the same fake
//     command (its wall time minus the sleep).
//
// The engine runs in a thread of its own, as in the programs; the start
// requests reach it queued, as a window's do. The configuration starts in
// dnx_fw, so the flash runs without the wait for the start state and without
// the delay before the first command: what is timed is the job, the runner,
// the commands and their programs. Each N runs a few rounds; the median
// counts.
//
// Usage: bench_engine [commands K, default 10] [sleep ms S, default 100] [rounds, default 3]

#include "core/commands/fastbootflashcommand.h"
#include "core/engine/flashmanager.h"
#include "core/flashfile/flashconfiguration.h"
#include "core/runtime/fmconst.h"
#include "tests/core/engine/fakeusbphones.h"
#include "tests/fakes/fakephones.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

constexpr int kMaxPhones = 32;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values.at(values.size() / 2);
}

QString serialOf(int i)
{
    return QStringLiteral("B%1").arg(i + 1, 2, 10, QLatin1Char('0'));
}

QString locationOf(int i)
{
    return QStringLiteral("%1-%2").arg(i / 8 + 1).arg(i % 8 + 1);
}

QStringList commandArgs()
{
    return {QStringLiteral("erase"), QStringLiteral("cache")};
}

// Milliseconds of one bare run of the command the flashes run.
std::vector<double> timeDirectRuns(int rounds)
{
    std::vector<double> times;
    QStringList args = {QStringLiteral("-s"), serialOf(0)};
    args << commandArgs();
    for (int i = 0; i < rounds; ++i) {
        QProcess process;
        QElapsedTimer timer;
        timer.start();
        process.start(FakePhones::fastbootPath(), args);
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0)
            return {};
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    return times;
}

// Counts finished flashes from the flash threads.
class FinishCounter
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
    // False on time-out or when a flash failed.
    bool waitFor(int count)
    {
        std::unique_lock<std::mutex> locker(m_mutex);
        const bool reached = m_changed.wait_for(locker, std::chrono::minutes(10),
                                                [&] { return m_finished >= count; });
        return reached && m_failed == 0;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_finished = 0;
    int m_failed = 0;
};

} // namespace

int main(int argc, char **argv)
{
    // The device records and the engine trace their life on the debug output.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type != QtDebugMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("BRIMWELL_FAKES_DIR"))
        qputenv("BRIMWELL_FAKES_DIR", BRIMWELL_DEFAULT_FAKES_DIR);
    const QStringList arguments = app.arguments();
    const int commands = arguments.size() > 1 ? std::max(1, arguments.at(1).toInt()) : 10;
    const int sleepMs = arguments.size() > 2 ? std::max(0, arguments.at(2).toInt()) : 100;
    const int rounds = arguments.size() > 3 ? std::max(1, arguments.at(3).toInt()) : 3;

    FakePhones world;
    if (!world.isValid()) {
        std::fprintf(stderr, "cannot make the fake phones\n");
        return 1;
    }
    for (int i = 0; i < kMaxPhones; ++i)
        world.addPhone(serialOf(i), QStringLiteral("pos"));
    world.addFault(QString(), FakePhones::Fault::sleep(QStringLiteral("erase*"), sleepMs)
                                  .onTool(QStringLiteral("fastboot")));
    if (!FMConst::setTool(QStringLiteral("adb"), FakePhones::adbPath()) ||
        !FMConst::setTool(QStringLiteral("fastboot"), FakePhones::fastbootPath())) {
        std::fprintf(stderr, "cannot find the fake tools in %s\n",
                     qPrintable(FakePhones::fakesDir()));
        return 1;
    }

    // Baseline first, on a quiet machine.
    const std::vector<double> direct = timeDirectRuns(std::max(20, rounds * commands));
    if (direct.empty()) {
        std::fprintf(stderr, "the fake fastboot did not run\n");
        return 1;
    }
    const double directMs = median(direct);

    auto *engine = new FlashManager();
    engine->setFlashManagerBehavior(FMConst::FM_BEHAVIOR_NO_POLL);
    FinishCounter counter;
    QObject::connect(
        engine, &FlashManager::flashFinished, engine,
        [&counter](const FlashDevicePtr &, FlashTypes::FlashStatus status,
                   FlashTypes::CommandType) { counter.add(status == FlashTypes::SUCCESS); },
        Qt::DirectConnection);
    QThread thread;
    engine->moveToThread(&thread);
    thread.start();

    // The phones as a scan reports them, known by their serials.
    std::vector<FlashDevicePtr> devices;
    for (int i = 0; i < kMaxPhones; ++i) {
        FlashDevice::DeviceProp prop;
        prop.serial = QStringLiteral("SOC%1").arg(i);
        prop.state = FlashTypes::DNX_FW;
        prop.port = FakeUsbPhones::portOf(locationOf(i));
        QMetaObject::invokeMethod(
            engine, [engine, prop] { engine->do_new_device(prop); }, Qt::BlockingQueuedConnection);
        const FlashDevicePtr device = engine->getDevice(prop.port);
        if (!device) {
            std::fprintf(stderr, "the engine did not list phone %d\n", i);
            return 1;
        }
        device->setAndroidSerial(serialOf(i));
        devices.push_back(device);
    }
    auto configuration = FlashConfigurationPtr::create(
        FlashTypes::DNX_FW, QStringLiteral("bench"), QStringLiteral("Bench"), QString(), QString());
    for (int c = 0; c < commands; ++c)
        configuration->appendCommand(FlashCommandPtr(
            new FastbootFlashCommand(FastbootFlashCommand::toolId(), commandArgs(), 60000, 1,
                                     QStringLiteral("Erase"), true, false)));

    std::printf("engine benchmark: %d commands per flash, fake command sleeps %d ms, %d rounds\n",
                commands, sleepMs, rounds);
    std::printf("bare QProcess run of the fake command: %.1f ms (median of %zu)\n", directMs,
                direct.size());

    double singleMs = 0;
    bool ok = true;
    for (const int n : {1, 8, 32}) {
        std::vector<double> walls;
        for (int r = 0; r < rounds && ok; ++r) {
            counter.reset();
            QElapsedTimer timer;
            timer.start();
            for (int i = 0; i < n; ++i) {
                const FlashDevicePtr device = devices.at(i);
                QMetaObject::invokeMethod(
                    engine,
                    [engine, device, configuration] {
                        engine->do_start_flash(device, configuration);
                    },
                    Qt::QueuedConnection);
            }
            ok = counter.waitFor(n);
            walls.push_back(timer.nsecsElapsed() / 1e6);
            // Let the engine's bookkeeping of the finished flashes settle.
            while (engine->isDeviceFlashing())
                QThread::msleep(5);
            QMetaObject::invokeMethod(
                engine, [] {}, Qt::BlockingQueuedConnection);
        }
        if (!ok) {
            std::fprintf(stderr, "a flash of %d phones failed or did not end\n", n);
            break;
        }
        const double wall = median(walls);
        if (n == 1)
            singleMs = wall;
        const double perCommand = wall / commands;
        std::printf(
            "%2d phone(s): wall %.0f ms, %.1f ms per command, wall / wall(1 phone) = %.2f\n", n,
            wall, perCommand, wall / singleMs);
    }

    if (ok) {
        const double engineCost = singleMs / commands - sleepMs;
        const double bareCost = directMs - sleepMs;
        std::printf("cost per command beyond the sleep: engine %.1f ms, bare process %.1f ms, "
                    "ratio %.2f\n",
                    engineCost, bareCost, bareCost > 0 ? engineCost / bareCost : 0.0);
    }

    QMetaObject::invokeMethod(
        engine, [engine] { engine->do_stop_flash(); }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    delete engine;
    return ok ? 0 : 1;
}
