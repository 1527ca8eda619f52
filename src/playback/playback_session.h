// One hour of a camera's Micro-SD recording, streamed into the playback
// window: current.do with play 1 and the request date, the device link by
// route, the stream pipeline with the playback connect exchange, a frame
// sink that moves the play position one step per second of recording, the
// picture sink, and the playback's own tasks: a keep-alive and a control
// thread that sends jump, play and pause.
//
// Threads: Start runs on the caller's thread (the window's play worker) and
// adds the keep-alive ("PlaybackAlive"), the control thread
// ("PlaybackCtrl"), and the pipeline's receive thread and frame timer.
// Close (any thread but those) raises the stop token, which wakes every
// wait of a Start in progress and of every thread, and joins them all; the
// keep-alive is joined like the others, so it never outlives its stream nor
// touches one started after it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "playback/playback_exchange.h"
#include "platform/stop_token.h"
#include "session/live_session.h"
#include "session/picture_sink.h"
#include "session/stream_context.h"
#include "session/stream_pipeline.h"

namespace ovidra::cloud {
struct SessionIdentity;
}

namespace ovidra::playback {

// The playback state uses the live session's values: 0 idle, 1 connecting,
// 2 playing, 3 failed.
using session::STATUS_VIDEO_CONNECTING;
using session::STATUS_VIDEO_FAILED;
using session::STATUS_VIDEO_IDLE;
using session::STATUS_VIDEO_PLAYING;

// What the session tells the window. Called from the session's threads;
// implementations hand over to their own thread and never block.
class PlaybackView {
public:
    virtual ~PlaybackView() = default;
    // The camera's answer was taken: the recording's start and length; the
    // position is back at 0. Start's thread.
    virtual void OnRecordingOpened(const RecordingParams& recording) { (void)recording; }
    // The play position moved on by itself (one step per second played).
    // Frame timer.
    virtual void OnPosition(int position_s) { (void)position_s; }
    // A decoded picture at the size asked for, valid during the call. Frame timer.
    virtual void OnPicture(const session::Picture& picture) { (void)picture; }
    // Any thread of the session.
    virtual void OnStateChanged(int state) { (void)state; }
};

class PlaybackSession final : private session::PictureTarget, private session::FrameSink {
public:
    PlaybackSession(cloud::SessionIdentity& identity, std::string user_id, std::string sid,
                    PlaybackView* view = nullptr);
    ~PlaybackSession() override;  // Shutdown
    PlaybackSession(const PlaybackSession&) = delete;
    PlaybackSession& operator=(const PlaybackSession&) = delete;

    // Periods tests shorten; before Start.
    void SetTimings(const session::SessionTimings& timings) { m_Timings = timings; }

    // The play worker: closes what runs, then starts the recorded hour:
    // connecting, then negotiation, link, connect exchange, decoder and the
    // threads. False (the state failed, unless a close came meanwhile) when
    // it does not come up, or at once when the session is shut down.
    bool Play(const std::string& request_date);
    // Stops and joins everything of the current stream; the state becomes
    // idle. Idempotent; any thread but the session's own.
    void Close();
    // Close, and no Start from then on (the window is going).
    void Shutdown();

    // The transport, from the window's thread. Each sets the position it
    // moves to and hands the command to the control thread (a command not
    // yet sent gives way to a newer one). Without a stream they change the
    // position only.
    void Jump(int position_s);
    void Pause();
    void Resume();
    // +/- 10 s from the current position within 0 .. playbackGap; returns
    // the position jumped to.
    int FastForward();
    int FastBackward();

    int State() const { return m_State.load(); }
    void SetState(int state);
    int Position() const { return m_Position.load(); }
    int GapSeconds() const { return m_Gap.load(); }
    // The recording's start and length while a stream exists.
    RecordingParams Recording() const;
    int Route() const { return m_Route.load(); }
    int Width() const { return m_Width.load(); }
    int Height() const { return m_Height.load(); }
    // AAC rate of the recording's sound (8000 Hz unless the camera names one).
    int SampleRateHz() const { return m_SampleRateHz.load(); }
    uint64_t PicturesDecoded() const;
    // AAC frames waiting in the audio ring (none are played yet).
    int AudioFramesQueued() const;
    int FramesWaiting() const;
    // Whether the camera said the recording has ended.
    bool ReceptionFinished() const { return m_Finished.load(); }
    // Size pictures are converted to (0 × 0: the stream's). Any thread.
    void SetPictureSize(int width, int height);

private:
    bool Start(const std::string& request_date);
    bool StartThreads();
    void KeepAliveLoop();
    void ControlLoop();
    void Signal(PlaybackCommand command, int point_s);
    void StopAndJoin();
    void SetFailed(const char* why);
    bool Send(const Json::Value& message);
    // PictureTarget (frame timer)
    bool WantsPictures() override { return !m_Stop.Raised(); }
    void Present(const session::Picture& picture) override;
    // FrameSink (frame timer): one position step per new second of recording.
    void OnFrame(const session::FrameSlot& slot) override;

    cloud::SessionIdentity& m_Identity;
    const std::string m_UserId;
    const std::string m_Sid;
    PlaybackView* const m_View;
    session::SessionTimings m_Timings;

    std::atomic<int> m_State{STATUS_VIDEO_IDLE};
    std::atomic<int> m_Position{0};
    std::atomic<int> m_Gap{0};
    std::atomic<int> m_Route{-1};
    std::atomic<bool> m_Finished{false};
    std::atomic<bool> m_Shutdown{false};
    std::atomic<int> m_PictureWidth{0}, m_PictureHeight{0};
    // The answer's values, kept once it was taken; cleared by the teardown.
    std::atomic<int> m_Width{0}, m_Height{0}, m_SampleRateHz{kDefaultAacSampleHz};
    // Raised by Close; cleared once every thread of the stream is joined.
    platform::StopToken m_Stop;

    // Serialises Start and the teardown.
    std::mutex m_LifecycleLock;
    // Written by Start before any thread of the stream runs, read-only after
    // until the teardown has joined them.
    session::StreamContext m_Context;
    session::PictureSink m_Pictures{static_cast<session::PictureTarget&>(*this)};
    std::atomic<bool> m_AudioOff{false};  // the ring takes the recording's sound
    uint32_t m_LastSecond = 0;            // frame timer only

    mutable std::mutex m_StreamLock;  // guards the two below (the pointer, not the pipeline)
    std::unique_ptr<session::StreamPipeline> m_Pipeline;
    RecordingParams m_Recording;
    // The running pipeline, which the keep-alive and control threads send
    // on: set (under the lock) before they start, cleared after they are
    // joined; they read it without the lock.
    session::StreamPipeline* m_Running = nullptr;

    // The control event: the newest command waits here for the control thread.
    std::mutex m_ControlLock;
    std::condition_variable m_ControlWake;
    bool m_CommandPending = false;                     // guarded by m_ControlLock
    PlaybackCommand m_Command = PlaybackCommand::Play;  // guarded by m_ControlLock
    int m_CommandPoint = 0;                            // guarded by m_ControlLock
    bool m_ControlRunning = false;                     // guarded by m_ControlLock

    std::thread m_KeepAliveThread, m_ControlThread;
};

}  // namespace ovidra::playback
