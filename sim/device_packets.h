// The device stream protocol's packets as the camera writes and reads them:
// encrypted JSON messages, video pieces and audio packets, plus the socket
// reads and writes that move whole packets. Written for the stand-in alone,
// on sim/wire.h; every function reports failure by its return value.
#pragma once

#include <json/value.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ovidra::sim::device {

inline constexpr uint8_t FLAG_INTERACTIVE = 50;
inline constexpr uint8_t FLAG_VIDEO = 70;
inline constexpr uint8_t FLAG_AUDIO_SPEEX = 90;
inline constexpr uint8_t FLAG_AUDIO_AAC = 91;

inline constexpr size_t MESSAGE_HEADER_BYTES = 8;
inline constexpr size_t VIDEO_HEADER_BYTES = 25;
inline constexpr size_t AUDIO_HEADER_BYTES = 11;
// Flag and length lead every packet.
inline constexpr size_t PACKET_LEAD_BYTES = 3;
inline constexpr size_t VIDEO_PIECE_BYTES = 1375;
// A message must fit the peer's 2048-byte packet buffer.
inline constexpr size_t MAX_MESSAGE_HEX_CHARS = 2040;
inline constexpr size_t KEY_SUFFIX_CHARS = 4;
inline constexpr size_t MAX_FRAME_PIECES = 32767;
// Leads each NAL unit of a frame and of a parameter set.
inline constexpr char START_CODE[4] = {0, 0, 0, 1};

// --- messages (flag 50) -------------------------------------------------------
// Compact JSON with its members in key order, followed by one line feed.
std::string MessageText(const Json::Value& message);

// A whole flag-50 packet carrying `text` under the key `key_value` + `suffix`
// (4 + 4 characters). False when a key part has the wrong length or the
// sealed text would not fit MAX_MESSAGE_HEX_CHARS.
bool SealMessage(std::string_view key_value, std::string_view suffix, std::string_view text,
                 std::string& packet);
// The same with MessageText(message) and a fresh suffix.
bool SealMessage(std::string_view key_value, const Json::Value& message, std::string& packet);

// Opens a whole flag-50 packet (header and payload) into the sender's text,
// padding spaces removed. The decrypted text must end in a padding space:
// that is what tells the right key from a wrong one.
bool OpenMessage(std::string_view key_value, std::string_view packet, std::string& text);
// Opens and parses; true only for a JSON object.
bool OpenMessageObject(std::string_view key_value, std::string_view packet, Json::Value& message,
                       std::string* text = nullptr);
bool ParseJsonObject(std::string_view text, Json::Value& value);

// --- media ------------------------------------------------------------------
struct VideoHeader {
    uint16_t length = 0;
    uint8_t frame_flags = 0;  // bit 0 set for a predicted frame
    uint32_t frame_session = 0;
    uint32_t timestamp = 0;
    int16_t packet_count = 0;
    int16_t index = 0;
};

void AppendVideoHeader(const VideoHeader& header, std::string& out);
// `bytes` holds at least VIDEO_HEADER_BYTES with flag 70.
bool ParseVideoHeader(std::string_view bytes, VideoHeader& header);

// The packets of one frame: every piece but the last carries exactly
// VIDEO_PIECE_BYTES. False for an empty frame or one of more than
// MAX_FRAME_PIECES pieces.
bool SplitFrame(std::string_view frame, bool key, uint32_t frame_session, uint32_t timestamp,
                std::vector<std::string>& packets);

struct AudioHeader {
    uint8_t flag = FLAG_AUDIO_SPEEX;
    uint16_t length = 0;
    uint32_t timestamp = 0;
};

// False for a flag other than 90/91 or a payload beyond 65535 bytes.
bool AudioPacket(uint8_t flag, uint32_t timestamp, std::string_view payload, std::string& packet);

// One AAC-LC frame of 1024 zero samples (mono) behind its ADTS header, as
// libavcodec's encoder writes it once past its delay; empty for a rate ADTS
// has no index for.
inline constexpr int AAC_FRAME_SAMPLES = 1024;
std::string SilentAacFrame(int sample_hz);
bool ParseAudioHeader(std::string_view bytes, AudioHeader& header);

// --- socket I/O -------------------------------------------------------------
// Waits are poll steps of at most 100 ms that check `stop` in between.
enum class IoStatus {
    Ok,
    Closed,     // the peer closed the connection
    Error,      // a socket error
    Stopped,    // `stop` was set
    TimedOut,   // `timeout_ms` passed
    BadPacket,  // an unknown flag or a message length out of bounds
};

const char* IoStatusName(IoStatus status);

// `timeout_ms` < 0 waits without limit (still bounded by `stop`).
IoStatus ReadExact(int fd, char* out, size_t length, const std::atomic<bool>& stop,
                   int timeout_ms = -1);
IoStatus WriteAll(int fd, std::string_view bytes, const std::atomic<bool>& stop,
                  int timeout_ms = -1);

struct Packet {
    uint8_t flag = 0;
    std::string bytes;  // the whole packet, header included
};

// A TCP listener on 127.0.0.1:`port` (0 = chosen), close-on-exec; -1 on
// failure. `bound_port` receives the port.
int ListenLoopback(uint16_t port, int backlog, uint16_t& bound_port);
// The same on IPv4 address `ip` (a test namespace's own address).
int ListenOn(const std::string& ip, uint16_t port, int backlog, uint16_t& bound_port);
// A non-blocking TCP connection to `ip`:`port`, waiting at most `timeout_ms`
// (checking `stop`); -1 on failure.
int ConnectTcp(const std::string& ip, uint16_t port, int timeout_ms, const std::atomic<bool>& stop);

// One whole packet of any of the four flags. A flag-50 length must be
// positive, even and at most MAX_MESSAGE_HEX_CHARS.
IoStatus ReadPacket(int fd, Packet& packet, const std::atomic<bool>& stop, int timeout_ms = -1);

}  // namespace ovidra::sim::device
