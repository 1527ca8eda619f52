#include "session/status_painter.h"

#include <pthread.h>

#include <system_error>

#include "session/live_session.h"

namespace ovidra::session {

bool StatusPainter::Start() {
    if (m_Thread.joinable()) return true;
    m_Stop = false;
    m_Wake.Clear();
    m_FailureShown = false;
    try {
        m_Thread = std::thread([this] {
            pthread_setname_np(pthread_self(), "StatusPainter");
            Loop();
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void StatusPainter::Stop() {
    if (!m_Thread.joinable()) return;
    m_Stop = true;
    m_Wake.Raise();
    m_Thread.join();
}

bool StatusPainter::Sleep(int ms) {
    return m_Wake.WaitFor(ms) || m_Stop.load();
}

void StatusPainter::Loop() {
    int step = 0;
    while (!m_Stop.load()) {
        PaneHost* host = m_Session.Context().panes;
        if (host == nullptr || m_Session.m_PanePage.load() < 0) {
            if (Sleep(NO_PANE_WAIT_MS)) return;
            continue;
        }
        switch (m_Session.Status()) {
            case STATUS_VIDEO_CONNECTING:
                host->ShowStatus(m_Session, STATUS_VIDEO_CONNECTING, step);
                ++step;
                if (Sleep(CONNECTING_STEP_MS)) return;
                break;
            case STATUS_VIDEO_PLAYING:
                if (Sleep(PLAYING_WAIT_MS)) return;
                break;
            case STATUS_VIDEO_IDLE:
                host->ShowStatus(m_Session, STATUS_VIDEO_IDLE, step);
                if (Sleep(IDLE_WAIT_MS)) return;
                break;
            case STATUS_VIDEO_FAILED:
                // The open file is closed by the next tick or the teardown.
                m_Session.StopRecording();
                if (m_Session.FramesWaiting() < 2) {
                    host->ShowStatus(m_Session, STATUS_VIDEO_FAILED, step);
                    m_FailureShown = true;
                    if (Sleep(FAILED_PICTURE_WAIT_MS)) return;
                } else if (Sleep(FAILED_WAIT_MS)) {
                    return;
                }
                break;
            default:
                return;
        }
    }
}

}  // namespace ovidra::session
