/*
 * Sorts live sessions into a WatchTally and turns a tally, plus the process's current resource
 * use, into one interval's JSON object. RunWatch calls TallySessions for each report and once at
 * the end, and passes the tally to IntervalReport.
 */
#include "cli/watch_report.h"

#include <cmath>

#include "platform/process_usage.h"
#include "session/live_session.h"

namespace ovidra::cli {

bool SessionStreams(const session::LiveSession& live) {
    // A positive receive rate is the test of streaming, whether or not the pane decodes anything.
    return live.Status() != session::STATUS_VIDEO_FAILED && live.ReceiveBytesPerSecond() > 0.0;
}

WatchTally TallySessions(const std::vector<session::LiveSession*>& sessions,
                         const std::vector<bool>& shown) {
    WatchTally tally;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        const session::LiveSession& live = *sessions[i];
        const int status = live.Status();
        // Each session falls into exactly one of failed, streaming or connecting, so those three
        // always add up to the session count.
        if (status == session::STATUS_VIDEO_FAILED) {
            ++tally.failed;
        } else if (SessionStreams(live)) {
            ++tally.streaming;
        } else {
            ++tally.connecting;
        }
        // An index past the end of `shown` counts as hidden.
        if (i < shown.size() && shown[i] && status == session::STATUS_VIDEO_PLAYING)
            ++tally.shown_playing;
        tally.retries += live.WatchdogRetries();
    }
    return tally;
}

Json::Value IntervalReport(double elapsed_s, const WatchTally& tally, uint64_t reopened) {
    Json::Value line;
    // Rounded to tenths of a second, so 12.345 becomes 12.3.
    line["t"] = std::round(elapsed_s * 10.0) / 10.0;
    line["streaming"] = tally.streaming;
    line["shownPlaying"] = tally.shown_playing;
    line["connecting"] = tally.connecting;
    line["failed"] = tally.failed;
    line["retries"] = static_cast<Json::UInt64>(tally.retries);
    line["reopened"] = static_cast<Json::UInt64>(reopened);
    // Divided with truncation, so 1500 bytes give 1 KiB.
    line["rssKiB"] = static_cast<Json::Int64>(platform::ResidentBytes() / 1024);
    line["threads"] = platform::ThreadCount();
    line["fds"] = platform::OpenFileCount();
    line["cpuMs"] = static_cast<Json::Int64>(platform::CpuMillis());
    return line;
}

}  // namespace ovidra::cli
