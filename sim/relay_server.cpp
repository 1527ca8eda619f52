/*
 * Forwards each TCP connection accepted on a listener to a loopback target, with one thread per
 * connection. Start binds the listener and runs AcceptLoop, which accepts non-blocking sockets,
 * applies the refuse knob and gives each connection a Link. The Link's thread runs Serve: it
 * either holds the client, or connects to the target and Pumps bytes both ways. A finished thread
 * sets its link's done flag, and ReapFinished, run by the accept loop, then joins it and closes
 * both sockets. m_Links and each target_fd are shared under m_LinkLock, and the target under
 * m_TargetLock.
 */
#include "sim/relay_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "sim/device_packets.h"

namespace ovidra::sim {
namespace {

constexpr int LISTEN_BACKLOG = 16;
// Every poll uses this timeout, so each loop sees m_Stop within about 100 ms; Stop and CutLinks
// rely on that to end the threads.
constexpr int POLL_STEP_MS = 100;
constexpr int TARGET_CONNECT_MS = 5000;
constexpr size_t PUMP_BUFFER_BYTES = 64 * 1024;

bool IsLoopback(const std::string& ip) {
    in_addr address{};
    return inet_pton(AF_INET, ip.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// Bytes read from one side, waiting to be written to the other.
struct Direction {
    int from = -1;
    int to = -1;
    std::string buffer;
    size_t sent = 0;
    bool eof = false;
    std::atomic<int64_t>* counter = nullptr;

    bool Pending() const { return sent < buffer.size(); }
};

// Moves what is ready; false once the link is over (error on either side).
bool Move(Direction& direction, short from_events, short to_events) {
    if (!direction.Pending() && !direction.eof && (from_events & (POLLIN | POLLHUP | POLLERR))) {
        direction.buffer.resize(PUMP_BUFFER_BYTES);
        ssize_t got =
            recv(direction.from, direction.buffer.data(), PUMP_BUFFER_BYTES, MSG_DONTWAIT);
        if (got > 0) {
            direction.buffer.resize(static_cast<size_t>(got));
            direction.sent = 0;
        } else {
            direction.buffer.clear();
            direction.sent = 0;
            if (got == 0) {
                direction.eof = true;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return false;
            }
        }
    }
    if (direction.Pending() && (to_events & POLLOUT)) {
        ssize_t put = send(direction.to, direction.buffer.data() + direction.sent,
                           direction.buffer.size() - direction.sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (put > 0) {
            direction.sent += static_cast<size_t>(put);
            direction.counter->fetch_add(put);
        } else if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Its own thread only shuts its sockets down. ReapFinished or Stop closes them, after the link has
// left m_Links and the thread has been joined; done is set once Serve has returned.
struct RelayServer::Link {
    int client_fd = -1;
    int target_fd = -1;  // set under m_LinkLock
    std::thread thread;
    std::atomic<bool> done{false};
};

RelayServer::RelayServer(std::string target_ip, uint16_t target_port)
    : m_TargetIp(std::move(target_ip)), m_TargetPort(target_port) {}

RelayServer::~RelayServer() {
    Stop();
}

void RelayServer::SetTarget(std::string target_ip, uint16_t target_port) {
    std::lock_guard<std::mutex> guard(m_TargetLock);
    m_TargetIp = std::move(target_ip);
    m_TargetPort = target_port;
}

// Refuses a second Start while listening. bound_port gets the port actually bound, so port 0
// yields a free one. m_Port is published last, so Port() stays 0 until the accept thread runs.
bool RelayServer::Start(uint16_t port, const std::string& listen_ip) {
    std::lock_guard<std::mutex> guard(m_LifecycleLock);
    if (m_Listener >= 0) return false;
    {
        std::lock_guard<std::mutex> target_guard(m_TargetLock);
        if (!IsLoopback(m_TargetIp)) return false;
    }
    uint16_t bound_port = 0;
    int fd = device::ListenOn(listen_ip, port, LISTEN_BACKLOG, bound_port);
    if (fd < 0) return false;
    m_Stop.store(false);
    m_Listener = fd;
    try {
        m_AcceptThread = std::thread([this] { AcceptLoop(); });
    } catch (const std::system_error&) {
        close(fd);
        m_Listener = -1;
        return false;
    }
    m_Port.store(bound_port);
    return true;
}

// The accept thread is joined first, so no link is added during the rest. The shutdowns wake every
// pump out of poll so the joins can end, and sockets are closed only after their threads have been
// joined.
void RelayServer::Stop() {
    std::lock_guard<std::mutex> guard(m_LifecycleLock);
    if (m_Listener < 0) return;
    m_Stop.store(true);
    if (m_AcceptThread.joinable()) m_AcceptThread.join();
    close(m_Listener);
    m_Listener = -1;
    std::unique_lock<std::mutex> links_guard(m_LinkLock);
    for (auto& link : m_Links) {
        shutdown(link->client_fd, SHUT_RDWR);
        if (link->target_fd >= 0) shutdown(link->target_fd, SHUT_RDWR);
    }
    std::vector<std::unique_ptr<Link>> links = std::move(m_Links);
    m_Links.clear();
    // A link thread takes the lock to publish its target socket.
    links_guard.unlock();
    for (auto& link : links) {
        if (link->thread.joinable()) link->thread.join();
        close(link->client_fd);
        if (link->target_fd >= 0) close(link->target_fd);
    }
    m_Port.store(0);
}

// Each pass reaps finished links first. A connection counts in m_Connections even when the refuse
// knob closes it at once.
void RelayServer::AcceptLoop() {
    while (!m_Stop.load()) {
        ReapFinished();
        pollfd entry{m_Listener, POLLIN, 0};
        if (poll(&entry, 1, POLL_STEP_MS) <= 0) continue;
        int fd = accept4(m_Listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) continue;
        m_Connections.fetch_add(1);
        if (m_Knobs.refuse.load()) {
            shutdown(fd, SHUT_RDWR);
            close(fd);
            continue;
        }
        auto link = std::make_unique<Link>();
        link->client_fd = fd;
        Link* raw = link.get();
        std::lock_guard<std::mutex> guard(m_LinkLock);
        try {
            link->thread = std::thread([this, raw] {
                Serve(*raw);
                raw->done.store(true);
            });
        } catch (const std::system_error&) {
            close(fd);
            continue;
        }
        m_Links.push_back(std::move(link));
    }
}

// Shuts down rather than closes, so the descriptors stay valid until they are reaped; each pump
// then sees the end or an error, and its thread finishes.
int RelayServer::CutLinks() {
    // A link's sockets are closed only after it left m_Links, under this lock.
    std::lock_guard<std::mutex> guard(m_LinkLock);
    int cut = 0;
    for (const auto& link : m_Links) {
        if (link->done.load()) continue;
        shutdown(link->client_fd, SHUT_RDWR);
        if (link->target_fd >= 0) shutdown(link->target_fd, SHUT_RDWR);
        ++cut;
    }
    return cut;
}

// Finished links are taken out under the lock but joined and closed outside it; the joins return
// quickly because done is set only after Serve returned.
void RelayServer::ReapFinished() {
    std::vector<std::unique_ptr<Link>> finished;
    {
        std::lock_guard<std::mutex> guard(m_LinkLock);
        for (auto it = m_Links.begin(); it != m_Links.end();) {
            if ((*it)->done.load()) {
                finished.push_back(std::move(*it));
                it = m_Links.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& link : finished) {
        link->thread.join();
        close(link->client_fd);
        if (link->target_fd >= 0) close(link->target_fd);
    }
}

void RelayServer::Serve(Link& link) {
    if (m_Knobs.hold.load()) {
        // Keep the client waiting: read and drop whatever it sends until it
        // hangs up or the relay stops.
        char sink[4096];
        while (!m_Stop.load()) {
            pollfd entry{link.client_fd, POLLIN, 0};
            if (poll(&entry, 1, POLL_STEP_MS) <= 0) continue;
            ssize_t got = recv(link.client_fd, sink, sizeof(sink), MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) break;
        }
        shutdown(link.client_fd, SHUT_RDWR);
        return;
    }
    // The target is copied under its lock, so a SetTarget during the connect cannot mix one ip
    // with another port. A failed connect shuts the client down and is not counted as forwarded.
    std::string ip;
    uint16_t port = 0;
    {
        std::lock_guard<std::mutex> guard(m_TargetLock);
        ip = m_TargetIp;
        port = m_TargetPort;
    }
    int target = device::ConnectTcp(ip, port, TARGET_CONNECT_MS, m_Stop);
    if (target < 0) {
        shutdown(link.client_fd, SHUT_RDWR);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_LinkLock);
        link.target_fd = target;
        // Stop() may have shut the others down before this socket existed.
        if (m_Stop.load()) shutdown(target, SHUT_RDWR);
    }
    m_Forwarded.fetch_add(1);
    Pump(link.client_fd, target);
    shutdown(link.client_fd, SHUT_RDWR);
    shutdown(target, SHUT_RDWR);
}

// Each round asks for POLLIN on a side only while that direction's buffer is empty, and for
// POLLOUT on the other side only while data waits. Example: the client sends 100 bytes; the next
// round polls the target for POLLOUT and stops reading the client until all 100 bytes are sent.
void RelayServer::Pump(int client_fd, int target_fd) {
    Direction up{client_fd, target_fd, {}, 0, false, &m_BytesToTarget};
    Direction down{target_fd, client_fd, {}, 0, false, &m_BytesFromTarget};
    while (!m_Stop.load()) {
        // Either side's end ends the link once what it sent is delivered.
        if ((up.eof && !up.Pending()) || (down.eof && !down.Pending())) return;
        pollfd entries[2] = {{client_fd, 0, 0}, {target_fd, 0, 0}};
        if (!up.Pending() && !up.eof) entries[0].events |= POLLIN;
        if (!down.Pending() && !down.eof) entries[1].events |= POLLIN;
        if (up.Pending()) entries[1].events |= POLLOUT;
        if (down.Pending()) entries[0].events |= POLLOUT;
        int ready = poll(entries, 2, POLL_STEP_MS);
        if (ready < 0 && errno != EINTR) return;
        if (ready <= 0) continue;
        if (!Move(up, entries[0].revents, entries[1].revents) ||
            !Move(down, entries[1].revents, entries[0].revents)) {
            return;
        }
    }
}

}  // namespace ovidra::sim
