// A reader that does not need its bytes at once (a hidden stream) lets
// them gather: once its socket runs dry it lingers before waiting for data,
// so one wake-up reads what came meanwhile instead of one per packet.
// Switching the linger off ends one in progress at once.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/stop_token.h"

namespace ovidra::platform {

class ReceivePace {
public:
    ReceivePace();
    ~ReceivePace();
    ReceivePace(const ReceivePace&) = delete;
    ReceivePace& operator=(const ReceivePace&) = delete;

    // Any thread; 0: no linger.
    void SetLingerMs(int linger_ms);
    int LingerMs() const { return m_LingerMs.load(std::memory_order_relaxed); }
    // The reader, with its socket dry: waits out the linger, ended early by
    // `stop` or by the linger being switched off. False when stopped.
    bool Linger(const StopToken& stop);
    // Lingers begun so far (tests, diagnostics).
    uint64_t LingersBegun() const { return m_Begun.load(std::memory_order_relaxed); }

private:
    std::atomic<int> m_LingerMs{0};
    std::atomic<uint64_t> m_Begun{0};
    int m_Fd = -1;  // eventfd: readable once the linger was switched off
};

}  // namespace ovidra::platform
