// The 16-byte punching header around the device-message envelope.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/punching.h"

namespace ovidra::session {
namespace {

// The key is four hex characters, like the header's bytes 12-15 checked below.
constexpr const char* kKey = "a1b2";

// The length of the single `sid` text controls the sealed body size, and the limit test steps it
// to find the largest body.
Json::Value MessageOfText(std::size_t chars) {
    Json::Value m(Json::objectValue);
    m["sid"] = std::string(chars, 'x');
    return m;
}

// Layout: byte 0 is the type, bytes 1-2 hold the little-endian body length, bytes 3-11 are zero,
// and bytes 12-15 are hex characters; the body must open with the same key.
TEST(PunchPacket, HeaderLayoutAndRoundTrip) {
    Json::Value m(Json::objectValue);
    m["sid"] = "0000000000000001";
    m["umac"] = "demo,02-00-00-00-00-01";
    std::vector<std::uint8_t> packet;
    ASSERT_TRUE(SealPunchPacket(PUNCH_HOLE, m, kKey, packet));
    ASSERT_GT(packet.size(), PUNCH_HEADER_BYTES);
    EXPECT_EQ(packet[0], PUNCH_HOLE);
    const int length = packet[1] | (packet[2] << 8);
    EXPECT_EQ(static_cast<std::size_t>(length), packet.size() - PUNCH_HEADER_BYTES);
    for (std::size_t i = 3; i < 12; ++i) EXPECT_EQ(packet[i], 0) << i;
    for (std::size_t i = 12; i < 16; ++i)
        EXPECT_NE(std::string("0123456789abcdef").find(static_cast<char>(packet[i])),
                  std::string::npos);
    Json::Value opened;
    ASSERT_TRUE(OpenPunchPacket(packet, kKey, opened));
    EXPECT_EQ(opened, m);
    // Another key does not open it.
    EXPECT_FALSE(OpenPunchPacket(packet, "ffff", opened));
}

TEST(PunchPacket, LengthsOutside1To1847AreRefused) {
    std::vector<std::uint8_t> good;
    // 1840 hex characters is the largest whole-block message that fits.
    std::size_t chars = 880;
    // The body grows in whole blocks, so the loop steps one character at a time until it hits
    // exactly 1840; eight more characters push past the limit and sealing fails.
    for (; chars < 1000; ++chars) {
        ASSERT_TRUE(SealPunchPacket(PUNCH_ADDRESS, MessageOfText(chars), kKey, good));
        if (good.size() - PUNCH_HEADER_BYTES == 1840) break;
    }
    ASSERT_EQ(good.size() - PUNCH_HEADER_BYTES, 1840u);
    Json::Value opened;
    EXPECT_TRUE(OpenPunchPacket(good, kKey, opened));
    std::vector<std::uint8_t> too_long;
    EXPECT_FALSE(SealPunchPacket(PUNCH_ADDRESS, MessageOfText(chars + 8), kKey, too_long));

    struct Case {
        const char* what;
        int length_field;
        std::size_t hex_bytes;
    };
    // Each datagram is filled with '0' hex characters and differs only in its length field: zero,
    // -16 (0xFFF0), 1848 and 1856 above 1847, and 64 with only 32 body bytes present.
    const Case cases[] = {
        {"zero", 0, 0},
        {"negative", -16, 64},
        {"1848", 1848, 1848},
        {"1856, whole blocks", 1856, 1856},
        {"longer than the datagram", 64, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> d(PUNCH_HEADER_BYTES + c.hex_bytes, '0');
        d[0] = PUNCH_ADDRESS;
        d[1] = static_cast<std::uint8_t>(c.length_field & 0xff);
        d[2] = static_cast<std::uint8_t>((c.length_field >> 8) & 0xff);
        // The zero bytes and 'a' hex characters keep the rest of the header well formed, so only
        // the length field can cause the refusal.
        for (std::size_t i = 3; i < 16; ++i) d[i] = i < 12 ? 0 : 'a';
        EXPECT_FALSE(OpenPunchPacket(d, kKey, opened));
    }
    // Shorter than its header.
    EXPECT_FALSE(
        OpenPunchPacket(std::vector<std::uint8_t>(good.begin(), good.begin() + 10), kKey, opened));
}

// The traversal server's address answer: a port that is not a plain decimal
// 1..65535 (the overflowing ones once wrapped into range) or an address that
// is not dotted IPv4 is refused.
TEST(PunchPacket, AddressAnswerReadsOnlyAPlainPortAndIpv4) {
    struct Case {
        const char* ip;
        const char* port;
        bool accepted;
        std::uint16_t expected_port;
    };
    // Only plain decimals from 1 to 65535 pass; "4294967297" would become 1 if it were cut to 32
    // bits, and here it is refused instead. A sign, a leading space, trailing letters and an empty
    // text are refused too.
    const Case cases[] = {
        {"127.0.0.1", "40001", true, 40001},
        {"10.1.2.3", "1", true, 1},
        {"10.1.2.3", "65535", true, 65535},
        {"10.1.2.3", "0", false, 0},
        {"10.1.2.3", "65536", false, 0},
        {"10.1.2.3", "-1", false, 0},
        {"10.1.2.3", "4294967297", false, 0},  // 2^32 + 1
        {"10.1.2.3", "99999999999999999999", false, 0},
        {"10.1.2.3", "8000x", false, 0},
        {"10.1.2.3", " 8000", false, 0},
        {"10.1.2.3", "", false, 0},
        {"localhost", "8000", false, 0},
        {"10.1.2", "8000", false, 0},
        {"", "8000", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ip) + " port " + c.port);
        Json::Value answer(Json::objectValue);
        answer["ip"] = c.ip;
        answer["port"] = c.port;
        std::uint32_t ip = 0;
        std::uint16_t port = 0;
        EXPECT_EQ(ReadPunchAddress(answer, ip, port), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(port, c.expected_port);
        }
    }
    // A number instead of a text, and no object at all.
    Json::Value number(Json::objectValue);
    number["ip"] = "10.1.2.3";
    number["port"] = 8000;
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    EXPECT_FALSE(ReadPunchAddress(number, ip, port));
    // A bare string instead of an object is refused.
    EXPECT_FALSE(ReadPunchAddress(Json::Value("10.1.2.3:8000"), ip, port));
    // Bytes after an embedded NUL are part of the text, not ignored.
    Json::Value nul(Json::objectValue);
    nul["ip"] = std::string("10.1.2.3\0.9", 11);
    nul["port"] = "8000";
    EXPECT_FALSE(ReadPunchAddress(nul, ip, port));
}

}  // namespace
}  // namespace ovidra::session
