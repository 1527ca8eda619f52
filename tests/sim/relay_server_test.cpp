// The stand-in relay as a plain TCP forwarder, against a target written here.
#include "sim/relay_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "sim/device_packets.h"
#include "sim/wire.h"

namespace ovidra::sim::test {
namespace {

using device::IoStatus;

constexpr int WAIT_MS = 20000;  // generous: only a failing test waits it out

// A target that accepts connections and either echoes what it reads or
// greets and hangs up.
class Target {
public:
    // Echo mirrors bytes back and records the client's hang-up. GreetAndClose writes "bye" and
    // closes at once, which exercises the target-to-client close path.
    enum class Mode { Echo, GreetAndClose };

    // ListenLoopback with port 0 reports the chosen port through m_Port. The thread is started
    // only after the listener exists, because Run reads it.
    explicit Target(Mode mode) : m_Mode(mode) {
        m_Listener = device::ListenLoopback(0, 4, m_Port);
        m_Thread = std::thread([this] { Run(); });
    }
    ~Target() {
        // Setting m_Stop first lets the 50 ms poll loop and the m_Stop-aware I/O helpers return,
        // so join does not hang.
        m_Stop = true;
        m_Thread.join();
        if (m_Listener >= 0) close(m_Listener);
    }

    uint16_t Port() const { return m_Port; }
    int Accepted() const { return m_Accepted.load(); }
    bool PeerClosed() const { return m_PeerClosed.load(); }

private:
    void Run() {
        while (!m_Stop) {
            pollfd entry{m_Listener, POLLIN, 0};
            if (poll(&entry, 1, 50) <= 0) continue;
            int fd = accept4(m_Listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++m_Accepted;
            if (m_Mode == Mode::GreetAndClose) {
                // Connections are served one at a time: the next accept waits until this one's
                // handling returns.
                device::WriteAll(fd, "bye", m_Stop, WAIT_MS);
            } else {
                Echo(fd);
            }
            close(fd);
        }
    }

    void Echo(int fd) {
        char buffer[8192];
        while (!m_Stop) {
            // Blocks for at least one byte, then takes whatever else is already queued without
            // waiting, so each echoed chunk is at most 8192 bytes. Closed is recorded so tests can
            // see a client's hang-up pass through the relay.
            IoStatus status = device::ReadExact(fd, buffer, 1, m_Stop);
            if (status == IoStatus::Closed) m_PeerClosed = true;
            if (status != IoStatus::Ok) return;
            ssize_t more = recv(fd, buffer + 1, sizeof(buffer) - 1, MSG_DONTWAIT);
            size_t length = 1 + (more > 0 ? static_cast<size_t>(more) : 0);
            if (device::WriteAll(fd, std::string_view(buffer, length), m_Stop) != IoStatus::Ok) {
                return;
            }
        }
    }

    const Mode m_Mode;
    int m_Listener = -1;
    uint16_t m_Port = 0;
    std::atomic<bool> m_Stop{false};
    std::atomic<int> m_Accepted{0};
    std::atomic<bool> m_PeerClosed{false};
    std::thread m_Thread;
};

// Polls the condition every 10 ms until it holds or WAIT_MS has passed.
bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class Client {
public:
    // m_Stop is declared before m_Fd, so it is constructed before ConnectTcp uses it in m_Fd's
    // initializer.
    explicit Client(uint16_t port) : m_Fd(device::ConnectTcp("127.0.0.1", port, WAIT_MS, m_Stop)) {}
    ~Client() { Close(); }
    bool Connected() const { return m_Fd >= 0; }
    void Close() {
        if (m_Fd >= 0) close(m_Fd);
        m_Fd = -1;
    }
    bool Send(std::string_view bytes) {
        return device::WriteAll(m_Fd, bytes, m_Stop, WAIT_MS) == IoStatus::Ok;
    }
    // ReadExact fills exactly length bytes or reports Closed or TimedOut.
    IoStatus Read(std::string& out, size_t length, int timeout_ms = WAIT_MS) {
        out.assign(length, '\0');
        return device::ReadExact(m_Fd, out.data(), length, m_Stop, timeout_ms);
    }
    // True when the next read finds the connection closed.
    bool SeesClose() {
        std::string byte;
        return Read(byte, 1) == IoStatus::Closed;
    }

private:
    std::atomic<bool> m_Stop{false};
    int m_Fd = -1;
};

TEST(SimRelay, ForwardsBytesBothWaysUnchanged) {
    Target target(Target::Mode::Echo);
    RelayServer relay("127.0.0.1", target.Port());
    ASSERT_TRUE(relay.Start());
    Client client(relay.Port());
    ASSERT_TRUE(client.Connected());
    // More than the relay's buffer, with every byte value.
    const std::string sent = wire::RandomText(300000, wire::ALNUM_ALPHABET) + std::string(1, '\0') +
                             std::string("\xff\x80\x01", 3);
    std::string echoed;
    // Sending runs on its own thread because the echo returns while sending is still going on.
    // Writing 300000 bytes without reading could fill the socket buffers both ways and stall.
    std::thread writer([&] { EXPECT_TRUE(client.Send(sent)); });
    ASSERT_EQ(client.Read(echoed, sent.size()), IoStatus::Ok);
    writer.join();
    EXPECT_EQ(echoed, sent);
    const auto size = static_cast<int64_t>(sent.size());
    // The relay counts a chunk just after handing it on.
    EXPECT_TRUE(WaitFor([&] { return relay.BytesFromTarget() == size; }));
    EXPECT_EQ(relay.BytesToTarget(), size);
    EXPECT_EQ(relay.ForwardedCount(), 1);

    // The client's hang-up reaches the target.
    client.Close();
    EXPECT_TRUE(WaitFor([&] { return target.PeerClosed(); }));
}

TEST(SimRelay, TheTargetsLastWordsAndHangUpReachTheClient) {
    Target target(Target::Mode::GreetAndClose);
    RelayServer relay("127.0.0.1", target.Port());
    ASSERT_TRUE(relay.Start());
    Client client(relay.Port());
    ASSERT_TRUE(client.Connected());
    std::string greeting;
    ASSERT_EQ(client.Read(greeting, 3), IoStatus::Ok);
    EXPECT_EQ(greeting, "bye");
    EXPECT_TRUE(client.SeesClose());
}

TEST(SimRelay, KnobsAndUnreachableTargets) {
    Target target(Target::Mode::Echo);
    RelayServer relay("127.0.0.1", target.Port());
    ASSERT_TRUE(relay.Start());

    // With refuse set, the relay accepts the client and then closes it. With hold set, it accepts
    // but passes nothing on, so a 300 ms read times out. Accepted staying 0 shows neither mode
    // reached the target, while ConnectionCount counts both clients.
    relay.Knobs().refuse = true;
    {
        Client client(relay.Port());
        ASSERT_TRUE(client.Connected());
        EXPECT_TRUE(client.SeesClose());
    }
    relay.Knobs().refuse = false;

    relay.Knobs().hold = true;
    Client held(relay.Port());
    ASSERT_TRUE(held.Connected());
    ASSERT_TRUE(held.Send("hello"));
    std::string nothing;
    EXPECT_EQ(held.Read(nothing, 1, 300), IoStatus::TimedOut);
    relay.Knobs().hold = false;
    EXPECT_EQ(target.Accepted(), 0);
    EXPECT_EQ(relay.ConnectionCount(), 2);

    // A target with nothing listening: the client is let go.
    uint16_t closed_port = 0;
    // Binding port 0 and then closing the listener gives a port that very likely has nothing
    // listening on it.
    int probe = device::ListenLoopback(0, 1, closed_port);
    ASSERT_GE(probe, 0);
    close(probe);
    relay.SetTarget("127.0.0.1", closed_port);
    {
        Client client(relay.Port());
        ASSERT_TRUE(client.Connected());
        EXPECT_TRUE(client.SeesClose());
    }
    // Still 0: in this test every client was refused, held, or aimed at an unreachable target.
    EXPECT_EQ(relay.ForwardedCount(), 0);

    // Stop ends the held link too.
    relay.Stop();
    // Stop also closes the connection that was still being held.
    EXPECT_TRUE(held.SeesClose());
}

TEST(SimRelay, OnlyForwardsToLoopback) {
    RelayServer relay("192.0.2.1", 80);
    EXPECT_FALSE(relay.Start());
    RelayServer garbage("not an address", 80);
    EXPECT_FALSE(garbage.Start());
}

}  // namespace
}  // namespace ovidra::sim::test
