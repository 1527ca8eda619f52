// Decode + conversion to BGR24: the client's VideoDecoder against bare
// libavcodec + libswscale on the same stand-in stream, in the same run.
//
// The ratio benchmarks alternate frame by frame between the two and report
// client / bare (budget: 1.10): `ratio` from each frame's fastest time over
// all passes, `ratio_of_means` from the plain means, which a busy machine
// blurs. Allocations per frame are counted by interposing this binary's C
// allocator (malloc, calloc, realloc, posix_memalign, aligned_alloc,
// memalign), which also sees FFmpeg's av_malloc and C++ new; memory mapped
// directly with mmap is not seen.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include "alloc_counter.h"
#include "session/video_decoder.h"
#include "sim/h264_source.h"

namespace {

using ovidra::session::VideoDecoder;
using ovidra::sim::EncodedStream;

// Each deleter hands a unique_ptr's object to the matching FFmpeg release call. The av_*_free
// calls take the pointer's address, so they null the deleter's own copy and leave the unique_ptr
// untouched.
struct CodecContextDeleter {
    void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct FrameDeleter {
    void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScalerDeleter {
    void operator()(SwsContext* p) const { sws_freeContext(p); }
};
struct BytesDeleter {
    void operator()(uint8_t* p) const { av_free(p); }
};

// The textbook decode loop: padded reference-counted packets made up front,
// one scaler, one BGR buffer.
class BareDecoder {
public:
    // Builds Annex B extradata (start code, SPS, start code, PPS) so the decoder has its parameter
    // sets before the first frame, then opens it and prepares the packets, the scaler and the
    // output buffer. Returns false at the first failure, leaving later members unset.
    bool Init(const EncodedStream& s) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        m_Context.reset(avcodec_alloc_context3(codec));
        m_Frame.reset(av_frame_alloc());
        if (!codec || !m_Context || !m_Frame) return false;
        // With one thread, each packet's picture is received from the same send rather than
        // delayed by frame threading, so Decode's time belongs to that frame.
        m_Context->thread_count = 1;
        std::vector<uint8_t> extra = {0, 0, 0, 1};
        extra.insert(extra.end(), s.sps.begin(), s.sps.end());
        extra.insert(extra.end(), {0, 0, 0, 1});
        extra.insert(extra.end(), s.pps.begin(), s.pps.end());
        // av_mallocz zeroes the trailing AV_INPUT_BUFFER_PADDING_SIZE bytes that libavcodec
        // requires after its input. extradata_size leaves those bytes out, and the context frees
        // the buffer along with itself.
        m_Context->extradata =
            static_cast<uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::copy(extra.begin(), extra.end(), m_Context->extradata);
        m_Context->extradata_size = static_cast<int>(extra.size());
        if (avcodec_open2(m_Context.get(), codec, nullptr) < 0) return false;

        // One packet is made here per stream frame, so the timed Decode neither allocates nor
        // copies packet data. av_new_packet also zeroes the padding past the payload.
        for (const auto& f : s.frames) {
            std::unique_ptr<AVPacket, PacketDeleter> pkt(av_packet_alloc());
            if (!pkt || av_new_packet(pkt.get(), static_cast<int>(f.data.size())) < 0) return false;
            std::copy(f.data.begin(), f.data.end(), pkt->data);
            m_Packets.push_back(std::move(pkt));
        }
        m_Scaler.reset(sws_getContext(s.width, s.height, AV_PIX_FMT_YUV420P, s.width, s.height,
                                      AV_PIX_FMT_BGR24, SWS_FAST_BILINEAR, nullptr, nullptr,
                                      nullptr));
        // Row bytes are rounded up to a multiple of 32. A width of 640 gives 1920, already a
        // multiple, and a width of 641 gives 1923, rounded to 1952.
        m_Stride = (s.width * 3 + 31) / 32 * 32;
        m_Bgr.reset(
            static_cast<uint8_t*>(av_malloc(static_cast<size_t>(m_Stride) * s.height + 64)));
        return m_Scaler && m_Bgr;
    }

    // Sends the packet at index, then drains every picture it releases, converting each into the
    // one BGR buffer so only the last stays. Returns true only if at least one picture came out,
    // and false when the send is refused.
    bool Decode(std::size_t index) {
        if (avcodec_send_packet(m_Context.get(), m_Packets[index].get()) < 0) return false;
        bool got = false;
        while (avcodec_receive_frame(m_Context.get(), m_Frame.get()) == 0) {
            uint8_t* dst[4] = {m_Bgr.get(), nullptr, nullptr, nullptr};
            const int dst_stride[4] = {m_Stride, 0, 0, 0};
            sws_scale(m_Scaler.get(), m_Frame->data, m_Frame->linesize, 0, m_Frame->height, dst,
                      dst_stride);
            got = true;
        }
        return got;
    }

    std::size_t FrameCount() const { return m_Packets.size(); }

private:
    std::unique_ptr<AVCodecContext, CodecContextDeleter> m_Context;
    std::unique_ptr<AVFrame, FrameDeleter> m_Frame;
    std::vector<std::unique_ptr<AVPacket, PacketDeleter>> m_Packets;
    std::unique_ptr<SwsContext, ScalerDeleter> m_Scaler;
    std::unique_ptr<uint8_t, BytesDeleter> m_Bgr;
    int m_Stride = 0;
};

// The explicit length 4 keeps the embedded zero bytes that a plain C-string constructor would stop
// at.
std::string WithStartCode(const std::vector<uint8_t>& nal) {
    std::string s("\0\0\0\1", 4);
    s.append(nal.begin(), nal.end());
    return s;
}

// The client's Init takes each parameter set as its own start-coded string, unlike BareDecoder's
// single joined extradata.
bool InitClient(VideoDecoder& d, const EncodedStream& s) {
    return d.Init(WithStartCode(s.sps), WithStartCode(s.pps), s.width, s.height);
}

// Only DecodeResult::Picture counts as success; any other result makes the caller skip with an
// error.
bool DecodeClient(VideoDecoder& d, const EncodedStream& s, std::size_t index) {
    const auto& data = s.frames[index].data;
    return d.DecodeAndConvert(data.data(), data.size()) == VideoDecoder::DecodeResult::Picture;
}

// Bare path alone: one frame per iteration, cycling so that frame 99 of a 100-frame stream is
// followed by frame 0. SetItemsProcessed turns iterations into frames per second.
void BM_Bare(benchmark::State& state, const EncodedStream* s) {
    BareDecoder bare;
    if (!bare.Init(*s)) return state.SkipWithError("bare decoder set-up failed");
    std::size_t i = 0;
    for (auto _ : state) {
        if (!bare.Decode(i)) return state.SkipWithError("bare decode failed");
        i = (i + 1) % bare.FrameCount();
    }
    state.SetItemsProcessed(state.iterations());
}

// Same loop through the client's decoder. As a separate benchmark, its times come from a different
// moment than BM_Bare's.
void BM_Client(benchmark::State& state, const EncodedStream* s) {
    VideoDecoder d;
    if (!InitClient(d, *s)) return state.SkipWithError("client decoder set-up failed");
    std::size_t i = 0;
    for (auto _ : state) {
        if (!DecodeClient(d, *s, i)) return state.SkipWithError("client decode failed");
        i = (i + 1) % s->frames.size();
    }
    state.SetItemsProcessed(state.iterations());
}

// Each iteration decodes the whole stream once with each decoder, each frame
// timed on its own.
void BM_ClientOverBare(benchmark::State& state, const EncodedStream* s) {
    BareDecoder bare;
    VideoDecoder client;
    if (!bare.Init(*s) || !InitClient(client, *s)) {
        return state.SkipWithError("decoder set-up failed");
    }
    const std::size_t frames = s->frames.size();
    // Warm both up so the first buffers and scalers are not counted.
    for (std::size_t i = 0; i < frames; ++i) {
        // Results are ignored here; a failure shows up again in the timed passes.
        bare.Decode(i);
        DecodeClient(client, *s, i);
    }

    using Clock = std::chrono::steady_clock;
    Clock::duration bare_time{}, client_time{};
    // Per frame, the fastest of all passes: what is left once other processes'
    // interruptions are filtered out.
    std::vector<Clock::duration> bare_best(frames, Clock::duration::max());
    std::vector<Clock::duration> client_best(frames, Clock::duration::max());
    uint64_t bare_allocs = 0, client_allocs = 0, passes = 0;
    // Times one bare frame and adds it to the total and to that frame's best. The allocation delta
    // comes from the process-wide counter, so other threads' allocations within the window count
    // too.
    auto bare_frame = [&](std::size_t i) {
        const uint64_t a0 = ovidra::bench::AllocationCount();
        const auto t0 = Clock::now();
        const bool ok = bare.Decode(i);
        const auto t = Clock::now() - t0;
        bare_time += t;
        bare_best[i] = std::min(bare_best[i], t);
        bare_allocs += ovidra::bench::AllocationCount() - a0;
        return ok;
    };
    auto client_frame = [&](std::size_t i) {
        const uint64_t a0 = ovidra::bench::AllocationCount();
        const auto t0 = Clock::now();
        const bool ok = DecodeClient(client, *s, i);
        const auto t = Clock::now() - t0;
        client_time += t;
        client_best[i] = std::min(client_best[i], t);
        client_allocs += ovidra::bench::AllocationCount() - a0;
        return ok;
    };
    // Frame by frame, alternating which goes first, so that load from other
    // processes falls on both alike.
    for (auto _ : state) {
        for (std::size_t i = 0; i < frames; ++i) {
            // Order flips on the parity of i + passes. In pass 0, frame 0 runs bare first and
            // frame 1 client first; in pass 1 both swap, so each frame gets both orders over two
            // passes. && skips the second decoder once the first fails.
            const bool ok = (i + passes) % 2 == 0 ? bare_frame(i) && client_frame(i)
                                                  : client_frame(i) && bare_frame(i);
            if (!ok) return state.SkipWithError("decode failed");
        }
        ++passes;
    }
    // Means are per frame over all passes: 3 passes of a 100-frame stream give n = 300.
    const double n = static_cast<double>(passes * frames);
    const double bare_ms = std::chrono::duration<double, std::milli>(bare_time).count() / n;
    const double client_ms = std::chrono::duration<double, std::milli>(client_time).count() / n;
    state.counters["bare_ms_per_frame"] = bare_ms;
    state.counters["client_ms_per_frame"] = client_ms;
    state.counters["ratio_of_means"] = client_ms / bare_ms;
    Clock::duration bare_best_sum{}, client_best_sum{};
    // Summing each frame's best gives one fastest pass per decoder. For example, client 0.55 s
    // over bare 0.50 s reports a ratio of 1.10.
    for (std::size_t i = 0; i < frames; ++i) {
        bare_best_sum += bare_best[i];
        client_best_sum += client_best[i];
    }
    state.counters["ratio"] = std::chrono::duration<double>(client_best_sum).count() /
                              std::chrono::duration<double>(bare_best_sum).count();
    // Warm-up decodes ran outside the lambdas, so these cover only timed frames.
    state.counters["bare_allocs_per_frame"] = static_cast<double>(bare_allocs) / n;
    state.counters["client_allocs_per_frame"] = static_cast<double>(client_allocs) / n;
}

// Encodes a synthetic 100-frame stream, with gop 25, into out, labelled with its height (e.g.
// "BENCH 360P"). Returns false if encoding fails.
bool Encode(int width, int height, int bit_rate, EncodedStream& out) {
    ovidra::sim::SyntheticOptions o;
    o.label = "BENCH " + std::to_string(height) + "P";
    o.width = width;
    o.height = height;
    o.bit_rate = bit_rate;
    o.frames = 100;
    o.gop = 25;
    return ovidra::sim::EncodeSyntheticStream(o, out);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Exits with 1 when arguments remain that Google Benchmark did not consume.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    av_log_set_level(AV_LOG_ERROR);  // keep x264's statistics out of the report

    // Static, so the pointers passed to RegisterBenchmark stay valid through
    // RunSpecifiedBenchmarks.
    static EncodedStream s360, s720;
    if (!Encode(640, 360, 480000, s360) || !Encode(1280, 720, 1200000, s720)) {
        std::fprintf(stderr, "could not encode the benchmark streams\n");
        return 1;
    }
    // Registers three benchmarks per size, named by that size, each given a pointer to that size's
    // stream.
    for (auto [name, stream] : {std::pair{"640x360", &s360}, std::pair{"1280x720", &s720}}) {
        const std::string n(name);
        benchmark::RegisterBenchmark(("BM_Bare/" + n).c_str(), BM_Bare, stream)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("BM_Client/" + n).c_str(), BM_Client, stream)
            ->Unit(benchmark::kMicrosecond);
        // An iteration here is a whole stream pass per decoder, hence milliseconds. MinTime of 2
        // seconds asks for more passes to feed the per-frame minima.
        benchmark::RegisterBenchmark(("BM_ClientOverBare/" + n).c_str(), BM_ClientOverBare, stream)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
