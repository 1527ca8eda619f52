// A stop request that every wait of a worker can see at once: a flag for
// loops, and an eventfd that stays readable once raised, so a poll() on a
// socket (or a UDT epoll) that also watches it ends the moment a stop is
// asked for, not at the next time step.
#pragma once

#include <atomic>

namespace ovidra::platform {

class StopToken {
public:
    StopToken();
    ~StopToken();
    StopToken(const StopToken&) = delete;
    StopToken& operator=(const StopToken&) = delete;

    // Any thread; idempotent.
    void Raise();
    // Back to not raised; only while no thread waits on it.
    void Clear();
    bool Raised() const { return m_Raised.load(std::memory_order_acquire); }
    const std::atomic<bool>& Flag() const { return m_Raised; }
    // Readable while raised; -1 when the eventfd could not be made (waits then
    // fall back to short steps).
    int Fd() const { return m_Fd; }
    // Sleeps up to `ms`; true when raised (at once if already raised).
    bool WaitFor(int ms) const;

private:
    std::atomic<bool> m_Raised{false};
    int m_Fd = -1;
};

}  // namespace ovidra::platform
