/*
 * A UDP rendezvous server for hole punching. Cameras Register a sid with their address. Loop
 * receives sealed ASK_ADDRESS datagrams, opens them with the keys from m_Keys, and Answer replies
 * with a sealed ADDRESS holding the camera's ip and port, or with a bare WAIT. Waiting clients are
 * stored and answered by AnswerWaiting once their camera registers; GOT_ADDRESS replies count as
 * acks. Every reply goes through SendTo, which applies the loss and delay knobs; DelayedSender
 * holds delayed datagrams on its own thread. punch::Seal and Open convert between the device
 * message layout and the punch header layout.
 */
#include "sim/traversal_server.h"

#include "sim/capture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "sim/device_packets.h"

namespace ovidra::sim {
namespace punch {

// Seals with device::SealMessage, then re-frames the result: flag byte, the two length bytes, the
// key suffix moved from offset 3 to offset 12, zeros elsewhere in the header, then the hex body.
// Fails when the body exceeds MAX_HEX_CHARS.
bool Seal(uint8_t flag, std::string_view key_value, const Json::Value& message, std::string& out) {
    std::string sealed;
    if (!device::SealMessage(key_value, message, sealed)) return false;
    const size_t hex = sealed.size() - device::MESSAGE_HEADER_BYTES;
    if (hex > static_cast<size_t>(MAX_HEX_CHARS)) return false;
    out.assign(HEADER_BYTES, '\0');
    out[0] = static_cast<char>(flag);
    out[1] = sealed[1];
    out[2] = sealed[2];
    std::memcpy(&out[12], &sealed[3], device::KEY_SUFFIX_CHARS);
    out.append(sealed, device::MESSAGE_HEADER_BYTES, std::string::npos);
    return true;
}

std::string Bare(uint8_t flag) {
    std::string out(HEADER_BYTES, '\0');
    out[0] = static_cast<char>(flag);
    return out;
}

// Reverses Seal. The length is read little-endian from bytes 1 and 2, and bytes past it are
// ignored. The device packet is rebuilt with FLAG_INTERACTIVE, and keys are tried in order; the
// first key that opens it is reported.
bool Open(std::string_view datagram, const std::vector<std::string>& keys, Json::Value& message,
          std::string* key_used) {
    if (datagram.size() < HEADER_BYTES) return false;
    const auto* b = reinterpret_cast<const uint8_t*>(datagram.data());
    const int16_t length = static_cast<int16_t>(b[1] | (b[2] << 8));
    if (length < 1 || length > MAX_HEX_CHARS) return false;
    if (datagram.size() - HEADER_BYTES < static_cast<size_t>(length)) return false;
    std::string packet(device::MESSAGE_HEADER_BYTES, '\0');
    packet[0] = static_cast<char>(device::FLAG_INTERACTIVE);
    packet[1] = datagram[1];
    packet[2] = datagram[2];
    std::memcpy(&packet[3], datagram.data() + 12, device::KEY_SUFFIX_CHARS);
    packet.append(datagram.substr(HEADER_BYTES, static_cast<size_t>(length)));
    for (const std::string& key : keys) {
        if (device::OpenMessageObject(key, packet, message)) {
            if (key_used != nullptr) *key_used = key;
            return true;
        }
    }
    return false;
}

}  // namespace punch

DelayedSender::~DelayedSender() {
    Stop();
}

// A zero or negative delay sends at once on the caller's socket. Otherwise the descriptor is
// duplicated, and each held datagram owns its copy, which is closed after sending or in Stop. The
// worker thread starts on the first delayed send.
void DelayedSender::Send(int fd, const sockaddr_in& to, std::string_view bytes, int delay_ms) {
    if (delay_ms <= 0) {
        ::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to);
        return;
    }
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return;  // as good as lost on the way
    std::lock_guard lock(m_Lock);
    if (!m_Thread.joinable()) {
        m_Stop = false;
        try {
            m_Thread = std::thread([this] { Loop(); });
        } catch (const std::system_error&) {
            ::close(copy);
            return;
        }
    }
    m_Held.emplace(Clock::now() + std::chrono::milliseconds(delay_ms),
                   Datagram{copy, to, std::string(bytes)});
    m_Wake.notify_one();
}

// The thread is swapped out under the lock and joined outside it, because Loop needs the lock to
// see m_Stop; datagrams still held are dropped and their descriptors closed.
void DelayedSender::Stop() {
    std::thread thread;
    {
        std::lock_guard lock(m_Lock);
        m_Stop = true;
        thread.swap(m_Thread);
    }
    m_Wake.notify_one();
    if (thread.joinable()) thread.join();
    std::lock_guard lock(m_Lock);
    for (auto& [due, datagram] : m_Held) ::close(datagram.fd);
    m_Held.clear();
}

int DelayedSender::Held() const {
    std::lock_guard lock(m_Lock);
    return static_cast<int>(m_Held.size());
}

// Sleeps until the first held datagram is due, or until Send adds one, and sends it outside the
// lock so Send is not blocked meanwhile.
void DelayedSender::Loop() {
    std::unique_lock lock(m_Lock);
    while (!m_Stop) {
        if (m_Held.empty()) {
            m_Wake.wait(lock);
            continue;
        }
        const auto due = m_Held.begin()->first;
        if (Clock::now() < due) {
            m_Wake.wait_until(lock, due);
            continue;
        }
        Datagram datagram = std::move(m_Held.begin()->second);
        m_Held.erase(m_Held.begin());
        lock.unlock();
        ::sendto(datagram.fd, datagram.bytes.data(), datagram.bytes.size(), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&datagram.to), sizeof datagram.to);
        ::close(datagram.fd);
        lock.lock();
    }
}

TraversalServer::TraversalServer(KeyLookup keys) : m_Keys(std::move(keys)) {}

TraversalServer::~TraversalServer() {
    Stop();
}

// getsockname reads back the port actually bound, so port 0 yields a free one.
bool TraversalServer::Start(uint16_t port, const std::string& bind_ip) {
    if (m_Socket >= 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, bind_ip.c_str(), &a.sin_addr) != 1) return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    socklen_t length = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        ::close(fd);
        return false;
    }
    m_Socket = fd;
    m_Port = ntohs(a.sin_port);
    m_Stop = false;
    m_Thread = std::thread([this] { Loop(); });
    return true;
}

void TraversalServer::Stop() {
    m_Stop = true;
    if (m_Thread.joinable()) m_Thread.join();
    m_Delayed.Stop();
    if (m_Socket >= 0) ::close(m_Socket);
    m_Socket = -1;
}

void TraversalServer::Register(const std::string& sid, const std::string& ip, uint16_t port,
                               AskedCallback asked) {
    std::lock_guard lock(m_Lock);
    m_Cameras[sid] = Registration{ip, port, std::move(asked)};
}

// Takes m_CallbackLock first, in the same order as Answer, so no Answer is still using this
// camera's callback once Unregister returns.
void TraversalServer::Unregister(const std::string& sid) {
    std::lock_guard callbacks(m_CallbackLock);
    std::lock_guard lock(m_Lock);
    m_Cameras.erase(sid);
}

std::vector<uint16_t> TraversalServer::RequestPorts() const {
    std::lock_guard lock(m_Lock);
    return m_RequestPorts;
}

// A default Registration has port 0, which here means no camera is registered. Waiters are kept
// once per source address and port, but each ask still gets a WAIT. The callback receives the
// asking client's address, key and umac.
void TraversalServer::Answer(const Waiter& waiter) {
    std::lock_guard callbacks(m_CallbackLock);
    Registration camera;
    {
        std::lock_guard lock(m_Lock);
        const auto it = m_Cameras.find(waiter.sid);
        if (it != m_Cameras.end()) camera = it->second;
        if (camera.port == 0) {
            // Told to wait: the address follows once the camera registers.
            auto& waiting = m_Waiting[waiter.sid];
            if (std::none_of(waiting.begin(), waiting.end(), [&](const Waiter& w) {
                    return w.addr.sin_port == waiter.addr.sin_port &&
                           w.addr.sin_addr.s_addr == waiter.addr.sin_addr.s_addr;
                }))
                waiting.push_back(waiter);
        }
    }
    auto send = [&](const std::string& out) { SendTo(waiter.addr, out); };
    if (camera.port == 0) {
        send(punch::Bare(punch::WAIT));
        return;
    }
    if (m_Knobs.oversized_answer_first.load()) {
        std::string oversized = punch::Bare(punch::ADDRESS);
        // A bare ADDRESS header whose length field says 1848, followed by that many '0'
        // characters, sent ahead of the real answer.
        oversized[1] = static_cast<char>(1848 & 0xff);
        oversized[2] = static_cast<char>(1848 >> 8);
        oversized.append(1848, '0');
        send(oversized);
    }
    Json::Value answer(Json::objectValue);
    answer["ip"] = camera.ip;
    answer["port"] = std::to_string(camera.port);
    std::string out;
    if (punch::Seal(punch::ADDRESS, waiter.key, answer, out)) {
        CaptureSent("punching", "address", waiter.key.substr(0, 4) + out);
        send(out);
    }
    char ip_text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &waiter.addr.sin_addr, ip_text, sizeof ip_text);
    if (camera.asked) camera.asked(ip_text, ntohs(waiter.addr.sin_port), waiter.key, waiter.umac);
}

// Drops when a number in 0..99 falls below loss_percent: 0 never drops, 100 always drops, and 30
// drops about 30 sends in 100.
void TraversalServer::SendTo(const sockaddr_in& to, const std::string& datagram) {
    if (static_cast<int>(m_Random() % 100) < m_Knobs.loss_percent.load()) return;
    m_Delayed.Send(m_Socket, to, datagram, m_Knobs.delay_ms.load());
}

// Waiters are moved out under m_Lock and answered after it is released, because Answer takes
// m_CallbackLock and then m_Lock itself.
void TraversalServer::AnswerWaiting() {
    std::vector<Waiter> ready;
    {
        std::lock_guard lock(m_Lock);
        for (auto it = m_Waiting.begin(); it != m_Waiting.end();) {
            if (m_Cameras.count(it->first) != 0) {
                ready.insert(ready.end(), it->second.begin(), it->second.end());
                it = m_Waiting.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const Waiter& waiter : ready) Answer(waiter);
}

// Every ASK_ADDRESS records its source port, even when silent or when it fails to open. Silent
// mode neither answers nor flushes waiters. The key that opened an ask is kept in the waiter so
// the answer is sealed with it.
void TraversalServer::Loop() {
    std::string buffer(2048, '\0');
    while (!m_Stop.load()) {
        if (!m_Knobs.silent.load()) AnswerWaiting();
        pollfd p{m_Socket, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        Waiter waiter;
        socklen_t from_length = sizeof waiter.addr;
        const ssize_t n = ::recvfrom(m_Socket, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&waiter.addr), &from_length);
        if (n <= 0) continue;
        const std::string_view datagram(buffer.data(), static_cast<size_t>(n));
        const uint8_t flag = static_cast<uint8_t>(datagram[0]);
        if (flag == punch::ASK_ADDRESS) {
            std::lock_guard lock(m_Lock);
            m_RequestPorts.push_back(ntohs(waiter.addr.sin_port));
        }
        if (m_Knobs.silent.load()) continue;
        Json::Value message;
        if (flag == punch::GOT_ADDRESS) {
            if (punch::Open(datagram, m_Keys(), message)) ++m_Acks;
            continue;
        }
        if (flag != punch::ASK_ADDRESS || !punch::Open(datagram, m_Keys(), message, &waiter.key) ||
            !message["sid"].isString())
            continue;
        waiter.sid = message["sid"].asString();
        waiter.umac = message["umac"].asString();
        Answer(waiter);
    }
}

}  // namespace ovidra::sim
