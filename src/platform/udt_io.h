// UDT streams over a UDP socket, driven the same way as the TCP helpers in
// socket_io.h: non-blocking UDT sockets, and every wait a UDT epoll that also
// watches the owner's stop token (as a system socket), so a stop ends it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/socket_io.h"

namespace ovidra::platform {

using UdtHandle = int;  // UDTSOCKET
inline constexpr UdtHandle kInvalidUdt = -1;

// Starts the UDT library once per process; it is never cleaned up, since
// sessions may live until the process ends.
bool EnsureUdtStarted();

// Owns one UDT socket.
class UniqueUdt {
public:
    UniqueUdt() = default;
    explicit UniqueUdt(UdtHandle s) : m_Sock(s) {}
    ~UniqueUdt() { Reset(); }
    UniqueUdt(UniqueUdt&& other) noexcept : m_Sock(other.Release()) {}
    UniqueUdt& operator=(UniqueUdt&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueUdt(const UniqueUdt&) = delete;
    UniqueUdt& operator=(const UniqueUdt&) = delete;
    UdtHandle Get() const { return m_Sock; }
    bool Valid() const { return m_Sock != kInvalidUdt; }
    UdtHandle Release() {
        const UdtHandle s = m_Sock;
        m_Sock = kInvalidUdt;
        return s;
    }
    void Reset(UdtHandle s = kInvalidUdt);

private:
    UdtHandle m_Sock = kInvalidUdt;
};

// One direction of waiting on one UDT socket (its own UDT epoll id), so the
// receiver and the senders never share a wait. With a stop token, a raised
// token ends every wait.
class UdtWaiter {
public:
    enum class Direction { In, Out };
    UdtWaiter(UdtHandle sock, Direction direction, const StopToken* stop = nullptr);
    ~UdtWaiter();
    UdtWaiter(const UdtWaiter&) = delete;
    UdtWaiter& operator=(const UdtWaiter&) = delete;
    bool Valid() const { return m_Eid >= 0; }
    // true: ready (or an error the next call will report); false on timeout
    // or a failed wait (`failed` set).
    bool Wait(int timeout_ms, bool& failed);

private:
    UdtHandle m_Sock;
    Direction m_Direction;
    int m_Eid = -1;
    bool m_WatchesStop = false;
};

// A UDT stream socket with sending and receiving switched to non-blocking.
// kInvalidUdt on failure.
UdtHandle NewNonBlockingUdt();

// Binds `udt` onto the UDP socket `udp_fd` and listens. On success the UDT
// library owns `udp_fd` from then on (it closes it with its last socket).
bool UdtListenOn(UdtHandle udt, int udp_fd, int backlog);

enum class AcceptResult { Accepted, TimedOut, Stopped, Failed };
AcceptResult UdtAccept(UdtHandle listener, int timeout_ms, const StopToken& stop,
                       UniqueUdt& out);

// The waiters should watch `stop` (see UdtWaiter), or a stop is seen only
// at the next 200 ms step.
IoResult UdtSendAll(UdtHandle sock, UdtWaiter& out_waiter, const void* data, std::size_t bytes,
                    const StopToken& stop, int idle_timeout_ms = kNoIdleTimeout);
// As RecvSome, on a UDT socket.
IoResult UdtRecvSome(UdtHandle sock, UdtWaiter& in_waiter, void* data, std::size_t capacity,
                     const StopToken& stop, int idle_timeout_ms, ReceivePace* pace,
                     std::size_t& got);

}  // namespace ovidra::platform
