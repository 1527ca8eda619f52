/*
 * Reads and writes the fixed binary headers of the device stream, and checks a packet's 3-byte
 * prefix to tell how many bytes of the packet remain and whether they fit one receive buffer. Each
 * parser checks the buffer size and the flag before reading any field. Each writer returns a
 * zero-filled array with only the fields the parsers read set. All multi-byte fields are
 * little-endian and go through the byte helpers below.
 */
#include "session/packet.h"

namespace ovidra::session {

namespace {

// Assembled from single bytes: independent of host order and alignment.
std::uint16_t Le16(const std::uint8_t* p) {
    // The bytes are promoted to int before the shift and OR, so the bytes 0x34, 0x12 give 0x1234.
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Le32(const std::uint8_t* p) {
    // Each byte is widened to 32 bits before shifting, so a high bit in p[3] never shifts into the
    // sign bit of an int.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void PutLe16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void PutLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

bool ParsePacketPrefix(std::span<const std::uint8_t> bytes, PacketPrefix& out) {
    if (bytes.size() < PACKET_PREFIX_BYTES) return false;
    out.flag = bytes[0];
    out.length = Le16(&bytes[1]);
    return true;
}

bool ParseDeviceMessageHeader(std::span<const std::uint8_t> bytes, DeviceMessageHeader& out) {
    if (bytes.size() < DEVICE_MESSAGE_HEADER_BYTES || bytes[0] != FLAG_INTERACTIVE) return false;
    // The raw field is reinterpreted as signed, so 0xFFFF reads as -1.
    out.length = static_cast<std::int16_t>(Le16(&bytes[1]));
    for (std::size_t i = 0; i < out.key_suffix.size(); ++i) {
        // The suffix is copied as raw chars with no terminator added.
        out.key_suffix[i] = static_cast<char>(bytes[3 + i]);
    }
    return true;
}

bool ParseVideoHeader(std::span<const std::uint8_t> bytes, VideoHeader& out) {
    if (bytes.size() < VIDEO_HEADER_BYTES || bytes[0] != FLAG_DEVICE_VIDEO_STREAM) return false;
    out.length = Le16(&bytes[1]);
    // Only bit 0 of byte 3 is read; byte 4 and the other gaps between fields are skipped.
    out.predicted = (bytes[3] & 0x01) != 0;
    out.frame_session = Le32(&bytes[5]);
    out.timestamp = Le32(&bytes[13]);
    out.packet_count = static_cast<std::int16_t>(Le16(&bytes[17]));
    out.packet_index = static_cast<std::int16_t>(Le16(&bytes[19]));
    return true;
}

bool ParseAudioHeader(std::span<const std::uint8_t> bytes, AudioHeader& out) {
    if (bytes.size() < AUDIO_HEADER_BYTES) return false;
    if (bytes[0] != FLAG_DEVICE_AUDIO_STREAM && bytes[0] != FLAG_DEVICE_AAC_STREAM) return false;
    out.flag = bytes[0];
    out.length = Le16(&bytes[1]);
    // Bytes 3 to 6 are skipped; the timestamp starts at offset 7.
    out.timestamp = Le32(&bytes[7]);
    return true;
}

PrefixCheck CheckPacketPrefix(const PacketPrefix& prefix, Transport transport,
                              std::size_t& rest_bytes, MediaFlags media) {
    // Reset first, so an unknown flag or a message length that is not positive leaves 0.
    rest_bytes = 0;
    const std::size_t length = prefix.length;
    switch (prefix.flag) {
        case FLAG_INTERACTIVE: {
            // A raw 0x8000 reads as -32768 and fails here with rest_bytes still 0.
            const int signed_length = static_cast<std::int16_t>(prefix.length);
            if (signed_length <= 0) return PrefixCheck::BadLength;
            // The prefix's 3 bytes are part of the 8-byte header, so length 100 gives 100 + 8 - 3
            // = 105 bytes. This is set before the range test, so length 2041 still reports 2046
            // with BadLength.
            rest_bytes = static_cast<std::size_t>(signed_length) + DEVICE_MESSAGE_HEADER_BYTES -
                         PACKET_PREFIX_BYTES;
            return static_cast<std::size_t>(signed_length) <= MAX_MESSAGE_HEX_CHARS
                       ? PrefixCheck::Ok
                       : PrefixCheck::BadLength;
        }
        case FLAG_DEVICE_VIDEO_STREAM:
            // Length 1375 gives 1375 + 25 - 3 = 1397 bytes; any payload above 2023 is BadLength.
            rest_bytes = length + VIDEO_HEADER_BYTES - PACKET_PREFIX_BYTES;
            return length <= MAX_VIDEO_PAYLOAD_BYTES ? PrefixCheck::Ok : PrefixCheck::BadLength;
        case FLAG_DEVICE_AAC_STREAM:
            // Only live UDT refuses AAC; live TCP and playback fall through to the shared audio
            // path.
            if (media == MediaFlags::Live && transport == Transport::Udt)
                return PrefixCheck::UnknownFlag;
            [[fallthrough]];
        case FLAG_DEVICE_AUDIO_STREAM:
            // Playback carries only AAC, so Speex is refused there; flag 91 passes this test.
            if (prefix.flag == FLAG_DEVICE_AUDIO_STREAM && media == MediaFlags::Playback)
                return PrefixCheck::UnknownFlag;
            // Length 320 gives 320 + 8 = 328 bytes; the payload limit is 2037.
            rest_bytes = length + AUDIO_HEADER_BYTES - PACKET_PREFIX_BYTES;
            return length <= MAX_AUDIO_PAYLOAD_BYTES ? PrefixCheck::Ok : PrefixCheck::BadLength;
        default:
            return PrefixCheck::UnknownFlag;
    }
}

std::array<std::uint8_t, DEVICE_MESSAGE_HEADER_BYTES> WriteDeviceMessageHeader(
    const DeviceMessageHeader& header) {
    std::array<std::uint8_t, DEVICE_MESSAGE_HEADER_BYTES> out{};
    out[0] = FLAG_INTERACTIVE;
    PutLe16(&out[1], static_cast<std::uint16_t>(header.length));
    for (std::size_t i = 0; i < header.key_suffix.size(); ++i) {
        out[3 + i] = static_cast<std::uint8_t>(header.key_suffix[i]);
    }
    return out;
}

std::array<std::uint8_t, VIDEO_HEADER_BYTES> WriteVideoHeader(const VideoHeader& header) {
    std::array<std::uint8_t, VIDEO_HEADER_BYTES> out{};
    out[0] = FLAG_DEVICE_VIDEO_STREAM;
    PutLe16(&out[1], header.length);
    // Only bit 0 is written, matching the parser, which tests only that bit.
    out[3] = header.predicted ? 0x01 : 0x00;
    PutLe32(&out[5], header.frame_session);
    PutLe32(&out[13], header.timestamp);
    PutLe16(&out[17], static_cast<std::uint16_t>(header.packet_count));
    PutLe16(&out[19], static_cast<std::uint16_t>(header.packet_index));
    return out;
}

std::array<std::uint8_t, AUDIO_HEADER_BYTES> WriteAudioHeader(const AudioHeader& header) {
    std::array<std::uint8_t, AUDIO_HEADER_BYTES> out{};
    out[0] = header.flag;
    PutLe16(&out[1], header.length);
    PutLe32(&out[7], header.timestamp);
    return out;
}

}  // namespace ovidra::session
