#include "session/frame_pump.h"

#include "platform/timer_slack.h"

namespace ovidra::session {

FramePump::FramePump(Transport transport) : m_Frames(std::make_unique<FrameList>(transport)) {}

FramePump::~FramePump() {
    Stop();
}

bool FramePump::Allocate() {
    return m_Frames->Allocate();
}

bool FramePump::Start(const char* thread_name, int period_ms, int idle_period_ms) {
    m_FramePeriodMs = period_ms;
    m_IdlePeriodMs = idle_period_ms;
    m_Idle = false;
    return m_Timer.Start(
        thread_name, period_ms, [this] { Tick(); },
        [this] {
            if (m_OnWake) m_OnWake();
            UpdatePeriod();
            // Woken idle (frames gathering): hand them on now.
            if (m_Idle) Tick();
        });
}

void FramePump::UpdatePeriod() {
    const bool idle = m_IdleCheck && m_IdleCheck();
    if (idle == m_Idle) return;
    m_Idle = idle;
    if (m_FramePeriodMs > 0) m_Timer.SetPeriodMs(idle ? m_IdlePeriodMs : m_FramePeriodMs);
    // Idle ticks need no precision; frame ticks do.
    platform::SetThisThreadTimerSlack(idle ? platform::TimerSlack::Relaxed
                                           : platform::TimerSlack::Default);
    if (m_OnIdleChange) m_OnIdleChange(idle);
}

void FramePump::Stop() {
    m_Timer.Stop();
}

PlayResult FramePump::Tick() {
    PlayResult result;
    do {
        if (m_BeforeTake) m_BeforeTake();
        result = m_Frames->PlayNext([this](const FrameSlot& slot) {
            for (FrameSink* sink : m_Sinks) sink->OnFrame(slot);
        });
        // A sink may want its frames on time again (a pane shown): the
        // rest go one per tick.
        UpdatePeriod();
    } while (m_Idle && result != PlayResult::Waiting);
    return result;
}

}  // namespace ovidra::session
