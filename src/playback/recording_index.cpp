/*
 * Parses the service's day list into a fixed three-level index of years, months and days, each day
 * holding its hours, and drives the four cascading pick lists over a copy of that index.
 * ParseVideoDaylist splits the text on ';' and checks each date. It then finds or claims the year,
 * month and day entries with FindOrTake and appends the hours. RecordingLists::Fill copies the
 * index and selects the first line at each level, and each Choose call repeats that cascade below
 * its own level. Entries are claimed front-first and never cleared, so the used entries are
 * contiguous and a line's position equals its entry index.
 */
#include "playback/recording_index.h"

#include <cstdio>

#include "platform/log.h"

namespace ovidra::playback {
namespace {

// An item is "YYYYMMDD" followed by two-digit hours at characters 9, 12, 15 and so on, and the
// separators between them are not checked. For "20140506,08,09,13" (17 characters) the hours are
// read at 9, 12 and 15, and 15 + 2 = 17 still fits.
constexpr std::size_t kDateChars = 8;
constexpr std::size_t kFirstHourAt = 9;
constexpr std::size_t kHourStride = 3;

// `text` read as a decimal number when it is digits only; -1 otherwise.
int Digits(std::string_view text) {
    if (text.empty()) return -1;
    int value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return -1;
        // The callers here pass two or four characters, so the value stays far inside int's range.
        value = value * 10 + (ch - '0');
    }
    return value;
}

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be 1..12 to index kDays, and the caller tests that before it gets here.
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The entry holding `value`, else the first empty one; null when full.
template <typename Entry, std::size_t N>
Entry* FindOrTake(std::array<Entry, N>& entries, int value) {
    // The lookup runs before any empty entry is claimed, so a date named twice lands on the same
    // entry.
    for (Entry& entry : entries)
        if (entry.value == value) return &entry;
    for (Entry& entry : entries) {
        if (entry.value == 0) {
            entry.value = value;
            return &entry;
        }
    }
    return nullptr;
}

// Index of the entry holding `value` among the used ones; -1 when none.
template <typename Entry, std::size_t N>
int IndexOf(const std::array<Entry, N>& entries, int value) {
    for (std::size_t i = 0; i < N; ++i)
        if (entries[i].value != 0 && entries[i].value == value) return static_cast<int>(i);
    return -1;
}

template <typename Entry, std::size_t N>
int FirstUsed(const std::array<Entry, N>& entries) {
    for (std::size_t i = 0; i < N; ++i)
        if (entries[i].value != 0) return static_cast<int>(i);
    return -1;
}

std::string TwoDigits(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

template <typename Entry, std::size_t N>
std::vector<std::string> Lines(const std::array<Entry, N>* entries, bool plain) {
    std::vector<std::string> lines;
    if (entries == nullptr) return lines;
    for (const Entry& entry : *entries)
        if (entry.value != 0) lines.push_back(plain ? std::to_string(entry.value) : TwoDigits(entry.value));
    return lines;
}

}  // namespace

DayListReport ParseVideoDaylist(std::string_view text, RecordingIndex& index) {
    index = RecordingIndex{};
    DayListReport report;
    if (text.size() > kDayListChars) text = text.substr(0, kDayListChars);
    std::size_t at = 0;
    // The <= lets the piece after the last ';' be read. The position passes size only after end ==
    // size, which ends the loop. Empty text or a trailing ';' gives an empty item, which is
    // skipped.
    while (at <= text.size()) {
        std::size_t end = text.find(';', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view item = text.substr(at, end - at);
        at = end + 1;
        if (item.empty()) continue;
        const int year = item.size() >= kDateChars ? Digits(item.substr(0, 4)) : -1;
        const int month = year > 0 ? Digits(item.substr(4, 2)) : -1;
        const int day = month > 0 ? Digits(item.substr(6, 2)) : -1;
        // Short-circuit order keeps DaysInMonth from being called with a month outside 1..12. For
        // example, 20150229 is refused because 2015 is not a leap year, and year 0000 is refused
        // as 0.
        if (year <= 0 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
            ++report.items_refused;
            continue;
        }
        IndexYear* y = FindOrTake(index.years, year);
        IndexMonth* m = y ? FindOrTake(y->months, month) : nullptr;
        IndexDay* d = m ? FindOrTake(m->days, day) : nullptr;
        // Months and days cannot run out of room, because only 12 and 31 distinct valid values
        // exist. Only a fourth distinct year ends up here, and then nothing has been claimed.
        if (d == nullptr) {
            ++report.items_refused;
            continue;
        }
        for (std::size_t h = kFirstHourAt; h + 2 <= item.size(); h += kHourStride) {
            const int hour = Digits(item.substr(h, 2));
            // A bad or surplus hour is skipped on its own, and the later hours of the item are
            // still read. A repeated hour is stored again.
            if (hour < 0 || hour > 23 || d->hour_count >= static_cast<int>(kMaxHours)) {
                ++report.hours_refused;
                continue;
            }
            d->hours[static_cast<std::size_t>(d->hour_count++)] = hour;
        }
    }
    if (report.items_refused > 0 || report.hours_refused > 0)
        platform::Log(platform::LogArea::Playback)
            .warn("videoDaylist: {} days and {} hours not stored", report.items_refused,
                  report.hours_refused);
    return report;
}

std::string RequestDate(int year, int month, int day, int hour) {
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%d%02d%02d-%02d", year, month, day, hour);
    if (n < 0 || static_cast<std::size_t>(n) > kRequestDateChars) return {};
    return text;
}

void RecordingLists::Fill(const RecordingIndex& index) {
    m_Index = index;
    m_Year = FirstUsed(m_Index.years);
    SelectFirstMonth();
}

void RecordingLists::SelectFirstMonth() {
    const IndexYear* year = SelectedYear();
    m_Month = year ? FirstUsed(year->months) : -1;
    SelectFirstDay();
}

void RecordingLists::SelectFirstDay() {
    const IndexMonth* month = SelectedMonth();
    m_Day = month ? FirstUsed(month->days) : -1;
    SelectFirstHour();
}

void RecordingLists::SelectFirstHour() {
    const IndexDay* day = SelectedDay();
    // m_Hour is a position in the day's hours array, not an hour value, so 0 selects the first
    // hour named.
    m_Hour = day && day->hour_count > 0 ? 0 : -1;
}

const IndexYear* RecordingLists::SelectedYear() const {
    // The pointers returned here point into m_Index, so they stay valid only until the next Fill.
    return m_Year >= 0 ? &m_Index.years[static_cast<std::size_t>(m_Year)] : nullptr;
}
const IndexMonth* RecordingLists::SelectedMonth() const {
    const IndexYear* year = SelectedYear();
    return year && m_Month >= 0 ? &year->months[static_cast<std::size_t>(m_Month)] : nullptr;
}
const IndexDay* RecordingLists::SelectedDay() const {
    const IndexMonth* month = SelectedMonth();
    return month && m_Day >= 0 ? &month->days[static_cast<std::size_t>(m_Day)] : nullptr;
}

std::vector<std::string> RecordingLists::YearLines() const {
    return Lines(&m_Index.years, true);
}
std::vector<std::string> RecordingLists::MonthLines() const {
    const IndexYear* year = SelectedYear();
    return Lines(year ? &year->months : nullptr, false);
}
std::vector<std::string> RecordingLists::DayLines() const {
    const IndexMonth* month = SelectedMonth();
    return Lines(month ? &month->days : nullptr, false);
}
std::vector<std::string> RecordingLists::HourLines() const {
    std::vector<std::string> lines;
    if (const IndexDay* day = SelectedDay())
        for (int i = 0; i < day->hour_count; ++i)
            lines.push_back(TwoDigits(day->hours[static_cast<std::size_t>(i)]));
    return lines;
}

// On success the lists below are reset to their first lines. On failure every selection stays as
// it was.
bool RecordingLists::ChooseYear(int value) {
    const int found = IndexOf(m_Index.years, value);
    if (found < 0) return false;
    m_Year = found;
    SelectFirstMonth();
    return true;
}

bool RecordingLists::ChooseMonth(int value) {
    const IndexYear* year = SelectedYear();
    const int found = year ? IndexOf(year->months, value) : -1;
    if (found < 0) return false;
    m_Month = found;
    SelectFirstDay();
    return true;
}

bool RecordingLists::ChooseDay(int value) {
    const IndexMonth* month = SelectedMonth();
    const int found = month ? IndexOf(month->days, value) : -1;
    if (found < 0) return false;
    m_Day = found;
    SelectFirstHour();
    return true;
}

bool RecordingLists::ChooseHour(int value) {
    const IndexDay* day = SelectedDay();
    if (day == nullptr) return false;
    // The first position holding the value wins, so a repeated hour always selects its first copy.
    for (int i = 0; i < day->hour_count; ++i) {
        if (day->hours[static_cast<std::size_t>(i)] == value) {
            m_Hour = i;
            return true;
        }
    }
    return false;
}

int RecordingLists::Year() const {
    const IndexYear* year = SelectedYear();
    return year ? year->value : 0;
}
int RecordingLists::Month() const {
    const IndexMonth* month = SelectedMonth();
    return month ? month->value : 0;
}
int RecordingLists::Day() const {
    const IndexDay* day = SelectedDay();
    return day ? day->value : 0;
}
int RecordingLists::Hour() const {
    const IndexDay* day = SelectedDay();
    // The bounds test keeps a stale or -1 m_Hour from reading past hour_count; such a case yields
    // 0.
    return day && m_Hour >= 0 && m_Hour < day->hour_count
               ? day->hours[static_cast<std::size_t>(m_Hour)]
               : 0;
}

}  // namespace ovidra::playback
