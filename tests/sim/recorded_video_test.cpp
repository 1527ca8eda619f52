// The stand-in cameras' Micro-SD recordings: the request date they read, and
// video whose burnt-in clock, decoded, shows the time of day it stands for.
#include "sim/recorded_video.h"

#include <gtest/gtest.h>

#include <string>

#include "session/video_decoder.h"
#include "sim/camera_playback.h"
#include "sim/h264_source.h"

namespace ovidra::sim {
namespace {

// 5 fps with the clock drawn bottom left. ClockAt passes this same recipe to
// ReadSyntheticClockText so it knows where the caption is.
SyntheticOptions Picture() {
    SyntheticOptions o;
    o.label = "SD CARD";
    o.width = 640;
    o.height = 360;
    o.fps = 5;
    o.bit_rate = 400000;
    o.caption = SyntheticOptions::Caption::BottomLeft;
    return o;
}

// Decodes the chunk from its first frame up to `index` and reads the clock.
std::string ClockAt(const EncodedStream& chunk, std::size_t index) {
    // Inter frames depend on those before them, so the chunk is decoded from frame 0 through index
    // and the last converted picture is read. Failures return a text that cannot match a clock
    // prefix.
    session::VideoDecoder decoder;
    const std::string start_code("\0\0\0\1", 4);
    if (!decoder.Init(start_code + std::string(chunk.sps.begin(), chunk.sps.end()),
                      start_code + std::string(chunk.pps.begin(), chunk.pps.end()), chunk.width,
                      chunk.height))
        return "(no decoder)";
    for (std::size_t i = 0; i <= index && i < chunk.frames.size(); ++i)
        decoder.Decode(chunk.frames[i].data.data(), chunk.frames[i].data.size());
    if (!decoder.ConvertLast()) return "(no picture)";
    const session::Picture& picture = decoder.LastPicture();
    return ReadSyntheticClockText(Picture(), picture.bgr, picture.stride);
}

TEST(SimRecordedVideo, EachSecondShowsItsTimeOfDayFromAKeyFrame) {
    // 25 frames per chunk at 5 fps makes 5-second chunks. 08:30:17 is 30617 s, and 30617 mod 5 =
    // 2, so the second starts at frame 2*5 = 10, which must be a key frame. Three frames later, at
    // 200 ms each, the clock reads .60.
    RecordedVideo video(Picture(), 5);
    const int second = 8 * 3600 + 30 * 60 + 17;  // 08:30:17, 2 s into its chunk
    const auto chunk = video.WaitFor(second, 60000);
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->frames.size(), 25u);
    const int first = video.FrameInChunk(second);
    EXPECT_EQ(first, 10);
    EXPECT_TRUE(chunk->frames[static_cast<std::size_t>(first)].key);
    EXPECT_FALSE(chunk->frames[static_cast<std::size_t>(first) + 1].key);
    EXPECT_EQ(ClockAt(*chunk, static_cast<std::size_t>(first)).substr(0, 11), "08:30:17.00");
    EXPECT_EQ(ClockAt(*chunk, static_cast<std::size_t>(first) + 3).substr(0, 11), "08:30:17.60");
    EXPECT_EQ(video.TimeGapMs(), 200);
}

TEST(SimRecordedVideo, ChunksAreSharedAndTheOldestForgotten) {
    // The third argument keeps 2 chunks. Seconds 100 and 102 share chunk 20, while 105 and 110 are
    // chunks 21 and 22, so chunk 20 is dropped and re-encoded. A day plus 110 maps back to chunk
    // 22, which is still kept.
    RecordedVideo video(Picture(), 5, 2);
    ASSERT_TRUE(video.WaitFor(100, 60000));
    ASSERT_TRUE(video.WaitFor(102, 60000));  // the same chunk
    EXPECT_EQ(video.Encoded(), 1);
    ASSERT_TRUE(video.WaitFor(105, 60000));
    ASSERT_TRUE(video.WaitFor(110, 60000));
    EXPECT_EQ(video.Encoded(), 3);
    // Two are kept: the first was forgotten and is made again.
    ASSERT_TRUE(video.WaitFor(100, 60000));
    EXPECT_EQ(video.Encoded(), 4);
    // A day wraps around.
    ASSERT_TRUE(video.WaitFor(SECONDS_PER_DAY + 110, 60000));
    EXPECT_EQ(video.Encoded(), 4);
}

TEST(SimRecordedVideo, RequestDates) {
    struct Case {
        const char* text;
        bool ok;
        RecordingHour hour;
    };
    // The year is every digit before the last four (987 in the second case), followed by two-digit
    // month and day, a dash, and a two-digit hour from 00 to 23. Month 13, day 00, a one-digit
    // hour, a missing or misplaced dash, a letter or a leading sign are all rejected.
    const Case cases[] = {
        {"20140506-08", true, {2014, 5, 6, 8}},
        {"9870102-23", true, {987, 1, 2, 23}},
        {"20140506-8", false, {}},
        {"20140506-24", false, {}},
        {"20141306-08", false, {}},
        {"20140500-08", false, {}},
        {"2014050608", false, {}},
        {"201405-06-08", false, {}},
        {"2014a506-08", false, {}},
        {"-0140506-08", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RecordingHour hour;
        EXPECT_EQ(ParseRequestDate(c.text, hour), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(hour.year, c.hour.year);
        EXPECT_EQ(hour.month, c.hour.month);
        EXPECT_EQ(hour.day, c.hour.day);
        EXPECT_EQ(hour.hour, c.hour.hour);
    }
}

}  // namespace
}  // namespace ovidra::sim
