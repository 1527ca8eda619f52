// What the parts of one camera's stream share instead of reaching into the
// session that owns them: who and what is being streamed, the route, the
// periods, the stop token and how a part reports that the stream failed.
// Filled by the session before its parts start; read-only while they run.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "platform/stop_token.h"
#include "session/packet.h"
#include "session/request_start.h"

namespace ovidra::platform {
class Notifier;
class Scheduler;
}

namespace ovidra::session {

class CatchUpTurns;

// Periods that tests shorten; the defaults are the client's.
struct SessionTimings {
    int direct_connect_wait_ms = 5000;
    int watchdog_period_ms = 300000;
    int keepalive_step_ms = 500;  // ten steps make one keep-alive period
    int relay_limit_unit_ms = 60000;  // one minute of transVideoLong
    bool relay_cut = true;
    // Route 4: the punching exchange and the wait for the camera's UDT connection.
    int punch_send_period_ms = 200;
    int punch_round_ms = 100;
    int udt_accept_ms = 3000;
    // A peer that sends nothing for this long, from the connect message on,
    // ends the stream (status 3); the connect answer must come within it too.
    int stall_timeout_ms = 20000;
};

struct StreamContext {
    const platform::StopToken* stop = nullptr;  // the session's; raised by its close
    std::string sid;
    std::string umac;        // user id and local MAC, as the messages carry them
    std::string device_key;  // the DES key prefix of device messages
    RouteInfo route;         // the route the link runs on
    MediaFlags media = MediaFlags::Live;  // which audio flags the stream carries
    SessionTimings timings;
    platform::Notifier* notifier = nullptr;
    // Runs the stream's timed control tasks; outlives the stream.
    platform::Scheduler* scheduler = nullptr;
    // The client's catch-up turns (null: each catch-up runs at once).
    CatchUpTurns* catch_up_turns = nullptr;
    std::atomic<bool>* first_cut = nullptr;  // the client's: only the first relay cut says so
    // Marks the stream failed (status 3); `why` names the failing step for
    // the log. Any thread.
    std::function<void(const char* why)> fail;

    bool StopRequested() const { return stop != nullptr && stop->Raised(); }
    void Fail(const char* why) const {
        if (fail) fail(why);
    }
};

}  // namespace ovidra::session
