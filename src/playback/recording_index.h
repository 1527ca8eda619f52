// A camera's recording index (which hours of which days its Micro-SD card
// holds) as the service's `videoDaylist` text gives it, the four cascading
// lists shown from it (year, month, day, hour) and the request date of the
// chosen hour.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ovidra::playback {

inline constexpr std::size_t kMaxYears = 3;
inline constexpr std::size_t kMaxMonths = 12;
inline constexpr std::size_t kMaxDays = 31;
inline constexpr std::size_t kMaxHours = 24;
// The text is cut to this many characters before it is read.
inline constexpr std::size_t kDayListChars = 4095;
inline constexpr std::size_t kRequestDateChars = 259;

// A value of 0 marks an empty entry.
struct IndexDay {
    int value = 0;
    int hour_count = 0;
    std::array<int, kMaxHours> hours{};
};
struct IndexMonth {
    int value = 0;
    std::array<IndexDay, kMaxDays> days{};
};
struct IndexYear {
    int value = 0;
    std::array<IndexMonth, kMaxMonths> months{};
};

struct RecordingIndex {
    std::array<IndexYear, kMaxYears> years{};
};

// What reading a day list left out; each count is also logged.
struct DayListReport {
    int items_refused = 0;  // unreadable dates, or a year, month or day with no room left
    int hours_refused = 0;  // unreadable hours, or a day's 25th hour and beyond
};

// Reads `text` ("20140506,08,09,13;20140507,10") into `index`, which starts
// empty: days in the order they are named, a date named again adding its
// hours to the same day. Entries beyond 3 years, 12 months a year, 31 days
// a month or 24 hours a day are not stored. An item whose date is not eight
// digits of a real calendar month and day (year 1 on) is refused, as is an
// hour that is not two digits from 00 to 23.
DayListReport ParseVideoDaylist(std::string_view text, RecordingIndex& index);

// "%d%02d%02d-%02d" (20140506-08); empty when it would exceed 259 characters.
std::string RequestDate(int year, int month, int day, int hour);

// The four lists over one index and the selected entry of each (an index
// into the entries, -1 while the list is empty). Choosing a line refills
// the lists below it and selects their first lines.
class RecordingLists {
public:
    // Replaces the index and selects the first line of every list.
    void Fill(const RecordingIndex& index);

    // Lines as shown: the year plain, month, day and hour with two digits.
    std::vector<std::string> YearLines() const;
    std::vector<std::string> MonthLines() const;
    std::vector<std::string> DayLines() const;
    std::vector<std::string> HourLines() const;

    // A line of the list was chosen, by the value it shows. False (nothing
    // changed) when no entry holds that value.
    bool ChooseYear(int value);
    bool ChooseMonth(int value);
    bool ChooseDay(int value);
    bool ChooseHour(int value);

    int YearIndex() const { return m_Year; }
    int MonthIndex() const { return m_Month; }
    int DayIndex() const { return m_Day; }
    int HourIndex() const { return m_Hour; }
    // The selected values; 0 where nothing is selected.
    int Year() const;
    int Month() const;
    int Day() const;
    int Hour() const;

    const RecordingIndex& Index() const { return m_Index; }

private:
    const IndexYear* SelectedYear() const;
    const IndexMonth* SelectedMonth() const;
    const IndexDay* SelectedDay() const;
    void SelectFirstMonth();
    void SelectFirstDay();
    void SelectFirstHour();

    RecordingIndex m_Index;
    int m_Year = -1, m_Month = -1, m_Day = -1, m_Hour = -1;
};

}  // namespace ovidra::playback
