#include "sim/lan_responder.h"

#include "sim/capture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <system_error>

namespace ovidra::sim {
namespace {

// Answer layout: lead byte at 0, id at 1..16, ip at 17..32, MAC digits at 33..44, and the port at
// 50..51. Bytes 45..49 stay zero.
constexpr const char* UNICAST_ADDRESS = "127.0.0.1";
constexpr const char* BROADCAST_ADDRESS = "127.255.255.255";
constexpr unsigned char PROBE_BYTE = 0x0E;
constexpr unsigned char ANSWER_LEAD_BYTE = 0x0F;
// The poll timeout sets how long Run takes to notice Stop.
constexpr int POLL_MS = 50;
constexpr size_t ID_OFFSET = 1;
constexpr size_t FIELD_BYTES = 16;
constexpr size_t IP_OFFSET = 17;
constexpr size_t MAC_OFFSET = 33;
constexpr size_t MAC_DIGITS = 12;
constexpr size_t PORT_OFFSET = 50;

int BoundSocket(const char* address, uint16_t port) {
    // Returns either a bound descriptor or -1, and closes the socket on any failed step.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int yes = 1;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes)) != 0 ||
        inet_pton(AF_INET, address, &at.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof(at)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

uint16_t BoundPort(int fd) {
    sockaddr_in at{};
    socklen_t length = sizeof(at);
    // 0 on failure. Start uses it to learn the port the system chose when it was asked for port 0.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) != 0) return 0;
    return ntohs(at.sin_port);
}

void PutField(std::string& answer, size_t offset, const std::string& text, size_t bytes) {
    // Copies at most bytes and cuts longer text. Shorter text keeps the zero padding the answer
    // was built with, and no terminator is ever written.
    std::memcpy(answer.data() + offset, text.data(), std::min(text.size(), bytes));
}

}  // namespace

void LanResponder::Fd::Reset(int fd) {
    // Closes the held descriptor before taking the new one, so Reset() with no argument just
    // closes.
    if (m_Fd >= 0) close(m_Fd);
    m_Fd = fd;
}

LanResponder::LanResponder() = default;

LanResponder::~LanResponder() {
    Stop();
}

std::string LanResponder::EncodeAnswer(const LanCamera& camera, bool upper_case_id) {
    // Starts as 52 zero bytes, so unused field bytes stay zero.
    std::string answer(LAN_ANSWER_BYTES, '\0');
    answer[0] = static_cast<char>(ANSWER_LEAD_BYTE);
    std::string id = camera.device_id;
    if (upper_case_id)
        for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    PutField(answer, ID_OFFSET, id, FIELD_BYTES);
    PutField(answer, IP_OFFSET, camera.ip, FIELD_BYTES);
    PutField(answer, MAC_OFFSET, camera.mac_digits, MAC_DIGITS);
    // Most significant byte first: port 8000 (0x1F40) gives the bytes 0x1F, 0x40.
    answer[PORT_OFFSET] = static_cast<char>(camera.port >> 8);
    answer[PORT_OFFSET + 1] = static_cast<char>(camera.port & 0xFF);
    CaptureSent("lan_discovery", "answer", answer);
    return answer;
}

bool LanResponder::Start(uint16_t port) {
    // Refuses while a thread is running. On every failure below, both sockets are closed and
    // Port() stays 0.
    if (m_Thread.joinable()) return false;
    m_Unicast.Reset(BoundSocket(UNICAST_ADDRESS, port));
    if (m_Unicast.Get() < 0) return false;
    const uint16_t bound = BoundPort(m_Unicast.Get());
    // The broadcast socket binds the port the unicast socket actually got. A getsockname failure
    // (0) counts as failure.
    m_Broadcast.Reset(bound == 0 ? -1 : BoundSocket(BROADCAST_ADDRESS, bound));
    if (m_Broadcast.Get() < 0) {
        m_Unicast.Reset();
        return false;
    }
    // The port and the stop flag are set before the thread starts, so Run sees them.
    m_Port.store(bound);
    m_Stop.store(false);
    try {
        m_Thread = std::thread(&LanResponder::Run, this);
    } catch (const std::system_error&) {
        m_Unicast.Reset();
        m_Broadcast.Reset();
        m_Port.store(0);
        return false;
    }
    return true;
}

void LanResponder::Stop() {
    // With no thread running, Stop only closes the sockets and clears the port. The join comes
    // before the closes, so Run never polls a closed descriptor.
    m_Stop.store(true);
    if (m_Thread.joinable()) m_Thread.join();
    m_Unicast.Reset();
    m_Broadcast.Reset();
    m_Port.store(0);
}

uint16_t LanResponder::Port() const {
    return m_Port.load();
}

void LanResponder::SetCameras(std::vector<LanCamera> cameras) {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Cameras = std::move(cameras);
}

void LanResponder::AddRawAnswer(std::string bytes) {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_RawAnswers.push_back(std::move(bytes));
}

void LanResponder::SetAnswerTwice(bool on) {
    m_AnswerTwice.store(on);
}

void LanResponder::SetUpperCaseIds(bool on) {
    m_UpperCaseIds.store(on);
}

void LanResponder::SetJunkFirst(int count) {
    m_JunkFirst.store(count);
}

int LanResponder::ProbeCount() const {
    return m_Probes.load();
}

void LanResponder::Run() {
    pthread_setname_np(pthread_self(), "LanResponder");
    while (!m_Stop.load()) {
        pollfd fds[2] = {{m_Unicast.Get(), POLLIN, 0}, {m_Broadcast.Get(), POLLIN, 0}};
        const int ready = poll(fds, 2, POLL_MS);
        // Timeouts and poll errors just recheck the stop flag.
        if (ready <= 0) continue;
        for (const pollfd& fd : fds)
            if (fd.revents & POLLIN) Answer(fd.fd);
    }
}

void LanResponder::Answer(int fd) {
    unsigned char datagram[2048];
    sockaddr_in from{};
    socklen_t from_length = sizeof(from);
    const ssize_t got = recvfrom(fd, datagram, sizeof(datagram), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &from_length);
    // Datagrams of any other length or content, and non-IPv4 senders, are dropped without being
    // counted.
    if (got != 1 || datagram[0] != PROBE_BYTE || from.sin_family != AF_INET) return;
    // Counted before the loopback check, so a probe from another host counts but gets no answer.
    m_Probes.fetch_add(1);
    // Answers go back to loopback senders only.
    if ((ntohl(from.sin_addr.s_addr) >> 24) != 127) return;

    // A negative junk count is treated as zero.
    std::vector<std::string> answers(static_cast<size_t>(std::max(m_JunkFirst.load(), 0)),
                                     std::string("junk datagram"));
    {
        // The lock is held only while the list is built, and the sends run outside it.
        std::lock_guard<std::mutex> guard(m_Lock);
        for (const LanCamera& camera : m_Cameras)
            answers.push_back(EncodeAnswer(camera, m_UpperCaseIds.load()));
        answers.insert(answers.end(), m_RawAnswers.begin(), m_RawAnswers.end());
    }
    const int copies = m_AnswerTwice.load() ? 2 : 1;
    for (const std::string& answer : answers) {
        for (int i = 0; i < copies; ++i) {
            // Send results are not checked, and every answer goes through the socket the probe
            // came in on.
            sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&from),
                   from_length);
        }
    }
}

}  // namespace ovidra::sim
