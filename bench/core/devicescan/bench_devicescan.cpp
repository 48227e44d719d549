// Prints what one pass of the device scan costs, as a ratio to one start of
// `adb devices` (the fake adb) measured in the same run:
//   - an idle pass: no phone, a few other USB devices (hubs, keyboard, mouse);
//   - a pass with 32 fake phones: 16 in mos, 8 in pos, 4 in dnx_os, 4 in dnx_fw.
// A pass runs every 2 s for the life of the program, so the idle figure is what
// the program costs when nothing is plugged in.
//
// A pass is timed from the request that wakes the scan thread to its scanDone
// signal; the median of the rounds counts. The outside programs a pass starts are
// counted from the fake tools' call log.
//
// Usage: bench_devicescan [rounds, default 200]

#include "bench/common/benchengine.h"
#include "bench/common/benchutil.h"
#include "core/engine/qdevicemanager.h"
#include "core/runtime/fmconst.h"
#include "tests/core/engine/fakeusbphones.h"
#include "tests/fakes/fakephones.h"
#include "tests/platform/fakesysfs/fakesysfs.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

// Milliseconds from the wake-up of the scan thread to the end of its pass. The
// scan runs with a long period; releasing a scan hold wakes it for one pass.
class PassTimer
{
public:
    explicit PassTimer(QDeviceManager &manager)
        : m_manager(manager)
    {
        QObject::connect(
            &manager, &QDeviceManager::scanDone, &manager,
            [this] {
                std::lock_guard<std::mutex> locker(m_mutex);
                m_end = std::chrono::steady_clock::now();
                ++m_passes;
                m_done.notify_all();
            },
            Qt::DirectConnection);
    }

    // The first pass of a started manager.
    bool waitFirst()
    {
        std::unique_lock<std::mutex> locker(m_mutex);
        return m_done.wait_for(locker, std::chrono::seconds(30), [this] { return m_passes > 0; });
    }

    double once()
    {
        int before = 0;
        {
            std::lock_guard<std::mutex> locker(m_mutex);
            before = m_passes;
        }
        m_manager.blockScan();
        const auto start = std::chrono::steady_clock::now();
        m_manager.unblockScan();
        std::unique_lock<std::mutex> locker(m_mutex);
        if (!m_done.wait_for(locker, std::chrono::seconds(30), [&] { return m_passes > before; }))
            return -1;
        return std::chrono::duration<double, std::milli>(m_end - start).count();
    }

private:
    QDeviceManager &m_manager;
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::chrono::steady_clock::time_point m_end;
    int m_passes = 0;
};

struct PassFigures
{
    double medianMs = -1;
    int programs = 0;
    int devices = 0;
};

PassFigures timePasses(FakePhones &world, FakeSysfs &sysfs, int rounds)
{
    PassFigures figures;
    QDeviceManager manager(PlugNotifier::Backend::Null, sysfs.root());
    PassTimer timer(manager);
    manager.startScan();
    if (!timer.waitFirst())
        return figures;
    figures.devices = int(manager.getDeviceLists().size());
    world.clearCalls();
    if (timer.once() < 0)
        return figures;
    figures.programs = int(world.calls().size());
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const double ms = timer.once();
        if (ms < 0)
            return figures;
        times.push_back(ms);
    }
    figures.medianMs = median(times);
    return figures;
}

void addOtherUsbDevices(FakeSysfs &sysfs)
{
    sysfs.addRootHub(1);
    sysfs.addRootHub(2);
    sysfs.addDevice(1, {1}, 0x8087, 0x0026, std::nullopt); // the SoC maker's Bluetooth adapter
    sysfs.addDevice(1, {2}, 0x046d, 0xc52b, QStringLiteral("4A1B2C")); // a receiver
    sysfs.addDevice(1, {3}, 0x413c, 0x2113, std::nullopt);             // a keyboard
    sysfs.addDevice(1, {4}, 0x05e3, 0x0610, std::nullopt);             // a hub
    sysfs.addDevice(1, {4, 1}, 0x0bda, 0x5411, std::nullopt);          // a hub behind it
}

bool addPhones(FakeUsbPhones &phones)
{
    const struct
    {
        const char *mode;
        int count;
    } mix[] = {{"mos", 16}, {"pos", 8}, {"dnx_os", 4}, {"dnx_fw", 4}};
    int n = 0;
    for (const auto &group : mix) {
        for (int i = 0; i < group.count; ++i, ++n) {
            FakePhones::Phone phone;
            phone.serial = QStringLiteral("BENCH%1").arg(n, 3, 10, QLatin1Char('0'));
            phone.socSerial = QStringLiteral("SOC%1").arg(n, 3, 10, QLatin1Char('0'));
            phone.mode = QLatin1String(group.mode);
            // Four hubs of eight ports on bus 3.
            phone.usbLocation = QStringLiteral("3-%1.%2").arg(n / 8 + 1).arg(n % 8 + 1);
            if (!phones.addPhone(phone))
                return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    quietDebugOutput();
    QCoreApplication app(argc, argv);
    const int rounds = intArgument(app.arguments(), 1, 200, 5);
    useDefaultFakesDir();

    FakePhones world;
    FakeSysfs sysfs;
    if (!world.isValid() || !sysfs.isValid()) {
        std::fprintf(stderr, "cannot make the fake phones or the fake USB tree\n");
        return 1;
    }
    if (!useFakeTools())
        return 1;
    FMConst::DEVICE_SCAN_PERIOD = 600000;
    FakeUsbPhones phones(world, sysfs);

    // One `adb devices` run, started as the scan starts it.
    const double baseline =
        median(timeRuns(FakePhones::adbPath(), {QStringLiteral("devices")}, rounds, 10000, false));
    addOtherUsbDevices(sysfs);
    const PassFigures idle = timePasses(world, sysfs, rounds);
    if (!addPhones(phones)) {
        std::fprintf(stderr, "cannot add the fake phones\n");
        return 1;
    }
    const PassFigures busy = timePasses(world, sysfs, rounds);
    if (baseline <= 0 || idle.medianMs < 0 || busy.medianMs < 0) {
        std::fprintf(stderr, "a measurement failed\n");
        return 1;
    }

    std::printf("device scan pass, median of %d rounds\n", rounds);
    std::printf("  baseline: one `adb devices` start (fake adb)   %8.3f ms\n", baseline);
    std::printf("  idle pass (no phone, 7 other USB devices)    %8.3f ms  %6.2f x baseline"
                "  (%d programs, %d devices)\n",
                idle.medianMs, idle.medianMs / baseline, idle.programs, idle.devices);
    std::printf("  pass with 32 phones (16 mos, 8 pos, 4 dnx_os, 4 dnx_fw)"
                "\n                                               %8.3f ms  %6.2f x baseline"
                "  (%d programs, %d devices)\n",
                busy.medianMs, busy.medianMs / baseline, busy.programs, busy.devices);
    std::fflush(stdout);
    return 0;
}
