/*
 * Parses the camera's fixed 14-digit start time and turns a play position into a time of day. It
 * adds the position's hours, minutes and seconds to the start, carrying each overflow upward. The
 * transport moves clamp to 0 and to the recording's length.
 */
#include "playback/play_time.h"

#include <algorithm>
#include <cstdio>

namespace ovidra::playback {
namespace {

// Reads the digits at `at` and `at + 1`, which the caller keeps in range; out is written even when
// the value fails the range check.
bool TwoDigitField(std::string_view text, std::size_t at, int low, int high, int& out) {
    const char a = text[at], b = text[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return false;
    out = (a - '0') * 10 + (b - '0');
    return out >= low && out <= high;
}

}  // namespace

bool ParseInitTime(std::string_view text, StartTime& out) {
    // The length check comes first, so every field read below stays inside the text.
    if (text.size() != 14) return false;
    StartTime t;
    for (std::size_t i = 0; i < 4; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        t.year = t.year * 10 + (text[i] - '0');
    }
    // The day is checked only against 1 .. 31, not against its month.
    if (!TwoDigitField(text, 4, 1, 12, t.month) || !TwoDigitField(text, 6, 1, 31, t.day) ||
        !TwoDigitField(text, 8, 0, 23, t.hour) || !TwoDigitField(text, 10, 0, 59, t.minute) ||
        !TwoDigitField(text, 12, 0, 59, t.second))
        return false;
    out = t;
    return true;
}

std::string PlayTimeText(const StartTime& start, int position_s) {
    // Example: start 23:59:30, position 45 s: s = 45 + 30 = 75 becomes 15 with m 1; m = 1 + 59 =
    // 60 becomes 0 with h 1; h = 1 + 23 = 24 becomes 0, giving "00:00:15".
    const int p = std::clamp(position_s, 0, kMaxPlaybackGapS);
    int h = p / 3600;
    int m = (p - 3600 * h) / 60;
    int s = p - 3600 * h - 60 * m;
    s += start.second;
    if (s > 59) {
        s -= 60;
        m += 1;
    }
    m += start.minute;
    if (m > 59) {
        m -= 60;
        h += 1;
    }
    h += start.hour;
    // A day's position plus a start hour can pass midnight once at most,
    // except at the very end of a day-long recording.
    while (h > 23) h -= 24;
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", h, m, s);
    return text;
}

int ForwardPosition(int position_s, int gap_s) {
    return std::min(position_s + kSkipSeconds, std::max(gap_s, 0));
}

int BackwardPosition(int position_s) {
    return std::max(position_s - kSkipSeconds, 0);
}

int LineStepPosition(int slider_position, bool forward, int gap_s) {
    return forward ? std::min(slider_position + kLineStepExtraS, std::max(gap_s, 0))
                   : std::max(slider_position - kLineStepExtraS, 0);
}

}  // namespace ovidra::playback
