// Header layouts of the device stream, read from and written to fixed bytes.
#include "session/packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace ovidra::session {
namespace {

// A video header with every unread byte set, so a parser that reads one of
// them, or a field at the wrong offset, shows.
const std::uint8_t kVideoBytes[VIDEO_HEADER_BYTES] = {
    0x46,                    // flag 70
    0x5F, 0x05,              // length 1375
    0xFF,                    // frame flags: bit 0 set (P) and every other bit
    0xAA,                    // not read
    0x78, 0x56, 0x34, 0x12,  // FrameSession
    0xEE, 0xEE, 0xEE, 0xEE,  // not read
    0x01, 0x02, 0x03, 0xF4,  // time stamp
    0x05, 0x00,              // packet count 5
    0x02, 0x00,              // index 2
    0xDD, 0xDD, 0xDD, 0xDD,  // not read
};

// Audio header bytes: flag 0x5B (91), length 0x00 0x04 read little-endian as 0x0400 = 1024, four
// 0xCC bytes the parser skips and the writer zeroes, then a timestamp read little-endian as
// 0x40302010.
const std::uint8_t kAudioBytes[AUDIO_HEADER_BYTES] = {
    0x5B, 0x00, 0x04, 0xCC, 0xCC, 0xCC, 0xCC, 0x10, 0x20, 0x30, 0x40,
};

// Message header bytes: flag 0x32 (50), length 0x50 0x00 = 80, the four key-suffix characters
// compared below as "0f3c", and a trailing zero byte that the writer reproduces unchanged.
const std::uint8_t kMessageBytes[DEVICE_MESSAGE_HEADER_BYTES] = {
    0x32, 0x50, 0x00, '0', 'f', '3', 'c', 0x00,
};

// Each field is read little-endian at a fixed offset: bytes 1-2 (0x5F, 0x05) give 0x055F = 1375,
// bytes 5-8 give 0x12345678, and bytes 13-16 give 0xF4030201.
TEST(SessionPacketHeaders, VideoHeaderFieldsAtTheirOffsets) {
    VideoHeader h;
    ASSERT_TRUE(ParseVideoHeader(kVideoBytes, h));
    EXPECT_EQ(h.length, 1375);
    EXPECT_TRUE(h.predicted);
    EXPECT_EQ(h.frame_session, 0x12345678u);
    EXPECT_EQ(h.timestamp, 0xF4030201u);
    EXPECT_EQ(h.packet_count, 5);
    EXPECT_EQ(h.packet_index, 2);

    // Only bit 0 tells the frame kind; counts are signed.
    std::uint8_t bytes[VIDEO_HEADER_BYTES];
    std::memcpy(bytes, kVideoBytes, sizeof(bytes));
    // 0xFE clears only bit 0 while every other flag bit stays set, so `predicted` must turn false.
    bytes[3] = 0xFE;
    // Bytes 17-18 become 0xFFFF, read as a signed 16-bit count of -1; bytes 19-20 become 0x8000,
    // the smallest signed value, -32768.
    bytes[17] = 0xFF;
    bytes[18] = 0xFF;
    bytes[19] = 0x00;
    bytes[20] = 0x80;
    ASSERT_TRUE(ParseVideoHeader(bytes, h));
    EXPECT_FALSE(h.predicted);
    EXPECT_EQ(h.packet_count, -1);
    EXPECT_EQ(h.packet_index, -32768);
}

// Shifts 0 to 7 put the header at every offset within eight bytes, so a parser that loaded
// multi-byte fields through aligned pointers would show up here.
TEST(SessionPacketHeaders, ParsesFromAnyAlignment) {
    for (std::size_t shift = 0; shift < 8; ++shift) {
        SCOPED_TRACE(shift);
        std::vector<std::uint8_t> buffer(shift + VIDEO_HEADER_BYTES + AUDIO_HEADER_BYTES);
        std::memcpy(buffer.data() + shift, kVideoBytes, VIDEO_HEADER_BYTES);
        VideoHeader h;
        ASSERT_TRUE(ParseVideoHeader(std::span(buffer).subspan(shift), h));
        EXPECT_EQ(h.frame_session, 0x12345678u);
        // The audio bytes overwrite the start of the video bytes at the same shift; the span stays
        // longer than the header, so trailing bytes are allowed.
        std::memcpy(buffer.data() + shift, kAudioBytes, AUDIO_HEADER_BYTES);
        AudioHeader a;
        ASSERT_TRUE(ParseAudioHeader(std::span(buffer).subspan(shift), a));
        EXPECT_EQ(a.timestamp, 0x40302010u);
    }
}

// The audio parser takes either audio flag and keeps the one it read in `flag`.
TEST(SessionPacketHeaders, AudioAndMessageHeaders) {
    AudioHeader a;
    ASSERT_TRUE(ParseAudioHeader(kAudioBytes, a));
    EXPECT_EQ(a.flag, FLAG_DEVICE_AAC_STREAM);
    EXPECT_EQ(a.length, 1024);
    EXPECT_EQ(a.timestamp, 0x40302010u);
    std::uint8_t speex[AUDIO_HEADER_BYTES];
    std::memcpy(speex, kAudioBytes, sizeof(speex));
    speex[0] = FLAG_DEVICE_AUDIO_STREAM;
    ASSERT_TRUE(ParseAudioHeader(speex, a));
    EXPECT_EQ(a.flag, FLAG_DEVICE_AUDIO_STREAM);

    DeviceMessageHeader m;
    ASSERT_TRUE(ParseDeviceMessageHeader(kMessageBytes, m));
    EXPECT_EQ(m.length, 80);
    EXPECT_EQ(std::string(m.key_suffix.data(), 4), "0f3c");
    std::uint8_t negative[DEVICE_MESSAGE_HEADER_BYTES];
    std::memcpy(negative, kMessageBytes, sizeof(negative));
    // 0xFE 0xFF is 0xFFFE, or -2 as a signed length; the header parser keeps it rather than
    // refusing it.
    negative[1] = 0xFE;
    negative[2] = 0xFF;
    ASSERT_TRUE(ParseDeviceMessageHeader(negative, m));
    EXPECT_EQ(m.length, -2);

    // The prefix reads only the flag and the length, here 70 and 1375 from the video bytes.
    PacketPrefix prefix;
    ASSERT_TRUE(ParsePacketPrefix(kVideoBytes, prefix));
    EXPECT_EQ(prefix.flag, FLAG_DEVICE_VIDEO_STREAM);
    EXPECT_EQ(prefix.length, 1375);
}

TEST(SessionPacketHeaders, ShortInputOrAnotherFlagIsRefused) {
    VideoHeader v;
    AudioHeader a;
    DeviceMessageHeader m;
    PacketPrefix p;
    EXPECT_FALSE(ParseVideoHeader(std::span(kVideoBytes, VIDEO_HEADER_BYTES - 1), v));
    EXPECT_FALSE(ParseAudioHeader(std::span(kAudioBytes, AUDIO_HEADER_BYTES - 1), a));
    EXPECT_FALSE(
        ParseDeviceMessageHeader(std::span(kMessageBytes, DEVICE_MESSAGE_HEADER_BYTES - 1), m));
    // Two bytes cannot hold both the flag and its 16-bit length.
    EXPECT_FALSE(ParsePacketPrefix(std::span(kMessageBytes, 2), p));
    EXPECT_FALSE(ParseVideoHeader(kAudioBytes, v));  // too short and flag 91
    std::uint8_t other[VIDEO_HEADER_BYTES];
    std::memcpy(other, kVideoBytes, sizeof(other));
    // The neighbours of the accepted flags (49 and 51 around 50, 69 and 71 around 70, 89 and 92
    // around 90 and 91), plus 0 and 255, are refused by all three parsers even though the buffer
    // is long enough.
    for (std::uint8_t flag : {0, 49, 51, 69, 71, 89, 92, 255}) {
        other[0] = flag;
        EXPECT_FALSE(ParseVideoHeader(other, v)) << int(flag);
        EXPECT_FALSE(ParseAudioHeader(other, a)) << int(flag);
        EXPECT_FALSE(ParseDeviceMessageHeader(other, m)) << int(flag);
    }
    // Only the video and audio parsers are checked against FLAG_INTERACTIVE.
    other[0] = FLAG_INTERACTIVE;
    EXPECT_FALSE(ParseVideoHeader(other, v));
    EXPECT_FALSE(ParseAudioHeader(other, a));
}

TEST(SessionPacketHeaders, WritersProduceTheSameLayouts) {
    VideoHeader v;
    ASSERT_TRUE(ParseVideoHeader(kVideoBytes, v));
    std::uint8_t expected_video[VIDEO_HEADER_BYTES];
    std::memcpy(expected_video, kVideoBytes, sizeof(expected_video));
    // The writer emits only bit 0 of the frame flags and zero for the unread bytes 4, 9-12 and
    // 21-24, so the expected bytes are kVideoBytes with exactly those cleared.
    expected_video[3] = 0x01;  // unread bits and bytes go out as zero
    expected_video[4] = 0;
    std::memset(expected_video + 9, 0, 4);
    std::memset(expected_video + 21, 0, 4);
    const auto video = WriteVideoHeader(v);
    EXPECT_EQ(0, std::memcmp(video.data(), expected_video, VIDEO_HEADER_BYTES));

    AudioHeader a;
    ASSERT_TRUE(ParseAudioHeader(kAudioBytes, a));
    std::uint8_t expected_audio[AUDIO_HEADER_BYTES];
    std::memcpy(expected_audio, kAudioBytes, sizeof(expected_audio));
    // Audio bytes 3-6 are never read, so they go out as zero.
    std::memset(expected_audio + 3, 0, 4);
    const auto audio = WriteAudioHeader(a);
    EXPECT_EQ(0, std::memcmp(audio.data(), expected_audio, AUDIO_HEADER_BYTES));

    DeviceMessageHeader m;
    ASSERT_TRUE(ParseDeviceMessageHeader(kMessageBytes, m));
    // The message header has no skipped byte, so it comes back byte for byte.
    const auto message = WriteDeviceMessageHeader(m);
    EXPECT_EQ(0, std::memcmp(message.data(), kMessageBytes, DEVICE_MESSAGE_HEADER_BYTES));

    // A default header with negative counts round-trips through their two's-complement bytes.
    VideoHeader negative;
    negative.packet_count = -3;
    negative.packet_index = -1;
    VideoHeader back;
    ASSERT_TRUE(ParseVideoHeader(WriteVideoHeader(negative), back));
    EXPECT_EQ(back.packet_count, -3);
    EXPECT_EQ(back.packet_index, -1);
}

// The rest is the header size less the 3 prefix bytes, plus the length: message 8 - 3 + 80 = 85,
// video 25 - 3 + 1375 = 1397, audio 11 - 3 + 160 = 168. Ok holds up to a whole packet of 2048
// bytes (a rest of 2045). Zero or negative message lengths and unknown flags give a rest of 0. The
// video length counts as unsigned: 0xFFFF gives 65557. Flag 91 is refused over Udt.
TEST(SessionPacketFraming, BytesThatFollowThePrefix) {
    struct Case {
        std::uint8_t flag;
        std::uint16_t length;
        Transport transport;
        PrefixCheck check;
        std::size_t rest;
    };
    const Case cases[] = {
        {50, 1, Transport::Tcp, PrefixCheck::Ok, 6},
        {50, 80, Transport::Udt, PrefixCheck::Ok, 85},
        {50, 2040, Transport::Tcp, PrefixCheck::Ok, 2045},
        {50, 2041, Transport::Tcp, PrefixCheck::BadLength, 2046},
        {50, 0, Transport::Tcp, PrefixCheck::BadLength, 0},
        {50, 0xFFFF, Transport::Tcp, PrefixCheck::BadLength, 0},  // -1
        {50, 0x8000, Transport::Tcp, PrefixCheck::BadLength, 0},  // -32768
        {70, 0, Transport::Tcp, PrefixCheck::Ok, 22},
        {70, 1375, Transport::Udt, PrefixCheck::Ok, 1397},
        {70, 2023, Transport::Tcp, PrefixCheck::Ok, 2045},
        {70, 2024, Transport::Tcp, PrefixCheck::BadLength, 2046},
        {70, 0xFFFF, Transport::Tcp, PrefixCheck::BadLength, 65557},
        {90, 160, Transport::Tcp, PrefixCheck::Ok, 168},
        {90, 160, Transport::Udt, PrefixCheck::Ok, 168},
        {90, 2037, Transport::Tcp, PrefixCheck::Ok, 2045},
        {90, 2038, Transport::Tcp, PrefixCheck::BadLength, 2046},
        {91, 1024, Transport::Tcp, PrefixCheck::Ok, 1032},
        {91, 1024, Transport::Udt, PrefixCheck::UnknownFlag, 0},
        {51, 10, Transport::Tcp, PrefixCheck::UnknownFlag, 0},
        {0, 0, Transport::Tcp, PrefixCheck::UnknownFlag, 0},
        {92, 10, Transport::Tcp, PrefixCheck::UnknownFlag, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.flag) << " length " << c.length
                                          << (c.transport == Transport::Tcp ? " tcp" : " udt"));
        // The rest is pre-filled with 12345, so every outcome must overwrite it, even with 0.
        std::size_t rest = 12345;
        EXPECT_EQ(CheckPacketPrefix({c.flag, c.length}, c.transport, rest), c.check);
        EXPECT_EQ(rest, c.rest);
    }
}

}  // namespace
}  // namespace ovidra::session
