// ovidra-linkem: loss and delay for a router namespace whose kernel has no
// sch_netem. An NFQUEUE rule hands it every forwarded packet; it drops each
// with the given probability and accepts the rest once the delay has passed.
//
//   ovidra-linkem --queue N --delay-ms D --loss-percent P [--seed S] [--maxlen M]
//
// Prints "ready queue N" on stdout once bound, stops on SIGTERM/SIGINT and
// then prints its counters on stderr. Exit codes: 0 stopped, 1 the netlink
// socket failed while running, 2 usage, 3 the kernel refused the queue.
//
// Raw netlink rather than libnetfilter_queue: the verdicts go out from the
// timer thread while the receive thread reads, and a socket we own outright
// keeps that free of a library's shared handle state.
#include <arpa/inet.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_queue.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <queue>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ovidra::linkem {
namespace {

using Clock = std::chrono::steady_clock;

// An IPv4 header's fixed part, enough for the protocol byte.
constexpr uint32_t kCopyBytes = 20;
constexpr size_t kIpProtocolAt = 9;

struct Options {
    uint16_t queue = 0;
    int delay_ms = 0;
    double loss_percent = 0;
    uint64_t seed = 0;
    bool seeded = false;
    // Packets wait in the kernel until their verdict, so the queue must hold
    // a whole delay's worth of traffic; the kernel's default of 1024 is tight.
    uint32_t maxlen = 16384;
};

std::optional<Options> ParseOptions(int argc, char** argv) {
    Options options;
    bool have_queue = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        char* end = nullptr;
        errno = 0;
        const double value = std::strtod(argv[i + 1], &end);
        if (errno != 0 || end == argv[i + 1] || *end != '\0' || value < 0) return std::nullopt;
        if (key == "--queue" && value <= 65535) {
            options.queue = static_cast<uint16_t>(value);
            have_queue = true;
        } else if (key == "--delay-ms" && value <= 60000) {
            options.delay_ms = static_cast<int>(value);
        } else if (key == "--loss-percent" && value <= 100) {
            options.loss_percent = value;
        } else if (key == "--seed") {
            options.seed = static_cast<uint64_t>(value);
            options.seeded = true;
        } else if (key == "--maxlen" && value >= 1 && value <= 1e6) {
            options.maxlen = static_cast<uint32_t>(value);
        } else {
            return std::nullopt;
        }
    }
    if (argc % 2 == 0 || !have_queue) return std::nullopt;
    return options;
}

class Fd {
public:
    explicit Fd(int fd = -1) : m_Fd(fd) {}
    ~Fd() {
        if (m_Fd >= 0) close(m_Fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_Fd; }

private:
    int m_Fd;
};

// One nfnetlink message under construction: header, nfgenmsg, attributes.
class Message {
public:
    Message(uint16_t type, uint16_t flags, uint16_t queue)
        : m_Bytes(NLMSG_SPACE(sizeof(nfgenmsg))) {
        auto* header = reinterpret_cast<nlmsghdr*>(m_Bytes.data());
        header->nlmsg_type = static_cast<uint16_t>((NFNL_SUBSYS_QUEUE << 8) | type);
        header->nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | flags);
        auto* gen = static_cast<nfgenmsg*>(NLMSG_DATA(header));
        gen->nfgen_family = AF_UNSPEC;
        gen->version = NFNETLINK_V0;
        gen->res_id = htons(queue);
    }
    template <typename T>
    Message& Add(uint16_t type, const T& value, size_t size = sizeof(T)) {
        const size_t at = m_Bytes.size();
        m_Bytes.resize(at + NLA_ALIGN(NLA_HDRLEN + size));
        nlattr attr{static_cast<uint16_t>(NLA_HDRLEN + size), type};
        std::memcpy(m_Bytes.data() + at, &attr, sizeof attr);
        std::memcpy(m_Bytes.data() + at + NLA_HDRLEN, &value, size);
        return *this;
    }
    bool Send(int fd, uint32_t seq) {
        auto* header = reinterpret_cast<nlmsghdr*>(m_Bytes.data());
        header->nlmsg_len = static_cast<uint32_t>(m_Bytes.size());
        header->nlmsg_seq = seq;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        return sendto(fd, m_Bytes.data(), m_Bytes.size(), 0, reinterpret_cast<sockaddr*>(&kernel),
                      sizeof kernel) == static_cast<ssize_t>(m_Bytes.size());
    }

private:
    std::vector<unsigned char> m_Bytes;
};

// Sends a configuration message with an ACK requested; 0 or the kernel's errno.
int Configure(int fd, Message& message, uint32_t seq) {
    if (!message.Send(fd, seq)) return errno;
    alignas(nlmsghdr) unsigned char reply[8192];
    for (;;) {
        const ssize_t got = recv(fd, reply, sizeof reply, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        int left = static_cast<int>(got);
        for (auto* header = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_seq != seq || header->nlmsg_type != NLMSG_ERROR) continue;
            if (header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return EPROTO;
            return -static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error;
        }
    }
}

std::string BindQueue(int fd, const Options& options) {
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        return std::string("netlink bind: ") + std::strerror(errno);
    // Room for bursts between two reads; forced past rmem_max when we may.
    const int rcvbuf_bytes = 8 << 20;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf_bytes, sizeof rcvbuf_bytes) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf_bytes, sizeof rcvbuf_bytes);

    nfqnl_msg_config_cmd bind_cmd{};
    bind_cmd.command = NFQNL_CFG_CMD_BIND;
    Message bind_msg(NFQNL_MSG_CONFIG, NLM_F_ACK, options.queue);
    bind_msg.Add(NFQA_CFG_CMD, bind_cmd);
    if (const int err = Configure(fd, bind_msg, 1); err != 0)
        return "binding queue " + std::to_string(options.queue) + ": " + std::strerror(err);

    // Only the IPv4 header's first bytes, for the protocol count. Fail-open
    // stays off so that a full queue loses packets (which the test sees as
    // loss) instead of passing them undelayed (which would hide the delay).
    nfqnl_msg_config_params params{};
    params.copy_range = htonl(kCopyBytes);
    params.copy_mode = NFQNL_COPY_PACKET;
    const uint32_t maxlen = htonl(options.maxlen);
    const uint32_t fail_open = htonl(NFQA_CFG_F_FAIL_OPEN);
    const uint32_t no_flags = htonl(0);
    Message config(NFQNL_MSG_CONFIG, NLM_F_ACK, options.queue);
    config.Add(NFQA_CFG_PARAMS, params, sizeof params)
        .Add(NFQA_CFG_QUEUE_MAXLEN, maxlen)
        .Add(NFQA_CFG_FLAGS, no_flags)
        .Add(NFQA_CFG_MASK, fail_open);
    if (const int err = Configure(fd, config, 2); err != 0)
        return std::string("configuring the queue: ") + std::strerror(err);
    return {};
}

struct Counters {
    std::atomic<uint64_t> seen{0}, dropped{0}, delayed{0}, flushed{0}, overruns{0},
        verdict_errors{0}, udp{0}, tcp{0};
};

struct Held {
    Clock::time_point release;
    uint64_t order;  // arrival order breaks ties, so equal delays keep FIFO
    uint32_t id;
    bool operator>(const Held& other) const {
        return release != other.release ? release > other.release : order > other.order;
    }
};

class Emulator {
public:
    Emulator(int fd, const Options& options)
        : m_Fd(fd),
          m_Options(options),
          m_Random(options.seeded ? options.seed : std::random_device{}()),
          m_Loss(options.loss_percent / 100.0),
          m_Wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    bool Ready() const { return m_Wake.Get() >= 0; }

    // False when the receive side failed on its own rather than being stopped.
    // The timer stops only after the receiver, so every packet taken in gets
    // its verdict.
    bool Run() {
        std::thread timer([this] { ReleaseLoop(); });
        const bool stopped = ReceiveLoop();
        {
            std::lock_guard lock(m_Mutex);
            m_Stop = true;
        }
        m_Due.notify_all();
        timer.join();
        return stopped;
    }

    // From the thread that caught the signal.
    void Stop() {
        const uint64_t one = 1;
        if (write(m_Wake.Get(), &one, sizeof one) < 0) {
            // Only a full counter refuses, and one write cannot fill it.
        }
    }

    const Counters& Count() const { return m_Counters; }

private:
    void Verdict(uint32_t id, uint32_t verdict) {
        nfqnl_msg_verdict_hdr hdr{htonl(verdict), htonl(id)};
        Message message(NFQNL_MSG_VERDICT, 0, m_Options.queue);
        message.Add(NFQA_VERDICT_HDR, hdr);
        if (!message.Send(m_Fd, 0)) ++m_Counters.verdict_errors;
    }

    bool ReceiveLoop() {
        pollfd fds[2] = {{m_Fd, POLLIN, 0}, {m_Wake.Get(), POLLIN, 0}};
        for (;;) {
            if (poll(fds, 2, -1) < 0 && errno != EINTR) {
                std::perror("linkem: poll");
                return false;
            }
            if (fds[1].revents != 0) return true;
            if (fds[0].revents == 0) continue;
            const ssize_t got = recv(m_Fd, m_Buffer.data(), m_Buffer.size(), MSG_DONTWAIT);
            if (got < 0) {
                // The kernel dropped packets it could not hand us; they are lost.
                if (errno == ENOBUFS) ++m_Counters.overruns;
                if (errno == EAGAIN || errno == EINTR || errno == ENOBUFS) continue;
                std::perror("linkem: recv");
                return false;
            }
            int left = static_cast<int>(got);
            for (auto* header = reinterpret_cast<nlmsghdr*>(m_Buffer.data());
                 NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
                if (const auto packet = ParsePacket(header)) Decide(*packet);
            }
        }
    }

    struct Packet {
        uint32_t id = 0;
        int ip_protocol = -1;
    };

    static std::optional<Packet> ParsePacket(const nlmsghdr* header) {
        if ((header->nlmsg_type & 0xff) != NFQNL_MSG_PACKET ||
            (header->nlmsg_type >> 8) != NFNL_SUBSYS_QUEUE ||
            header->nlmsg_len < NLMSG_SPACE(sizeof(nfgenmsg)))
            return std::nullopt;
        const auto* at =
            static_cast<const unsigned char*>(NLMSG_DATA(header)) + NLMSG_ALIGN(sizeof(nfgenmsg));
        const auto* end = reinterpret_cast<const unsigned char*>(header) + header->nlmsg_len;
        Packet packet;
        bool have_id = false;
        while (at + NLA_HDRLEN <= end) {
            nlattr attr;
            std::memcpy(&attr, at, sizeof attr);
            if (attr.nla_len < NLA_HDRLEN || at + attr.nla_len > end) break;
            const size_t size = attr.nla_len - NLA_HDRLEN;
            const uint16_t type = attr.nla_type & NLA_TYPE_MASK;
            if (type == NFQA_PACKET_HDR && size >= sizeof(nfqnl_msg_packet_hdr)) {
                nfqnl_msg_packet_hdr hdr;
                std::memcpy(&hdr, at + NLA_HDRLEN, sizeof hdr);
                packet.id = ntohl(hdr.packet_id);
                have_id = true;
            } else if (type == NFQA_PAYLOAD && size > kIpProtocolAt && (at[NLA_HDRLEN] >> 4) == 4) {
                packet.ip_protocol = at[NLA_HDRLEN + kIpProtocolAt];
            }
            at += NLA_ALIGN(attr.nla_len);
        }
        if (!have_id) return std::nullopt;
        return packet;
    }

    void Decide(const Packet& packet) {
        ++m_Counters.seen;
        if (packet.ip_protocol == IPPROTO_UDP) ++m_Counters.udp;
        if (packet.ip_protocol == IPPROTO_TCP) ++m_Counters.tcp;
        if (m_Loss(m_Random)) {
            ++m_Counters.dropped;
            Verdict(packet.id, NF_DROP);
            return;
        }
        {
            std::lock_guard lock(m_Mutex);
            m_Held.push({Clock::now() + std::chrono::milliseconds(m_Options.delay_ms), m_Order++,
                         packet.id});
        }
        m_Due.notify_one();
    }

    void ReleaseLoop() {
        std::vector<uint32_t> due;
        std::unique_lock lock(m_Mutex);
        while (!m_Stop) {
            if (m_Held.empty()) {
                m_Due.wait(lock);
                continue;
            }
            if (m_Due.wait_until(lock, m_Held.top().release) == std::cv_status::no_timeout &&
                Clock::now() < m_Held.top().release)
                continue;
            const auto now = Clock::now();
            while (!m_Held.empty() && m_Held.top().release <= now) {
                due.push_back(m_Held.top().id);
                m_Held.pop();
            }
            lock.unlock();
            for (const uint32_t id : due) Verdict(id, NF_ACCEPT);
            m_Counters.delayed += due.size();
            due.clear();
            lock.lock();
        }
        // Whatever is still held goes on at once rather than dying with the socket.
        while (!m_Held.empty()) {
            Verdict(m_Held.top().id, NF_ACCEPT);
            m_Held.pop();
            ++m_Counters.flushed;
        }
    }

    int m_Fd;
    Options m_Options;
    std::vector<nlmsghdr> m_Buffer = std::vector<nlmsghdr>((1 << 16) / sizeof(nlmsghdr));
    std::mt19937_64 m_Random;
    std::bernoulli_distribution m_Loss;
    Fd m_Wake;
    Counters m_Counters;
    std::mutex m_Mutex;
    std::condition_variable m_Due;
    std::priority_queue<Held, std::vector<Held>, std::greater<>> m_Held;
    uint64_t m_Order = 0;
    bool m_Stop = false;
};

// The kernel's own counters for the queue: packets it dropped because the
// queue was full, and because it could not hand them to us.
std::string KernelCounters(uint16_t queue) {
    std::ifstream in("/proc/net/netfilter/nfnetlink_queue");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        unsigned long number = 0, portid = 0, total = 0, mode = 0, range = 0, queue_dropped = 0,
                      user_dropped = 0;
        if (fields >> number >> portid >> total >> mode >> range >> queue_dropped >> user_dropped &&
            number == queue)
            return " queue_dropped=" + std::to_string(queue_dropped) +
                   " user_dropped=" + std::to_string(user_dropped);
    }
    return " queue_dropped=? user_dropped=?";
}

int Main(int argc, char** argv) {
    const auto options = ParseOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr,
                     "usage: ovidra-linkem --queue N --delay-ms D --loss-percent P "
                     "[--seed S] [--maxlen M]\n");
        return 2;
    }
    Fd socket_fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_NETFILTER));
    if (socket_fd.Get() < 0) {
        std::fprintf(stderr, "linkem: netlink socket: %s\n", std::strerror(errno));
        return 3;
    }
    if (const std::string refused = BindQueue(socket_fd.Get(), *options); !refused.empty()) {
        std::fprintf(stderr, "linkem: %s\n", refused.c_str());
        return 3;
    }
    Emulator emulator(socket_fd.Get(), *options);
    if (!emulator.Ready()) {
        std::fprintf(stderr, "linkem: eventfd: %s\n", std::strerror(errno));
        return 3;
    }
    // From here on signals are taken by sigwait below, never by a worker; until
    // now a SIGTERM simply ends the process, even one stuck binding.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    std::printf("ready queue %u\n", options->queue);
    std::fflush(stdout);

    std::atomic<bool> failed{false};
    std::thread worker([&emulator, &failed] {
        if (emulator.Run()) return;
        // Wakes the sigwait below, which otherwise waits for a signal forever.
        failed = true;
        kill(getpid(), SIGTERM);
    });
    int caught = 0;
    sigwait(&stop_signals, &caught);
    emulator.Stop();
    worker.join();

    const Counters& count = emulator.Count();
    std::fprintf(stderr,
                 "linkem seen=%llu dropped=%llu delayed=%llu flushed=%llu overruns=%llu "
                 "verdict_errors=%llu udp=%llu tcp=%llu%s\n",
                 static_cast<unsigned long long>(count.seen.load()),
                 static_cast<unsigned long long>(count.dropped.load()),
                 static_cast<unsigned long long>(count.delayed.load()),
                 static_cast<unsigned long long>(count.flushed.load()),
                 static_cast<unsigned long long>(count.overruns.load()),
                 static_cast<unsigned long long>(count.verdict_errors.load()),
                 static_cast<unsigned long long>(count.udp.load()),
                 static_cast<unsigned long long>(count.tcp.load()),
                 KernelCounters(options->queue).c_str());
    return failed ? 1 : 0;
}

}  // namespace
}  // namespace ovidra::linkem

int main(int argc, char** argv) {
    return ovidra::linkem::Main(argc, argv);
}
