/*
 * Builds and parses the device-side TCP packets and does the socket I/O around them. Every packet
 * starts with a lead of a one-byte flag and a little-endian 16-bit length. The flag sets how many
 * header bytes follow and whether the length counts hex characters of a DES-sealed JSON message or
 * raw video and audio payload bytes. A sealed message's key is a caller-given key value plus a
 * per-packet hex suffix carried in clear in the header, so the receiver rebuilds the same key. The
 * I/O helpers make non-blocking calls and poll in steps of at most 100 ms, so a raised stop flag
 * or a passed deadline ends any wait within one step; ReadPacket reads the lead, derives the rest
 * from the flag and reads it with the time left.
 */
#include "sim/device_packets.h"

#include <arpa/inet.h>
#include <json/reader.h>
#include <json/writer.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <memory>

#include "sim/wire.h"

namespace ovidra::sim::device {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int POLL_STEP_MS = 100;
// One 8-byte DES block is 16 hex characters; a sealed message's length must be whole blocks.
constexpr size_t DES_BLOCK_HEX_CHARS = 16;
// Bytes that follow the lead (flag + length) beyond the payload, by flag.
constexpr size_t MESSAGE_REST_BYTES = MESSAGE_HEADER_BYTES - PACKET_LEAD_BYTES;
constexpr size_t VIDEO_REST_BYTES = VIDEO_HEADER_BYTES - PACKET_LEAD_BYTES;
constexpr size_t AUDIO_REST_BYTES = AUDIO_HEADER_BYTES - PACKET_LEAD_BYTES;

// Little-endian: 0x1234 puts 0x34 at `at` and 0x12 at `at + 1`. `out` must already be long enough.
void PutU16(std::string& out, size_t at, uint16_t value) {
    out[at] = static_cast<char>(value & 0xFF);
    out[at + 1] = static_cast<char>(value >> 8);
}

void PutU32(std::string& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint16_t GetU16(std::string_view in, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(in[at]) |
                                 (static_cast<unsigned char>(in[at + 1]) << 8));
}

// Assembled from the highest byte down, so the bytes 78 56 34 12 read as 0x12345678.
uint32_t GetU32(std::string_view in, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in[at + i]);
    return value;
}

// Exactly KEY_SUFFIX_CHARS characters, each one from wire::HEX_DIGITS.
bool IsHexSuffix(std::string_view suffix) {
    return suffix.size() == KEY_SUFFIX_CHARS &&
           suffix.find_first_not_of(wire::HEX_DIGITS) == std::string_view::npos;
}

// Milliseconds left before `deadline`, at most one poll step; -1 once passed.
int StepMs(bool bounded, Clock::time_point deadline) {
    // An unbounded wait still wakes every step, which is what lets the stop flag end it.
    if (!bounded) return POLL_STEP_MS;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return -1;
    // Example: 250 ms left waits 100; 40 ms left waits 40.
    return static_cast<int>(std::min<long long>(left.count(), POLL_STEP_MS));
}

IoStatus WaitReady(int fd, short events, const std::atomic<bool>& stop, bool bounded,
                   Clock::time_point deadline) {
    while (true) {
        if (stop.load()) return IoStatus::Stopped;
        int step_ms = StepMs(bounded, deadline);
        if (step_ms < 0) return IoStatus::TimedOut;
        pollfd entry{fd, events, 0};
        int ready = poll(&entry, 1, step_ms);
        if (ready < 0) {
            // A signal interrupts poll; the loop retries, rechecking stop and the deadline.
            if (errno == EINTR) continue;
            return IoStatus::Error;
        }
        if (ready > 0) return IoStatus::Ok;  // errors and hang-ups show in the next call
    }
}

}  // namespace

std::string MessageText(const Json::Value& message) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    // The trailing newline becomes part of the sealed text.
    return Json::writeString(builder, message) + "\n";
}

bool SealMessage(std::string_view key_value, std::string_view suffix, std::string_view text,
                 std::string& packet) {
    // The key value must have exactly KEY_VALUE_CHARS characters and the suffix must be hex of
    // KEY_SUFFIX_CHARS; an empty text is refused.
    if (key_value.size() != wire::KEY_VALUE_CHARS || !IsHexSuffix(suffix) || text.empty()) {
        return false;
    }
    std::string key(key_value);
    key.append(suffix);
    std::string cipher;
    // The text is padded with spaces before encryption; OpenMessage requires the last decrypted
    // byte to be a space and strips the trailing spaces.
    if (!wire::DesEcbEncrypt(key, wire::PadWithSpaces(std::string(text)), cipher)) return false;
    std::string hex = wire::HexLower(cipher);
    // The hex must fit MAX_MESSAGE_HEX_CHARS, the limit OpenMessage and ReadPacket enforce on the
    // other side.
    if (hex.size() > MAX_MESSAGE_HEX_CHARS) return false;
    std::string out(MESSAGE_HEADER_BYTES, '\0');
    out[0] = static_cast<char>(FLAG_INTERACTIVE);
    // The length field counts hex characters, not cipher bytes.
    PutU16(out, 1, static_cast<uint16_t>(hex.size()));
    // The suffix sits in clear at byte 3, inside the header.
    out.replace(3, KEY_SUFFIX_CHARS, suffix);
    out += hex;
    packet = std::move(out);
    return true;
}

bool SealMessage(std::string_view key_value, const Json::Value& message, std::string& packet) {
    // A fresh random suffix per call gives each packet a different key, so sealing the same
    // message twice yields different packets.
    return SealMessage(key_value, wire::RandomText(KEY_SUFFIX_CHARS, wire::HEX_DIGITS),
                       MessageText(message), packet);
}

bool OpenMessage(std::string_view key_value, std::string_view packet, std::string& text) {
    if (key_value.size() != wire::KEY_VALUE_CHARS || packet.size() <= MESSAGE_HEADER_BYTES ||
        static_cast<unsigned char>(packet[0]) != FLAG_INTERACTIVE) {
        return false;
    }
    // Read as signed 16-bit, so lengths of 0x8000 and above turn negative and are refused.
    const int16_t length = static_cast<int16_t>(GetU16(packet, 1));
    if (length <= 0 || static_cast<size_t>(length) > MAX_MESSAGE_HEX_CHARS ||
        static_cast<size_t>(length) % DES_BLOCK_HEX_CHARS != 0 ||
        packet.size() != MESSAGE_HEADER_BYTES + static_cast<size_t>(length)) {
        return false;
    }
    std::string key(key_value);
    key.append(packet.substr(3, KEY_SUFFIX_CHARS));
    std::string cipher;
    std::string plain;
    if (!wire::HexDecode(packet.substr(MESSAGE_HEADER_BYTES), cipher) ||
        !wire::DesEcbDecrypt(key, cipher, plain) || plain.back() != ' ') {
        return false;
    }
    // Every trailing space goes, including any the text itself ended with; MessageText ends in a
    // newline, so its texts keep their content.
    plain.resize(plain.find_last_not_of(' ') + 1);  // a text of spaces alone leaves ""
    // A C reader would stop at the first zero byte.
    size_t zero = plain.find('\0');
    // Anything after a zero byte is dropped as well.
    if (zero != std::string::npos) plain.resize(zero);
    text = std::move(plain);
    return true;
}

bool ParseJsonObject(std::string_view text, Json::Value& value) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    // Text after the value and duplicate keys both fail the parse, as does any top-level value
    // that is not an object.
    builder["failIfExtra"] = true;
    builder["rejectDupKeys"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value parsed;
    std::string errors;
    if (text.empty() || !reader->parse(text.data(), text.data() + text.size(), &parsed, &errors) ||
        !parsed.isObject()) {
        return false;
    }
    // `value` is only written on success.
    value = std::move(parsed);
    return true;
}

bool OpenMessageObject(std::string_view key_value, std::string_view packet, Json::Value& message,
                       std::string* text) {
    std::string opened;
    if (!OpenMessage(key_value, packet, opened) || !ParseJsonObject(opened, message)) return false;
    // The opened text is only handed back when it parsed as an object.
    if (text != nullptr) *text = std::move(opened);
    return true;
}

void AppendVideoHeader(const VideoHeader& header, std::string& out) {
    // Bytes that are not written below, such as byte 4 and bytes 9 to 12, stay zero.
    std::string bytes(VIDEO_HEADER_BYTES, '\0');
    bytes[0] = static_cast<char>(FLAG_VIDEO);
    PutU16(bytes, 1, header.length);
    bytes[3] = static_cast<char>(header.frame_flags);
    PutU32(bytes, 5, header.frame_session);
    PutU32(bytes, 13, header.timestamp);
    PutU16(bytes, 17, static_cast<uint16_t>(header.packet_count));
    PutU16(bytes, 19, static_cast<uint16_t>(header.index));
    out += bytes;
}

bool ParseVideoHeader(std::string_view bytes, VideoHeader& header) {
    // Only the header is checked; the payload that `length` announces need not be present in
    // `bytes`.
    if (bytes.size() < VIDEO_HEADER_BYTES || static_cast<unsigned char>(bytes[0]) != FLAG_VIDEO) {
        return false;
    }
    header.length = GetU16(bytes, 1);
    header.frame_flags = static_cast<uint8_t>(bytes[3]);
    header.frame_session = GetU32(bytes, 5);
    header.timestamp = GetU32(bytes, 13);
    header.packet_count = static_cast<int16_t>(GetU16(bytes, 17));
    header.index = static_cast<int16_t>(GetU16(bytes, 19));
    return true;
}

bool SplitFrame(std::string_view frame, bool key, uint32_t frame_session, uint32_t timestamp,
                std::vector<std::string>& packets) {
    // Ceiling division: a frame of 2.5 pieces' worth of bytes makes 3 packets, the last one
    // shorter.
    const size_t count = (frame.size() + VIDEO_PIECE_BYTES - 1) / VIDEO_PIECE_BYTES;
    // An empty frame gives a count of 0 and is refused; the MAX_FRAME_PIECES bound is applied
    // before any packet is built.
    if (frame.empty() || count > MAX_FRAME_PIECES) return false;
    std::vector<std::string> out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        std::string_view piece = frame.substr(i * VIDEO_PIECE_BYTES, VIDEO_PIECE_BYTES);
        VideoHeader header;
        header.length = static_cast<uint16_t>(piece.size());
        // 0 marks a key frame and 1 any other frame.
        header.frame_flags = key ? 0 : 1;
        header.frame_session = frame_session;
        header.timestamp = timestamp;
        header.packet_count = static_cast<int16_t>(count);
        header.index = static_cast<int16_t>(i);
        std::string packet;
        packet.reserve(VIDEO_HEADER_BYTES + piece.size());
        AppendVideoHeader(header, packet);
        packet.append(piece);
        out.push_back(std::move(packet));
    }
    // `packets` is only replaced on success.
    packets = std::move(out);
    return true;
}

bool AudioPacket(uint8_t flag, uint32_t timestamp, std::string_view payload, std::string& packet) {
    // The payload length must fit the 16-bit length field.
    if ((flag != FLAG_AUDIO_SPEEX && flag != FLAG_AUDIO_AAC) || payload.size() > 0xFFFF) {
        return false;
    }
    std::string out(AUDIO_HEADER_BYTES, '\0');
    out[0] = static_cast<char>(flag);
    PutU16(out, 1, static_cast<uint16_t>(payload.size()));
    // The timestamp sits at byte 7; bytes 3 to 6 stay zero.
    PutU32(out, 7, timestamp);
    out.append(payload);
    packet = std::move(out);
    return true;
}

// One ADTS frame of 11 bytes: a 7-byte header plus the 4 bytes of kSilentRaw. Example at 44100 Hz:
// rate index 4 gives byte 2 = 0x50, and length 11 gives byte 3 = 0x40, byte 4 = 0x01 and byte 5 =
// 0x7F.
std::string SilentAacFrame(int sample_hz) {
    static constexpr std::array<unsigned char, 4> kSilentRaw = {0x01, 0x18, 0x20, 0x07};
    static constexpr std::array<int, 12> kAdtsRates = {96000, 88200, 64000, 48000, 44100, 32000,
                                                       24000, 22050, 16000, 12000, 11025, 8000};
    constexpr size_t kAdtsHeaderBytes = 7;
    const auto rate = std::find(kAdtsRates.begin(), kAdtsRates.end(), sample_hz);
    // A rate missing from the ADTS table gives an empty string.
    if (rate == kAdtsRates.end()) return {};
    const int rate_index = static_cast<int>(rate - kAdtsRates.begin());
    const size_t length = kAdtsHeaderBytes + kSilentRaw.size();
    std::string frame(kAdtsHeaderBytes, '\0');
    frame[0] = static_cast<char>(0xFF);
    frame[1] = static_cast<char>(0xF1);  // MPEG-4, layer 0, no CRC
    // Profile AAC LC (1), sampling index, private 0, channel configuration 1.
    frame[2] = static_cast<char>((1 << 6) | (rate_index << 2));
    // The 13-bit frame length is split across bytes 3 to 5: two high bits here, eight in byte 4
    // and three in the top of byte 5.
    frame[3] = static_cast<char>((1 << 6) | ((length >> 11) & 0x03));
    frame[4] = static_cast<char>((length >> 3) & 0xFF);
    frame[5] = static_cast<char>(((length & 0x07) << 5) | 0x1F);  // buffer fullness 0x7FF
    frame[6] = static_cast<char>(0xFC);
    frame.append(reinterpret_cast<const char*>(kSilentRaw.data()), kSilentRaw.size());
    return frame;
}

bool ParseAudioHeader(std::string_view bytes, AudioHeader& header) {
    // Like ParseVideoHeader, this checks the header only, not the payload that follows.
    if (bytes.size() < AUDIO_HEADER_BYTES) return false;
    const auto flag = static_cast<uint8_t>(bytes[0]);
    if (flag != FLAG_AUDIO_SPEEX && flag != FLAG_AUDIO_AAC) return false;
    header.flag = flag;
    header.length = GetU16(bytes, 1);
    header.timestamp = GetU32(bytes, 7);
    return true;
}

const char* IoStatusName(IoStatus status) {
    switch (status) {
        case IoStatus::Ok:
            return "ok";
        case IoStatus::Closed:
            return "closed";
        case IoStatus::Error:
            return "error";
        case IoStatus::Stopped:
            return "stopped";
        case IoStatus::TimedOut:
            return "timed out";
        case IoStatus::BadPacket:
            return "bad packet";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

IoStatus ReadExact(int fd, char* out, size_t length, const std::atomic<bool>& stop,
                   int timeout_ms) {
    // A negative timeout means no deadline; the deadline computed below is then ignored.
    const bool bounded = timeout_ms >= 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t done = 0;
    while (done < length) {
        if (stop.load()) return IoStatus::Stopped;
        // MSG_DONTWAIT keeps this call from blocking even on a blocking socket; waiting happens
        // only in WaitReady.
        ssize_t got = recv(fd, out + done, length - done, MSG_DONTWAIT);
        if (got > 0) {
            done += static_cast<size_t>(got);
            continue;
        }
        // The peer closed; bytes already read stay in `out`, but the read counts as failed.
        if (got == 0) return IoStatus::Closed;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            // A reset counts as a closed peer, not as an error.
            return errno == ECONNRESET ? IoStatus::Closed : IoStatus::Error;
        }
        IoStatus ready = WaitReady(fd, POLLIN, stop, bounded, deadline);
        if (ready != IoStatus::Ok) return ready;
    }
    return IoStatus::Ok;
}

IoStatus WriteAll(int fd, std::string_view bytes, const std::atomic<bool>& stop, int timeout_ms) {
    const bool bounded = timeout_ms >= 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t done = 0;
    while (done < bytes.size()) {
        if (stop.load()) return IoStatus::Stopped;
        ssize_t sent =
            send(fd, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
            done += static_cast<size_t>(sent);
            continue;
        }
        // A send of zero bytes falls through to the wait, as EAGAIN does.
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return errno == EPIPE || errno == ECONNRESET ? IoStatus::Closed : IoStatus::Error;
        }
        IoStatus ready = WaitReady(fd, POLLOUT, stop, bounded, deadline);
        if (ready != IoStatus::Ok) return ready;
    }
    return IoStatus::Ok;
}

int ListenLoopback(uint16_t port, int backlog, uint16_t& bound_port) {
    return ListenOn("127.0.0.1", port, backlog, bound_port);
}

int ListenOn(const std::string& ip, uint16_t port, int backlog, uint16_t& bound_port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    // Only a dotted IPv4 address is accepted; host names fail here.
    if (inet_pton(AF_INET, ip.c_str(), &at.sin_addr) != 1) return -1;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int yes = 1;
    socklen_t length = sizeof(at);
    // SO_REUSEADDR lets a restart bind a port still in TIME_WAIT. A port of 0 binds an ephemeral
    // port, which getsockname reports.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes)) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof(at)) != 0 ||
        listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
        // Closed on any failure; on success the caller owns the returned descriptor.
        close(fd);
        return -1;
    }
    bound_port = ntohs(at.sin_port);
    return fd;
}

int ConnectTcp(const std::string& ip, uint16_t port, int timeout_ms,
               const std::atomic<bool>& stop) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    if (inet_pton(AF_INET, ip.c_str(), &at.sin_addr) != 1) return -1;
    // The socket is created non-blocking and stays so after connecting; ReadExact and WriteAll
    // handle that by polling.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    int yes = 1;
    // The result is ignored; a failure here only leaves Nagle's algorithm on.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    // A connect can finish at once, for example on loopback, and then needs no wait.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof(at)) == 0) return fd;
    if (errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // The socket becomes writable once the connect has finished, whether it succeeded or failed.
    if (WaitReady(fd, POLLOUT, stop, timeout_ms >= 0, deadline) != IoStatus::Ok) {
        close(fd);
        return -1;
    }
    int error = 0;
    socklen_t length = sizeof(error);
    // SO_ERROR holds the connect's real outcome; a refused connection shows up here.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

IoStatus ReadPacket(int fd, Packet& packet, const std::atomic<bool>& stop, int timeout_ms) {
    const Clock::time_point start = Clock::now();
    auto left_ms = [&]() -> int {
        if (timeout_ms < 0) return -1;
        auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        // Once bounded, this never goes below 0, and 0 lets the rest be read only from bytes
        // already arrived before the deadline check ends the wait.
        return static_cast<int>(std::max<long long>(0, timeout_ms - spent));
    };
    std::string bytes(PACKET_LEAD_BYTES, '\0');
    // The lead gets the whole timeout; the rest gets only what remains of it.
    IoStatus status = ReadExact(fd, bytes.data(), PACKET_LEAD_BYTES, stop, timeout_ms);
    if (status != IoStatus::Ok) return status;
    const auto flag = static_cast<uint8_t>(bytes[0]);
    const uint16_t length = GetU16(bytes, 1);
    size_t rest = 0;
    switch (flag) {
        case FLAG_INTERACTIVE: {
            // A message's hex length must be positive, even and at most MAX_MESSAGE_HEX_CHARS; the
            // whole-block check is left to OpenMessage.
            const auto hex_chars = static_cast<int16_t>(length);
            if (hex_chars <= 0 || static_cast<size_t>(hex_chars) > MAX_MESSAGE_HEX_CHARS ||
                hex_chars % 2 != 0) {
                return IoStatus::BadPacket;
            }
            rest = MESSAGE_REST_BYTES + length;
            break;
        }
        case FLAG_VIDEO:
            // Video and audio lengths are taken as given, up to 0xFFFF payload bytes.
            rest = VIDEO_REST_BYTES + length;
            break;
        case FLAG_AUDIO_SPEEX:
        case FLAG_AUDIO_AAC:
            rest = AUDIO_REST_BYTES + length;
            break;
        default:
            return IoStatus::BadPacket;
    }
    // `bytes` ends up holding the whole packet, lead included.
    bytes.resize(PACKET_LEAD_BYTES + rest);
    status = ReadExact(fd, bytes.data() + PACKET_LEAD_BYTES, rest, stop, left_ms());
    if (status != IoStatus::Ok) return status;
    // `packet` is only filled when every byte arrived.
    packet.flag = flag;
    packet.bytes = std::move(bytes);
    return IoStatus::Ok;
}

}  // namespace ovidra::sim::device
