// Live video on an open device link: the stream pipeline with the live
// connect exchange and a picture sink, plus the live session's control
// tasks: the keep-alive (TCP: numbered, "running"/"pause"; UDT: its own
// message), the request sender (pan/tilt steps in their fixed order and
// definition changes, both off the caller's thread), the per-second
// receive statistics, and on the relay its time limit and cut. The control
// tasks are timed events on the client's shared scheduler, not threads: a
// stream has only its receive thread and its frame timer.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/scheduler.h"

#include "session/keep_alive_cadence.h"
#include "session/picture_sink.h"
#include "session/stream_audio.h"
#include "session/stream_media.h"
#include "session/stream_pipeline.h"

namespace ovidra::session {

// The session's state that the live stream reads and acts on.
struct LiveControls {
    const std::atomic<bool>* device_audio_off = nullptr;
    // One bit per PtzStep; the sender clears each bit it sends.
    std::atomic<uint32_t>* ptz_requests = nullptr;
    // The relay's time limit is up: close the session (must not block on
    // this stream being stopped).
    std::function<void()> close_for_relay_limit;
    // Recording and snapshots; attached while the stream runs (null: none).
    StreamMedia* media = nullptr;
    // Device audio and talk-back; attached while the stream runs (null: none).
    StreamAudio* audio = nullptr;
};

class LiveStream {
public:
    LiveStream(const StreamContext& context, std::unique_ptr<DeviceLink> link,
               PictureTarget& target, LiveControls controls);
    ~LiveStream();
    LiveStream(const LiveStream&) = delete;
    LiveStream& operator=(const LiveStream&) = delete;

    // The connect exchange, the decoder, then every thread. False: the
    // stream cannot run (the caller fails the session unless stopping).
    bool Start();
    // Shuts the link down and joins every thread; idempotent. Not while
    // Start runs on another thread.
    void Stop();
    // Any thread, even while Start runs: ends every wait on the link.
    void ShutdownLink() { m_Pipeline.Link().Shutdown(); }

    // Queues a definition change for the request sender; false while the
    // stream is not running.
    bool ResetBitRate(int bit_rate);
    // Wakes the request sender after a pan/tilt bit was set.
    void WakeRequests();
    // Device audio was switched on: a paused keep-alive resends at once.
    void WakeKeepAlive() { m_KeepAlive.RunSoon(); }
    // The target wants pictures again: the current one is decoded now, on
    // the frame timer's thread, not with the next frame.
    void WakePictures() { m_Pipeline.Pump().Wake(); }

    int BitRate() const { return m_BitRate.load(); }
    // The connect step writes the parameters on the session thread; they
    // are published by m_Running.
    int Width() const { return m_Running ? m_Pipeline.Params().width : 0; }
    int Height() const { return m_Running ? m_Pipeline.Params().height : 0; }
    int TimeGapMs() const { return m_Running ? m_Pipeline.Params().time_gap_ms : 0; }
    uint64_t PicturesDecoded() const { return m_Pictures.PicturesDecoded(); }
    double ReceiveBytesPerSecond() const { return m_LastSecondBytes.load(); }
    int FramesWaiting() const { return m_Running ? m_Pipeline.FramesWaiting() : 0; }
    bool IdlePace() const { return m_Running && m_Pipeline.Pump().Idle(); }
    void SetPictureSize(int width, int height) { m_Pictures.SetPictureSize(width, height); }
    Transport Kind() const { return m_Kind; }

private:
    bool StartTasks();
    using When = std::optional<platform::SteadyTime>;
    When KeepAlive(platform::SteadyTime now);
    When UdtKeepAlive(platform::SteadyTime now);
    When SendRequests();
    void RelayLimit();
    void RelayCut();
    platform::SteadyTime::duration KeepAlivePeriod() const;
    bool Send(const Json::Value& message) {
        return m_Pipeline.Link().SendMessage(message, m_Context.device_key);
    }
    void FailUnlessStopping(const char* why) {
        if (!m_Context.StopRequested()) m_Context.Fail(why);
    }

    const StreamContext& m_Context;
    const Transport m_Kind;
    LiveControls m_Controls;
    StreamPipeline m_Pipeline;
    PictureSink m_Pictures;
    LiveConnectExchange m_Exchange;

    std::atomic<bool> m_Running{false};
    bool m_MediaAttached = false;  // session thread, then Stop
    bool m_AudioAttached = false;  // session thread, then Stop
    std::atomic<int> m_BitRate{-1};
    std::atomic<double> m_LastSecondBytes{0.0};
    platform::SteadyTime m_StatisticsFrom{};  // the statistics task's (set before it starts)

    // The request sender's queue: definitions in the order they were chosen.
    static constexpr std::size_t MAX_PENDING_BIT_RATES = 8;
    std::mutex m_RequestLock;
    std::deque<int> m_PendingBitRates;  // guarded by m_RequestLock

    KeepAliveCadence m_KeepAlives;  // its task only

    // Cancelled (and waited for) by Stop before anything they use goes.
    platform::ScheduledTask m_KeepAlive, m_Requests, m_Statistics;
    platform::ScheduledTask m_RelayLimit, m_RelayCut;
};

}  // namespace ovidra::session
