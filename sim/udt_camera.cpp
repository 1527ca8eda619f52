/*
 * Runs the camera side of a NAT-traversal session. Start binds a UDP socket and registers it with
 * the TraversalServer, whose thread then calls OnAsked once for each client that asks. OnAsked
 * gives a UDP socket to a new worker thread running Serve. Serve punches with Punch, turns the
 * punched socket into a UDT connection and runs Bridge, which forwards the stream between that
 * connection and the CameraServer's loopback TCP port. m_Stop is checked by every loop, so Stop
 * can unregister first, which means no new worker can start, then join the workers and close the
 * announced socket.
 */
#include "sim/udt_camera.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <udt/udt.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <random>

#include "sim/device_packets.h"

namespace ovidra::sim {
namespace {

using Clock = std::chrono::steady_clock;
// Punch gives up on a client after this long; kConnectLimitMs bounds UDT's handshake in Serve.
constexpr int kPunchLimitMs = 8000;
constexpr int kConnectLimitMs = 3000;
// The send and receive timeout of a bridged UDT socket, so UdtRead, UdtWrite and the upstream loop
// in Bridge see a stop within about 100 ms.
constexpr int kStepMs = 100;

// UDT::startup runs once per process under call_once; later calls return that first result, so a
// failed startup is never retried.
bool StartUdt() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] { started = UDT::startup() != UDT::ERROR; });
    return started;
}

// Binds to `ip` with port 0, since `a{}` zeroes sin_port, so the kernel picks the port, which
// getsockname reads back into `port`. Returns -1 on an unparsable address or any failing call,
// closing the socket if one was made.
int BindUdp(const std::string& ip, uint16_t& port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (::inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1) return -1;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    socklen_t length = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// The blocking calls return this error when their timeout passes with nothing done; callers retry
// on it rather than fail.
bool Timeout(int code) {
    return code == CUDTException::ETIMEOUT;
}

// Blocking UDT with 100 ms timeouts, so `stop` is looked at between steps.
bool UdtWrite(UDTSOCKET s, std::string_view bytes, const std::atomic<bool>& stop) {
    // A partial send drops only the sent prefix: with 10 bytes, a send of 4 leaves 6 for the next
    // pass. Timeouts loop back to the stop check.
    while (!bytes.empty()) {
        if (stop.load()) return false;
        const int n = UDT::send(s, bytes.data(), static_cast<int>(bytes.size()), 0);
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
        } else if (n == UDT::ERROR && !Timeout(UDT::getlasterror_code())) {
            return false;
        }
    }
    return true;
}

// Fills exactly `length` bytes, advancing past each partial receive; only a non-timeout error or a
// stop ends it early.
bool UdtRead(UDTSOCKET s, char* out, size_t length, const std::atomic<bool>& stop) {
    while (length > 0) {
        if (stop.load()) return false;
        const int n = UDT::recv(s, out, static_cast<int>(length), 0);
        if (n > 0) {
            out += n;
            length -= static_cast<size_t>(n);
        } else if (n == UDT::ERROR && !Timeout(UDT::getlasterror_code())) {
            return false;
        }
    }
    return true;
}

}  // namespace

UdtCamera::UdtCamera(std::string sid, TraversalServer& server, uint16_t camera_tcp_port,
                     std::string bind_ip)
    : m_Sid(std::move(sid)),
      m_Server(server),
      m_CameraPort(camera_tcp_port),
      m_BindIp(std::move(bind_ip)) {}

UdtCamera::~UdtCamera() {
    // Stop also unregisters, so the server's callback, which captures `this`, is not called on a
    // destroyed camera.
    Stop();
}

// The lambda captures `this`, so the registration must be removed (Stop) before the camera goes
// away.
bool UdtCamera::Reannounce() {
    uint16_t port = 0;
    m_Announced = BindUdp(m_BindIp, port);
    if (m_Announced < 0) return false;
    m_AnnouncedPort = port;
    m_Server.Register(m_Sid, m_BindIp, port,
                      [this](const std::string& ip, uint16_t client_port, const std::string& key,
                             const std::string& umac) {
                          OnAsked(Peer{ip, client_port, key, umac});
                      });
    return true;
}

// After a Stop m_Announced is -1, so a restart binds and registers again; a socket still announced
// is kept as it is.
bool UdtCamera::Start() {
    if (!StartUdt()) return false;
    std::lock_guard lock(m_Lock);
    m_Stop = false;
    return m_Announced >= 0 || Reannounce();
}

void UdtCamera::Stop() {
    // Must come first: once Unregister returns, OnAsked cannot append a worker after the swap
    // below.
    m_Server.Unregister(m_Sid);
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(m_Lock);
        m_Stop = true;
        workers.swap(m_Workers);
    }
    // Joined outside m_Lock because each Serve's Done destructor takes m_Lock; joining under it
    // would deadlock.
    for (std::thread& t : workers)
        if (t.joinable()) t.join();
    // After the workers, so no Punch is still queueing datagrams; whatever the sender still holds
    // is dropped.
    m_Delayed.Stop();
    std::lock_guard lock(m_Lock);
    // Only the announced socket is closed here; sockets given to sessions are closed by Serve or
    // by UDT.
    if (m_Announced >= 0) ::close(m_Announced);
    m_Announced = -1;
}

std::vector<std::string> UdtCamera::ConnectTexts() const {
    std::lock_guard lock(m_Lock);
    return m_ConnectTexts;
}

// Runs on the traversal server's thread, under m_Lock for the whole call.
void UdtCamera::OnAsked(const Peer& peer) {
    std::lock_guard lock(m_Lock);
    // A new client is served even while an earlier one still streams: the
    // earlier one may be gone without the camera having noticed yet.
    const std::string who = peer.ip + ":" + std::to_string(peer.port);
    // A second ask from the same ip:port while it is being served is ignored, and so is any ask
    // after Stop has begun.
    if (m_Stop.load() || !m_Serving.insert(who).second) return;
    int fd = -1;
    // A fresh socket on an unannounced port; the announced one stays registered.
    if (m_Knobs.punch_from_other_port.load()) {
        uint16_t unused = 0;
        fd = BindUdp(m_BindIp, unused);
    } else {
        // The announced socket goes to this session; the next one is announced.
        fd = m_Announced;
        m_Announced = -1;
        // If this fails m_Announced stays -1, so the next ask without the knob gets fd -1 and is
        // dropped below.
        Reannounce();
    }
    if (fd < 0) {
        m_Serving.erase(who);
        return;
    }
    // The worker owns `fd` from here and receives its own copy of `peer`.
    m_Workers.emplace_back([this, peer, fd] { Serve(peer, fd); });
}

// Sends HOLE every 200 ms, polls in 50 ms steps, answers each HOLE or WAIT from the client with
// WAIT carrying type "10", and succeeds on READY. Fails on stop or after kPunchLimitMs. The loss
// draw is seeded by the client's port, so the same port sees the same drop pattern.
bool UdtCamera::Punch(int fd, Peer& peer) {
    sockaddr_in client{};
    client.sin_family = AF_INET;
    client.sin_port = htons(peer.port);
    ::inet_pton(AF_INET, peer.ip.c_str(), &client.sin_addr);
    std::minstd_rand random(static_cast<unsigned>(peer.port));
    auto send = [&](uint8_t flag, const Json::Value& m) {
        // With loss_percent 30, draws 0..29 of each 0..99 are dropped, about 30 datagrams in 100.
        if (static_cast<int>(random() % 100) < m_Knobs.loss_percent.load()) return;
        std::string out;
        if (punch::Seal(flag, peer.key, m, out))
            m_Delayed.Send(fd, client, out, m_Knobs.delay_ms.load());
    };
    Json::Value base(Json::objectValue);
    base["sid"] = m_Sid;
    base["umac"] = peer.umac;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kPunchLimitMs);
    auto next_punch = Clock::now();
    std::string buffer(2048, '\0');
    while (!m_Stop.load() && Clock::now() < deadline) {
        if (Clock::now() >= next_punch) {
            send(punch::HOLE, base);
            // Steps from the schedule, not from now; if the loop falls behind, punches go out on
            // successive passes until it catches up.
            next_punch += std::chrono::milliseconds(200);
        }
        pollfd p{fd, POLLIN, 0};
        // The short poll keeps the punch schedule, m_Stop and the deadline checked even when
        // nothing arrives.
        if (::poll(&p, 1, 50) <= 0) continue;
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &from_length);
        if (n <= 0) continue;
        // n is at least 1 here, so the flag byte exists whatever the datagram's length.
        const uint8_t flag = static_cast<uint8_t>(buffer[0]);
        // A NAT in front of the client may map its hole to another port than
        // the one the traversal server saw: follow the client's own punch.
        Json::Value heard;
        // Only a HOLE from a different address that opens with this client's key and names this
        // camera's sid moves the target.
        if (flag == punch::HOLE &&
            (from.sin_addr.s_addr != client.sin_addr.s_addr || from.sin_port != client.sin_port) &&
            punch::Open(std::string_view(buffer.data(), static_cast<size_t>(n)), {peer.key},
                        heard) &&
            heard["sid"] == m_Sid) {
            client = from;
            char ip_text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &from.sin_addr, ip_text, sizeof ip_text);
            peer.ip = ip_text;
            peer.port = ntohs(from.sin_port);
        }
        // The client's punch, or its word that it saw ours: either shows the
        // hole is open from its side.
        if (flag == punch::HOLE || flag == punch::WAIT) {
            Json::Value seen = base;
            seen["type"] = "10";
            send(punch::WAIT, seen);
        } else if (flag == punch::READY) {
            // Counts punches that ended in READY, as ReadyReceived reports.
            ++m_Ready;
            return true;
        }
    }
    return false;
}

// Done erases the client from m_Serving on every return, so the same address can be served again
// by a later ask.
void UdtCamera::Serve(Peer peer, int punch_fd) {
    struct Done {
        UdtCamera& camera;
        std::string who;
        ~Done() {
            std::lock_guard lock(camera.m_Lock);
            camera.m_Serving.erase(who);
        }
    } done{*this, peer.ip + ":" + std::to_string(peer.port)};
    const bool punched = Punch(punch_fd, peer);
    // With never_connect the punch still runs, then the socket is closed without a UDT attempt.
    if (!punched || m_Knobs.never_connect.load()) {
        ::close(punch_fd);
        return;
    }
    UDTSOCKET s = UDT::socket(AF_INET, SOCK_STREAM, 0);
    if (s == UDT::INVALID_SOCK) {
        ::close(punch_fd);
        return;
    }
    // Turns off UDT_SNDSYN so connect returns at once; the loop below polls the state against
    // kConnectLimitMs and m_Stop.
    const bool off = false;
    UDT::setsockopt(s, 0, UDT_SNDSYN, &off, sizeof off);
    // Puts UDT on the punched UDP descriptor so its traffic uses the opened hole; on failure both
    // sockets are closed here.
    if (UDT::bind2(s, punch_fd) == UDT::ERROR) {
        UDT::close(s);
        ::close(punch_fd);
        return;
    }
    // The UDT library owns the UDP socket from here.
    sockaddr_in client{};
    client.sin_family = AF_INET;
    client.sin_port = htons(peer.port);
    ::inet_pton(AF_INET, peer.ip.c_str(), &client.sin_addr);
    UDT::connect(s, reinterpret_cast<sockaddr*>(&client), sizeof client);
    const auto deadline = Clock::now() + std::chrono::milliseconds(kConnectLimitMs);
    while (!m_Stop.load() && UDT::getsockstate(s) == CONNECTING && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Switches to blocking with kStepMs timeouts, the form UdtRead, UdtWrite and the upstream loop
    // expect.
    if (UDT::getsockstate(s) == CONNECTED) {
        ++m_UdtConnections;
        const bool on = true;
        const int timeout_ms = kStepMs;
        UDT::setsockopt(s, 0, UDT_SNDSYN, &on, sizeof on);
        UDT::setsockopt(s, 0, UDT_SNDTIMEO, &timeout_ms, sizeof timeout_ms);
        UDT::setsockopt(s, 0, UDT_RCVTIMEO, &timeout_ms, sizeof timeout_ms);
        Bridge(s, peer.key);
    }
    UDT::close(s);
}

// Reads the client's connect packet, logs its text, checks for protocol "3.0", rewrites it as
// "v2.0", reseals it with the same key and sends it to the camera over TCP. Then upstream copies
// raw UDT chunks to TCP while this thread copies whole packets from TCP to UDT.
void UdtCamera::Bridge(int udt, const std::string& key) {
    // The client's connect message, which must ask for protocol "3.0".
    char lead[device::PACKET_LEAD_BYTES];
    if (!UdtRead(udt, lead, sizeof lead, m_Stop) ||
        static_cast<uint8_t>(lead[0]) != device::FLAG_INTERACTIVE)
        return;
    // Little-endian int16 from bytes 1 and 2: 0x40, 0x01 gives 320; a set high bit makes it
    // negative, and it is refused.
    const int length =
        static_cast<int16_t>(static_cast<uint8_t>(lead[1]) | (static_cast<uint8_t>(lead[2]) << 8));
    if (length <= 0 || length > static_cast<int>(device::MAX_MESSAGE_HEX_CHARS)) return;
    std::string packet(lead, sizeof lead);
    packet.resize(sizeof lead + static_cast<size_t>(length) + 5);
    if (!UdtRead(udt, packet.data() + sizeof lead, packet.size() - sizeof lead, m_Stop)) return;
    Json::Value connect;
    std::string text;
    if (!device::OpenMessageObject(key, packet, connect, &text)) return;
    {
        std::lock_guard lock(m_Lock);
        // Recorded before the protocol check, so ConnectTexts also holds connects that were
        // refused.
        m_ConnectTexts.push_back(text);
    }
    if (connect["type"] != "connect" || connect["protocol"] != "3.0") return;
    // The stream engine behind this front speaks the TCP dialect.
    connect["protocol"] = "v2.0";
    std::string tcp_connect;
    if (!device::SealMessage(key, connect, tcp_connect)) return;
    const int tcp = device::ConnectTcp("127.0.0.1", m_CameraPort, 2000, m_Stop);
    if (tcp < 0) return;
    // Either direction sets `ended` when it finishes; the watcher merges it and m_Stop into
    // any_stop, the single flag the I/O helpers check, so one side's end stops the other.
    std::atomic<bool> ended{false};
    auto stop_or_ended = [&] { return m_Stop.load() || ended.load(); };
    std::atomic<bool> any_stop{false};
    std::thread watcher([&] {
        while (!stop_or_ended()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        any_stop = true;
    });
    if (device::WriteAll(tcp, tcp_connect, any_stop) == device::IoStatus::Ok) {
        std::thread upstream([&] {
            std::string chunk(4096, '\0');
            for (;;) {
                if (any_stop.load()) break;
                const int n = UDT::recv(udt, chunk.data(), static_cast<int>(chunk.size()), 0);
                // Timeouts loop back so any_stop is seen at least every kStepMs.
                if (n == UDT::ERROR && Timeout(UDT::getlasterror_code())) continue;
                if (n <= 0 ||
                    device::WriteAll(tcp, std::string_view(chunk.data(), static_cast<size_t>(n)),
                                     any_stop) != device::IoStatus::Ok)
                    break;
            }
            ended = true;
        });
        for (;;) {
            device::Packet media;
            if (device::ReadPacket(tcp, media, any_stop) != device::IoStatus::Ok) break;
            // exchange(false) makes each setting of the knob send one AAC packet, ahead of the
            // next media packet.
            if (m_Knobs.send_aac_packet.exchange(false)) {
                std::string aac;
                if (device::AudioPacket(device::FLAG_AUDIO_AAC, 0, "aac", aac) &&
                    !UdtWrite(udt, aac, any_stop))
                    break;
            }
            if (!UdtWrite(udt, media.bytes, any_stop)) break;
        }
        // The watcher turns this into any_stop within about 20 ms, which ends upstream's loop at
        // its next timeout so the join returns.
        ended = true;
        upstream.join();
    }
    // Also covers the case where writing the connect failed, so the watcher's loop ends.
    ended = true;
    watcher.join();
    ::close(tcp);
}

}  // namespace ovidra::sim
