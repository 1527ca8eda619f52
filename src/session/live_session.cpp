/*
 * Drives one camera session through start, failure, automatic retry and close, serialised by
 * m_LifecycleLock. A start spawns the session thread, which negotiates, opens the link by route
 * and publishes a LiveStream under m_StreamLock; failures only set STATUS_VIDEO_FAILED. The
 * watchdog, a repeating scheduler task, retries failed runs in place with Teardown(true), while a
 * close runs Teardown(false), on a close thread when it can, and may restart afterwards through
 * m_RestartPending.
 */
#include "session/live_session.h"

#include <pthread.h>

#include <chrono>

#include "cloud/session_identity.h"
#include "devices/camera.h"
#include "platform/log.h"
#include "session/connect_answer.h"
#include "session/link_connect.h"
#include "session/live_stream.h"

namespace ovidra::session {
namespace {

spdlog::logger& Log() {
    return platform::Log(platform::LogArea::Session);
}

}  // namespace

// The private scheduler exists only when the context offers none; Timers() picks whichever is
// there.
LiveSession::LiveSession(devices::Camera& camera, SessionContext& context)
    : m_Camera(camera),
      m_Context(context),
      m_OwnTimers(context.scheduler ? nullptr
                                    : std::make_unique<platform::Scheduler>("SessionTimers")) {}

// The flag is set first so no restart begins; the close thread is taken under the lock but joined
// outside it, because its own close takes that lock.
LiveSession::~LiveSession() {
    // No restart may begin from here on, not even one a close had pending.
    m_Destroying = true;
    std::thread close_thread;
    {
        std::lock_guard lock(m_LifecycleLock);
        close_thread = std::move(m_CloseThread);
    }
    if (close_thread.joinable()) close_thread.join();
    CloseLiveSession();
    // A watchdog round in progress ends before the session goes.
    m_Watchdog.Cancel();
    m_Painter.Stop();
}

int LiveSession::BitRate() const {
    // Without a stream the bit rate reads -1 and the other figures 0 (false for IdlePace).
    std::lock_guard lock(m_StreamLock);
    return m_Stream ? m_Stream->BitRate() : -1;
}
int LiveSession::Width() const {
    std::lock_guard lock(m_StreamLock);
    return m_Stream ? m_Stream->Width() : 0;
}
int LiveSession::Height() const {
    std::lock_guard lock(m_StreamLock);
    return m_Stream ? m_Stream->Height() : 0;
}
uint64_t LiveSession::PicturesDecoded() const {
    std::lock_guard lock(m_StreamLock);
    return m_Stream ? m_Stream->PicturesDecoded() : 0;
}
double LiveSession::ReceiveBytesPerSecond() const {
    std::lock_guard lock(m_StreamLock);
    return m_Stream ? m_Stream->ReceiveBytesPerSecond() : 0.0;
}
int LiveSession::TimeGapMs() const {
    std::lock_guard lock(m_StreamLock);
    return m_Stream ? m_Stream->TimeGapMs() : 0;
}
int LiveSession::FramesWaiting() const {
    std::lock_guard lock(m_StreamLock);
    return m_Stream ? m_Stream->FramesWaiting() : 0;
}

bool LiveSession::IdlePace() const {
    std::lock_guard lock(m_StreamLock);
    return m_Stream && m_Stream->IdlePace();
}

void LiveSession::SetPictureSize(int width, int height) {
    m_PictureWidth = width;
    m_PictureHeight = height;
    std::lock_guard lock(m_StreamLock);
    if (m_Stream) m_Stream->SetPictureSize(width, height);
}

bool LiveSession::Recording() const {
    StreamMedia* media = m_Media.load();
    return media != nullptr && media->Recording();
}

void LiveSession::StopRecording() {
    if (StreamMedia* media = m_Media.load()) media->StopRecording();
}

void LiveSession::SetFailed(const char* why) {
    m_Status = STATUS_VIDEO_FAILED;
    Log().debug("[{}] {} is failed and set STATUS_VIDEO_FAILED.", m_Camera.m_Sid, why);
}

bool LiveSession::WantsPictures() {
    if (StopRequested()) return false;
    PaneHost* panes = m_Context.panes;
    return panes == nullptr || panes->IsOnCurrentPage(*this);
}

void LiveSession::Present(const Picture& picture) {
    // Any status but failed becomes playing, for example connecting to playing; a failure stays
    // set even if a late picture arrives, and a weak exchange that fails reloads the status and
    // tries again.
    int status = m_Status.load();
    while (status != STATUS_VIDEO_FAILED &&
           !m_Status.compare_exchange_weak(status, STATUS_VIDEO_PLAYING)) {
    }
    if (m_Context.panes != nullptr) m_Context.panes->PresentPicture(*this, picture);
}

void LiveSession::StartSessionThread() {
    m_SessionThread = std::thread([this] {
        pthread_setname_np(pthread_self(), "Session");
        SessionThread();
    });
}

void LiveSession::StartLiveSession() {
    if (m_Destroying) return;
    std::unique_lock lock(m_LifecycleLock);
    // No session thread means nothing runs: a fresh start. A running session that has not failed
    // is left as it is.
    if (!m_SessionThread.joinable()) {
        m_Status = STATUS_VIDEO_CONNECTING;
        if (m_Context.panes) m_Context.panes->PlaceCamera(*this);
        StartSessionThread();
        // Without its painter the pane only misses its status pictures.
        if (!m_Painter.Start(Timers()))
            Log().warn("[{}] StatusPainter could not start.", m_Camera.m_Sid);
        m_WatchdogActive = true;
        // The watchdog survives retries and is cancelled only by a close, so a start after a close
        // schedules it again.
        if (!m_Watchdog.Active()) {
            const auto period = std::chrono::milliseconds(m_Context.timings.watchdog_period_ms);
            m_Watchdog.Start(Timers(), std::chrono::steady_clock::now(),
                             [this, period](platform::SteadyTime now) {
                                 Watchdog();
                                 return std::optional<platform::SteadyTime>(now + period);
                             });
        }
        return;
    }
    if (m_Closing) {
        // The close in progress starts the session again when it finishes, in CloseLiveSession.
        m_RestartPending = true;
        return;
    }
    if (m_Status == STATUS_VIDEO_FAILED) {
        // The teardown joins threads: never on the caller's (the GUI) thread.
        m_RestartPending = true;
        lock.unlock();
        if (!CloseLiveSessionAsync()) CloseLiveSession();
    }
}

bool LiveSession::CloseLiveSessionAsync() {
    std::unique_lock lock(m_LifecycleLock, std::defer_lock);
    // A close already holding the lock may be joining the very thread that
    // asks (the relay limit): that close includes this one.
    // A plain try_lock: the sanitizers do not see a timed lock's acquisition.
    while (!lock.try_lock()) {
        // Another close or a raised stop already covers this request, so it counts as done.
        if (m_Closing || m_Stop.Raised()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!m_SessionThread.joinable() || m_Closing) return true;
    if (m_CloseThread.joinable()) {
        // The close thread itself is asking: it cannot join itself, so the caller must close in
        // place.
        if (m_CloseThread.get_id() == std::this_thread::get_id()) return false;
        m_CloseThread.join();  // an earlier close that has ended
    }
    // Set before the thread exists so concurrent callers see a close in progress; undone if the
    // thread cannot be created.
    m_Closing = true;
    try {
        m_CloseThread = std::thread([this] {
            pthread_setname_np(pthread_self(), "SessionClose");
            CloseLiveSession();
        });
    } catch (const std::system_error&) {
        m_Closing = false;
        return false;
    }
    return true;
}

void LiveSession::CloseLiveSession() {
    {
        std::lock_guard lock(m_LifecycleLock);
        if (m_SessionThread.joinable()) Teardown(/*retry=*/false);
        m_Closing = false;
    }
    // Outside the lock, since StartLiveSession takes the same non-recursive mutex.
    if (m_RestartPending.exchange(false)) StartLiveSession();
}

// m_LifecycleLock held. Stops and joins every thread of the session before
// anything they touch goes away.
void LiveSession::Teardown(bool retry) {
    if (!retry) m_Painter.Stop();
    // Raised before any join, so this run's waits end instead of holding up the joins.
    m_Stop.Raise();
    if (!retry) {
        m_WatchdogActive = false;
        // Never from the watchdog itself: it only retries.
        m_Watchdog.Cancel();
    }
    {
        // The link goes down before any join, so no wait outlasts the stop.
        // Joining happens outside the lock: pictures being presented may ask
        // the session for its figures.
        std::lock_guard lock(m_StreamLock);
        if (m_Stream) m_Stream->ShutdownLink();
    }
    if (m_SessionThread.joinable()) m_SessionThread.join();
    std::unique_ptr<LiveStream> stream;
    {
        std::lock_guard lock(m_StreamLock);
        stream = std::move(m_Stream);
    }
    if (stream) stream->Stop();
    stream.reset();
    // The next run starts with no route, device audio off and no PTZ bits pending.
    m_StreamContext.route = RouteInfo{};
    m_RouteCode = -1;
    m_DeviceAudioOff = true;
    m_PtzRequests = 0;
    // Cleared only after every join, so the next run's waits are not woken by this stop.
    m_Stop.Clear();
    // A retry keeps its pane; only a close gives it up.
    if (!retry) {
        m_Rotation = 0;
        StopRecording();
        if (StreamAudio* audio = m_Audio.load()) audio->SessionClosing();
        if (m_Context.panes) m_Context.panes->DetachCamera(*this);
    }
    m_Status = STATUS_VIDEO_IDLE;
}

void LiveSession::PrepareStreamContext() {
    // Rebuilt at the start of each run on the session thread; fail sends the stream's failures to
    // SetFailed.
    StreamContext& c = m_StreamContext;
    c.stop = &m_Stop;
    c.sid = m_Camera.m_Sid;
    c.umac = MakeUmac(m_Context.user_id, m_Context.identity.mac);
    c.device_key = m_Context.identity.device_key_prefix;
    c.timings = m_Context.timings;
    c.notifier = m_Context.notifier;
    c.scheduler = &Timers();
    c.catch_up_turns = m_Context.catch_up_turns;
    c.first_cut = &m_Context.first_cut;
    c.fail = [this](const char* why) { SetFailed(why); };
}

void LiveSession::SessionThread() {
    PrepareStreamContext();
    RouteInfo route;
    const StartResult start = RequestStart(m_Context.identity, m_Context.user_id, m_Camera.m_Sid, 0,
                                           "", route, &m_Stop.Flag());
    // Published even when negotiation fails, so the watchdog can tell a relay route from the
    // others.
    m_RouteCode = route.route;
    // The stop is checked before the result, so a close is never reported as a failure.
    if (StopRequested()) return;
    if (start != StartResult::Ok) {
        SetFailed("RequestStart()");
        return;
    }
    std::unique_ptr<DeviceLink> link;
    const LinkConnectResult connected =
        ConnectByRoute(m_Context.identity, m_Context.user_id, m_Camera.m_Sid, m_Context.timings,
                       m_Stop, route, link);
    m_RouteCode = route.route;
    if (connected != LinkConnectResult::Connected) {
        if (!StopRequested()) SetFailed("GetSocketByNATType()");
        return;
    }
    m_StreamContext.route = route;
    LiveControls controls;
    controls.device_audio_off = &m_DeviceAudioOff;
    controls.ptz_requests = &m_PtzRequests;
    // Runs from the stream's relay-limit task, so it goes through the asynchronous close: Teardown
    // stops this very stream and its tasks.
    controls.close_for_relay_limit = [this] { CloseLiveSessionAsync(); };
    controls.media = m_Media.load();
    controls.audio = m_Audio.load();
    LiveStream* stream = nullptr;
    {
        std::lock_guard lock(m_StreamLock);
        // Built under m_StreamLock so the accessors see either no stream or a complete one; the
        // session hands itself on as its private PictureTarget base.
        m_Stream = std::make_unique<LiveStream>(m_StreamContext, std::move(link),
                                                static_cast<PictureTarget&>(*this),
                                                std::move(controls));
        m_Stream->SetPictureSize(m_PictureWidth, m_PictureHeight);
        stream = m_Stream.get();
        // A close that came before the stream existed could not shut it down.
        if (StopRequested()) return;
    }
    if (!stream->Start() && !StopRequested()) SetFailed("Ctrl_Recv_Play_TCP");
}

void LiveSession::Watchdog() {
    // Only failed runs on a non-relay route are retried, and only between a start and a close.
    if (m_WatchdogActive && m_Status == STATUS_VIDEO_FAILED && m_RouteCode != DEVICE_TRAN_SRV) {
        // Never blocks: Teardown cancels this task while holding the lock, and a cancel waits for
        // a running round, so waiting here could deadlock.
        std::unique_lock lock(m_LifecycleLock, std::try_to_lock);
        // A close or start in progress decides for itself.
        if (lock.owns_lock() && !m_Closing && m_SessionThread.joinable()) {
            Log().debug("[{}] SessionWatchdog: retrying", m_Camera.m_Sid);
            // A retry keeps the painter, the watchdog and the pane; only the run itself is
            // replaced.
            Teardown(/*retry=*/true);
            m_Status = STATUS_VIDEO_CONNECTING;
            if (m_Context.panes) m_Context.panes->PlaceCamera(*this);
            StartSessionThread();
            m_WatchdogRetries.fetch_add(1);
        }
    }
    m_WatchdogRounds.fetch_add(1);
}

void LiveSession::RequestPtz(PtzDirection direction) {
    // One bit per direction, for example Up (2) sets bit 4; set before the lock so a stream
    // created later still sends it when its request task first runs.
    m_PtzRequests |= 1u << static_cast<unsigned>(direction);
    std::lock_guard lock(m_StreamLock);
    if (m_Stream) m_Stream->WakeRequests();
}

void LiveSession::SetDeviceAudioOn(bool on) {
    m_DeviceAudioOff = !on;
    std::lock_guard lock(m_StreamLock);
    if (!m_Stream) return;
    // Only switching on wakes the keep-alive, so a running message goes out at once; switching off
    // waits for the next period.
    if (on) m_Stream->WakeKeepAlive();
    // A hidden stream whose sound now plays leaves the idle pace at once.
    m_Stream->WakePictures();
}

void LiveSession::PaneShown() {
    std::lock_guard lock(m_StreamLock);
    if (m_Stream) m_Stream->WakePictures();
}

bool LiveSession::ResetBitRate(int bit_rate) {
    std::lock_guard lock(m_StreamLock);
    return m_Stream && m_Stream->ResetBitRate(bit_rate);
}

}  // namespace ovidra::session
