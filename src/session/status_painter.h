// The status painter of one camera session: while no video plays, it tells
// the pane host what the pane should show (connecting with its progress
// step, idle, failed) at the pace the client always had. It draws nothing
// itself; the host paints on its own thread. It is a timed event on the
// session's scheduler, not a thread.
#pragma once

#include <atomic>

#include "platform/scheduler.h"

namespace ovidra::session {

class LiveSession;

class StatusPainter {
public:
    static constexpr int NO_PANE_WAIT_MS = 1000;
    static constexpr int CONNECTING_STEP_MS = 500;
    static constexpr int IDLE_WAIT_MS = 1000;
    static constexpr int PLAYING_WAIT_MS = 1000;
    static constexpr int FAILED_PICTURE_WAIT_MS = 2000;
    static constexpr int FAILED_WAIT_MS = 300;

    explicit StatusPainter(LiveSession& session) : m_Session(session) {}
    ~StatusPainter() { Stop(); }
    StatusPainter(const StatusPainter&) = delete;
    StatusPainter& operator=(const StatusPainter&) = delete;

    // Starts the painting unless it runs; false when it cannot start. Not
    // concurrently with Stop (the session's lifecycle lock orders them).
    bool Start(platform::Scheduler& scheduler);
    // Returns once no report runs and none ever will again; idempotent.
    void Stop();
    bool Running() const { return m_Task.Active(); }
    // Set once the failure picture has been asked for; cleared by Start.
    bool FailurePictureShown() const { return m_FailureShown.load(); }

private:
    // One report; returns how long until the next.
    int Step();

    LiveSession& m_Session;
    int m_Step = 0;  // the progress step; the task only
    std::atomic<bool> m_FailureShown{false};
    platform::ScheduledTask m_Task;
};

}  // namespace ovidra::session
