// The live sessions of the main window, one per camera that was ever played,
// kept by sid, each with its recording and snapshots. A session object lives
// until CloseAll (or the owner goes), so a pointer handed to the canvas
// never dangles; a closed one is idle and is started again by the next Play.
// The sessions' timed events (keep-alives, requests, statistics, relay
// timers, status painting, watchdogs) share one scheduler thread owned here.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "media/audio/session_audio.h"
#include "media/session_media.h"
#include "media/storage_settings.h"
#include "platform/scheduler.h"
#include "session/catch_up_turns.h"
#include "session/live_session.h"

namespace ovidra::ui {

class LiveSessions {
public:
    // `storage` outlives this object.
    // Points `context` at this object's scheduler and catch-up turns for as
    // long as it lives.
    LiveSessions(session::SessionContext& context, const media::StorageSettings& storage)
        : m_Context(context), m_Storage(storage) {
        m_Context.scheduler = &m_Timers;
        m_Context.catch_up_turns = &m_CatchUpTurns;
    }
    ~LiveSessions();  // closes every session
    LiveSessions(const LiveSessions&) = delete;
    LiveSessions& operator=(const LiveSessions&) = delete;

    // Starts the camera's session unless it is already connecting or playing
    // (a failed one is restarted). Any thread.
    session::LiveSession* Play(devices::Camera& camera);
    // The camera's session, or null when it was never played.
    session::LiveSession* Find(const std::string& sid) const;
    // The recording and snapshots of the session; null when it is not one of these.
    media::SessionMedia* Media(const session::LiveSession& live) const;
    // The device audio and talk-back of the session; null when it is not one of these.
    audio::SessionAudio* Audio(const session::LiveSession& live) const;
    // Starts closing the session without waiting for it; the canvas forgets
    // it when the teardown detaches it.
    void Close(session::LiveSession& live);
    // Closes every session, the closes running side by side, and waits for
    // all of them.
    void CloseAll();
    // The camera's sessions record from their start (a stored arrangement
    // asks for it).
    void RecordFromStart(const std::string& sid);
    // Sessions now connecting or playing.
    int RunningCount() const;
    std::vector<session::LiveSession*> All() const;

private:
    // The media outlives the session that feeds it; the audio goes first
    // (it closes the session and stops its own threads).
    struct Entry {
        std::unique_ptr<media::SessionMedia> media;
        std::unique_ptr<session::LiveSession> live;
        std::unique_ptr<audio::SessionAudio> audio;
    };

    session::SessionContext& m_Context;
    const media::StorageSettings& m_Storage;
    // Declared before the sessions, so it goes after them.
    platform::Scheduler m_Timers{"SessionTimers"};
    session::CatchUpTurns m_CatchUpTurns;
    mutable std::mutex m_Lock;  // guards the map, not the sessions
    std::map<std::string, Entry> m_Sessions;
    std::set<std::string> m_RecordFromStart;  // guarded by m_Lock
};

}  // namespace ovidra::ui
