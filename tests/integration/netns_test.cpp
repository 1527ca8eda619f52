// Route 4 between two hosts: ovidra-cli in a client namespace, ovidra-sim in a
// server namespace, and a router namespace between them that masquerades the
// client (so the camera sees the client's NAT mapping, not its own address)
// and loses and delays every packet it forwards: with tc netem where the
// kernel has sch_netem, otherwise with ovidra-linkem fed by an NFQUEUE rule.
// Needs root, iproute2 and nftables, and netem or iptables; where the machine
// lacks them, the test says which.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cloud/json_util.h"
#include "support/stand_in.h"

namespace ovidra {
namespace {

constexpr const char* kPrefix = "ovidra-netns-";
constexpr const char* kClientIp = "10.77.1.2";
constexpr const char* kServerIp = "10.77.2.2";
// Each direction crosses the router once, so the round trip gets both halves.
constexpr int kDelayMs = 40;
constexpr int kLossPercent = 2;
constexpr int kQueue = 7;

struct Ran {
    int exit_code = -1;
    std::string output;
};

// A shell command; its standard error joins the output.
Ran Sh(const std::string& command) {
    Ran ran;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return ran;
    std::array<char, 4096> chunk{};
    size_t got;
    while ((got = fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        ran.output.append(chunk.data(), got);
    const int status = pclose(pipe);
    // Messages built from the output read better without its final newline.
    while (!ran.output.empty() && ran.output.back() == '\n') ran.output.pop_back();
    ran.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

// A test process still running: not gone, not a zombie awaiting its reaper,
// and not another program that has since been given the same pid.
bool TestProcessAlive(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    const size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= text.size())
        return false;
    const char state = text[close + 2];
    return text.substr(open + 1, close - open - 1) == "ovidra_tests" && state != 'Z' &&
           state != 'X';
}

// Namespaces left by a run that died before its cleanup: the owner's pid is
// in the name, and a live owner (a parallel run) keeps its own. Its children
// died with it (they are started with a parent-death signal).
void DeleteStaleNamespaces() {
    const Ran list = Sh("ip netns list");
    size_t at = 0;
    while ((at = list.output.find(kPrefix, at)) != std::string::npos) {
        const size_t end = list.output.find_first_of(" \n", at);
        const std::string name = list.output.substr(at, end - at);
        at = end;
        const size_t dash = name.rfind('-');
        const long owner = std::strtol(name.c_str() + dash + 1, nullptr, 10);
        if (owner == getpid() || TestProcessAlive(owner)) continue;
        Sh("ip netns del " + name);
    }
}

// A program run by `ip netns exec` inside a namespace: stdout read line by
// line, stderr to a file (or nowhere), SIGTERM and a wait at the end. It gets
// SIGTERM too if the test dies first, so nothing outlives a crashed run.
class NamespacedProcess {
public:
    NamespacedProcess() = default;
    NamespacedProcess(const NamespacedProcess&) = delete;
    NamespacedProcess& operator=(const NamespacedProcess&) = delete;
    ~NamespacedProcess() { Stop(); }

    bool Start(const std::string& ns, std::vector<std::string> args,
               const std::string& errors_path) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return false;
        args.insert(args.begin(), {"ip", "netns", "exec", ns});
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string errors = errors_path.empty() ? "/dev/null" : errors_path;
        const int errors_fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const pid_t parent = getpid();
        m_Pid = fork();
        if (m_Pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(127);
            dup2(out[1], STDOUT_FILENO);
            if (errors_fd >= 0) dup2(errors_fd, STDERR_FILENO);
            execvp("ip", argv.data());
            _exit(127);
        }
        if (errors_fd >= 0) close(errors_fd);
        close(out[1]);
        m_Out = out[0];
        return m_Pid > 0;
    }

    // The next line of output; nothing on end of output or after `timeout_ms`.
    std::optional<std::string> ReadLine(int timeout_ms) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            const size_t newline = m_Pending.find('\n');
            if (newline != std::string::npos) {
                std::string line = m_Pending.substr(0, newline);
                m_Pending.erase(0, newline + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd readable{m_Out, POLLIN, 0};
            if (m_Out < 0 || left.count() <= 0 ||
                poll(&readable, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            std::array<char, 1024> chunk{};
            const ssize_t got = read(m_Out, chunk.data(), chunk.size());
            if (got <= 0) return std::nullopt;
            m_Pending.append(chunk.data(), static_cast<size_t>(got));
        }
    }

    // The exit code after SIGTERM (-1 when it died of a signal or never ran).
    int Stop() {
        if (m_Pid > 0) kill(m_Pid, SIGTERM);
        return Reap();
    }

    // Everything else it prints until it exits by itself, and its exit code.
    Ran Finish() {
        Ran ran;
        ran.output = std::move(m_Pending);
        std::array<char, 4096> chunk{};
        ssize_t got;
        while (m_Out >= 0 &&
               ((got = read(m_Out, chunk.data(), chunk.size())) > 0 || (got < 0 && errno == EINTR)))
            if (got > 0) ran.output.append(chunk.data(), static_cast<size_t>(got));
        ran.exit_code = Reap();
        return ran;
    }

private:
    int Reap() {
        if (m_Out >= 0) close(m_Out);
        m_Out = -1;
        if (m_Pid <= 0) return m_ExitCode;
        int status = 0;
        while (waitpid(m_Pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_Pid = -1;
        m_ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return m_ExitCode;
    }

    pid_t m_Pid = -1;
    int m_Out = -1;
    int m_ExitCode = -1;
    std::string m_Pending;
};

// client (oc0 10.77.1.2/24) --- (or1 10.77.1.1/24) router (or2 10.77.2.1/24)
// --- (os0 10.77.2.2/24) server. Deleting a namespace removes its veth ends.
class Topology {
public:
    Topology() {
        const std::string pid = std::to_string(getpid());
        for (const char* role : {"c-", "r-", "s-"})
            m_Names.push_back(kPrefix + std::string(role) + pid);
    }
    ~Topology() {
        for (const std::string& name : m_Created) Sh("ip netns del " + name);
    }
    const std::string& Client() const { return m_Names[0]; }
    const std::string& Router() const { return m_Names[1]; }
    const std::string& Server() const { return m_Names[2]; }

    // Empty when everything is up; otherwise why the machine refused.
    std::string Build() {
        if (Sh("command -v ip").exit_code != 0) return "iproute2 ('ip') is not installed";
        if (Sh("command -v nft").exit_code != 0)
            return "nftables ('nft') is not installed; scripts/setup.sh installs it";
        DeleteStaleNamespaces();
        for (const std::string& name : m_Names) {
            const Ran add = Sh("ip netns add " + name);
            if (add.exit_code != 0)
                return "'ip netns add' refused (needs root or CAP_SYS_ADMIN): " + add.output;
            m_Created.push_back(name);
        }
        const std::string c = "ip -n " + Client() + " ", r = "ip -n " + Router() + " ",
                          s = "ip -n " + Server() + " ";
        const std::vector<std::string> steps = {
            c + "link set lo up",
            r + "link set lo up",
            s + "link set lo up",
            "ip link add oc0 netns " + Client() + " type veth peer name or1 netns " + Router(),
            "ip link add os0 netns " + Server() + " type veth peer name or2 netns " + Router(),
            c + "addr add " + kClientIp + "/24 dev oc0",
            c + "link set oc0 up",
            c + "route add default via 10.77.1.1",
            r + "addr add 10.77.1.1/24 dev or1",
            r + "link set or1 up",
            r + "addr add 10.77.2.1/24 dev or2",
            r + "link set or2 up",
            s + "addr add " + kServerIp + "/24 dev os0",
            s + "link set os0 up",
            s + "route add default via 10.77.2.1",
            "ip netns exec " + Router() + " sysctl -qw net.ipv4.ip_forward=1",
        };
        for (const std::string& step : steps) {
            const Ran ran = Sh(step);
            if (ran.exit_code != 0) return "'" + step + "' failed: " + ran.output;
        }
        const std::string rules =
            "table ip ovidra {\n"
            " chain post { type nat hook postrouting priority 100; oifname \"or2\" masquerade; }\n"
            "}\n";
        const Ran nft = Sh("printf '%s' '" + rules + "' | ip netns exec " + Router() + " nft -f -");
        if (nft.exit_code != 0) return "nftables refused the router's rules: " + nft.output;
        return {};
    }

private:
    std::vector<std::string> m_Names;
    std::vector<std::string> m_Created;
};

// netem on both ends of the client's link: a delay and a loss chance per direction.
std::string AddNetem(const Topology& hosts) {
    const std::string impairment =
        "loss " + std::to_string(kLossPercent) + "% delay " + std::to_string(kDelayMs) + "ms";
    std::vector<std::string> added;
    for (const auto& [ns, dev] :
         {std::pair{hosts.Client(), "oc0"}, std::pair{hosts.Router(), "or1"}}) {
        const std::string step =
            "tc -n " + ns + " qdisc add dev " + dev + " root netem " + impairment;
        const Ran ran = Sh(step);
        if (ran.exit_code != 0) {
            for (const std::string& undo : added) Sh(undo);
            return "'" + step + "' said: " + ran.output;
        }
        added.push_back("tc -n " + ns + " qdisc del dev " + dev + " root");
    }
    return {};
}

// ovidra-linkem in the router, handed every forwarded packet by an NFQUEUE
// rule without --queue-bypass: if the emulator is gone the link goes dark
// instead of quietly losing its impairment.
class LinkEmulator {
public:
    explicit LinkEmulator(std::string errors_path) : m_ErrorsPath(std::move(errors_path)) {}

    // Empty when packets now go through the emulator; otherwise why not.
    std::string Start(const Topology& hosts) {
        seed = std::random_device{}();
        if (!m_Process.Start(hosts.Router(),
                             {OVIDRA_LINKEM_PATH, "--queue", std::to_string(kQueue), "--delay-ms",
                              std::to_string(kDelayMs), "--loss-percent",
                              std::to_string(kLossPercent), "--seed", std::to_string(seed)},
                             m_ErrorsPath))
            return "could not start ovidra-linkem";
        const auto ready = m_Process.ReadLine(5000);
        if (!ready || ready->rfind("ready queue", 0) != 0) {
            m_Process.Stop();
            return "ovidra-linkem did not bind its queue: " + Sh("cat " + m_ErrorsPath).output;
        }
        // The nft flavour shares the kernel tables with the masquerade rule;
        // the legacy one works alongside it as well.
        std::string refusals;
        for (const char* iptables : {"iptables-nft", "iptables-legacy"}) {
            const Ran ran = Sh("ip netns exec " + hosts.Router() + " " + iptables +
                               " -A FORWARD -j NFQUEUE --queue-num " + std::to_string(kQueue));
            if (ran.exit_code == 0) {
                rule_by = iptables;
                return {};
            }
            refusals += std::string(" ") + iptables + ": " + ran.output;
        }
        m_Process.Stop();
        return "no iptables could add the NFQUEUE rule (scripts/setup.sh installs iptables):" +
               refusals;
    }

    // Stops the emulator and reads the counters it printed on its way out.
    std::map<std::string, long> Stop() {
        std::map<std::string, long> counters;
        counters["exit_code"] = m_Process.Stop();
        std::istringstream words(Sh("cat " + m_ErrorsPath).output);
        std::string word;
        while (words >> word) {
            const size_t equals = word.find('=');
            if (equals != std::string::npos)
                counters[word.substr(0, equals)] = std::atol(word.c_str() + equals + 1);
        }
        return counters;
    }

    unsigned seed = 0;
    std::string rule_by;

private:
    std::string m_ErrorsPath;
    NamespacedProcess m_Process;
};

// A socket of the given namespace: made on a thread that entered it, so the
// test's own threads stay where they are.
int SocketIn(const std::string& ns) {
    int fd = -1;
    std::thread([&] {
        const int ns_fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (ns_fd < 0) return;
        if (setns(ns_fd, CLONE_NEWNET) == 0) fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        close(ns_fd);
    }).join();
    return fd;
}

// The shortest of a few TCP handshakes from the client to the server host:
// SYN out and SYN-ACK back, so one full round trip through the router. A lost
// SYN only lengthens its try. Nothing when no handshake completed.
std::optional<double> MinRoundTripMs(const Topology& hosts) {
    const int listener = SocketIn(hosts.Server());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, kServerIp, &address.sin_addr);
    socklen_t length = sizeof address;
    auto* as_sockaddr = reinterpret_cast<sockaddr*>(&address);
    if (listener < 0 || bind(listener, as_sockaddr, sizeof address) != 0 ||
        listen(listener, 16) != 0 || getsockname(listener, as_sockaddr, &length) != 0) {
        if (listener >= 0) close(listener);
        return std::nullopt;
    }
    std::optional<double> best;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int client = SocketIn(hosts.Client());
        if (client < 0) break;
        fcntl(client, F_SETFL, O_NONBLOCK);
        const auto started = std::chrono::steady_clock::now();
        int error = 0;
        socklen_t error_length = sizeof error;
        pollfd writable{client, POLLOUT, 0};
        const bool connected =
            (connect(client, as_sockaddr, sizeof address) == 0 || errno == EINPROGRESS) &&
            poll(&writable, 1, 3000) == 1 &&
            getsockopt(client, SOL_SOCKET, SO_ERROR, &error, &error_length) == 0 && error == 0;
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - started;
        close(client);
        if (connected) best = std::min(best.value_or(took.count()), took.count());
    }
    close(listener);
    return best;
}

class NetnsRoute4 : public ::testing::Test {
protected:
    // Builds the hosts, impairs the link and starts the stand-in; skips when
    // the machine refuses.
    void Bring(const std::vector<std::string>& knobs) {
        if (geteuid() != 0)
            GTEST_SKIP() << "network namespaces need root (or CAP_SYS_ADMIN and CAP_NET_ADMIN)";
        const std::string refused = m_Hosts.Build();
        if (!refused.empty()) GTEST_SKIP() << refused;

        const std::string netem_refused = AddNetem(m_Hosts);
        if (netem_refused.empty()) {
            m_Impairment = "tc netem";
        } else {
            const std::string emulator_refused = m_Emulator.Start(m_Hosts);
            if (!emulator_refused.empty())
                GTEST_SKIP() << "no way to lose and delay packets: sch_netem unavailable ("
                             << netem_refused << "); link emulator unavailable ("
                             << emulator_refused << ")";
            m_UsesEmulator = true;
            m_Impairment = "ovidra-linkem via " + m_Emulator.rule_by + ", seed " +
                           std::to_string(m_Emulator.seed);
        }
        RecordProperty("impairment", m_Impairment);

        // The set-up's own check: each way pays the delay once.
        const auto round_trip_ms = MinRoundTripMs(m_Hosts);
        ASSERT_TRUE(round_trip_ms.has_value()) << "no TCP handshake crossed the router";
        std::cout << "[ netns    ] " << m_Impairment << ": round trip " << *round_trip_ms
                  << " ms\n";
        RecordProperty("round_trip_ms", std::to_string(*round_trip_ms));
        ASSERT_GE(*round_trip_ms, 2.0 * kDelayMs) << "the link is not delayed: " << m_Impairment;

        std::vector<std::string> args = {OVIDRA_SIM_PATH, "--bind", kServerIp, "--route", "4"};
        args.insert(args.end(), knobs.begin(), knobs.end());
        // The encoder's chatter is of no use here.
        ASSERT_TRUE(m_Sim.Start(m_Hosts.Server(), args, "")) << "could not start ovidra-sim";
        // "cloud http://IP:PORT" and "camera SID route 4 port P relay R"
        const std::string cloud = std::string("cloud http://") + kServerIp + ":";
        while (m_HttpPort == 0 || m_Sid.empty()) {
            const auto line = m_Sim.ReadLine(60000);
            ASSERT_TRUE(line.has_value()) << "ovidra-sim did not come up";
            if (line->rfind(cloud, 0) == 0) m_HttpPort = std::atoi(line->c_str() + cloud.size());
            char sid[64] = {};
            int route = 0;
            if (std::sscanf(line->c_str(), "camera %63s route %d", sid, &route) == 2 &&
                route == 4 && m_Sid.empty())
                m_Sid = sid;
        }
    }

    // ovidra-cli watch inside the client namespace, on its veth; its own
    // timeout bounds the wait.
    Json::Value Watch(int frames) {
        const std::string errors = m_Home.Dir() + "cli-stderr.txt";
        NamespacedProcess cli;
        Ran ran;
        if (cli.Start(m_Hosts.Client(),
                      {"env",
                       "OVIDRA_ADAPTER=oc0",
                       OVIDRA_CLI_PATH,
                       "--home",
                       m_Home.Dir(),
                       "--adapter",
                       "oc0",
                       "--scheme",
                       "http",
                       "--service-host",
                       "cloud.test",
                       "--connect-to",
                       std::string("cloud.test:80:") + kServerIp + ":" + std::to_string(m_HttpPort),
                       "watch",
                       "demo",
                       "demo1234",
                       m_Sid,
                       "--frames",
                       std::to_string(frames),
                       "--timeout-s",
                       "30"},
                      errors))
            ran = cli.Finish();
        Json::Value out;
        const bool parsed = cloud::ParseJson(ran.output, out);
        EXPECT_EQ(ran.exit_code, 0) << ran.output << "\n" << Sh("tail -n 20 " + errors).output;
        EXPECT_TRUE(parsed) << ran.output;
        return out;
    }

    // The emulator handled the session's packets, and the kernel never had
    // to drop one for want of room (the only loss is the one asked for).
    void ExpectEmulatorCarriedTheSession() {
        if (!m_UsesEmulator) return;
        std::map<std::string, long> count = m_Emulator.Stop();
        std::cout << "[ netns    ] ovidra-linkem: seen " << count["seen"] << " (udp "
                  << count["udp"] << ", tcp " << count["tcp"] << "), dropped " << count["dropped"]
                  << ", delayed " << count["delayed"] << "\n";
        EXPECT_EQ(count["exit_code"], 0);
        EXPECT_GT(count["delayed"], 0);
        EXPECT_GT(count["udp"], 0) << "the punching datagrams did not cross the emulator";
        EXPECT_EQ(count["seen"], count["dropped"] + count["delayed"] + count["flushed"]);
        EXPECT_EQ(count["overruns"], 0);
        EXPECT_EQ(count["verdict_errors"], 0);
        EXPECT_EQ(count.count("queue_dropped"), 1u) << "no kernel counters for the queue";
        EXPECT_EQ(count["queue_dropped"], 0);
        EXPECT_EQ(count["user_dropped"], 0);
    }

    test::TempFolder m_Home;
    Topology m_Hosts;  // torn down last,
    LinkEmulator m_Emulator{m_Home.Dir() + "linkem-stderr.txt"};
    NamespacedProcess m_Sim;  // after the processes inside it have stopped
    bool m_UsesEmulator = false;
    std::string m_Impairment;
    int m_HttpPort = 0;
    std::string m_Sid;
};

constexpr int kFrames = 50;

struct PlayCase {
    const char* what;
    std::vector<std::string> knobs;
    int route;
};

void PrintTo(const PlayCase& c, std::ostream* os) {
    *os << c.what;
}

class NetnsRoute4Plays : public NetnsRoute4, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(NetnsRoute4Plays, AcrossTheRouter) {
    const PlayCase& c = GetParam();
    Bring(c.knobs);
    if (IsSkipped() || HasFatalFailure()) return;
    const Json::Value out = Watch(kFrames);
    EXPECT_EQ(out["route"].asInt(), c.route);
    EXPECT_GE(out["frames"].asInt(), kFrames);
    EXPECT_EQ(out["sid"].asString(), m_Sid);
    EXPECT_GT(out["width"].asInt(), 0);
    ExpectEmulatorCarriedTheSession();
}

INSTANTIATE_TEST_SUITE_P(Hosts, NetnsRoute4Plays,
                         ::testing::Values(
                             // The punch, UDT and its stream all cross the loss and delay.
                             PlayCase{"UdtUnderLossAndDelay", {}, 4},
                             // A camera that never connects by UDT: the default relay, over TCP.
                             PlayCase{"RelayWhenCameraNeverConnects", {"--udt-never-connect"}, 5}),
                         [](const ::testing::TestParamInfo<PlayCase>& info) {
                             return std::string(info.param.what);
                         });

}  // namespace
}  // namespace ovidra
