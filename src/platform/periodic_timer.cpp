/*
 * Runs a callback once per period on its own thread, waiting on a condition variable so that Wake
 * and Stop can interrupt the wait. A wake runs on_wake without moving the next tick. m_PeriodMs
 * may change while the thread runs, and the new period is picked up after each wait. Start needs
 * no thread to be running; Stop joins the thread unless it is called from the timer's own thread.
 */
#include "platform/periodic_timer.h"

#include <pthread.h>

#include <chrono>

namespace ovidra::platform {

bool PeriodicTimer::Start(const char* thread_name, int period_ms, std::function<void()> tick,
                          std::function<void()> on_wake) {
    // Rejects a period of zero or less, and a start while a thread is still joinable.
    if (period_ms <= 0 || m_Thread.joinable()) return false;
    {
        std::lock_guard lock(m_Lock);
        m_Stop = false;
        m_Woken = false;
    }
    m_PeriodMs.store(period_ms, std::memory_order_relaxed);
    try {
        m_Thread = std::thread([this, tick = std::move(tick), on_wake = std::move(on_wake),
                                name = std::string(thread_name)] {
            // Linux limits thread names to 16 bytes including the terminating NUL, so the name is
            // cut to 15 characters.
            pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            auto period = std::chrono::milliseconds(m_PeriodMs.load(std::memory_order_relaxed));
            auto next = std::chrono::steady_clock::now() + period;
            std::unique_lock lock(m_Lock);
            for (;;) {
                const bool woken =
                    m_Wake.wait_until(lock, next, [this] { return m_Stop || m_Woken; });
                if (m_Stop) break;
                if (woken) {
                    // The tick keeps its time.
                    m_Woken = false;
                    // Callbacks run without the lock, so they can call Wake, or Stop, which skips
                    // the join when it runs on this thread.
                    lock.unlock();
                    if (on_wake) on_wake();
                    lock.lock();
                } else {
                    lock.unlock();
                    tick();
                    lock.lock();
                    next += period;
                    // After a long stall, skip the missed ticks instead of bursting.
                    const auto now = std::chrono::steady_clock::now();
                    // Example: with a 100 ms period and a tick that takes 350 ms, `next` is
                    // already past, so the next tick comes 100 ms from now.
                    if (next < now) next = now + period;
                }
                // A new period counts from the last tick.
                const auto wanted =
                    std::chrono::milliseconds(m_PeriodMs.load(std::memory_order_relaxed));
                if (wanted != period) {
                    // Example: when the period changes from 100 to 250 ms, `next` moves 150 ms
                    // later, so the gap after the last tick is the new period.
                    next += wanted - period;
                    period = wanted;
                }
            }
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void PeriodicTimer::Wake() {
    {
        std::lock_guard lock(m_Lock);
        m_Woken = true;  // a start clears it
    }
    m_Wake.notify_all();
}

void PeriodicTimer::Stop() {
    {
        std::lock_guard lock(m_Lock);
        m_Stop = true;
    }
    m_Wake.notify_all();
    // A thread cannot join itself, so a Stop from inside a callback only sets the flag and lets
    // the loop end.
    if (m_Thread.joinable() && m_Thread.get_id() != std::this_thread::get_id()) m_Thread.join();
}

}  // namespace ovidra::platform
