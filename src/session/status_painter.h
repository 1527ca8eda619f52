// The status painter of one camera session: while no video plays, it tells
// the pane host what the pane should show (connecting with its progress
// step, idle, failed) at the pace the client always had. It draws nothing
// itself; the host paints on its own thread.
#pragma once

#include <atomic>
#include <thread>

#include "platform/periodic_timer.h"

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

    // Starts the thread unless it runs; false when it cannot start. Not
    // concurrently with Stop (the session's lifecycle lock orders them).
    bool Start();
    // Raises the flag, wakes the thread and joins it; idempotent.
    void Stop();
    bool Running() const { return m_Thread.joinable(); }
    // Set once the failure picture has been asked for; cleared by Start.
    bool FailurePictureShown() const { return m_FailureShown.load(); }

private:
    void Loop();
    bool Sleep(int ms);  // true when stopping

    LiveSession& m_Session;
    std::atomic<bool> m_Stop{false};
    // Its own wake-up: the session's stop signal is raised and cleared by
    // every watchdog retry, which the painter lives through.
    platform::StopSignal m_Wake;
    std::atomic<bool> m_FailureShown{false};
    std::thread m_Thread;
};

}  // namespace ovidra::session
