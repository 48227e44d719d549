#pragma once

// How the cost of some work grows with the size of its input, judged by the
// ratio between sizes measured in the same run: absolute times and sizes
// depend on the machine and its load, a ratio of about 2 for twice the input
// (linear) against 4 (quadratic) does not.

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <functional>
#include <limits>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace Growth {

// The least disturbed of `rounds` timings of one call, in nanoseconds. Each
// round repeats the call until at least `minimumNs` have passed, so a call of
// microseconds is timed over many; the first call calibrates the repetitions.
inline double bestNsPerCall(const std::function<void()> &call, int rounds = 5,
                            qint64 minimumNs = 20 * 1000 * 1000)
{
    QElapsedTimer timer;
    timer.start();
    call();
    const qint64 once = std::max<qint64>(1, timer.nsecsElapsed());
    const qint64 repeats = std::max<qint64>(1, minimumNs / once);
    double best = std::numeric_limits<double>::max();
    for (int round = 0; round < rounds; ++round) {
        timer.restart();
        for (qint64 i = 0; i < repeats; ++i)
            call();
        best = std::min(best, double(timer.nsecsElapsed()) / double(repeats));
    }
    return best;
}

// The least disturbed timings of two calls (a small and a large input), in
// nanoseconds per call, taken in alternation: the suite runs many tests at
// once, and a burst of load that lands on one size only would read as growth.
struct PairTimings {
    double first = 0;
    double second = 0;
};
inline PairTimings bestNsPerCallPair(const std::function<void()> &first,
                                     const std::function<void()> &second, int rounds = 7,
                                     qint64 minimumNs = 20 * 1000 * 1000)
{
    const auto calibrate = [minimumNs](const std::function<void()> &call) {
        QElapsedTimer timer;
        timer.start();
        call();
        return std::max<qint64>(1, minimumNs / std::max<qint64>(1, timer.nsecsElapsed()));
    };
    const qint64 firstRepeats = calibrate(first);
    const qint64 secondRepeats = calibrate(second);
    const auto time = [](const std::function<void()> &call, qint64 repeats) {
        QElapsedTimer timer;
        timer.start();
        for (qint64 i = 0; i < repeats; ++i)
            call();
        return double(timer.nsecsElapsed()) / double(repeats);
    };
    PairTimings best{std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
    for (int round = 0; round < rounds; ++round) {
        best.first = std::min(best.first, time(first, firstRepeats));
        best.second = std::min(best.second, time(second, secondRepeats));
    }
    return best;
}

// The resident-memory high-water mark of this process, in KiB; -1 without
// /proc (the tests run on Linux).
inline qint64 peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("VmHWM:\\s*(\\d+)\\s*kB"))
            .match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// Sanitizer allocators hold freed memory back (quarantine, shadow), so the
// resident memory tells their history more than the call's needs.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentMemoryTellsAllocations = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kResidentMemoryTellsAllocations = false;
#else
constexpr bool kResidentMemoryTellsAllocations = true;
#endif
#else
constexpr bool kResidentMemoryTellsAllocations = true;
#endif

// How far the high-water mark rises above the memory in use before `call`, in
// KiB: the kernel's mark is reset first (clear_refs 5), so earlier work does
// not hide the peak of this call. -1, without calling, when the mark cannot
// be reset or read, or a sanitizer's allocator blurs it.
inline qint64 peakGrowthKiB(const std::function<void()> &call)
{
    if (!kResidentMemoryTellsAllocations)
        return -1;
#if defined(__GLIBC__)
    // Memory freed by earlier work stays resident for the allocator to reuse,
    // which would hide this call's peak: hand it back first.
    malloc_trim(0);
#endif
    QFile reset(QStringLiteral("/proc/self/clear_refs"));
    if (!reset.open(QIODevice::WriteOnly) || reset.write("5") != 1)
        return -1;
    reset.close();
    const qint64 before = peakResidentKiB();
    call();
    const qint64 after = peakResidentKiB();
    return before < 0 || after < 0 ? -1 : after - before;
}

} // namespace Growth
