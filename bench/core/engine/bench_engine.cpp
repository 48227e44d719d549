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

#include "bench/common/benchengine.h"
#include "bench/common/benchutil.h"
#include "tests/fakes/fakephones.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kMaxPhones = 32;

} // namespace

int main(int argc, char **argv)
{
    quietDebugOutput();
    QCoreApplication app(argc, argv);
    useDefaultFakesDir();
    const QStringList arguments = app.arguments();
    const int commands = intArgument(arguments, 1, 10, 1);
    const int sleepMs = intArgument(arguments, 2, 100, 0);
    const int rounds = intArgument(arguments, 3, 3, 1);

    FakePhones world;
    if (!addBenchPhones(world, kMaxPhones, sleepMs))
        return 1;
    if (!useFakeTools())
        return 1;

    // Baseline first, on a quiet machine: bare runs of the command the flashes run.
    const std::vector<double> direct =
        timeRuns(FakePhones::fastbootPath(),
                 QStringList{QStringLiteral("-s"), benchSerial(0)} + eraseArguments(),
                 std::max(20, rounds * commands), 60000, true);
    if (direct.empty()) {
        std::fprintf(stderr, "the fake fastboot did not run\n");
        return 1;
    }
    const double directMs = median(direct);

    BenchEngine engine;
    // The phones as a scan reports them, known by their serials.
    std::vector<FlashDevicePtr> devices;
    for (int i = 0; i < kMaxPhones; ++i) {
        const FlashDevicePtr device = engine.addPhone(i);
        if (!device) {
            std::fprintf(stderr, "the engine did not list phone %d\n", i);
            return 1;
        }
        devices.push_back(device);
    }
    const FlashConfigurationPtr configuration = eraseConfiguration(commands);

    std::printf("engine benchmark: %d commands per flash, fake command sleeps %d ms, %d rounds\n",
                commands, sleepMs, rounds);
    std::printf("bare QProcess run of the fake command: %.1f ms (median of %zu)\n", directMs,
                direct.size());

    double singleMs = 0;
    bool ok = true;
    for (const int n : {1, 8, 32}) {
        std::vector<double> walls;
        for (int r = 0; r < rounds && ok; ++r) {
            engine.finished().reset();
            QElapsedTimer timer;
            timer.start();
            for (int i = 0; i < n; ++i)
                engine.startFlash(devices.at(i), configuration);
            ok = engine.finished().waitFor(n) && engine.finished().failed() == 0;
            walls.push_back(msSince(timer));
            engine.settle();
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
    return ok ? 0 : 1;
}
