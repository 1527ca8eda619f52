// The recording index: reading videoDaylist with its limits, the four
// cascading lists and the request date.
#include "playback/recording_index.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace ovidra::playback {
namespace {

using Lines = std::vector<std::string>;

RecordingLists ListsOf(const std::string& text) {
    RecordingIndex index;
    ParseVideoDaylist(text, index);
    RecordingLists lists;
    lists.Fill(index);
    return lists;
}

TEST(VideoDaylistTest, OneDayGivesItsDateAndHours) {
    const RecordingLists lists = ListsOf("20140506,08,09,13");
    EXPECT_EQ(lists.YearLines(), Lines({"2014"}));
    EXPECT_EQ(lists.MonthLines(), Lines({"05"}));
    EXPECT_EQ(lists.DayLines(), Lines({"06"}));
    EXPECT_EQ(lists.HourLines(), Lines({"08", "09", "13"}));
    EXPECT_EQ(lists.Year(), 2014);
    EXPECT_EQ(lists.Month(), 5);
    EXPECT_EQ(lists.Day(), 6);
    EXPECT_EQ(lists.Hour(), 8);
    EXPECT_EQ(RequestDate(lists.Year(), lists.Month(), lists.Day(), lists.Hour()), "20140506-08");
}

TEST(VideoDaylistTest, EntriesFollowTheTextAndADateNamedAgainAddsToItsDay) {
    RecordingIndex index;
    const DayListReport report =
        ParseVideoDaylist("20140506,08;20150101,00;20140506,13,23;20140412,10", index);
    EXPECT_EQ(report.items_refused, 0);
    const IndexYear& y2014 = index.years[0];
    EXPECT_EQ(y2014.value, 2014);
    EXPECT_EQ(index.years[1].value, 2015);
    EXPECT_EQ(index.years[2].value, 0);
    EXPECT_EQ(y2014.months[0].value, 5);
    EXPECT_EQ(y2014.months[1].value, 4);
    const IndexDay& day = y2014.months[0].days[0];
    EXPECT_EQ(day.value, 6);
    ASSERT_EQ(day.hour_count, 3);
    EXPECT_EQ((std::vector<int>{day.hours[0], day.hours[1], day.hours[2]}),
              (std::vector<int>{8, 13, 23}));
    EXPECT_EQ(y2014.months[0].days[1].value, 0);
}

// Separators are not looked at; what cannot be a date or an hour is refused
// (and counted), never stored as an entry.
TEST(VideoDaylistTest, UnreadableItemsAndHoursAreRefused) {
    struct Case {
        const char* text;
        int years;
        Lines hours;  // of the first day
        int items_refused;
        int hours_refused;
    };
    const Case cases[] = {
        {"20140506x08x09", 1, {"08", "09"}, 0, 0},
        {"", 0, {}, 0, 0},
        {";;;", 0, {}, 0, 0},
        {"2014050", 0, {}, 1, 0},               // too short for a date
        {"20140532,08", 0, {}, 1, 0},           // no 32nd day
        {"20130229,08;20120229,08", 1, {"08"}, 1, 0},  // leap years only
        {"20141306,08", 0, {}, 1, 0},           // no 13th month
        {"00000506,08", 0, {}, 1, 0},           // year 0 marks an empty entry
        {"2014a506,08", 0, {}, 1, 0},
        {"20140506,08,24,9x,1", 1, {"08"}, 0, 2},  // 24 and 9x; a lone digit is no hour
        {"20140506", 1, {}, 0, 0},              // a day without hours
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RecordingIndex index;
        const DayListReport report = ParseVideoDaylist(c.text, index);
        int years = 0;
        for (const IndexYear& y : index.years) years += y.value != 0;
        EXPECT_EQ(years, c.years);
        RecordingLists lists;
        lists.Fill(index);
        EXPECT_EQ(lists.HourLines(), c.hours);
        EXPECT_EQ(report.items_refused, c.items_refused);
        EXPECT_EQ(report.hours_refused, c.hours_refused);
    }
}

std::string Hours(int count) {
    std::string text;
    for (int h = 0; h < count; ++h) {
        char hour[8];
        std::snprintf(hour, sizeof hour, ",%02d", h % 24);
        text += hour;
    }
    return text;
}

// The tables hold 3 years, 12 months a year, 31 days a month and 24 hours a
// day; entries beyond them are not stored, and the ones before stay whole.
TEST(VideoDaylistTest, EntriesBeyondTheTablesAreNotStored) {
    RecordingIndex index;
    ParseVideoDaylist("20110101,01;20120101,02;20130101,03;20140101,04;20110102,05", index);
    EXPECT_EQ(index.years[2].value, 2013);
    for (const IndexYear& y : index.years) EXPECT_NE(y.value, 2014);
    EXPECT_EQ(index.years[0].months[0].days[1].value, 2);  // 2011 still takes days

    // Months are unique per year, so a 13th cannot occur: 12 fill the table.
    std::string months;
    for (int m = 1; m <= 12; ++m) months += "2014" + std::string(m < 10 ? "0" : "") + std::to_string(m) + "01,00;";
    ParseVideoDaylist(months, index);
    for (const IndexMonth& m : index.years[0].months) EXPECT_NE(m.value, 0);

    // Days: 31 distinct ones fill January; the same days again add hours.
    std::string days;
    for (int d = 1; d <= 31; ++d) days += "201401" + std::string(d < 10 ? "0" : "") + std::to_string(d) + ",00;";
    const DayListReport full = ParseVideoDaylist(days + days, index);
    EXPECT_EQ(full.items_refused, 0);
    EXPECT_EQ(index.years[0].months[0].days[30].value, 31);
    EXPECT_EQ(index.years[0].months[0].days[30].hour_count, 2);

    // 30 hours named for one day: the first 24 are kept.
    const DayListReport hours = ParseVideoDaylist("20140506" + Hours(30), index);
    const IndexDay& day = index.years[0].months[0].days[0];
    EXPECT_EQ(day.hour_count, 24);
    EXPECT_EQ(day.hours[23], 23);
    EXPECT_EQ(hours.hours_refused, 6);
}

TEST(VideoDaylistTest, TextBeyond4095CharactersIsCut) {
    // The cut at 4095 characters takes the last item's second hour.
    std::string text;
    while (text.size() + 12 <= 4095 - 12) text += "20140506,01;";
    text.resize(4095 - 12, ';');
    text += "20140507,02,03";
    RecordingIndex index;
    ParseVideoDaylist(text, index);
    const IndexDay& second = index.years[0].months[0].days[1];
    EXPECT_EQ(second.value, 7);
    ASSERT_EQ(second.hour_count, 1);
    EXPECT_EQ(second.hours[0], 2);
}

TEST(RecordingListsTest, ChoosingALineRefillsTheListsBelow) {
    RecordingLists lists = ListsOf("20240301,08,09;20240315,07,19;20240402,10;20250102,08,08");
    EXPECT_EQ(lists.YearLines(), Lines({"2024", "2025"}));
    EXPECT_EQ(lists.MonthLines(), Lines({"03", "04"}));
    EXPECT_EQ(lists.DayLines(), Lines({"01", "15"}));

    EXPECT_TRUE(lists.ChooseDay(15));
    EXPECT_EQ(lists.HourLines(), Lines({"07", "19"}));
    EXPECT_EQ(lists.HourIndex(), 0);
    EXPECT_TRUE(lists.ChooseHour(19));
    EXPECT_EQ(lists.HourIndex(), 1);
    EXPECT_EQ(RequestDate(lists.Year(), lists.Month(), lists.Day(), lists.Hour()), "20240315-19");

    EXPECT_TRUE(lists.ChooseMonth(4));
    EXPECT_EQ(lists.DayLines(), Lines({"02"}));
    EXPECT_EQ(lists.HourLines(), Lines({"10"}));
    EXPECT_EQ(lists.DayIndex(), 0);
    EXPECT_EQ(lists.HourIndex(), 0);

    EXPECT_TRUE(lists.ChooseYear(2025));
    EXPECT_EQ(lists.MonthLines(), Lines({"01"}));
    EXPECT_EQ(lists.DayLines(), Lines({"02"}));
    EXPECT_EQ(lists.HourLines(), Lines({"08", "08"}));
    EXPECT_EQ(lists.MonthIndex(), 0);

    // A value no entry holds changes nothing.
    EXPECT_FALSE(lists.ChooseYear(2023));
    EXPECT_FALSE(lists.ChooseMonth(0));
    EXPECT_FALSE(lists.ChooseHour(9));
    EXPECT_EQ(lists.Year(), 2025);
    EXPECT_EQ(lists.HourIndex(), 0);
}

TEST(RecordingListsTest, AnEmptyIndexSelectsNothing) {
    const RecordingLists lists = ListsOf("");
    EXPECT_TRUE(lists.YearLines().empty());
    EXPECT_TRUE(lists.HourLines().empty());
    EXPECT_EQ(lists.YearIndex(), -1);
    EXPECT_EQ(lists.HourIndex(), -1);
}

TEST(RequestDateTest, IsYearMonthDayDashHour) {
    EXPECT_EQ(RequestDate(2014, 5, 6, 8), "20140506-08");
    EXPECT_EQ(RequestDate(2024, 12, 31, 0), "20241231-00");
    EXPECT_EQ(RequestDate(987, 1, 2, 23), "9870102-23");
}

}  // namespace
}  // namespace ovidra::playback
