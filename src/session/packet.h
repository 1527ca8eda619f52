// Framing of the device stream: every packet starts with a flag byte and a
// 16-bit little-endian length; the rest of the header depends on the flag.
// Headers are read and written byte by byte, so any buffer alignment works.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ovidra::session {

enum class Transport { Tcp, Udt };

inline constexpr std::uint8_t FLAG_INTERACTIVE = 50;
inline constexpr std::uint8_t FLAG_DEVICE_VIDEO_STREAM = 70;
inline constexpr std::uint8_t FLAG_DEVICE_AUDIO_STREAM = 90;
inline constexpr std::uint8_t FLAG_DEVICE_AAC_STREAM = 91;

inline constexpr std::size_t PACKET_PREFIX_BYTES = 3;  // flag + length
inline constexpr std::size_t DEVICE_MESSAGE_HEADER_BYTES = 8;
inline constexpr std::size_t VIDEO_HEADER_BYTES = 25;
inline constexpr std::size_t AUDIO_HEADER_BYTES = 11;

// One receive buffer holds a whole packet.
inline constexpr std::size_t PACKET_BUFFER_BYTES = 2048;
inline constexpr std::size_t MAX_MESSAGE_HEX_CHARS =
    PACKET_BUFFER_BYTES - DEVICE_MESSAGE_HEADER_BYTES;
inline constexpr std::size_t MAX_VIDEO_PAYLOAD_BYTES = PACKET_BUFFER_BYTES - VIDEO_HEADER_BYTES;
inline constexpr std::size_t MAX_AUDIO_PAYLOAD_BYTES = PACKET_BUFFER_BYTES - AUDIO_HEADER_BYTES;

// Every piece of a frame but the last carries this many bytes, so a piece's
// data belongs at index × VIDEO_PIECE_BYTES.
inline constexpr std::size_t VIDEO_PIECE_BYTES = 1375;

struct PacketPrefix {
    std::uint8_t flag = 0;
    std::uint16_t length = 0;  // raw field; flag 50 reads it as signed
};

struct DeviceMessageHeader {
    std::int16_t length = 0;  // number of hex characters after the header
    std::array<char, 4> key_suffix{};
};

struct VideoHeader {
    std::uint16_t length = 0;
    bool predicted = false;  // bit 0 of byte 3: clear = key frame
    std::uint32_t frame_session = 0;
    std::uint32_t timestamp = 0;
    std::int16_t packet_count = 0;  // N
    std::int16_t packet_index = 0;  // I, from 0
};

struct AudioHeader {
    std::uint8_t flag = 0;  // 90 = Speex, 91 = AAC
    std::uint16_t length = 0;
    std::uint32_t timestamp = 0;
};

// Each parser needs at least its header's bytes and the matching flag;
// bytes beyond the header are not read.
bool ParsePacketPrefix(std::span<const std::uint8_t> bytes, PacketPrefix& out);
bool ParseDeviceMessageHeader(std::span<const std::uint8_t> bytes, DeviceMessageHeader& out);
bool ParseVideoHeader(std::span<const std::uint8_t> bytes, VideoHeader& out);
bool ParseAudioHeader(std::span<const std::uint8_t> bytes, AudioHeader& out);

enum class PrefixCheck {
    Ok,
    UnknownFlag,  // not a flag of this stream (live UDT knows no flag 91)
    BadLength,    // the packet would not fit one receive buffer
};

// The audio flags a stream may carry besides messages (50) and video (70):
// live video Speex (90) and, over TCP only, AAC (91); SD-card playback AAC
// alone, over either transport.
enum class MediaFlags { Live, Playback };

// How many bytes follow the 3-byte prefix: 50 → length + 5, 70 → length + 22,
// 90/91 → length + 8. `rest_bytes` is also set for BadLength when the length
// can be framed at all (so a caller may read past the packet), and 0 when it
// cannot (flag 50 with a length that is not positive).
// BadLength: flag 50 outside 1..2040, or a media payload that would not fit
// PACKET_BUFFER_BYTES together with its header.
PrefixCheck CheckPacketPrefix(const PacketPrefix& prefix, Transport transport,
                              std::size_t& rest_bytes, MediaFlags media = MediaFlags::Live);

// Writers of the same layouts; fields the client does not read are zero.
std::array<std::uint8_t, DEVICE_MESSAGE_HEADER_BYTES> WriteDeviceMessageHeader(
    const DeviceMessageHeader& header);
std::array<std::uint8_t, VIDEO_HEADER_BYTES> WriteVideoHeader(const VideoHeader& header);
std::array<std::uint8_t, AUDIO_HEADER_BYTES> WriteAudioHeader(const AudioHeader& header);

}  // namespace ovidra::session
