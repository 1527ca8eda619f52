// Sends on a device link against a peer that stops reading: the link's send
// bound ends the wait, so a shared sender is never held for good. A hidden
// stream's receive linger: bytes that came meanwhile are all read after it,
// and switching it off or shutting the link down ends it at once.
#include "session/device_link.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/live_support.h"

namespace ovidra::session {
namespace {

class DeviceLinkSendTest : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
        m_Link = MakeTcpLink(platform::UniqueFd(fds[0]));
        m_Peer = platform::UniqueFd(fds[1]);
    }

    std::unique_ptr<DeviceLink> m_Link;
    platform::UniqueFd m_Peer;
    // Far more than any socket buffer holds.
    std::vector<std::uint8_t> m_Big = std::vector<std::uint8_t>(16 << 20, 0x5a);
};

TEST_F(DeviceLinkSendTest, PeerThatStopsReadingEndsTheSendAfterTheBound) {
    m_Link->SetSendIdleTimeout(300);
    EXPECT_EQ(m_Link->SendWhole(m_Big.data(), m_Big.size()), platform::IoResult::TimedOut);
}

TEST_F(DeviceLinkSendTest, PeerThatKeepsReadingGetsEverything) {
    // The bound is on each silence, not on the whole send.
    m_Link->SetSendIdleTimeout(10000);
    std::atomic<std::size_t> received{0};
    std::thread reader([&] {
        std::vector<std::uint8_t> buffer(1 << 16);
        while (received.load() < m_Big.size()) {
            const ssize_t n = ::recv(m_Peer.Get(), buffer.data(), buffer.size(), 0);
            if (n > 0) received += static_cast<std::size_t>(n);
            else if (n == 0) break;
            else std::this_thread::yield();
        }
    });
    EXPECT_EQ(m_Link->SendWhole(m_Big.data(), m_Big.size()), platform::IoResult::Done);
    reader.join();
    EXPECT_EQ(received.load(), m_Big.size());
}

TEST_F(DeviceLinkSendTest, AReceiveLingerEndsWhenSwitchedOffOrAtShutdown) {
    using namespace std::chrono_literals;
    enum class End { SwitchedOff, Shutdown };
    for (End end : {End::SwitchedOff, End::Shutdown}) {
        SCOPED_TRACE(end == End::SwitchedOff ? "switched off" : "shut down");
        SetUp();
        // An hour: only the switch or the shutdown can end it within the test.
        m_Link->SetReceiveLingerMs(3600 * 1000);
        std::atomic<bool> done{false};
        platform::IoResult result = platform::IoResult::Failed;
        std::vector<std::uint8_t> got(6);
        std::thread reader([&] {
            result = m_Link->ReceiveExact(got.data(), got.size(), 20000);
            done = true;
        });
        // The socket is dry: the reader lingers; what comes now waits.
        ASSERT_TRUE(test::WaitFor([&] { return m_Link->ReceiveLingersBegun() == 1; }, 20s));
        const std::uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
        ASSERT_EQ(::send(m_Peer.Get(), bytes, 3, 0), 3);
        ASSERT_EQ(::send(m_Peer.Get(), bytes + 3, 3, 0), 3);
        if (end == End::SwitchedOff)
            m_Link->SetReceiveLingerMs(0);
        else
            m_Link->Shutdown();
        EXPECT_TRUE(test::WaitFor([&] { return done.load(); }, 20s));
        m_Link->Shutdown();  // frees a reader the switch failed to wake
        reader.join();
        if (end == End::SwitchedOff) {
            EXPECT_EQ(result, platform::IoResult::Done);
            EXPECT_EQ(got, std::vector<std::uint8_t>(bytes, bytes + 6));
        } else {
            EXPECT_EQ(result, platform::IoResult::Stopped);
        }
    }
}

}  // namespace
}  // namespace ovidra::session
