/*
 * Plays one recorded hour over a CameraLink. Prepare parses the requested date and waits for the
 * first encoded chunk. SendAnswer announces picture size, parameter sets and start time, and
 * Stream paces video frames and silent AAC frames until the playback length is reached. The calls
 * must come in that order, because SendAnswer and Stream read m_Video, m_First, m_Fps and
 * m_AacFrame as Prepare set them. m_Frame counts frames from the start and maps to a second of the
 * day to find recording chunks. OnMessage, run from inside Poll on the streaming thread, moves
 * m_Frame or toggles pause, and progress goes out through the report's atomics.
 */
#include "sim/camera_playback.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <vector>

#include "sim/device_packets.h"
#include "sim/wire.h"

namespace ovidra::sim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int POLL_STEP_MS = 100;
// The first pictures of a recording may take this long to encode.
constexpr int FIRST_CHUNK_WAIT_MS = 60000;
// A fallen-behind media clock restarts from now instead of bursting.
constexpr auto MAX_LAG = std::chrono::seconds(1);
constexpr int PLAYBACK_AAC_HZ = 8000;  // what a client assumes when none is named

// Only plain ASCII digits pass. from_chars alone would accept "-5", so the all_of check refuses
// it, and empty text fails at once.
bool Digits(std::string_view text, int& out) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsCommand(const Json::Value& message, const char* cmd) {
    const Json::Value& member = message["cmd"];
    return member.isString() && member.asString() == cmd;
}

std::string Bytes(const std::vector<uint8_t>& data) {
    return std::string(reinterpret_cast<const char*>(data.data()), data.size());
}

}  // namespace

// The text has two hour digits after the dash, and MMDD in the four characters before it. Anything
// before those four is the year, one to four digits.
bool ParseRequestDate(std::string_view text, RecordingHour& out) {
    const std::size_t dash = text.find('-');
    // A dash at index 5 to 8 leaves one to four year digits, and exactly two characters must
    // follow it.
    if (dash == std::string_view::npos || dash < 5 || dash > 8 || text.size() != dash + 3)
        return false;
    RecordingHour h;
    if (!Digits(text.substr(0, dash - 4), h.year) || !Digits(text.substr(dash - 4, 2), h.month) ||
        !Digits(text.substr(dash - 2, 2), h.day) || !Digits(text.substr(dash + 1, 2), h.hour))
        return false;
    if (h.year < 1 || h.month < 1 || h.month > 12 || h.day < 1 || h.day > 31 || h.hour > 23)
        return false;
    out = h;
    return true;
}

CameraPlayback::CameraPlayback(CameraLink& link, const CameraConfig& config,
                               CameraPlaybackReport& report)
    : m_Link(link), m_Config(config), m_Report(report) {}

// start_offset_s is clamped to 0..3599 so playback starts inside the requested hour: hour 9 with
// offset 90 gives second 32490. Clamped gap_s times fps is the frame at which Stream closes, so
// 600 s at 25 fps ends after 15000 frames. The first chunk is waited for up to 60 s. An empty
// silent frame for the chosen AAC rate also makes Prepare fail.
bool CameraPlayback::Prepare(const std::string& request_date) {
    m_Video = m_Config.streams.recordings.get();
    if (m_Video == nullptr || !ParseRequestDate(request_date, m_Hour)) return false;
    const PlaybackOptions& options = m_Config.playback;
    m_StartSecond = m_Hour.hour * 3600 + std::clamp(options.start_offset_s, 0, 3599);
    m_Fps = m_Video->Fps();
    m_EndFrame = int64_t{std::clamp(options.gap_s, 0, SECONDS_PER_DAY)} * m_Fps;
    // The configured rate is used only when the camera speaks AAC; otherwise playback sound is
    // still AAC, at 8000 Hz.
    m_AacHz = m_Config.audio == CameraAudio::Aac ? m_Config.aac_sample_hz : PLAYBACK_AAC_HZ;
    m_AacFrame = device::SilentAacFrame(m_AacHz);
    m_First = m_Video->WaitFor(m_StartSecond, FIRST_CHUNK_WAIT_MS);
    return m_First != nullptr && !m_AacFrame.empty();
}

// init_time comes from the clamped start second, so 32490 gives hour 09, minute 01, second 30
// after the date. playbackGap is the gap in whole seconds.
bool CameraPlayback::SendAnswer() {
    char init_time[32];
    std::snprintf(init_time, sizeof init_time, "%04d%02d%02d%02d%02d%02d", m_Hour.year,
                  m_Hour.month, m_Hour.day, m_StartSecond / 3600, m_StartSecond / 60 % 60,
                  m_StartSecond % 60);
    Json::Value answer(Json::objectValue);
    answer["type"] = "connect";
    answer["width"] = std::to_string(m_First->width);
    answer["height"] = std::to_string(m_First->height);
    answer["timeGap"] = std::to_string(m_First->time_gap_ms);
    answer["playbackGap"] = std::to_string(m_EndFrame / m_Fps);
    answer["playback-initTime"] = init_time;
    answer["sps"] = wire::Base64Encode(Bytes(m_First->sps));
    answer["pps"] = wire::Base64Encode(Bytes(m_First->pps));
    if (m_Config.audio == CameraAudio::Aac) {
        answer["audioType"] = "aac";
        answer["audioSample"] = std::to_string(m_AacHz);
    }
    return m_Link.SendJson(answer);
}

// Wraps past midnight: starting at 86390, frame 500 at 25 fps is 86410, which is second 10.
int CameraPlayback::SecondOfDay() const {
    return static_cast<int>((m_StartSecond + m_Frame / m_Fps) % SECONDS_PER_DAY);
}

// Only "control" messages are acted on, and unknown commands are ignored. This runs from within
// Poll, on the streaming thread.
void CameraPlayback::OnMessage(const Json::Value& message) {
    if (!message["type"].isString() || message["type"].asString() != "control") return;
    if (IsCommand(message, "jump")) {
        int point = 0;
        const Json::Value& at = message["point"];
        if (!at.isString() || !Digits(at.asString(), point)) return;
        // The point is in seconds from the start and is capped at the gap. A jump past the end
        // lands on m_EndFrame, and the next loop turn closes.
        point = static_cast<int>(std::min<int64_t>(point, m_EndFrame / m_Fps));
        m_Frame = int64_t{point} * m_Fps;
        m_Report.jumps.fetch_add(1);
        m_Report.last_jump_s.store(point);
        // The next chunk is asked for now, so the jump shows soon.
        m_Video->Find(SecondOfDay());
    } else if (IsCommand(message, "playback-pause")) {
        m_Paused = true;
        m_Report.paused.store(true);
        m_Report.pauses.fetch_add(1);
    } else if (IsCommand(message, "playback-play")) {
        m_Paused = false;
        m_Report.paused.store(false);
        m_Report.resumes.fetch_add(1);
    }
}

// Returns true without advancing when the chunk for this second is not encoded yet or does not
// reach this frame. The clock then holds and the same frame is tried on the next tick. The index
// is FrameInChunk of the second plus the frame's place within its second.
bool CameraPlayback::SendNextFrame() {
    const int second = SecondOfDay();
    const int in_second = static_cast<int>(m_Frame % m_Fps);
    std::shared_ptr<const EncodedStream> chunk = m_Video->Find(second);
    if (!chunk) return true;  // still being encoded: the picture holds
    const std::size_t index = static_cast<std::size_t>(m_Video->FrameInChunk(second) + in_second);
    if (index >= chunk->frames.size()) return true;
    // The first frame of a chunk asks for the next one, so it is ready in time.
    if (index == 0) m_Video->Find(second + static_cast<int>(chunk->frames.size()) / m_Fps);
    const EncodedFrame& frame = chunk->frames[index];
    std::string bytes;
    if (frame.key) {
        // Every chunk is its own encoding: each key frame brings its sets.
        for (const std::vector<uint8_t>* set : {&chunk->sps, &chunk->pps}) {
            bytes.append(device::START_CODE, sizeof(device::START_CODE));
            bytes += Bytes(*set);
        }
    }
    bytes += Bytes(frame.data);
    // Milliseconds since the start of playback: frame 50 at 25 fps gives 2000.
    const auto timestamp = static_cast<uint32_t>(m_Frame * 1000 / m_Fps);
    std::vector<std::string> packets;
    // A frame SplitFrame cannot split is passed over. m_Frame still advances but m_FrameSession
    // does not.
    if (device::SplitFrame(bytes, frame.key, m_FrameSession, timestamp, packets)) {
        for (const std::string& packet : packets)
            if (!m_Link.SendBytes(packet)) return false;
        ++m_FrameSession;
    }
    m_Report.position_s.store(static_cast<int>(m_Frame / m_Fps));
    m_Report.clock_s.store(second);
    m_Report.frames.fetch_add(1);
    ++m_Frame;
    return true;
}

// Frame n is stamped at n times AAC_FRAME_SAMPLES times 1000 over the rate. The index advances
// even when packing or sending fails.
bool CameraPlayback::SendAudio() {
    const auto timestamp =
        static_cast<uint32_t>(m_AudioIndex * device::AAC_FRAME_SAMPLES * 1000 / m_AacHz);
    ++m_AudioIndex;
    std::string packet;
    return device::AudioPacket(device::FLAG_AUDIO_AAC, timestamp, m_AacFrame, packet) &&
           m_Link.SendBytes(packet);
}

// Video and audio keep separate deadlines, each advanced by its period rather than reset to now,
// so the pacing does not drift.
void CameraPlayback::Stream() {
    m_Report.sessions.fetch_add(1);
    m_Report.paused.store(false);
    m_Link.OnMessages([this](const Json::Value& message) { OnMessage(message); });
    const auto video_period = std::chrono::milliseconds(m_Video->TimeGapMs());
    const auto audio_period =
        std::chrono::microseconds(int64_t{device::AAC_FRAME_SAMPLES} * 1000000 / m_AacHz);
    Clock::time_point next_video = Clock::now();
    Clock::time_point next_audio = next_video;
    while (!m_Link.Stopping()) {
        const Clock::time_point now = Clock::now();
        // Checked before pause, so a jump to the end closes even while paused.
        if (m_Frame >= m_EndFrame) {
            Json::Value close(Json::objectValue);
            close["cmd"] = "close";
            if (!m_Link.SendJson(close)) return;
            m_Report.closes.fetch_add(1);
            // The client decides when the link goes; it keeps its last picture.
            m_Link.DrainUntilGone();
            return;
        }
        // While paused both deadlines stay one poll step ahead, so resuming starts from the
        // current time instead of catching up.
        if (m_Paused) {
            next_video = next_audio = now + std::chrono::milliseconds(POLL_STEP_MS);
        } else {
            if (now >= next_video) {
                if (!SendNextFrame()) return;
                next_video += video_period;
                if (next_video < now - MAX_LAG) next_video = now;
            }
            if (now >= next_audio) {
                if (!SendAudio()) return;
                next_audio += audio_period;
                if (next_audio < now - MAX_LAG) next_audio = now;
            }
        }
        const auto wait = std::min(next_video, next_audio) - Clock::now();
        // Rounded up: a wait rounded down to 0 ms spun through the last
        // millisecond before every frame.
        const auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
        // Waits at most POLL_STEP_MS, so stop and pause are checked at least that often. A message
        // read here runs OnMessage before the loop goes on.
        if (!m_Link.Poll(static_cast<int>(std::clamp<long long>(wait_ms, 0, POLL_STEP_MS)))) return;
    }
}

}  // namespace ovidra::sim
