// A wall of live sessions end to end: the in-process stand-in (cloud service
// and camera farm) streams over loopback to N client sessions on one shared
// scheduler, S of them shown, the rest hidden. Reports, per configuration:
//   - the client's CPU per shown picture against bare libavcodec + libswscale
//     decoding the same stream paced at its frame rate (ratio, same run);
//   - the client's CPU per hidden session per second, and as a share of a
//     shown session's;
//   - threads of the process per session (the stand-in's excluded) and
//     resident memory per session;
//   - the time from a page switch (hidden -> shown) to the current picture:
//     one pane shown again, and a whole page of S panes shown at once;
//   - the catch-up's floor: one thread decoding a key-frame interval in a
//     tight loop, whole and with the catch-up's shortcuts.
// The client's CPU is the sum over its own threads (named Receive*,
// FrameTimer, SessionTimers, Session), read from /proc/self/task; the
// stand-in's threads run in the same process but are not counted. Bare
// decoding runs S streams side by side, as many as are shown, in slices
// that take turns with the client's (its panes hidden meanwhile).
//
// Usage: ovidra_wall_bench [--seconds S] [--quick] [--sessions N] [--deblock] [--size WxH] [--turns K]
// (--turns: at most K catch-ups at once, as the client; 0: all at once)
// (--size: that stream size only, 640x360 or 1280x720)
// (--deblock: the stream keeps its loop filter, as real cameras encode)
#include <dirent.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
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
#include <tuple>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "cloud/envelope.h"
#include "platform/process_usage.h"
#include "platform/scheduler.h"
#include "session/catch_up_turns.h"
#include "session/live_session.h"
#include "session/picture_sink.h"
#include "session/video_decoder.h"
#include "wall/wall_stand_in.h"

namespace {

using namespace ovidra;
using bench::ThreadCpuMs;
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
        // The run time in nanoseconds: /proc's utime and stime come in 10 ms
        // ticks, too coarse for a few seconds of many threads.
        std::ifstream schedstat(dir + "/schedstat");
        double run_ns = 0;
        if (schedstat >> run_ns) usage.client_cpu_ms += run_ns / 1e6;
    }
    closedir(tasks);
    return usage;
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
        m_Sessions.resize(std::max(m_Sessions.size(), index + 1));
        m_Sessions[index] = &live;
    }
    Pane& At(std::size_t index) { return m_Panes[index]; }
    void Show(std::size_t index, bool shown) {
        Pane& pane = m_Panes[index];
        pane.first_picture_ns = 0;
        pane.shown_at_ns = Clock::now().time_since_epoch().count();
        pane.shown = shown;
        // As the canvas does when a page comes into view.
        if (shown && index < m_Sessions.size() && m_Sessions[index] != nullptr)
            m_Sessions[index]->PaneShown();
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
    std::vector<session::LiveSession*> m_Sessions;  // bound before the sessions start
};

// Bare libavcodec + libswscale on the same stream, paced at its frame rate:
// CPU milliseconds of this thread per picture.
// One stream decoded and converted, paced at its frame rate, for `seconds`;
// adds its thread's CPU and pictures.
void BareDecode(const sim::EncodedStream& stream, double seconds, std::size_t first_frame,
                double& cpu_ms, uint64_t& picture_count) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    std::vector<uint8_t> extradata;
    for (const auto* set : {&stream.sps, &stream.pps}) {
        const uint8_t start[] = {0, 0, 0, 1};
        extradata.insert(extradata.end(), start, start + 4);
        extradata.insert(extradata.end(), set->begin(), set->end());
    }
    ctx->extradata =
        static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(ctx->extradata, extradata.data(), extradata.size());
    ctx->extradata_size = static_cast<int>(extradata.size());
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return;
    }
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    SwsContext* sws = nullptr;
    std::vector<uint8_t> bgr(static_cast<std::size_t>(stream.width) * stream.height * 3);
    const auto gap = std::chrono::milliseconds(stream.time_gap_ms > 0 ? stream.time_gap_ms : 40);
    auto next = Clock::now();
    const auto end =
        next + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const double started = ThreadCpuMs();
    uint64_t pictures = 0;
    // Each stream starts at a key frame of its own, so the decoders' heavy
    // frames do not all come at once.
    for (std::size_t i = first_frame; Clock::now() < end; ++i) {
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
    cpu_ms += spent;
    picture_count += pictures;
}

// Bare decoding of `streams` streams side by side for `seconds`, each on its
// own thread like the shown sessions; adds their CPU and pictures.
void BareDecodeStreams(const sim::EncodedStream& stream, double seconds, int streams,
                       double& cpu_ms, uint64_t& pictures) {
    std::mutex lock;
    std::vector<std::thread> threads;
    std::size_t key_frames = 0;
    for (const sim::EncodedFrame& f : stream.frames) key_frames += f.key ? 1 : 0;
    const std::size_t interval = stream.frames.size() / std::max<std::size_t>(1, key_frames);
    for (int k = 0; k < streams; ++k) {
        threads.emplace_back([&, k] {
            double mine_ms = 0;
            uint64_t mine = 0;
            BareDecode(stream, seconds, interval * static_cast<std::size_t>(k), mine_ms, mine);
            std::lock_guard hold(lock);
            cpu_ms += mine_ms;
            pictures += mine;
        });
    }
    for (std::thread& t : threads) t.join();
}

struct Config {
    int sessions, shown;
};

// The catch-up's floor (see MeasureCatchUpFloor).
struct CatchUpFloor {
    double whole_ms = 1e9, shortcut_ms = 1e9, frame_threads_wall_ms = 1e9;
};

struct Result {
    int width = 0, height = 0;
    Config config{};
    double shown_cpu_ms_per_picture = 0, bare_cpu_ms_per_picture = 0;
    double hidden_cpu_ms_per_s = 0, shown_cpu_ms_per_s = 0;
    int client_threads_peak = 0, process_threads_before = 0, process_threads_peak = 0;
    double rss_mib_per_session = 0;
    double switch_median_ms = 0, switch_max_ms = 0;
    double page_median_ms = 0, page_max_ms = 0;  // S panes shown at once
    CatchUpFloor catch_up;
    bool ok = true;
};

// The catch-up's floor: a key-frame interval (the longest catch-up) decoded
// in a tight loop, only the last picture converted. CPU milliseconds on one
// thread, whole and with the catch-up's shortcuts; and the wall time with two
// frame threads, which must drain the decoder to give the last picture.
CatchUpFloor MeasureCatchUpFloor(const sim::EncodedStream& stream) {
    std::size_t end = 1;
    while (end < stream.frames.size() && !stream.frames[end].key) ++end;
    const std::string start("\0\0\0\1", 4);
    const std::string sps = start + std::string(stream.sps.begin(), stream.sps.end());
    const std::string pps = start + std::string(stream.pps.begin(), stream.pps.end());
    auto run = [&](bool shortcuts) {
        session::VideoDecoder decoder;
        decoder.Init(sps, pps, stream.width, stream.height);
        const double started = ThreadCpuMs();
        for (std::size_t i = 0; i < end; ++i) {
            using Shortcut = session::VideoDecoder::Shortcut;
            const bool whole = !shortcuts || i + session::PictureSink::LOOP_FILTERED_TAIL >= end;
            decoder.SetShortcut(whole ? Shortcut::None : Shortcut::SkipUnreferencedAndLoopFilter);
            decoder.Decode(stream.frames[i].data.data(), stream.frames[i].data.size());
        }
        decoder.ConvertLast();
        return ThreadCpuMs() - started;
    };
    auto threaded = [&] {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        ctx->thread_count = 2;
        ctx->thread_type = FF_THREAD_FRAME;
        const std::string extra = sps + pps;
        ctx->extradata =
            static_cast<uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(ctx->extradata, extra.data(), extra.size());
        ctx->extradata_size = static_cast<int>(extra.size());
        double ms = 1e9;
        if (avcodec_open2(ctx, codec, nullptr) == 0) {
            AVFrame* frame = av_frame_alloc();
            AVPacket* packet = av_packet_alloc();
            const auto started = Clock::now();
            for (std::size_t i = 0; i <= end; ++i) {
                if (i < end) {
                    const sim::EncodedFrame& f = stream.frames[i];
                    av_new_packet(packet, static_cast<int>(f.data.size()));
                    std::memcpy(packet->data, f.data.data(), f.data.size());
                    avcodec_send_packet(ctx, packet);
                    av_packet_unref(packet);
                } else {
                    avcodec_send_packet(ctx, nullptr);  // the last picture only comes out drained
                }
                while (avcodec_receive_frame(ctx, frame) == 0) av_frame_unref(frame);
            }
            ms = Seconds(Clock::now() - started) * 1000.0;
            av_packet_free(&packet);
            av_frame_free(&frame);
        }
        avcodec_free_context(&ctx);
        return ms;
    };
    run(false);  // warms the caches and the code
    CatchUpFloor floor;
    for (int k = 0; k < 3; ++k) {
        floor.whole_ms = std::min(floor.whole_ms, run(false));
        floor.shortcut_ms = std::min(floor.shortcut_ms, run(true));
        floor.frame_threads_wall_ms = std::min(floor.frame_threads_wall_ms, threaded());
    }
    return floor;
}

// Median and worst of `values` (milliseconds).
std::pair<double, double> MedianAndMax(std::vector<double> values) {
    if (values.empty()) return {0, 0};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.back()};
}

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
                            double seconds, bool deblock, int turns) {
    std::vector<Result> results;
    int most = 0;
    for (const Config& c : configs) most = std::max(most, c.sessions);
    bench::WallStandIn stand_in;
    if (!stand_in.Start(width, height, most, deblock)) return results;
    const sim::EncodedStream& encoded = stand_in.Stream();
    const CatchUpFloor catch_up = MeasureCatchUpFloor(encoded);

    for (const Config& c : configs) {
        Result r;
        r.width = width;
        r.height = height;
        r.config = c;
        r.catch_up = catch_up;
        const std::size_t n = static_cast<std::size_t>(c.sessions);
        platform::Scheduler timers("SessionTimers");
        session::CatchUpTurns catch_up_turns(turns);
        WallPanes panes(n);
        session::SessionContext context(stand_in.Identity(), stand_in.UserId());
        context.panes = &panes;
        context.notifier = &stand_in.Notifier();
        context.scheduler = &timers;
        if (turns > 0) context.catch_up_turns = &catch_up_turns;
        context.timings.relay_cut = false;
        r.process_threads_before = platform::ThreadCount();
        const int64_t rss_before = platform::ResidentBytes();
        std::vector<std::unique_ptr<session::LiveSession>> sessions;
        for (std::size_t i = 0; i < n; ++i) {
            sessions.push_back(std::make_unique<session::LiveSession>(stand_in.Camera(i), context));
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
        r.hidden_cpu_ms_per_s = (b.client_cpu_ms - a.client_cpu_ms) / Seconds(Clock::now() - t0) /
                                static_cast<double>(n);
        // S shown and bare decoding of S streams by turns, a slice each, so
        // both meet the same machine (its clock, its neighbours); the panes
        // are hidden while bare decoding runs.
        constexpr int SLICES = 4;
        const double slice_s = std::max(1.0, seconds / 2);
        double shown_cpu = 0, shown_elapsed = 0, bare_cpu = 0;
        uint64_t pictures = 0, bare_pictures = 0;
        int peak = platform::ThreadCount();
        int client_peak = 0;
        for (int slice = 0; slice < SLICES; ++slice) {
            for (std::size_t i = 0; i < static_cast<std::size_t>(c.shown); ++i)
                panes.Show(i, true);
            r.ok = r.ok && WaitUntil(
                               [&] {
                                   for (int i = 0; i < c.shown; ++i)
                                       if (panes.At(static_cast<std::size_t>(i))
                                               .first_picture_ns.load() == 0)
                                           return false;
                                   return true;
                               },
                               60);
            // The catch-ups are over by then.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            uint64_t pictures_before = 0;
            for (int i = 0; i < c.shown; ++i)
                pictures_before += panes.At(static_cast<std::size_t>(i)).pictures;
            a = ReadThreads();
            t0 = Clock::now();
            client_peak = std::max(client_peak, a.client_threads);
            while (Clock::now() - t0 < std::chrono::duration<double>(slice_s)) {
                peak = std::max(peak, platform::ThreadCount());
                client_peak = std::max(client_peak, ReadThreads().client_threads);
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
            }
            b = ReadThreads();
            const double elapsed = Seconds(Clock::now() - t0);
            uint64_t pictures_after = 0;
            for (int i = 0; i < c.shown; ++i)
                pictures_after += panes.At(static_cast<std::size_t>(i)).pictures;
            pictures += pictures_after - pictures_before;
            const double hidden_part =
                r.hidden_cpu_ms_per_s * static_cast<double>(n - c.shown) * elapsed;
            shown_cpu += (b.client_cpu_ms - a.client_cpu_ms) - hidden_part;
            shown_elapsed += elapsed;
            for (std::size_t i = 0; i < static_cast<std::size_t>(c.shown); ++i)
                panes.Show(i, false);
            BareDecodeStreams(encoded, slice_s, c.shown, bare_cpu, bare_pictures);
        }
        for (std::size_t i = 0; i < static_cast<std::size_t>(c.shown); ++i) panes.Show(i, true);
        r.bare_cpu_ms_per_picture =
            bare_pictures > 0 ? bare_cpu / static_cast<double>(bare_pictures) : 0;
        r.shown_cpu_ms_per_picture = pictures > 0 ? shown_cpu / static_cast<double>(pictures) : 0;
        r.shown_cpu_ms_per_s = shown_cpu / shown_elapsed / std::max(1, c.shown);
        r.process_threads_peak = peak;
        r.client_threads_peak = client_peak;
        r.rss_mib_per_session = static_cast<double>(platform::ResidentBytes() - rss_before) /
                                (1 << 20) / static_cast<double>(n);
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
        std::tie(r.switch_median_ms, r.switch_max_ms) = MedianAndMax(switches);
        for (std::size_t k = 0; k < tries; ++k)
            if (n - 1 - k >= static_cast<std::size_t>(c.shown)) panes.Show(n - 1 - k, false);
        // Whole pages: the S shown panes hidden and the next S shown at once,
        // then back after longer than a key-frame interval; the time from
        // each switch to each pane's first picture.
        if (n >= 2 * static_cast<std::size_t>(c.shown)) {
            const std::size_t page = static_cast<std::size_t>(c.shown);
            std::vector<double> pages;
            for (int round = 0; round < 4; ++round) {
                const std::size_t from = round % 2 == 0 ? 0 : page, to = page - from;
                for (std::size_t i = from; i < from + page; ++i) panes.Show(i, false);
                for (std::size_t i = to; i < to + page; ++i) panes.Show(i, true);
                if (!WaitUntil(
                        [&] {
                            for (std::size_t i = to; i < to + page; ++i)
                                if (panes.At(i).first_picture_ns.load() == 0) return false;
                            return true;
                        },
                        20)) {
                    r.ok = false;
                    continue;
                }
                for (std::size_t i = to; i < to + page; ++i)
                    pages.push_back(static_cast<double>(panes.At(i).first_picture_ns -
                                                        panes.At(i).shown_at_ns) /
                                    1e6);
                std::this_thread::sleep_for(std::chrono::milliseconds(3000));
            }
            std::tie(r.page_median_ms, r.page_max_ms) = MedianAndMax(pages);
        }
        for (auto& live : sessions) live->CloseLiveSessionAsync();
        for (auto& live : sessions) live->CloseLiveSession();
        sessions.clear();
        results.push_back(r);
        std::fprintf(stderr, "done: %dx%d N=%d S=%d\n", width, height, c.sessions, c.shown);
    }
    return results;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 6;
    bool quick = false, deblock = false;
    int turns = session::CatchUpTurns::DefaultConcurrent();
    std::vector<std::pair<int, int>> sizes = {{640, 360}, {1280, 720}};
    int only_width = 0, only_height = 0, only_sessions = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::max(1.0, std::atof(argv[++i]));
        } else if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else if (std::strcmp(argv[i], "--sessions") == 0 && i + 1 < argc) {
            only_sessions = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--deblock") == 0) {
            deblock = true;
        } else if (std::strcmp(argv[i], "--turns") == 0 && i + 1 < argc) {
            turns = std::max(0, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc &&
                   std::sscanf(argv[i + 1], "%dx%d", &only_width, &only_height) == 2 &&
                   std::find(sizes.begin(), sizes.end(), std::pair{only_width, only_height}) !=
                       sizes.end()) {
            sizes = {{only_width, only_height}};
            ++i;
        } else {
            std::fprintf(stderr,
                         "usage: ovidra_wall_bench [--seconds S] [--quick] [--sessions 1|16|64] "
                         "[--deblock] [--size 640x360|1280x720] [--turns K]\n");
            return 2;
        }
    }
    pthread_setname_np(pthread_self(), "WallBench");
    if (!cloud::InitTransport()) return 1;
    std::vector<Config> configs = {{1, 1}, {16, 4}, {64, 16}};
    if (quick) configs = {{1, 1}, {16, 4}};
    if (only_sessions > 0) {
        std::erase_if(configs, [&](const Config& c) { return c.sessions != only_sessions; });
        if (configs.empty()) {
            std::fprintf(stderr, "--sessions: 1, 16 or 64\n");
            return 2;
        }
    }
    std::vector<Result> all;
    for (const auto& [w, h] : sizes) {
        std::vector<Result> some = RunSize(w, h, configs, seconds, deblock, turns);
        all.insert(all.end(), some.begin(), some.end());
    }
    std::printf(
        "| size | N | S | client ms/picture | bare ms/picture | ratio | hidden ms/s "
        "| hidden/shown | client threads | process threads | RSS MiB/session | switch median ms "
        "| switch max ms | page median ms | page max ms | catch-up floor ms: whole / shortcuts / 2 "
        "frame threads (wall) "
        "| ok |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Result& r : all) {
        const double ratio = r.bare_cpu_ms_per_picture > 0
                                 ? r.shown_cpu_ms_per_picture / r.bare_cpu_ms_per_picture
                                 : 0;
        const double share =
            r.shown_cpu_ms_per_s > 0 ? r.hidden_cpu_ms_per_s / r.shown_cpu_ms_per_s : 0;
        std::printf(
            "| %dx%d | %d | %d | %.3f | %.3f | %.2f | %.3f | %.1f %% | %d | %d -> %d | %.2f "
            "| %.0f | %.0f | %s | %s | %.0f / %.0f / %.0f | %s |\n",
            r.width, r.height, r.config.sessions, r.config.shown, r.shown_cpu_ms_per_picture,
            r.bare_cpu_ms_per_picture, ratio, r.hidden_cpu_ms_per_s, share * 100.0,
            r.client_threads_peak, r.process_threads_before, r.process_threads_peak,
            r.rss_mib_per_session, r.switch_median_ms, r.switch_max_ms,
            r.page_max_ms > 0 ? std::to_string(std::lround(r.page_median_ms)).c_str() : "-",
            r.page_max_ms > 0 ? std::to_string(std::lround(r.page_max_ms)).c_str() : "-",
            r.catch_up.whole_ms, r.catch_up.shortcut_ms, r.catch_up.frame_threads_wall_ms,
            r.ok ? "yes" : "NO");
    }
    return 0;
}
