/*
 * Makes a UDT connection to a camera through a two-phase UDP hole punch on a socket bound to a
 * port from a shared counter. Phase 1 asks a traversal server for the camera's address. Phase 2
 * sends punches to that address until the camera's punch and its acknowledgement have both
 * arrived, then hands the socket to a UDT listener and accepts the camera's connection. Each phase
 * runs a sender thread and a receiver thread that coordinate only through the atomic m_State,
 * while the receiver publishes the peer in m_Peer. Datagrams carry device messages sealed with the
 * device key, repacked into the punch layout.
 */
#include "session/punching.h"

#include "platform/log.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "cloud/json_util.h"
#include "cloud/session_identity.h"
#include "session/device_message.h"

namespace ovidra::session {
namespace {

// The number of successive counter ports OpenSocket tries before it gives up.
constexpr int kBindTries = 5;
constexpr int kListenBacklog = 10;

// Sender states shared with the receiver of the same phase.
constexpr int SEND_PUNCH = 0;  // phase 1: ask for the address; phase 2: punch
constexpr int SEND_ONCE = 1;   // phase 1: address received; phase 2: punch seen
constexpr int SEND_READY = 2;  // phase 2: ready for UDT
// The sender sends nothing but keeps polling the state, so the receiver can still wake it.
constexpr int SEND_IDLE = -2;
// The sender returns at its next check of the state.
constexpr int SEND_END = -1;

// Both parts stay in network order, and the pair fits one atomic value that the receiver can
// replace while the sender reads it; 0 means no peer yet.
uint64_t PackAddress(uint32_t ip_be, uint16_t port_be) {
    return (static_cast<uint64_t>(ip_be) << 16) | port_be;
}
sockaddr_in UnpackAddress(uint64_t packed) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = static_cast<uint32_t>(packed >> 16);
    a.sin_port = static_cast<uint16_t>(packed & 0xffff);
    return a;
}

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

class Punch {
public:
    // The identity must be non-null; RunPunchExchange checks this before it constructs a Punch.
    Punch(const PunchRequest& request, const platform::StopToken& stop)
        : m_Request(request), m_Stop(stop), m_Key(request.identity->device_key_prefix) {}

    PunchResult Run(PunchOutcome& outcome);

private:
    PunchResult OpenSocket();
    PunchResult Phase1();
    PunchResult Phase2(PunchOutcome& outcome);
    template <typename Sender, typename Receiver>
    bool RunPair(Sender& sender, Receiver& receiver);
    void Send(uint8_t flag, const Json::Value& message, uint64_t to);
    Json::Value Base() const {
        Json::Value m(Json::objectValue);
        m["sid"] = m_Request.sid;
        m["umac"] = m_Request.umac;
        return m;
    }
    // One round: wait for data, then read one datagram. 0 = nothing came,
    // >0 = bytes read, <0 = a wait or receive error.
    int ReadRound(uint8_t* buffer, sockaddr_in& from);

    // These references must outlive the Punch; RunPunchExchange keeps both alive for the whole
    // call.
    const PunchRequest& m_Request;
    const platform::StopToken& m_Stop;
    const std::string m_Key;
    platform::UniqueFd m_Udp;
    int m_UdpFd = -1;  // still valid after the UDT library took the socket over
    uint16_t m_LocalPort = 0;
    // Written by both threads of a phase and reset at the start of each phase.
    std::atomic<int> m_State{SEND_PUNCH};
    std::atomic<uint64_t> m_Peer{0};
};

// A successful bind returns NoConnection, meaning bound but nothing decided yet; Run compares the
// result only with Failed.
PunchResult Punch::OpenSocket() {
    m_Udp.Reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!m_Udp.Valid()) return PunchResult::Failed;
    // The adapter's own address, not every local address: the hole needs no
    // more. Without a known adapter the socket takes all of them.
    in_addr local{};
    const std::string& local_ip = m_Request.identity->local_ip;
    if (local_ip.empty() || ::inet_pton(AF_INET, local_ip.c_str(), &local) != 1)
        local.s_addr = htonl(INADDR_ANY);
    for (int i = 0; i < kBindTries; ++i) {
        // Each try takes the counter's next value, so five failed binds use up five ports.
        const uint16_t port = ++m_Request.identity->next_udp_port;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr = local;
        a.sin_port = htons(port);
        if (::bind(m_Udp.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            m_LocalPort = port;
            m_UdpFd = m_Udp.Get();
            return PunchResult::NoConnection;  // bound; nothing decided yet
        }
        // The counter is shared with every other session and process, so a
        // port in use is as good a reason to move on as one not available.
        if (errno != EADDRNOTAVAIL && errno != EADDRINUSE) break;
    }
    // Any other bind error, or five failed tries, closes the socket.
    m_Udp.Reset();
    return PunchResult::Failed;
}

void Punch::Send(uint8_t flag, const Json::Value& message, uint64_t to) {
    std::vector<uint8_t> packet;
    if (!SealPunchPacket(flag, message, m_Key, packet)) return;
    const sockaddr_in a = UnpackAddress(to);
    ::sendto(m_UdpFd, packet.data(), packet.size(), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

// Waits up to round_ms. An interrupted wait or read counts as an empty round and still uses one
// round of the budget. MSG_DONTWAIT keeps the read from blocking if the datagram is gone after
// poll reported it, and an empty datagram also counts as nothing.
int Punch::ReadRound(uint8_t* buffer, sockaddr_in& from) {
    pollfd p{m_Udp.Get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, m_Request.timings.round_ms);
    if (ready < 0) return errno == EINTR ? 0 : -1;
    if (ready == 0) return 0;
    socklen_t length = sizeof from;
    const ssize_t n = ::recvfrom(m_Udp.Get(), buffer, PUNCH_DATAGRAM_BYTES, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
    return n == 0 ? 0 : static_cast<int>(n);
}

// An unusable traversal address returns NoConnection before any thread starts. Otherwise the
// result is Connected once the receiver has stored the camera's address in m_Peer.
PunchResult Punch::Phase1() {
    in_addr server{};
    if (::inet_pton(AF_INET, m_Request.traversal_ip.c_str(), &server) != 1 ||
        m_Request.traversal_port <= 0 || m_Request.traversal_port > 65535)
        return PunchResult::NoConnection;
    const uint64_t to =
        PackAddress(server.s_addr, htons(static_cast<uint16_t>(m_Request.traversal_port)));
    m_State = SEND_PUNCH;
    auto sender = [&] {
        pthread_setname_np(pthread_self(), "PunchSend1");
        for (;;) {
            const int state = m_State.load();
            if (state == SEND_END || m_Stop.Raised()) return;
            // Once the address has arrived, a single type "K" confirmation goes to the server and
            // the sender ends; this message is never resent.
            if (state == SEND_ONCE) {
                Json::Value m = Base();
                m["type"] = "K";
                Send(PUNCH_GOT_ADDRESS, m, to);
                return;
            }
            // In SEND_IDLE the loop only sleeps; in phase 1 only the receiver moves the state on
            // from there.
            if (state == SEND_PUNCH) Send(PUNCH_ASK_ADDRESS, Base(), to);
            SleepMs(m_Request.timings.send_period_ms);
        }
    };
    auto receiver = [&] {
        pthread_setname_np(pthread_self(), "PunchRecv1");
        std::vector<uint8_t> buffer(PUNCH_DATAGRAM_BYTES);
        // The round budget bounds the phase. When it runs out, SEND_END stops the sender as well.
        for (int round = 0; round < m_Request.timings.rounds && !m_Stop.Raised(); ++round) {
            sockaddr_in from{};
            const int n = ReadRound(buffer.data(), from);
            if (n < 0) break;
            if (n == 0) continue;
            // The server asks the client to wait, so the sender stops asking while the receiver
            // keeps listening for the address.
            if (buffer[0] == PUNCH_WAIT) {
                m_State = SEND_IDLE;
            } else if (buffer[0] == PUNCH_ADDRESS) {
                // A datagram with an out-of-range length is skipped. One that fails to open or
                // carries no valid address ends the receiver, and the phase then yields
                // NoConnection.
                if (n < 3) continue;
                const int16_t length = static_cast<int16_t>(buffer[1] | (buffer[2] << 8));
                if (length < 1 || length > PUNCH_MAX_HEX_CHARS) continue;  // not acceptable
                Json::Value answer;
                std::uint32_t ip = 0;
                std::uint16_t port = 0;
                if (!OpenPunchPacket({buffer.data(), static_cast<size_t>(n)}, m_Key, answer) ||
                    !ReadPunchAddress(answer, ip, port))
                    break;
                // The port arrives in host order and is stored in network order, like the IP
                // address.
                m_Peer = PackAddress(ip, htons(port));
                m_State = SEND_ONCE;
                // Returns without setting SEND_END, so the sender sees SEND_ONCE and sends its
                // confirmation.
                return;
            }
        }
        m_State = SEND_END;
    };
    if (!RunPair(sender, receiver)) return PunchResult::Failed;
    if (m_Stop.Raised()) return PunchResult::Stopped;
    return m_Peer.load() == 0 ? PunchResult::NoConnection : PunchResult::Connected;
}

// Runs a phase's sender and receiver and waits for both. False when either
// thread cannot start; a started sender is told to end and joined first.
template <typename Sender, typename Receiver>
bool Punch::RunPair(Sender& sender, Receiver& receiver) {
    std::thread send_thread, receive_thread;
    try {
        // std::ref runs the lambdas themselves, which capture the phase's locals by reference,
        // instead of copies.
        send_thread = std::thread(std::ref(sender));
    } catch (const std::system_error&) {
        return false;
    }
    try {
        receive_thread = std::thread(std::ref(receiver));
    } catch (const std::system_error&) {
        // The receiver never started, so nothing else would ever end the sender's loop.
        m_State = SEND_END;
        send_thread.join();
        return false;
    }
    send_thread.join();
    receive_thread.join();
    return true;
}

// The camera counts as ready once both its punch and its type "10" acknowledgement have arrived,
// in either order.
PunchResult Punch::Phase2(PunchOutcome& outcome) {
    m_State = SEND_PUNCH;
    bool bind_failed = false;
    auto sender = [&] {
        pthread_setname_np(pthread_self(), "PunchSend2");
        for (;;) {
            const int state = m_State.load();
            if (state == SEND_END || m_Stop.Raised()) return;
            // Each send reads m_Peer again, so a source address adopted by the receiver takes
            // effect on the next punch.
            if (state == SEND_PUNCH) {
                Send(PUNCH_HOLE, Base(), m_Peer.load());
            } else if (state == SEND_ONCE) {
                Json::Value m = Base();
                m["type"] = "10";
                Send(PUNCH_WAIT, m, m_Peer.load());
                // The state falls back to punching only if the receiver has not changed it
                // meanwhile, so SEND_IDLE, SEND_READY or SEND_END set by the receiver is kept.
                int expected = SEND_ONCE;
                m_State.compare_exchange_strong(expected, SEND_PUNCH);
            } else if (state == SEND_READY) {
                Send(PUNCH_READY, Base(), m_Peer.load());
            }
            SleepMs(m_Request.timings.send_period_ms);
        }
    };
    auto receiver = [&] {
        pthread_setname_np(pthread_self(), "PunchRecv2");
        std::vector<uint8_t> buffer(PUNCH_DATAGRAM_BYTES);
        bool punch_seen = false, acknowledged = false, ready = false;
        for (int round = 0; round < m_Request.timings.rounds && !m_Stop.Raised() && !ready; ++round) {
            sockaddr_in from{};
            const int n = ReadRound(buffer.data(), from);
            if (n < 0) break;
            if (n == 0) continue;
            // Only the camera's own punch counts: the hole's source address is
            // adopted from it, so a stray datagram must not redirect the session.
            Json::Value m;
            if ((buffer[0] == PUNCH_HOLE || buffer[0] == PUNCH_WAIT) &&
                (!OpenPunchPacket({buffer.data(), static_cast<size_t>(n)}, m_Key, m) ||
                 cloud::StringMember(m, "sid") != m_Request.sid))
                continue;
            if (buffer[0] == PUNCH_HOLE) {
                punch_seen = true;
                // Every camera punch triggers another acknowledgement, even after a camera
                // acknowledgement has set SEND_IDLE.
                m_State = SEND_ONCE;
                const uint64_t source = PackAddress(from.sin_addr.s_addr, from.sin_port);
                if (source != m_Peer.load())
                    m_Peer = source;  // the camera's NAT chose another
                if (acknowledged) ready = true;
            } else if (buffer[0] == PUNCH_WAIT) {
                // A wait message of any other type is ignored.
                if (cloud::StringMember(m, "type") != "10") continue;
                acknowledged = true;
                // Once the camera has acknowledged, the sender stops punching.
                m_State = SEND_IDLE;
                if (punch_seen) ready = true;
            }
        }
        if (!ready) {
            platform::Log(platform::LogArea::Session).debug("Punch: camera punch {}, acknowledgement {}", punch_seen ? "seen" : "missing", acknowledged ? "seen" : "missing");
            m_State = SEND_END;
            return;
        }
        // The sender switches to PUNCH_READY while the accept below runs.
        m_State = SEND_READY;
        // The listener sits on the punched UDP socket, so the camera's UDT connection comes
        // through the hole.
        platform::UniqueUdt listener(platform::NewNonBlockingUdt());
        if (listener.Valid() &&
            platform::UdtListenOn(listener.Get(), m_Udp.Get(), kListenBacklog)) {
            // From here the UDT library owns the UDP socket.
            m_Udp.Release();
            // Waits at most udt_accept_ms, or until stop is raised; on success the connection is
            // placed in outcome.udt.
            const platform::AcceptResult accepted = platform::UdtAccept(
                listener.Get(), m_Request.timings.udt_accept_ms, m_Stop, outcome.udt);
            if (accepted != platform::AcceptResult::Accepted)
                platform::Log(platform::LogArea::Session).debug("Punch: UDT accept ended without a connection ({})", static_cast<int>(accepted));
            // The listener goes to the outcome whatever the accept returned, so it stays open
            // after this lambda ends.
            outcome.listener = std::move(listener);
        } else {
            // Phase2 reads this only after RunPair has joined the receiver.
            bind_failed = true;
        }
        m_State = SEND_END;
    };
    // Thread failure comes first, then a stop, then a listen failure, then a missing connection.
    if (!RunPair(sender, receiver)) return PunchResult::Failed;
    if (m_Stop.Raised()) return PunchResult::Stopped;
    if (bind_failed) return PunchResult::Failed;
    if (!outcome.udt.Valid()) return PunchResult::NoConnection;
    const sockaddr_in peer = UnpackAddress(m_Peer.load());
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    outcome.peer_ip = text;
    outcome.peer_port = ntohs(peer.sin_port);
    return PunchResult::Connected;
}

// local_port is reported even when a later phase fails.
PunchResult Punch::Run(PunchOutcome& outcome) {
    if (OpenSocket() == PunchResult::Failed) return PunchResult::Failed;
    outcome.local_port = m_LocalPort;
    const PunchResult first = Phase1();
    if (first != PunchResult::Connected) {
        if (first == PunchResult::NoConnection)
            platform::Log(platform::LogArea::Session).debug("Punch: no peer address from the traversal server");
        return first;
    }
    const PunchResult second = Phase2(outcome);
    if (second == PunchResult::NoConnection)
        platform::Log(platform::LogArea::Session).debug("Punch: no UDT connection from the camera");
    return second;
}

}  // namespace

// Seals the message as a stream message, then moves its header fields into the punch layout: the
// flag in byte 0, the length in bytes 1 and 2, and the key suffix at byte 12. The remaining header
// bytes are zero and the hex text follows the header.
bool SealPunchPacket(uint8_t flag, const Json::Value& message, std::string_view device_key,
                     std::vector<uint8_t>& packet) {
    std::vector<uint8_t> sealed;
    if (SealDeviceMessage(message, device_key, sealed) != SealResult::Sealed) return false;
    const size_t hex_bytes = sealed.size() - DEVICE_MESSAGE_HEADER_BYTES;
    if (hex_bytes > static_cast<size_t>(PUNCH_MAX_HEX_CHARS)) return false;
    packet.assign(PUNCH_HEADER_BYTES, 0);
    packet[0] = flag;
    packet[1] = sealed[1];
    packet[2] = sealed[2];
    std::memcpy(&packet[12], &sealed[3], KEY_SUFFIX_CHARS);
    packet.insert(packet.end(), sealed.begin() + DEVICE_MESSAGE_HEADER_BYTES, sealed.end());
    return true;
}

bool OpenPunchPacket(std::span<const uint8_t> datagram, std::string_view device_key,
                     Json::Value& message) {
    if (datagram.size() < PUNCH_HEADER_BYTES) return false;
    // The bytes 0x10, 0x00 give 16 hex characters, which the datagram must hold after its header;
    // bytes beyond the length are ignored.
    const int16_t length = static_cast<int16_t>(datagram[1] | (datagram[2] << 8));
    if (length < 1 || length > PUNCH_MAX_HEX_CHARS) return false;
    // The subtraction cannot wrap, because the size check above ensures the datagram holds at
    // least the header.
    if (datagram.size() - PUNCH_HEADER_BYTES < static_cast<size_t>(length)) return false;
    // Same envelope as the stream's messages, behind the 8-byte header.
    std::vector<uint8_t> packet(DEVICE_MESSAGE_HEADER_BYTES, 0);
    packet[0] = FLAG_INTERACTIVE;
    packet[1] = datagram[1];
    packet[2] = datagram[2];
    std::memcpy(&packet[3], &datagram[12], KEY_SUFFIX_CHARS);
    packet.insert(packet.end(), datagram.begin() + PUNCH_HEADER_BYTES,
                  datagram.begin() + PUNCH_HEADER_BYTES + length);
    return OpenDeviceMessage(packet, device_key, message) == OpenResult::Opened;
}

// The port must be decimal digits filling the whole string and lie in 1..65535: "8000" passes,
// while "8000x" and "0" fail. The IP is returned in network order and the port in host order.
bool ReadPunchAddress(const Json::Value& answer, std::uint32_t& ip_network_order,
                      std::uint16_t& port) {
    const std::string ip_text = cloud::StringMember(answer, "ip");
    const std::string port_text = cloud::StringMember(answer, "port");
    in_addr ip{};
    unsigned value = 0;
    const auto [end, error] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    // c_str() would stop at an embedded NUL and let trailing bytes pass.
    if (ip_text.find('\0') != std::string::npos ||
        ::inet_pton(AF_INET, ip_text.c_str(), &ip) != 1 || error != std::errc() ||
        end != port_text.data() + port_text.size() || value == 0 || value > 65535)
        return false;
    ip_network_order = ip.s_addr;
    port = static_cast<std::uint16_t>(value);
    return true;
}

PunchResult RunPunchExchange(const PunchRequest& request, const platform::StopToken& stop,
                             PunchOutcome& outcome) {
    if (request.identity == nullptr) return PunchResult::Failed;
    // The UDT library is started before any socket is opened; each call then uses a fresh Punch,
    // so no state carries over between calls.
    if (!platform::EnsureUdtStarted()) return PunchResult::Failed;
    Punch punch(request, stop);
    return punch.Run(outcome);
}

}  // namespace ovidra::session
