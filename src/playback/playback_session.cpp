/*
 * Runs one SD-card playback. Play closes any running stream, then Start asks the service for a
 * route and connects the device link. Start then builds a stream pipeline, runs the playback
 * connect exchange and starts a keep-alive thread, a control thread and the pipeline's threads.
 * Jumps, pauses and resumes only post a command for the control thread to send. Close raises the
 * stop token and shuts the link, then under the lifecycle lock joins the threads, drops the
 * pipeline and returns to idle. m_StreamLock guards the pipeline pointers and recording;
 * m_ControlLock guards the pending command.
 */
#include "playback/playback_session.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>

#include "cloud/session_identity.h"
#include "platform/log.h"
#include "session/connect_answer.h"
#include "session/device_message.h"
#include "session/link_connect.h"
#include "session/request_start.h"

namespace ovidra::playback {
namespace {

// Ten steps: with a 500 ms step, for example, a keep-alive goes out every 5000 ms.
constexpr int kKeepAliveSteps = 10;  // of SessionTimings::keepalive_step_ms: 5000 ms

spdlog::logger& Log() {
    return platform::Log(platform::LogArea::Playback);
}

template <typename F>
std::thread NamedThread(const char* name, F&& body) {
    // pthread_setname_np accepts at most 15 characters plus the terminator; a longer name fails
    // and the thread keeps its inherited name.
    return std::thread([name, body = std::forward<F>(body)]() mutable {
        pthread_setname_np(pthread_self(), name);
        body();
    });
}

}  // namespace

PlaybackSession::PlaybackSession(cloud::SessionIdentity& identity, std::string user_id,
                                 std::string sid, PlaybackView* view)
    : m_Identity(identity), m_UserId(std::move(user_id)), m_Sid(std::move(sid)), m_View(view) {}

PlaybackSession::~PlaybackSession() {
    Shutdown();
}

void PlaybackSession::SetState(int state) {
    // The state is stored before the view is told, so a view reading State() in its callback sees
    // the new value.
    m_State = state;
    if (m_View) m_View->OnStateChanged(state);
}

void PlaybackSession::SetFailed(const char* why) {
    // A close in progress decides the state.
    if (m_Stop.Raised()) return;
    Log().debug("[{}] {} is failed and set the playback failed.", m_Sid, why);
    SetState(STATUS_VIDEO_FAILED);
}

bool PlaybackSession::Play(const std::string& request_date) {
    if (m_Shutdown) return false;
    // Any non-idle state, failed included, is closed first, so Start begins from joined threads
    // and a cleared stop.
    if (State() != STATUS_VIDEO_IDLE) Close();
    return Start(request_date);
}

bool PlaybackSession::Start(const std::string& request_date) {
    std::lock_guard life(m_LifecycleLock);
    // Failures are marked under the lock, so a close that follows always
    // has the last word on the state.
    auto fail = [this](const char* why) {
        SetFailed(why);
        return false;
    };
    // A stop still raised means a Close is under way; it clears the stop itself once it holds this
    // lock.
    if (m_Shutdown || m_Stop.Raised()) return false;
    SetState(STATUS_VIDEO_CONNECTING);
    // Reset for the new recording; the message handler sets it when the camera closes the stream.
    m_Finished = false;
    session::RouteInfo route;
    const session::StartResult negotiated = session::RequestStart(
        m_Identity, m_UserId, m_Sid, 1, request_date, route, &m_Stop.Flag());
    // m_Route is written after each step, whether it succeeded or not.
    m_Route = route.route;
    if (negotiated != session::StartResult::Ok) return fail("RequestStart()");
    std::unique_ptr<session::DeviceLink> link;
    const session::LinkConnectResult connected =
        session::ConnectByRoute(m_Identity, m_UserId, m_Sid, m_Timings, m_Stop, route, link);
    m_Route = route.route;
    if (connected != session::LinkConnectResult::Connected) return fail("GetSocketByNATType()");
    const bool udt = link->Kind() == session::Transport::Udt;

    session::StreamContext& c = m_Context;
    c = session::StreamContext{};
    c.stop = &m_Stop;
    c.sid = m_Sid;
    c.umac = session::MakeUmac(m_UserId, m_Identity.mac);
    c.device_key = m_Identity.device_key_prefix;
    c.route = route;
    c.media = session::MediaFlags::Playback;
    c.timings = m_Timings;
    // The pipeline reports failures through SetFailed, which ignores them while a close is in
    // progress.
    c.fail = [this](const char* why) { SetFailed(why); };
    session::StreamPipeline* pipeline = nullptr;
    {
        std::lock_guard lock(m_StreamLock);
        m_Pipeline = std::make_unique<session::StreamPipeline>(m_Context, std::move(link));
        pipeline = m_Pipeline.get();
        // A close that came before the pipeline existed could not shut it down.
        if (m_Stop.Raised()) return false;
    }
    PlaybackConnectExchange exchange(request_date);
    // The exchange runs outside m_StreamLock, so a Close can take that lock to shut the link and
    // end this exchange.
    if (pipeline->Connect(exchange) != session::ExchangeResult::Done)
        return fail("PlaybackConnect");
    const session::StreamParams& params = pipeline->Params();
    const RecordingParams& recording = exchange.Recording();
    {
        // Written under m_StreamLock because Recording() reads it under that lock.
        std::lock_guard lock(m_StreamLock);
        m_Recording = recording;
    }
    m_Width = params.width;
    m_Height = params.height;
    m_SampleRateHz = params.sample_rate_hz;
    m_Gap = recording.gap_s;
    // The position and the last frame second restart at 0 for the new recording.
    m_Position = 0;
    m_LastSecond = 0;
    Log().debug("[{}] playback from {} for {} s, {}x{}, timeGap {} ms", m_Sid,
                PlayTimeText(recording.start, 0), recording.gap_s, params.width, params.height,
                params.time_gap_ms);
    if (m_View) m_View->OnRecordingOpened(recording);

    m_Pictures.SetPictureSize(m_PictureWidth, m_PictureHeight);
    if (!m_Pictures.Init(params)) return fail("video decoder");
    // The session itself is a sink so that each frame reaches OnFrame, which advances the
    // position.
    pipeline->Pump().AddSink(static_cast<session::FrameSink&>(*this));
    pipeline->Pump().AddSink(m_Pictures);
    pipeline->SetAudioGate(&m_AudioOff);
    pipeline->SetMessageHandler([this, udt](const Json::Value& message) {
        if (!session::IsCloseMessage(message)) return session::MessageVerdict::Continue;
        // The recording has ended. Over TCP the picture and state stay.
        Log().debug("[{}] the camera closed the playback", m_Sid);
        m_Finished = true;
        return udt ? session::MessageVerdict::EndStream : session::MessageVerdict::Finish;
    });
    if (!StartThreads()) return fail("PlaybackThreads");
    return true;
}

bool PlaybackSession::StartThreads() {
    {
        std::lock_guard lock(m_StreamLock);
        // Set before the threads start, since Send and AudioFramesQueued go through m_Running.
        m_Running = m_Pipeline.get();
    }
    {
        std::lock_guard lock(m_ControlLock);
        m_ControlRunning = true;
        // A command posted during an earlier run is dropped.
        m_CommandPending = false;
    }
    try {
        m_KeepAliveThread = NamedThread("PlaybackAlive", [this] { KeepAliveLoop(); });
        m_ControlThread = NamedThread("PlaybackCtrl", [this] { ControlLoop(); });
    } catch (const std::system_error&) {
        return false;
    }
    return m_Running->Start("PlaybackRecv", "PlaybackTimer");
}

void PlaybackSession::Close() {
    // The stop is raised before any lock is taken, so the waits of a running Start and of the
    // threads end at once.
    m_Stop.Raise();
    m_ControlWake.notify_all();
    {
        // Ends the waits of a start in progress before its lock is asked for.
        std::lock_guard lock(m_StreamLock);
        if (m_Pipeline) m_Pipeline->Link().Shutdown();
    }
    std::lock_guard life(m_LifecycleLock);
    StopAndJoin();
}

void PlaybackSession::Shutdown() {
    // Set before Close, so a Play that comes after the close also refuses.
    m_Shutdown = true;
    Close();
}

// m_LifecycleLock held.
void PlaybackSession::StopAndJoin() {
    {
        std::lock_guard lock(m_ControlLock);
        // The control thread is stopped and joined first, so no control message goes out on a link
        // that is being stopped.
        m_ControlRunning = false;
    }
    m_ControlWake.notify_all();
    if (m_ControlThread.joinable()) m_ControlThread.join();
    std::unique_ptr<session::StreamPipeline> pipeline;
    {
        std::lock_guard lock(m_StreamLock);
        // The pipeline is taken out under the lock but stopped outside it, so getters taking
        // m_StreamLock do not wait on the stop; FramesWaiting then returns 0.
        pipeline = std::move(m_Pipeline);
        m_Recording = RecordingParams{};
    }
    if (pipeline) pipeline->Stop();
    // The keep-alive thread's WaitFor returns at once, since Close raised the stop before calling
    // here.
    if (m_KeepAliveThread.joinable()) m_KeepAliveThread.join();
    {
        std::lock_guard lock(m_StreamLock);
        // Cleared only after both sending threads are joined, since Send reads m_Running without a
        // lock.
        m_Running = nullptr;
    }
    // The pipeline is destroyed only after m_Running no longer points at it.
    pipeline.reset();
    m_Pictures.Reset();
    m_Gap = 0;
    m_Position = 0;
    m_Width = 0;
    m_Height = 0;
    // Cleared last, with no thread left waiting on it, as Clear requires.
    m_Stop.Clear();
    SetState(STATUS_VIDEO_IDLE);
}

bool PlaybackSession::Send(const Json::Value& message) {
    // Called from the keep-alive and control loops, which run only while m_Running is set.
    return m_Running->Link().SendMessage(message, m_Context.device_key);
}

void PlaybackSession::KeepAliveLoop() {
    const int period_ms = m_Timings.keepalive_step_ms * kKeepAliveSteps;
    const Json::Value message = BuildPlaybackKeepAlive(m_Context.umac);
    for (;;) {
        // The first keep-alive goes out at once, then one per period; a failed send marks the
        // session failed and ends the loop.
        if (!Send(message)) {
            SetFailed("PlaybackKeepAlive");
            return;
        }
        if (m_Stop.WaitFor(period_ms)) return;
    }
}

void PlaybackSession::ControlLoop() {
    for (;;) {
        PlaybackCommand command;
        int point = 0;
        {
            std::unique_lock lock(m_ControlLock);
            m_ControlWake.wait(lock, [this] {
                return m_CommandPending || !m_ControlRunning || m_Stop.Raised();
            });
            if (!m_ControlRunning || m_Stop.Raised()) return;
            command = m_Command;
            point = m_CommandPoint;
            m_CommandPending = false;
        }
        if (!Send(BuildPlaybackControl(command, point, m_Context.umac))) {
            // Later commands then have no effect until the next start.
            Log().debug("[{}] a playback control could not be sent", m_Sid);
            std::lock_guard lock(m_ControlLock);
            // With m_ControlRunning false, Signal drops every later command.
            m_ControlRunning = false;
            return;
        }
    }
}

void PlaybackSession::Signal(PlaybackCommand command, int point_s) {
    {
        std::lock_guard lock(m_ControlLock);
        if (!m_ControlRunning) return;
        // Only the latest command is kept: a pending one is overwritten, so quick successive jumps
        // send only the last.
        m_Command = command;
        m_CommandPoint = point_s;
        m_CommandPending = true;
    }
    m_ControlWake.notify_all();
}

void PlaybackSession::Jump(int position_s) {
    // Clamped to 0 .. gap, a negative gap counting as 0; e.g. gap 3600 and a request of 4000 give
    // 3600.
    const int position = std::clamp(position_s, 0, std::max(m_Gap.load(), 0));
    // Set before the command is sent, so the next frame second counts on from the jumped-to
    // position.
    m_Position = position;
    Signal(PlaybackCommand::Jump, position);
}

void PlaybackSession::Pause() {
    Signal(PlaybackCommand::Pause, 0);
}

void PlaybackSession::Resume() {
    Signal(PlaybackCommand::Play, 0);
}

int PlaybackSession::FastForward() {
    // Example: from 3595 with gap 3600, forward gives 3600, not 3605.
    const int position = ForwardPosition(m_Position.load(), m_Gap.load());
    Jump(position);
    return position;
}

int PlaybackSession::FastBackward() {
    const int position = BackwardPosition(m_Position.load());
    Jump(position);
    return position;
}

void PlaybackSession::Present(const session::Picture& picture) {
    int state = m_State.load();
    // The compare-exchange moves to PLAYING only if the state is unchanged since the load, so a
    // concurrent failure or close is not overwritten, and only the winning thread tells the view.
    if (state != STATUS_VIDEO_FAILED && state != STATUS_VIDEO_PLAYING &&
        m_State.compare_exchange_strong(state, STATUS_VIDEO_PLAYING) && m_View)
        m_View->OnStateChanged(STATUS_VIDEO_PLAYING);
    if (m_View) m_View->OnPicture(picture);
}

void PlaybackSession::OnFrame(const session::FrameSlot& slot) {
    // Any change of the timestamp's second adds exactly one; e.g. timestamps 4000, 4500, 5100
    // advance at 4000 and 5100 only.
    const uint32_t second = slot.timestamp / 1000;
    if (second == m_LastSecond) return;
    m_LastSecond = second;
    // The window may have moved the position meanwhile; its move wins.
    const int gap = m_Gap.load();
    int position = m_Position.load();
    int next = 0;
    do {
        // On a lost race compare_exchange_weak reloads position, so the step is redone from the
        // new value and capped at the gap.
        next = std::min(position + 1, gap);
    } while (!m_Position.compare_exchange_weak(position, next));
    if (m_View) m_View->OnPosition(next);
}

RecordingParams PlaybackSession::Recording() const {
    std::lock_guard lock(m_StreamLock);
    return m_Recording;
}

uint64_t PlaybackSession::PicturesDecoded() const {
    return m_Pictures.PicturesDecoded();
}

int PlaybackSession::AudioFramesQueued() const {
    std::lock_guard lock(m_StreamLock);
    // The rings exist once the stream runs.
    if (m_Running == nullptr) return 0;
    return static_cast<int>(m_Running->Aac().Queued());
}

int PlaybackSession::FramesWaiting() const {
    std::lock_guard lock(m_StreamLock);
    // Reads m_Pipeline, not m_Running, so frames are counted during the connect exchange as well.
    return m_Pipeline ? m_Pipeline->FramesWaiting() : 0;
}

void PlaybackSession::SetPictureSize(int width, int height) {
    m_PictureWidth = width;
    m_PictureHeight = height;
    // Kept for the next Start, which applies it before Init, and passed to the running picture
    // sink now.
    m_Pictures.SetPictureSize(width, height);
}

}  // namespace ovidra::playback
