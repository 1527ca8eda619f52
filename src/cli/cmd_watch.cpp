// ovidra-cli watch: live sessions, headless, until each shown one has
// decoded N pictures. Sessions past --shown stand for panes on another page:
// they receive but decode nothing. Long runs report every interval and may
// reopen the relay sessions the watchdog leaves to the user.
#include <json/value.h>
#include <json/writer.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "app/app_config.h"
#include "cli/cli_commands.h"
#include "cli/watch_report.h"
#include "cloud/json_util.h"
#include "devices/camera.h"
#include "devices/camera_table.h"
#include "devices/device_list.h"
#include "platform/notifier.h"
#include "platform/process_usage.h"
#include "platform/scheduler.h"
#include "session/catch_up_turns.h"
#include "session/live_session.h"
#include "session/video_decoder.h"

namespace ovidra::cli {
namespace {

// Stands in for the canvas: one pane, on view or not, counting pictures.
class CountingPanes final : public session::PaneHost {
public:
    // The pane is on view when `shown` is true, and that never changes; RunWatch sets it from the
    // pane's position among the cameras.
    explicit CountingPanes(bool shown) : m_Shown(shown) {}
    bool PlaceCamera(session::LiveSession&) override { return true; }
    void DetachCamera(session::LiveSession&) override {}
    bool IsOnCurrentPage(const session::LiveSession&) const override { return m_Shown; }
    // Each call counts one picture and keeps the latest size. The postfix test is true only on the
    // first call, so the time to the first picture is set once and is measured from when the pane
    // was built, just before its session starts.
    void PresentPicture(session::LiveSession&, const session::Picture& picture) override {
        if (m_Pictures++ == 0)
            m_FirstPictureMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - m_Started)
                                   .count();
        m_Width = picture.width;
        m_Height = picture.height;
    }
    // Sets whether IsOnCurrentPage says the session is on view, and so whether the run waits for
    // this pane's pictures.
    const bool m_Shown;
    std::chrono::steady_clock::time_point m_Started = std::chrono::steady_clock::now();
    // These are atomic so RunWatch's loop can read them while PresentPicture updates them.
    std::atomic<uint64_t> m_Pictures{0};
    // Stays -1 when no picture ever arrived, and is printed that way as firstPictureMs.
    std::atomic<long long> m_FirstPictureMs{-1};
    std::atomic<int> m_Width{0}, m_Height{0};
};

// A day: longer runs belong to a service, not to a command.
constexpr int kLongestWatchS = 24 * 3600;
// The --frames ceiling, 120 pictures a second for a whole day: 86400 × 120 = 10,368,000.
constexpr uint64_t kMostFrames = uint64_t{kLongestWatchS} * 120;

struct WatchArgs {
    Credentials credentials;
    std::string sid;
    bool all = false;
    // A shown pane must count at least this many pictures for done() to stop waiting on it and for
    // the run to count as played.
    uint64_t frames = 50;
    int seconds = 0;
    int timeout_s = 60;
    int shown = -1;                // sessions shown; the rest are hidden (-1: all shown)
    int report_every_s = 0;        // 0: no interval lines
    int watchdog_s = 0;            // 0: the sessions' own period
    int reopen_relay_after_s = 0;  // 0: failed relay sessions stay failed
};

// Notes when each session last streamed, and reopens a failed relay session
// the way a user's double-click does once it has stayed failed for a while:
// the watchdog never retries the relay.
class FailureWatch {
public:
    // Every session's last-streamed time starts at the run's start, so QuietMs of a session that
    // never streamed is the whole run. A period of 0 turns reopening off.
    FailureWatch(std::size_t sessions, int reopen_relay_after_s,
                 std::chrono::steady_clock::time_point started)
        : m_FailedSince(sessions),
          m_LastStreamed(sessions, started),
          m_After(std::chrono::seconds(reopen_relay_after_s)),
          m_Reopen(reopen_relay_after_s > 0) {}

    // Called for every session on each pass of the watch loop, about every 100 ms, and once more
    // at the end.
    void Look(std::size_t index, session::LiveSession& live,
              std::chrono::steady_clock::time_point now) {
        if (SessionStreams(live)) m_LastStreamed[index] = now;
        auto& since = m_FailedSince[index];
        // Any status other than failed clears the failure clock, so a session must stay failed
        // without a break for the whole period before it is reopened.
        if (live.Status() != session::STATUS_VIDEO_FAILED) {
            since.reset();
            return;
        }
        // The clock starts at the first look that sees the failure, so a reopen can come up to one
        // loop pass late.
        if (!since) since = now;
        // The failure time is kept for every route, but only relay sessions are reopened. For
        // example, with a 30 s period, a relay session first seen failed at t=10 s is reopened on
        // the first look at or after t=40 s.
        if (!m_Reopen || live.Route() != session::DEVICE_TRAN_SRV || now - *since < m_After) return;
        // Cleared so that a session which fails again needs another full period before the next
        // reopen.
        since.reset();
        live.StartLiveSession();
        ++m_Reopened;
    }
    uint64_t Reopened() const { return m_Reopened; }
    // Since the session last streamed (or started), as of `now`.
    long long QuietMs(std::size_t index, std::chrono::steady_clock::time_point now) const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now - m_LastStreamed[index])
            .count();
    }

private:
    // One entry per session index, set while the session is failed and empty otherwise.
    std::vector<std::optional<std::chrono::steady_clock::time_point>> m_FailedSince;
    std::vector<std::chrono::steady_clock::time_point> m_LastStreamed;
    const std::chrono::steady_clock::duration m_After;
    const bool m_Reopen;
    uint64_t m_Reopened = 0;
};

int RunWatch(const CliOptions& common, const WatchArgs& args, cloud::SessionIdentity& identity) {
    const uint64_t frames = args.frames;
    const int seconds = args.seconds;
    const int timeout_s = args.timeout_s;
    const bool all = args.all;
    // Sign-in comes first, and its nonzero code is returned unchanged.
    if (const int rc = SignIn(common, args.credentials, Discovery::On, identity); rc != 0)
        return rc;
    platform::ConsoleNotifier notifier;
    devices::CameraTable& table = devices::TheCameraTable();
    if (!devices::LoadDeviceList(table, identity, app::TheAppConfig().user_id, notifier))
        return PrintFailure("Fail to load the device list");
    std::vector<devices::Camera*> cameras;
    // With --all, only cameras whose m_Status is 1 are watched.
    if (all) {
        for (devices::Camera* c : table.Cameras())
            if (c->m_Status == 1) cameras.push_back(c);
    } else if (devices::Camera* c = table.FindBySid(args.sid)) {
        cameras.push_back(c);
    }
    if (cameras.empty()) return PrintFailure("No such camera");

    const std::string& user_id = app::TheAppConfig().user_id;
    // One pane host per camera, so each session's pictures are counted apart.
    // Sessions are declared last so they end before what they use.
    std::vector<std::unique_ptr<CountingPanes>> panes;
    // The timed events of every session, on one thread.
    platform::Scheduler timers("SessionTimers");
    // One CatchUpTurns object is shared by every session's context.
    session::CatchUpTurns catch_up_turns;
    std::vector<std::unique_ptr<session::SessionContext>> contexts;
    std::vector<std::unique_ptr<session::LiveSession>> sessions;
    // -1 makes every pane shown. A K larger than the camera count also shows every pane, and 0
    // shows none.
    const std::size_t shown =
        args.shown < 0 ? cameras.size() : static_cast<std::size_t>(args.shown);
    int peak_threads = platform::ThreadCount();
    for (devices::Camera* camera : cameras) {
        // The pane count before the push is this camera's index, so index i is shown when i <
        // shown. For example, with 3 cameras and --shown 2, panes 0 and 1 are shown and pane 2 is
        // hidden.
        panes.push_back(std::make_unique<CountingPanes>(panes.size() < shown));
        contexts.push_back(std::make_unique<session::SessionContext>(identity, user_id));
        contexts.back()->panes = panes.back().get();
        contexts.back()->notifier = &notifier;
        contexts.back()->scheduler = &timers;
        contexts.back()->catch_up_turns = &catch_up_turns;
        if (args.watchdog_s > 0)
            contexts.back()->timings.watchdog_period_ms = args.watchdog_s * 1000;
        sessions.push_back(std::make_unique<session::LiveSession>(*camera, *contexts.back()));
        // Each session starts as soon as it is built, so the first sessions are already running
        // while the later ones are set up.
        sessions.back()->StartLiveSession();
    }
    // The clock starts after every session has started, so timeouts, reports and quiet times
    // exclude the setup.
    const auto started = std::chrono::steady_clock::now();
    // When --seconds is given, only time ends the run, and frames and the timeout are ignored.
    // Otherwise the run ends at the timeout, or once every shown pane has its frames or has
    // failed. With no shown pane, the run ends at the first call.
    auto done = [&] {
        const auto elapsed = std::chrono::steady_clock::now() - started;
        if (seconds > 0) return elapsed >= std::chrono::seconds(seconds);
        if (elapsed >= std::chrono::seconds(timeout_s)) return true;
        for (std::size_t i = 0; i < sessions.size(); ++i)
            if (panes[i]->m_Shown && panes[i]->m_Pictures < frames &&
                sessions[i]->Status() != session::STATUS_VIDEO_FAILED)
                return false;
        return true;
    };
    // These are plain pointer views of the same sessions and panes, in the form TallySessions
    // takes.
    std::vector<session::LiveSession*> live_sessions;
    std::vector<bool> shown_panes;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        live_sessions.push_back(sessions[i].get());
        shown_panes.push_back(panes[i]->m_Shown);
    }
    FailureWatch failures(sessions.size(), args.reopen_relay_after_s, started);
    const auto report_period = std::chrono::seconds(args.report_every_s);
    auto report = [&](std::chrono::steady_clock::time_point now) {
        Json::Value line;
        line["interval"] =
            IntervalReport(std::chrono::duration<double>(now - started).count(),
                           TallySessions(live_sessions, shown_panes), failures.Reopened());
        // The compact writer ends the line itself.
        std::fputs(cloud::WriteCompactJson(line).c_str(), stderr);
        std::fflush(stderr);
    };
    // When no interval is asked for, the period is zero, but the report check in the loop is
    // skipped.
    auto next_report = started + report_period;
    while (!done()) {
        // The peak is sampled on each pass, so a short spike between passes goes unseen.
        peak_threads = std::max(peak_threads, platform::ThreadCount());
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < sessions.size(); ++i) failures.Look(i, *sessions[i], now);
        if (args.report_every_s > 0 && now >= next_report) {
            // The next deadline advances from the old one rather than from now, so lines stay near
            // multiples of the period (10 s, 20 s, 30 s...). After a stall longer than one period,
            // several lines come on consecutive passes.
            next_report += report_period;
            report(now);
        }
        // Reading the thread count costs a walk of /proc: a tenth of a
        // second between looks keeps the watcher itself out of the figures.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const auto ended = std::chrono::steady_clock::now();
    // A last look brings the quiet times and reopen counts up to the end time.
    for (std::size_t i = 0; i < sessions.size(); ++i) failures.Look(i, *sessions[i], ended);
    // The state the run ends in, for comparing with the intervals.
    if (args.report_every_s > 0) report(ended);
    // Taken before any session is closed, so it describes the run and not the closing.
    const WatchTally last = TallySessions(live_sessions, shown_panes);

    Json::Value out;
    out["sessions"] = Json::Value(Json::arrayValue);
    bool all_played = true;
    // Every figure is read before CloseLiveSession, except closedStatus, which shows the status
    // that closing leaves.
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        session::LiveSession& live = *sessions[i];
        Json::Value s;
        s["sid"] = live.Camera().m_Sid;
        s["route"] = live.Route();
        s["width"] = live.Width();
        s["height"] = live.Height();
        s["status"] = live.Status();
        s["shown"] = panes[i]->m_Shown;
        // frames counts pictures presented to the pane, and hidden panes present none. decoded is
        // the session's own count.
        s["frames"] = static_cast<Json::UInt64>(panes[i]->m_Pictures.load());
        s["decoded"] = static_cast<Json::UInt64>(live.PicturesDecoded());
        s["firstPictureMs"] = static_cast<Json::Int64>(panes[i]->m_FirstPictureMs.load());
        s["streaming"] = SessionStreams(live);
        s["retries"] = static_cast<Json::UInt64>(live.WatchdogRetries());
        s["quietMs"] = static_cast<Json::Int64>(failures.QuietMs(i, ended));
        live.CloseLiveSession();
        s["closedStatus"] = live.Status();
        // A hidden session has played when it has not failed.
        all_played = all_played && (panes[i]->m_Shown ? panes[i]->m_Pictures >= frames
                                                       : s["status"] != session::STATUS_VIDEO_FAILED);
        out["sessions"].append(s);
    }
    out["threads"] = peak_threads;
    // Totals and the reopen count are printed only when interval reports or relay reopening were
    // asked for.
    if (args.report_every_s > 0 || args.reopen_relay_after_s > 0) {
        out["streaming"] = last.streaming;
        out["retries"] = static_cast<Json::UInt64>(last.retries);
        out["reopened"] = static_cast<Json::UInt64>(failures.Reopened());
    }
    // CPU time of the whole process, including sign-in and device loading.
    out["cpu_ms"] = static_cast<Json::Int64>(platform::CpuMillis());
    // Without --all there is exactly one session, and its object becomes the whole result, with
    // threads and cpu_ms added. closedStatus is dropped, and so are the totals added above.
    if (!all) {
        Json::Value one = out["sessions"][0];
        one.removeMember("closedStatus");
        one["threads"] = out["threads"];
        one["cpu_ms"] = out["cpu_ms"];
        out = one;
    }
    // On failure the full JSON still goes to standard error before the failure message, so the
    // figures are not lost.
    if (!all_played) {
        std::fputs(cloud::WriteCompactJson(out).c_str(), stderr);
        return PrintFailure("The camera did not play");
    }
    PrintResult(out);
    return 0;
}

}  // namespace

void AddWatchCommand(CLI::App& app, const CliOptions& common, CommandList& commands) {
    CLI::App* sub = AddSubcommand(app, "watch",
                                  "Live sessions, decoded headless; prints route, size, pictures "
                                  "and time to the first one.");
    // The arguments are shared with the command's callback, which runs after this function returns
    // and after CLI11 has filled them.
    auto args = std::make_shared<WatchArgs>();
    AddCredentials(*sub, args->credentials);
    CLI::Option* sid = sub->add_option("SID", args->sid, "the camera to watch");
    CLI::Option* all = sub->add_flag("--all", args->all, "every online camera of the account");
    // --all and SID cannot both be given. The callback below requires one of them.
    all->excludes(sid);
    // A value of 0 means a shown pane never holds the run open, since its count is never below 0.
    sub->add_option("--frames", args->frames, "pictures each session must show (default 50)")
        ->check(CLI::Range(uint64_t{0}, kMostFrames))
        ->type_name("N");
    sub->add_option("--seconds", args->seconds,
                    "watch this long whatever the pictures (0: until --frames)")
        ->check(CLI::Range(0, kLongestWatchS))
        ->type_name("S");
    sub->add_option("--timeout,--timeout-s", args->timeout_s,
                    "give up after this many seconds (default 60)")
        ->check(CLI::Range(1, kLongestWatchS))
        ->type_name("S");
    // The range starts at 0, so the -1 default only ever comes from leaving the option out.
    sub->add_option("--shown", args->shown,
                    "the first K sessions are shown, the rest hidden: they receive but decode "
                    "nothing (default: all shown)")
        ->check(CLI::Range(0, 1 << 20))
        ->type_name("K");
    // These ranges start at 1, so the value 0, meaning "off" in WatchArgs, comes only from leaving
    // the option out.
    sub->add_option("--report-every", args->report_every_s,
                    "every S seconds one JSON line on standard error: sessions streaming and "
                    "failed, watchdog retries, resident memory, threads, descriptors")
        ->check(CLI::Range(1, kLongestWatchS))
        ->type_name("S");
    sub->add_option("--watchdog-s", args->watchdog_s,
                    "the watchdog looks for failed sessions every S seconds (default 300)")
        ->check(CLI::Range(1, kLongestWatchS))
        ->type_name("S");
    sub->add_option("--reopen-relay-after", args->reopen_relay_after_s,
                    "start a relay session again, as a user would, once it has been failed for "
                    "S seconds (the watchdog never retries the relay; default: never)")
        ->check(CLI::Range(1, kLongestWatchS))
        ->type_name("S");
    sub->parse_complete_callback([sid, all] {
        if (sid->count() == 0 && all->count() == 0) throw CLI::RequiredError("SID or --all");
    });
    // `common` is captured by reference, so it must outlive every call of the stored callback.
    commands.push_back({sub, [&common, args](cloud::SessionIdentity& identity) {
                            return RunWatch(common, *args, identity);
                        }});
}

}  // namespace ovidra::cli
