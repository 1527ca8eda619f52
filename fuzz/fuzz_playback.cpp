// Arbitrary bytes from the service and a camera's playback answer: the
// recording index reader with its cascading lists, and the playback connect
// answer with the play-time arithmetic on what it yields. Any crash, overrun
// or sanitizer report is a finding; the checks are invariants of the tables.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cloud/json_util.h"
#include "playback/playback_exchange.h"
#include "playback/recording_index.h"

namespace {

using namespace ovidra::playback;

void Check(bool condition) {
    if (!condition) std::abort();
}

void ReadIndex(std::string_view text) {
    RecordingIndex index;
    ParseVideoDaylist(text, index);
    RecordingLists lists;
    lists.Fill(index);
    Check(lists.YearLines().size() <= kMaxYears);
    Check(lists.MonthLines().size() <= kMaxMonths);
    Check(lists.DayLines().size() <= kMaxDays);
    Check(lists.HourLines().size() <= kMaxHours);
    for (const std::string& line : lists.DayLines()) lists.ChooseDay(std::atoi(line.c_str()));
    for (const std::string& line : lists.HourLines()) lists.ChooseHour(std::atoi(line.c_str()));
    if (lists.HourIndex() >= 0)
        Check(RequestDate(lists.Year(), lists.Month(), lists.Day(), lists.Hour()).size() <=
              kRequestDateChars);
}

void ReadAnswer(std::string_view text) {
    Json::Value answer;
    if (!ovidra::cloud::ParseJson(text, answer)) return;
    ovidra::session::StreamParams params;
    RecordingParams recording;
    if (!ParsePlaybackAnswer(answer, params, recording)) return;
    Check(recording.gap_s >= 0 && recording.gap_s <= kMaxPlaybackGapS);
    Check(params.sps.size() <= 63 && params.pps.size() <= 63);
    for (int position : {0, recording.gap_s / 2, recording.gap_s})
        Check(PlayTimeText(recording.start, position).size() == 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ReadIndex(text);
    ReadAnswer(text);
    return 0;
}
