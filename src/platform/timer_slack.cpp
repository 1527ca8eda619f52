#include "platform/timer_slack.h"

#include <sys/prctl.h>

namespace ovidra::platform {

void SetThisThreadTimerSlack(TimerSlack slack) {
    // 0 puts the thread back to the slack it started with.
    const unsigned long slack_ns =
        slack == TimerSlack::Relaxed
            ? static_cast<unsigned long>(
                  std::chrono::nanoseconds(RELAXED_TIMER_SLACK).count())
            : 0UL;
    ::prctl(PR_SET_TIMERSLACK, slack_ns, 0UL, 0UL, 0UL);
}

}  // namespace ovidra::platform
