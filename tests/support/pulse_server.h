// A PulseAudio server of the test's own, in user mode, with no hardware: a
// null sink "speaker" (the default sink; its monitor carries what the
// client plays) and a null sink "mic" whose monitor is the default source
// (what a test plays into "mic" is what the client captures). It runs in a
// temporary folder of its own (runtime path, home, socket), and the process
// talks to it through PULSE_SERVER. As root it runs with --system=no and
// accepts the warning.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ovidra::test {

class PulseServer {
public:
    PulseServer() = default;
    ~PulseServer() { Stop(); }
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Starts the server and waits until it accepts connections. False with
    // the reason in Reason() when it cannot run here.
    bool Start() {
        const std::string binary = Find("pulseaudio");
        if (binary.empty()) return Fail("the pulseaudio program is not installed");
        m_Pactl = Find("pactl");
        if (m_Pactl.empty()) return Fail("the pactl program (pulseaudio-utils) is not installed");
        char pattern[] = "/tmp/ovidra-pulse-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return Fail("no temporary folder");
        m_Dir = pattern;
        m_Socket = m_Dir + "/native";
        m_Log = m_Dir + "/pulseaudio.log";
        std::vector<std::string> args = {
            binary,
            "-n",
            "--daemonize=no",
            "--system=no",
            "--exit-idle-time=-1",
            "--disallow-exit",
            "--use-pid-file=no",
            "-F",
            "/dev/null",
            "--log-target=file:" + m_Log,
            "--load=module-native-protocol-unix socket=" + m_Socket + " auth-anonymous=1",
            "--load=module-null-sink sink_name=speaker",
            "--load=module-null-sink sink_name=mic",
        };
        std::vector<std::string> env = {"HOME=" + m_Dir, "XDG_RUNTIME_DIR=" + m_Dir,
                                        "PULSE_RUNTIME_PATH=" + m_Dir,
                                        "XDG_CONFIG_HOME=" + m_Dir + "/config",
                                        "PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
        m_Pid = Spawn(args, env, /*die_with_parent=*/true);
        if (m_Pid <= 0) return Fail("pulseaudio could not be started");
        // Until the socket takes a connection, or the server has gone.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!Accepts()) {
            int status = 0;
            if (waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
                m_Pid = -1;
                return Fail("pulseaudio exited at start: " + LogTail());
            }
            if (std::chrono::steady_clock::now() > deadline)
                return Fail("pulseaudio took no connection within 20 s: " + LogTail());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        setenv("PULSE_SERVER", Server().c_str(), 1);
        // Nothing of the machine's own configuration is read.
        setenv("PULSE_CLIENTCONFIG", "/dev/null", 1);
        if (!Pactl({"set-default-sink", "speaker"}) || !Pactl({"set-default-source", "mic.monitor"}))
            return Fail("pactl could not set the default devices: " + LogTail());
        return true;
    }

    void Stop() {
        if (m_Pid > 0) {
            kill(m_Pid, SIGTERM);
            int status = 0;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (waitpid(m_Pid, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    kill(m_Pid, SIGKILL);
                    waitpid(m_Pid, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            m_Pid = -1;
            unsetenv("PULSE_SERVER");
        }
        if (!m_Dir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(m_Dir, ec);
            m_Dir.clear();
        }
    }

    const std::string& Reason() const { return m_Reason; }
    std::string Server() const { return "unix:" + m_Socket; }

private:
    bool Fail(std::string reason) {
        m_Reason = std::move(reason);
        Stop();
        return false;
    }

    static std::string Find(const char* name) {
        for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
            const std::string path = std::string(dir) + "/" + name;
            if (access(path.c_str(), X_OK) == 0) return path;
        }
        return {};
    }

    // `die_with_parent`: the child gets SIGTERM when this thread ends, so a
    // test process that dies (a sanitizer's halt) leaves no server behind.
    static pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
                       bool die_with_parent = false) {
        std::vector<char*> argv, envp;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        if (die_with_parent) {
            const pid_t parent = getpid();
            const pid_t pid = fork();
            if (pid != 0) return pid;
            // Only async-signal-safe calls from here to the exec.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(127);
            const int null_in = open("/dev/null", O_RDONLY);
            const int null_out = open("/dev/null", O_WRONLY);
            dup2(null_in, STDIN_FILENO);
            dup2(null_out, STDOUT_FILENO);
            dup2(null_out, STDERR_FILENO);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0 ? pid : -1;
    }

    bool Accepts() const {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_Socket.c_str(), sizeof(address.sun_path) - 1);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        close(fd);
        return ok;
    }

    bool Pactl(const std::vector<std::string>& command) const {
        std::vector<std::string> args = {m_Pactl, "--server=" + Server()};
        args.insert(args.end(), command.begin(), command.end());
        const pid_t pid = Spawn(args, {"HOME=" + m_Dir, "PULSE_CLIENTCONFIG=/dev/null"});
        if (pid <= 0) return false;
        int status = 0;
        if (waitpid(pid, &status, 0) != pid) return false;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::string LogTail() const {
        std::ifstream in(m_Log);
        std::stringstream text;
        text << in.rdbuf();
        std::string all = text.str();
        if (all.size() > 600) all = all.substr(all.size() - 600);
        return all.empty() ? "(no log)" : all;
    }

    pid_t m_Pid = -1;
    std::string m_Dir, m_Socket, m_Log, m_Pactl, m_Reason;
};

}  // namespace ovidra::test
