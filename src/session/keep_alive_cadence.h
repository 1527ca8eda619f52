// When a live TCP stream sends its keep-alives and what they say, apart from
// the sending and the clock: one every period, numbered from 0, "running"
// while device audio is on and "pause" while it is off; audio switched on
// after a "pause" is told at once (twice: the resend, then the period starts
// over). The stream runs it as a timed event; tests drive it with made-up times.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/scheduler.h"

namespace ovidra::session {

class KeepAliveCadence {
public:
    struct KeepAlive {
        bool running = false;
        uint32_t number = 0;
    };

    explicit KeepAliveCadence(platform::SteadyTime::duration period) : m_Period(period) {}

    // The keep-alives due at `now` (none when woken early for nothing), and
    // when to run next.
    platform::SteadyTime Run(platform::SteadyTime now, bool audio_on, std::vector<KeepAlive>& out);
    uint32_t Sent() const { return m_Number; }

private:
    const platform::SteadyTime::duration m_Period;
    uint32_t m_Number = 0;
    bool m_SentRunning = false;
    platform::SteadyTime m_Due{};
};

}  // namespace ovidra::session
