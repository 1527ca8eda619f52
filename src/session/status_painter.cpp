/*
 * Drives the pane's status reports as a repeating scheduled task. Start resets the progress step
 * and the failure flag. Each run calls Step, which picks the report and returns the delay, and the
 * next run lands on that delay's clock grid. Stop cancels the task.
 */
#include "session/status_painter.h"

#include <chrono>

#include "session/live_session.h"

namespace ovidra::session {

bool StatusPainter::Start(platform::Scheduler& scheduler) {
    // An already running painter keeps its step and flag.
    if (m_Task.Active()) return true;
    m_Step = 0;
    m_FailureShown = false;
    return m_Task.Start(scheduler, std::chrono::steady_clock::now(),
                        [this](platform::SteadyTime now) -> std::optional<platform::SteadyTime> {
                            // On the clock's grid of the step, so the
                            // painters of all sessions wake together.
                            const std::chrono::milliseconds step(Step());
                            return platform::NearestOnGrid(now + step, step);
                        });
}

void StatusPainter::Stop() {
    m_Task.Cancel();
}

int StatusPainter::Step() {
    PaneHost* host = m_Session.Context().panes;
    // Without a host or a pane page, no report is made and the painter polls once a second.
    if (host == nullptr || m_Session.m_PanePage.load() < 0) return NO_PANE_WAIT_MS;
    switch (m_Session.Status()) {
        case STATUS_VIDEO_CONNECTING:
            host->ShowStatus(m_Session, STATUS_VIDEO_CONNECTING, m_Step);
            // The first report shows step 0, and each later one shows a step one higher.
            ++m_Step;
            return CONNECTING_STEP_MS;
        case STATUS_VIDEO_PLAYING:
            return PLAYING_WAIT_MS;
        case STATUS_VIDEO_IDLE:
            host->ShowStatus(m_Session, STATUS_VIDEO_IDLE, m_Step);
            return IDLE_WAIT_MS;
        case STATUS_VIDEO_FAILED:
            // The open file is closed by the next tick or the teardown.
            m_Session.StopRecording();
            // With fewer than two frames waiting, the failure picture is shown and held for 2 s.
            // Otherwise the check repeats after 300 ms.
            if (m_Session.FramesWaiting() < 2) {
                host->ShowStatus(m_Session, STATUS_VIDEO_FAILED, m_Step);
                m_FailureShown = true;
                return FAILED_PICTURE_WAIT_MS;
            }
            return FAILED_WAIT_MS;
        default:
            return IDLE_WAIT_MS;
    }
}

}  // namespace ovidra::session
