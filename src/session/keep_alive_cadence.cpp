/*
 * Decides which numbered keep-alives are due and when Run should next be called.
 */
#include "session/keep_alive_cadence.h"

namespace ovidra::session {

platform::SteadyTime KeepAliveCadence::Run(platform::SteadyTime now, bool audio_on,
                                           std::vector<KeepAlive>& out) {
    const bool started = m_Number != 0;
    // Period 10 s, pause #0 at t=0, audio on at t=3: #1 and #2 both say running, next due 13.
    if (started && !m_SentRunning && audio_on) {
        out.push_back({true, m_Number++});
        m_Due = now;
    }
    if (started && now < m_Due) return m_Due;
    out.push_back({audio_on, m_Number++});
    m_SentRunning = audio_on;
    m_Due = now + m_Period;
    return m_Due;
}

}  // namespace ovidra::session
