// The frame list and the frame timer that drains it: each frame interval,
// the hook before a take runs (the recording control sits there), then the
// oldest whole frame goes to every frame sink, in the order they were added.
// The receive thread fills the list; the sinks run on the timer's thread.
// While the idle check says no sink needs its frames on time (a hidden pane
// that does not record), the timer ticks every IDLE_PERIOD_MS instead and
// each tick hands on every frame waiting: the same frames, fewer wake-ups.
// Should IDLE_DRAIN_FRAMES gather meanwhile, the receive thread wakes the
// timer to hand them on early, far from the list's limit.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "platform/periodic_timer.h"
#include "session/frame_ring.h"

namespace ovidra::session {

// A consumer of whole compressed frames (decoder, recorder, snapshot).
class FrameSink {
public:
    virtual ~FrameSink() = default;
    // On the frame timer's thread; the slot is valid during the call only.
    virtual void OnFrame(const FrameSlot& slot) = 0;
};

class FramePump {
public:
    explicit FramePump(Transport transport);
    ~FramePump();
    FramePump(const FramePump&) = delete;
    FramePump& operator=(const FramePump&) = delete;

    // Makes the frame buffers; false when memory is short.
    bool Allocate();
    // The producer's side, for the receive thread.
    FrameList& Frames() { return *m_Frames; }

    // Before Start only.
    void AddSink(FrameSink& sink) { m_Sinks.push_back(&sink); }
    void SetBeforeTake(std::function<void()> hook) { m_BeforeTake = std::move(hook); }
    // Runs on the timer's thread after Wake, between ticks (a pane shown
    // again catches up without waiting for the next frame interval).
    void SetOnWake(std::function<void()> hook) { m_OnWake = std::move(hook); }
    // Asked on the timer's thread after each tick and wake; true: no sink
    // needs its frames on time. None: never idle.
    void SetIdleCheck(std::function<bool()> check) { m_IdleCheck = std::move(check); }
    // Told on the timer's thread when the idle check's answer changes.
    void SetOnIdleChange(std::function<void(bool idle)> hook) { m_OnIdleChange = std::move(hook); }

    static constexpr int IDLE_PERIOD_MS = 500;
    static constexpr int IDLE_DRAIN_FRAMES = 16;

    bool Start(const char* thread_name, int period_ms, int idle_period_ms = IDLE_PERIOD_MS);
    // Joins the timer; idempotent. Not from a sink.
    void Stop();
    bool Running() const { return m_Timer.Running(); }
    // Any thread: the wake hook runs soon on the timer's thread.
    void Wake() { m_Timer.Wake(); }

    // One frame interval; the timer calls it, tests may too (not both).
    // While idle it hands on every frame waiting and returns the last result.
    PlayResult Tick();
    // The timer's period now (the frame interval, or the idle period).
    int PeriodMs() const { return m_Timer.PeriodMs(); }

    // Any thread.
    int FramesWaiting() const { return m_Frames->Count(); }
    bool Idle() const { return m_Idle.load(std::memory_order_relaxed); }
    // The receive thread, after a frame came whole: wakes an idle timer
    // once IDLE_DRAIN_FRAMES wait.
    void OnFrameComplete() {
        if (Idle() && FramesWaiting() >= IDLE_DRAIN_FRAMES) Wake();
    }

private:
    // Timer's thread: the period for what the idle check says now.
    void UpdatePeriod();

    std::unique_ptr<FrameList> m_Frames;
    std::vector<FrameSink*> m_Sinks;     // fixed once started
    std::function<void()> m_BeforeTake;  // fixed once started
    std::function<void()> m_OnWake;      // fixed once started
    std::function<bool()> m_IdleCheck;   // fixed once started
    std::function<void(bool)> m_OnIdleChange;  // fixed once started
    int m_FramePeriodMs = 0;             // fixed once started
    int m_IdlePeriodMs = IDLE_PERIOD_MS; // fixed once started
    std::atomic<bool> m_Idle{false};     // written on the timer's thread
    platform::PeriodicTimer m_Timer;
};

}  // namespace ovidra::session
