// The stand-in cameras' pan/tilt views: what each position shows once decoded,
// and how the cache encodes each position once and refuses what cannot exist.
// What a connection streams after a turn is in camera_server_test.cpp.
#include "sim/pan_streams.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace ovidra::sim {
namespace {

// Upper bound in milliseconds passed to WaitFor for every encode that a test expects to finish.
constexpr int ENCODE_WAIT_MS = 60000;  // generous: the machine is shared

// Sets gop and frames both to 10, and the tests compare each stream's frame count with frames.
// bit_rate is the key that Find and WaitFor use to pick this recipe among those given to
// PanStreams.
SyntheticOptions Recipe(int width, int height, int bit_rate) {
    SyntheticOptions o;
    o.label = "SHOP";
    o.width = width;
    o.height = height;
    o.bit_rate = bit_rate;
    o.gop = 10;
    o.frames = 10;
    return o;
}

// The libavcodec free functions take a pointer to the pointer, so each deleter passes the address
// of its own local copy of it.
struct ContextDeleter {
    void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct FrameDeleter {
    void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// The luma plane of the stream's first frame, decoded by libavcodec; empty
// when it does not decode.
std::vector<uint8_t> DecodeFirstLuma(const EncodedStream& stream) {
    // Builds an Annex B byte stream: SPS and PPS, each behind a four-byte start code, then the
    // first frame's data appended unchanged, with no start code added here.
    std::string bytes;
    for (const auto* nal : {&stream.sps, &stream.pps}) {
        bytes.append("\0\0\0\1", 4);
        bytes.append(nal->begin(), nal->end());
    }
    bytes.append(stream.frames.front().data.begin(), stream.frames.front().data.end());

    // Any missing decoder, failed allocation or failed open gives an empty result, and the test's
    // ASSERT_FALSE turns that into a failure.
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (codec == nullptr) return {};
    std::unique_ptr<AVCodecContext, ContextDeleter> ctx(avcodec_alloc_context3(codec));
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    if (!ctx || !frame || !packet || avcodec_open2(ctx.get(), codec, nullptr) < 0 ||
        av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0) {
        return {};
    }
    std::memcpy(packet->data, bytes.data(), bytes.size());
    // Sending a null packet after the data puts the decoder into draining mode, so receive_frame
    // yields the one frame instead of holding it back. A frame whose size differs from the
    // stream's stated size counts as undecoded.
    if (avcodec_send_packet(ctx.get(), packet.get()) < 0 ||
        avcodec_send_packet(ctx.get(), nullptr) < 0 ||
        avcodec_receive_frame(ctx.get(), frame.get()) < 0 || frame->width != stream.width ||
        frame->height != stream.height) {
        return {};
    }
    std::vector<uint8_t> luma;
    // Copies row by row because linesize may exceed width. The result is width*height packed
    // bytes, the same layout LumaError renders into.
    for (int y = 0; y < frame->height; ++y) {
        const uint8_t* row = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
        luma.insert(luma.end(), row, row + frame->width);
    }
    return luma;
}

// Mean absolute difference from frame 0 as drawn with `o`.
double LumaError(const std::vector<uint8_t>& luma, const SyntheticOptions& o) {
    // Renders frame 0 into planes laid out as 4:2:0: luma is width*height bytes, and each chroma
    // plane is a quarter of that with stride width/2. For 160x96 that is 15360 and 3840 bytes.
    // luma must hold at least y.size() bytes, which DecodeFirstLuma's size check ensures.
    std::vector<uint8_t> y(static_cast<size_t>(o.width) * o.height);
    std::vector<uint8_t> u(y.size() / 4), v(y.size() / 4);
    RenderSyntheticFrame(o, 0, y.data(), o.width, u.data(), o.width / 2, v.data(), o.width / 2);
    double sum = 0;
    for (size_t i = 0; i < y.size(); ++i) sum += std::abs(int{luma[i]} - int{y[i]});
    return sum / static_cast<double>(y.size());
}

// One step is an eighth of the picture's side: the decoded view equals the
// scene drawn at that offset, and not the centre's.
TEST(SimPanStreams, EachPositionShowsTheSceneMovedByWholeSteps) {
    const SyntheticOptions wide = Recipe(320, 176, 480000);
    const SyntheticOptions small = Recipe(160, 96, 88000);
    PanStreams cache({wide, small});
    // The pixel offset is the step times an eighth of each side. The wide recipe is 320/8 = 40 by
    // 176/8 = 22, so {4,-4} gives 160,-88. The small one is 20 by 12, so {2,-3} gives 40,-36.
    const struct {
        const SyntheticOptions& recipe;
        PanPosition at;
        int pan_x, pan_y;  // pixels
    } cases[] = {
        {wide, {-1, 0}, -40, 0},   {wide, {0, -1}, 0, -22},   {wide, {1, 1}, 40, 22},
        {wide, {4, -4}, 160, -88}, {wide, {-4, 4}, -160, 88}, {small, {-1, 0}, -20, 0},
        {small, {2, -3}, 40, -36},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.recipe.width << " at " << c.at.x << "," << c.at.y);
        std::shared_ptr<const EncodedStream> view =
            cache.WaitFor(c.recipe.bit_rate, c.at, ENCODE_WAIT_MS);
        ASSERT_NE(view, nullptr);
        ASSERT_EQ(view->width, c.recipe.width);
        ASSERT_EQ(view->frames.size(), static_cast<size_t>(c.recipe.frames));
        const std::vector<uint8_t> luma = DecodeFirstLuma(*view);
        ASSERT_FALSE(luma.empty());
        // Checks both directions. The view must be within a mean of 2 levels of the scene drawn at
        // the offset, and well away from the unpanned scene. For example, an error of 1.5 needs a
        // centre error above 10, so a cache that ignored the position fails.
        SyntheticOptions expected = c.recipe;
        expected.pan_x = c.pan_x;
        expected.pan_y = c.pan_y;
        const double error = LumaError(luma, expected);
        EXPECT_LT(error, 2.0);
        EXPECT_GT(LumaError(luma, c.recipe), 4 * error + 4.0);
    }
}

TEST(SimPanStreams, EncodesEachPositionOnceOnFirstAsk) {
    PanStreams cache({Recipe(160, 96, 88000)});
    // The first ask only queues: the caller never waits for the encoder.
    EXPECT_EQ(cache.Find(88000, {1, 0}), nullptr);
    // Known counts positions queued or done, so it is already 1 even though Find returned nothing.
    EXPECT_EQ(cache.Known(), 1);
    std::shared_ptr<const EncodedStream> view = cache.WaitFor(88000, {1, 0}, ENCODE_WAIT_MS);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(cache.Find(88000, {1, 0}), view);

    // Many streaming threads asking at once still make one stream.
    std::vector<std::thread> askers;
    // Eight threads ask Find for {0,2} at once. Known ending at exactly 2 shows that the duplicate
    // asks were merged into one encode.
    for (int i = 0; i < 8; ++i) askers.emplace_back([&] { cache.Find(88000, {0, 2}); });
    for (std::thread& asker : askers) asker.join();
    ASSERT_NE(cache.WaitFor(88000, {0, 2}, ENCODE_WAIT_MS), nullptr);
    EXPECT_EQ(cache.Known(), 2);
    EXPECT_EQ(cache.Ready(), 2);
}

TEST(SimPanStreams, RefusesWhatCannotExistWithoutQueueingIt) {
    SyntheticOptions odd = Recipe(160, 96, 480000);
    odd.width = 161;  // the encoder refuses it
    // The odd recipe has its own bit_rate of 480000, so it is addressed apart from the good 88000
    // one.
    PanStreams cache({Recipe(160, 96, 88000), odd});
    const struct {
        const char* why;
        int bit_rate;
        PanPosition at;
    } cases[] = {
        {"beyond the right edge", 88000, {PAN_STEP_LIMIT + 1, 0}},
        {"beyond the top edge", 88000, {0, -PAN_STEP_LIMIT - 1}},
        {"far out", 88000, {INT32_MIN, INT32_MAX}},
        {"no such definition", 1200000, {1, 0}},
    };
    // Each case must be refused by both Find and a zero-wait WaitFor. Known staying 0 shows
    // neither call queued anything. The last case uses a bit rate that no recipe has.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(cache.Find(c.bit_rate, c.at), nullptr);
        EXPECT_EQ(cache.WaitFor(c.bit_rate, c.at, 0), nullptr);
    }
    EXPECT_EQ(cache.Known(), 0);

    // A failed encoding is remembered, not retried on every frame.
    EXPECT_EQ(cache.WaitFor(480000, {1, 0}, ENCODE_WAIT_MS), nullptr);
    EXPECT_EQ(cache.Failed(), 1);
    EXPECT_EQ(cache.Find(480000, {1, 0}), nullptr);
    // The failed position stays counted once: a later Find returns null at once instead of queuing
    // it again.
    EXPECT_EQ(cache.Known(), 1);
    EXPECT_EQ(cache.Failed(), 1);
}

TEST(SimPanStreams, LaterPiecesOfTheLoopContinueItsClock) {
    const SyntheticOptions recipe = Recipe(160, 96, 88000);
    // Three pieces with turning off, so Pieces reports 3, Turns is false, and only the centre
    // position exists. WaitFor's last argument selects the piece.
    PanStreams cache({recipe}, 3, Turning::Off);
    EXPECT_EQ(cache.Pieces(), 3);
    EXPECT_FALSE(cache.Turns());
    for (int piece : {1, 2}) {
        SCOPED_TRACE(piece);
        std::shared_ptr<const EncodedStream> stream =
            cache.WaitFor(88000, {}, ENCODE_WAIT_MS, piece);
        ASSERT_NE(stream, nullptr);
        ASSERT_EQ(stream->frames.size(), static_cast<std::size_t>(recipe.frames));
        EXPECT_TRUE(stream->frames.front().key);
        // A piece's first frame starts where the earlier pieces end, at piece*frames*1000/fps in
        // integer milliseconds. For example, if fps were 10, piece 2 would start at 2000 ms.
        EXPECT_EQ(stream->frames.front().timestamp_ms,
                  static_cast<uint32_t>(piece * recipe.frames * 1000 / recipe.fps));
    }
    // Beyond the loop, and anywhere but the centre without turning: nothing,
    // and nothing queued.
    const int known = cache.Known();
    // Piece 3 equals Pieces(), -1 is negative, and {1,0} is off-centre while Turns() is false. All
    // three return null without queuing.
    EXPECT_EQ(cache.WaitFor(88000, {}, 0, 3), nullptr);
    EXPECT_EQ(cache.WaitFor(88000, {}, 0, -1), nullptr);
    EXPECT_EQ(cache.WaitFor(88000, {1, 0}, 0, 1), nullptr);
    EXPECT_EQ(cache.Known(), known);
}

TEST(SimPanStreams, MovesAreClampedToTheRange) {
    const struct {
        PanPosition from, step, to;
    } cases[] = {
        {{PAN_STEP_LIMIT, 0}, {1, 0}, {PAN_STEP_LIMIT, 0}},
        {{0, -PAN_STEP_LIMIT}, {0, -1}, {0, -PAN_STEP_LIMIT}},
        {{PAN_STEP_LIMIT, 2}, {-1, 1}, {PAN_STEP_LIMIT - 1, 3}},
        {{INT32_MAX, INT32_MIN}, {1, -1}, {PAN_STEP_LIMIT, -PAN_STEP_LIMIT}},
    };
    for (const auto& c : cases) {
        // MovePan adds the step and keeps each axis within ±PAN_STEP_LIMIT. The last case starts
        // at the int32 extremes and still lands on the limits instead of wrapping.
        const PanPosition to = MovePan(c.from, c.step);
        EXPECT_EQ(to.x, c.to.x);
        EXPECT_EQ(to.y, c.to.y);
    }
}

}  // namespace
}  // namespace ovidra::sim
