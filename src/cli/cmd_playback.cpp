// ovidra-cli recordings and playback: a camera's recording index, and one
// recorded hour played headless (with a jump when asked), counting the
// pictures decoded and the play positions reached.
#include <json/value.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/app_config.h"
#include "cli/cli_commands.h"
#include "cloud/json_util.h"
#include "devices/camera.h"
#include "devices/camera_table.h"
#include "devices/device_list.h"
#include "playback/play_time.h"
#include "playback/playback_list.h"
#include "playback/playback_session.h"
#include "playback/recording_index.h"
#include "platform/notifier.h"

namespace ovidra::cli {
namespace {

// One day in seconds, 86400, used as the bound for --timeout.
constexpr int kLongestRunS = 24 * 3600;
// Bound for --frames: 120 pictures a second for a whole day, 86400 × 120 = 10,368,000.
constexpr uint64_t kMostFrames = uint64_t{kLongestRunS} * 120;
// Caps how many play positions are kept in memory. Positions past this count are dropped, while
// the picture count keeps rising.
constexpr std::size_t kMostPositions = 100000;

// What the window would show, kept for the report.
class CountingView final : public playback::PlaybackView {
public:
    // Appends under the lock because Positions() may copy the list at the same moment. Once 100000
    // positions are held, later ones are silently discarded.
    void OnPosition(int position_s) override {
        std::lock_guard lock(m_Lock);
        if (m_Positions.size() < kMostPositions) m_Positions.push_back(position_s);
    }
    // This method takes no lock, because the counter and the size fields are atomics. Width and
    // height are each the latest value stored, but a reader can see them from two different
    // pictures.
    void OnPicture(const session::Picture& picture) override {
        ++m_Pictures;
        m_Width = picture.width;
        m_Height = picture.height;
    }
    // Returns a copy made under the lock, so the caller can iterate over it while positions keep
    // arriving.
    std::vector<int> Positions() {
        std::lock_guard lock(m_Lock);
        return m_Positions;
    }
    // RunPlayback's wait loops poll this count and compare it with before_jump plus --frames.
    std::atomic<uint64_t> m_Pictures{0};
    std::atomic<int> m_Width{0}, m_Height{0};

private:
    std::mutex m_Lock;
    std::vector<int> m_Positions;  // guarded by m_Lock
};

struct PlaybackArgs {
    Credentials credentials;
    std::string sid;
    std::string date;  // YYYYMMDD-HH
    // -1 means --jump was not given. The option itself only accepts values from 0 to
    // kMaxPlaybackGapS.
    int jump = -1;
    // The number of pictures to wait for, counted from the jump when there is one and from the
    // start otherwise.
    uint64_t frames = 25;
    int timeout_s = 60;
};

// "YYYYMMDD-HH" into the request date the client sends; empty when malformed.
std::string RequestDateOf(const std::string& text) {
    // The length and the '-' at index 8 fix the shape. Anything of a different length, such as a
    // date without the hour, returns empty.
    if (text.size() != 11 || text[8] != '-') return {};
    // Where each field starts and how many digits it has: YYYY MM DD - HH.
    constexpr std::size_t kStarts[4] = {0, 4, 6, 9};
    constexpr std::size_t kWidths[4] = {4, 2, 2, 2};
    int fields[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        for (std::size_t at = kStarts[i]; at < kStarts[i] + kWidths[i]; ++at) {
            if (text[at] < '0' || text[at] > '9') return {};
            // Builds each field from its decimal digits. For example, '0' and '7' at indexes 9 and
            // 10 give hour 7. Any non-digit, including a sign, rejects the whole string.
            fields[i] = fields[i] * 10 + (text[at] - '0');
        }
    }
    // The year must be at least 1, the month 1 to 12, the day 1 to 31 whatever the month, and the
    // hour 0 to 23. A 31st in a 30-day month therefore passes this check.
    if (fields[0] < 1 || fields[1] < 1 || fields[1] > 12 || fields[2] < 1 || fields[2] > 31 ||
        fields[3] > 23)
        return {};
    return playback::RequestDate(fields[0], fields[1], fields[2], fields[3]);
}

// Signs in with discovery off, loads the device list and looks up the sid. On failure it returns
// nullptr and leaves the exit code in rc: either the sign-in code or PrintFailure's result. When
// the camera is found, rc stays 0.
devices::Camera* FindCamera(const CliOptions& common, const Credentials& credentials,
                            const std::string& sid, cloud::SessionIdentity& identity, int& rc) {
    rc = SignIn(common, credentials, Discovery::Off, identity);
    if (rc != 0) return nullptr;
    platform::ConsoleNotifier notifier;
    devices::CameraTable& table = devices::TheCameraTable();
    if (!devices::LoadDeviceList(table, identity, app::TheAppConfig().user_id, notifier)) {
        rc = PrintFailure("Fail to load the device list");
        return nullptr;
    }
    devices::Camera* camera = table.FindBySid(sid);
    if (camera == nullptr) rc = PrintFailure("No such camera");
    return camera;
}

// Only checks that the camera belongs to the account. The playback list request is then sent with
// the sid exactly as given.
int RunRecordings(const CliOptions& common, const Credentials& credentials, const std::string& sid,
                  cloud::SessionIdentity& identity) {
    int rc = 0;
    if (FindCamera(common, credentials, sid, identity, rc) == nullptr) return rc;
    const playback::PlaybackListReply reply =
        playback::RequestPlaybackList(identity, app::TheAppConfig().user_id, sid);
    // Any outcome other than Ok is printed as the message PlaybackListMessage gives for it.
    if (reply.outcome != playback::PlaybackListOutcome::Ok)
        return PrintFailure(playback::PlaybackListMessage(reply.outcome));
    playback::RecordingIndex index;
    playback::ParseVideoDaylist(reply.day_list, index);
    Json::Value out;
    out["sid"] = sid;
    out["days"] = Json::Value(Json::arrayValue);
    char date[32];
    // Year, month and day entries whose value is 0 are skipped, so they never appear in the
    // output.
    for (const playback::IndexYear& year : index.years) {
        if (year.value == 0) continue;
        for (const playback::IndexMonth& month : year.months) {
            if (month.value == 0) continue;
            for (const playback::IndexDay& day : month.days) {
                if (day.value == 0) continue;
                Json::Value d;
                // Writes the day's date as zero-padded "YYYY-MM-DD" into the shared 32-byte
                // buffer. The same buffer is reused for each hour below.
                std::snprintf(date, sizeof date, "%04d-%02d-%02d", year.value, month.value,
                              day.value);
                d["date"] = date;
                d["hours"] = Json::Value(Json::arrayValue);
                // Reads only the first hour_count entries, each printed as two digits: 7 becomes
                // "07".
                for (int h = 0; h < day.hour_count; ++h) {
                    std::snprintf(date, sizeof date, "%02d", day.hours[static_cast<std::size_t>(h)]);
                    d["hours"].append(date);
                }
                out["days"].append(d);
            }
        }
    }
    PrintResult(out);
    return 0;
}

// The --date validator has already rejected malformed input, so request_date is not empty here. A
// single deadline covers every wait in the run, unlike the per-call deadlines in the media
// commands.
int RunPlayback(const CliOptions& common, const PlaybackArgs& args,
                cloud::SessionIdentity& identity) {
    const std::string request_date = RequestDateOf(args.date);
    int rc = 0;
    if (FindCamera(common, args.credentials, args.sid, identity, rc) == nullptr) return rc;
    CountingView view;
    playback::PlaybackSession session(identity, app::TheAppConfig().user_id, args.sid, &view);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(args.timeout_s);
    // Polls every 20 ms and stops early on a session failure, on finished reception, or at the
    // shared deadline. It returns only whether done() held, so any early stop counts as not done.
    auto wait_until = [&](auto done) {
        while (!done() && session.State() != playback::STATUS_VIDEO_FAILED &&
               !session.ReceptionFinished() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return done();
    };
    // When Play fails, both waits are skipped, played stays false, and the time strings in the
    // report are empty.
    const bool started = session.Play(request_date);
    uint64_t before_jump = 0;
    // With --jump, it first waits for a picture, then records the count at that moment and sends
    // the jump. The jump is sent whether or not that first wait succeeded.
    if (started && args.jump >= 0) {
        wait_until([&] { return view.m_Pictures.load() > 0; });
        before_jump = view.m_Pictures.load();
        session.Jump(args.jump);
    }
    // Needs --frames pictures beyond the count at the jump. For example, 3 pictures at the jump
    // and --frames 25 means waiting until the count reaches 28. Without a jump, before_jump is 0.
    const bool played =
        started && wait_until([&] { return view.m_Pictures.load() >= before_jump + args.frames; });

    const playback::RecordingParams recording = session.Recording();
    Json::Value out;
    out["sid"] = args.sid;
    out["date"] = request_date;
    out["route"] = session.Route();
    out["status"] = session.State();
    out["width"] = session.Width();
    out["height"] = session.Height();
    out["audioSampleRate"] = session.SampleRateHz();
    out["playbackGap"] = recording.gap_s;
    // The offsets 0 and gap_s give the recording's start and end times. playTime below uses the
    // current position as the offset.
    out["startTime"] = started ? playback::PlayTimeText(recording.start, 0) : "";
    out["endTime"] = started ? playback::PlayTimeText(recording.start, recording.gap_s) : "";
    if (args.jump >= 0) out["jump"] = args.jump;
    out["positions"] = Json::Value(Json::arrayValue);
    for (int position : view.Positions()) out["positions"].append(position);
    out["position"] = session.Position();
    out["playTime"] = started ? playback::PlayTimeText(recording.start, session.Position()) : "";
    out["pictures"] = static_cast<Json::UInt64>(view.m_Pictures.load());
    // Without a jump, before_jump is 0, so this equals pictures.
    out["picturesAfterJump"] = static_cast<Json::UInt64>(view.m_Pictures.load() - before_jump);
    out["finished"] = session.ReceptionFinished();
    // Shut down only after every value has been read from the session and the view.
    session.Shutdown();
    // On failure, the partial report still goes to stderr as compact JSON, followed by the failure
    // message.
    if (!played) {
        std::fprintf(stderr, "%s\n", cloud::WriteCompactJson(out).c_str());
        return PrintFailure("The recording did not play");
    }
    PrintResult(out);
    return 0;
}

}  // namespace

// The recordings block has its own scope, so its `sub` does not clash with the playback `sub`
// declared after it.
void AddPlaybackCommands(CLI::App& app, const CliOptions& common, CommandList& commands) {
    {
        CLI::App* sub = AddSubcommand(app, "recordings",
                                      "The days and hours a camera's Micro-SD card holds.");
        auto credentials = std::make_shared<Credentials>();
        auto sid = std::make_shared<std::string>();
        AddCredentials(*sub, *credentials);
        sub->add_option("SID", *sid, "the camera")->required();
        commands.push_back({sub, [&common, credentials, sid](cloud::SessionIdentity& identity) {
                                return RunRecordings(common, *credentials, *sid, identity);
                            }});
    }
    CLI::App* sub = AddSubcommand(
        app, "playback",
        "Plays one recorded hour headless; prints its start and end time, the positions "
        "reached and the pictures decoded.");
    auto args = std::make_shared<PlaybackArgs>();
    AddCredentials(*sub, args->credentials);
    sub->add_option("SID", args->sid, "the camera")->required();
    // The validator reruns RequestDateOf, so a bad --date fails at parse time. CLI11 treats an
    // empty string from the lambda as valid.
    sub->add_option("--date", args->date, "the hour to play")
        ->required()
        ->type_name("YYYYMMDD-HH")
        ->check(CLI::Validator(
            [](std::string& text) {
                return RequestDateOf(text).empty() ? "not a date and hour YYYYMMDD-HH"
                                                   : std::string();
            },
            "YYYYMMDD-HH"));
    // The accepted range is 0 to kMaxPlaybackGapS seconds, matching the span of one recorded
    // hour's playback.
    sub->add_option("--jump", args->jump, "after the first picture, jump to this second")
        ->check(CLI::Range(0, playback::kMaxPlaybackGapS))
        ->type_name("S");
    // uint64_t{1} makes both bounds the same type as the frames field, so the range runs from 1 to
    // 10,368,000.
    sub->add_option("--frames", args->frames,
                    "pictures to decode (after the jump, if any; default 25)")
        ->check(CLI::Range(uint64_t{1}, kMostFrames))
        ->type_name("N");
    sub->add_option("--timeout,--timeout-s", args->timeout_s,
                    "give up after this many seconds (default 60)")
        ->check(CLI::Range(1, kLongestRunS))
        ->type_name("S");
    // The lambda owns args through its shared_ptr, so every parsed value is still alive when
    // RunPlayback reads it.
    commands.push_back({sub, [&common, args](cloud::SessionIdentity& identity) {
                            return RunPlayback(common, *args, identity);
                        }});
}

}  // namespace ovidra::cli
