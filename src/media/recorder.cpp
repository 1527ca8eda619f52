#include "media/recorder.h"

#include <algorithm>
#include <climits>
#include <ctime>

#include "media/day_folder.h"
#include "media/h264_sample.h"
#include "platform/log.h"

namespace ovidra::media {
namespace {

spdlog::logger& Log() {
    return platform::Log(platform::LogArea::Media);
}

}  // namespace

int32_t Recorder::FramesPerFile(int file_length_min, int time_gap_ms) {
    const int64_t minutes = file_length_min >= 1 ? file_length_min : DEFAULT_FILE_LENGTH_MIN;
    const int64_t frames = minutes * 60000 / std::max(time_gap_ms, 1);
    return static_cast<int32_t>(std::clamp<int64_t>(frames, 1, INT32_MAX));
}

int64_t Recorder::SampleDuration(int time_gap_ms) {
    const int per_second = std::max(1000 / std::max(time_gap_ms, 1), 1);
    return MP4_TIME_SCALE / per_second;
}

bool Recorder::Attach(const session::StreamParams& params, session::Transport transport) {
    m_Attached = true;
    m_Transport = transport;
    m_TimeGapMs = params.time_gap_ms;
    m_Track = Mp4Track{};
    m_Track.width = params.width;
    m_Track.height = params.height;
    m_Track.sample_duration = SampleDuration(params.time_gap_ms);
    m_Recordable = MakeAvcC(params.sps, params.pps, m_Track.avcc);
    if (!m_Recordable) Log().warn("[{}] the stream's SPS/PPS make no MP4 track", m_Sid);
    m_FramesLeft = FramesPerFile(m_Settings.Get().file_length_min, m_TimeGapMs);
    m_FileOpen = false;
    m_SeenOpenFailures = m_Writer.OpenFailures();
    return m_Recordable;
}

void Recorder::Detach() {
    if (!m_Attached) return;
    CloseRecordFile();
    m_Attached = false;
}

bool Recorder::StartRecordFile(bool split) {
    if (!m_Recordable) return false;
    RecordingStart start;
    const StorageValues settings = m_Settings.Get();
    // An empty folder text would put the files below the working folder.
    if (settings.video_path.empty() || !LocalTime(m_Now(), start.place.when))
        return false;
    start.place.storage = settings.video_path;
    start.place.user_id = settings.user_id;
    start.place.sid = m_Sid;
    start.track = m_Track;
    if (!m_Writer.StartRecordFile(std::move(start))) return false;
    m_FileOpen = true;
    m_LastOpenWasSplit = split;
    m_NextIndex = 0;
    m_SkipToKey = false;
    return true;
}

void Recorder::CloseRecordFile() {
    if (!m_FileOpen) return;
    m_Writer.CloseRecordFile();
    m_FileOpen = false;
}

void Recorder::TakeOpenFailures() {
    const uint32_t failures = m_Writer.OpenFailures();
    if (failures == m_SeenOpenFailures) return;
    m_SeenOpenFailures = failures;
    if (!m_FileOpen) return;
    m_FileOpen = false;
    // Over UDT a file that cannot be reopened at a cut ends the recording.
    if (m_LastOpenWasSplit && m_Transport == session::Transport::Udt) m_Recording = false;
}

void Recorder::BeforeTake() {
    TakeOpenFailures();
    if (!m_Recording) {
        CloseRecordFile();
        return;
    }
    if (!m_FileOpen) StartRecordFile(/*split=*/false);
    const int32_t before = m_FramesLeft--;
    if (before < 1) {
        CloseRecordFile();
        const bool opened = StartRecordFile(/*split=*/true);
        // This tick is the new file's first, so every file holds a full
        // file's worth of ticks. The same after a failure: a count of 0 would
        // cut the next file at its first tick (an empty file every second).
        m_FramesLeft = FramesPerFile(m_Settings.Get().file_length_min, m_TimeGapMs) - 1;
        if (!opened && m_Transport == session::Transport::Udt) m_Recording = false;
    }
}

void Recorder::OnFrame(const session::FrameSlot& slot) {
    if (!m_FileOpen || !m_Recording) return;
    const int64_t index = m_NextIndex++;
    if (m_SkipToKey && !slot.key_frame) return;
    std::vector<uint8_t> sample = m_Writer.TakeBuffer();
    if (!ToLengthPrefixed(slot.data.get(), slot.byte_count, sample)) {
        Log().debug("[{}] a frame without start code is not recorded", m_Sid);
        return;
    }
    const bool key = slot.key_frame != 0;
    // A frame lost to a full queue would break the ones after it.
    m_SkipToKey = !m_Writer.WriteRecordSample(std::move(sample), key, index);
}

}  // namespace ovidra::media
