// The engine benchmark's 32-phone flash, once without a window and once with
// the main window and its tiles following every report, with the window's
// log level at its default and at TRACE (every line shown in the log pane),
// alternating in the same run, and prints per variant:
//   - the wall time with the window over the wall time without (1.00 means
//     following the flashes costs the flashes nothing);
//   - the longest pause of a 10 ms timer in the GUI thread while the window
//     follows (how long the window could not answer the user);
// and last the summary line with the worse ratio and the longest pause of
// both variants.
//
// Both runs use an engine in a thread of its own that the start requests
// reach queued, on phones reported as a scan reports them (eight of them get
// tiles, the rest stay unseen, as in the window). The configuration starts in
// dnx_fw, so no start-state wait is timed.
//
// Usage: bench_mainwindow [commands K, default 10] [sleep ms S, default 100] [rounds, default 3]

#include "app/program/programentry.h"
#include "app/settings/toolconst.h"
#include "bench/common/benchengine.h"
#include "bench/common/benchutil.h"
#include "core/runtime/messagehandler.h"
#include "gui/window/mainwindow.h"
#include "tests/fakes/fakephones.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kPhones = 32;

struct WindowRun
{
    double wallMs = 0;
    double longestPauseMs = 0;
    bool ok = false;
};

// The flash with the window following at the log level `level`; the window
// owns the engine, which is deleted with it once its thread has ended (the
// program's order).
WindowRun flashWithWindow(const FlashConfigurationPtr &configuration, LOGLEVEL level)
{
    WindowRun run;
    MessageHandler *hub = MessageHandler::instance();
    const LOGLEVEL before = hub->getLogLevel();
    // The window takes the hub's level for its level box and log pane.
    hub->setLogLevel(level);
    QThread thread;
    auto *engine = new FlashManager();
    engine->setFlashManagerBehavior(FMConst::FM_BEHAVIOR_NO_POLL);
    int finished = 0;
    int failed = 0;
    QEventLoop loop;
    QObject::connect(engine, &FlashManager::flashFinished, &loop,
                     [&](const FlashDevicePtr &, FlashTypes::FlashStatus status,
                         FlashTypes::CommandType) {
                         ++finished;
                         failed += status == FlashTypes::SUCCESS ? 0 : 1;
                         if (finished >= kPhones)
                             loop.quit();
                     });
    engine->moveToThread(&thread);
    thread.start();

    auto window = std::make_unique<MainWindow>();
    window->setFlashManager(engine);
    window->resize(1024, 768);
    window->show();
    std::vector<FlashDevicePtr> devices;
    for (int i = 0; i < kPhones; ++i)
        devices.push_back(reportBenchPhone(engine, i));
    QCoreApplication::processEvents();

    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        run.longestPauseMs = std::max(run.longestPauseMs, msSince(sinceTick));
        sinceTick.restart();
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(600000);

    QElapsedTimer timer;
    timer.start();
    sinceTick.start();
    ticker.start();
    for (const FlashDevicePtr &device : devices)
        QMetaObject::invokeMethod(
            engine, [engine, device, configuration] { engine->do_start_flash(device, configuration); },
            Qt::QueuedConnection);
    loop.exec();
    run.wallMs = msSince(timer);
    ticker.stop();
    run.ok = finished >= kPhones && failed == 0;

    QMetaObject::invokeMethod(
        engine, [engine] { engine->do_stop_flash(); }, Qt::BlockingQueuedConnection);
    QObject::disconnect(engine, nullptr, nullptr, nullptr);
    engine->do_stop();
    thread.quit();
    thread.wait();
    window.reset();
    hub->setLogLevel(before);
    return run;
}

double flashWithoutWindow(const FlashConfigurationPtr &configuration, bool &ok)
{
    BenchEngine engine;
    std::vector<FlashDevicePtr> devices;
    for (int i = 0; i < kPhones; ++i)
        devices.push_back(engine.addPhone(i));
    QElapsedTimer timer;
    timer.start();
    for (const FlashDevicePtr &device : devices)
        engine.startFlash(device, configuration);
    ok = engine.finished().waitFor(kPhones) && engine.finished().failed() == 0;
    const double wall = msSince(timer);
    engine.settle();
    return wall;
}

} // namespace

int main(int argc, char **argv)
{
    quietDebugOutput();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    QApplication app(argc, argv);
    ProgramEntry::setApplicationIdentity();
    useDefaultFakesDir();
    const QStringList arguments = app.arguments();
    const int commands = intArgument(arguments, 1, 10, 1);
    const int sleepMs = intArgument(arguments, 2, 100, 0);
    const int rounds = intArgument(arguments, 3, 3, 1);

    FakePhones world;
    if (!addBenchPhones(world, kPhones, sleepMs))
        return 1;
    ToolConst::Init();
    if (!useFakeTools())
        return 1;
    const FlashConfigurationPtr configuration = eraseConfiguration(commands);

    const LOGLEVEL defaultLevel = MessageHandler::instance()->getLogLevel();
    struct Variant
    {
        const char *name;
        LOGLEVEL level;
        std::vector<double> wallMs;
        double longestPauseMs = 0;
    };
    std::vector<Variant> variants = {{"default level", defaultLevel, {}},
                                     {"TRACE", LOGLEVEL::TRACE, {}}};

    std::printf("main window benchmark: %d phones, %d commands per flash, fake command sleeps "
                "%d ms, %d rounds\n",
                kPhones, commands, sleepMs, rounds);
    std::vector<double> bare;
    for (int r = 0; r < rounds; ++r) {
        bool ok = false;
        bare.push_back(flashWithoutWindow(configuration, ok));
        std::printf("round %d: without window %.0f ms", r + 1, bare.back());
        for (Variant &variant : variants) {
            const WindowRun run = flashWithWindow(configuration, variant.level);
            if (!ok || !run.ok) {
                std::fprintf(stderr, "\na flash of %d phones failed or did not end\n", kPhones);
                return 1;
            }
            variant.wallMs.push_back(run.wallMs);
            variant.longestPauseMs = std::max(variant.longestPauseMs, run.longestPauseMs);
            std::printf("; window at %s %.0f ms, longest 10 ms timer pause %.1f ms", variant.name,
                        run.wallMs, run.longestPauseMs);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    double worstRatio = 0;
    double worstPause = 0;
    for (const Variant &variant : variants) {
        const double ratio = median(variant.wallMs) / median(bare);
        worstRatio = std::max(worstRatio, ratio);
        worstPause = std::max(worstPause, variant.longestPauseMs);
        std::printf("window at %s: wall with window / wall without window = %.3f (medians %.0f / "
                    "%.0f ms); longest pause of the 10 ms GUI timer while following: %.1f ms\n",
                    variant.name, ratio, median(variant.wallMs), median(bare),
                    variant.longestPauseMs);
    }
    std::printf("summary: ratio=%.3f longest_pause_ms=%.1f\n", worstRatio, worstPause);
    return 0;
}
