/*
 * Drives non-blocking UDT sockets by trying each call and, when UDT says it would block, waiting
 * on a UdtWaiter. A waiter is a UDT epoll id holding the socket for one direction plus, if given,
 * the stop token's eventfd. Each wait lasts at most kIoWaitStepMs, and the stop flag is checked
 * before every attempt. Idle deadlines restart on each byte moved, so silence ends a loop with
 * TimedOut. NewNonBlockingUdt starts the library on first use.
 */
#include "platform/udt_io.h"

#include <udt/udt.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>

namespace ovidra::platform {
namespace {

int LastUdtError() {
    return UDT::getlasterror_code();
}

}  // namespace

bool EnsureUdtStarted() {
    // call_once makes concurrent first callers wait for one startup; a failed startup is
    // remembered and never retried.
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] { started = UDT::startup() != UDT::ERROR; });
    return started;
}

void UniqueUdt::Reset(UdtHandle s) {
    // Closes any socket already held; the default argument makes Reset() just close it.
    if (m_Sock != kInvalidUdt) UDT::close(m_Sock);
    m_Sock = s;
}

UdtWaiter::UdtWaiter(UdtHandle sock, Direction direction, const StopToken* stop)
    : m_Sock(sock), m_Direction(direction) {
    const int eid = UDT::epoll_create();
    // On any setup failure m_Eid stays -1, so Valid() is false and every Wait reports failed.
    if (eid < 0) return;
    const int events = direction == Direction::In ? (UDT_EPOLL_IN | UDT_EPOLL_ERR)
                                                  : (UDT_EPOLL_OUT | UDT_EPOLL_ERR);
    // The socket is watched for its direction plus errors, so an error also wakes the wait and the
    // next send or recv reports it.
    if (UDT::epoll_add_usock(eid, sock, &events) == UDT::ERROR) {
        UDT::epoll_release(eid);
        return;
    }
    // If the stop eventfd cannot be added the waiter still works, but a stop is then seen only
    // when the current step ends.
    if (stop != nullptr && stop->Fd() >= 0) {
        const int readable = UDT_EPOLL_IN;
        m_WatchesStop = UDT::epoll_add_ssock(eid, stop->Fd(), &readable) != UDT::ERROR;
    }
    m_Eid = eid;
}

UdtWaiter::~UdtWaiter() {
    if (m_Eid >= 0) UDT::epoll_release(m_Eid);
}

bool UdtWaiter::Wait(int timeout_ms, bool& failed) {
    failed = false;
    if (m_Eid < 0) {
        failed = true;
        return false;
    }
    // Only this direction's set is passed; the ready sockets are not read, the count alone
    // decides.
    std::set<UDTSOCKET> ready;
    std::set<UDTSOCKET>* in = m_Direction == Direction::In ? &ready : nullptr;
    std::set<UDTSOCKET>* out = m_Direction == Direction::Out ? &ready : nullptr;
    std::set<SYSSOCKET> stop_ready;
    const int n = UDT::epoll_wait(m_Eid, in, out, timeout_ms, m_WatchesStop ? &stop_ready : nullptr);
    if (n > 0) return true;
    // A UDT time-out is not a failure: false with failed cleared, and the caller loops to try
    // again.
    if (n == UDT::ERROR && LastUdtError() != CUDTException::ETIMEOUT) failed = true;
    return false;
}

UdtHandle NewNonBlockingUdt() {
    if (!EnsureUdtStarted()) return kInvalidUdt;
    UniqueUdt sock(UDT::socket(AF_INET, SOCK_STREAM, 0));
    if (sock.Get() == UDT::INVALID_SOCK) {
        sock.Release();
        return kInvalidUdt;
    }
    const bool off = false;
    // Both directions are made non-blocking, since every loop here relies on EASYNCSND and
    // EASYNCRCV instead of blocking calls.
    if (UDT::setsockopt(sock.Get(), 0, UDT_SNDSYN, &off, sizeof off) == UDT::ERROR ||
        UDT::setsockopt(sock.Get(), 0, UDT_RCVSYN, &off, sizeof off) == UDT::ERROR)
        return kInvalidUdt;
    return sock.Release();
}

bool UdtListenOn(UdtHandle udt, int udp_fd, int backlog) {
    // bind2 puts the UDT socket on the existing UDP socket, so UDT traffic shares its port.
    if (UDT::bind2(udt, udp_fd) == UDT::ERROR) return false;
    return UDT::listen(udt, backlog) != UDT::ERROR;
}

AcceptResult UdtAccept(UdtHandle listener, int timeout_ms, const StopToken& stop,
                       UniqueUdt& out) {
    // One waiter serves the whole accept loop and watches the stop token, so a stop ends a wait at
    // once.
    UdtWaiter waiter(listener, UdtWaiter::Direction::In, &stop);
    if (!waiter.Valid()) return AcceptResult::Failed;
    // timeout_ms bounds the whole accept; each wait is at most 200 ms and the deadline is checked
    // before every wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (stop.Raised()) return AcceptResult::Stopped;
        sockaddr_in peer{};
        int length = sizeof peer;
        const UDTSOCKET s = UDT::accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
        if (s != UDT::INVALID_SOCK) {
            out.Reset(s);
            return AcceptResult::Accepted;
        }
        // EASYNCRCV means no connection is pending yet; any other error ends the accept.
        if (LastUdtError() != CUDTException::EASYNCRCV) return AcceptResult::Failed;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return AcceptResult::TimedOut;
        bool failed = false;
        // Whether the wait saw readiness or timed out, the loop tries accept again after
        // rechecking stop and the deadline.
        waiter.Wait(static_cast<int>(std::min<long long>(left.count(), kIoWaitStepMs)), failed);
        if (failed) return AcceptResult::Failed;
    }
}

IoResult UdtSendAll(UdtHandle sock, UdtWaiter& out_waiter, const void* data, std::size_t bytes,
                    const StopToken& stop, int idle_timeout_ms) {
    const char* p = static_cast<const char*>(data);
    // The deadline restarts after each successful send, so idle_timeout_ms bounds each stall, not
    // the whole transfer.
    IdleDeadline idle(idle_timeout_ms);
    while (bytes > 0) {
        if (stop.Raised()) return IoResult::Stopped;
        const int n =
            UDT::send(sock, p, static_cast<int>(std::min<std::size_t>(bytes, 1 << 20)), 0);
        if (n > 0) {
            p += n;
            bytes -= static_cast<std::size_t>(n);
            idle.Reset();
            continue;
        }
        // A result of 0, or EASYNCSND, falls through to a wait for room in the send buffer.
        if (n == UDT::ERROR && LastUdtError() != CUDTException::EASYNCSND) return IoResult::Failed;
        const int left_ms = idle.WaitMs();
        if (left_ms == 0) return IoResult::TimedOut;
        bool failed = false;
        // With no idle bound each wait is a full step; otherwise it is cut to the time left, e.g.
        // 150 ms left gives a 150 ms wait.
        out_waiter.Wait(left_ms < 0 ? kIoWaitStepMs : std::min(left_ms, kIoWaitStepMs), failed);
        if (failed) return IoResult::Failed;
    }
    return IoResult::Done;
}

IoResult UdtRecvSome(UdtHandle sock, UdtWaiter& in_waiter, void* data, std::size_t capacity,
                     const StopToken& stop, int idle_timeout_ms, ReceivePace* pace,
                     std::size_t& got) {
    got = 0;
    IdleDeadline idle(idle_timeout_ms);
    bool lingered = false;
    for (;;) {
        if (stop.Raised()) return IoResult::Stopped;
        const int n = UDT::recv(sock, static_cast<char*>(data),
                                static_cast<int>(std::min<std::size_t>(capacity, 1 << 20)), 0);
        if (n > 0) {
            got = static_cast<std::size_t>(n);
            return IoResult::Done;
        }
        if (n == UDT::ERROR && LastUdtError() != CUDTException::EASYNCRCV) return IoResult::Failed;
        // Lingers at most once per call, and only after the socket has first run dry; later empty
        // reads go straight to the epoll wait.
        if (pace != nullptr && !lingered && pace->LingerMs() > 0) {
            lingered = true;
            // Linger returning false means the stop was raised while lingering.
            if (!pace->Linger(stop)) return IoResult::Stopped;
            continue;
        }
        const int left_ms = idle.WaitMs();
        if (left_ms == 0) return IoResult::TimedOut;
        bool failed = false;
        in_waiter.Wait(left_ms < 0 ? kIoWaitStepMs : std::min(left_ms, kIoWaitStepMs), failed);
        if (failed) return IoResult::Failed;
    }
}

}  // namespace ovidra::platform
