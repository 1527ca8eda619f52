// The play position's arithmetic: the start time, the wall-clock text of a
// position and the moves of the transport buttons and the slider.
#include "playback/play_time.h"

#include <gtest/gtest.h>

namespace ovidra::playback {
namespace {

StartTime At(int hour, int minute, int second) {
    StartTime t;
    t.year = 2014;
    t.month = 5;
    t.day = 6;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    return t;
}

TEST(PlayTimeTest, PositionsShowAsTimesOfDay) {
    struct Case {
        StartTime start;
        int position_s;
        const char* text;
    };
    const Case cases[] = {
        {At(8, 30, 15), 0, "08:30:15"},
        {At(8, 30, 15), 3600, "09:30:15"},    // the end of an hour's recording
        {At(23, 59, 50), 15, "00:00:05"},     // past midnight
        {At(8, 0, 0), 59, "08:00:59"},
        {At(8, 0, 59), 1, "08:01:00"},        // seconds carry
        {At(8, 59, 59), 1, "09:00:00"},       // seconds and minutes carry
        {At(8, 59, 30), 3629, "09:59:59"},
        {At(0, 0, 0), 86399, "23:59:59"},
        {At(23, 59, 59), 86400, "23:59:59"},  // a day on, the same time
        {At(12, 0, 0), -5, "12:00:00"},       // clamped to the recording
        {At(12, 0, 0), 1000000, "12:00:00"},  // clamped to a day
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PlayTimeText(c.start, c.position_s), c.text);
    }
}

TEST(PlayTimeTest, InitTimeIsFourteenDigitsOfACalendarTime) {
    StartTime t;
    ASSERT_TRUE(ParseInitTime("20140506083015", t));
    EXPECT_EQ(t.year, 2014);
    EXPECT_EQ(t.month, 5);
    EXPECT_EQ(t.day, 6);
    EXPECT_EQ(t.hour, 8);
    EXPECT_EQ(t.minute, 30);
    EXPECT_EQ(t.second, 15);
    EXPECT_EQ(PlayTimeText(t, 0), "08:30:15");
    EXPECT_EQ(PlayTimeText(t, 3600), "09:30:15");
    for (const char* bad : {"", "2014050608301", "201405060830150", "2014050608301x",
                            "20141306083015", "20140500083015", "20140506243015",
                            "20140506086015", "20140506083060", "-0140506083015"}) {
        SCOPED_TRACE(bad);
        StartTime untouched = At(1, 2, 3);
        EXPECT_FALSE(ParseInitTime(bad, untouched));
        EXPECT_EQ(untouched.hour, 1);
    }
}

TEST(PlayTimeTest, TransportMovesStayWithinTheRecording) {
    struct Case {
        const char* what;
        int moved;
        int expected;
    };
    const Case cases[] = {
        {"forward", ForwardPosition(100, 3600), 110},
        {"forward 5 s before the end", ForwardPosition(3595, 3600), 3600},
        {"forward at the end", ForwardPosition(3600, 3600), 3600},
        {"backward", BackwardPosition(100), 90},
        {"backward at 4 s", BackwardPosition(4), 0},
        {"backward at 10 s", BackwardPosition(10), 0},
        // The slider moved one second itself; a line step adds nine.
        {"line right", LineStepPosition(101, true, 3600), 110},
        {"line right near the end", LineStepPosition(3595, true, 3600), 3600},
        {"line left", LineStepPosition(99, false, 3600), 90},
        {"line left near the start", LineStepPosition(3, false, 3600), 0},
        {"no recording", ForwardPosition(0, 0), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.moved, c.expected);
    }
}

}  // namespace
}  // namespace ovidra::playback
