/*
 * Implements the stop token as an atomic flag plus a non-blocking eventfd. Raise sets the flag and
 * adds one to the counter, so any poll on the fd wakes. Clear empties the counter and drops the
 * flag. WaitFor sleeps on the fd until the token is raised or the time runs out.
 */
#include "platform/stop_token.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

namespace ovidra::platform {

StopToken::StopToken() : m_Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopToken::~StopToken() {
    if (m_Fd >= 0) ::close(m_Fd);
}

void StopToken::Raise() {
    m_Raised.store(true, std::memory_order_release);
    if (m_Fd >= 0) {
        const uint64_t one = 1;
        // A full counter still leaves the fd readable, which is all that matters.
        [[maybe_unused]] const ssize_t n = ::write(m_Fd, &one, sizeof one);
    }
}

void StopToken::Clear() {
    if (m_Fd >= 0) {
        uint64_t value = 0;
        [[maybe_unused]] const ssize_t n = ::read(m_Fd, &value, sizeof value);
    }
    // The counter is emptied before the flag drops, so without a concurrent Raise the fd is not
    // left readable once Raised() reads false.
    m_Raised.store(false, std::memory_order_release);
}

bool StopToken::WaitFor(int ms) const {
    if (Raised()) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return Raised();
        if (m_Fd < 0) {
            // Without an eventfd, the flag is checked at least every 10 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 10)));
        } else {
            pollfd p{m_Fd, POLLIN, 0};
            const int rc = ::poll(&p, 1, static_cast<int>(left));
            // EINTR just loops again with the time left; any other poll failure ends the wait with
            // the flag's current value.
            if (rc < 0 && errno != EINTR) return Raised();
        }
        if (Raised()) return true;
    }
}

}  // namespace ovidra::platform
