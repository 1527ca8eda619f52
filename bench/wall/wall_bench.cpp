// A wall of live sessions end to end: the in-process stand-in (cloud service
// and camera farm) streams over loopback to N client sessions on one shared
// scheduler, S of them shown, the rest hidden. Reports, per configuration:
//   - the client's CPU per shown picture against bare libavcodec + libswscale
//     decoding the same stream paced at its frame rate (ratio, same run);
//   - the client's CPU per hidden session per second, and as a share of a
//     shown session's;
//   - threads of the process per session (the stand-in's excluded) and
//     resident memory per session;
//   - the time from a page switch (hidden -> shown) to the current picture.
// The client's CPU is the sum over its own threads (named Receive*,
// FrameTimer, SessionTimers, Session), read from /proc/self/task; the
// stand-in's threads run in the same process but are not counted.
//
// Usage: ovidra_wall_bench [--seconds S] [--quick]
#include <dirent.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "app/app_config.h"
#include "cloud/handshake.h"
#include "cloud/login.h"
#include "cloud/service_address.h"
#include "cloud/session_identity.h"
#include "cloud/envelope.h"
#include "devices/camera.h"
#include "platform/notifier.h"
#include "platform/process_usage.h"
#include "platform/scheduler.h"
#include "session/live_session.h"
#include "session/video_decoder.h"
#include "sim/camera_farm.h"
#include "sim/cloud_service.h"
#include "sim/demo_fixture.h"
#include "sim/demo_operations.h"
#include "sim/h264_source.h"
#include "sim/live_operations.h"

namespace {

using namespace ovidra;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// CPU milliseconds of the client's own threads.
bool ClientThread(const std::string& name) {
    return name.rfind("Receive", 0) == 0 || name == "FrameTimer" || name == "SessionTimers" ||
           name == "Session" || name == "SessionClose";
}

struct ThreadUsage {
    double client_cpu_ms = 0;
    int client_threads = 0;
};

ThreadUsage ReadThreads() {
    ThreadUsage usage;
    const long ticks = sysconf(_SC_CLK_TCK);
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return usage;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const std::string dir = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(dir + "/comm");
        std::string name;
        std::getline(comm, name);
        if (!ClientThread(name)) continue;
        ++usage.client_threads;
        std::ifstream stat(dir + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        // Fields after the name: state is field 3; utime and stime are 14 and 15.
        std::vector<std::string> fields;
        std::size_t at = close + 2;
        while (at < text.size() && fields.size() < 13) {
            const std::size_t space = text.find(' ', at);
            fields.push_back(text.substr(at, space - at));
            at = space == std::string::npos ? text.size() : space + 1;
        }
        if (fields.size() < 13) continue;
        usage.client_cpu_ms +=
            (std::stod(fields[11]) + std::stod(fields[12])) * 1000.0 / static_cast<double>(ticks);
    }
    closedir(tasks);
    return usage;
}

double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The canvas of the wall: each session shown or hidden, pictures counted.
class WallPanes final : public session::PaneHost {
public:
    struct Pane {
        std::atomic<bool> shown{false};
        std::atomic<uint64_t> pictures{0};
        std::atomic<int64_t> shown_at_ns{0};
        std::atomic<int64_t> first_picture_ns{0};
    };
    explicit WallPanes(std::size_t count) : m_Panes(count) {}
    void Bind(session::LiveSession& live, std::size_t index) {
        live.m_PaneSlot = static_cast<int>(index);
        live.m_PanePage = 0;
    }
    Pane& At(std::size_t index) { return m_Panes[index]; }
    void Show(std::size_t index, bool shown) {
        Pane& pane = m_Panes[index];
        pane.first_picture_ns = 0;
        pane.shown_at_ns = Clock::now().time_since_epoch().count();
        pane.shown = shown;
    }

    bool PlaceCamera(session::LiveSession&) override { return true; }
    void DetachCamera(session::LiveSession&) override {}
    bool IsOnCurrentPage(const session::LiveSession& live) const override {
        const int slot = live.m_PaneSlot.load();
        return slot >= 0 && m_Panes[static_cast<std::size_t>(slot)].shown.load();
    }
    void PresentPicture(session::LiveSession& live, const session::Picture&) override {
        Pane& pane = m_Panes[static_cast<std::size_t>(live.m_PaneSlot.load())];
        ++pane.pictures;
        int64_t none = 0;
        pane.first_picture_ns.compare_exchange_strong(none,
                                                      Clock::now().time_since_epoch().count());
    }

private:
    std::vector<Pane> m_Panes;
};

// Bare libavcodec + libswscale on the same stream, paced at its frame rate:
// CPU milliseconds of this thread per picture.
double BareCpuPerPicture(const sim::EncodedStream& stream, double seconds) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    std::vector<uint8_t> extradata;
    for (const auto* set : {&stream.sps, &stream.pps}) {
        const uint8_t start[] = {0, 0, 0, 1};
        extradata.insert(extradata.end(), start, start + 4);
        extradata.insert(extradata.end(), set->begin(), set->end());
    }
    ctx->extradata = static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(ctx->extradata, extradata.data(), extradata.size());
    ctx->extradata_size = static_cast<int>(extradata.size());
    if (avcodec_open2(ctx, codec, nullptr) < 0) return 0;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    SwsContext* sws = nullptr;
    std::vector<uint8_t> bgr(static_cast<std::size_t>(stream.width) * stream.height * 3);
    const auto gap = std::chrono::milliseconds(stream.time_gap_ms > 0 ? stream.time_gap_ms : 40);
    auto next = Clock::now();
    const auto end = next + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(seconds));
    const double started = ThreadCpuMs();
    uint64_t pictures = 0;
    for (std::size_t i = 0; Clock::now() < end; ++i) {
        const sim::EncodedFrame& f = stream.frames[i % stream.frames.size()];
        av_new_packet(packet, static_cast<int>(f.data.size()));
        std::memcpy(packet->data, f.data.data(), f.data.size());
        if (avcodec_send_packet(ctx, packet) == 0) {
            while (avcodec_receive_frame(ctx, frame) == 0) {
                sws = sws_getCachedContext(sws, frame->width, frame->height,
                                           static_cast<AVPixelFormat>(frame->format), frame->width,
                                           frame->height, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr,
                                           nullptr, nullptr);
                uint8_t* planes[1] = {bgr.data()};
                int strides[1] = {frame->width * 3};
                sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
                ++pictures;
            }
        }
        av_packet_unref(packet);
        next += gap;
        std::this_thread::sleep_until(next);
    }
    const double spent = ThreadCpuMs() - started;
    sws_freeContext(sws);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return pictures > 0 ? spent / static_cast<double>(pictures) : 0;
}

struct Config {
    int sessions, shown;
};

struct Result {
    int width = 0, height = 0;
    Config config{};
    double shown_cpu_ms_per_picture = 0, bare_cpu_ms_per_picture = 0;
    double hidden_cpu_ms_per_s = 0, shown_cpu_ms_per_s = 0;
    int client_threads_peak = 0, process_threads_before = 0, process_threads_peak = 0;
    double rss_mib_per_session = 0;
    double switch_median_ms = 0, switch_max_ms = 0;
    bool ok = true;
};

bool WaitUntil(const std::function<bool()>& done, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(seconds));
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// One size: a stand-in with 64 cameras playing the same stream, then each
// configuration's sessions against it.
std::vector<Result> RunSize(int width, int height, const std::vector<Config>& configs,
                            double seconds) {
    std::vector<Result> results;
    sim::SyntheticOptions recipe;
    recipe.label = "WALL";
    recipe.width = width;
    recipe.height = height;
    recipe.fps = 25;
    recipe.gop = 50;  // a key frame every 2 s
    recipe.frames = 100;
    recipe.bit_rate = width >= 1280 ? 2000000 : 600000;
    recipe.caption = sim::SyntheticOptions::Caption::BottomLeft;
    auto encoded = std::make_shared<sim::EncodedStream>();
    if (!sim::EncodeSyntheticStream(recipe, *encoded)) {
        std::fprintf(stderr, "cannot encode %dx%d\n", width, height);
        return results;
    }
    sim::CameraStreams streams;
    streams.smooth = streams.standard = streams.hd = encoded;

    auto fixture = std::make_shared<sim::DemoFixture>();
    sim::CloudService cloud;
    sim::AddDemoOperations(cloud, fixture);
    auto farm = std::make_shared<sim::CameraFarm>();
    farm->SetStreams(streams);
    int most = 0;
    for (const Config& c : configs) most = std::max(most, c.sessions);
    fixture->SetCameraCount("demo", static_cast<std::size_t>(most));
    std::vector<std::unique_ptr<devices::Camera>> cameras;
    const std::optional<sim::DemoAccount> account = fixture->Account("demo");
    for (const sim::DemoCamera& camera : account->cameras) {
        sim::CameraRoute route;
        route.route = 2;
        farm->AddCamera(camera.sid, camera.name, route);
        devices::CameraRecord record;
        record.sid = camera.sid;
        record.name = camera.name;
        record.status = 1;
        record.init = 1;
        cameras.push_back(std::make_unique<devices::Camera>(record));
    }
    sim::AddLiveOperations(cloud, farm);
    if (!farm->Start() || !cloud.Start()) {
        std::fprintf(stderr, "the stand-in did not start\n");
        return results;
    }
    cloud::SessionIdentity identity;
    identity.host = "cloud.test";
    identity.mac = "02-00-00-00-00-01";
    cloud::RouteServiceToLoopback(identity, cloud.HttpsPort(), cloud.HttpPort());
    platform::ConsoleNotifier notifier;
    app::AppConfig config;
    const std::string home = "/tmp/ovidra-wall-bench-" + std::to_string(getpid()) + "/";
    std::error_code made;
    std::filesystem::create_directories(home, made);
    cloud::LoginInput in;
    in.user = "demo";
    in.password = "demo1234";
    in.config_dir = home;
    cloud::LoginAttempt login(in);
    if (cloud::SecurityHandshake(identity, notifier, {}) != cloud::HandshakeResult::Ok) {
        std::fprintf(stderr, "no handshake with the stand-in\n");
        return results;
    }
    if (login.Run(identity, config) != cloud::LoginOutcome::Ok) {
        std::fprintf(stderr, "cannot sign in to the stand-in\n");
        return results;
    }
    const double bare = BareCpuPerPicture(*encoded, seconds);

    for (const Config& c : configs) {
        Result r;
        r.width = width;
        r.height = height;
        r.config = c;
        r.bare_cpu_ms_per_picture = bare;
        const std::size_t n = static_cast<std::size_t>(c.sessions);
        platform::Scheduler timers("SessionTimers");
        WallPanes panes(n);
        session::SessionContext context(identity, config.user_id);
        context.panes = &panes;
        context.notifier = &notifier;
        context.scheduler = &timers;
        context.timings.relay_cut = false;
        r.process_threads_before = platform::ThreadCount();
        const int64_t rss_before = platform::ResidentBytes();
        std::vector<std::unique_ptr<session::LiveSession>> sessions;
        for (std::size_t i = 0; i < n; ++i) {
            sessions.push_back(std::make_unique<session::LiveSession>(*cameras[i], context));
            panes.Bind(*sessions.back(), i);
            sessions.back()->StartLiveSession();
        }
        r.ok = WaitUntil(
            [&] {
                for (const auto& live : sessions)
                    if (live->TimeGapMs() == 0) return false;
                return true;
            },
            120);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        // Every session hidden: the cost of a hidden session.
        ThreadUsage a = ReadThreads();
        auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        ThreadUsage b = ReadThreads();
        r.hidden_cpu_ms_per_s =
            (b.client_cpu_ms - a.client_cpu_ms) / Seconds(Clock::now() - t0) / static_cast<double>(n);
        // S shown.
        for (std::size_t i = 0; i < static_cast<std::size_t>(c.shown); ++i) panes.Show(i, true);
        r.ok = r.ok && WaitUntil(
                           [&] {
                               for (int i = 0; i < c.shown; ++i)
                                   if (panes.At(static_cast<std::size_t>(i)).pictures == 0)
                                       return false;
                               return true;
                           },
                           60);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        uint64_t pictures_before = 0;
        for (int i = 0; i < c.shown; ++i) pictures_before += panes.At(static_cast<std::size_t>(i)).pictures;
        a = ReadThreads();
        t0 = Clock::now();
        int peak = platform::ThreadCount();
        int client_peak = a.client_threads;
        while (Clock::now() - t0 < std::chrono::duration<double>(seconds)) {
            peak = std::max(peak, platform::ThreadCount());
            client_peak = std::max(client_peak, ReadThreads().client_threads);
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        b = ReadThreads();
        const double elapsed = Seconds(Clock::now() - t0);
        uint64_t pictures = 0;
        for (int i = 0; i < c.shown; ++i) pictures += panes.At(static_cast<std::size_t>(i)).pictures;
        pictures -= pictures_before;
        const double hidden_part = r.hidden_cpu_ms_per_s * static_cast<double>(n - c.shown) * elapsed;
        const double shown_cpu = (b.client_cpu_ms - a.client_cpu_ms) - hidden_part;
        r.shown_cpu_ms_per_picture = pictures > 0 ? shown_cpu / static_cast<double>(pictures) : 0;
        r.shown_cpu_ms_per_s = shown_cpu / elapsed / std::max(1, c.shown);
        r.process_threads_peak = peak;
        r.client_threads_peak = client_peak;
        r.rss_mib_per_session =
            static_cast<double>(platform::ResidentBytes() - rss_before) / (1 << 20) / static_cast<double>(n);
        // Page switches: a pane hidden for longer than a key-frame interval
        // is shown again; the time until its first picture.
        std::vector<double> switches;
        const std::size_t tries = std::min<std::size_t>(n, 6);
        for (std::size_t k = 0; k < tries; ++k) {
            const std::size_t i = n - 1 - k;
            panes.Show(i, false);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        for (std::size_t k = 0; k < tries; ++k) {
            const std::size_t i = n - 1 - k;
            WallPanes::Pane& pane = panes.At(i);
            panes.Show(i, true);
            if (!WaitUntil([&] { return pane.first_picture_ns.load() != 0; }, 10)) {
                r.ok = false;
                continue;
            }
            switches.push_back(static_cast<double>(pane.first_picture_ns - pane.shown_at_ns) / 1e6);
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
        }
        std::sort(switches.begin(), switches.end());
        if (!switches.empty()) {
            r.switch_median_ms = switches[switches.size() / 2];
            r.switch_max_ms = switches.back();
        }
        for (auto& live : sessions) live->CloseLiveSessionAsync();
        for (auto& live : sessions) live->CloseLiveSession();
        sessions.clear();
        results.push_back(r);
        std::fprintf(stderr, "done: %dx%d N=%d S=%d\n", width, height, c.sessions, c.shown);
    }
    cloud.Stop();
    farm->Stop();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return results;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 6;
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::max(1.0, std::atof(argv[++i]));
        } else if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else {
            std::fprintf(stderr, "usage: ovidra_wall_bench [--seconds S] [--quick]\n");
            return 2;
        }
    }
    pthread_setname_np(pthread_self(), "WallBench");
    if (!cloud::InitTransport()) return 1;
    std::vector<Config> configs = {{1, 1}, {16, 4}, {64, 16}};
    if (quick) configs = {{1, 1}, {16, 4}};
    std::vector<Result> all;
    for (const auto& [w, h] : {std::pair{640, 360}, std::pair{1280, 720}}) {
        std::vector<Result> some = RunSize(w, h, configs, seconds);
        all.insert(all.end(), some.begin(), some.end());
    }
    std::printf("| size | N | S | client ms/picture | bare ms/picture | ratio | hidden ms/s "
                "| hidden/shown | client threads | process threads | RSS MiB/session | switch median ms "
                "| switch max ms | ok |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Result& r : all) {
        const double ratio =
            r.bare_cpu_ms_per_picture > 0 ? r.shown_cpu_ms_per_picture / r.bare_cpu_ms_per_picture : 0;
        const double share = r.shown_cpu_ms_per_s > 0 ? r.hidden_cpu_ms_per_s / r.shown_cpu_ms_per_s : 0;
        std::printf("| %dx%d | %d | %d | %.3f | %.3f | %.2f | %.3f | %.1f %% | %d | %d -> %d | %.2f "
                    "| %.0f | %.0f | %s |\n",
                    r.width, r.height, r.config.sessions, r.config.shown,
                    r.shown_cpu_ms_per_picture, r.bare_cpu_ms_per_picture, ratio,
                    r.hidden_cpu_ms_per_s, share * 100.0, r.client_threads_peak,
                    r.process_threads_before, r.process_threads_peak, r.rss_mib_per_session,
                    r.switch_median_ms, r.switch_max_ms, r.ok ? "yes" : "NO");
    }
    return 0;
}
