// What `ovidra-cli watch` tells of its sessions while it runs: one JSON line
// per interval (sessions playing, retries, the process's memory, threads and
// descriptors), for long runs that must show their figures level off.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <vector>

namespace ovidra::session {
class LiveSession;
}

namespace ovidra::cli {

// A session streams when it has not failed and media came in the last second:
// a hidden pane decodes nothing, so its status alone never says "playing".
bool SessionStreams(const session::LiveSession& live);

struct WatchTally {
    int streaming = 0;
    int shown_playing = 0;  // shown and showing pictures (status 2)
    int connecting = 0;     // neither streaming nor failed
    int failed = 0;
    uint64_t retries = 0;  // watchdog restarts, every session, since the start
};

// `shown[i]` tells whether sessions[i]'s pane is on view.
WatchTally TallySessions(const std::vector<session::LiveSession*>& sessions,
                         const std::vector<bool>& shown);

// One interval's line: the tally, the relay sessions reopened so far, and
// what the process uses now (resident KiB, threads, descriptors, CPU ms).
Json::Value IntervalReport(double elapsed_s, const WatchTally& tally, uint64_t reopened);

}  // namespace ovidra::cli
