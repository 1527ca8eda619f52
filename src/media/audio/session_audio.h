// Device audio and talk-back of one camera's live
// session, and the process-wide holders: at most one camera is heard and
// at most one holds talk-back at a time.
//
// Threads of one camera, all named: the device-audio start worker
// ("AudioStart": Speex or AAC decoder, pre-fill of the 8 output buffers,
// opening the output), the playback thread ("AudioPlay": the blocking
// write loop that replaces the 8 circulating output headers), the stop
// worker ("AudioStop": CleanCameraAudio); for talk-back the start worker
// ("TalkStart"), the capture thread ("TalkCapture": the blocking read loop
// that replaces the input callback), the sender ("TalkSend") and the stop
// worker ("TalkStop"). Every one ends cooperatively; the stop workers join
// what they stop.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "media/audio/codecs.h"
#include "platform/audio_device.h"
#include "session/live_session.h"
#include "session/stream_audio.h"

namespace ovidra::audio {

inline constexpr int OUTPUT_BUFFERS = 8;
inline constexpr std::size_t TALK_QUEUE_BLOCKS = 32;
inline constexpr std::size_t TALK_SPEEX_BLOCK_BYTES = 3200;  // 1600 samples, 200 ms at 8000 Hz
inline constexpr std::size_t TALK_AAC_BLOCK_BYTES = 2048;    // 1024 samples
inline constexpr std::uint8_t TALK_FLAG_SPEEX = 90;
inline constexpr std::uint8_t TALK_FLAG_AAC = 91;
inline constexpr std::size_t TALK_SPEEX_PACKET_BYTES = 211;

class SessionAudio;

// m_pCameraAudio, m_pLocalAudio and their pending cameras, with the main
// window's four commands on them.
class AudioHolders {
public:
    enum class Outcome {
        NoSelection,   // "Please select screen"
        AlreadyOn,     // the selected camera already holds it: nothing happens
        NotSupported,  // hideSpeaker / hideMicrophone: "Does not support this feature"
        Switching,     // another camera held it: it stops, the selected one is pending
        Started,       // the start worker was launched
        Failed,        // the start worker could not be launched
    };

    // Turn on / off device audio for the selected pane's camera (null: none).
    Outcome TurnOnDeviceAudio(SessionAudio* selected);
    void TurnOffDeviceAudio();
    Outcome TurnOnLocalAudio(SessionAudio* selected);
    void TurnOffLocalAudio();

    SessionAudio* CameraAudio() const;
    SessionAudio* PendingCameraAudio() const;
    SessionAudio* LocalAudio() const;
    SessionAudio* PendingLocalAudio() const;

private:
    friend class SessionAudio;
    mutable std::mutex m_Lock;
    SessionAudio* m_CameraAudio = nullptr;
    SessionAudio* m_PendingCamera = nullptr;
    SessionAudio* m_LocalAudio = nullptr;
    SessionAudio* m_PendingLocal = nullptr;
};

// The process's holders.
AudioHolders& TheAudioHolders();

class SessionAudio final : public session::StreamAudio {
public:
    // `live`, `holders` and `system` (null: the process's) outlive this
    // object; it is set as the session's audio by the caller.
    explicit SessionAudio(session::LiveSession& live, AudioHolders& holders = TheAudioHolders(),
                          platform::AudioSystem* system = nullptr);
    // Leaves the holders, stops both parts and joins every thread.
    ~SessionAudio() override;
    SessionAudio(const SessionAudio&) = delete;
    SessionAudio& operator=(const SessionAudio&) = delete;

    session::LiveSession& Live() { return m_Live; }
    // A stream is attached: its audio type and rate are known.
    bool Attached() const;
    // The stream's audio type (Speex until a stream says otherwise) and rate.
    session::AudioKind Kind() const { return m_Kind.load(); }
    int SampleRate() const { return m_SampleRate.load(); }

    // --- device audio ---
    // Launch the start worker for the Speex / AAC variant; never block.
    bool StartCameraAudio();
    bool StartCameraAudioAac();
    // The variant of the stream's audio type.
    bool StartCameraAudioForKind() {
        return Kind() == session::AudioKind::Aac ? StartCameraAudioAac() : StartCameraAudio();
    }
    bool StopCameraAudio();
    // The stop worker's body (returns 1).
    int CleanCameraAudio();
    // Payloads decoded and bytes handed to the output device.
    std::uint64_t FramesDecoded() const { return m_FramesDecoded.load(); }
    std::uint64_t BytesPlayed() const { return m_BytesPlayed.load(); }
    // Frames the AAC decoder refused (errors, limits).
    std::uint64_t FramesRefused() const { return m_FramesRefused.load(); }
    bool DevicePlaying() const { return m_DevicePlaying.load(); }
    bool CameraAudioBusy() const;  // a start or stop worker exists

    // --- talk-back ---
    bool StartLocalAudio();
    bool StartLocalAudioAac();
    bool StartLocalAudioForKind() {
        return Kind() == session::AudioKind::Aac ? StartLocalAudioAac() : StartLocalAudio();
    }
    bool StopLocalAudio();
    void CleanLocalAudio();
    bool TalkBackRunning() const { return m_TalkRunning.load(); }
    std::uint64_t PacketsSent() const { return m_PacketsSent.load(); }
    std::uint64_t BlocksCaptured() const { return m_BlocksCaptured.load(); }
    bool LocalAudioBusy() const;

    // StreamAudio.
    void Attach(const session::StreamParams& params, session::SpeexRing& speex,
                session::AacRing& aac, session::DeviceLink& link) override;
    void Detach() override;
    void SessionClosing() override;

private:
    friend class AudioHolders;
    enum class Codec { Speex, Aac };
    struct Finished {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    platform::AudioSystem& System() const;
    bool DeviceAudioOff() const { return m_Live.m_DeviceAudioOff.load(); }
    // Consumer side of the rings through the attachment (false: none queued
    // or no stream).
    bool PopSpeex(std::uint8_t* payload, std::size_t& length);
    bool PopAac(std::uint8_t* frame, std::size_t& length);
    void DrainRings();
    // Sends a whole talk-back packet on the session's link. Success without
    // sending when no stream runs or the session is stopping.
    bool SendPacket(const std::uint8_t* data, std::size_t bytes);

    bool LaunchPlayStart(Codec codec, bool holders_locked);
    void PlayStartWorker(Codec codec);
    // Waits for the next payload and decodes it into `pcm`; false when the
    // wait ends (audio off, quit).
    bool NextPcm(Codec codec, int sleep_ms, bool retry, std::uint8_t* pcm);
    void PlaybackThread();

    bool LaunchTalkStart(Codec codec, bool holders_locked);
    static void Reap(std::vector<Finished>& finished, bool all);
    void TalkStartWorker(Codec codec);
    void CaptureThread();
    void SpeexSender();
    void AacSender();
    void FinishPendingCamera();
    void FinishPendingLocal();

    session::LiveSession& m_Live;
    AudioHolders& m_Holders;
    platform::AudioSystem* m_System;

    std::atomic<session::AudioKind> m_Kind{session::AudioKind::Speex};
    std::atomic<int> m_SampleRate{session::SPEEX_SAMPLE_RATE_HZ};

    // The running stream's rings and link, guarded by m_AttachLock: shared
    // for one pop or one send, exclusive to attach or detach.
    mutable std::shared_mutex m_AttachLock;
    session::SpeexRing* m_Speex = nullptr;
    session::AacRing* m_Aac = nullptr;
    session::DeviceLink* m_Link = nullptr;
    std::atomic<session::Transport> m_Transport{session::Transport::Tcp};

    // --- device audio state ---
    mutable std::mutex m_PlayWorkerLock;  // the thread objects and the "exists" flags
    std::thread m_PlayStart, m_PlayStop, m_Player;
    bool m_PlayStartExists = false;
    std::atomic<bool> m_PlayStopExists{false};
    std::shared_ptr<std::atomic<bool>> m_PlayStopDone;
    std::vector<Finished> m_FinishedWorkers;  // ended stop workers not joined yet
    Codec m_PlayCodec = Codec::Speex;            // start worker, then playback thread
    SpeexDecoder* m_SpeexDecoder = nullptr;      // owned by m_SpeexDecoderOwner
    std::unique_ptr<SpeexDecoder> m_SpeexDecoderOwner;
    AacDecoder m_AacDecoder;  // opened on the first frame played, kept
    std::vector<std::vector<std::uint8_t>> m_OutputBuffers;
    std::size_t m_OutputBufferBytes = 0;
    std::array<std::uint8_t, AAC_FRAME_MAX_BYTES> m_Frame{};
    std::array<std::uint8_t, AAC_PCM_AREA_BYTES> m_Pcm{};
    // Hand-over from the start worker to the playback thread.
    std::mutex m_PlayerLock;
    std::condition_variable m_PlayerWake;
    bool m_PlayerGo = false;    // guarded by m_PlayerLock
    bool m_PlayerQuit = false;  // guarded by m_PlayerLock
    // Set by StopCameraAudio, cleared at the end of its clean: ends every
    // wait of the start worker and the playback thread.
    std::atomic<bool> m_QuitPlayback{false};
    std::unique_ptr<platform::AudioOutput> m_Output;  // set before go, freed by the stop
    std::atomic<platform::AudioOutput*> m_OutputForAbort{nullptr};
    std::atomic<bool> m_DevicePlaying{false};
    std::atomic<std::uint64_t> m_FramesDecoded{0}, m_BytesPlayed{0}, m_FramesRefused{0};

    // --- talk-back state ---
    mutable std::mutex m_TalkWorkerLock;
    std::thread m_TalkStart, m_TalkStop, m_Capture, m_Sender;
    bool m_TalkStartExists = false;
    std::atomic<bool> m_TalkStopExists{false};
    std::shared_ptr<std::atomic<bool>> m_TalkStopDone;
    std::vector<Finished> m_FinishedTalkWorkers;
    Codec m_TalkCodec = Codec::Speex;
    std::size_t m_BlockBytes = 0;
    std::unique_ptr<platform::AudioInput> m_Input;
    std::atomic<platform::AudioInput*> m_InputForAbort{nullptr};
    std::atomic<bool> m_CaptureQuit{false};
    std::atomic<bool> m_TalkRunning{false};
    std::array<std::vector<std::uint8_t>, TALK_QUEUE_BLOCKS> m_Queue;
    std::atomic<int> m_QueueCount{0};
    std::size_t m_QueueWrite = 0;  // capture thread's
    std::size_t m_QueueRead = 0;   // sender's
    std::atomic<std::uint64_t> m_PacketsSent{0}, m_BlocksCaptured{0};
};

}  // namespace ovidra::audio
