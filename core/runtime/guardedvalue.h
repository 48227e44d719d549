#pragma once

#include <mutex>
#include <shared_mutex>

// A value that one thread may replace while others read it (settings that the
// main thread changes while flash jobs run). Readers always get a whole copy,
// never a half-written one:
//     QString dir = FMConst::logDirectory_;   // or FMConst::logDirectory_.get()
//     FMConst::logDirectory_ = newDir;        // or .set(newDir)
// A std::shared_mutex rather than QReadWriteLock: the thread sanitizer sees
// through it, so the many readers in flash threads stay free of false reports.
template <typename T>
class GuardedValue final
{
public:
    GuardedValue() = default;
    explicit GuardedValue(const T &value)
        : m_value(value)
    {
    }

    T get() const
    {
        std::shared_lock<std::shared_mutex> locker(m_lock);
        return m_value;
    }

    void set(const T &value)
    {
        std::unique_lock<std::shared_mutex> locker(m_lock);
        m_value = value;
    }

    operator T() const { return get(); }

    GuardedValue &operator=(const T &value)
    {
        set(value);
        return *this;
    }

    GuardedValue(const GuardedValue &) = delete;
    GuardedValue &operator=(const GuardedValue &) = delete;

private:
    mutable std::shared_mutex m_lock;
    T m_value{};
};
