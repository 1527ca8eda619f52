// The stand-in cameras' H.264 source: stream shape (parameter sets, key
// frames, start codes, limits) and the synthetic picture before encoding.
// Decoding the stream back is covered by the client decoder's tests.
#include "sim/h264_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovidra::sim {
namespace {

// The frame rate is left at its default; the tests below read it as 25 fps, which is why frames
// are 40 ms apart.
SyntheticOptions SmallOptions(std::string label = "CAM ONE") {
    SyntheticOptions o;
    o.label = std::move(label);
    o.width = 320;
    o.height = 180;
    o.frames = 30;
    o.gop = 10;
    o.bit_rate = 300000;
    o.caption = SyntheticOptions::Caption::BottomLeft;  // as the cameras draw it
    return o;
}

// `types` lists each NAL unit type in stream order; `every_start_code_four_bytes` turns false on
// the first 00 00 01 not preceded by a zero byte.
struct NalScan {
    std::vector<int> types;
    bool every_start_code_four_bytes = true;
    bool starts_with_start_code = false;
};

// Finds each 00 00 01 and takes the low five bits of the next byte as the NAL type; e.g. 00 00 00
// 01 65 gives type 5 and counts as a four-byte start code. A start code with no byte after it is
// not counted, and `i += 2` together with the loop's increment resumes the scan after the 01.
NalScan ScanAnnexB(const std::vector<uint8_t>& d) {
    NalScan scan;
    // Needs at least one byte after the first start code, hence more than four bytes.
    scan.starts_with_start_code = d.size() > 4 && d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 1;
    for (std::size_t i = 0; i + 3 < d.size(); ++i) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            if (i == 0 || d[i - 1] != 0) scan.every_start_code_four_bytes = false;
            scan.types.push_back(d[i + 3] & 0x1F);
            i += 2;
        }
    }
    return scan;
}

TEST(SimH264Stream, ParameterSetsFramesAndKeyFlags) {
    const SyntheticOptions o = SmallOptions();
    EncodedStream s;
    ASSERT_TRUE(EncodeSyntheticStream(o, s));
    EXPECT_EQ(s.width, 320);
    EXPECT_EQ(s.height, 180);
    // 1000 ms over the 25 fps default gives 40 ms.
    EXPECT_EQ(s.time_gap_ms, 40);
    EXPECT_EQ(s.bit_rate, 300000);

    // Raw parameter sets: NAL header first, no start code, baseline profile.
    ASSERT_GE(s.sps.size(), 4u);
    ASSERT_GE(s.pps.size(), 2u);
    // NAL type 7 is a sequence parameter set, 8 a picture parameter set.
    EXPECT_EQ(s.sps[0] & 0x1F, 7);
    EXPECT_EQ(s.pps[0] & 0x1F, 8);
    EXPECT_EQ(s.sps[1], 66);  // profile_idc: baseline
    EXPECT_LE(s.sps.size(), MAX_PARAMETER_SET_BYTES);
    EXPECT_LE(s.pps.size(), MAX_PARAMETER_SET_BYTES);
    EXPECT_NE(s.sps.back(), 0) << "trailing zero bytes belong to the start code";

    ASSERT_EQ(s.frames.size(), 30u);
    for (std::size_t i = 0; i < s.frames.size(); ++i) {
        const EncodedFrame& f = s.frames[i];
        SCOPED_TRACE(i);
        // With a gop of 10, frames 0, 10 and 20 are the key frames of 30.
        EXPECT_EQ(f.key, i % 10 == 0);
        // Frame i is stamped at i times 40 ms, e.g. frame 29 at 1160 ms.
        EXPECT_EQ(f.timestamp_ms, i * 40);
        EXPECT_LE(f.data.size(), MAX_ENCODED_FRAME_BYTES);
        const NalScan scan = ScanAnnexB(f.data);
        EXPECT_TRUE(scan.starts_with_start_code);
        EXPECT_TRUE(scan.every_start_code_four_bytes);
        ASSERT_FALSE(scan.types.empty());
        for (int type : scan.types) EXPECT_EQ(type, f.key ? 5 : 1) << "only slices, IDR on keys";
    }
}

// Each case changes one option of a valid two-frame base, so a refusal can come only from that
// change.
TEST(SimH264Stream, RefusesOptionsOutOfRange) {
    struct Case {
        const char* name;
        void (*change)(SyntheticOptions&);
    };
    const Case cases[] = {
        {"odd width", [](SyntheticOptions& o) { o.width = 321; }},
        {"odd height", [](SyntheticOptions& o) { o.height = 181; }},
        {"zero width", [](SyntheticOptions& o) { o.width = 0; }},
        {"negative height", [](SyntheticOptions& o) { o.height = -180; }},
        {"width above 4096", [](SyntheticOptions& o) { o.width = 4098; }},
        {"zero fps", [](SyntheticOptions& o) { o.fps = 0; }},
        {"fps above 120", [](SyntheticOptions& o) { o.fps = 121; }},
        {"zero gop", [](SyntheticOptions& o) { o.gop = 0; }},
        {"no frames", [](SyntheticOptions& o) { o.frames = 0; }},
        {"tiny bit rate", [](SyntheticOptions& o) { o.bit_rate = 0; }},
    };
    // Two frames keep each encode short; with the base options valid, the base alone would
    // succeed.
    for (const Case& c : cases) {
        SyntheticOptions o = SmallOptions();
        o.frames = 2;
        c.change(o);
        EncodedStream s;
        EXPECT_FALSE(EncodeSyntheticStream(o, s)) << c.name;
    }
}

TEST(SimH264Stream, RefusesFramesBeyondTheDeviceSlot) {
    // At 50 Mbit/s the full-HD key frame needs several device slots; the same
    // picture at a camera's rate fits.
    SyntheticOptions o = SmallOptions();
    o.width = 1920;
    o.height = 1080;
    o.frames = 1;
    o.bit_rate = 50000000;
    EncodedStream s;
    EXPECT_FALSE(EncodeSyntheticStream(o, s));
    // The same full-HD key frame at 2 Mbit/s must fit one slot.
    o.bit_rate = 2000000;
    ASSERT_TRUE(EncodeSyntheticStream(o, s));
    ASSERT_EQ(s.frames.size(), 1u);
    EXPECT_LE(s.frames[0].data.size(), MAX_ENCODED_FRAME_BYTES);
}

// One rendered picture in its three planes.
struct Yuv {
    // Planes in 4:2:0 layout: U and V are each a quarter of the Y size, with row strides `width`
    // and `width / 2`.
    int width, height;
    std::vector<uint8_t> y, u, v;
    explicit Yuv(const SyntheticOptions& o, int frame)
        : width(o.width),
          height(o.height),
          y(static_cast<std::size_t>(o.width) * o.height),
          u(y.size() / 4),
          v(y.size() / 4) {
        RenderSyntheticFrame(o, frame, y.data(), width, u.data(), width / 2, v.data(), width / 2);
    }
    uint8_t Y(int x, int row) const { return y[static_cast<std::size_t>(row) * width + x]; }
    // `row * width / 2` equals `row * (width / 2)` because widths are even; at width 320 the
    // chroma stride is 160.
    uint8_t U(int x, int row) const { return u[static_cast<std::size_t>(row) * width / 2 + x]; }
};

TEST(SimH264Picture, BarSweepsAcrossAboveTheTextBox) {
    const SyntheticOptions o = SmallOptions();
    const TextBox box = SyntheticTextBox(o);
    const int bar_w = SyntheticBarWidth(o);
    // The check below looks at both neighbours of the bar, so the bar must be at least two pixels
    // wide.
    ASSERT_GE(bar_w, 2);
    int previous_x = -1;
    for (int frame : {0, 1, 7, 29}) {
        SCOPED_TRACE(frame);
        const int bar_x = SyntheticBarX(o, frame);
        ASSERT_GE(bar_x, 0);
        ASSERT_LE(bar_x + bar_w, o.width);
        // Frames 0, 1, 7 and 29 must each place the bar at a different x.
        EXPECT_NE(bar_x, previous_x);
        previous_x = bar_x;
        const Yuv pic(o, frame);
        for (int row = 0; row < box.y; row += 7) {
            // Luma 235 is video-range white; every seventh row above the text box is solid white
            // across the bar.
            for (int x = bar_x; x < bar_x + bar_w; ++x) ASSERT_EQ(pic.Y(x, row), 235);
            // The scene never reaches the bar's white.
            if (bar_x > 0) {
                EXPECT_LT(pic.Y(bar_x - 1, row), 235);
            }
            if (bar_x + bar_w < o.width) {
                EXPECT_LT(pic.Y(bar_x + bar_w, row), 235);
            }
        }
    }
}

TEST(SimH264Picture, PanMovesTheVisibleWindowOverTheScene) {
    SyntheticOptions base = SmallOptions();
    SyntheticOptions panned = base;
    panned.pan_x = 64;
    panned.pan_y = 32;
    const Yuv a(base, 3), b(panned, 3);
    const TextBox box = SyntheticTextBox(base);
    const int bar_x = SyntheticBarX(base, 3), bar_w = SyntheticBarWidth(base);
    // The bar and the text box are drawn over the picture rather than panned with the scene, so
    // pixels under either are left out of the comparison.
    auto overlay = [&](int x, int y) {
        return (x >= bar_x && x < bar_x + bar_w) || (x < box.width && y >= box.y);
    };

    int compared = 0, moved = 0;
    // The panned picture at (x, y) must show the scene point (x + 64, y + 32) of the unpanned one.
    for (int y = 0; y + panned.pan_y < base.height; ++y) {
        for (int x = 0; x + panned.pan_x < base.width; ++x) {
            if (overlay(x, y) || overlay(x + panned.pan_x, y + panned.pan_y)) continue;
            ++compared;
            ASSERT_EQ(b.Y(x, y), a.Y(x + panned.pan_x, y + panned.pan_y)) << x << "," << y;
            if (b.Y(x, y) != a.Y(x, y)) ++moved;
        }
    }
    EXPECT_GT(compared, 10000);
    // More than half the compared pixels differ from the unpanned picture, so the pan really moves
    // the view.
    EXPECT_GT(moved, compared / 2);
    // Chroma follows the same window (half resolution).
    for (int cy = 1; cy < 70; cy += 5) {
        for (int cx = 0; cx < 100; cx += 3) {
            const int x = 2 * cx;
            if (overlay(x, 2 * cy) || overlay(x + 64, 2 * cy + 32)) continue;
            EXPECT_EQ(b.U(cx, cy), a.U(cx + 32, cy + 16));
        }
    }
}

TEST(SimH264Picture, LabelAndClockAreDrawnInTheTextBox) {
    const TextBox box = SyntheticTextBox(SmallOptions("AB"));
    ASSERT_GT(box.width, 0);
    ASSERT_GT(box.height, 0);
    // The box holds two text lines of equal height: the label in the upper half, the clock in the
    // lower.
    const int line_h = box.height / 2;
    auto lines_differ = [&](const Yuv& p, const Yuv& q, int first_row, int end_row) {
        for (int row = box.y + first_row; row < box.y + end_row; ++row) {
            for (int x = 0; x < box.width; ++x) {
                if (p.Y(x, row) != q.Y(x, row)) return true;
            }
        }
        return false;
    };
    // Counts white glyph pixels in the box.
    auto glyph_pixels = [&](const Yuv& p) {
        int n = 0;
        for (int row = box.y; row < box.y + box.height; ++row) {
            for (int x = 0; x < box.width; ++x) n += p.Y(x, row) == 235;
        }
        return n;
    };

    const Yuv ab(SmallOptions("AB"), 0), xy(SmallOptions("XY"), 0);
    EXPECT_TRUE(lines_differ(ab, xy, 0, line_h)) << "labels";
    EXPECT_FALSE(lines_differ(ab, xy, line_h, box.height)) << "same clock";
    // The two letters light at least this many pixels, so an empty label is not mistaken for drawn
    // text.
    EXPECT_GT(glyph_pixels(ab), 40);

    const Yuv ab_next(SmallOptions("AB"), 1);
    EXPECT_FALSE(lines_differ(ab, ab_next, 0, line_h)) << "same label";
    EXPECT_TRUE(lines_differ(ab, ab_next, line_h, box.height)) << "clock ticks";

    // Lower case shares the capitals; characters without a glyph are blanks.
    EXPECT_FALSE(lines_differ(ab, Yuv(SmallOptions("ab"), 0), 0, box.height));
    // A character with no glyph (0x7f) draws the same as a space.
    EXPECT_FALSE(
        lines_differ(Yuv(SmallOptions("A "), 0), Yuv(SmallOptions("A\x7f"), 0), 0, box.height));
    const Yuv blank(SmallOptions(""), 0);
    // An empty label still shows the clock, so it has some glyph pixels, but fewer than "AB" with
    // the same clock.
    EXPECT_LT(glyph_pixels(blank), glyph_pixels(ab));
}

TEST(SimH264Picture, LongLabelIsClippedToThePicture) {
    // 400 wide letters would run far past the 320-pixel picture.
    const SyntheticOptions o = SmallOptions(std::string(400, 'W'));
    const TextBox box = SyntheticTextBox(o);
    EXPECT_EQ(box.width, o.width);
    const Yuv pic(o, 0);  // drawing must stay inside the planes (ASan build)
    // Luma 16 is video-range black, the box background, still present in the last column of the
    // last row.
    EXPECT_EQ(pic.Y(o.width - 1, o.height - 1), 16) << "box background up to the right edge";
    EXPECT_NE(pic.Y(o.width - 1, box.y - 1), 16) << "scene above the box";
}

// The box geometry must not depend on `first_frame`, so a later piece of the loop draws the box in
// the same place and size.
TEST(SimH264Picture, TextBoxSitsInItsCornerAndKeepsItsSizeAlongALoop) {
    SyntheticOptions o = SmallOptions();
    o.caption = SyntheticOptions::Caption::TopLeft;
    const TextBox top = SyntheticTextBox(o);
    EXPECT_EQ(top.x, 0);
    EXPECT_EQ(top.y, 0);
    o.caption = SyntheticOptions::Caption::BottomLeft;
    const TextBox first = SyntheticTextBox(o);
    EXPECT_EQ(first.x, 0);
    EXPECT_EQ(first.y + first.height, o.height);
    // The bottom caption's box starts below the middle of the picture.
    EXPECT_GT(first.y, o.height / 2) << "clear of the top-left corner";
    EXPECT_EQ(first.width, top.width);
    EXPECT_EQ(first.height, top.height);
    o.first_frame = 9000;
    const TextBox later = SyntheticTextBox(o);
    EXPECT_EQ(later.y, first.y);
    EXPECT_EQ(later.width, first.width);
    EXPECT_EQ(later.height, first.height);
}

TEST(SimH264Stream, APieceOfALoopContinuesThePictureFromItsFirstFrame) {
    SyntheticOptions o = SmallOptions();
    o.frames = 12;
    o.first_frame = 60;  // a multiple of the gop
    EncodedStream piece;
    ASSERT_TRUE(EncodeSyntheticStream(o, piece));
    ASSERT_EQ(piece.frames.size(), 12u);
    for (std::size_t i = 0; i < piece.frames.size(); ++i) {
        SCOPED_TRACE(i);
        // Stamps continue the loop's time: piece frame i is loop frame 60 + i, e.g. i = 0 gives
        // 2400 ms.
        EXPECT_EQ(piece.frames[i].timestamp_ms, (60 + i) * 1000 / 25);
        // Key flags follow the piece's own index; with 60 a multiple of 10 this lines up with the
        // loop's key frames.
        EXPECT_EQ(piece.frames[i].key, i % 10 == 0);
    }
    // Its first picture is frame 60 of the loop, not frame 0.
    const Yuv sixty(o, 60), zero(o, 0);
    const int bar_x = SyntheticBarX(o, 60);
    EXPECT_NE(bar_x, SyntheticBarX(o, 0));
    // Row 0 is above the bottom-left text box, so the bar's white shows there in frame 60 and not
    // in frame 0.
    EXPECT_EQ(sixty.Y(bar_x, 0), 235);
    EXPECT_NE(zero.Y(bar_x, 0), 235);
    o.first_frame = -1;
    // A negative starting frame is refused.
    EXPECT_FALSE(EncodeSyntheticStream(o, piece));
}

TEST(SimH264Picture, ClockShowsStreamTimeAndFrame) {
    const SyntheticOptions o = SmallOptions();  // 25 fps
    EXPECT_EQ(SyntheticClockText(o, 0), "00:00:00.00 #0");
    // 31 frames at 25 fps is 1.24 s, shown to hundredths with the frame number after it.
    EXPECT_EQ(SyntheticClockText(o, 31), "00:00:01.24 #31");
    // 90000 frames at 25 fps is 3600 s, one hour.
    EXPECT_EQ(SyntheticClockText(o, 90000), "01:00:00.00 #90000");
}

}  // namespace
}  // namespace ovidra::sim
