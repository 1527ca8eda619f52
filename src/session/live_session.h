// One camera's live session: negotiation, the device link by route, and the
// live stream composed on it, with its start, automatic retry and close.
// Every wait can be woken for stopping; no thread is killed. Besides the
// stream's receive thread and frame timer, a session has its session thread
// while it connects; its watchdog, status painter and the stream's control
// tasks are timed events on the client's shared scheduler.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/scheduler.h"
#include "platform/stop_token.h"
#include "session/picture_sink.h"
#include "session/request_start.h"
#include "session/status_painter.h"
#include "session/stream_audio.h"
#include "session/stream_context.h"
#include "session/stream_media.h"

namespace ovidra::cloud {
struct SessionIdentity;
}
namespace ovidra::devices {
class Camera;
}
namespace ovidra::platform {
class Notifier;
}

namespace ovidra::session {

enum SessionStatus : int {
    STATUS_VIDEO_IDLE = 0,
    STATUS_VIDEO_CONNECTING = 1,
    STATUS_VIDEO_PLAYING = 2,
    STATUS_VIDEO_FAILED = 3,
};

enum class PtzDirection { Left, Right, Up, Down };

struct Picture;
class LiveSession;
class LiveStream;

// What a session needs of the canvas; tests and the headless client provide
// their own. Called from session threads: implementations post to their own
// thread and never block.
class PaneHost {
public:
    virtual ~PaneHost() = default;
    // Gives the camera a pane; false when none is free.
    virtual bool PlaceCamera(LiveSession& session) = 0;
    virtual void DetachCamera(LiveSession& session) = 0;
    // Pictures of a pane on another page are decoded but not shown.
    virtual bool IsOnCurrentPage(const LiveSession& session) const = 0;
    // The newest picture, on the frame timer's thread; valid during the call.
    virtual void PresentPicture(LiveSession& session, const Picture& picture) = 0;
    // The status painter's report while no video plays, about every 500 to
    // 2000 ms: status 1 with the progress step (which advances per report),
    // 0, or 3 when the failure picture is due. From the painter's thread.
    virtual void ShowStatus(LiveSession& session, int status, int progress_step) {
        (void)session, (void)status, (void)progress_step;
    }
};

// Shared by the sessions of one client.
struct SessionContext {
    SessionContext(cloud::SessionIdentity& id, std::string user)
        : identity(id), user_id(std::move(user)) {}

    cloud::SessionIdentity& identity;
    std::string user_id;
    PaneHost* panes = nullptr;
    platform::Notifier* notifier = nullptr;
    // The timed events of every session (keep-alives, requests, statistics,
    // relay timers, status painting, watchdogs); it outlives the sessions.
    // Null: each session runs a scheduler of its own.
    platform::Scheduler* scheduler = nullptr;
    // Catch-ups of panes shown together take turns; it outlives the
    // sessions. Null: each catches up at once.
    CatchUpTurns* catch_up_turns = nullptr;
    SessionTimings timings;
    std::atomic<bool> first_cut{true};  // the first relay cut shows a message
};

class LiveSession final : private PictureTarget {
public:
    LiveSession(devices::Camera& camera, SessionContext& context);
    ~LiveSession();
    LiveSession(const LiveSession&) = delete;
    LiveSession& operator=(const LiveSession&) = delete;

    void StartLiveSession();
    // Starts the close on its own thread; false when that thread cannot start.
    bool CloseLiveSessionAsync();
    void CloseLiveSession();

    // Recording and snapshots of this camera's streams; set before the
    // first start, kept for the session's life (null: none).
    void SetMedia(StreamMedia* media) { m_Media = media; }
    StreamMedia* Media() const { return m_Media.load(); }
    // Device audio and talk-back of this camera; set before the first
    // start, kept for the session's life (null: none).
    void SetAudio(StreamAudio* audio) { m_Audio = audio; }
    StreamAudio* Audio() const { return m_Audio.load(); }
    // Recording is switched on (the pane's recording icon).
    bool Recording() const;
    // The session failed: recording goes off (what the failure picture says).
    void StopRecording();

    bool ResetBitRate(int bit_rate);
    void RequestPtz(PtzDirection direction);
    void SetDeviceAudioOn(bool on);
    // The pane came onto the current page (or the window was shown again):
    // a hidden stream shows its current picture at once instead of with its
    // next frame. Any thread; a pane host calls it after IsOnCurrentPage
    // turned true.
    void PaneShown();

    int Status() const { return m_Status.load(); }
    int Route() const { return m_RouteCode.load(); }
    int BitRate() const;
    int Width() const;
    int Height() const;
    uint64_t PicturesDecoded() const;
    double ReceiveBytesPerSecond() const;
    // The camera's frame interval (timeGap) from the connect answer; 0 before it.
    int TimeGapMs() const;
    // Whole frames waiting in the frame list (0 without a stream).
    int FramesWaiting() const;
    // Nothing needs the stream's frames on time (its pane hidden, not
    // recording, its sound off): they are read and handed on in bursts.
    bool IdlePace() const;
    // Size the pictures are converted to (the pane's drawing size, swapped
    // for a quarter turn); 0 × 0 keeps the stream's size. Any thread.
    void SetPictureSize(int width, int height);
    int PictureWidth() const { return m_PictureWidth.load(); }
    int PictureHeight() const { return m_PictureHeight.load(); }
    bool StatusPainterRunning() const { return m_Painter.Running(); }
    // How often the watchdog has looked at the session (diagnostics, tests).
    uint64_t WatchdogRounds() const { return m_WatchdogRounds.load(); }
    // How often the watchdog restarted a failed run (diagnostics, soak reports).
    uint64_t WatchdogRetries() const { return m_WatchdogRetries.load(); }
    devices::Camera& Camera() { return m_Camera; }
    const devices::Camera& Camera() const { return m_Camera; }
    SessionContext& Context() { return m_Context; }
    platform::Scheduler& Timers() { return m_Context.scheduler ? *m_Context.scheduler : *m_OwnTimers; }

    // Pane position kept for the canvas (-1 when none).
    std::atomic<int> m_PanePage{-1};
    std::atomic<int> m_PaneSlot{-1};
    // Pan/tilt requests set by the pane, one bit per PtzDirection; the PTZ
    // thread clears each bit it sends.
    std::atomic<uint32_t> m_PtzRequests{0};
    // 1 while the user has not turned device audio on.
    std::atomic<bool> m_DeviceAudioOff{true};
    // The pane's rotation request: 0..3 quarter turns, cleared by close.
    std::atomic<int> m_Rotation{0};
    // Talk-back runs for this camera (the pane's icon); the audio layer sets it.
    std::atomic<bool> m_TalkBackOn{false};

private:
    void SessionThread();
    void Watchdog();
    void Teardown(bool retry);
    void StartSessionThread();
    void SetFailed(const char* why);
    bool StopRequested() const { return m_Stop.Raised(); }
    // The stream's context for this run: identity, route and the stop token.
    void PrepareStreamContext();
    bool WantsPictures() override;
    void Present(const Picture& picture) override;

    devices::Camera& m_Camera;
    SessionContext& m_Context;
    // Only without a shared one; declared before every task it runs.
    std::unique_ptr<platform::Scheduler> m_OwnTimers;

    std::atomic<int> m_Status{STATUS_VIDEO_IDLE};
    // Raised by a close or retry, cleared once every thread of the run has
    // been joined; wakes every wait of the run.
    platform::StopToken m_Stop;

    // Written by the session thread before the stream starts, cleared by the
    // teardown after joining it; other threads read the route code only.
    StreamContext m_StreamContext;
    std::atomic<int> m_RouteCode{-1};  // mirrors m_StreamContext.route.route
    mutable std::mutex m_StreamLock;   // guards the pointer, not the object
    std::unique_ptr<LiveStream> m_Stream;

    // Serialises start, close and retry. Timed, so the relay limit's close
    // can give way to a close that is joining its thread.
    std::mutex m_LifecycleLock;
    std::thread m_SessionThread;  // guarded by m_LifecycleLock
    std::atomic<bool> m_Closing{false};
    std::atomic<bool> m_RestartPending{false};
    std::atomic<bool> m_Destroying{false};
    std::thread m_CloseThread;  // guarded by m_LifecycleLock

    std::atomic<int> m_PictureWidth{0}, m_PictureHeight{0};
    std::atomic<StreamMedia*> m_Media{nullptr};
    std::atomic<StreamAudio*> m_Audio{nullptr};
    StatusPainter m_Painter{*this};  // runs from start to close, across retries

    std::atomic<bool> m_WatchdogActive{false};
    std::atomic<uint64_t> m_WatchdogRounds{0};
    std::atomic<uint64_t> m_WatchdogRetries{0};
    platform::ScheduledTask m_Watchdog;  // from the first start until the close
};

}  // namespace ovidra::session
