// How late the kernel may end the calling thread's timed waits. A thread
// whose wake-ups are not urgent (a hidden stream's) allows a wide slack, so
// the kernel serves several threads' wake-ups together instead of one each.
#pragma once

#include <chrono>

namespace ovidra::platform {

enum class TimerSlack {
    Default,  // the process's own (50 us)
    Relaxed,  // RELAXED_TIMER_SLACK
};

inline constexpr std::chrono::milliseconds RELAXED_TIMER_SLACK{20};

// For the calling thread; a failure leaves the slack as it was.
void SetThisThreadTimerSlack(TimerSlack slack);

}  // namespace ovidra::platform
