#include "session/frame_pump.h"

namespace ovidra::session {

FramePump::FramePump(Transport transport) : m_Frames(std::make_unique<FrameList>(transport)) {}

FramePump::~FramePump() {
    Stop();
}

bool FramePump::Allocate() {
    return m_Frames->Allocate();
}

bool FramePump::Start(const char* thread_name, int period_ms) {
    return m_Timer.Start(
        thread_name, period_ms, [this] { Tick(); },
        [this] {
            if (m_OnWake) m_OnWake();
        });
}

void FramePump::Stop() {
    m_Timer.Stop();
}

PlayResult FramePump::Tick() {
    if (m_BeforeTake) m_BeforeTake();
    return m_Frames->PlayNext([this](const FrameSlot& slot) {
        for (FrameSink* sink : m_Sinks) sink->OnFrame(slot);
    });
}

}  // namespace ovidra::session
