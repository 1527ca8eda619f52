// One stand-in camera: listens on 127.0.0.1 and speaks the device stream
// protocol from the camera's side over TCP. Each connection gets its own
// thread: connect message, connect answer, "startup", then paced video
// pieces and audio packets while the client's messages are read and recorded.
// The video is pre-encoded by the caller and shared, never encoded per client.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/audio_tones.h"
#include "sim/h264_source.h"
#include "sim/pan_streams.h"
#include "sim/recorded_video.h"

namespace ovidra::sim {

// The three definitions a client can ask for with resetBitRate.
inline constexpr int BIT_RATE_SMOOTH = 88000;
inline constexpr int BIT_RATE_STANDARD = 480000;
inline constexpr int BIT_RATE_HD = 1200000;

enum class CameraAudio {
    Speex,  // the connect answer carries no audioType: Speex at 8000 Hz
    Aac,    // audioType "aac" with audioSample
};

struct CameraStreams {
    std::shared_ptr<const EncodedStream> smooth;    // 88000
    std::shared_ptr<const EncodedStream> standard;  // 480000
    std::shared_ptr<const EncodedStream> hd;        // 1200000
    // The same definitions seen from other pan/tilt positions; null leaves
    // pan/tilt messages recorded but without effect. Copies share it.
    std::shared_ptr<PanStreams> pan;
    // What the Micro-SD card holds, for playback connections; null refuses them.
    std::shared_ptr<RecordedVideo> recordings;

    // The stream of a definition; null for any other bit rate.
    std::shared_ptr<const EncodedStream> ForBitRate(int bit_rate) const;
    // The definition's first piece: the stream given, or (none given) the
    // one `pan` encodes the first time it is asked for, waiting up to
    // `wait_ms` for it. Null for an unknown rate or when it cannot come.
    std::shared_ptr<const EncodedStream> Centre(int bit_rate, int wait_ms) const;
    bool Knows(int bit_rate) const;
    // All three definitions given, or none and `pan` encodes them on demand.
    bool Complete() const;
};

// The device-message key prefixes (client keyValues) worth trying on a
// connect message, most likely first.
using KeyLookup = std::function<std::vector<std::string>()>;

struct CameraConfig {
    std::string sid;
    std::string label;
    CameraStreams streams;
    int initial_bit_rate = BIT_RATE_STANDARD;
    CameraAudio audio = CameraAudio::Speex;
    int aac_sample_hz = 16000;
    // The tone the camera's sound carries (a farm gives each camera its
    // own, CameraToneHz); 0 sends silence.
    int tone_hz = 1000;
    KeyLookup keys;
    int max_connections = 8;  // further connections are closed at once
    PlaybackOptions playback;
};

// What the camera's playback connections did, the latest one's values last.
struct CameraPlaybackReport {
    std::atomic<int> sessions{0};      // "startup" received on a playback connection
    std::atomic<int> position_s{-1};   // of the last frame sent, from the recording's start
    std::atomic<int> clock_s{-1};      // the time of day that frame's clock shows, in seconds
    std::atomic<int64_t> frames{0};    // frames sent, every playback connection
    std::atomic<int> jumps{0};
    std::atomic<int> last_jump_s{-1};
    std::atomic<int> pauses{0};
    std::atomic<int> resumes{0};
    std::atomic<bool> paused{false};
    std::atomic<int> closes{0};        // "close" sent at the end of a recording
};

// Fault knobs; all may be changed while the camera runs. Frame counts are
// per connection; -1 switches a count off.
struct CameraKnobs {
    std::atomic<bool> refuse{false};               // close every new connection at once
    std::atomic<bool> never_answer{false};         // read the connect message, never answer
    std::atomic<int> close_after_frames{-1};       // send {"cmd":"close"} after N frames
    std::atomic<int> drop_after_frames{-1};        // cut the link inside frame N+1
    std::atomic<bool> reorder_pieces{false};       // send each frame's pieces last first
    std::atomic<bool> video_before_answer{false};  // one video packet ahead of the answer
    std::atomic<bool> silent{false};               // send no media while set
    // Stalled peers: the socket stays open, the client's messages are read.
    std::atomic<int> stall_after_frames{-1};  // half of frame N+1, then nothing
    // After N frames, a video packet whose length no packet buffer holds;
    // the client must refuse it and end the link.
    std::atomic<int> oversize_after_frames{-1};
    std::atomic<bool> video_instead_of_answer{false};  // media forever, never the answer
    // The connect answer's bitRate instead of the stream's own (-1: off);
    // a camera may announce a rate the client offers no definition for.
    std::atomic<int> announced_bit_rate{-1};
};

// How a connection ended, for tests that look for a specific refusal.
enum class ConnectionEnd {
    Refused,     // refuse knob or too many connections
    NoConnect,   // no connect message, or one no key opened
    BadConnect,  // opened, but not a v2.0 client connect for this sid
    NoStartup,   // the client went away before "startup"
    Streamed,    // ended after streaming began
};

class CameraServer {
public:
    explicit CameraServer(CameraConfig config);
    ~CameraServer();  // Stop()
    CameraServer(const CameraServer&) = delete;
    CameraServer& operator=(const CameraServer&) = delete;

    // Listens on 127.0.0.1:`port` (0 = chosen). False when the streams are
    // incomplete or the port cannot be bound.
    bool Start(uint16_t port = 0);
    // Closes the listener, shuts every connection down and joins every
    // thread; each notices within 100 ms.
    void Stop();

    uint16_t Port() const { return m_Port.load(); }
    const std::string& Sid() const { return m_Config.sid; }
    const std::string& Label() const { return m_Config.label; }
    CameraAudio Audio() const { return m_Config.audio; }
    CameraKnobs& Knobs() { return m_Knobs; }

    // --- what the camera saw and did ---
    int ConnectionCount() const { return m_Connections.load(); }  // accepted, refused included
    int SessionCount() const { return m_Sessions.load(); }        // "startup" received
    int64_t FramesSent() const { return m_FramesSent.load(); }    // whole frames, every session
    // The bit rate of the stream the latest session sends (0 before any).
    int CurrentBitRate() const { return m_CurrentBitRate.load(); }
    // The pan/tilt position of the stream the latest session sends.
    PanPosition CurrentPan() const { return {m_CurrentPanX.load(), m_CurrentPanY.load()}; }
    // Opened texts of the client's messages in arrival order (the newest
    // 4096 are kept), padding removed: connect, startup, control, ...
    std::vector<std::string> Messages() const;
    void ClearMessages();
    // Flag-50 packets no known key opened into a JSON object.
    int UnreadableMessages() const { return m_Unreadable.load(); }
    // Media packets the client sent (talk-back), every connection.
    int TalkBackPackets() const { return m_TalkBackPackets.load(); }
    // Of those, the ones that decoded (Speex payloads of 10 frames, ADTS
    // frames; AAC packets of length 0 count as decoded), and the dominant
    // tone of the newest two seconds decoded (0 before any), of the latest
    // connection that sent talk-back.
    int TalkBackDecoded() const { return m_TalkBackDecoded.load(); }
    double TalkBackToneHz() const;
    int TalkBackSampleRate() const;
    // The tone this camera's sound carries.
    int ToneHz() const { return m_Config.tone_hz; }
    std::vector<ConnectionEnd> Ends() const;
    const CameraPlaybackReport& Playback() const { return m_PlaybackReport; }

private:
    struct Connection;
    class Session;

    void AcceptLoop();
    void Serve(int fd);
    void ReapFinished();  // joins connections whose thread has ended
    void RecordMessage(const std::string& text);
    void RecordEnd(ConnectionEnd end);
    // A talk-back packet of a connection (`first`: its first one).
    void ReceiveTalkBack(uint8_t flag, std::string_view payload, bool first);
    bool EncodeSound();

    const CameraConfig m_Config;
    CameraKnobs m_Knobs;

    std::atomic<bool> m_Stop{false};
    std::atomic<uint16_t> m_Port{0};
    std::atomic<int> m_Connections{0};
    std::atomic<int> m_Sessions{0};
    std::atomic<int64_t> m_FramesSent{0};
    std::atomic<int> m_CurrentBitRate{0};
    std::atomic<int> m_CurrentPanX{0};
    std::atomic<int> m_CurrentPanY{0};
    std::atomic<int> m_Unreadable{0};
    std::atomic<int> m_TalkBackPackets{0};
    std::atomic<int> m_TalkBackDecoded{0};
    mutable std::mutex m_TalkLock;  // guards m_TalkBack
    std::unique_ptr<TalkBackDecoder> m_TalkBack;
    // The camera's sound, encoded once at the first start and looped: five
    // Speex payloads (1 s) or about a second of AAC frames.
    std::vector<std::string> m_SpeexSound;
    std::vector<std::string> m_AacSound;
    CameraPlaybackReport m_PlaybackReport;

    std::mutex m_LifecycleLock;  // serialises Start and Stop
    int m_Listener = -1;
    std::thread m_AcceptThread;

    std::mutex m_ConnectionLock;  // guards m_Live
    std::vector<std::unique_ptr<Connection>> m_Live;

    mutable std::mutex m_RecordLock;  // guards the records below
    std::deque<std::string> m_Messages;
    std::vector<ConnectionEnd> m_Ends;
};

}  // namespace ovidra::sim
