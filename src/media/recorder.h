// The recording of one camera's streams. Before each frame is taken, the
// recording control runs: a file opens on the first tick after recording
// is switched on, is cut every FileLength minutes of ticks and closes on the
// first tick after recording is switched off. As a frame sink it hands
// every played frame to the open file as a sample with its start codes
// rewritten to lengths (the frame itself, which the decoder also gets, is
// not touched). A pane on another page records all the same: nothing here
// needs a decoded picture.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "media/media_writer.h"
#include "media/storage_settings.h"
#include "session/connect_answer.h"
#include "session/frame_pump.h"
#include "session/packet.h"

namespace ovidra::media {

class Recorder final : public session::FrameSink {
public:
    Recorder(MediaWriter& writer, const StorageSettings& settings, std::string sid)
        : m_Writer(writer), m_Settings(settings), m_Sid(std::move(sid)) {}

    // The clock the file names are read from (tests); before Attach.
    void SetClock(std::function<std::time_t()> now) { m_Now = std::move(now); }

    // Any thread.
    void SetRecording(bool on) { m_Recording = on; }
    bool Recording() const { return m_Recording.load(); }

    // Session thread, before the frame timer starts: the stream's track and
    // a full file's worth of ticks. False when the stream cannot be recorded
    // (its parameter sets do not make a track); recording then opens nothing.
    bool Attach(const session::StreamParams& params, session::Transport transport);
    // After the frame timer stopped: closes the open file.
    void Detach();

    // Frame timer's thread: the recording control, before each take.
    void BeforeTake();
    void OnFrame(const session::FrameSlot& slot) override;

    // Ticks in one file: FileLength × 60000 / timeGap (FileLength below 1
    // counts as the default; at least 1, at most INT32_MAX).
    static int32_t FramesPerFile(int file_length_min, int time_gap_ms);
    // 90000 / (1000 / timeGap), integer divisions; 1000 / timeGap counts as
    // at least 1 (a frame interval over a second).
    static int64_t SampleDuration(int time_gap_ms);

    // Frame timer's thread, or a recorder at rest.
    bool FileOpen() const { return m_FileOpen; }
    int32_t FramesLeft() const { return m_FramesLeft; }

private:
    bool StartRecordFile(bool split);
    void CloseRecordFile();
    // Takes the writer's report of opens that failed since the last tick.
    void TakeOpenFailures();

    MediaWriter& m_Writer;
    const StorageSettings& m_Settings;
    const std::string m_Sid;
    std::atomic<bool> m_Recording{false};
    std::function<std::time_t()> m_Now = [] { return std::time(nullptr); };

    // Set by Attach, then the frame timer's.
    bool m_Attached = false;
    bool m_Recordable = false;
    session::Transport m_Transport = session::Transport::Tcp;
    int m_TimeGapMs = 0;
    Mp4Track m_Track;
    int32_t m_FramesLeft = 0;  // set by Attach; not by switching recording on
    bool m_FileOpen = false;   // an open was queued and has not failed
    bool m_LastOpenWasSplit = false;
    uint32_t m_SeenOpenFailures = 0;
    int64_t m_NextIndex = 0;   // sample index in the open file
    bool m_SkipToKey = false;  // a sample was dropped: the rest waits for a key frame
};

}  // namespace ovidra::media
