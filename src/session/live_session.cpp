#include "session/live_session.h"

#include <pthread.h>
#include <sys/socket.h>

#include <cstdio>

#include "cloud/session_identity.h"
#include "devices/camera.h"
#include "session/stream_workers.h"

namespace ovidra::session {

LiveSession::LiveSession(devices::Camera& camera, SessionContext& context)
    : m_Camera(camera), m_Context(context) {}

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
    m_WatchdogWake.Raise();
    if (m_WatchdogThread.joinable()) m_WatchdogThread.join();
}

int LiveSession::BitRate() const {
    std::lock_guard lock(m_WorkersLock);
    return m_Workers ? m_Workers->BitRate() : -1;
}
int LiveSession::Width() const {
    std::lock_guard lock(m_WorkersLock);
    return m_Workers ? m_Workers->Width() : 0;
}
int LiveSession::Height() const {
    std::lock_guard lock(m_WorkersLock);
    return m_Workers ? m_Workers->Height() : 0;
}
uint64_t LiveSession::PicturesDecoded() const {
    std::lock_guard lock(m_WorkersLock);
    return m_Workers ? m_Workers->PicturesDecoded() : 0;
}
double LiveSession::ReceiveBytesPerSecond() const {
    std::lock_guard lock(m_WorkersLock);
    return m_Workers ? m_Workers->ReceiveBytesPerSecond() : 0.0;
}

int LiveSession::TimeGapMs() const {
    std::lock_guard lock(m_WorkersLock);
    return m_Workers ? m_Workers->TimeGapMs() : 0;
}
int LiveSession::FramesWaiting() const {
    std::lock_guard lock(m_WorkersLock);
    return m_Workers ? m_Workers->FramesWaiting() : 0;
}

void LiveSession::SetPictureSize(int width, int height) {
    m_PictureWidth = width;
    m_PictureHeight = height;
    std::lock_guard lock(m_WorkersLock);
    if (m_Workers) m_Workers->SetPictureSize(width, height);
}

void LiveSession::SetFailed(const char* why) {
    m_Status = STATUS_VIDEO_FAILED;
    std::fprintf(stderr, "%s is failed and set STATUS_VIDEO_FAILED.\n", why);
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
    if (!m_SessionThread.joinable()) {
        m_Status = STATUS_VIDEO_CONNECTING;
        if (m_Context.panes) m_Context.panes->PlaceCamera(*this);
        StartSessionThread();
        // Without its painter the pane only misses its status pictures.
        if (!m_Painter.Start()) std::fprintf(stderr, "StatusPainter could not start.\n");
        m_WatchdogActive = true;
        if (!m_WatchdogThread.joinable()) {
            m_WatchdogThread = std::thread([this] {
                pthread_setname_np(pthread_self(), "Watchdog");
                Watchdog();
            });
        }
        return;
    }
    if (m_Closing) {
        m_RestartPending = true;
        return;
    }
    if (m_Status == STATUS_VIDEO_FAILED) {
        m_RestartPending = true;
        lock.unlock();
        CloseLiveSession();
    }
}

bool LiveSession::CloseLiveSessionAsync() {
    std::lock_guard lock(m_LifecycleLock);
    if (!m_SessionThread.joinable() || m_Closing) return true;
    if (m_CloseThread.joinable()) m_CloseThread.join();  // an earlier close that has ended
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
    if (m_RestartPending.exchange(false)) StartLiveSession();
}

// m_LifecycleLock held. Stops and joins every thread of the session before
// anything they touch goes away.
void LiveSession::Teardown(bool retry) {
    if (!retry) m_Painter.Stop();
    m_Stop = true;
    m_StopSignal.Raise();
    if (!retry) m_WatchdogActive = false;
    if (m_SessionThread.joinable()) m_SessionThread.join();
    if (m_Workers) m_Workers->Stop();
    if (m_Socket.Valid()) ::shutdown(m_Socket.Get(), SHUT_RDWR);
    {
        std::lock_guard lock(m_WorkersLock);
        m_Workers.reset();
    }
    m_Socket.Reset();
    m_UdtSocket.Reset();
    m_UdtListener.Reset();
    m_Route = RouteInfo{};
    m_RouteCode = -1;
    m_DeviceAudioOff = true;
    m_PtzRequests = 0;
    m_Stop = false;
    m_StopSignal.Clear();
    // A retry keeps its pane; only a close gives it up.
    if (!retry) {
        m_Rotation = 0;
        m_RecordRequest = false;
        if (m_Context.panes) m_Context.panes->DetachCamera(*this);
    }
    m_Status = STATUS_VIDEO_IDLE;
}

void LiveSession::SessionThread() {
    const StartResult start = RequestStart(m_Context.identity, m_Context.user_id, m_Camera.m_Sid, 0,
                                           "", m_Route, &m_Stop);
    m_RouteCode = m_Route.route;
    if (StopRequested()) return;
    if (start != StartResult::Ok) {
        SetFailed("RequestStart()");
        return;
    }
    const bool connected = GetSocketByNATType();
    m_RouteCode = m_Route.route;
    if (!connected) {
        if (!StopRequested()) SetFailed("GetSocketByNATType()");
        return;
    }
    StreamWorkers* workers = nullptr;
    {
        std::lock_guard lock(m_WorkersLock);
        m_Workers = m_UdtSocket.Valid()
                        ? std::make_unique<StreamWorkers>(*this, UdtConnection{m_UdtSocket.Get()})
                        : std::make_unique<StreamWorkers>(*this, m_Socket.Get());
        workers = m_Workers.get();
    }
    if (!workers->Handshake() && !StopRequested()) SetFailed("Ctrl_Recv_Play_TCP");
}

void LiveSession::Watchdog() {
    for (;;) {
        if (m_WatchdogActive && m_Status == STATUS_VIDEO_FAILED && m_RouteCode != DEVICE_TRAN_SRV) {
            std::unique_lock lock(m_LifecycleLock, std::try_to_lock);
            // A close or start in progress decides for itself.
            if (lock.owns_lock() && !m_Closing && m_SessionThread.joinable()) {
                std::fprintf(stderr, "SessionWatchdog: retrying %s\n", m_Camera.m_Sid.c_str());
                Teardown(/*retry=*/true);
                m_Status = STATUS_VIDEO_CONNECTING;
                if (m_Context.panes) m_Context.panes->PlaceCamera(*this);
                StartSessionThread();
            }
        }
        if (m_WatchdogWake.WaitFor(m_Context.timings.watchdog_period_ms)) return;
    }
}

void LiveSession::RequestPtz(PtzDirection direction) {
    m_PtzRequests |= 1u << static_cast<unsigned>(direction);
}

void LiveSession::SetDeviceAudioOn(bool on) {
    m_DeviceAudioOff = !on;
}

bool LiveSession::ResetBitRate(int bit_rate) {
    std::lock_guard lock(m_WorkersLock);
    return m_Workers && m_Workers->ResetBitRate(bit_rate);
}

}  // namespace ovidra::session
