// The live sessions of the main window, one per camera that was ever played,
// kept by sid. A session object lives until CloseAll (or the owner goes), so
// a pointer handed to the canvas never dangles; a closed one is idle and is
// started again by the next Play.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "session/live_session.h"

namespace ovidra::ui {

class LiveSessions {
public:
    explicit LiveSessions(session::SessionContext& context) : m_Context(context) {}
    ~LiveSessions();  // closes every session
    LiveSessions(const LiveSessions&) = delete;
    LiveSessions& operator=(const LiveSessions&) = delete;

    // Starts the camera's session unless it is already connecting or playing
    // (a failed one is restarted). Any thread.
    session::LiveSession* Play(devices::Camera& camera);
    // The camera's session, or null when it was never played.
    session::LiveSession* Find(const std::string& sid) const;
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
    session::SessionContext& m_Context;
    mutable std::mutex m_Lock;  // guards the map, not the sessions
    std::map<std::string, std::unique_ptr<session::LiveSession>> m_Sessions;
    std::set<std::string> m_RecordFromStart;  // guarded by m_Lock
};

}  // namespace ovidra::ui
