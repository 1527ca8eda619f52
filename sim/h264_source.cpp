/*
 * Draws a synthetic YUV 4:2:0 picture and encodes a run of such pictures with libx264 through
 * libavcodec, splitting the output into parameter sets and per-frame slice data. The picture has
 * three layers: a scene shifted by the pan offset, a white bar that steps across each frame, and a
 * black box with the label and a clock line. EncodeSyntheticStream checks the options and sets up
 * the encoder, then takes SPS and PPS from its extradata. For each frame it renders with
 * RenderSyntheticFrame, sends the frame and collects packets through DrainPackets. SyntheticBarX,
 * SyntheticBarWidth, SyntheticTextBox and SyntheticClockText give the positions that both the
 * renderer and ReadSyntheticClockText use, and the reader matches cells against the same FONT
 * table.
 */
#include "sim/h264_source.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace ovidra::sim {
namespace {

// Each deleter passes the address of its own copy of the pointer, because the libav free functions
// take a pointer to the pointer.
struct CodecContextDeleter {
    void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct FrameDeleter {
    void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// NAL unit type values, compared against the low five bits of a NAL header byte.
constexpr int NAL_SPS = 7;
constexpr int NAL_PPS = 8;
// The four-byte Annex B start code that AppendNal writes in front of every kept NAL unit.
constexpr uint8_t START_CODE[4] = {0, 0, 0, 1};

// ---- the 5×7 font: seven rows, bit 4 is the leftmost column ----

struct Glyph {
    char ch;
    // Each byte holds one row's five columns in its low bits. Column col is lit when bit GLYPH_W -
    // 1 - col is set, the test used by both DrawText and ReadSyntheticClockText.
    std::array<uint8_t, 7> rows;
};

// Searched linearly. Because ReadSyntheticClockText keeps only a strictly better match, the
// earlier entry wins when two glyphs are equally close.
constexpr Glyph FONT[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}},
    {'#', {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}},
    {'/', {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}},
};

const Glyph* FindGlyph(char ch) {
    // Lower case folds to upper case, so a lower-case label shows as upper-case glyphs.
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    for (const Glyph& g : FONT) {
        if (g.ch == ch) return &g;
    }
    return nullptr;  // space and anything unknown
}

constexpr int GLYPH_W = 5, GLYPH_H = 7;
// The lowest frame number used to size the text box, so the clock line always reserves room for a
// five-digit frame number.
constexpr int kSteadyClockFrames = 99999;
// A cell is a glyph plus one blank column, and a text line is the glyph height plus two blank
// rows. Both are multiplied by TextScale when drawn.
constexpr int CELL_W = GLYPH_W + 1, CELL_H = GLYPH_H + 2;

int TextScale(const SyntheticOptions& o) {
    // One font pixel per 180 picture rows, at least 1. For example, height 360 gives 2, so each
    // font pixel is a 2×2 block, and height 100 gives 1.
    return std::max(1, o.height / 180);
}

// Triangle wave of period `period`, 0 .. period / 2; smooth enough to stay
// cheap to encode and works for negative coordinates of a panned window.
int Triangle(int v, int period) {
    int m = v % period;
    // % keeps the sign of v, so a negative remainder is moved into 0..period-1 before folding.
    // With period 512, v = -10 gives m = 502 and the result is 10, the same as for v = 10, and v =
    // 300 gives 212.
    if (m < 0) m += period;
    return m < period / 2 ? m : period - m;
}

uint8_t SceneLuma(int sx, int sy) {
    // A faint grid every 64 scene pixels gives the pan something to move.
    if ((sx & 63) == 0 || (sy & 63) == 0) return 200;
    // & 63 also finds multiples of 64 for negative coordinates. Off the grid, Triangle(…, 512)
    // ranges over 0..256, so luma ranges over 32..160. For example, sx = 100 and sy = 40 give
    // Triangle(120) = 120, so the luma is 92.
    return static_cast<uint8_t>(32 + Triangle(sx + sy / 2, 512) / 2);
}

uint8_t SceneU(int sx) {
    // Triangle(sx, 1024) spans 0..512, so U spans 64..192. SceneV maps its 0..384 triangle the
    // same way, so V also spans 64..192.
    return static_cast<uint8_t>(128 + (Triangle(sx, 1024) - 256) / 4);
}
uint8_t SceneV(int sy) {
    return static_cast<uint8_t>(128 + (Triangle(sy, 768) - 192) / 3);
}

void FillRect(uint8_t* plane, int stride, int plane_w, int plane_h, int x, int y, int w, int h,
              uint8_t value) {
    // Clips the rectangle to the plane, so a rectangle partly outside fills only the overlap. The
    // x1 > x0 test stops memset from getting a negative length when the rectangle lies wholly left
    // or right of the plane.
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(plane_w, x + w), y1 = std::min(plane_h, y + h);
    for (int row = y0; row < y1; ++row) {
        if (x1 > x0) std::memset(plane + row * stride + x0, value, x1 - x0);
    }
}

void DrawText(const std::string& text, int x, int y, int scale, uint8_t* plane, int stride,
              int plane_w, int plane_h) {
    // Character i always takes cell i, and a character without a glyph is skipped but still uses
    // up its cell, so later text stays aligned. Every lit font bit becomes a scale×scale square of
    // luma 235 on the luma plane only.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const Glyph* g = FindGlyph(text[i]);
        if (g == nullptr) continue;
        const int gx = x + static_cast<int>(i) * CELL_W * scale;
        // Drawing stops at the first cell that starts beyond the right edge. A glyph that only
        // partly sticks out is clipped by FillRect.
        if (gx >= plane_w) break;
        for (int row = 0; row < GLYPH_H; ++row) {
            for (int col = 0; col < GLYPH_W; ++col) {
                if ((g->rows[row] >> (GLYPH_W - 1 - col)) & 1) {
                    FillRect(plane, stride, plane_w, plane_h, gx + col * scale, y + row * scale,
                             scale, scale, 235);
                }
            }
        }
    }
}

bool ValidOptions(const SyntheticOptions& o) {
    // The sizes must be even because the chroma planes are width/2 by height/2.
    return o.width > 0 && o.height > 0 && o.width % 2 == 0 && o.height % 2 == 0 &&
           o.width <= 4096 && o.height <= 4096 && o.fps >= 1 && o.fps <= 120 && o.gop >= 1 &&
           o.frames >= 1 && o.bit_rate >= 10000 && o.first_frame >= 0;
}

// Start offsets and ends of the NAL units in an Annex B byte stream.
struct NalSpan {
    // Points into the buffer given to SplitAnnexB, so a span is valid only while that packet or
    // extradata is alive.
    const uint8_t* data;
    std::size_t size;
};

// Scans for 00 00 01. A four-byte start code leaves its extra zero at the end of the previous
// unit, where close_nal removes it. For example, 00 00 00 01 X Y 00 00 01 Z W gives the units {X
// Y} and {Z W}. Bytes before the first start code are dropped.
std::vector<NalSpan> SplitAnnexB(const uint8_t* data, std::size_t size) {
    std::vector<NalSpan> nals;
    // start == SIZE_MAX means no start code has been seen yet, so close_nal records nothing.
    std::size_t i = 0, start = SIZE_MAX;
    auto close_nal = [&](std::size_t end) {
        if (start == SIZE_MAX) return;
        while (end > start && data[end - 1] == 0) --end;  // trailing_zero_8bits
        if (end > start) nals.push_back({data + start, end - start});
    };
    // i + 3 <= size keeps the three-byte check inside the buffer.
    while (i + 3 <= size) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            close_nal(i);
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    close_nal(size);
    return nals;
}

void AppendNal(std::vector<uint8_t>& out, const NalSpan& nal) {
    out.insert(out.end(), START_CODE, START_CODE + 4);
    out.insert(out.end(), nal.data, nal.data + nal.size);
}

// Moves every waiting packet into `out`; false on an encoder error or a frame
// the device slot could not hold.
bool DrainPackets(AVCodecContext* ctx, AVPacket* pkt, const SyntheticOptions& o,
                  EncodedStream& out) {
    // Loops until the encoder asks for more input (EAGAIN) or has been flushed (EOF). Each packet
    // becomes one EncodedFrame.
    for (;;) {
        const int ret = avcodec_receive_packet(ctx, pkt);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
        if (ret < 0) return false;
        EncodedFrame frame;
        for (const NalSpan& nal : SplitAnnexB(pkt->data, static_cast<std::size_t>(pkt->size))) {
            const int type = nal.data[0] & 0x1F;
            // Only slice types 1..5 are kept, and any other NAL type such as SPS or PPS is
            // dropped.
            if (type >= 1 && type <= 5) AppendNal(frame.data, nal);  // slices only
        }
        frame.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
        // pts is the piece-local frame number set in EncodeSyntheticStream, so the index continues
        // from first_frame. For example, first_frame 100, pts 3 and 25 fps give index 103 and 4120
        // ms.
        const int64_t index = o.first_frame + (pkt->pts == AV_NOPTS_VALUE ? 0 : pkt->pts);
        frame.timestamp_ms = static_cast<uint32_t>(index * 1000 / o.fps);
        // The slice bytes are already copied, so the packet is released here and can be reused for
        // the next receive.
        av_packet_unref(pkt);
        // A packet with no slice fails the whole encode, just as an oversized frame does.
        if (frame.data.empty() || frame.data.size() > MAX_ENCODED_FRAME_BYTES) return false;
        out.frames.push_back(std::move(frame));
    }
}

}  // namespace

int SyntheticBarWidth(const SyntheticOptions& o) {
    // A sixteenth of the width, at least 2, and rounded down to even so the chroma bar of bar_w /
    // 2 matches it. Width 640 gives 40, and width 20 gives 2.
    return std::max(2, o.width / 16) & ~1;
}

int SyntheticBarX(const SyntheticOptions& o, int frame) {
    // The bar moves step pixels per frame and wraps over the left-edge positions that keep it
    // inside the picture. At width 640 the step is 16 and the range is 601, so frame 40 gives 640
    // % 601 = 39. The 64-bit product avoids overflow for large frame numbers.
    const int step = std::max(2, o.width / 40);
    const int range = std::max(1, o.width - SyntheticBarWidth(o) + 1);
    return static_cast<int>((static_cast<int64_t>(frame) * step) % range);
}

std::string SyntheticClockText(const SyntheticOptions& o, int frame) {
    // Frame 1234 at 25 fps is 49360 ms, which gives "00:00:49.36 #1234". The hours field can grow
    // past two digits.
    const int64_t ms = static_cast<int64_t>(frame) * 1000 / std::max(1, o.fps);
    char text[64];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%02d #%d", static_cast<int>(ms / 3600000),
                  static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60),
                  static_cast<int>(ms / 10 % 100), frame);
    return text;
}

TextBox SyntheticTextBox(const SyntheticOptions& o) {
    const int scale = TextScale(o);
    // Wide enough for the longest clock text the stream will show, and never
    // narrower than five frame digits, so the pieces of a loop agree.
    const int64_t last_frame =
        std::max<int64_t>(int64_t{o.first_frame} + o.frames - 1, kSteadyClockFrames);
    const std::size_t chars = std::max(
        o.label.size(),
        SyntheticClockText(o, static_cast<int>(std::min<int64_t>(last_frame, INT32_MAX))).size());
    TextBox box;
    box.width = std::min<int64_t>(o.width, (static_cast<int64_t>(chars) * CELL_W + 2) * scale);
    box.height = std::min(o.height, (2 * CELL_H + 2) * scale);
    box.x = 0;
    // For BottomLeft at height 360, the box starts at y = 320.
    box.y = o.caption == SyntheticOptions::Caption::BottomLeft ? o.height - box.height : 0;
    return box;
}

// Samples the centre of each font pixel on the second text line. A sample counts as lit when B+G+R
// exceeds 384, which lies between the box's black and the glyphs' white. An empty string means the
// clock line would not fit in the picture height.
std::string ReadSyntheticClockText(const SyntheticOptions& o, const uint8_t* bgr, int stride) {
    const TextBox box = SyntheticTextBox(o);
    const int scale = TextScale(o);
    const int x0 = box.x + scale, y0 = box.y + scale + CELL_H * scale;
    if (y0 + GLYPH_H * scale > o.height) return {};
    auto lit = [&](int x, int y) {
        const uint8_t* px = bgr + static_cast<std::ptrdiff_t>(y) * stride + x * 3;
        return px[0] + px[1] + px[2] > 3 * 128;
    };
    std::string text;
    // Stops before a cell whose full glyph would cross the box's right edge.
    for (int gx = x0; gx + GLYPH_W * scale <= box.x + box.width; gx += CELL_W * scale) {
        std::array<uint8_t, GLYPH_H> rows{};
        bool any = false;
        for (int row = 0; row < GLYPH_H; ++row)
            for (int col = 0; col < GLYPH_W; ++col)
                if (lit(gx + col * scale + scale / 2, y0 + row * scale + scale / 2)) {
                    rows[row] |= static_cast<uint8_t>(1 << (GLYPH_W - 1 - col));
                    any = true;
                }
        // A cell with no lit sample reads as a space, and spaces at the end are trimmed below.
        if (!any) {
            text += ' ';
            continue;
        }
        char best = '?';
        // Only a glyph that differs in 3 pixels or fewer is accepted. The strict < keeps the
        // earlier table entry when two glyphs tie.
        int best_distance = 4;  // more differing pixels than this match nothing
        for (const Glyph& g : FONT) {
            int distance = 0;
            for (int row = 0; row < GLYPH_H; ++row)
                distance += __builtin_popcount(static_cast<unsigned>(g.rows[row] ^ rows[row]));
            if (distance < best_distance) {
                best_distance = distance;
                best = g.ch;
            }
        }
        text += best;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

void RenderSyntheticFrame(const SyntheticOptions& o, int frame, uint8_t* y_plane, int y_stride,
                          uint8_t* u_plane, int u_stride, uint8_t* v_plane, int v_stride) {
    // The scene depends only on position and pan, so only the bar and the clock change from frame
    // to frame.
    for (int y = 0; y < o.height; ++y) {
        uint8_t* row = y_plane + y * y_stride;
        for (int x = 0; x < o.width; ++x) row[x] = SceneLuma(x + o.pan_x, y + o.pan_y);
    }
    const int cw = o.width / 2, ch = o.height / 2;
    for (int y = 0; y < ch; ++y) {
        uint8_t* u_row = u_plane + y * u_stride;
        uint8_t* v_row = v_plane + y * v_stride;
        // V depends only on the row, so it is computed once per row. Chroma samples the scene at
        // even coordinates, 2x + pan.
        const uint8_t v = SceneV(2 * y + o.pan_y);
        for (int x = 0; x < cw; ++x) {
            u_row[x] = SceneU(2 * x + o.pan_x);
            v_row[x] = v;
        }
    }

    const int bar_x = SyntheticBarX(o, frame), bar_w = SyntheticBarWidth(o);
    // Chroma 128 is neutral, so the bar shows white.
    FillRect(y_plane, y_stride, o.width, o.height, bar_x, 0, bar_w, o.height, 235);
    FillRect(u_plane, u_stride, cw, ch, bar_x / 2, 0, bar_w / 2, ch, 128);
    FillRect(v_plane, v_stride, cw, ch, bar_x / 2, 0, bar_w / 2, ch, 128);

    // The box is drawn after the bar and covers it where they overlap, so the text stays readable.
    // Luma 16 with neutral chroma is black in limited range.
    const TextBox box = SyntheticTextBox(o);
    FillRect(y_plane, y_stride, o.width, o.height, box.x, box.y, box.width, box.height, 16);
    // (n + 1) / 2 still covers the last luma row or column when an edge is odd.
    FillRect(u_plane, u_stride, cw, ch, box.x / 2, box.y / 2, (box.width + 1) / 2,
             (box.height + 1) / 2, 128);
    FillRect(v_plane, v_stride, cw, ch, box.x / 2, box.y / 2, (box.width + 1) / 2,
             (box.height + 1) / 2, 128);
    const int scale = TextScale(o);
    DrawText(o.label, box.x + scale, box.y + scale, scale, y_plane, y_stride, o.width, o.height);
    DrawText(SyntheticClockText(o, frame), box.x + scale, box.y + scale + CELL_H * scale, scale,
             y_plane, y_stride, o.width, o.height);
}

bool EncodeSyntheticStream(const SyntheticOptions& o, EncodedStream& out) {
    // Cleared first, so no data from an earlier call remains. After a failure it may hold part of
    // this call's output.
    out = EncodedStream{};
    if (!ValidOptions(o)) return false;
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr || codec->id != AV_CODEC_ID_H264) return false;

    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    FramePtr frame(av_frame_alloc());
    PacketPtr pkt(av_packet_alloc());
    if (!ctx || !frame || !pkt) return false;

    ctx->width = o.width;
    ctx->height = o.height;
    // A time base of 1/fps makes pts count frames, which DrainPackets relies on.
    ctx->time_base = AVRational{1, o.fps};
    ctx->framerate = AVRational{o.fps, 1};
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->bit_rate = o.bit_rate;
    // A one-second buffer at the target rate keeps key frames well below a
    // device slot.
    ctx->rc_max_rate = o.bit_rate;
    ctx->rc_buffer_size = o.bit_rate;
    ctx->gop_size = o.gop;
    ctx->keyint_min = o.gop;
    // With no B-frames, packets come out in input order and each pts matches its frame.
    ctx->max_b_frames = 0;
    ctx->thread_count = 1;  // one slice per picture, same bytes on every run
    // The global-header flag puts SPS and PPS into extradata when the codec opens, which is read
    // below. repeat-headers=0 keeps them out of the packets.
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    void* priv = ctx->priv_data;
    // A failure to set any option fails the whole encode.
    if (av_opt_set(priv, "preset", "ultrafast", 0) < 0 ||
        av_opt_set(priv, "tune", "zerolatency", 0) < 0 ||
        av_opt_set(priv, "profile", "baseline", 0) < 0 ||
        av_opt_set(priv, "x264-params",
                   o.deblock ? "scenecut=0:repeat-headers=0:log=1:deblock=1"
                             : "scenecut=0:repeat-headers=0:log=1",
                   0) < 0 ||
        av_opt_set_int(priv, "forced-idr", 1, 0) < 0) {
        return false;
    }
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return false;

    // Only the first SPS and the first PPS are kept, and any later ones are ignored.
    for (const NalSpan& nal :
         SplitAnnexB(ctx->extradata, static_cast<std::size_t>(ctx->extradata_size))) {
        const int type = nal.data[0] & 0x1F;
        if (type == NAL_SPS && out.sps.empty()) out.sps.assign(nal.data, nal.data + nal.size);
        if (type == NAL_PPS && out.pps.empty()) out.pps.assign(nal.data, nal.data + nal.size);
    }
    if (out.sps.empty() || out.pps.empty() || out.sps.size() > MAX_PARAMETER_SET_BYTES ||
        out.pps.size() > MAX_PARAMETER_SET_BYTES) {
        return false;
    }

    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = o.width;
    frame->height = o.height;
    // Allocated once and reused. av_frame_make_writable runs on every frame because the encoder
    // may still reference the previous frame's buffer.
    if (av_frame_get_buffer(frame.get(), 0) < 0) return false;

    out.frames.reserve(static_cast<std::size_t>(o.frames));
    for (int i = 0; i < o.frames; ++i) {
        if (av_frame_make_writable(frame.get()) < 0) return false;
        const int index = o.first_frame + i;
        RenderSyntheticFrame(o, index, frame->data[0], frame->linesize[0], frame->data[1],
                             frame->linesize[1], frame->data[2], frame->linesize[2]);
        frame->pts = i;
        // Key frames follow the loop index, not the piece index. With gop 25 and first_frame 30,
        // frames i = 20 and 45 (indices 50 and 75) are forced to I. forced-idr makes those IDR
        // pictures, and NONE lets the encoder choose.
        frame->pict_type = index % o.gop == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (avcodec_send_frame(ctx.get(), frame.get()) < 0) return false;
        if (!DrainPackets(ctx.get(), pkt.get(), o, out)) return false;
    }
    // A null frame flushes the encoder, and the second drain collects the delayed packets.
    if (avcodec_send_frame(ctx.get(), nullptr) < 0) return false;
    if (!DrainPackets(ctx.get(), pkt.get(), o, out)) return false;
    // Each input frame must have produced exactly one packet.
    if (out.frames.size() != static_cast<std::size_t>(o.frames)) return false;

    out.width = o.width;
    out.height = o.height;
    // Integer milliseconds, so 25 fps gives 40 and 30 fps gives 33.
    out.time_gap_ms = 1000 / o.fps;
    out.bit_rate = o.bit_rate;
    return true;
}

}  // namespace ovidra::sim
