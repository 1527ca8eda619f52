// Blocking-style I/O on non-blocking sockets: every wait is a 200 ms
// readiness poll that also watches a stop flag, so a stopping owner never
// waits on a silent peer for longer than one step.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ovidra::platform {

inline constexpr int kIoWaitStepMs = 200;

enum class IoResult {
    Done,
    Stopped,  // the stop flag was set; nothing more moves
    Failed,   // peer closed, error, or a failed wait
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
                         const std::atomic<bool>& stop, UniqueFd& out);

IoResult SendAll(int fd, const void* data, std::size_t bytes, const std::atomic<bool>& stop);
IoResult RecvExact(int fd, void* data, std::size_t bytes, const std::atomic<bool>& stop);

}  // namespace ovidra::platform
