// The session decoder against real H.264 from the stand-in's source: pictures
// of the right size and content, output scaling, size changes, refusals of
// bad input, and reuse after Reset.
#include "session/video_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sim/h264_source.h"

namespace ovidra::session {
namespace {

using Result = VideoDecoder::DecodeResult;

// Puts the four-byte Annex B start code in front of a bare NAL unit. Init takes its parameter sets
// in this form; the "sps without start code" case below shows that the bare form from the sim
// source is refused.
std::string WithStartCode(const std::vector<uint8_t>& nal) {
    std::string s("\0\0\0\1", 4);
    s.append(nal.begin(), nal.end());
    return s;
}

// Every stream here has 30 frames with gop 10. The tests treat frames 10 and 20 as key frames, and
// several assert exactly 30 pictures.
sim::SyntheticOptions Options(int width, int height, std::string label = "CAM ONE") {
    sim::SyntheticOptions o;
    o.label = std::move(label);
    o.width = width;
    o.height = height;
    o.frames = 30;
    o.gop = 10;
    o.bit_rate = 400000;
    return o;
}

// A picture copied out of the decoder, rows packed.
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> bgr;

    // Copies only the first 3 * width bytes of each row and drops the stride padding, so two
    // images compare byte for byte whatever their strides. A 333-wide picture keeps 999 bytes per
    // row, while its stride is at least 1024, since strides are multiples of 32.
    static Image From(const Picture& p) {
        Image img;
        img.width = p.width;
        img.height = p.height;
        for (int row = 0; row < p.height; ++row) {
            const uint8_t* src = p.bgr + static_cast<std::size_t>(row) * p.stride;
            img.bgr.insert(img.bgr.end(), src, src + 3 * p.width);
        }
        return img;
    }
    // Pixels are three bytes in B, G, R order in packed rows. There is no bounds check, so callers
    // keep x below width and y below height.
    const uint8_t* At(int x, int y) const {
        return &bgr[(static_cast<std::size_t>(y) * width + x) * 3];
    }
    // Mean of B, G and R over a rectangle.
    double Mean(int x0, int y0, int x1, int y1) const {
        // The rectangle is half-open, [x0, x1) by [y0, y1). The sum is divided by three times the
        // pixel count, so an all-white area gives 255. Callers must pass x1 > x0 and y1 > y0.
        double sum = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                const uint8_t* p = At(x, y);
                sum += p[0] + p[1] + p[2];
            }
        }
        return sum / (3.0 * (x1 - x0) * (y1 - y0));
    }
};

class VideoDecoderTest : public ::testing::Test {
protected:
    // Both streams are encoded once for the whole suite and shared by every test; no test writes
    // to them. s_Large has twice the small stream's width and height and a different label. Both
    // are freed in TearDownTestSuite.
    static void SetUpTestSuite() {
        s_Small = new sim::EncodedStream;
        s_Large = new sim::EncodedStream;
        ASSERT_TRUE(sim::EncodeSyntheticStream(Options(320, 180), *s_Small));
        ASSERT_TRUE(sim::EncodeSyntheticStream(Options(640, 360, "CAM TWO"), *s_Large));
    }
    static void TearDownTestSuite() {
        delete s_Small;
        delete s_Large;
        s_Small = s_Large = nullptr;
    }

    // Announces each stream's own size. DecodedSizeWinsOverTheAnnouncedOne calls Init directly to
    // announce a wrong one.
    static bool InitFor(VideoDecoder& d, const sim::EncodedStream& s) {
        return d.Init(WithStartCode(s.sps), WithStartCode(s.pps), s.width, s.height);
    }
    // Goes through DecodeAndConvert, so every Picture result leaves a converted BGR picture in
    // LastPicture.
    static Result DecodeFrame(VideoDecoder& d, const sim::EncodedFrame& f) {
        return d.DecodeAndConvert(f.data.data(), f.data.size());
    }
    // Decodes every frame; the pictures in order, one per frame that gave one.
    static std::vector<Image> DecodeAll(VideoDecoder& d, const sim::EncodedStream& s) {
        // Frames that give no picture are skipped, so an image's index matches its frame's index
        // only when every frame decodes. Callers check for 30 pictures before indexing.
        std::vector<Image> pictures;
        for (const sim::EncodedFrame& f : s.frames) {
            if (DecodeFrame(d, f) == Result::Picture)
                pictures.push_back(Image::From(d.LastPicture()));
        }
        return pictures;
    }

    static sim::EncodedStream* s_Small;
    static sim::EncodedStream* s_Large;
};
sim::EncodedStream* VideoDecoderTest::s_Small = nullptr;
sim::EncodedStream* VideoDecoderTest::s_Large = nullptr;

TEST_F(VideoDecoderTest, EveryFrameGivesAPictureAtTheStreamSize) {
    VideoDecoder d;
    ASSERT_TRUE(InitFor(d, *s_Small));
    for (const sim::EncodedFrame& f : s_Small->frames) {
        ASSERT_EQ(DecodeFrame(d, f), Result::Picture);
        const Picture& p = d.LastPicture();
        ASSERT_NE(p.bgr, nullptr);
        EXPECT_EQ(p.width, 320);
        EXPECT_EQ(p.height, 180);
        // Rows are padded to a multiple of 32 bytes and hold at least 3 bytes per pixel.
        EXPECT_EQ(p.stride % 32, 0);
        EXPECT_GE(p.stride, 3 * p.width);
    }
    EXPECT_EQ(d.FramesDecoded(), s_Small->frames.size());
    EXPECT_EQ(d.DecodeErrors(), 0u);
}

// BT.601 limited range, as the decoder's conversion assumes for this stream.
void ExpectedBgr(int y, int u, int v, double out[3]) {
    // Worked case: y=235, u=v=128 gives c = 1.164 * 219 ≈ 254.9, so every channel is about 255.
    // y=16 gives 0. Out-of-range results are clamped, and the output is in B, G, R order to match
    // the picture.
    const double c = 1.164 * (y - 16);
    auto clamp = [](double x) { return std::clamp(x, 0.0, 255.0); };
    out[0] = clamp(c + 2.018 * (u - 128));
    out[1] = clamp(c - 0.813 * (v - 128) - 0.391 * (u - 128));
    out[2] = clamp(c + 1.596 * (v - 128));
}

TEST_F(VideoDecoderTest, PicturesMatchTheSourceInBgrOrder) {
    const sim::SyntheticOptions o = Options(320, 180);
    VideoDecoder d;
    ASSERT_TRUE(InitFor(d, *s_Small));
    const std::vector<Image> pictures = DecodeAll(d, *s_Small);
    ASSERT_EQ(pictures.size(), 30u);

    for (int frame : {0, 5, 10, 29}) {
        SCOPED_TRACE(frame);
        // The chroma planes are 4:2:0, half size on each side, so 160x90 for 320x180. Pixel (7, 4)
        // takes its chroma from (3, 2).
        std::vector<uint8_t> y(320 * 180), u(160 * 90), v(160 * 90);
        sim::RenderSyntheticFrame(o, frame, y.data(), 320, u.data(), 160, v.data(), 160);
        double error[3] = {0, 0, 0}, swapped = 0;
        int n = 0;
        // Every third pixel is sampled, skipping the outermost row and column on each side.
        for (int row = 1; row < 179; row += 3) {
            for (int x = 1; x < 319; x += 3) {
                double want[3];
                ExpectedBgr(y[row * 320 + x], u[row / 2 * 160 + x / 2], v[row / 2 * 160 + x / 2],
                            want);
                const uint8_t* got = pictures[frame].At(x, row);
                for (int ch = 0; ch < 3; ++ch) error[ch] += std::abs(got[ch] - want[ch]);
                // Measures the error as if red and blue were exchanged. A decoder that wrote RGB
                // would pass this check while failing the per-channel one, and a correct one must
                // be far off here.
                swapped += std::abs(got[0] - want[2]) + std::abs(got[2] - want[0]);
                ++n;
            }
        }
        for (int ch = 0; ch < 3; ++ch) EXPECT_LT(error[ch] / n, 8.0) << "channel " << ch;
        // The scene's colours make red/blue order visible.
        EXPECT_GT(swapped / (2 * n), 25.0);
    }
}

TEST_F(VideoDecoderTest, BarIsWhereTheSourceDrewIt) {
    const sim::SyntheticOptions o = Options(320, 180);
    const sim::TextBox box = sim::SyntheticTextBox(o);
    const int bar_w = sim::SyntheticBarWidth(o);
    VideoDecoder d;
    ASSERT_TRUE(InitFor(d, *s_Small));
    const std::vector<Image> pictures = DecodeAll(d, *s_Small);
    ASSERT_EQ(pictures.size(), 30u);
    for (int frame : {0, 3, 14, 27}) {
        SCOPED_TRACE(frame);
        const Image& img = pictures[frame];
        // Slides a window one bar wide across the rows below the text box and keeps the brightest
        // position. The decoded bar must lie within 2 pixels of where the source drew it and be
        // nearly white.
        int best_x = -1;
        double best = 0;
        // The window stops where its right edge meets the picture's edge, so it never reads past
        // the row.
        for (int x = 0; x + bar_w <= img.width; ++x) {
            const double m = img.Mean(x, box.height, x + bar_w, img.height);
            if (m > best) best = m, best_x = x;
        }
        EXPECT_NEAR(best_x, sim::SyntheticBarX(o, frame), 2);
        EXPECT_GT(best, 225.0);
    }
}

// Two one-frame-apart encodes of the same scene under different labels. Only the label area may
// differ clearly between them.
TEST_F(VideoDecoderTest, DifferentLabelsGiveDifferentTextOnTheSameScene) {
    sim::EncodedStream other;
    sim::SyntheticOptions o = Options(320, 180, "XQZ 42");
    o.frames = 1;
    ASSERT_TRUE(sim::EncodeSyntheticStream(o, other));
    const sim::TextBox box = sim::SyntheticTextBox(o);

    VideoDecoder a, b;
    ASSERT_TRUE(InitFor(a, *s_Small));
    ASSERT_TRUE(InitFor(b, other));
    ASSERT_EQ(DecodeFrame(a, s_Small->frames[0]), Result::Picture);
    const Image one = Image::From(a.LastPicture());
    ASSERT_EQ(DecodeFrame(b, other.frames[0]), Result::Picture);
    const Image two = Image::From(b.LastPicture());

    auto mean_abs_diff = [&](int x0, int y0, int x1, int y1) {
        double sum = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                for (int ch = 0; ch < 3; ++ch) sum += std::abs(one.At(x, y)[ch] - two.At(x, y)[ch]);
            }
        }
        return sum / (3.0 * (x1 - x0) * (y1 - y0));
    };
    const int label_w = std::min(box.width, 7 * 6 + 2);  // "CAM ONE" and "XQZ 42"
    // The upper half of the box over the label width must differ clearly. The rows starting 16
    // below the box must nearly match, since the scene is the same.
    EXPECT_GT(mean_abs_diff(0, 0, label_w, box.height / 2), 15.0);
    EXPECT_LT(mean_abs_diff(0, box.height + 16, 320, 180), 3.0);
}

TEST_F(VideoDecoderTest, OutputSizeScalesThePicture) {
    struct Case {
        int width, height;
    };
    // The cases cover shrinking, enlarging, a size unrelated to the source's proportions, and the
    // smallest size of one pixel.
    const Case cases[] = {{160, 90}, {640, 360}, {333, 111}, {1, 1}};
    const sim::SyntheticOptions o = Options(320, 180);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        VideoDecoder d;
        ASSERT_TRUE(InitFor(d, *s_Small));
        ASSERT_TRUE(d.SetOutputSize(c.width, c.height));
        for (int i = 0; i < 5; ++i) ASSERT_EQ(DecodeFrame(d, s_Small->frames[i]), Result::Picture);
        const Picture& p = d.LastPicture();
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
        EXPECT_GE(p.stride, 3 * c.width);
        EXPECT_EQ(p.stride % 32, 0);
        if (c.width == 640) {
            // Stretched, not cropped: the bar keeps its place relative to the width.
            const Image img = Image::From(p);
            // The output is twice the source in each direction (640/320), so the source's bar
            // position and width are doubled. Two pixels are trimmed at each side to leave out the
            // edges blurred by scaling.
            const int bar_x = 2 * sim::SyntheticBarX(o, 4), bar_w = 2 * sim::SyntheticBarWidth(o);
            EXPECT_GT(img.Mean(bar_x + 2, 100, bar_x + bar_w - 2, 360), 225.0);
        }
    }
}

TEST_F(VideoDecoderTest, OutputSizeChangesMidStreamAndBack) {
    VideoDecoder d;
    ASSERT_TRUE(InitFor(d, *s_Small));
    const auto& frames = s_Small->frames;
    ASSERT_EQ(DecodeFrame(d, frames[0]), Result::Picture);
    EXPECT_EQ(d.LastPicture().width, 320);

    // A new output size takes effect from the next decode, in the middle of a stream.
    ASSERT_TRUE(d.SetOutputSize(480, 270));
    ASSERT_EQ(DecodeFrame(d, frames[1]), Result::Picture);
    EXPECT_EQ(d.LastPicture().width, 480);
    EXPECT_EQ(d.LastPicture().height, 270);

    // Refused sizes leave the setting as it was.
    for (auto [w, h] : {std::pair{-1, 10}, {10, 0}, {0, 10}, {VideoDecoder::MAX_SIDE + 1, 10}}) {
        // Each refused call must return false and leave the 480x270 setting in force, as the next
        // decode confirms.
        EXPECT_FALSE(d.SetOutputSize(w, h)) << w << "x" << h;
    }
    ASSERT_EQ(DecodeFrame(d, frames[2]), Result::Picture);
    EXPECT_EQ(d.LastPicture().width, 480);

    ASSERT_TRUE(d.SetOutputSize(0, 0));  // follow the stream again
    ASSERT_EQ(DecodeFrame(d, frames[3]), Result::Picture);
    EXPECT_EQ(d.LastPicture().width, 320);
    EXPECT_EQ(d.LastPicture().height, 180);
}

TEST_F(VideoDecoderTest, DecodedSizeWinsOverTheAnnouncedOne) {
    VideoDecoder d;
    // Init is told 320x180 while the parameter sets describe 640x360. The picture follows what was
    // actually decoded.
    ASSERT_TRUE(d.Init(WithStartCode(s_Large->sps), WithStartCode(s_Large->pps), 320, 180));
    ASSERT_EQ(DecodeFrame(d, s_Large->frames[0]), Result::Picture);
    EXPECT_EQ(d.LastPicture().width, 640);
    EXPECT_EQ(d.LastPicture().height, 360);
}

TEST_F(VideoDecoderTest, StreamThatChangesSizeInBandIsFollowed) {
    // The camera switches definition: new parameter sets in front of a key frame.
    VideoDecoder d;
    ASSERT_TRUE(InitFor(d, *s_Small));
    for (int i = 0; i < 4; ++i) ASSERT_EQ(DecodeFrame(d, s_Small->frames[i]), Result::Picture);
    // The new parameter sets and the large stream's first key frame go in one buffer, decoded by a
    // single call.
    std::string switched = WithStartCode(s_Large->sps) + WithStartCode(s_Large->pps);
    switched.append(s_Large->frames[0].data.begin(), s_Large->frames[0].data.end());
    ASSERT_EQ(d.DecodeAndConvert(reinterpret_cast<const uint8_t*>(switched.data()), switched.size()),
              Result::Picture);
    EXPECT_EQ(d.LastPicture().width, 640);
    EXPECT_EQ(d.LastPicture().height, 360);
    // The large stream's later frames then decode on top of that key frame. Its bar at frame 9 is
    // checked with the large stream's own geometry.
    for (int i = 1; i < 10; ++i) ASSERT_EQ(DecodeFrame(d, s_Large->frames[i]), Result::Picture);
    const Image img = Image::From(d.LastPicture());
    const sim::SyntheticOptions o = Options(640, 360);
    const int bar_x = sim::SyntheticBarX(o, 9), bar_w = sim::SyntheticBarWidth(o);
    EXPECT_GT(img.Mean(bar_x + 2, 100, bar_x + bar_w - 2, 360), 225.0);
}

TEST_F(VideoDecoderTest, InitRefusesMalformedParameterSetsAndSizes) {
    const std::string sps = WithStartCode(s_Small->sps), pps = WithStartCode(s_Small->pps);
    const std::string raw_sps(s_Small->sps.begin(), s_Small->sps.end());
    struct Case {
        const char* name;
        std::string sps, pps;
        int width, height;
    };
    // Init accepts only four-byte start codes, nonempty sets and positive sizes within MAX_SIDE.
    // The forbidden-bit case swaps the SPS header byte for one whose top bit is set.
    const Case cases[] = {
        {"empty sps", "", pps, 320, 180},
        {"empty pps", sps, "", 320, 180},
        {"start code only", std::string("\0\0\0\1", 4), pps, 320, 180},
        {"sps without start code", raw_sps, pps, 320, 180},
        {"three-byte start code", std::string("\0\0\1", 3) + raw_sps, pps, 320, 180},
        {"pps given as sps", pps, pps, 320, 180},
        {"sps given as pps", sps, sps, 320, 180},
        {"forbidden bit set", std::string("\0\0\0\1\xE7", 5) + raw_sps.substr(1), pps, 320, 180},
        {"zero width", sps, pps, 0, 180},
        {"negative height", sps, pps, 320, -1},
        {"too wide", sps, pps, VideoDecoder::MAX_SIDE + 1, 180},
    };
    // A refused Init leaves the decoder uninitialised, so even a good key frame then gives Error.
    for (const Case& c : cases) {
        VideoDecoder d;
        EXPECT_FALSE(d.Init(c.sps, c.pps, c.width, c.height)) << c.name;
        EXPECT_FALSE(d.IsInitialised()) << c.name;
        EXPECT_EQ(DecodeFrame(d, s_Small->frames[0]), Result::Error) << c.name;
    }
}

TEST_F(VideoDecoderTest, UnreadableParameterSetsDecodeNothing) {
    const std::string pps = WithStartCode(s_Small->pps);
    std::string cut = WithStartCode(s_Small->sps);
    cut.resize(6);  // ends after the profile byte
    // The real SPS with its id replaced by a value far beyond 31.
    std::string bad_id = WithStartCode(s_Small->sps);
    bad_id[8] = 0;
    bad_id[9] = 0;
    bad_id[10] = 0x10;
    // An accepted Init must still give no picture for any frame. The counters and LastPicture stay
    // empty.
    for (const std::string& sps : {cut, bad_id}) {
        VideoDecoder d;
        // Refusing at Init or refusing every frame are both fine; a picture is not.
        if (!d.Init(sps, pps, 320, 180)) continue;
        for (const sim::EncodedFrame& f : s_Small->frames) {
            EXPECT_NE(DecodeFrame(d, f), Result::Picture);
        }
        EXPECT_EQ(d.FramesDecoded(), 0u);
        EXPECT_EQ(d.LastPicture().bgr, nullptr);
    }
}

TEST_F(VideoDecoderTest, GarbageIsRefusedAndTheStreamRecoversAtTheNextKeyFrame) {
    VideoDecoder d;
    ASSERT_TRUE(InitFor(d, *s_Small));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(DecodeFrame(d, s_Small->frames[i]), Result::Picture);

    // A fixed seed makes the garbage the same on every run.
    std::mt19937 rng(7);
    std::vector<std::vector<uint8_t>> garbage;
    // The sizes run from single bytes, shorter than a start code, up to several kilobytes.
    for (std::size_t size : {1u, 2u, 3u, 4u, 100u, 5000u}) {
        std::vector<uint8_t> g(size);
        for (uint8_t& b : g) b = static_cast<uint8_t>(rng());
        garbage.push_back(g);
    }
    // Start codes in front of random slices, and every NAL type in turn.
    for (int type = 0; type < 32; ++type) {
        // The header byte puts the type in its low five bits with the two reference bits set. This
        // reaches every NAL type, including parameter sets and slices.
        std::vector<uint8_t> g = {0, 0, 0, 1, static_cast<uint8_t>(0x60 | type)};
        for (int i = 0; i < 64; ++i) g.push_back(static_cast<uint8_t>(rng()));
        garbage.push_back(g);
    }
    // A key frame cut short and one with its middle overwritten.
    const std::vector<uint8_t>& key = s_Small->frames[10].data;
    // The first third of key frame 10.
    garbage.emplace_back(key.begin(), key.begin() + key.size() / 3);
    std::vector<uint8_t> smashed = key;
    // Overwrites the second quarter, [size/4, size/2), and keeps the start and end of the frame
    // intact.
    for (std::size_t i = smashed.size() / 4; i < smashed.size() / 2; ++i) {
        smashed[i] = static_cast<uint8_t>(rng());
    }
    garbage.push_back(smashed);

    for (const std::vector<uint8_t>& g : garbage) {
        // Exactly sized heap copies: any read past the end shows under ASan.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[g.size()]);
        std::copy(g.begin(), g.end(), exact.get());
        const Result r = d.DecodeAndConvert(exact.get(), g.size());
        if (r == Result::Picture) {
            // Concealment may still give a picture; it must be whole.
            EXPECT_EQ(d.LastPicture().width, 320);
            EXPECT_EQ(d.LastPicture().height, 180);
        }
    }
    // A null pointer or zero length is refused outright as Error.
    EXPECT_EQ(d.DecodeAndConvert(nullptr, 10), Result::Error);
    EXPECT_EQ(d.DecodeAndConvert(key.data(), 0), Result::Error);

    // From the next key frame on the stream plays again, with the right content.
    const sim::SyntheticOptions o = Options(320, 180);
    // Decoding restarts at frame 20, the next key frame, because the reference state left by the
    // garbage cannot carry later predicted frames.
    for (int i = 20; i < 30; ++i)
        ASSERT_EQ(DecodeFrame(d, s_Small->frames[i]), Result::Picture) << i;
    const Image img = Image::From(d.LastPicture());
    const int bar_x = sim::SyntheticBarX(o, 29), bar_w = sim::SyntheticBarWidth(o);
    EXPECT_GT(img.Mean(bar_x + 1, 60, bar_x + bar_w - 1, 180), 225.0);
    // DecodeErrors must have counted at least two of the refused inputs.
    EXPECT_GE(d.DecodeErrors(), 2u);
}

TEST_F(VideoDecoderTest, CallersBufferIsNotNeededAfterDecode) {
    VideoDecoder d;
    ASSERT_TRUE(InitFor(d, *s_Small));
    std::vector<Image> expected;
    {
        VideoDecoder reference;
        ASSERT_TRUE(InitFor(reference, *s_Small));
        expected = DecodeAll(reference, *s_Small);
    }
    // One reused, exactly sized buffer, scribbled over after every call.
    std::vector<uint8_t> slot;
    // Each frame is copied into the same vector, decoded, and then overwritten with 0xA5. Any
    // picture that still depended on the caller's bytes would differ from the reference decoder's
    // picture for the same frame.
    for (std::size_t i = 0; i < s_Small->frames.size(); ++i) {
        slot.assign(s_Small->frames[i].data.begin(), s_Small->frames[i].data.end());
        slot.shrink_to_fit();
        ASSERT_EQ(d.DecodeAndConvert(slot.data(), slot.size()), Result::Picture);
        std::fill(slot.begin(), slot.end(), 0xA5);
        // Comparing by frame index is valid because every frame of this stream gives a picture.
        EXPECT_EQ(Image::From(d.LastPicture()).bgr, expected[i].bgr) << i;
    }
}

TEST_F(VideoDecoderTest, DecodeBeforeInitAndAfterResetIsRefused) {
    VideoDecoder d;
    const sim::EncodedFrame& key = s_Small->frames[0];
    // Without Init nothing decodes, and LastPicture has no pixels.
    EXPECT_EQ(DecodeFrame(d, key), Result::Error);
    EXPECT_EQ(d.LastPicture().bgr, nullptr);

    ASSERT_TRUE(InitFor(d, *s_Small));
    ASSERT_EQ(DecodeFrame(d, key), Result::Picture);
    EXPECT_EQ(d.FramesDecoded(), 1u);
    // Reset returns the decoder to its state before Init: uninitialised, with no picture and
    // counters at zero.
    d.Reset();
    EXPECT_FALSE(d.IsInitialised());
    EXPECT_EQ(d.LastPicture().bgr, nullptr);
    EXPECT_EQ(d.LastPicture().width, 0);
    EXPECT_EQ(d.FramesDecoded(), 0u);
    EXPECT_EQ(DecodeFrame(d, key), Result::Error);
    d.Reset();  // twice is harmless
}

TEST_F(VideoDecoderTest, ReinitSwitchesStreams) {
    VideoDecoder d;
    // An output size set before Init is kept through Init.
    ASSERT_TRUE(d.SetOutputSize(200, 100));
    ASSERT_TRUE(InitFor(d, *s_Small));
    ASSERT_EQ(DecodeAll(d, *s_Small).size(), 30u);
    EXPECT_EQ(d.LastPicture().width, 200);

    // Init on a decoder in use starts over with the new stream; the pane's size stays.
    ASSERT_TRUE(InitFor(d, *s_Large));
    EXPECT_EQ(d.FramesDecoded(), 0u);
    const std::vector<Image> pictures = DecodeAll(d, *s_Large);
    ASSERT_EQ(pictures.size(), 30u);
    EXPECT_EQ(pictures.back().width, 200);
    EXPECT_EQ(pictures.back().height, 100);

    // After Reset and SetOutputSize(0, 0), the pictures follow the stream's own 640x360 size
    // again.
    d.Reset();
    ASSERT_TRUE(d.SetOutputSize(0, 0));
    ASSERT_TRUE(InitFor(d, *s_Large));
    ASSERT_EQ(DecodeFrame(d, s_Large->frames[0]), Result::Picture);
    EXPECT_EQ(d.LastPicture().width, 640);
}

}  // namespace
}  // namespace ovidra::session
