#include "platform/socket_io.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace ovidra::platform {

void UniqueFd::Reset(int fd) {
    if (m_Fd >= 0) ::close(m_Fd);
    m_Fd = fd;
}

namespace {

// One readiness wait of at most a step; true when ready.
enum class Ready { Yes, Timeout, Error };
Ready WaitReady(int fd, short events, int step_ms) {
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, step_ms);
    if (rc == 0) return Ready::Timeout;
    if (rc < 0) return errno == EINTR ? Ready::Timeout : Ready::Error;
    if (p.revents & events) return Ready::Yes;
    // Hang-up or error with nothing to read: the connection is gone.
    return (p.revents & (POLLERR | POLLHUP | POLLNVAL)) ? Ready::Error : Ready::Timeout;
}

}  // namespace

ConnectResult ConnectTcp(const std::string& ip, uint16_t port, int timeout_ms,
                         const std::atomic<bool>& stop, UniqueFd& out) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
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
    if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return ConnectResult::SocketError;

    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        out = std::move(fd);
        return ConnectResult::Connected;
    }
    if (errno != EINPROGRESS) return ConnectResult::Unreachable;
    for (int waited_ms = 0; waited_ms < timeout_ms; waited_ms += kIoWaitStepMs) {
        if (stop) return ConnectResult::Stopped;
        const Ready ready =
            WaitReady(fd.Get(), POLLOUT, std::min(kIoWaitStepMs, timeout_ms - waited_ms));
        if (ready == Ready::Timeout) continue;
        int error = 0;
        socklen_t error_len = sizeof error;
        if (ready == Ready::Error ||
            ::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &error_len) != 0 || error != 0)
            return ConnectResult::Unreachable;
        out = std::move(fd);
        return ConnectResult::Connected;
    }
    return ConnectResult::Unreachable;
}

IoResult SendAll(int fd, const void* data, std::size_t bytes, const std::atomic<bool>& stop) {
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        if (stop) return IoResult::Stopped;
        const ssize_t sent = ::send(fd, p, bytes, MSG_NOSIGNAL);
        if (sent > 0) {
            p += sent;
            bytes -= static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (WaitReady(fd, POLLOUT, kIoWaitStepMs) == Ready::Error) return IoResult::Failed;
            continue;
        }
        return IoResult::Failed;
    }
    return IoResult::Done;
}

IoResult RecvExact(int fd, void* data, std::size_t bytes, const std::atomic<bool>& stop) {
    char* p = static_cast<char*>(data);
    while (bytes > 0) {
        if (stop) return IoResult::Stopped;
        const ssize_t got = ::recv(fd, p, bytes, 0);
        if (got > 0) {
            p += got;
            bytes -= static_cast<std::size_t>(got);
            continue;
        }
        if (got == 0) return IoResult::Failed;  // peer closed
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (WaitReady(fd, POLLIN, kIoWaitStepMs) == Ready::Error) return IoResult::Failed;
            continue;
        }
        return IoResult::Failed;
    }
    return IoResult::Done;
}

}  // namespace ovidra::platform
