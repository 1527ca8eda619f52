// Recording to MP4 through the real writer thread and libavformat: the
// track, the sample durations and key frames, the cuts every FileLength
// minutes of ticks, failures to open a file, and reading the files back.
#include "media/recorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "media/h264_sample.h"
#include "media/media_writer.h"
#include "media/mp4_writer.h"
#include "mp4_probe.h"
#include "sim/h264_source.h"
#include "support/stand_in.h"

namespace ovidra::media {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Encodes once, on first use through the function-local static, a 160x96 stream of 30 frames with
// gop 10. Later calls reuse it, and an encoding failure surfaces as a test failure inside the
// lambda.
const sim::EncodedStream& SmallStream() {
    static const sim::EncodedStream stream = [] {
        sim::SyntheticOptions o;
        o.label = "REC";
        o.width = 160;
        o.height = 96;
        o.gop = 10;
        o.frames = 30;
        sim::EncodedStream s;
        EXPECT_TRUE(sim::EncodeSyntheticStream(o, s));
        return s;
    }();
    return stream;
}

// StreamParams carry the parameter sets behind start codes, and MakeAvcC refuses them without one.
std::string WithStartCode(const std::vector<uint8_t>& unit) {
    return std::string("\0\0\0\x01", 4) + std::string(unit.begin(), unit.end());
}

// Only the frame interval varies between callers; size and parameter sets come from the shared
// stream.
session::StreamParams Params(int time_gap_ms) {
    const sim::EncodedStream& s = SmallStream();
    session::StreamParams p;
    p.width = s.width;
    p.height = s.height;
    p.time_gap_ms = time_gap_ms;
    p.sps = WithStartCode(s.sps);
    p.pps = WithStartCode(s.pps);
    return p;
}

// The stream's frames as the frame list hands them on.
class Frames {
public:
    // Each encoded frame is copied into an owned slot, marked complete and given the encoder's key
    // flag.
    Frames() {
        for (const sim::EncodedFrame& f : SmallStream().frames) {
            session::FrameSlot slot;
            slot.data = std::make_unique<uint8_t[]>(f.data.size());
            std::memcpy(slot.data.get(), f.data.data(), f.data.size());
            slot.byte_count = static_cast<uint32_t>(f.data.size());
            slot.key_frame = f.key ? 1 : 0;
            slot.complete = 1;
            m_Slots.push_back(std::move(slot));
        }
    }
    // The index wraps modulo the frame count, so ticks past 30 replay the stream with key frames
    // in the same places; tick 75 reads frame 15.
    const session::FrameSlot& operator[](std::size_t i) const { return m_Slots[i % m_Slots.size()]; }
    std::size_t size() const { return m_Slots.size(); }

private:
    std::vector<session::FrameSlot> m_Slots;
};

class RecorderTest : public ::testing::Test {
protected:
    // Storage goes under the temp folder's VideoFile/, for user demo, in one-minute files.
    RecorderTest() {
        StorageValues v;
        v.video_path = m_Temp.Dir() + "VideoFile/";
        v.user_id = "demo";
        v.file_length_min = 1;
        m_Settings.Set(v);
        // One second per tick, so every file gets its own name.
        m_Recorder.SetClock([this] { return m_Now; });
    }

    // One frame tick: the recording control, then the frame.
    void Tick() {
        // The control step runs before the frame, and it is where files open and close as the
        // recording flag and the frames left dictate.
        m_Recorder.BeforeTake();
        m_Recorder.OnFrame(m_Frames[m_Tick++]);
        ++m_Now;
        // The queue is bounded; the test waits where a camera would not need to.
        if (m_Tick % 64 == 0) {
            // A fatal assertion here only returns from Tick; the calling test body goes on.
            ASSERT_TRUE(m_Writer.WaitIdle(30s));
        }
    }
    // Only the video path changes. Tests switch it between ticks so that later file opens fail or
    // succeed.
    void SetFolder(const std::string& path) {
        StorageValues v = m_Settings.Get();
        v.video_path = path;
        m_Settings.Set(v);
    }

    test::TempFolder m_Temp;
    StorageSettings m_Settings;
    MediaWriter m_Writer{nullptr};
    // Declared after m_Writer, which it references, so the writer is built first and destroyed
    // last.
    Recorder m_Recorder{m_Writer, m_Settings, "3f9a2c71d04e8b15"};
    Frames m_Frames;
    std::size_t m_Tick = 0;
    // The fake clock's start value, also used to build the first file's expected name.
    std::time_t m_Now = 1400000000;
};

// Frames per file are the file length in ms over the interval: 10 min at 40 ms is 600000 / 40 =
// 15000, and 20 min at 66 ms is 1200000 / 66 = 18181. Durations are in 90 kHz ticks: 40 ms gives
// 40 * 90 = 3600. A length of zero or below falls back to 20 minutes, and the frame count
// saturates at INT32_MAX.
TEST(RecordingArithmetic, FramesPerFileAndSampleDurations) {
    struct Case {
        int file_length_min, time_gap_ms;
        int32_t frames_per_file;
        int64_t sample_duration;
    };
    const Case cases[] = {
        {10, 40, 15000, 3600},
        {20, 66, 18181, 6000},  // 1000 / 66 = 15 frames a second
        {20, 40, 30000, 3600},
        {1, 2000, 30, 90000},       // over half a second: one frame a second at least
        {0, 40, 30000, 3600},       // no length set: the default 20 minutes
        {-5, 40, 30000, 3600},
        {2000000000, 1, INT32_MAX, 90},  // no overflow
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file_length_min << " min, " << c.time_gap_ms << " ms");
        EXPECT_EQ(Recorder::FramesPerFile(c.file_length_min, c.time_gap_ms), c.frames_per_file);
        EXPECT_EQ(Recorder::SampleDuration(c.time_gap_ms), c.sample_duration);
    }
}

TEST_F(RecorderTest, TheFileHasTheDescribedTrackAndOpensInAPlayer) {
    struct Case {
        int time_gap_ms;
        int64_t duration;
    };
    // Two attach and detach passes on the same recorder, each expected to leave exactly one file.
    for (const Case c : {Case{40, 3600}, Case{66, 6000}}) {
        SCOPED_TRACE(c.time_gap_ms);
        ASSERT_TRUE(m_Recorder.Attach(Params(c.time_gap_ms), session::Transport::Tcp));
        m_Recorder.SetRecording(true);
        for (int i = 0; i < 30; ++i) Tick();
        m_Recorder.SetRecording(false);
        // The control step after clearing the flag is what closes the file, before Detach and the
        // wait for the writer.
        m_Recorder.BeforeTake();
        m_Recorder.Detach();
        ASSERT_TRUE(m_Writer.WaitIdle(30s));
    }
    const std::vector<WrittenFile> files = m_Writer.Written();
    ASSERT_EQ(files.size(), 2u);
    std::vector<uint8_t> avcc;
    ASSERT_TRUE(MakeAvcC(Params(40).sps, Params(40).pps, avcc));
    for (std::size_t f = 0; f < files.size(); ++f) {
        const int64_t duration = f == 0 ? 3600 : 6000;
        SCOPED_TRACE(files[f].path);
        // The grandparent folder is VideoFile/demo, since the file sits in a day folder.
        EXPECT_EQ(fs::path(files[f].path).parent_path().parent_path(),
                  fs::path(m_Temp.Dir() + "VideoFile/demo"));
        EXPECT_EQ(fs::path(files[f].path).extension(), ".mp4");
        EXPECT_EQ(files[f].frames, 30u);
        // 30 samples in 90 kHz units converted to ms: 30 * 3600 / 90 = 1200 ms, and 30 * 6000 / 90
        // = 2000 ms.
        EXPECT_EQ(files[f].duration_ms, 30 * duration / 90);
        EXPECT_EQ(files[f].bytes, fs::file_size(files[f].path));

        const test::Mp4Facts mp4 = test::ProbeMp4(files[f].path);
        ASSERT_TRUE(mp4.opened);
        EXPECT_EQ(mp4.streams, 1);
        EXPECT_EQ(test::MovieTimeScale(files[f].path), 90000u);
        EXPECT_EQ(mp4.time_base.num, 1);
        EXPECT_EQ(mp4.time_base.den, 90000);
        EXPECT_EQ(mp4.codec_id, AV_CODEC_ID_H264);
        EXPECT_EQ(mp4.width, 160);
        EXPECT_EQ(mp4.height, 96);
        EXPECT_EQ(mp4.extradata, avcc);
        ASSERT_EQ(mp4.durations.size(), 30u);
        // 30 samples times the sample duration, for example 30 * 3600 = 108000.
        EXPECT_EQ(mp4.track_duration, 30 * duration);
        for (std::size_t i = 0; i < mp4.durations.size(); ++i) {
            EXPECT_EQ(mp4.durations[i], duration) << i;
            EXPECT_EQ(mp4.keys[i], m_Frames[i].key_frame != 0) << i;
        }
        EXPECT_EQ(mp4.pictures, 30);
        EXPECT_EQ(mp4.decode_errors, 0);
        // A clean close leaves the fragment index at the end.
        const std::vector<test::Box> boxes = test::TopLevelBoxes(files[f].path);
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.front().type, "ftyp");
        EXPECT_EQ(boxes.back().type, "mfra");
        EXPECT_EQ(test::WholeFragments(boxes), 3);  // a fragment per key frame
    }
}

// At 30 frames a file, 75 ticks give files of 30, 30 and 15 frames.
TEST_F(RecorderTest, FilesAreCutEveryFileLengthOfTicks) {
    // One minute of 2-second ticks: 30 ticks a file.
    ASSERT_TRUE(m_Recorder.Attach(Params(2000), session::Transport::Tcp));
    // FramesPerFile(1, 2000) = 60000 / 2000 = 30, already set at Attach.
    EXPECT_EQ(m_Recorder.FramesLeft(), 30);
    m_Recorder.SetRecording(true);
    for (int i = 0; i < 75; ++i) Tick();
    m_Recorder.SetRecording(false);
    m_Recorder.BeforeTake();
    // The file is closed by the control step alone, before the writer is idle.
    EXPECT_FALSE(m_Recorder.FileOpen());
    ASSERT_TRUE(m_Writer.WaitIdle(30s));
    const std::vector<WrittenFile> files = m_Writer.Written();
    ASSERT_EQ(files.size(), 3u);
    std::set<std::string> names;
    const uint64_t frames[] = {30, 30, 15};
    for (std::size_t f = 0; f < files.size(); ++f) {
        SCOPED_TRACE(files[f].path);
        names.insert(files[f].path);
        EXPECT_EQ(files[f].frames, frames[f]);
        const test::Mp4Facts mp4 = test::ProbeMp4(files[f].path);
        ASSERT_TRUE(mp4.opened);
        EXPECT_EQ(mp4.durations.size(), frames[f]);
        // A 2000 ms interval gives 90000 ticks, one second.
        EXPECT_EQ(mp4.durations.front(), 90000);
    }
    EXPECT_EQ(names.size(), 3u);
    // Named by the tick that opened them.
    std::tm first{};
    const std::time_t opened = 1400000000;
    // The expected name uses local time of the first tick's clock value; later files open at later
    // ticks, which keeps the names apart.
    ASSERT_NE(localtime_r(&opened, &first), nullptr);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H-%M-%S", &first);
    EXPECT_EQ(fs::path(files[0].path).filename().string(),
              std::string(stamp) + "-3f9a2c71d04e8b15.mp4");
}

// Five ticks without the flag open nothing. The tick that first sees the flag opens a file and
// writes its frame, so 1 + 9 = 10 frames. The tick after clearing closes the file without adding
// one.
TEST_F(RecorderTest, RecordingWaitsForTheFlagAndClosesOnTheNextTickAfterIt) {
    ASSERT_TRUE(m_Recorder.Attach(Params(40), session::Transport::Tcp));
    for (int i = 0; i < 5; ++i) Tick();
    EXPECT_FALSE(m_Recorder.FileOpen());
    m_Recorder.SetRecording(true);
    Tick();
    EXPECT_TRUE(m_Recorder.FileOpen());
    for (int i = 0; i < 9; ++i) Tick();
    m_Recorder.SetRecording(false);
    Tick();
    EXPECT_FALSE(m_Recorder.FileOpen());
    ASSERT_TRUE(m_Writer.WaitIdle(30s));
    const std::vector<WrittenFile> files = m_Writer.Written();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].frames, 10u);
    // Frames-left goes on from where it was; the next recording does not reset it.
    EXPECT_EQ(m_Recorder.FramesLeft(), Recorder::FramesPerFile(1, 40) - 10);
}

// Thirty ticks fill the first file; switching the folder before the 30th does not move that
// already open file. The 31st tick cuts and fails to open the next file. Only after the writer is
// idle does a tick see the failure. UDT then ends recording, while TCP retries until the folder is
// usable again.
TEST_F(RecorderTest, AFileThatCannotOpenIsRetriedOverTcpAndEndsRecordingAtAUdtCut) {
    std::ofstream(m_Temp.Dir() + "plain-file") << "x";
    const std::string blocked = m_Temp.Dir() + "plain-file/";
    for (const session::Transport transport : {session::Transport::Tcp, session::Transport::Udt}) {
        SCOPED_TRACE(transport == session::Transport::Tcp ? "TCP" : "UDT");
        SetFolder(m_Temp.Dir() + "VideoFile/");
        const std::size_t before = m_Writer.Written().size();
        ASSERT_TRUE(m_Recorder.Attach(Params(2000), transport));
        m_Recorder.SetRecording(true);
        for (int i = 0; i < 29; ++i) Tick();  // the first file's ticks but one
        SetFolder(blocked);
        Tick();  // its last
        Tick();  // the cut: the next file cannot open
        ASSERT_TRUE(m_Writer.WaitIdle(30s));
        Tick();  // sees the failure: UDT ends recording, TCP tries again (and fails)
        EXPECT_EQ(m_Recorder.Recording(), transport == session::Transport::Tcp);
        SetFolder(m_Temp.Dir() + "VideoFile/");
        ASSERT_TRUE(m_Writer.WaitIdle(30s));
        Tick();  // TCP: sees that failure too and opens a file in the usable folder
        EXPECT_EQ(m_Recorder.FileOpen(), transport == session::Transport::Tcp);
        m_Recorder.SetRecording(false);
        m_Recorder.BeforeTake();
        m_Recorder.Detach();
        ASSERT_TRUE(m_Writer.WaitIdle(30s));
        const std::vector<WrittenFile> files = m_Writer.Written();
        // TCP writes the first file plus the one opened after recovery; UDT writes only the first.
        ASSERT_EQ(files.size() - before, transport == session::Transport::Tcp ? 2u : 1u);
        EXPECT_EQ(files[before].frames, 30u);
    }
    // At least one failed open is expected from each transport pass.
    EXPECT_GE(m_Writer.OpenFailures(), 2u);
    // The blocking plain file is never replaced by a folder.
    EXPECT_TRUE(fs::is_regular_file(m_Temp.Dir() + "plain-file"));
}

// With an empty storage folder, no file opens even while recording.
TEST_F(RecorderTest, NoStorageFolderOrUnusableParameterSetsOpenNothing) {
    SetFolder("");
    ASSERT_TRUE(m_Recorder.Attach(Params(40), session::Transport::Tcp));
    m_Recorder.SetRecording(true);
    Tick();
    EXPECT_FALSE(m_Recorder.FileOpen());

    SetFolder(m_Temp.Dir());
    session::StreamParams bad = Params(40);
    bad.sps = bad.pps;  // no SPS: no track
    // Attach refuses parameters whose SPS slot holds a PPS, and later ticks open nothing. Nothing
    // is written, and no user folder appears under the temp folder.
    EXPECT_FALSE(m_Recorder.Attach(bad, session::Transport::Tcp));
    Tick();
    EXPECT_FALSE(m_Recorder.FileOpen());
    m_Recorder.Detach();
    ASSERT_TRUE(m_Writer.WaitIdle(30s));
    EXPECT_TRUE(m_Writer.Written().empty());
    EXPECT_FALSE(fs::exists(m_Temp.Dir() + "demo"));
}

// Open refuses a path that exists and leaves its content as it was. A track of width 0 is refused
// without creating a file, and WriteSample then fails because no file is open.
TEST(Mp4File, AnExistingFileIsNeverReplaced) {
    test::TempFolder temp;
    const std::string path = temp.Dir() + "taken.mp4";
    std::ofstream(path) << "someone's recording";
    Mp4Track track;
    track.width = 160;
    track.height = 96;
    track.sample_duration = 3600;
    ASSERT_TRUE(MakeAvcC(Params(40).sps, Params(40).pps, track.avcc));
    Mp4Writer writer;
    EXPECT_FALSE(writer.Open(path, track));
    EXPECT_EQ(fs::file_size(path), std::string("someone's recording").size());
    // A bad track leaves nothing behind.
    track.width = 0;
    EXPECT_FALSE(writer.Open(temp.Dir() + "bad.mp4", track));
    EXPECT_FALSE(fs::exists(temp.Dir() + "bad.mp4"));
    EXPECT_FALSE(writer.WriteSample(reinterpret_cast<const uint8_t*>("x"), 1, true, 0));
}

}  // namespace
}  // namespace ovidra::media
