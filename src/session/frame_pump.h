// The frame list and the frame timer that drains it: each frame interval,
// the hook before a take runs (the recording control sits there), then the
// oldest whole frame goes to every frame sink, in the order they were added.
// The receive thread fills the list; the sinks run on the timer's thread.
#pragma once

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

    bool Start(const char* thread_name, int period_ms);
    // Joins the timer; idempotent. Not from a sink.
    void Stop();
    bool Running() const { return m_Timer.Running(); }
    // Any thread: the wake hook runs soon on the timer's thread.
    void Wake() { m_Timer.Wake(); }

    // One frame interval; the timer calls it, tests may too (not both).
    PlayResult Tick();

    // Any thread.
    int FramesWaiting() const { return m_Frames->Count(); }

private:
    std::unique_ptr<FrameList> m_Frames;
    std::vector<FrameSink*> m_Sinks;     // fixed once started
    std::function<void()> m_BeforeTake;  // fixed once started
    std::function<void()> m_OnWake;      // fixed once started
    platform::PeriodicTimer m_Timer;
};

}  // namespace ovidra::session
