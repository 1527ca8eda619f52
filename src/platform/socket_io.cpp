/*
 * TCP helpers that behave like blocking calls on non-blocking sockets. ConnectTcp, SendAll and
 * RecvSome each retry their system call, and when it would block they wait in WaitReady. That
 * function polls the socket and the stop token's eventfd, so a raised stop ends any wait early.
 * IdleDeadline bounds how long each call may go without progress, and RecvSome can first let a
 * ReceivePace linger once. UniqueFd owns one descriptor and closes it on Reset.
 */
#include "platform/socket_io.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace ovidra::platform {

void UniqueFd::Reset(int fd) {
    // The held descriptor is closed before the new one is taken; Reset(-1) just closes.
    if (m_Fd >= 0) ::close(m_Fd);
    m_Fd = fd;
}

namespace {

// One readiness wait on the socket and the stop token; -1 waits without end.
enum class Ready { Yes, Timeout, Stopped, Error };
Ready WaitReady(int fd, short events, const StopToken& stop, int timeout_ms) {
    if (stop.Raised()) return Ready::Stopped;
    pollfd p[2] = {{fd, events, 0}, {stop.Fd(), POLLIN, 0}};
    // Without an eventfd, n is 1 and poll looks only at the socket slot.
    const nfds_t n = stop.Fd() >= 0 ? 2 : 1;
    // Without an eventfd the flag is seen within a step.
    if (n == 1 && (timeout_ms < 0 || timeout_ms > kIoWaitStepMs)) timeout_ms = kIoWaitStepMs;
    const int rc = ::poll(p, n, timeout_ms);
    // Stop is checked first after poll, so a stop that arrives together with data still reports
    // Stopped.
    if (stop.Raised()) return Ready::Stopped;
    if (rc == 0) return Ready::Timeout;
    // EINTR counts as a timeout, so the caller simply waits again.
    if (rc < 0) return errno == EINTR ? Ready::Timeout : Ready::Error;
    if (p[0].revents & events) return Ready::Yes;
    // Hang-up or error with nothing to read: the connection is gone.
    return (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) ? Ready::Error : Ready::Timeout;
}

}  // namespace

ConnectResult ConnectTcp(const std::string& ip, uint16_t port, int timeout_ms,
                         const StopToken& stop, UniqueFd& out) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // Only IPv4 address text is accepted; a host name fails inet_pton.
    if (::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) return ConnectResult::Unreachable;

    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) return ConnectResult::SocketError;
    int rcvbuf = 0;
    socklen_t len = sizeof rcvbuf;
    if (::getsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &rcvbuf, &len) != 0)
        return ConnectResult::SocketError;
    // Linux reports the doubled kernel value; grow from what it asked for.
    rcvbuf = rcvbuf / 2 * 5;
    if (::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf) != 0)
        return ConnectResult::SocketError;
    const int flags = ::fcntl(fd.Get(), F_GETFL, 0);
    // Non-blocking mode makes connect return EINPROGRESS instead of blocking. Later sends and
    // receives return EAGAIN, which is waited out in WaitReady.
    if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return ConnectResult::SocketError;

    // A connection can complete at once, for example to a local address.
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        out = std::move(fd);
        return ConnectResult::Connected;
    }
    if (errno != EINPROGRESS) return ConnectResult::Unreachable;
    // The deadline is fixed once, so repeated Timeout results (EINTR, capped steps) still end at
    // timeout_ms overall.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 deadline - std::chrono::steady_clock::now())
                                 .count();
        if (left_ms <= 0) return ConnectResult::Unreachable;
        const Ready ready = WaitReady(fd.Get(), POLLOUT, stop, static_cast<int>(left_ms));
        if (ready == Ready::Stopped) return ConnectResult::Stopped;
        if (ready == Ready::Timeout) continue;
        int error = 0;
        socklen_t error_len = sizeof error;
        // Writability alone does not mean success; SO_ERROR holds the connect's outcome.
        if (ready == Ready::Error ||
            ::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &error_len) != 0 || error != 0)
            return ConnectResult::Unreachable;
        // out is assigned only on success and is left untouched on every failure; there the local
        // fd closes the socket.
        out = std::move(fd);
        return ConnectResult::Connected;
    }
}

IoResult SendAll(int fd, const void* data, std::size_t bytes, const StopToken& stop,
                 int idle_timeout_ms) {
    const char* p = static_cast<const char*>(data);
    // idle is Reset after each send that moved bytes, so the timeout measures time without
    // progress, not the whole transfer.
    IdleDeadline idle(idle_timeout_ms);
    while (bytes > 0) {
        if (stop.Raised()) return IoResult::Stopped;
        // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE; send fails instead and this
        // returns Failed.
        const ssize_t sent = ::send(fd, p, bytes, MSG_NOSIGNAL);
        if (sent > 0) {
            p += sent;
            bytes -= static_cast<std::size_t>(sent);
            idle.Reset();
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int wait_ms = idle.WaitMs();
            if (wait_ms == 0) return IoResult::TimedOut;
            const Ready ready = WaitReady(fd, POLLOUT, stop, wait_ms);
            if (ready == Ready::Stopped) return IoResult::Stopped;
            if (ready == Ready::Error) return IoResult::Failed;
            // After Yes or Timeout the loop retries send; an expired idle time is caught by WaitMs
            // on the next pass.
            continue;
        }
        return IoResult::Failed;
    }
    return IoResult::Done;
}

IoResult RecvSome(int fd, void* data, std::size_t capacity, const StopToken& stop,
                  int idle_timeout_ms, ReceivePace* pace, std::size_t& got) {
    got = 0;
    IdleDeadline idle(idle_timeout_ms);
    bool lingered = false;
    for (;;) {
        if (stop.Raised()) return IoResult::Stopped;
        const ssize_t n = ::recv(fd, data, capacity, 0);
        if (n > 0) {
            got = static_cast<std::size_t>(n);
            return IoResult::Done;
        }
        // A zero-byte read means the peer closed the connection.
        if (n == 0) return IoResult::Failed;  // peer closed
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return IoResult::Failed;
        // The linger happens at most once per call, after the socket first runs dry. The next dry
        // recv goes to the readiness wait: dry, linger, recv again, then WaitReady until data,
        // stop or the idle timeout.
        if (pace != nullptr && !lingered && pace->LingerMs() > 0) {
            lingered = true;
            if (!pace->Linger(stop)) return IoResult::Stopped;
            continue;
        }
        const int wait_ms = idle.WaitMs();
        if (wait_ms == 0) return IoResult::TimedOut;
        // Yes and Timeout both loop back to recv, which either returns data or sends the call back
        // here.
        const Ready ready = WaitReady(fd, POLLIN, stop, wait_ms);
        if (ready == Ready::Stopped) return IoResult::Stopped;
        if (ready == Ready::Error) return IoResult::Failed;
    }
}

}  // namespace ovidra::platform
