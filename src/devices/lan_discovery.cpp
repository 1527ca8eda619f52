/*
 * Finds cameras on the local network. StartLanDiscovery opens a non-blocking broadcast UDP socket
 * and gives it to a LanDiscoveryRun. The run's probe thread sends one probe byte per 50 ms round,
 * while its listen thread parses each datagram it hears and adds the valid answers to the table.
 * The table holds the run through ExchangeDiscovery, which hands back the previous run, so
 * resetting that result stops and joins its threads. FinishLanDiscovery joins the threads before
 * matching what was heard against the cameras' sids.
 */
#include "devices/lan_discovery.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace ovidra::devices {
namespace {

constexpr std::size_t kIdOffset = 1;
constexpr std::size_t kIdBytes = 16;
constexpr std::size_t kIpOffset = 17;
constexpr std::size_t kIpBytes = 16;
constexpr std::size_t kMacOffset = 33;
constexpr std::size_t kMacDigits = 12;
// This ends two bytes before kLanAnswerMinBytes, so the port read stays inside any answer that
// passed the length check.
constexpr std::size_t kPortOffset = 50;

// A NUL-padded field: the text up to its first NUL, or the whole field.
std::string FieldText(const unsigned char* field, std::size_t bytes) {
    // The search is bounded by the field width, so a field without a NUL gives all its bytes and
    // never runs into the next field.
    const void* nul = std::memchr(field, '\0', bytes);
    const std::size_t length =
        nul == nullptr ? bytes : static_cast<const unsigned char*>(nul) - field;
    return std::string(reinterpret_cast<const char*>(field), length);
}

bool ParseIpv4(const std::string& text, in_addr& out) {
    return !text.empty() && inet_pton(AF_INET, text.c_str(), &out) == 1;
}

}  // namespace

std::string FormatLanMac(const char* d) {
    // Twelve digits, five colons and the NUL fill the 18 bytes; for example a1b2c3d4e5f6 becomes
    // a1:b2:c3:d4:e5:f6.
    char text[18];
    std::snprintf(text, sizeof(text), "%c%c:%c%c:%c%c:%c%c:%c%c:%c%c", d[0], d[1], d[2], d[3], d[4],
                  d[5], d[6], d[7], d[8], d[9], d[10], d[11]);
    return text;
}

bool ParseLanAnswer(const unsigned char* data, std::size_t size, LanDevice& out) {
    if (data == nullptr || size < kLanAnswerMinBytes) return false;
    std::string id = FieldText(data + kIdOffset, kIdBytes);
    std::string ip = FieldText(data + kIpOffset, kIpBytes);
    in_addr parsed{};
    if (id.empty() || !ParseIpv4(ip, parsed)) return false;
    char digits[kMacDigits];
    for (std::size_t i = 0; i < kMacDigits; ++i) {
        digits[i] = static_cast<char>(data[kMacOffset + i]);
        if (!std::isxdigit(static_cast<unsigned char>(digits[i]))) return false;
    }
    out.device_id = std::move(id);
    out.ip = std::move(ip);
    out.mac = FormatLanMac(digits);
    std::memcpy(&out.port, data + kPortOffset, sizeof(out.port));
    return true;
}

bool LanBroadcastAddress(const std::string& local_ip, const std::string& mask,
                         uint32_t& broadcast_be) {
    in_addr ip{}, netmask{};
    if (!ParseIpv4(local_ip, ip) || !ParseIpv4(mask, netmask)) return false;
    broadcast_be = (ip.s_addr & netmask.s_addr) | ~netmask.s_addr;
    return true;
}

LanDiscoveryRun::LanDiscoveryRun(CameraTable& table, int socket_fd, bool send_probes,
                                 uint32_t broadcast_be, uint16_t port)
    : m_Table(table),
      m_Socket(socket_fd),
      m_SendProbes(send_probes),
      m_BroadcastBe(broadcast_be),
      m_Port(port) {}

LanDiscoveryRun::~LanDiscoveryRun() {
    {
        std::lock_guard<std::mutex> guard(m_StopLock);
        m_Stop = true;
    }
    m_StopWake.notify_all();
    // The threads are joined before the members are destroyed, so the socket closes only after
    // neither thread can use it.
    Join();
}

bool LanDiscoveryRun::Launch() {
    try {
        m_ProbeThread = std::thread(&LanDiscoveryRun::Probe, this);
        m_ListenThread = std::thread(&LanDiscoveryRun::Listen, this);
    } catch (const std::system_error&) {
        return false;  // the destructor ends whichever thread did start
    }
    return true;
}

void LanDiscoveryRun::Join() {
    if (m_ProbeThread.joinable()) m_ProbeThread.join();
    if (m_ListenThread.joinable()) m_ListenThread.join();
}

bool LanDiscoveryRun::StopRequested(int wait_ms) {
    std::unique_lock<std::mutex> guard(m_StopLock);
    if (wait_ms > 0)
        m_StopWake.wait_for(guard, std::chrono::milliseconds(wait_ms), [this] { return m_Stop; });
    return m_Stop;
}

void LanDiscoveryRun::Probe() {
    pthread_setname_np(pthread_self(), "LanProbe");
    if (!m_SendProbes) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(m_Port);
    to.sin_addr.s_addr = m_BroadcastBe;
    const unsigned char probe = kLanProbeByte;
    for (int i = 0; i < kLanRounds; ++i) {
        // The first probe goes out at once and each later one after a round's wait, which a stop
        // cuts short; a failed send ends probing but not listening.
        if (StopRequested(i == 0 ? 0 : kLanRoundMs)) return;
        if (::sendto(m_Socket.Get(), &probe, 1, 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof(to)) != 1)
            return;
    }
}

void LanDiscoveryRun::Listen() {
    pthread_setname_np(pthread_self(), "LanListen");
    using Clock = std::chrono::steady_clock;
    unsigned char buffer[kLanAnswerMaxBytes];
    for (int round = 0; round < kLanRounds; ++round) {
        // A round lasts its 50 ms however many datagrams arrive in it, and
        // reads all of them: junk must not use up the rounds nor hide answers.
        const Clock::time_point round_end = Clock::now() + std::chrono::milliseconds(kLanRoundMs);
        for (;;) {
            if (StopRequested(0)) return;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(round_end - Clock::now());
            if (left.count() <= 0) break;
            pollfd readable{m_Socket.Get(), POLLIN, 0};
            // The timeout is what is left of the round, so a late datagram never stretches the
            // round past its end.
            const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
            if (ready < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (ready == 0) break;
            if ((readable.revents & POLLIN) == 0) {
                if (readable.revents & (POLLERR | POLLNVAL)) return;
                continue;
            }
            // Once the non-blocking socket is drained it reports EAGAIN, which ends the batch
            // early; otherwise the batch cap brings the loop back to the stop and deadline checks.
            for (int i = 0; i < kLanDrainBatch; ++i) {
                const ssize_t got = ::recv(m_Socket.Get(), buffer, sizeof(buffer), 0);
                if (got < 0) {
                    if (errno == EINTR) continue;
                    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                    return;
                }
                LanDevice device;
                // Another client's one-byte probe, or any short datagram, is
                // refused by the length check.
                if (ParseLanAnswer(buffer, static_cast<std::size_t>(got), device))
                    m_Table.AddLanDevice(device);
            }
        }
    }
}

bool StartLanDiscovery(CameraTable& table, const std::string& local_ip, const std::string& mask,
                       uint16_t port) {
    // The previous run is ended before the list is cleared, so its listen thread cannot add
    // devices to the emptied list.
    table.ExchangeDiscovery(nullptr).reset();
    table.ClearLanDevices();

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    UniqueFd guard(fd);
    const int flags = ::fcntl(fd, F_GETFL);
    int yes = 1;
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &yes, sizeof(yes)) != 0)
        return false;

    uint32_t broadcast_be = 0;
    // Probing stays off for a bad address or mask, but the run still starts and records any answer
    // that arrives.
    const bool send_probes = LanBroadcastAddress(local_ip, mask, broadcast_be);
    auto run =
        std::make_unique<LanDiscoveryRun>(table, guard.Release(), send_probes, broadcast_be, port);
    // A failed Launch destroys the run here, which stops and joins any thread that started and
    // closes the socket; the table is left with no run.
    if (!run->Launch()) return false;
    table.ExchangeDiscovery(std::move(run)).reset();
    return true;
}

void AbandonLanDiscovery(CameraTable& table) {
    table.ExchangeDiscovery(nullptr).reset();  // ends both threads early
    table.ClearLanDevices();
}

void FinishLanDiscovery(CameraTable& table) {
    // Joining first means every answer the threads will add is already in the table before the
    // list below is read.
    if (std::unique_ptr<LanDiscoveryRun> run = table.ExchangeDiscovery(nullptr)) {
        run->Join();
        run.reset();  // closes the socket
    }
    const std::vector<LanDevice> devices = table.LanDevices();
    // Each camera takes the first device whose id matches its sid; no match, or a false from
    // SetLan, marks it off the LAN, so an earlier discovery's mark never lingers.
    for (Camera* camera : table.Cameras()) {
        const LanDevice* match = nullptr;
        for (const LanDevice& device : devices) {
            if (::strcasecmp(device.device_id.c_str(), camera->m_Sid.c_str()) == 0) {
                match = &device;
                break;
            }
        }
        if (match != nullptr && camera->SetLan(match->ip, match->mac, match->port)) {
            camera->m_OnLan.store(1);
        } else {
            camera->m_OnLan.store(0);
        }
    }
}

}  // namespace ovidra::devices
