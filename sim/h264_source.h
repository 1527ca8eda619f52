// H.264 video for the stand-in cameras: a synthetic moving picture (gradient
// scene, a bar sweeping across, the camera's name and a clock) encoded once
// with libx264 through libavcodec. Callers cache the result and send the same
// frames to every client, so encoding never runs per client. A long loop is
// encoded in pieces: each piece continues the picture from `first_frame`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ovidra::sim {

// A device frame slot holds this much; a bigger encoded frame is refused.
inline constexpr std::size_t MAX_ENCODED_FRAME_BYTES = 307200;
// The client keeps each parameter set in a field of this many bytes.
inline constexpr std::size_t MAX_PARAMETER_SET_BYTES = 59;

struct SyntheticOptions {
    std::string label;  // drawn in upper case; characters without a glyph show as blanks
    int width = 640, height = 360, fps = 25, bit_rate = 480000, gop = 25, frames = 100;
    // The first frame's index in the loop: the picture, the clock and the
    // timestamps go on from there. The stream still starts with a key frame.
    int first_frame = 0;
    // Offset of the visible window into the scene, which extends without
    // bound in every direction; pan/tilt steps move it.
    int pan_x = 0, pan_y = 0;
    // Where the label and clock sit. The cameras put them at the bottom, clear
    // of the caption the client draws over the top-left corner of a pane.
    enum class Caption { TopLeft, BottomLeft } caption = Caption::TopLeft;
    // With the loop filter, as real cameras encode (the fastest preset leaves it out).
    bool deblock = false;
};

struct EncodedFrame {
    std::vector<uint8_t> data;  // slice NAL units, each behind 00 00 00 01; no SPS/PPS
    bool key = false;           // an IDR picture
    uint32_t timestamp_ms = 0;  // frame index in the loop × 1000 / fps
};

struct EncodedStream {
    int width = 0, height = 0, time_gap_ms = 0, bit_rate = 0;
    std::vector<uint8_t> sps, pps;  // raw parameter sets, NAL header byte first, no start code
    std::vector<EncodedFrame> frames;
};

// Fails (false, `out` unspecified) on options out of range (odd or
// non-positive sizes, sizes above 4096, fps outside 1..120, gop or frames below 1,
// bit_rate below 10000, a negative first_frame), when libx264 is missing, when
// the SPS or PPS exceeds MAX_PARAMETER_SET_BYTES, or when a frame exceeds
// MAX_ENCODED_FRAME_BYTES.
bool EncodeSyntheticStream(const SyntheticOptions& options, EncodedStream& out);

// Where the picture's features are, so tests can look for them after decoding.
// The bar spans the full height in white (Y 235); its left edge at `frame`:
int SyntheticBarX(const SyntheticOptions& options, int frame);
int SyntheticBarWidth(const SyntheticOptions& options);
// The text box (black, white glyphs) sits in the corner `caption` names; two
// lines: the label, then the stream clock "HH:MM:SS.CC #FRAME". Its size is
// the same for every piece of a loop up to 100000 frames.
struct TextBox {
    int x = 0, y = 0, width = 0, height = 0;
};
TextBox SyntheticTextBox(const SyntheticOptions& options);
std::string SyntheticClockText(const SyntheticOptions& options, int frame);

// Reads the clock line back from a decoded picture of the stream (24-bit,
// B, G, R, rows top first, at the stream's size): the glyphs that match
// best, "?" for a cell that matches none, trailing blanks removed.
std::string ReadSyntheticClockText(const SyntheticOptions& options, const uint8_t* bgr,
                                   int stride);

// Draws frame `frame` (its index in the loop) into YUV 4:2:0 planes (limited range), exactly what
// the encoder receives.
void RenderSyntheticFrame(const SyntheticOptions& options, int frame, uint8_t* y, int y_stride,
                          uint8_t* u, int u_stride, uint8_t* v, int v_stride);

}  // namespace ovidra::sim
