// The play position of a recording and the times shown for it: the start
// time the camera names ("playback-initTime"), the wall-clock text of a
// position, and the moves of the transport buttons and the slider.
#pragma once

#include <string>
#include <string_view>

namespace ovidra::playback {

// Longest recording a camera may announce (playbackGap), in seconds: a day,
// so every time text stays a time of day.
inline constexpr int kMaxPlaybackGapS = 24 * 3600;
inline constexpr int kSkipSeconds = 10;      // fast forward and backward
inline constexpr int kLineStepExtraS = 9;    // a slider line step moves this much further
inline constexpr int kSliderPageSeconds = 60;

struct StartTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// 14 digits: year (4), month, day, hour, minute, second (2 each). False for
// anything else, or a field out of its calendar range.
bool ParseInitTime(std::string_view text, StartTime& out);

// The time of day `position_s` seconds after `start`, "%02d:%02d:%02d".
// Positions outside 0 .. kMaxPlaybackGapS are clamped to it.
std::string PlayTimeText(const StartTime& start, int position_s);

// The transport's moves, each kept within 0 .. gap.
int ForwardPosition(int position_s, int gap_s);   // + 10 s
int BackwardPosition(int position_s);             // - 10 s
// After the slider itself moved one line (one second) to `slider_position`:
// a further 9 s the same way.
int LineStepPosition(int slider_position, bool forward, int gap_s);

}  // namespace ovidra::playback
