/*
 * Plays one camera's incoming audio and sends microphone talk-back to it, and keeps one
 * process-wide record of which camera is heard and which talks. AudioHolders commands choose a
 * camera under the holders' lock. A switch records the new camera as pending and stops the old
 * one, and the old one's stop worker ends by promoting the pending camera and launching its start
 * worker. Each start and stop runs on its own named thread: a start worker prepares the codec,
 * buffers and device, then hands over to a playback, capture or sender thread, and the stop worker
 * joins them all and clears the "exists" flags. Stream data comes through the rings and link given
 * to Attach, read under a shared lock so Detach can remove them. Locks are taken holders first,
 * then a camera's worker lock.
 */
#include "media/audio/session_audio.h"

#include <pthread.h>

#include <chrono>
#include <cstring>

#include "devices/camera.h"
#include "platform/log.h"

namespace ovidra::audio {
namespace {

using namespace std::chrono_literals;

spdlog::logger& Log() {
    return platform::Log(platform::LogArea::Media);
}

// The name is captured as a raw pointer, so it must outlive the thread; every caller here passes a
// string literal.
template <typename F>
std::thread NamedThread(const char* name, F&& body) {
    return std::thread([name, body = std::forward<F>(body)]() mutable {
        pthread_setname_np(pthread_self(), name);
        body();
    });
}

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Writes 11 bytes: byte 0 is the codec flag, bytes 1-2 are the payload length low byte first, and
// 8 zero bytes follow. For example, length 300 (0x12C) gives 0x2C, then 0x01.
void WriteTalkHeader(std::uint8_t flag, std::size_t length, std::uint8_t* out) {
    out[0] = flag;
    out[1] = static_cast<std::uint8_t>(length & 0xFF);
    out[2] = static_cast<std::uint8_t>((length >> 8) & 0xFF);
    std::memset(out + 3, 0, 8);
}

}  // namespace

// A function-local static is built on the first call, and C++ makes that initialisation
// thread-safe.
AudioHolders& TheAudioHolders() {
    static AudioHolders holders;
    return holders;
}

// Each getter returns a snapshot: a stop worker may change the slot as soon as the lock is
// released.
SessionAudio* AudioHolders::CameraAudio() const {
    std::lock_guard lock(m_Lock);
    return m_CameraAudio;
}
SessionAudio* AudioHolders::PendingCameraAudio() const {
    std::lock_guard lock(m_Lock);
    return m_PendingCamera;
}
SessionAudio* AudioHolders::LocalAudio() const {
    std::lock_guard lock(m_Lock);
    return m_LocalAudio;
}
SessionAudio* AudioHolders::PendingLocalAudio() const {
    std::lock_guard lock(m_Lock);
    return m_PendingLocal;
}

// The checks run in order: none selected, already heard, speaker hidden (m_HideSpeaker is 1), then
// switch or start. On a switch the old camera's stop worker launches the selected one later, in
// FinishPendingCamera.
AudioHolders::Outcome AudioHolders::TurnOnDeviceAudio(SessionAudio* selected) {
    if (selected == nullptr) return Outcome::NoSelection;
    std::lock_guard lock(m_Lock);
    if (m_CameraAudio == selected) return Outcome::AlreadyOn;
    if (selected->Live().Camera().m_HideSpeaker.load() == 1) return Outcome::NotSupported;
    if (m_CameraAudio != nullptr) {
        // Its stop worker starts the pending camera at its end.
        m_PendingCamera = selected;
        m_CameraAudio->StopCameraAudio();
        return Outcome::Switching;
    }
    // With nobody heard, the camera is recorded before its start worker is launched.
    // holders_locked=true because m_Lock is already held here, and locking the std::mutex again
    // would deadlock.
    m_CameraAudio = selected;
    const bool aac = selected->Kind() == session::AudioKind::Aac;
    return selected->LaunchPlayStart(aac ? SessionAudio::Codec::Aac : SessionAudio::Codec::Speex,
                                     /*holders_locked=*/true)
               ? Outcome::Started
               : Outcome::Failed;
}

// StopCameraAudio is called under the holders' lock, which keeps the lock order. Clearing the slot
// at once means the stop worker's FinishPendingCamera sees nobody heard.
void AudioHolders::TurnOffDeviceAudio() {
    std::lock_guard lock(m_Lock);
    if (m_CameraAudio == nullptr) return;
    m_CameraAudio->StopCameraAudio();
    m_CameraAudio = nullptr;
}

// Mirrors TurnOnDeviceAudio for talk-back, gated on m_HideMicrophone instead of m_HideSpeaker.
AudioHolders::Outcome AudioHolders::TurnOnLocalAudio(SessionAudio* selected) {
    if (selected == nullptr) return Outcome::NoSelection;
    std::lock_guard lock(m_Lock);
    if (m_LocalAudio == selected) return Outcome::AlreadyOn;
    if (selected->Live().Camera().m_HideMicrophone.load() == 1) return Outcome::NotSupported;
    if (m_LocalAudio != nullptr) {
        m_PendingLocal = selected;
        m_LocalAudio->StopLocalAudio();
        return Outcome::Switching;
    }
    m_LocalAudio = selected;
    const bool aac = selected->Kind() == session::AudioKind::Aac;
    return selected->LaunchTalkStart(aac ? SessionAudio::Codec::Aac : SessionAudio::Codec::Speex,
                                     /*holders_locked=*/true)
               ? Outcome::Started
               : Outcome::Failed;
}

void AudioHolders::TurnOffLocalAudio() {
    std::lock_guard lock(m_Lock);
    if (m_LocalAudio == nullptr) return;
    m_LocalAudio->StopLocalAudio();
    m_LocalAudio = nullptr;
}

SessionAudio::SessionAudio(session::LiveSession& live, AudioHolders& holders,
                           platform::AudioSystem* system)
    : m_Live(live), m_Holders(holders), m_System(system) {}

// The session lets go first so the stream no longer calls in. Every holder slot naming this object
// is then cleared, so another camera's finish step can neither launch it nor keep it as heard.
SessionAudio::~SessionAudio() {
    // The session's stream lets go of this object first.
    m_Live.SetAudio(nullptr);
    m_Live.CloseLiveSession();
    {
        std::lock_guard lock(m_Holders.m_Lock);
        for (SessionAudio** slot : {&m_Holders.m_CameraAudio, &m_Holders.m_PendingCamera,
                                    &m_Holders.m_LocalAudio, &m_Holders.m_PendingLocal})
            if (*slot == this) *slot = nullptr;
    }
    // The flags are read under their locks, but the stops are called after release, because
    // StopCameraAudio and StopLocalAudio take the same locks.
    bool play = false, talk = false;
    {
        std::lock_guard lock(m_PlayWorkerLock);
        play = m_PlayStartExists;
    }
    {
        std::lock_guard lock(m_TalkWorkerLock);
        talk = m_TalkStartExists;
    }
    if (play) StopCameraAudio();
    if (talk) StopLocalAudio();
    // The thread objects are moved out under the lock but joined outside it, because the stop
    // workers themselves take these worker locks and joining while holding one would deadlock.
    std::thread play_stop, talk_stop;
    {
        std::lock_guard lock(m_PlayWorkerLock);
        play_stop = std::move(m_PlayStop);
    }
    {
        std::lock_guard lock(m_TalkWorkerLock);
        talk_stop = std::move(m_TalkStop);
    }
    if (play_stop.joinable()) play_stop.join();
    if (talk_stop.joinable()) talk_stop.join();
    // all=true joins earlier stop workers even if their done flag is not yet set.
    Reap(m_FinishedWorkers, true);
    Reap(m_FinishedTalkWorkers, true);
}

// A null system given to the constructor means the process-wide one.
platform::AudioSystem& SessionAudio::System() const {
    return m_System != nullptr ? *m_System : platform::TheAudioSystem();
}

// Joins only entries whose done flag is set, unless all is true, so a caller never blocks on a
// stop worker still running; erase returns the next iterator.
void SessionAudio::Reap(std::vector<Finished>& finished, bool all) {
    for (auto it = finished.begin(); it != finished.end();) {
        if (all || it->done->load()) {
            if (it->thread.joinable()) it->thread.join();
            it = finished.erase(it);
        } else {
            ++it;
        }
    }
}

// --- the stream ---------------------------------------------------------------

void SessionAudio::Attach(const session::StreamParams& params, session::SpeexRing& speex,
                          session::AacRing& aac, session::DeviceLink& link) {
    // Kind and rate are atomics and are set before the exclusive lock. The pointers are swapped
    // under it, so no pop or send sees them half set.
    m_Kind = params.audio;
    m_SampleRate = params.sample_rate_hz;
    std::unique_lock lock(m_AttachLock);
    m_Speex = &speex;
    m_Aac = &aac;
    m_Link = &link;
    m_Transport = link.Kind();
}

bool SessionAudio::Attached() const {
    std::shared_lock lock(m_AttachLock);
    return m_Link != nullptr;
}

// After this, pops report nothing queued and sends report success without sending.
void SessionAudio::Detach() {
    std::unique_lock lock(m_AttachLock);
    m_Speex = nullptr;
    m_Aac = nullptr;
    m_Link = nullptr;
}

// A camera that is only pending is not stopped here, and its pending slot stays. The holders' lock
// is released before the worker locks are taken.
void SessionAudio::SessionClosing() {
    // Only what this camera holds or runs: another camera's sound goes on.
    bool play = false, talk = false;
    {
        std::lock_guard lock(m_Holders.m_Lock);
        play = m_Holders.m_CameraAudio == this;
        talk = m_Holders.m_LocalAudio == this;
    }
    {
        std::lock_guard lock(m_PlayWorkerLock);
        play = play || m_PlayStartExists;
    }
    {
        std::lock_guard lock(m_TalkWorkerLock);
        talk = talk || m_TalkStartExists;
    }
    if (play) StopCameraAudio();
    if (talk) StopLocalAudio();
}

// Pop sets length; payload must hold that many bytes, and callers pass areas of
// AAC_FRAME_MAX_BYTES. The shared lock spans the copy, so Detach waits until the copy ends.
bool SessionAudio::PopSpeex(std::uint8_t* payload, std::size_t& length) {
    std::shared_lock lock(m_AttachLock);
    if (m_Speex == nullptr) return false;
    session::SpeexRing::Frame frame;
    std::uint32_t timestamp = 0;
    if (!m_Speex->Pop(frame, length, timestamp)) return false;
    std::memcpy(payload, frame.data(), length);
    return true;
}

bool SessionAudio::PopAac(std::uint8_t* out, std::size_t& length) {
    std::shared_lock lock(m_AttachLock);
    if (m_Aac == nullptr) return false;
    session::AacRing::Frame frame;
    std::uint32_t timestamp = 0;
    if (!m_Aac->Pop(frame, length, timestamp)) return false;
    std::memcpy(out, frame.data(), length);
    return true;
}

void SessionAudio::DrainRings() {
    // Sized like m_Frame, so either ring's frames fit.
    std::array<std::uint8_t, AAC_FRAME_MAX_BYTES> scratch{};
    std::size_t length = 0;
    while (PopSpeex(scratch.data(), length)) {
    }
    while (PopAac(scratch.data(), length)) {
    }
}

// A missing link counts as success, so senders keep looping rather than ending when the stream
// goes away. Any IoResult other than Failed counts as sent.
bool SessionAudio::SendPacket(const std::uint8_t* data, std::size_t bytes) {
    std::shared_lock lock(m_AttachLock);
    if (m_Link == nullptr) return true;
    return m_Link->SendWhole(data, bytes) != platform::IoResult::Failed;
}

// --- device audio ---

bool SessionAudio::StartCameraAudio() {
    // holders_locked=false: LaunchPlayStart takes the holders' lock itself.
    return LaunchPlayStart(Codec::Speex, false);
}

bool SessionAudio::StartCameraAudioAac() {
    return LaunchPlayStart(Codec::Aac, false);
}

bool SessionAudio::CameraAudioBusy() const {
    std::lock_guard lock(m_PlayWorkerLock);
    return m_PlayStartExists || m_PlayStopExists.load();
}

// While a stop runs, this camera is recorded as pending and started by that stop's
// FinishPendingCamera. While a start exists, it returns true and the codec argument is not used.
bool SessionAudio::LaunchPlayStart(Codec codec, bool holders_locked) {
    // Lock order: the holders, then this camera's workers.
    std::unique_lock holders(m_Holders.m_Lock, std::defer_lock);
    if (!holders_locked) holders.lock();
    std::lock_guard lock(m_PlayWorkerLock);
    // The stop first: the start worker's handle lives until the stop ends,
    // and a start asked for meanwhile must not be lost.
    if (m_PlayStopExists.load()) {
        m_Holders.m_PendingCamera = this;
        return true;
    }
    // m_PlayStartExists is set only after the thread exists, so a failed launch leaves nothing for
    // a stop to join.
    if (m_PlayStartExists) return true;
    m_PlayCodec = codec;
    try {
        m_PlayStart = NamedThread("AudioStart", [this, codec] { PlayStartWorker(codec); });
    } catch (const std::system_error&) {
        return false;
    }
    m_PlayStartExists = true;
    return true;
}

// At most one stop worker runs at a time. The previous stop worker's handle moves to
// m_FinishedWorkers, where ended ones are reaped. m_QuitPlayback is set before launch so every
// wait in the start worker and player ends early, and it is cleared again if the launch fails.
bool SessionAudio::StopCameraAudio() {
    {
        std::lock_guard lock(m_PlayWorkerLock);
        if (m_PlayStopExists.load()) return true;
        if (m_PlayStop.joinable())
            m_FinishedWorkers.push_back({std::move(m_PlayStop), m_PlayStopDone});
        Reap(m_FinishedWorkers, false);
        auto done = std::make_shared<std::atomic<bool>>(false);
        m_QuitPlayback = true;
        try {
            m_PlayStop = NamedThread("AudioStop", [this, done] {
                CleanCameraAudio();
                done->store(true);
            });
        } catch (const std::system_error&) {
            m_QuitPlayback = false;
            return false;
        }
        m_PlayStopDone = std::move(done);
        m_PlayStopExists = true;
    }
    // Runs after the worker lock is released.
    m_Live.SetDeviceAudioOn(false);
    return true;
}

// Speex plays mono at SPEEX_SAMPLE_RATE_HZ; AAC plays stereo at the stream's rate. An early return
// leaves the start flagged as existing until a stop cleans up, so CameraAudioBusy stays true.
void SessionAudio::PlayStartWorker(Codec codec) {
    const bool aac = codec == Codec::Aac;
    if (!aac) {
        m_SpeexDecoderOwner = std::make_unique<SpeexDecoder>();
        if (!m_SpeexDecoderOwner->Valid()) {
            Log().warn("[{}] Speex decoder cannot be created", m_Live.Camera().m_Sid);
            return;
        }
        m_SpeexDecoder = m_SpeexDecoderOwner.get();
    }
    platform::AudioFormat format;
    format.sample_rate_hz = aac ? m_SampleRate.load() : session::SPEEX_SAMPLE_RATE_HZ;
    format.channels = aac ? 2 : 1;
    m_OutputBufferBytes = aac ? AAC_PCM_AREA_BYTES : SPEEX_PCM_BYTES;
    format.block_bytes = m_OutputBufferBytes;
    try {
        // The lock keeps this assignment from racing CleanCameraAudio moving m_Player out. The
        // player touches no buffer or output until m_PlayerGo is set below.
        std::lock_guard lock(m_PlayWorkerLock);
        m_Player = NamedThread("AudioPlay", [this] { PlaybackThread(); });
    } catch (const std::system_error&) {
        return;
    }
    try {
        m_OutputBuffers.assign(OUTPUT_BUFFERS, std::vector<std::uint8_t>(m_OutputBufferBytes, 0));
    } catch (const std::bad_alloc&) {
        return;
    }
    // Whatever was queued before an earlier stop is stale now; the rings
    // keep nothing while the flag is set, so this empties them.
    DrainRings();
    m_Live.SetDeviceAudioOn(true);
    // If a stop has already set m_QuitPlayback, the session is marked off again, so it does not
    // stay marked on.
    if (m_QuitPlayback.load()) m_Live.SetDeviceAudioOn(false);
    // Pre-fills every output buffer with one decoded frame, polling every 50 ms. A wait ended by
    // quit or audio off abandons the start.
    for (auto& buffer : m_OutputBuffers)
        if (!NextPcm(codec, 50, /*retry=*/true, buffer.data())) return;
    std::string error;
    std::unique_ptr<platform::AudioOutput> output = System().OpenOutput(format, error);
    if (!output) {
        Log().warn("[{}] audio output cannot be opened: {}", m_Live.Camera().m_Sid, error);
        return;
    }
    // The raw pointer is published so CleanCameraAudio can Abort a Write that blocks the player,
    // while ownership stays in m_Output.
    m_OutputForAbort = output.get();
    m_Output = std::move(output);
    {
        std::lock_guard lock(m_PlayerLock);
        // m_PlayerGo is set under m_PlayerLock and the notify comes after release, so the player's
        // wait predicate cannot miss it.
        m_PlayerGo = true;
    }
    m_PlayerWake.notify_all();
}

// Polls the ring every sleep_ms until a frame arrives, quit is set or device audio is off. An AAC
// frame that fails to decode still returns true.
bool SessionAudio::NextPcm(Codec codec, int sleep_ms, bool retry, std::uint8_t* pcm) {
    std::size_t length = 0;
    for (;;) {
        if (m_QuitPlayback.load()) return false;
        if (codec == Codec::Aac ? PopAac(m_Frame.data(), length) : PopSpeex(m_Frame.data(), length))
            break;
        if (DeviceAudioOff()) return false;
        SleepMs(sleep_ms);
    }
    if (codec == Codec::Speex) {
        // A short payload leaves the rest of the frame area silent.
        if (length < SPEEX_PAYLOAD_BYTES) std::memset(m_Frame.data() + length, 0, SPEEX_PAYLOAD_BYTES - length);
        m_SpeexDecoder->DecodePayload(m_Frame.data(), reinterpret_cast<std::int16_t*>(m_Pcm.data()));
        std::memcpy(pcm, m_Pcm.data(), SPEEX_PCM_BYTES);
        m_FramesDecoded.fetch_add(1);
        return true;
    }
    // The AAC decoder is initialised from the first frame and kept across stops, since
    // CleanCameraAudio never resets it.
    if (!m_AacDecoder.Initialised()) m_AacDecoder.Initialise(m_Frame.data(), length);
    if (m_AacDecoder.Decode(m_Frame.data(), length, m_Pcm.data()) < 0) {
        m_FramesRefused.fetch_add(1);
        // Only the pre-fill passes retry; the two extra decodes' results are not checked, and the
        // frame counts once as refused.
        if (retry) {
            m_AacDecoder.Decode(m_Frame.data(), length, m_Pcm.data());
            m_AacDecoder.Decode(m_Frame.data(), length, m_Pcm.data());
        }
    } else {
        m_FramesDecoded.fetch_add(1);
    }
    // An undecodable frame plays the area as it was.
    std::memcpy(pcm, m_Pcm.data(), AAC_PCM_AREA_BYTES);
    return true;
}

// Writes the eight pre-filled buffers, then reuses the first one for each new frame, polled every
// 10 ms. It ends on quit, a failed wait or a failed Write.
void SessionAudio::PlaybackThread() {
    {
        std::unique_lock lock(m_PlayerLock);
        m_PlayerWake.wait(lock, [this] { return m_PlayerGo || m_PlayerQuit; });
        if (m_PlayerQuit) return;
    }
    m_DevicePlaying = true;
    for (const auto& buffer : m_OutputBuffers) {
        if (!m_Output->Write(buffer.data(), buffer.size())) {
            m_DevicePlaying = false;
            return;
        }
        m_BytesPlayed.fetch_add(buffer.size());
    }
    std::vector<std::uint8_t>& buffer = m_OutputBuffers.front();
    while (!m_QuitPlayback.load()) {
        if (!NextPcm(m_PlayCodec, 10, /*retry=*/false, buffer.data())) break;
        if (!m_Output->Write(buffer.data(), buffer.size())) break;
        m_BytesPlayed.fetch_add(buffer.size());
    }
    m_DevicePlaying = false;
}

// The start worker is joined first because it creates the player and the output. The player is
// joined before the output is freed because it writes to it.
int SessionAudio::CleanCameraAudio() {
    // 1. The start worker ends on the device-audio-off flag.
    std::thread start;
    {
        std::lock_guard lock(m_PlayWorkerLock);
        start = std::move(m_PlayStart);
    }
    if (start.joinable()) start.join();
    // A start worker that cleared the flag after the stop began.
    m_Live.SetDeviceAudioOn(false);
    // 2. The playback thread: quit, and no write may keep it.
    {
        std::lock_guard lock(m_PlayerLock);
        m_PlayerQuit = true;
    }
    m_QuitPlayback = true;
    m_PlayerWake.notify_all();
    if (platform::AudioOutput* output = m_OutputForAbort.load()) output->Abort();
    std::thread player;
    {
        std::lock_guard lock(m_PlayWorkerLock);
        player = std::move(m_Player);
    }
    if (player.joinable()) player.join();
    // 3. The output device: reset, then close.
    m_OutputForAbort = nullptr;
    if (m_Output) {
        m_Output->Flush();
        m_Output.reset();
    }
    // 4. The output buffers.
    m_OutputBuffers.clear();
    m_OutputBuffers.shrink_to_fit();
    // 5.-6. The Speex decoder; the AAC decoder stays opened. What the rings
    // still hold is emptied by the next start (they belong to the stream).
    m_SpeexDecoder = nullptr;
    m_SpeexDecoderOwner.reset();
    {
        std::lock_guard lock(m_PlayerLock);
        m_PlayerGo = false;
        m_PlayerQuit = false;
    }
    // Cleared only once the start worker and player are joined, so no old wait sees the reset.
    m_QuitPlayback = false;
    // 7. The handles.
    {
        std::lock_guard lock(m_PlayWorkerLock);
        // The exists flags are cleared before FinishPendingCamera. Otherwise LaunchPlayStart on
        // this same camera would still see a stop and re-record it as pending.
        m_PlayStartExists = false;
        m_PlayStopExists = false;
    }
    // 8. The pending camera.
    FinishPendingCamera();
    return 1;
}

// For example: A is heard, B is pending, and A's stop finishes, so heard becomes B and B launches.
// If instead C's session closes while A is heard, C's stop leaves A and B as they are.
void SessionAudio::FinishPendingCamera() {
    std::lock_guard lock(m_Holders.m_Lock);
    SessionAudio* pending = m_Holders.m_PendingCamera;
    SessionAudio*& heard = m_Holders.m_CameraAudio;
    // A pending camera waits for the stop of the camera heard (or of itself);
    // the stop of a camera nobody hears (its session closing) leaves the
    // camera that is heard alone.
    if (pending != nullptr && (heard == this || heard == nullptr || heard == pending)) {
        heard = pending;
        m_Holders.m_PendingCamera = nullptr;
        const bool aac = pending->Kind() == session::AudioKind::Aac;
        // Called under the holders' lock, so holders_locked=true. The pending camera's worker lock
        // is taken after it, which keeps the order.
        pending->LaunchPlayStart(aac ? Codec::Aac : Codec::Speex, /*holders_locked=*/true);
    } else if (heard == this) {
        heard = nullptr;
    }
}

// --- talk-back ---

bool SessionAudio::StartLocalAudio() {
    return LaunchTalkStart(Codec::Speex, false);
}

bool SessionAudio::StartLocalAudioAac() {
    return LaunchTalkStart(Codec::Aac, false);
}

bool SessionAudio::LocalAudioBusy() const {
    std::lock_guard lock(m_TalkWorkerLock);
    return m_TalkStartExists || m_TalkStopExists.load();
}

// Mirrors LaunchPlayStart: while a stop runs, the start becomes pending instead.
bool SessionAudio::LaunchTalkStart(Codec codec, bool holders_locked) {
    std::unique_lock holders(m_Holders.m_Lock, std::defer_lock);
    if (!holders_locked) holders.lock();
    std::lock_guard lock(m_TalkWorkerLock);
    if (m_TalkStopExists.load()) {
        m_Holders.m_PendingLocal = this;
        return true;
    }
    if (m_TalkStartExists) return true;
    m_TalkCodec = codec;
    try {
        m_TalkStart = NamedThread("TalkStart", [this, codec] { TalkStartWorker(codec); });
    } catch (const std::system_error&) {
        return false;
    }
    m_TalkStartExists = true;
    return true;
}

// Clears m_TalkRunning first, so the senders leave their loops at the next check. The whole step
// runs under the worker lock.
bool SessionAudio::StopLocalAudio() {
    std::lock_guard lock(m_TalkWorkerLock);
    if (m_TalkStopExists.load()) return true;
    m_TalkRunning = false;
    if (m_TalkStop.joinable())
        m_FinishedTalkWorkers.push_back({std::move(m_TalkStop), m_TalkStopDone});
    Reap(m_FinishedTalkWorkers, false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        m_TalkStop = NamedThread("TalkStop", [this, done] {
            CleanLocalAudio();
            done->store(true);
        });
    } catch (const std::system_error&) {
        return false;
    }
    m_TalkStopDone = std::move(done);
    m_TalkStopExists = true;
    return true;
}

// Opens the input before sizing the queue blocks. The capture and sender threads are launched
// under the worker lock, so CleanLocalAudio's move sees their handles. An early return leaves the
// start flagged until a stop.
void SessionAudio::TalkStartWorker(Codec codec) {
    const bool aac = codec == Codec::Aac;
    m_BlockBytes = aac ? TALK_AAC_BLOCK_BYTES : TALK_SPEEX_BLOCK_BYTES;
    platform::AudioFormat format;
    format.sample_rate_hz = aac ? m_SampleRate.load() : session::SPEEX_SAMPLE_RATE_HZ;
    format.channels = 1;
    format.block_bytes = m_BlockBytes;
    std::string error;
    std::unique_ptr<platform::AudioInput> input = System().OpenInput(format, error);
    if (!input) {
        Log().warn("[{}] audio input cannot be opened: {}", m_Live.Camera().m_Sid, error);
        return;
    }
    m_InputForAbort = input.get();
    m_Input = std::move(input);
    try {
        for (auto& block : m_Queue) block.assign(m_BlockBytes, 0);
    } catch (const std::bad_alloc&) {
        return;
    }
    m_QueueCount = 0;
    m_QueueWrite = m_QueueRead = 0;
    m_CaptureQuit = false;
    {
        std::lock_guard lock(m_TalkWorkerLock);
        try {
            m_Capture = NamedThread("TalkCapture", [this] { CaptureThread(); });
        } catch (const std::system_error&) {
            return;
        }
        // Set after capture begins and before the sender, which loops only while this flag is
        // true.
        m_TalkRunning = true;
        m_Live.m_TalkBackOn = true;
        try {
            m_Sender = aac ? NamedThread("TalkSend", [this] { AacSender(); })
                           : NamedThread("TalkSend", [this] { SpeexSender(); });
        } catch (const std::system_error&) {
            return;
        }
    }
}

// Single producer: it copies into m_QueueWrite, then fetch_add publishes the block, so the
// sender's acquire load sees its bytes. A failed Read ends the thread, as an Abort during the stop
// does.
void SessionAudio::CaptureThread() {
    std::vector<std::uint8_t> block(m_BlockBytes);
    // Blocks dropped on a full queue keep their capture buffer: once all
    // 32 are kept, capture delivers nothing more.
    std::size_t buffers = TALK_QUEUE_BLOCKS;
    while (!m_CaptureQuit.load()) {
        if (buffers == 0) {
            SleepMs(5);
            continue;
        }
        if (!m_Input->Read(block.data(), block.size())) break;
        m_BlocksCaptured.fetch_add(1);
        if (m_QueueCount.load(std::memory_order_acquire) >= static_cast<int>(TALK_QUEUE_BLOCKS)) {
            --buffers;
            continue;
        }
        std::memcpy(m_Queue[m_QueueWrite].data(), block.data(), block.size());
        m_QueueWrite = (m_QueueWrite + 1) % TALK_QUEUE_BLOCKS;
        m_QueueCount.fetch_add(1, std::memory_order_acq_rel);
    }
}

// The flag and length never change, so the header is written once. The count drops only after the
// send, so capture never overwrites the block being encoded.
void SessionAudio::SpeexSender() {
    SpeexEncoder encoder(SPEEX_QUALITY);
    if (!encoder.Valid()) return;
    std::array<std::uint8_t, TALK_SPEEX_PACKET_BYTES> packet{};
    WriteTalkHeader(TALK_FLAG_SPEEX, SPEEX_PAYLOAD_BYTES, packet.data());
    while (m_TalkRunning.load()) {
        if (m_QueueCount.load(std::memory_order_acquire) == 0) {
            SleepMs(5);
            continue;
        }
        encoder.EncodeBlock(reinterpret_cast<const std::int16_t*>(m_Queue[m_QueueRead].data()),
                            packet.data() + session::AUDIO_HEADER_BYTES);
        // A failed send ends the sender but leaves m_TalkRunning set.
        if (!SendPacket(packet.data(), packet.size())) break;
        m_PacketsSent.fetch_add(1);
        m_QueueRead = (m_QueueRead + 1) % TALK_QUEUE_BLOCKS;
        m_QueueCount.fetch_sub(1, std::memory_order_acq_rel);
    }
}

// The packet is sized for the header plus the encoder's largest output. The transport is read once
// at start, and on anything but UDT each packet is followed by a 5 ms pause.
void SessionAudio::AacSender() {
    AacEncoder encoder;
    if (!encoder.Open(m_SampleRate.load(), 1)) {
        Log().warn("[{}] AAC encoder cannot be opened at {} Hz", m_Live.Camera().m_Sid,
                   m_SampleRate.load());
        return;
    }
    std::vector<std::uint8_t> encoded;
    std::vector<std::uint8_t> packet(session::AUDIO_HEADER_BYTES + encoder.MaxOutputBytes());
    const bool udt = m_Transport.load() == session::Transport::Udt;
    while (m_TalkRunning.load()) {
        if (m_QueueCount.load(std::memory_order_acquire) < 1) {
            SleepMs(5);
            continue;
        }
        int bytes = encoder.Encode(reinterpret_cast<const std::int16_t*>(m_Queue[m_QueueRead].data()),
                                   encoded);
        // A failed encode is sent as an empty payload, with length 0 in the header.
        if (bytes < 0) bytes = 0;
        WriteTalkHeader(TALK_FLAG_AAC, static_cast<std::size_t>(bytes), packet.data());
        if (bytes > 0) std::memcpy(packet.data() + session::AUDIO_HEADER_BYTES, encoded.data(), static_cast<std::size_t>(bytes));
        if (!SendPacket(packet.data(), session::AUDIO_HEADER_BYTES + static_cast<std::size_t>(bytes))) break;
        m_PacketsSent.fetch_add(1);
        m_QueueRead = (m_QueueRead + 1) % TALK_QUEUE_BLOCKS;
        m_QueueCount.fetch_sub(1, std::memory_order_acq_rel);
        if (!udt) SleepMs(5);
    }
}

// The start worker is joined first because it creates the capture and sender threads. The sender
// is stopped before capture so the queue's consumer ends first.
void SessionAudio::CleanLocalAudio() {
    // 1. The start worker.
    std::thread start;
    {
        std::lock_guard lock(m_TalkWorkerLock);
        start = std::move(m_TalkStart);
    }
    if (start.joinable()) start.join();
    // 2. The sender ends on the running flag StopLocalAudio cleared.
    std::thread sender, capture;
    {
        std::lock_guard lock(m_TalkWorkerLock);
        sender = std::move(m_Sender);
        capture = std::move(m_Capture);
    }
    // Set again because a start worker that ran after StopLocalAudio may have set it true.
    m_TalkRunning = false;
    if (sender.joinable()) sender.join();
    // 3. The recording device.
    m_CaptureQuit = true;
    // The quit flag alone cannot end a Read that blocks; Abort is there so the join does not wait
    // on the device.
    if (platform::AudioInput* input = m_InputForAbort.load()) input->Abort();
    if (capture.joinable()) capture.join();
    m_InputForAbort = nullptr;
    m_Input.reset();
    // 4. The queue.
    for (auto& block : m_Queue) std::vector<std::uint8_t>().swap(block);
    m_QueueCount = 0;
    m_QueueWrite = m_QueueRead = 0;
    m_Live.m_TalkBackOn = false;
    // 5. The handles.
    {
        std::lock_guard lock(m_TalkWorkerLock);
        m_TalkStartExists = false;
        m_TalkStopExists = false;
    }
    // 6. The pending camera.
    FinishPendingLocal();
}

// Mirrors FinishPendingCamera for talk-back: the pending camera takes over when this one, nobody,
// or the pending one itself holds talk-back.
void SessionAudio::FinishPendingLocal() {
    std::lock_guard lock(m_Holders.m_Lock);
    SessionAudio* pending = m_Holders.m_PendingLocal;
    SessionAudio*& holder = m_Holders.m_LocalAudio;
    if (pending != nullptr && (holder == this || holder == nullptr || holder == pending)) {
        holder = pending;
        m_Holders.m_PendingLocal = nullptr;
        const bool aac = pending->Kind() == session::AudioKind::Aac;
        pending->LaunchTalkStart(aac ? Codec::Aac : Codec::Speex, /*holders_locked=*/true);
    } else if (holder == this) {
        holder = nullptr;
    }
}

}  // namespace ovidra::audio
