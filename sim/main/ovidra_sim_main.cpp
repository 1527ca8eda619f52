// ovidra-sim: runs the stand-in services on loopback (or on a test
// namespace's address) until SIGINT or SIGTERM.
#include <arpa/inet.h>
#include <signal.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/log.h"
#include "sim/camera_farm.h"
#include "sim/cloud_service.h"
#include "sim/demo_fixture.h"
#include "sim/demo_operations.h"
#include "sim/demo_wall.h"
#include "sim/fault_schedule.h"
#include "sim/live_operations.h"
#include "sim/playback_operations.h"
#include "sim/thumbnail_operations.h"

namespace {

// Command-line settings. A default stands unless its flag parses, and ParseOptions rejects the
// whole command line at the first bad flag or value.
struct Options {
    // 0 unless --https-port is given. It is passed as is to the cloud service's Start, and the
    // port actually in use is read back and printed afterwards.
    uint16_t https_port = 0;
    uint16_t http_port = 0;
    std::string forced_status;
    int delay_ms = 0;
    std::string bind_ip = "127.0.0.1";
    int route = 0;  // 0: the online cameras take turns over routes 2, 3 and 5
    int punch_loss_percent = 0;
    int punch_delay_ms = 0;
    bool udt_never_connect = false;
    // Empty means playBack.do answers from the recording fixture. Any other word goes to
    // RecordingFixture::ForceStatus and is answered to every authenticated request.
    std::string playback_status;
    int cameras = 0;  // 0: the demo account as it is
    bool faults = false;
    // Seconds between fault rounds, from 1 to 86400; each round's faults are held for half of it.
    int fault_period_s = 60;
    int faults_for_s = 0;     // 0: until stopped
    // Any value from 0 up is taken as is, so 0 puts the first round right at the start.
    int faults_after_s = -1;  // -1: one period
};

// Printed to stderr whenever ParseOptions fails, after which main exits with status 2.
void PrintUsage() {
    std::fprintf(stderr,
                 "usage: ovidra-sim [--https-port N] [--http-port N] [--force-status WORD] "
                 "[--delay-ms N]\n"
                 "                  [--bind IPV4] [--route 1..5] [--punch-loss-percent N] "
                 "[--punch-delay-ms N] [--udt-never-connect]\n"
                 "                  [--playback-status WORD] [--cameras N]\n"
                 "                  [--faults [--fault-period S] [--faults-after S] [--faults-for S]]\n"
                 "  --bind: the cloud, relays, traversal server and UDT cameras listen there\n"
                 "  --route: every online camera takes this route; with 4 the default relay\n"
                 "           handed out at login leads to the first online camera\n"
                 "  --punch-*: loss and delay of the traversal server's and the cameras'\n"
                 "             punching datagrams\n"
                 "  --playback-status: playBack.do answers this word (NOLIST, NOSDCARD,\n"
                 "                     OFFLINE, ERROR, ...) for every camera\n"
                 "  --cameras: the demo account gets N online cameras (1 to 64)\n"
                 "  --faults: every period (default 60 s) a round of faults on a few cameras\n"
                 "            each (dropped links, close, shuffled pieces, oversized lengths,\n"
                 "            stalls, relay cuts) and on the service (status 500, then slow),\n"
                 "            lifted after half the period; the first round comes after one\n"
                 "            period or --faults-after S; --faults-for: no round starts\n"
                 "            after S seconds from the start.\n"
                 "            Each change is printed with its time.\n");
}

// Parses the whole text as a decimal T and fails on empty text, trailing characters as in "12x",
// values outside T, negatives or values above max. out is written only on success, so a failed
// flag leaves its field's default untouched.
template <typename T>
bool ParseNumber(const char* text, T max, T& out) {
    std::string_view view(text);
    T value{};
    auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (error != std::errc() || end != view.data() + view.size() || value < 0 || value > max) {
        return false;
    }
    out = value;
    return true;
}

// Walks argv in order, so a repeated flag keeps its last value. The two bare switches take
// nothing; every other name consumes the next argument, so a trailing flag, an unknown name or a
// bad value fails the whole call.
bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string_view name(argv[i]);
        if (name == "--udt-never-connect") {
            options.udt_never_connect = true;
            continue;
        }
        if (name == "--faults") {
            options.faults = true;
            continue;
        }
        // A value-taking flag at the very end fails here rather than reading past argv.
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        // Ports are parsed into an int and narrowed to 16 bits only after ParseNumber has checked
        // 0..65535.
        int port = 0;
        in_addr address{};
        if (name == "--https-port" && ParseNumber(value, 65535, port)) {
            options.https_port = static_cast<uint16_t>(port);
        } else if (name == "--http-port" && ParseNumber(value, 65535, port)) {
            options.http_port = static_cast<uint16_t>(port);
        } else if (name == "--force-status" && *value != '\0') {
            options.forced_status = value;
        } else if (name == "--playback-status" && *value != '\0') {
            options.playback_status = value;
        } else if (name == "--cameras") {
            // The wall's own parser decides the accepted camera counts, and its message is printed
            // before the usage text.
            if (!ovidra::sim::ParseWallSize(value, options.cameras)) {
                std::fprintf(stderr, "ovidra-sim: %s\n",
                             ovidra::sim::WallSizeError(value).c_str());
                return false;
            }
        } else if (name == "--fault-period" && ParseNumber(value, 86400, options.fault_period_s) &&
                   options.fault_period_s >= 1) {
        } else if (name == "--faults-for" && ParseNumber(value, 86400 * 7, options.faults_for_s)) {
        } else if (name == "--faults-after" &&
                   ParseNumber(value, 86400 * 7, options.faults_after_s)) {
        } else if (name == "--delay-ms" && ParseNumber(value, 600000, options.delay_ms)) {
        } else if (name == "--bind" && inet_pton(AF_INET, value, &address) == 1) {
            options.bind_ip = value;
        } else if (name == "--route" && ParseNumber(value, 5, options.route) &&
                   options.route >= 1) {
        } else if (name == "--punch-loss-percent" &&
                   ParseNumber(value, 100, options.punch_loss_percent)) {
        } else if (name == "--punch-delay-ms" &&
                   ParseNumber(value, 60000, options.punch_delay_ms)) {
        } else {
            // Reached for an unknown name and for a known one whose value fails its check, e.g.
            // "--route 0" or "--fault-period 0", because the empty branches above succeed only
            // through their conditions.
            return false;
        }
    }
    return true;
}

constexpr const char* DEMO_USER = "demo";

// The demo account's online cameras get stand-ins, reached by turns over the
// LAN, a port mapping and the relay; every second one sends AAC sound.
// Offline ones are known to the farm too, so current.do names them offline.
bool AddDemoCameras(const ovidra::sim::DemoFixture& fixture, ovidra::sim::CameraFarm& farm,
                    int forced_route) {
    const std::optional<ovidra::sim::DemoAccount> account = fixture.Account(DEMO_USER);
    if (!account) return false;
    // Routes and audio rotate over online cameras only. With four online cameras the routes are 2,
    // 3, 5, 2 and the audio Speex, AAC, Speex, AAC, whatever offline cameras lie between them.
    constexpr int ONLINE_ROUTES[] = {2, 3, 5};
    int online = 0;
    for (const ovidra::sim::DemoCamera& camera : account->cameras) {
        ovidra::sim::CameraRoute route;
        ovidra::sim::CameraAudio audio = ovidra::sim::CameraAudio::Speex;
        if (camera.status == 1) {
            route.route = forced_route != 0 ? forced_route : ONLINE_ROUTES[online % 3];
            if (online % 2 == 1) audio = ovidra::sim::CameraAudio::Aac;
            ++online;
        } else {
            // Offline cameras take route 1 even under --route, and keep Speex.
            route.route = 1;
        }
        // A camera the farm refuses aborts setup, and main reports that the cameras cannot start.
        if (!farm.AddCamera(camera.sid, camera.name, route, audio)) return false;
    }
    return true;
}

// Gives the shared traversal server and every camera with a UDT front the same loss and delay;
// never_connect reaches only the cameras. main calls it once the farm has started.
void ApplyPunchKnobs(const Options& options, ovidra::sim::CameraFarm& farm) {
    ovidra::sim::TraversalKnobs& traversal = farm.Traversal().Knobs();
    traversal.loss_percent = options.punch_loss_percent;
    traversal.delay_ms = options.punch_delay_ms;
    for (const std::string& sid : farm.Sids()) {
        ovidra::sim::UdtCamera* front = farm.UdtFront(sid);
        // Cameras without a UDT front have no punching knobs and are skipped.
        if (front == nullptr) continue;
        front->Knobs().loss_percent = options.punch_loss_percent;
        front->Knobs().delay_ms = options.punch_delay_ms;
        front->Knobs().never_connect = options.udt_never_connect;
    }
}

// One stdout line per camera with a known endpoint, printed after the cloud lines, so the ports in
// use can be read from the output.
void PrintCameras(const ovidra::sim::CameraFarm& farm) {
    for (const std::string& sid : farm.Sids()) {
        std::optional<ovidra::sim::CameraEndpoint> endpoint = farm.Endpoint(sid);
        if (!endpoint) continue;
        std::printf("camera %s route %d port %u relay %u\n", sid.c_str(), endpoint->route.route,
                    static_cast<unsigned>(endpoint->camera_port),
                    static_cast<unsigned>(endpoint->relay_port));
    }
}

// One line per fault put on or lifted: wall time, seconds since start, what, where.
void PrintFault(const ovidra::sim::FaultEvent& event,
                std::chrono::steady_clock::time_point started) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%S", &utc);
    // Milliseconds within the current second, appended to the whole-second stamp: a time 0.427 s
    // past the second prints as ".427Z".
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        now.time_since_epoch()).count() % 1000;
    // The steady clock is unaffected by wall-clock changes. The value prints with one decimal,
    // e.g. "+60.0s" for the first round under the defaults.
    const double since = std::chrono::duration<double>(std::chrono::steady_clock::now() - started)
                             .count();
    std::string where;
    // Joins the sids with commas; with none, the " cameras " part is left out.
    for (const std::string& sid : event.sids) where += (where.empty() ? "" : ",") + sid;
    std::printf("%s.%03dZ +%.1fs fault %s %s round %d%s%s\n", stamp, static_cast<int>(ms), since,
                event.applied ? "applied" : "lifted", ovidra::sim::FaultName(event.kind),
                event.round, where.empty() ? "" : " cameras ", where.c_str());
    // Flushed on every event so each line shows at once even when stdout is a pipe.
    std::fflush(stdout);
}

}  // namespace

// Starts the camera farm, then the cloud service, then optionally the fault schedule, and blocks
// until SIGINT or SIGTERM. It exits with 2 for bad arguments, 1 when any part fails to start and 0
// after a stop signal.
int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        PrintUsage();
        return 2;
    }
    // The stand-ins' own reports (talk-back heard, ...) show unless
    // OVIDRA_LOG says otherwise.
    if (std::getenv("OVIDRA_LOG") == nullptr)
        ovidra::platform::Log(ovidra::platform::LogArea::Sim).set_level(spdlog::level::info);
    // Blocked before any thread starts, so every thread inherits the mask
    // and only sigwait below receives these signals.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // Shared with the operation handlers registered below, whose closures keep it alive.
    auto fixture = std::make_shared<ovidra::sim::DemoFixture>();
    ovidra::sim::FarmOptions farm_options;
    if (options.cameras > 0) {
        ovidra::sim::MakeDemoWall(*fixture, options.cameras);
        farm_options = ovidra::sim::WallFarmOptions();
    }
    // Set after WallFarmOptions so that --bind wins over whatever those options carry.
    farm_options.bind_ip = options.bind_ip;
    auto farm = std::make_shared<ovidra::sim::CameraFarm>(farm_options);
    // Cameras are added before the farm starts. Nothing else is running yet, so returning is
    // enough on failure.
    if (!AddDemoCameras(*fixture, *farm, options.route) || !farm->Start()) {
        std::fprintf(stderr, "ovidra-sim: cannot start the cameras\n");
        return 1;
    }
    ApplyPunchKnobs(options, *farm);
    // The login answer's servers are copied, edited and stored back, so the relay handed out sits
    // on the bound address.
    ovidra::sim::DemoServers servers = fixture->Servers();
    servers.relay_ip = options.bind_ip;
    if (options.route == 4) {
        // A punch that cannot work ends at the default relay: make it one
        // that leads somewhere.
        for (const std::string& sid : farm->Sids()) {
            const std::optional<ovidra::sim::CameraEndpoint> endpoint = farm->Endpoint(sid);
            // Only a camera actually on route 4 with a relay port qualifies; the first in Sids
            // order wins, and the fixture's own relay port stays if none does.
            if (!endpoint || endpoint->route.route != 4 || endpoint->relay_port == 0) continue;
            servers.relay_port_tcp = endpoint->relay_port;
            break;
        }
    }
    fixture->SetServers(servers);

    ovidra::sim::CloudService cloud;
    cloud.Knobs().SetForcedStatus(options.forced_status);
    cloud.Knobs().delay_ms.store(options.delay_ms);
    // Every handler gets the same fixture, and the live handlers get the farm, before the service
    // starts answering.
    ovidra::sim::AddDemoOperations(cloud, fixture);
    ovidra::sim::AddDemoThumbnails(cloud, *fixture);
    ovidra::sim::AddLiveOperations(cloud, farm);
    auto recordings = std::make_shared<ovidra::sim::RecordingFixture>();
    recordings->ForceStatus(options.playback_status);
    ovidra::sim::AddPlaybackOperations(cloud, fixture, recordings);
    // On failure the already running farm is stopped before main returns.
    if (!cloud.Start(options.https_port, options.http_port, options.bind_ip)) {
        std::fprintf(stderr, "ovidra-sim: cannot start the cloud service\n");
        farm->Stop();
        return 1;
    }
    // Read back from the service after Start, not from the options, which hold 0 unless a port was
    // given.
    std::printf("cloud https://%s:%u\n", options.bind_ip.c_str(),
                static_cast<unsigned>(cloud.HttpsPort()));
    std::printf("cloud http://%s:%u\n", options.bind_ip.c_str(),
                static_cast<unsigned>(cloud.HttpPort()));
    PrintCameras(*farm);
    std::fflush(stdout);

    std::unique_ptr<ovidra::sim::FaultSchedule> faults;
    if (options.faults) {
        ovidra::sim::FaultScheduleOptions schedule;
        schedule.period = std::chrono::seconds(options.fault_period_s);
        // A client signs in and starts its sessions before the first round.
        schedule.first_after = std::chrono::seconds(
            options.faults_after_s >= 0 ? options.faults_after_s : options.fault_period_s);
        // Faults are held for half the period: with the default 60 s, each round is lifted 30 s
        // after it is applied.
        schedule.hold = schedule.period / 2;
        // The service's own faults last at most a quarter of the hold, e.g. 7.5 s of a 30 s hold,
        // or less if the schedule's default is already shorter.
        schedule.cloud_hold = std::min(schedule.cloud_hold, schedule.hold / 4);
        // 0 passes through unchanged; per the option's meaning, rounds then keep starting until
        // the program stops.
        schedule.run_for = std::chrono::seconds(options.faults_for_s);
        // Captured by the callback, so every printed "+s" counts from the schedule's creation.
        const auto started = std::chrono::steady_clock::now();
        faults = std::make_unique<ovidra::sim::FaultSchedule>(
            *farm, cloud, schedule,
            [started](const ovidra::sim::FaultEvent& event) { PrintFault(event, started); });
        if (!faults->Start()) {
            std::fprintf(stderr, "ovidra-sim: cannot start the fault schedule\n");
            // Both services started above are stopped before returning.
            cloud.Stop();
            farm->Stop();
            return 1;
        }
    }

    int received = 0;
    // sigwait returns 0 once SIGINT or SIGTERM arrives; any nonzero return just waits again.
    while (sigwait(&stop_signals, &received) != 0) {
    }
    // Stops in reverse order of starting. The schedule acts on the cloud and the farm it was
    // given, so it goes first, and the farm, which the live handlers hold, goes last.
    if (faults) faults->Stop();
    cloud.Stop();
    farm->Stop();
    return 0;
}
