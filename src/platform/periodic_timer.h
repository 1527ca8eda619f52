// A periodic tick on its own thread, scheduled on the steady clock with
// sleep_until so it never drifts; stopping wakes it at once. A wake runs a
// second callback on the same thread right away, leaving the ticks' schedule
// as it was (work that must not wait for the next tick). The period may
// change while it runs (an idle stream ticks slower).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace ovidra::platform {

class PeriodicTimer {
public:
    PeriodicTimer() = default;
    ~PeriodicTimer() { Stop(); }
    PeriodicTimer(const PeriodicTimer&) = delete;
    PeriodicTimer& operator=(const PeriodicTimer&) = delete;

    // False when the period is not positive or the thread cannot start.
    // `on_wake` (may be empty) runs on the timer's thread after Wake.
    bool Start(const char* thread_name, int period_ms, std::function<void()> tick,
               std::function<void()> on_wake = {});
    // Safe to call from any thread but the tick itself; idempotent.
    void Stop();
    // Any thread: `on_wake` runs once soon, between ticks; wakes that come
    // before it ran count once. A wake while stopped is forgotten at the next start.
    void Wake();
    bool Running() const { return m_Thread.joinable(); }
    // Any thread: the next tick comes this long after the last one (at once
    // when that is past). Not positive: ignored.
    void SetPeriodMs(int period_ms) {
        if (period_ms > 0) m_PeriodMs.store(period_ms, std::memory_order_relaxed);
    }
    int PeriodMs() const { return m_PeriodMs.load(std::memory_order_relaxed); }

private:
    std::atomic<int> m_PeriodMs{0};
    std::mutex m_Lock;
    std::condition_variable m_Wake;
    bool m_Stop = false;   // guarded by m_Lock
    bool m_Woken = false;  // guarded by m_Lock
    std::thread m_Thread;
};

// A flag that sleeping threads can be woken by: WaitFor returns early, with
// true, once the flag is raised.
class StopSignal {
public:
    void Raise() {
        {
            std::lock_guard lock(m_Lock);
            m_Raised = true;
        }
        m_Wake.notify_all();
    }
    void Clear() {
        std::lock_guard lock(m_Lock);
        m_Raised = false;
    }
    bool Raised() const {
        std::lock_guard lock(m_Lock);
        return m_Raised;
    }
    bool WaitFor(int ms) {
        std::unique_lock lock(m_Lock);
        return m_Wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_Raised; });
    }

private:
    mutable std::mutex m_Lock;
    std::condition_variable m_Wake;
    bool m_Raised = false;  // guarded by m_Lock
};

}  // namespace ovidra::platform
