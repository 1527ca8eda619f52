/*
 * An eventfd made at construction lets SetLingerMs cut a linger short. Switching from a positive
 * linger to none writes to it. Linger polls it together with the stop token's eventfd and drains
 * it afterwards, so the next linger is not ended at once.
 */
#include "platform/receive_pace.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/timer_slack.h"

namespace ovidra::platform {

ReceivePace::ReceivePace() : m_Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ReceivePace::~ReceivePace() {
    if (m_Fd >= 0) ::close(m_Fd);
}

void ReceivePace::SetLingerMs(int linger_ms) {
    // The stored value is clamped at 0. Only a change from positive to off signals, so a second
    // switch-off adds no count.
    const int before = m_LingerMs.exchange(linger_ms > 0 ? linger_ms : 0);
    if (before > 0 && linger_ms <= 0 && m_Fd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_Fd, &one, sizeof one);
    }
}

bool ReceivePace::Linger(const StopToken& stop) {
    const int linger_ms = LingerMs();
    // With no linger or a raised stop, it returns at once: true unless stopped.
    if (linger_ms <= 0 || stop.Raised()) return !stop.Raised();
    // Without both eventfds it could not be ended early: no linger then.
    if (m_Fd < 0 || stop.Fd() < 0) return true;
    m_Begun.fetch_add(1, std::memory_order_relaxed);
    pollfd p[2] = {{stop.Fd(), POLLIN, 0}, {m_Fd, POLLIN, 0}};
    // Nobody waits for the end of a linger to the millisecond.
    SetThisThreadTimerSlack(TimerSlack::Relaxed);
    const int ready = ::poll(p, 2, linger_ms);
    SetThisThreadTimerSlack(TimerSlack::Default);
    // Reading a non-semaphore eventfd resets its counter to zero, so a later linger waits its full
    // time.
    if (ready > 0 && (p[1].revents & POLLIN) != 0) {
        uint64_t value = 0;
        [[maybe_unused]] const ssize_t n = ::read(m_Fd, &value, sizeof value);
    }
    return !stop.Raised();
}

}  // namespace ovidra::platform
