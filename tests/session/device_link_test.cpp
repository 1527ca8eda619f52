// Sends on a device link against a peer that stops reading: the link's send
// bound ends the wait, so a shared sender is never held for good. A hidden
// stream's receive linger: bytes that came meanwhile are all read after it,
// and switching it off or shutting the link down ends it at once. The
// read-ahead: whatever has come is taken in one call, and every byte is
// handed on once, in order, however the peer's sends and the reads fall.
#include "session/device_link.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <span>
#include <thread>
#include <vector>

#include "session/framing_loop.h"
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
            const std::uint8_t* view = nullptr;
            result = m_Link->Peek(got.size(), 20000, view);
            if (result == platform::IoResult::Done) got.assign(view, view + got.size());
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

std::vector<std::uint8_t> Counting(std::size_t bytes, std::size_t from = 0) {
    std::vector<std::uint8_t> v(bytes);
    for (std::size_t i = 0; i < bytes; ++i) v[i] = static_cast<std::uint8_t>((from + i) * 7 + 3);
    return v;
}

TEST_F(DeviceLinkSendTest, ReadAheadHandsOnEveryByteOnceInOrder) {
    const std::vector<std::uint8_t> all = Counting(400);
    auto send = [&](std::size_t from, std::size_t bytes) {
        ASSERT_EQ(::send(m_Peer.Get(), all.data() + from, bytes, 0), static_cast<ssize_t>(bytes));
    };
    const std::uint8_t* view = nullptr;
    send(0, 100);
    ASSERT_EQ(m_Link->Peek(60, 20000, view), platform::IoResult::Done);
    EXPECT_TRUE(std::equal(view, view + 60, all.begin()));
    m_Link->Take(60);
    // Taken bytes stay in place until the next receive.
    EXPECT_TRUE(std::equal(view, view + 60, all.begin()));
    // 40 left, 80 asked: the rest moves to the front and more comes behind it.
    send(100, 100);
    ASSERT_EQ(m_Link->Peek(80, 20000, view), platform::IoResult::Done);
    EXPECT_TRUE(std::equal(view, view + 80, all.begin() + 60));
    m_Link->Take(80);
    // One receive took the rest: it is handed on without another.
    send(200, 200);
    ASSERT_EQ(m_Link->Peek(100, 20000, view), platform::IoResult::Done);
    EXPECT_TRUE(std::equal(view, view + 100, all.begin() + 140));
    m_Link->Take(100);
    ASSERT_EQ(m_Link->Peek(160, 20000, view), platform::IoResult::Done);
    EXPECT_TRUE(std::equal(view, view + 160, all.begin() + 240));
    m_Link->Take(160);
    EXPECT_EQ(m_Link->TakeReceivedBytes(), 400u);
    // More than the buffer holds is refused, nothing taken.
    EXPECT_EQ(m_Link->Peek(DeviceLink::READ_AHEAD_BYTES + 1, 200, view),
              platform::IoResult::Failed);
    EXPECT_EQ(m_Link->Peek(1, 200, view), platform::IoResult::TimedOut);
}

// A link over bytes in memory that counts its receive calls.
class MemoryLink final : public DeviceLink {
public:
    explicit MemoryLink(std::vector<std::uint8_t> bytes) : m_Bytes(std::move(bytes)) {}
    Transport Kind() const override { return Transport::Tcp; }
    bool Usable() const override { return true; }
    int Receives() const { return m_Receives; }

protected:
    platform::IoResult SendRaw(const void*, std::size_t, int) override {
        return platform::IoResult::Done;
    }
    platform::IoResult ReceiveSome(void* data, std::size_t capacity, int,
                                   std::size_t& got) override {
        ++m_Receives;
        if (m_At == m_Bytes.size()) return platform::IoResult::Failed;
        got = std::min(capacity, m_Bytes.size() - m_At);
        std::memcpy(data, m_Bytes.data() + m_At, got);
        m_At += got;
        return platform::IoResult::Done;
    }

private:
    std::vector<std::uint8_t> m_Bytes;
    std::size_t m_At = 0;
    int m_Receives = 0;
};

TEST(DeviceLinkReadAheadTest, ABurstOfPacketsIsFramedWithAFewReceivesEachWholeAndInPlace) {
    // Video packets of varying size, some straddling the buffer's end.
    std::vector<std::vector<std::uint8_t>> packets;
    std::vector<std::uint8_t> stream;
    for (std::size_t i = 0; i < 300; ++i) {
        const std::size_t payload = 1 + (i * 389) % MAX_VIDEO_PAYLOAD_BYTES;
        std::vector<std::uint8_t> p = Counting(VIDEO_HEADER_BYTES + payload, i);
        p[0] = FLAG_DEVICE_VIDEO_STREAM;
        p[1] = static_cast<std::uint8_t>(payload & 0xff);
        p[2] = static_cast<std::uint8_t>(payload >> 8);
        stream.insert(stream.end(), p.begin(), p.end());
        packets.push_back(std::move(p));
    }
    MemoryLink link(stream);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        PacketPrefix prefix;
        std::span<const std::uint8_t> packet;
        ASSERT_EQ(ReadPacket(link, prefix, packet, 20000), ReadResult::Packet);
        ASSERT_TRUE(std::equal(packet.begin(), packet.end(), packets[i].begin(), packets[i].end()));
    }
    // Without the read-ahead: two receives a packet.
    EXPECT_LE(link.Receives(),
              static_cast<int>(stream.size() / (DeviceLink::READ_AHEAD_BYTES - PACKET_BUFFER_BYTES)) +
                  1);
    PacketPrefix prefix;
    std::span<const std::uint8_t> packet;
    EXPECT_EQ(ReadPacket(link, prefix, packet, 20000), ReadResult::LinkFailed);
}

}  // namespace
}  // namespace ovidra::session
