// LAN discovery: the answer layout, and real probes and answers over
// loopback against the stand-in responder (127.0.0.1/255.0.0.0, so the
// probes go to 127.255.255.255 and nowhere else).
#include "devices/lan_discovery.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "sim/lan_responder.h"

namespace ovidra::devices {
namespace {

constexpr const char* kLoopbackIp = "127.0.0.1";
constexpr const char* kLoopbackMask = "255.0.0.0";

// An answer with each field written at its offset, NUL-padded.
std::string Answer(const std::string& id, const std::string& ip, const std::string& mac,
                   std::size_t size = 52) {
    // Layout used by every answer: byte 0 is 0x0F, id in bytes 1-16, IP in 17-32, MAC text in
    // 33-44, port bytes at 50-51. The buffer is built at 52 bytes at least, then cut to `size`, so
    // 51 drops the last port byte. Each replace swaps in exactly as many bytes as it removes, so
    // the length never changes.
    std::string bytes(std::max<std::size_t>(size, 52), '\0');
    bytes[0] = 0x0F;
    bytes.replace(1, std::min<std::size_t>(id.size(), 16), id.substr(0, 16));
    bytes.replace(17, std::min<std::size_t>(ip.size(), 16), ip.substr(0, 16));
    bytes.replace(33, std::min<std::size_t>(mac.size(), 12), mac.substr(0, 12));
    bytes[45] = 'x';  // unused bytes carry noise
    bytes[50] = 0x1F;
    bytes[51] = 0x40;
    bytes.resize(size);
    return bytes;
}

// Copies the two bytes into the integer in the order they arrived, with no byte-order conversion.
// The parser is expected to store the port the same raw way; for example, 0x1F, 0x40 gives 0x401F
// on a little-endian host.
uint16_t PortAsArrived(unsigned char first, unsigned char second) {
    const unsigned char bytes[2] = {first, second};
    uint16_t port = 0;
    std::memcpy(&port, bytes, 2);
    return port;
}

TEST(LanAnswer, ParseTable) {
    struct Case {
        const char* what;
        std::string bytes;
        bool accepted;
        const char* id;
        const char* ip;
        const char* mac;
    };
    std::string with_tail = Answer("ab12", "10.1.2.3", "a1b2c3d4e5f6");
    // Bytes 5-7 become NUL, 'z', 'z', so the id field reads "ab12" and stops at the NUL.
    with_tail.replace(5, 3, std::string("\0zz", 3));  // text after the NUL is not read
    // Each case gives the bytes, whether they are accepted, and the expected id, IP and MAC. An
    // accepted MAC gets a colon after each pair and keeps its letter case. Anything under 52 bytes
    // is refused, including a single 0x0E byte, the probe's own marker.
    const Case cases[] = {
        {"exact length", Answer("3f9a2c71d04e8b15", "192.168.1.20", "001A2B3C4D5E"), true,
         "3f9a2c71d04e8b15", "192.168.1.20", "00:1A:2B:3C:4D:5E"},
        {"longer datagram", Answer("cam", "10.0.0.7", "0a0b0c0d0e0f", 300), true, "cam", "10.0.0.7",
         "0a:0b:0c:0d:0e:0f"},
        {"garbage after the NUL", with_tail, true, "ab12", "10.1.2.3", "a1:b2:c3:d4:e5:f6"},
        {"one byte short", Answer("cam", "10.0.0.7", "0a0b0c0d0e0f", 51), false, "", "", ""},
        {"own probe", std::string(1, '\x0E'), false, "", "", ""},
        {"empty", "", false, "", "", ""},
        {"empty device id", Answer("", "10.0.0.7", "0a0b0c0d0e0f"), false, "", "", ""},
        // 16 characters fill the IP field with no NUL, and no address is that long.
        {"ip field full", Answer("cam", "1234567890123456", "0a0b0c0d0e0f"), false, "", "", ""},
        {"ip not dotted", Answer("cam", "camera.local", "0a0b0c0d0e0f"), false, "", "", ""},
        {"mac short", Answer("cam", "10.0.0.7", "0a0b0c0d0e"), false, "", "", ""},
        {"mac not hex", Answer("cam", "10.0.0.7", "0a0b0c0d0e0g"), false, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LanDevice device;
        ASSERT_EQ(ParseLanAnswer(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                 c.bytes.size(), device),
                  c.accepted);
        if (!c.accepted) continue;
        EXPECT_EQ(device.device_id, c.id);
        EXPECT_EQ(device.ip, c.ip);
        EXPECT_EQ(device.mac, c.mac);
        EXPECT_EQ(device.port, PortAsArrived(0x1F, 0x40));
    }
}

TEST(LanAnswer, DeviceIdFillingItsFieldStopsAtTheField) {
    // No NUL between the id and the IP: the id is the 16 bytes, not more.
    std::string bytes = Answer("0123456789abcdef", "1.2.3.4", "000000000000");
    LanDevice device;
    ASSERT_TRUE(
        ParseLanAnswer(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), device));
    EXPECT_EQ(device.device_id, "0123456789abcdef");
    EXPECT_EQ(device.ip, "1.2.3.4");
}

TEST(LanAnswer, BroadcastAddress) {
    struct Case {
        const char* ip;
        const char* mask;
        const char* broadcast;  // null: refused
    };
    const Case cases[] = {
        {"127.0.0.1", "255.0.0.0", "127.255.255.255"},
        {"192.168.1.20", "255.255.255.0", "192.168.1.255"},
        {"10.20.30.40", "255.255.240.0", "10.20.31.255"},
        {"", "255.0.0.0", nullptr},
        {"127.0.0.1", "", nullptr},
        {"localhost", "255.0.0.0", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ip);
        uint32_t broadcast = 0;
        ASSERT_EQ(LanBroadcastAddress(c.ip, c.mask, broadcast), c.broadcast != nullptr);
        if (c.broadcast == nullptr) continue;
        char text[INET_ADDRSTRLEN];
        ASSERT_NE(inet_ntop(AF_INET, &broadcast, text, sizeof(text)), nullptr);
        EXPECT_STREQ(text, c.broadcast);
    }
}

// A table with cameras and a responder on a port of this test's own.
class LanDiscovery : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system pick a free port, so parallel runs do not collide.
        ASSERT_TRUE(m_Responder.Start(0));
        m_Port = m_Responder.Port();
        ASSERT_NE(m_Port, 0);
    }
    // Puts a camera with only a sid into the table and returns the table's own object.
    Camera* AddCamera(const std::string& sid) {
        CameraRecord record;
        record.sid = sid;
        bool appended = false;
        return m_Table.FindOrAppend(record, appended);
    }

    sim::LanResponder m_Responder;
    uint16_t m_Port = 0;
    CameraTable m_Table;
};

// Each camera answers twice with an upper-cased id, yet each device is listed once, in arrival
// order, with the id as it arrived. Every camera is marked on the LAN under its lower-case sid.
TEST_F(LanDiscovery, UpperCaseAnswersMarkLowerCaseSidsOnce) {
    m_Responder.SetCameras({{"3f9a2c71d04e8b15", "127.0.0.1", "001A2B3C4D5E", 8000},
                            {"a70e5b2d9c18f364", "127.0.0.2", "0a0b0c0d0e0f", 554}});
    m_Responder.SetUpperCaseIds(true);
    m_Responder.SetAnswerTwice(true);
    // Refused on the way: a short answer; accepted: a long one.
    m_Responder.AddRawAnswer(Answer("deadbeef00000000", "127.0.0.3", "111111111111", 51));
    m_Responder.AddRawAnswer(Answer("0b93f6a24c7de158", "127.0.0.4", "222222222222", 80));

    Camera* living = AddCamera("3f9a2c71d04e8b15");
    Camera* door = AddCamera("a70e5b2d9c18f364");
    Camera* yard = AddCamera("0b93f6a24c7de158");
    Camera* away = AddCamera("deadbeef00000000");
    away->m_OnLan.store(1);  // from an earlier discovery

    ASSERT_TRUE(StartLanDiscovery(m_Table, kLoopbackIp, kLoopbackMask, m_Port));
    FinishLanDiscovery(m_Table);

    // At least one probe round is sent, and no more than 20.
    EXPECT_GE(m_Responder.ProbeCount(), 1);
    EXPECT_LE(m_Responder.ProbeCount(), 20);
    const std::vector<LanDevice> devices = m_Table.LanDevices();
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].device_id, "3F9A2C71D04E8B15");
    EXPECT_EQ(devices[1].device_id, "A70E5B2D9C18F364");
    EXPECT_EQ(devices[2].device_id, "0b93f6a24c7de158");

    EXPECT_EQ(living->m_OnLan.load(), 1);
    EXPECT_EQ(living->LanIp(), "127.0.0.1");
    EXPECT_EQ(living->LanMac(), "00:1A:2B:3C:4D:5E");
    // The responder sends 8000 high byte first, and the port is kept as those bytes arrived.
    EXPECT_EQ(living->m_LanPort.load(), PortAsArrived(8000 >> 8, 8000 & 0xFF));
    EXPECT_EQ(door->m_OnLan.load(), 1);
    EXPECT_EQ(door->LanIp(), "127.0.0.2");
    EXPECT_EQ(door->LanMac(), "0a:0b:0c:0d:0e:0f");
    EXPECT_EQ(door->m_LanPort.load(), PortAsArrived(554 >> 8, 554 & 0xFF));
    EXPECT_EQ(yard->m_OnLan.load(), 1);
    EXPECT_EQ(yard->LanMac(), "22:22:22:22:22:22");
    EXPECT_EQ(away->m_OnLan.load(), 0);
}

// Every datagram of a round is read: junk arriving first hides no answer.
TEST_F(LanDiscovery, JunkDatagramsHideNoAnswer) {
    m_Responder.SetCameras({{"3f9a2c71d04e8b15", "127.0.0.1", "001A2B3C4D5E", 8000},
                            {"a70e5b2d9c18f364", "127.0.0.2", "0a0b0c0d0e0f", 554}});
    // 25 junk datagrams reach the socket before the real answers.
    m_Responder.SetJunkFirst(25);
    Camera* living = AddCamera("3f9a2c71d04e8b15");
    Camera* door = AddCamera("a70e5b2d9c18f364");
    ASSERT_TRUE(StartLanDiscovery(m_Table, kLoopbackIp, kLoopbackMask, m_Port));
    FinishLanDiscovery(m_Table);
    ASSERT_GE(m_Responder.ProbeCount(), 1);
    EXPECT_EQ(m_Table.LanDevices().size(), 2u);
    EXPECT_EQ(living->m_OnLan.load(), 1);
    EXPECT_EQ(door->m_OnLan.load(), 1);
}

// An empty IP or mask sends no probe, but finishing still clears the earlier marks and leaves no
// heard devices. The result of StartLanDiscovery is not checked in this test.
TEST_F(LanDiscovery, NoLocalAddressSendsNothing) {
    m_Responder.SetCameras({{"3f9a2c71d04e8b15", "127.0.0.1", "001A2B3C4D5E", 8000}});
    Camera* camera = AddCamera("3f9a2c71d04e8b15");
    struct Case {
        const char* ip;
        const char* mask;
    };
    for (const Case& c : {Case{"", ""}, Case{"", kLoopbackMask}, Case{kLoopbackIp, ""}}) {
        camera->m_OnLan.store(1);
        StartLanDiscovery(m_Table, c.ip, c.mask, m_Port);
        FinishLanDiscovery(m_Table);
        EXPECT_EQ(camera->m_OnLan.load(), 0);
        EXPECT_TRUE(m_Table.LanDevices().empty());
    }
    EXPECT_EQ(m_Responder.ProbeCount(), 0);
}

TEST_F(LanDiscovery, RestartDropsTheEarlierRunAndItsResults) {
    m_Responder.SetCameras({{"1111111111111111", "127.0.0.1", "111111111111", 1}});
    Camera* first = AddCamera("1111111111111111");
    Camera* second = AddCamera("2222222222222222");
    ASSERT_TRUE(StartLanDiscovery(m_Table, kLoopbackIp, kLoopbackMask, m_Port));
    m_Responder.SetCameras({{"2222222222222222", "127.0.0.1", "222222222222", 2}});
    // The second start drops the first run, including anything it may already have heard from the
    // first responder setting.
    ASSERT_TRUE(StartLanDiscovery(m_Table, kLoopbackIp, kLoopbackMask, m_Port));
    FinishLanDiscovery(m_Table);
    EXPECT_EQ(first->m_OnLan.load(), 0);
    EXPECT_EQ(second->m_OnLan.load(), 1);
    ASSERT_EQ(m_Table.LanDevices().size(), 1u);

    // Finishing again without a run keeps the marks of the last results.
    FinishLanDiscovery(m_Table);
    EXPECT_EQ(second->m_OnLan.load(), 1);
}

TEST_F(LanDiscovery, AbandonedRunDropsWhatItHeardAndKeepsEveryMark) {
    m_Responder.SetCameras({{"3f9a2c71d04e8b15", "127.0.0.1", "001A2B3C4D5E", 8000}});
    Camera* heard = AddCamera("3f9a2c71d04e8b15");
    Camera* earlier = AddCamera("a70e5b2d9c18f364");
    ASSERT_TRUE(earlier->SetLan("127.0.0.9", "0a:0b:0c:0d:0e:0f", 554));
    earlier->m_OnLan.store(1);  // from an earlier discovery
    ASSERT_TRUE(StartLanDiscovery(m_Table, kLoopbackIp, kLoopbackMask, m_Port));
    // Polls every 5 ms, for at most 20 s, until the running discovery has heard the responder.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (m_Table.LanDevices().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(m_Table.LanDevices().empty()) << "the responder's answer never came";

    // Abandoning drops what the run heard. The heard camera was never marked, because marks are
    // only set when a run finishes, and the earlier camera keeps its mark and LAN IP.
    AbandonLanDiscovery(m_Table);
    EXPECT_TRUE(m_Table.LanDevices().empty());
    EXPECT_EQ(heard->m_OnLan.load(), 0);
    EXPECT_EQ(heard->LanIp(), "");
    EXPECT_EQ(earlier->m_OnLan.load(), 1);
    EXPECT_EQ(earlier->LanIp(), "127.0.0.9");
}

TEST_F(LanDiscovery, TableEndsARunningDiscovery) {
    m_Responder.SetCameras({{"3f9a2c71d04e8b15", "127.0.0.1", "001A2B3C4D5E", 8000}});
    // The table is on the heap so it can be destroyed while its discovery is still running.
    auto table = std::make_unique<CameraTable>();
    ASSERT_TRUE(StartLanDiscovery(*table, kLoopbackIp, kLoopbackMask, m_Port));
    // Joins both threads before the lists go: an unjoined thread would end
    // the process, a late write would land in freed memory (ASan).
    table.reset();
}

}  // namespace
}  // namespace ovidra::devices
