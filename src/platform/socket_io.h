// Blocking-style I/O on non-blocking sockets: every wait is one poll() on the
// socket and the owner's stop token together, so a stop ends it at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/receive_pace.h"
#include "platform/stop_token.h"

namespace ovidra::platform {

inline constexpr int kIoWaitStepMs = 200;
// No bound on how long a peer may stay silent.
inline constexpr int kNoIdleTimeout = -1;

// The time left of a peer's allowed silence, restarted by every byte moved.
class IdleDeadline {
public:
    explicit IdleDeadline(int idle_timeout_ms) : m_IdleMs(idle_timeout_ms) { Reset(); }
    void Reset() {
        if (m_IdleMs >= 0) m_Deadline = Clock::now() + std::chrono::milliseconds(m_IdleMs);
    }
    // -1: wait without bound; 0: the silence has lasted too long.
    int WaitMs() const {
        if (m_IdleMs < 0) return -1;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_Deadline - Clock::now()).count();
        return left <= 0 ? 0 : static_cast<int>(left);
    }

private:
    using Clock = std::chrono::steady_clock;
    int m_IdleMs;
    Clock::time_point m_Deadline{};
};

enum class IoResult {
    Done,
    Stopped,  // the stop flag was set; nothing more moves
    Failed,   // peer closed, error, or a failed wait
    TimedOut, // the peer sent nothing for the idle time-out
};

// Owns one file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_Fd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_Fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int Get() const { return m_Fd; }
    bool Valid() const { return m_Fd >= 0; }
    int Release() {
        const int fd = m_Fd;
        m_Fd = -1;
        return fd;
    }
    void Reset(int fd = -1);

private:
    int m_Fd = -1;
};

enum class ConnectResult {
    Connected,
    SocketError,  // the socket or an option could not be set up: no fallback
    Unreachable,  // refused, timed out or failed after the wait
    Stopped,
};

// TCP connection to ip:port with the receive buffer grown five-fold and the
// socket left non-blocking.
ConnectResult ConnectTcp(const std::string& ip, uint16_t port, int timeout_ms,
                         const StopToken& stop, UniqueFd& out);

// `idle_timeout_ms` bounds each wait for room in the send buffer: a peer
// that stops reading would otherwise hold the sender (and its lock) forever.
IoResult SendAll(int fd, const void* data, std::size_t bytes, const StopToken& stop,
                 int idle_timeout_ms = kNoIdleTimeout);
// Waits for the first byte, then takes what has come, up to `capacity`
// (`got` bytes, at least one when Done). `idle_timeout_ms` bounds the wait
// (kNoIdleTimeout: none). `pace` (may be null): once the socket runs dry,
// linger before waiting.
IoResult RecvSome(int fd, void* data, std::size_t capacity, const StopToken& stop,
                  int idle_timeout_ms, ReceivePace* pace, std::size_t& got);

}  // namespace ovidra::platform
