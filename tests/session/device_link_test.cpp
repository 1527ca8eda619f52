// Sends on a device link against a peer that stops reading: the link's send
// bound ends the wait, so a shared sender is never held for good.
#include "session/device_link.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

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

}  // namespace
}  // namespace ovidra::session
