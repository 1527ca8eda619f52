/*
 * Runs a camera that serves clients over loopback TCP. Start checks the configured streams and
 * sound, opens the listener and starts AcceptLoop. AcceptLoop gives each accepted socket its own
 * thread running a Session; when that thread marks itself done, ReapFinished joins it and closes
 * its socket. A Session reads the sealed connect message and answers it. It waits for "startup",
 * then paces video frames and audio packets, or hands the connection to CameraPlayback for a
 * playback request. Client commands set a wanted bit rate and pan position, which the stream takes
 * at a key frame or the next piece. CameraKnobs flags, read atomically where each choice is made,
 * can refuse, withhold the answer, or reorder, cut, stall or close the stream.
 */
#include "sim/camera_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <system_error>

#include "platform/log.h"
#include "sim/camera_playback.h"
#include "sim/capture.h"
#include "sim/device_packets.h"
#include "sim/wire.h"

namespace ovidra::sim {
namespace {

using Clock = std::chrono::steady_clock;
using device::IoStatus;
using device::Packet;

constexpr int LISTEN_BACKLOG = 16;
constexpr int POLL_STEP_MS = 100;
// These two bound a whole read, not one packet: ReadConnect and WaitStartup count down from one
// deadline.
constexpr int CONNECT_WAIT_MS = 30000;
constexpr int STARTUP_WAIT_MS = 30000;
// A camera whose pictures are encoded on demand makes its first client wait
// this long at most (the client's own wait for the answer is longer).
constexpr int FIRST_ENCODE_WAIT_MS = 15000;
// After "close" the client gets this long to hang up before the camera does.
constexpr int LINGER_MS = 5000;
// A message that started arriving must be whole within this.
constexpr int PACKET_REST_MS = 5000;
// Caps both the message log, which drops its oldest entries, and the list of connection ends,
// which drops new ones.
constexpr size_t MAX_KEPT_MESSAGES = 4096;
// A media clock that fell this far behind (a stalled peer) restarts from now
// instead of bursting to catch up.
constexpr auto MAX_LAG = std::chrono::seconds(1);
// Frame ticks a session waits for the loop's next piece before it plays the
// current one again rather than freeze (only an overloaded encoder is late:
// each piece is asked for as the one before it starts).
constexpr int MAX_HELD_TICKS = 25;

// The client plays Speex in packets of ten 20-byte narrowband frames
// (quality 4), 200 ms each. This is libspeex's frame for 160 zero samples.
constexpr int SPEEX_PACKET_MS = 200;
constexpr int SPEEX_FRAMES_PER_PACKET = 10;
constexpr std::array<unsigned char, 20> SILENT_SPEEX_FRAME = {
    0x1e, 0x9d, 0x66, 0x00, 0x00, 0x39, 0xce, 0x70, 0x00, 0x1c,
    0xe7, 0x38, 0x00, 0x0e, 0x73, 0x9c, 0x00, 0x07, 0x39, 0xce};

// SILENT_SPEEX_FRAME repeated ten times, 200 bytes. Stream builds it once per session when no tone
// sound is encoded.
std::string SilentSpeexPacketPayload() {
    std::string payload;
    for (int i = 0; i < SPEEX_FRAMES_PER_PACKET; ++i) {
        payload.append(reinterpret_cast<const char*>(SILENT_SPEEX_FRAME.data()),
                       SILENT_SPEEX_FRAME.size());
    }
    return payload;
}

std::string Bytes(const std::vector<uint8_t>& data) {
    return std::string(reinterpret_cast<const char*>(data.data()), data.size());
}

bool IsString(const Json::Value& message, const char* key, const char* value) {
    const Json::Value& member = message[key];
    return member.isString() && member.asString() == value;
}

// A stream can start a client only with a positive frame period, both parameter sets and at least
// one key frame. A null or frameless stream fails.
bool StreamUsable(const std::shared_ptr<const EncodedStream>& stream) {
    if (!stream || stream->frames.empty() || stream->time_gap_ms <= 0 || stream->sps.empty() ||
        stream->pps.empty()) {
        return false;
    }
    return std::any_of(stream->frames.begin(), stream->frames.end(),
                       [](const EncodedFrame& frame) { return frame.key; });
}

}  // namespace

// Only the three named rates map to fixed streams. Any other rate, or an unset stream, gives null.
std::shared_ptr<const EncodedStream> CameraStreams::ForBitRate(int bit_rate) const {
    switch (bit_rate) {
        case BIT_RATE_SMOOTH:
            return smooth;
        case BIT_RATE_STANDARD:
            return standard;
        case BIT_RATE_HD:
            return hd;
        default:
            return nullptr;
    }
}

// A fixed stream wins. Otherwise the pan encoder is asked for piece 0 at a default-built position
// and waited on for up to wait_ms. Without a pan encoder the result is null.
std::shared_ptr<const EncodedStream> CameraStreams::Centre(int bit_rate, int wait_ms) const {
    if (std::shared_ptr<const EncodedStream> given = ForBitRate(bit_rate)) return given;
    return pan ? pan->WaitFor(bit_rate, {}, wait_ms, 0) : nullptr;
}

bool CameraStreams::Knows(int bit_rate) const {
    return ForBitRate(bit_rate) != nullptr || (pan && pan->Knows(bit_rate));
}

// Either all three fixed streams are set and usable, or none is set and the pan encoder knows all
// three rates. A mix, such as only smooth given, fails.
bool CameraStreams::Complete() const {
    if (!smooth && !standard && !hd)
        return pan && pan->Knows(BIT_RATE_SMOOTH) && pan->Knows(BIT_RATE_STANDARD) &&
               pan->Knows(BIT_RATE_HD);
    return StreamUsable(smooth) && StreamUsable(standard) && StreamUsable(hd);
}

// Owned by m_Live. done is the thread's last write, so ReapFinished joins only threads that have
// already left Serve.
struct CameraServer::Connection {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
};

// One client connection, from its connect message to its end.
class CameraServer::Session final : public CameraLink {
public:
    // The descriptor is not owned here: the server closes it after joining the thread.
    Session(CameraServer& camera, int fd) : m_Camera(camera), m_Fd(fd) {}

    // The connect is read and checked before any knob, so never_answer still records it. A
    // playback request branches off before a bit rate or stream is chosen. Only sessions that pass
    // WaitStartup count in m_Sessions and publish their rate and position.
    ConnectionEnd Run() {
        if (!ReadConnect()) return ConnectionEnd::NoConnect;
        if (!m_ConnectValid) return ConnectionEnd::BadConnect;
        if (m_Camera.m_Knobs.never_answer.load()) {
            // Reads until the client hangs up or the camera stops, never answering.
            Drain(-1);
            return ConnectionEnd::NoStartup;
        }
        if (IsString(m_Connect, "video-playback", "1")) return RunPlayback();
        m_BitRate = m_Camera.m_Config.initial_bit_rate;
        m_WantBitRate = m_BitRate;
        // The first client may wait up to FIRST_ENCODE_WAIT_MS for an on-demand encode. With no
        // stream the connection ends as BadConnect.
        m_Stream = m_Camera.m_Config.streams.Centre(m_BitRate, FIRST_ENCODE_WAIT_MS);
        if (!m_Stream) return ConnectionEnd::BadConnect;
        // Streams video with no answer at all, and the connection counts as NoStartup however long
        // it lasts.
        if (m_Camera.m_Knobs.video_instead_of_answer.load()) {
            Stream();
            return ConnectionEnd::NoStartup;
        }
        if (m_Camera.m_Knobs.video_before_answer.load() && !SendEarlyVideo()) {
            return ConnectionEnd::NoStartup;
        }
        if (!SendAnswer() || !WaitStartup()) return ConnectionEnd::NoStartup;
        m_Camera.m_Sessions.fetch_add(1);
        m_Camera.m_CurrentBitRate.store(m_BitRate);
        m_Camera.m_CurrentPanX.store(m_Pan.x);
        m_Camera.m_CurrentPanY.store(m_Pan.y);
        // The next piece is asked for at once, so it encodes while the first one plays.
        AskForNextPiece();
        Stream();
        return ConnectionEnd::Streamed;
    }

    int TalkBackPackets() const { return m_TalkBackPackets; }

    // CameraLink, for a playback on this connection.
    bool SendBytes(std::string_view bytes) override { return Send(bytes); }
    bool SendJson(const Json::Value& message) override { return SendMessage(message); }
    bool Poll(int wait_ms) override { return ReadIfReady(wait_ms); }
    void DrainUntilGone() override { Drain(-1); }
    bool Stopping() const override { return Stop().load(); }
    // Once a handler is set, Handle passes every readable message to it instead of doing its own
    // bit-rate and pan handling.
    void OnMessages(std::function<void(const Json::Value&)> handler) override {
        m_OnMessage = std::move(handler);
    }

private:
    const std::atomic<bool>& Stop() const { return m_Camera.m_Stop; }

    // A missing or non-string request-date, or a failed Prepare, ends as BadConnect. The handler
    // is only set inside playback.Stream, so the "startup" wait still goes through Handle's own
    // path.
    ConnectionEnd RunPlayback() {
        const Json::Value& date = m_Connect["request-date"];
        CameraPlayback playback(*this, m_Camera.m_Config, m_Camera.m_PlaybackReport);
        if (!date.isString() || !playback.Prepare(date.asString()))
            return ConnectionEnd::BadConnect;
        if (!playback.SendAnswer() || !WaitStartup()) return ConnectionEnd::NoStartup;
        playback.Stream();
        return ConnectionEnd::Streamed;
    }

    // Every outgoing byte passes Capture first, including the bytes of a write that then fails.
    bool Send(std::string_view bytes) {
        Capture(bytes);
        return device::WriteAll(m_Fd, bytes, Stop()) == IoStatus::Ok;
    }

    // The first few KB a connection sends, behind its device key, as the
    // fuzz target of the device stream reads them.
    void Capture(std::string_view bytes) {
        // Keeps only the first CAPTURE_BYTES bytes. The capture is handed over once, when the
        // buffer reaches exactly 6000, so a connection that sends less never reports one.
        if (m_Captured.size() >= CAPTURE_BYTES) return;
        m_Captured.append(bytes.substr(0, CAPTURE_BYTES - m_Captured.size()));
        if (m_Captured.size() == CAPTURE_BYTES)
            CaptureSent("device_stream", m_Connect.isMember("request-date") ? "playback" : "live",
                        m_Key + m_Captured);
    }

    // Seals with the key that opened the connect. A sealing failure sends nothing and returns
    // false.
    bool SendMessage(const Json::Value& message) {
        std::string packet;
        return device::SealMessage(m_Key, message, packet) && Send(packet);
    }

    // The first flag-50 packet, opened by whichever known key makes it a
    // connect message. Media packets before it are skipped.
    bool ReadConnect() {
        // Packets other than flag 50 are dropped until one arrives, all within one 30 s deadline.
        // Each configured key is then tried in order.
        const Clock::time_point deadline =
            Clock::now() + std::chrono::milliseconds(CONNECT_WAIT_MS);
        Packet packet;
        while (true) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            if (device::ReadPacket(m_Fd, packet, Stop(), static_cast<int>(left.count())) !=
                IoStatus::Ok) {
                return false;
            }
            if (packet.flag == device::FLAG_INTERACTIVE) break;
        }
        // keys is a callable, so the key set is read afresh for each connection; without it no key
        // is tried.
        const std::vector<std::string> keys =
            m_Camera.m_Config.keys ? m_Camera.m_Config.keys() : std::vector<std::string>{};
        for (const std::string& key : keys) {
            Json::Value message;
            std::string text;
            if (device::OpenMessageObject(key, packet.bytes, message, &text) &&
                IsString(message, "type", "connect")) {
                m_Key = key;
                m_Connect = message;
                m_Camera.RecordMessage(text);
                // The key is kept even when identity, protocol or sid is wrong, so Run answers
                // BadConnect rather than NoConnect.
                m_ConnectValid = IsString(message, "identity", "client") &&
                                 IsString(message, "protocol", "v2.0") &&
                                 message["sid"].isString() &&
                                 message["sid"].asString() == m_Camera.m_Config.sid;
                return true;
            }
        }
        // No key opened a connect message, so the connection ends as NoConnect.
        m_Camera.m_Unreadable.fetch_add(1);
        return false;
    }

    bool SendAnswer() {
        Json::Value answer(Json::objectValue);
        answer["type"] = "connect";
        answer["width"] = std::to_string(m_Stream->width);
        answer["height"] = std::to_string(m_Stream->height);
        answer["timeGap"] = std::to_string(m_Stream->time_gap_ms);
        // A value of zero or more replaces the bit rate in the answer only; the stream stays at
        // m_BitRate.
        const int announced = m_Camera.m_Knobs.announced_bit_rate.load();
        answer["bitRate"] = std::to_string(announced >= 0 ? announced : m_BitRate);
        answer["sps"] = wire::Base64Encode(Bytes(m_Stream->sps));
        answer["pps"] = wire::Base64Encode(Bytes(m_Stream->pps));
        if (m_Camera.m_Config.audio == CameraAudio::Aac) {
            answer["audioType"] = "aac";
            answer["audioSample"] = std::to_string(m_Camera.m_Config.aac_sample_hz);
        }
        return SendMessage(answer);
    }

    // A piece of the stream's first frame, which the client must skip while
    // it waits for the answer.
    bool SendEarlyVideo() {
        // Sends only the first packet of the first frame, with frame session and timestamp 0, so
        // the client meets a partial frame before any answer.
        const EncodedFrame& frame = m_Stream->frames.front();
        std::vector<std::string> packets;
        return device::SplitFrame(Bytes(frame.data), frame.key, 0, 0, packets) &&
               Send(packets.front());
    }

    // Each packet goes through Handle. Talk-back is decoded and messages are recorded, and a
    // resetBitRate or pan command before startup already sets the wanted values.
    bool WaitStartup() {
        const Clock::time_point deadline =
            Clock::now() + std::chrono::milliseconds(STARTUP_WAIT_MS);
        while (true) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            Packet packet;
            if (device::ReadPacket(m_Fd, packet, Stop(), static_cast<int>(left.count())) !=
                IoStatus::Ok) {
                return false;
            }
            Json::Value message;
            if (Handle(packet, message) && IsString(message, "type", "startup")) return true;
        }
    }

    // Records a client packet; true with `message` set for a readable message.
    bool Handle(const Packet& packet, Json::Value& message) {
        // Any packet that is not a message counts in the server's talk-back total. Only Speex and
        // AAC packets, with their audio header cut off, are decoded, and the first such packet on
        // this connection starts a fresh decoder.
        if (packet.flag != device::FLAG_INTERACTIVE) {
            m_Camera.m_TalkBackPackets.fetch_add(1);
            if (packet.flag == device::FLAG_AUDIO_SPEEX || packet.flag == device::FLAG_AUDIO_AAC) {
                m_Camera.ReceiveTalkBack(
                    packet.flag, std::string_view(packet.bytes).substr(device::AUDIO_HEADER_BYTES),
                    m_TalkBackPackets == 0);
                ++m_TalkBackPackets;
            }
            return false;
        }
        std::string text;
        // Opened with the connection's key. A message that fails counts as unreadable and changes
        // nothing.
        if (!device::OpenMessageObject(m_Key, packet.bytes, message, &text)) {
            m_Camera.m_Unreadable.fetch_add(1);
            return false;
        }
        m_Camera.RecordMessage(text);
        // A playback's handler receives every readable message, control or not.
        if (m_OnMessage) {
            m_OnMessage(message);
            return true;
        }
        if (!IsString(message, "type", "control")) return true;
        const Json::Value& cmd = message["cmd"];
        if (!cmd.isString()) return true;
        const std::string name = cmd.asString();
        const Json::Value& rate = message["bitRate"];
        // Only a whole decimal string the streams know becomes the wanted rate; anything else is
        // recorded and ignored. The switch itself happens later, in SendNextFrame.
        if (name == "resetBitRate" && rate.isString()) {
            const std::string value = rate.asString();
            int bit_rate = 0;
            auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), bit_rate);
            if (error == std::errc() && end == value.data() + value.size() &&
                m_Camera.m_Config.streams.Knows(bit_rate)) {
                m_WantBitRate = bit_rate;
            }
        }
        // Pan commands move the wanted position only when a pan encoder exists and turns.
        // PanStepForCommand decides which command names are steps.
        PanPosition step;
        if (m_Camera.m_Config.streams.pan && m_Camera.m_Config.streams.pan->Turns() &&
            PanStepForCommand(name, step)) {
            m_WantPan = MovePan(m_WantPan, step);
        }
        return true;
    }

    // Reads and records the client's messages until it hangs up, the stop
    // flag is set or `timeout_ms` passes (< 0: no limit).
    void Drain(int timeout_ms) {
        // For a negative timeout only the stop flag and the connection ending stop the loop. Each
        // wait is at most POLL_STEP_MS, so Stop is seen within 100 ms.
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!Stop().load()) {
            int wait_ms = POLL_STEP_MS;
            if (timeout_ms >= 0) {
                auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                if (left.count() <= 0) return;
                wait_ms = static_cast<int>(std::min<long long>(left.count(), POLL_STEP_MS));
            }
            if (!ReadIfReady(wait_ms)) return;
        }
    }

    // Waits up to `wait_ms` for a packet and handles it; false once the
    // connection is over.
    bool ReadIfReady(int wait_ms) {
        // Returns true when nothing arrives, and also for a packet that is not a readable message;
        // only a failed read ends the connection.
        pollfd entry{m_Fd, POLLIN, 0};
        int ready = poll(&entry, 1, std::max(wait_ms, 0));
        // A poll interrupted by a signal reports the connection as still open.
        if (ready < 0) return errno == EINTR;
        if (ready == 0) return true;
        Packet packet;
        // Once the socket is readable, one whole packet must arrive within PACKET_REST_MS.
        if (device::ReadPacket(m_Fd, packet, Stop(), PACKET_REST_MS) != IoStatus::Ok) return false;
        Json::Value message;
        Handle(packet, message);
        return true;
    }

    // Fixed streams stand only for a centre position in the first piece. Every other combination
    // comes from the pan encoder, which gives null while that stream is not ready.
    std::shared_ptr<const EncodedStream> StreamAt(int bit_rate, PanPosition at, int piece) const {
        const CameraStreams& streams = m_Camera.m_Config.streams;
        if (at.Centre() && piece == 0) {
            if (std::shared_ptr<const EncodedStream> given = streams.ForBitRate(bit_rate))
                return given;
        }
        return streams.pan ? streams.pan->Find(bit_rate, at, piece) : nullptr;
    }

    // Without a pan encoder the loop is a single piece, so (m_Piece + 1) % Pieces() stays at 0.
    int Pieces() const {
        const CameraStreams& streams = m_Camera.m_Config.streams;
        return streams.pan ? streams.pan->Pieces() : 1;
    }

    // Queues the encoding of the piece after the current one, so it is ready
    // when this one has played.
    void AskForNextPiece() const {
        // With three pieces and m_Piece at 2, piece 0 is asked for. The result is dropped; only
        // the request matters.
        if (Pieces() > 1) StreamAt(m_WantBitRate, m_WantPan, (m_Piece + 1) % Pieces());
    }

    // At the end of a piece: on to the loop's next one, in the wanted
    // definition and position. False while it is still being encoded (the
    // picture holds; after MAX_HELD_TICKS the current piece plays again).
    bool NextPiece() {
        // Takes the wanted rate and position along with the next piece, starting at its first
        // frame.
        const int next = (m_Piece + 1) % Pieces();
        std::shared_ptr<const EncodedStream> stream = StreamAt(m_WantBitRate, m_WantPan, next);
        // Missing piece: 24 ticks return false and hold the picture, then the 25th replays the
        // current piece from frame 0 and clears the count.
        if (!stream) {
            if (++m_HeldTicks < MAX_HELD_TICKS) return false;
            m_HeldTicks = 0;
            m_Position = 0;
            return true;
        }
        m_HeldTicks = 0;
        m_Piece = next;
        Adopt(std::move(stream), 0);
        AskForNextPiece();
        return true;
    }

    // Moves to the wanted definition and position once that stream exists;
    // until its encoding is done the current one keeps playing.
    void SwitchStream() {
        // Does nothing until the wanted stream exists, so SendNextFrame retries it on each frame.
        std::shared_ptr<const EncodedStream> next = StreamAt(m_WantBitRate, m_WantPan, m_Piece);
        if (!next) return;
        // At the new stream's next key frame in this piece, so the picture
        // never mixes the two nor steps back; with none left, the next piece
        // brings the switch.
        const size_t count = next->frames.size();
        // With m_Position 40 and key frames at 0 and 50 in the new stream, playback jumps to frame
        // 50 of the new stream. With no key frame at or after 40, nothing changes.
        size_t at = m_Position;
        while (at < count && !next->frames[at].key) ++at;
        if (at >= count) return;
        Adopt(std::move(next), at);
        AskForNextPiece();
    }

    // Makes the wanted values current and publishes them. Callers pass only a stream built for
    // those wanted values.
    void Adopt(std::shared_ptr<const EncodedStream> stream, size_t position) {
        m_Stream = std::move(stream);
        m_Position = position;
        m_BitRate = m_WantBitRate;
        m_Pan = m_WantPan;
        // The client set its decoder up from the answer's parameter sets;
        // from now on every key frame brings the sets of its own stream.
        m_InlineParameterSets = true;
        m_Camera.m_CurrentBitRate.store(m_BitRate);
        m_Camera.m_CurrentPanX.store(m_Pan.x);
        m_Camera.m_CurrentPanY.store(m_Pan.y);
    }

    // Before the first Adopt, key frames go out without parameter sets, since the client holds the
    // answer's sets.
    std::string FrameBytes(const EncodedFrame& frame) const {
        std::string bytes;
        if (frame.key && m_InlineParameterSets) {
            bytes.append(device::START_CODE, sizeof(device::START_CODE));
            bytes += Bytes(m_Stream->sps);
            bytes.append(device::START_CODE, sizeof(device::START_CODE));
            bytes += Bytes(m_Stream->pps);
        }
        bytes += Bytes(frame.data);
        return bytes;
    }

    // False once the connection is over.
    bool SendNextFrame() {
        // A false NextPiece leaves m_Position at the end and sends nothing this tick, so the
        // picture holds.
        if (m_Position >= m_Stream->frames.size() && !NextPiece()) return true;
        // Tried on every frame until SwitchStream finds a key frame to switch at.
        if (m_WantBitRate != m_BitRate || m_WantPan != m_Pan) SwitchStream();
        const EncodedFrame& frame = m_Stream->frames[m_Position++];
        std::vector<std::string> packets;
        if (!device::SplitFrame(FrameBytes(frame), frame.key, m_FrameSession, m_VideoTimestamp,
                                packets)) {
            return true;  // nothing sendable in this frame
        }
        // Session and timestamp advance only for frames actually split, by the period of whichever
        // stream is current.
        m_FrameSession += 1;
        m_VideoTimestamp += static_cast<uint32_t>(m_Stream->time_gap_ms);
        // Reverses the packet order within each frame.
        if (m_Camera.m_Knobs.reorder_pieces.load()) std::reverse(packets.begin(), packets.end());

        // Values below zero turn a knob off, and counting starts at 0, so 0 acts on the very first
        // frame. The first packet goes out with bytes 1 and 2 set to 0xff, then the client gets
        // LINGER_MS and the session ends.
        const int oversize_after = m_Camera.m_Knobs.oversize_after_frames.load();
        if (oversize_after >= 0 && m_FramesSent >= oversize_after) {
            std::string oversized = packets.front();
            oversized[1] = oversized[2] = '\xff';
            if (Send(oversized)) Drain(LINGER_MS);
            return false;
        }
        const int drop_after = m_Camera.m_Knobs.drop_after_frames.load();
        // With five packets, packets 0 and 1 and the first half of packet 2 go out, then the
        // session ends without waiting. With one packet only its first half is sent.
        if (drop_after >= 0 && m_FramesSent >= drop_after) {
            const size_t half = packets.size() / 2;
            for (size_t i = 0; i < half; ++i) {
                if (!Send(packets[i])) return false;
            }
            Send(std::string_view(packets[half]).substr(0, packets[half].size() / 2));
            return false;
        }
        const int stall_after = m_Camera.m_Knobs.stall_after_frames.load();
        // Same cut as above, but the connection stays open and read until the client gives up.
        if (stall_after >= 0 && m_FramesSent >= stall_after) {
            const size_t half = packets.size() / 2;
            for (size_t i = 0; i < half; ++i) {
                if (!Send(packets[i])) return false;
            }
            if (!Send(std::string_view(packets[half]).substr(0, packets[half].size() / 2)))
                return false;
            Drain(-1);  // until the client gives up or the camera stops
            return false;
        }
        for (const std::string& packet : packets) {
            if (!Send(packet)) return false;
        }
        // Counts only frames sent whole; the thresholds above and close_after_frames compare
        // against it.
        ++m_FramesSent;
        m_Camera.m_FramesSent.fetch_add(1);
        return true;
    }

    // A tone sound, when encoded, is cycled by packet index; otherwise the silent payload repeats.
    // Speex timestamps step 200 ms per packet, and AAC ones follow the sample count at the
    // configured rate.
    bool SendAudio() {
        std::string packet;
        if (m_Camera.m_Config.audio == CameraAudio::Aac) {
            const uint64_t samples = m_AudioIndex * device::AAC_FRAME_SAMPLES;
            const auto timestamp =
                static_cast<uint32_t>(samples * 1000 / m_Camera.m_Config.aac_sample_hz);
            const std::vector<std::string>& sound = m_Camera.m_AacSound;
            device::AudioPacket(device::FLAG_AUDIO_AAC, timestamp,
                                sound.empty() ? m_AacFrame : sound[m_AudioIndex % sound.size()],
                                packet);
        } else {
            const auto timestamp = static_cast<uint32_t>(m_AudioIndex * SPEEX_PACKET_MS);
            const std::vector<std::string>& sound = m_Camera.m_SpeexSound;
            device::AudioPacket(device::FLAG_AUDIO_SPEEX, timestamp,
                                sound.empty() ? m_SpeexPayload : sound[m_AudioIndex % sound.size()],
                                packet);
        }
        ++m_AudioIndex;
        return Send(packet);
    }

    // Matches the timestamp step: five Speex packets a second, or one AAC frame's worth of
    // samples.
    Clock::duration AudioPeriod() const {
        if (m_Camera.m_Config.audio == CameraAudio::Aac) {
            return std::chrono::microseconds(int64_t{device::AAC_FRAME_SAMPLES} * 1000000 /
                                             m_Camera.m_Config.aac_sample_hz);
        }
        return std::chrono::milliseconds(SPEEX_PACKET_MS);
    }

    // Each loop turn may send one video frame and one audio packet. A deadline more than MAX_LAG
    // behind snaps to now instead of bursting.
    void Stream() {
        const CameraConfig& config = m_Camera.m_Config;
        const CameraKnobs& knobs = m_Camera.m_Knobs;
        if (config.audio == CameraAudio::Aac) {
            m_AacFrame = device::SilentAacFrame(config.aac_sample_hz);
        } else {
            m_SpeexPayload = SilentSpeexPacketPayload();
        }
        Clock::time_point next_video = Clock::now();
        Clock::time_point next_audio = next_video;
        while (!Stop().load()) {
            Clock::time_point now = Clock::now();
            const int close_after = knobs.close_after_frames.load();
            // Checked before silent, so with a threshold of 0 even a silent session closes at
            // once.
            if (close_after >= 0 && m_FramesSent >= close_after) {
                Json::Value close(Json::objectValue);
                close["cmd"] = "close";
                if (SendMessage(close)) Drain(LINGER_MS);
                return;
            }
            // The connection stays open and read, but no media is sent.
            if (knobs.silent.load()) {
                next_video = now + std::chrono::milliseconds(POLL_STEP_MS);
                next_audio = next_video;
            } else {
                if (now >= next_video) {
                    if (!SendNextFrame()) return;
                    // The period is read from the current stream after sending, so a switched
                    // stream's period applies from the next deadline.
                    next_video += std::chrono::milliseconds(m_Stream->time_gap_ms);
                    if (next_video < now - MAX_LAG) next_video = now;
                }
                if (now >= next_audio) {
                    if (!SendAudio()) return;
                    next_audio += AudioPeriod();
                    if (next_audio < now - MAX_LAG) next_audio = now;
                }
            }
            auto wait = std::min(next_video, next_audio) - Clock::now();
            // Rounded up: a wait rounded down to 0 ms spun through the last
            // millisecond before every frame.
            auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
            // Reading happens on this same thread between sends, so client commands take effect
            // between frames.
            if (!ReadIfReady(static_cast<int>(std::clamp<long long>(wait_ms, 0, POLL_STEP_MS)))) {
                return;
            }
        }
    }

    CameraServer& m_Camera;
    const int m_Fd;
    std::string m_Key;
    static constexpr std::size_t CAPTURE_BYTES = 6000;
    std::string m_Captured;
    bool m_ConnectValid = false;
    Json::Value m_Connect;
    std::function<void(const Json::Value&)> m_OnMessage;  // a playback's

    std::shared_ptr<const EncodedStream> m_Stream;
    int m_BitRate = 0;
    PanPosition m_Pan;
    // Asked for by the client; the stream follows at a key frame once ready.
    int m_WantBitRate = 0;
    PanPosition m_WantPan;
    size_t m_Position = 0;  // the next frame of m_Stream; its end moves on to the next piece
    int m_Piece = 0;        // of the loop, when the streams come in pieces
    // Consecutive frame ticks spent waiting for the next piece. It is cleared whenever a piece is
    // taken or replayed.
    int m_HeldTicks = 0;
    bool m_InlineParameterSets = false;
    // Starts at 1 and grows once per frame that split into packets.
    uint32_t m_FrameSession = 1;
    // Milliseconds, advanced by the current stream's frame period.
    uint32_t m_VideoTimestamp = 0;
    int m_FramesSent = 0;

    uint64_t m_AudioIndex = 0;
    int m_TalkBackPackets = 0;  // of this connection
    std::string m_SpeexPayload;
    std::string m_AacFrame;
};

CameraServer::CameraServer(CameraConfig config) : m_Config(std::move(config)) {}

// Stopping joins every thread, so none runs on members being destroyed.
CameraServer::~CameraServer() {
    Stop();
}

// Fails when already listening, when the streams are incomplete, when max_connections is below
// one, when AAC has no silent frame for its rate, or when a configured tone cannot be encoded.
bool CameraServer::Start(uint16_t port) {
    std::lock_guard<std::mutex> guard(m_LifecycleLock);
    if (m_Listener >= 0) return false;
    if (!m_Config.streams.Complete() || m_Config.max_connections < 1 ||
        (m_Config.audio == CameraAudio::Aac && device::SilentAacFrame(m_Config.aac_sample_hz).empty())) {
        return false;
    }
    if (!EncodeSound()) return false;
    uint16_t bound_port = 0;
    int fd = device::ListenLoopback(port, LISTEN_BACKLOG, bound_port);
    if (fd < 0) return false;
    // Cleared before the accept thread starts, so the server serves again after a Stop.
    m_Stop.store(false);
    m_Listener = fd;
    try {
        m_AcceptThread = std::thread([this] { AcceptLoop(); });
    } catch (const std::system_error&) {
        close(fd);
        m_Listener = -1;
        return false;
    }
    m_Port.store(bound_port);
    return true;
}

// The accept thread is joined before the listener closes, so no accept runs on a closed
// descriptor.
void CameraServer::Stop() {
    std::lock_guard<std::mutex> guard(m_LifecycleLock);
    if (m_Listener < 0) return;
    m_Stop.store(true);
    if (m_AcceptThread.joinable()) m_AcceptThread.join();
    close(m_Listener);
    m_Listener = -1;
    // Taken after the accept thread has ended, so AcceptLoop can no longer add connections.
    std::lock_guard<std::mutex> live_guard(m_ConnectionLock);
    // Shut every link down first, so the threads end together.
    for (auto& connection : m_Live) shutdown(connection->fd, SHUT_RDWR);
    for (auto& connection : m_Live) {
        if (connection->thread.joinable()) connection->thread.join();
        close(connection->fd);
    }
    m_Live.clear();
    m_Port.store(0);
}

// Finished connections are reaped at the start of every turn, at least every POLL_STEP_MS, so the
// max_connections check sees a current list.
void CameraServer::AcceptLoop() {
    while (!m_Stop.load()) {
        ReapFinished();
        pollfd entry{m_Listener, POLLIN, 0};
        if (poll(&entry, 1, POLL_STEP_MS) <= 0) continue;
        // Accepted sockets are non-blocking and close-on-exec.
        int fd = accept4(m_Listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) continue;
        m_Connections.fetch_add(1);
        int yes = 1;
        // Turns off Nagle's algorithm, so each small packet leaves at once.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));

        std::lock_guard<std::mutex> guard(m_ConnectionLock);
        // With refuse set or the live list full, the socket is closed at once, and Refused is
        // recorded before the peer can observe the close.
        if (m_Knobs.refuse.load() ||
            m_Live.size() >= static_cast<size_t>(m_Config.max_connections)) {
            RecordEnd(ConnectionEnd::Refused);  // before the peer can see the close
            shutdown(fd, SHUT_RDWR);
            close(fd);
            continue;
        }
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        Connection* raw = connection.get();
        try {
            // The thread gets a raw pointer, and the unique_ptr stays in m_Live until ReapFinished
            // or Stop joins the thread.
            connection->thread = std::thread([this, raw] {
                Serve(raw->fd);
                // The peer sees the end now; the descriptor is closed when
                // the thread is joined.
                shutdown(raw->fd, SHUT_RDWR);
                raw->done.store(true);
            });
        } catch (const std::system_error&) {
            // No end is recorded when the thread cannot start.
            close(fd);
            continue;
        }
        m_Live.push_back(std::move(connection));
    }
}

// Joins only connections marked done, then closes their descriptors, under the same lock that
// AcceptLoop holds while adding.
void CameraServer::ReapFinished() {
    std::lock_guard<std::mutex> guard(m_ConnectionLock);
    for (auto it = m_Live.begin(); it != m_Live.end();) {
        if ((*it)->done.load()) {
            (*it)->thread.join();
            close((*it)->fd);
            it = m_Live.erase(it);
        } else {
            ++it;
        }
    }
}

// Each session adds exactly one ConnectionEnd. The log line appears only when this connection
// carried Speex or AAC talk-back, and the tone it reports comes from the server-wide decoder.
void CameraServer::Serve(int fd) {
    Session session(*this, fd);
    RecordEnd(session.Run());
    if (session.TalkBackPackets() > 0) {
        platform::Log(platform::LogArea::Sim)
            .info("camera {}: talk-back of {} packets, dominant tone {:.0f} Hz", m_Config.sid,
                  session.TalkBackPackets(), TalkBackToneHz());
    }
}

// A tone_hz of zero or below keeps the silent payloads. Sound is encoded once, and a later Start
// reuses it.
bool CameraServer::EncodeSound() {
    if (m_Config.tone_hz <= 0) return true;
    if (m_Config.audio == CameraAudio::Aac) {
        if (m_AacSound.empty()) {
            // About a second of frames.
            const int frames = std::max(1, m_Config.aac_sample_hz / device::AAC_FRAME_SAMPLES);
            m_AacSound = EncodeAacTone(m_Config.tone_hz, m_Config.aac_sample_hz, frames);
        }
        return !m_AacSound.empty();
    }
    // 1000 / 200 gives five packets, one second of Speex.
    if (m_SpeexSound.empty()) m_SpeexSound = EncodeSpeexTone(m_Config.tone_hz, 1000 / SPEEX_PACKET_MS);
    return !m_SpeexSound.empty();
}

// A connection's first audio packet replaces the decoder, so the decoded tone follows the latest
// connection; all connections share it under m_TalkLock.
void CameraServer::ReceiveTalkBack(uint8_t flag, std::string_view payload, bool first) {
    std::lock_guard<std::mutex> guard(m_TalkLock);
    if (first || !m_TalkBack) m_TalkBack = std::make_unique<TalkBackDecoder>();
    if (m_TalkBack->Feed(flag, payload)) m_TalkBackDecoded.fetch_add(1);
}

// 0.0 until any talk-back has arrived.
double CameraServer::TalkBackToneHz() const {
    std::lock_guard<std::mutex> guard(m_TalkLock);
    return m_TalkBack ? m_TalkBack->DominantTone() : 0.0;
}

int CameraServer::TalkBackSampleRate() const {
    std::lock_guard<std::mutex> guard(m_TalkLock);
    return m_TalkBack ? m_TalkBack->SampleRate() : 0;
}

// Beyond MAX_KEPT_MESSAGES the oldest messages are dropped.
void CameraServer::RecordMessage(const std::string& text) {
    std::lock_guard<std::mutex> guard(m_RecordLock);
    m_Messages.push_back(text);
    while (m_Messages.size() > MAX_KEPT_MESSAGES) m_Messages.pop_front();
}

// Keeps the first 4096 ends; later ones are dropped.
void CameraServer::RecordEnd(ConnectionEnd end) {
    std::lock_guard<std::mutex> guard(m_RecordLock);
    if (m_Ends.size() < MAX_KEPT_MESSAGES) m_Ends.push_back(end);
}

std::vector<std::string> CameraServer::Messages() const {
    std::lock_guard<std::mutex> guard(m_RecordLock);
    return {m_Messages.begin(), m_Messages.end()};
}

// Connection ends are kept.
void CameraServer::ClearMessages() {
    std::lock_guard<std::mutex> guard(m_RecordLock);
    m_Messages.clear();
}

std::vector<ConnectionEnd> CameraServer::Ends() const {
    std::lock_guard<std::mutex> guard(m_RecordLock);
    return m_Ends;
}

}  // namespace ovidra::sim
