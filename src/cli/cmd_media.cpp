// ovidra-cli record and snapshot: a camera's live session, headless, writing
// MP4 recordings or a bitmap snapshot into the day folders, and printing the
// files written.
#include <CLI/CLI.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "app/app_config.h"
#include "app/config_file.h"
#include "cli/cli_commands.h"
#include "cli/hidden_pane.h"
#include "devices/camera.h"
#include "devices/camera_table.h"
#include "devices/device_list.h"
#include "media/session_media.h"
#include "platform/notifier.h"
#include "session/live_session.h"

namespace ovidra::cli {
namespace {

using namespace std::chrono_literals;

// Upper bound for --seconds and --timeout: 24 × 3600 = 86400 seconds, one day.
constexpr int kLongestRecordS = 24 * 3600;

// Parsed options for one media subcommand. Record and snapshot each own a separate instance
// through a shared_ptr.
struct MediaArgs {
    Credentials credentials;
    std::string sid;
    std::string folder;
    // Only the record subcommand binds --seconds. Snapshot keeps this default, and RunMedia never
    // reads it for a snapshot.
    int seconds = 10;
    // Each wait_for call gets its own timeout_s. A record run can wait up to this long for the
    // first frame, and then still sleeps for seconds more.
    int timeout_s = 60;
};

enum class MediaKind { Record, Snapshot };

// Every file reports its path and size. Recordings add their duration and frame count, and every
// other kind adds width and height instead. The counters are cast to jsoncpp's 64-bit integer
// types.
Json::Value FileJson(const media::WrittenFile& file) {
    Json::Value f;
    f["path"] = file.path;
    f["bytes"] = static_cast<Json::UInt64>(file.bytes);
    if (file.kind == media::WrittenFile::Kind::Recording) {
        f["durationMs"] = static_cast<Json::Int64>(file.duration_ms);
        f["frames"] = static_cast<Json::UInt64>(file.frames);
    } else {
        f["width"] = file.width;
        f["height"] = file.height;
    }
    return f;
}

// Steps run in this order: sign in with discovery, load the stored configuration, resolve the
// storage paths, load the device list and find the camera. It then builds a live session feeding a
// SessionMedia and waits on its writer. The command returns 0 only when the wait succeeded and at
// least one file was written.
int RunMedia(const CliOptions& common, const MediaArgs& args, MediaKind kind,
             cloud::SessionIdentity& identity) {
    if (const int rc = SignIn(common, args.credentials, Discovery::On, identity); rc != 0)
        return rc;
    app::AppConfig& config = app::TheAppConfig();
    app::SplitLayout layout;
    // The account's storage folders and file length, unless --folder says otherwise.
    app::LoadConfig(config.config_path, config, layout);
    media::StorageValues values;
    values.user_id = config.user_id;
    values.file_length_min = config.file_length;
    values.video_path = config.video_path;
    values.image_path = config.image_path;
    // --folder replaces both the video and image paths, with a trailing slash added: "/tmp/x"
    // becomes "/tmp/x/". The call to back() relies on the empty check just above.
    if (!args.folder.empty()) {
        std::string folder = args.folder;
        if (folder.back() != '/') folder += '/';
        values.video_path = values.image_path = folder;
    }
    const bool record = kind == MediaKind::Record;
    // Only the path for the chosen kind must be set. For example, a snapshot run with an empty
    // video path still goes ahead.
    if ((record ? values.video_path : values.image_path).empty())
        return PrintFailure(record ? "Please select storage path for video"
                                   : "Please select storage path for snapshot");

    platform::ConsoleNotifier notifier;
    devices::CameraTable& table = devices::TheCameraTable();
    if (!devices::LoadDeviceList(table, identity, config.user_id, notifier))
        return PrintFailure("Fail to load the device list");
    devices::Camera* camera = table.FindBySid(args.sid);
    if (camera == nullptr) return PrintFailure("No such camera");

    const media::StorageSettings storage(values);
    // The pane, context, notifier and recording are all declared before live, so they are
    // destroyed after it. This keeps the pointers handed to the session valid for the session's
    // whole life.
    HiddenPane pane;
    session::SessionContext context(identity, config.user_id);
    context.panes = &pane;
    context.notifier = &notifier;
    media::SessionMedia recording(camera->m_Sid, storage, &notifier);
    session::LiveSession live(*camera, context);
    live.SetMedia(&recording);
    media::MediaWriter& writer = recording.Writer();
    // Checked at every wake-up, so a session that reports STATUS_VIDEO_FAILED ends any wait early.
    const auto failed = [&] { return live.Status() == session::STATUS_VIDEO_FAILED; };
    // Woken by the writer's progress; the session's failure is seen within a slice.
    const auto wait_for = [&](const std::function<bool()>& done) {
        // The deadline is computed per call, timeout_s from now. WaitUntil runs in 250 ms slices,
        // so a failure is noticed even if the writer never signals. done() is evaluated once more
        // at the end, so a condition that became true right at the deadline still counts.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(args.timeout_s);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            writer.WaitUntil(done, 250ms);
        return done();
    };

    bool done = false;
    if (record) {
        // Recording is switched on before the session starts, so the first frames that arrive are
        // already written.
        recording.SetRecording(true);
        live.StartLiveSession();
        // The length counts from the first frame written.
        if (wait_for([&] { return writer.SamplesWritten() > 0 || failed(); }) && !failed()) {
            std::this_thread::sleep_for(std::chrono::seconds(args.seconds));
            done = true;
        }
        // Recording is switched off on every path, before the session is closed.
        recording.SetRecording(false);
    } else {
        // The snapshot is requested before the session starts, so the first picture decoded can
        // fill it.
        recording.RequestSnapshot();
        live.StartLiveSession();
        const auto settled = [&] {
            return writer.FilesFinished() > 0 || writer.SnapshotsFailed() > 0 || failed();
        };
        // settled also ends on a failed snapshot or a session failure. Only a finished file makes
        // the run count as done.
        done = wait_for(settled) && writer.FilesFinished() > 0;
    }
    // The session is closed and the writer stopped before Written() is read for the report.
    live.CloseLiveSession();
    writer.Stop();

    Json::Value out;
    out["sid"] = camera->m_Sid;
    out["files"] = Json::Value(Json::arrayValue);
    for (const media::WrittenFile& file : writer.Written()) out["files"].append(FileJson(file));
    // A wait that ended without any written file is still a failure. When a snapshot failed, its
    // own message takes priority over the generic one.
    if (!done || out["files"].empty()) {
        if (!record && writer.SnapshotsFailed() > 0) return PrintFailure(media::SNAPSHOT_FAILED_TEXT);
        return PrintFailure(record ? "The camera recorded nothing" : "The camera gave no picture");
    }
    PrintResult(out);
    return 0;
}

// These are the options record and snapshot share. --seconds is added separately, for record only.
void AddMediaArgs(CLI::App& sub, MediaArgs& args) {
    AddCredentials(sub, args.credentials);
    sub.add_option("SID", args.sid, "the camera")->required();
    sub.add_option("--folder", args.folder,
                   "storage folder instead of the account's (day folders go below it)")
        ->type_name("DIR");
    // Two spellings name the same option. Its range is 1 to 86400 seconds.
    sub.add_option("--timeout,--timeout-s", args.timeout_s,
                   "give up when no frame came after this many seconds (default 60)")
        ->check(CLI::Range(1, kLongestRecordS))
        ->type_name("S");
}

}  // namespace

// Each subcommand's lambda holds its own MediaArgs through a shared_ptr, so the values CLI11
// parses stay alive until the command runs.
void AddMediaCommands(CLI::App& app, const CliOptions& common, CommandList& commands) {
    CLI::App* record = AddSubcommand(
        app, "record", "Records a camera to MP4 files; prints the files written.");
    auto record_args = std::make_shared<MediaArgs>();
    AddMediaArgs(*record, *record_args);
    record->add_option("--seconds", record_args->seconds, "how long to record")
        ->required()
        ->check(CLI::Range(1, kLongestRecordS))
        ->type_name("S");
    commands.push_back({record, [&common, record_args](cloud::SessionIdentity& identity) {
                            return RunMedia(common, *record_args, MediaKind::Record, identity);
                        }});

    CLI::App* snapshot = AddSubcommand(
        app, "snapshot", "Saves a camera's next picture as a bitmap; prints the file written.");
    auto snapshot_args = std::make_shared<MediaArgs>();
    AddMediaArgs(*snapshot, *snapshot_args);
    commands.push_back({snapshot, [&common, snapshot_args](cloud::SessionIdentity& identity) {
                            return RunMedia(common, *snapshot_args, MediaKind::Snapshot, identity);
                        }});
}

}  // namespace ovidra::cli
