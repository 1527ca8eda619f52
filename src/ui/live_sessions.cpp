/*
 * Keeps one entry per camera sid, built on that sid's first Play and kept until the destructor, so
 * callers may hold the returned pointers across closes. Play builds the media, then the session
 * wired to it, then the audio over the session. Media and Audio find an entry by the session's
 * camera sid and check that its pointer matches. All copies the pointers under the lock, so
 * CloseAll and RunningCount call into sessions without holding it.
 */
#include "ui/live_sessions.h"

#include "devices/camera.h"

namespace ovidra::ui {

// Every session is closed, and its close waited for, before the map is cleared, so no close is
// still running while its entry is destroyed.
LiveSessions::~LiveSessions() {
    CloseAll();
    {
        // Every session object goes before the scheduler its events run on.
        std::lock_guard lock(m_Lock);
        m_Sessions.clear();
    }
    // The scheduler and catch-up turns go with this object, so the shared context must stop
    // pointing at them.
    m_Context.scheduler = nullptr;
    m_Context.catch_up_turns = nullptr;
}

session::LiveSession* LiveSessions::Play(devices::Camera& camera) {
    session::LiveSession* live = nullptr;
    {
        std::lock_guard lock(m_Lock);
        // operator[] adds an empty entry on a sid's first Play. An existing entry is reused, which
        // is how a closed session is started again.
        Entry& entry = m_Sessions[camera.m_Sid];
        if (!entry.live) {
            entry.media =
                std::make_unique<media::SessionMedia>(camera.m_Sid, m_Storage, m_Context.notifier);
            entry.live = std::make_unique<session::LiveSession>(camera, m_Context);
            entry.live->SetMedia(entry.media.get());
            entry.audio = std::make_unique<audio::SessionAudio>(*entry.live);
            entry.live->SetAudio(entry.audio.get());
        }
        live = entry.live.get();
        if (m_RecordFromStart.count(camera.m_Sid) != 0) entry.media->SetRecording(true);
    }
    // Status is read after the lock is released, so the start below runs without holding the map
    // lock.
    const int status = live->Status();
    if (status == session::STATUS_VIDEO_CONNECTING || status == session::STATUS_VIDEO_PLAYING)
        return live;
    live->StartLiveSession();
    return live;
}

void LiveSessions::RecordFromStart(const std::string& sid) {
    std::lock_guard lock(m_Lock);
    m_RecordFromStart.insert(sid);
}

session::LiveSession* LiveSessions::Find(const std::string& sid) const {
    std::lock_guard lock(m_Lock);
    const auto found = m_Sessions.find(sid);
    return found == m_Sessions.end() ? nullptr : found->second.live.get();
}

media::SessionMedia* LiveSessions::Media(const session::LiveSession& live) const {
    std::lock_guard lock(m_Lock);
    const auto found = m_Sessions.find(live.Camera().m_Sid);
    if (found == m_Sessions.end() || found->second.live.get() != &live) return nullptr;
    return found->second.media.get();
}

audio::SessionAudio* LiveSessions::Audio(const session::LiveSession& live) const {
    std::lock_guard lock(m_Lock);
    const auto found = m_Sessions.find(live.Camera().m_Sid);
    if (found == m_Sessions.end() || found->second.live.get() != &live) return nullptr;
    return found->second.audio.get();
}

void LiveSessions::Close(session::LiveSession& live) {
    // If the asynchronous close cannot be started, the session is closed on this thread instead.
    if (!live.CloseLiveSessionAsync()) live.CloseLiveSession();
}

void LiveSessions::CloseAll() {
    const std::vector<session::LiveSession*> sessions = All();
    // Starting every close first lets them run side by side before the second loop waits for each.
    for (session::LiveSession* live : sessions) live->CloseLiveSessionAsync();
    // Waits for the close threads and catches any that could not start.
    for (session::LiveSession* live : sessions) live->CloseLiveSession();
}

int LiveSessions::RunningCount() const {
    int count = 0;
    for (session::LiveSession* live : All()) {
        const int status = live->Status();
        // A bool adds 0 or 1, so each connecting or playing session counts once.
        count +=
            status == session::STATUS_VIDEO_CONNECTING || status == session::STATUS_VIDEO_PLAYING;
    }
    return count;
}

std::vector<session::LiveSession*> LiveSessions::All() const {
    std::lock_guard lock(m_Lock);
    std::vector<session::LiveSession*> out;
    out.reserve(m_Sessions.size());
    for (const auto& [sid, entry] : m_Sessions) out.push_back(entry.live.get());
    return out;
}

}  // namespace ovidra::ui
