// A hidden picture sink shown again: the catch-up brings the picture a
// decoder that saw every frame shows (exactly, or with the slight blur of
// skipped loop filters where the stream has them), the pictures after it
// go on from there, and the next key frame leaves no trace of the shortcut.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/periodic_timer.h"
#include "session/picture_sink.h"
#include "sim/h264_source.h"
#include "support/live_support.h"

namespace ovidra::session {
namespace {

using namespace std::chrono_literals;

constexpr int GOP = 20;

const sim::EncodedStream& Stream(bool deblock) {
    auto make = [](bool with_filter) {
        sim::SyntheticOptions o;
        o.label = "CATCH";
        o.width = 320;
        o.height = 192;
        o.gop = GOP;
        o.frames = 3 * GOP;
        o.bit_rate = 150000;
        o.deblock = with_filter;
        sim::EncodedStream s;
        EXPECT_TRUE(sim::EncodeSyntheticStream(o, s));
        return s;
    };
    static const sim::EncodedStream plain = make(false), filtered = make(true);
    return deblock ? filtered : plain;
}

std::string WithStartCode(const std::vector<uint8_t>& nal) {
    return std::string("\0\0\0\1", 4) + std::string(nal.begin(), nal.end());
}

// Rows without their padding, so pictures of any stride compare.
std::vector<uint8_t> Packed(const Picture& picture) {
    std::vector<uint8_t> rows;
    for (int y = 0; y < picture.height; ++y) {
        const uint8_t* row = picture.bgr + static_cast<std::size_t>(y) * picture.stride;
        rows.insert(rows.end(), row, row + picture.width * 3);
    }
    return rows;
}

// Peak signal-to-noise ratio in dB; 0 for pictures that cannot compare.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double squares = 0;
    for (std::size_t i = 0; i < a.size(); ++i) squares += (a[i] - b[i]) * (a[i] - b[i]);
    if (squares == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / squares);
}

// A slight blur, far from a wrong or stale picture (which scores below 20 dB).
constexpr double SLIGHT_BLUR_DB = 30;

struct KeepingTarget final : PictureTarget {
    bool WantsPictures() override { return shown.load(); }
    void Present(const Picture& picture) override {
        last = Packed(picture);
        ++presented;
    }
    std::atomic<bool> shown{true};
    std::atomic<int> presented{0};
    std::vector<uint8_t> last;
};

// What a decoder that saw every frame shows after each one.
std::vector<std::vector<uint8_t>> Continuous(const sim::EncodedStream& s) {
    VideoDecoder decoder;
    EXPECT_TRUE(decoder.Init(WithStartCode(s.sps), WithStartCode(s.pps), s.width, s.height));
    std::vector<std::vector<uint8_t>> pictures;
    for (const sim::EncodedFrame& f : s.frames) {
        EXPECT_EQ(decoder.DecodeAndConvert(f.data.data(), f.data.size()),
                  VideoDecoder::DecodeResult::Picture);
        pictures.push_back(Packed(decoder.LastPicture()));
    }
    return pictures;
}

class CatchUpTest : public ::testing::Test {
protected:
    void Start(bool deblock) {
        m_Stream = &Stream(deblock);
        StreamParams params;
        params.width = m_Stream->width;
        params.height = m_Stream->height;
        params.sps = WithStartCode(m_Stream->sps);
        params.pps = WithStartCode(m_Stream->pps);
        m_Sink = std::make_unique<PictureSink>(m_Target);
        ASSERT_TRUE(m_Sink->Init(params));
        m_Slot.data = std::make_unique<uint8_t[]>(FRAME_BUFFER_BYTES);
    }
    void Feed(std::size_t index) {
        const sim::EncodedFrame& f = m_Stream->frames[index];
        std::memcpy(m_Slot.data.get(), f.data.data(), f.data.size());
        m_Slot.byte_count = static_cast<uint32_t>(f.data.size());
        m_Slot.key_frame = f.key ? 1 : 0;
        m_Sink->OnFrame(m_Slot);
    }

    const sim::EncodedStream* m_Stream = nullptr;
    KeepingTarget m_Target;
    std::unique_ptr<PictureSink> m_Sink;
    FrameSlot m_Slot;
};

struct RunCase {
    const char* name;
    bool deblock;
    std::size_t hidden_from, shown_at;  // frames hidden_from..shown_at are kept
    bool exact;                         // no loop filter left out
};

TEST_F(CatchUpTest, ShowsTheCurrentPictureAtOnceAndMatchesAfterTheNextKeyFrame) {
    const std::vector<RunCase> cases = {
        // Without a loop filter in the stream every shortcut is exact.
        {"plain, long run", false, 5, 2 * GOP - 2, true},
        {"plain, the key frame alone", false, 5, GOP, true},
        // Runs no longer than the filtered tail keep every loop filter.
        {"filtered, short run", true, 5, GOP + PictureSink::LOOP_FILTERED_TAIL - 1, true},
        {"filtered, long run", true, 5, 2 * GOP - 2, false},
        // The run starts at the key frame the target was hidden before.
        {"filtered, hidden across a key frame", true, GOP - 3, 2 * GOP - 4, false},
        // Hidden and shown again within one interval: the run goes on from
        // the last picture shown, whose loop filters were all applied.
        {"plain, shown again before the next key frame", false, GOP + 3, 2 * GOP - 2, true},
        {"filtered, shown again before the next key frame", true, GOP + 3, 2 * GOP - 2, true},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.deblock);
        const std::vector<std::vector<uint8_t>> expected = Continuous(*m_Stream);
        m_Target.shown = true;
        m_Target.presented = 0;
        for (std::size_t i = 0; i < c.hidden_from; ++i) Feed(i);
        ASSERT_EQ(m_Target.presented.load(), static_cast<int>(c.hidden_from));
        m_Target.shown = false;
        for (std::size_t i = c.hidden_from; i <= c.shown_at; ++i) Feed(i);
        EXPECT_EQ(m_Target.presented.load(), static_cast<int>(c.hidden_from));

        m_Target.shown = true;
        m_Sink->CatchUp();
        ASSERT_EQ(m_Target.presented.load(), static_cast<int>(c.hidden_from) + 1);
        if (c.exact) {
            EXPECT_EQ(m_Target.last, expected[c.shown_at]);
        } else {
            EXPECT_NE(m_Target.last, expected[c.shown_at]);  // the filter was left out
            EXPECT_GT(Psnr(m_Target.last, expected[c.shown_at]), SLIGHT_BLUR_DB);
            // The bound tells the current picture from the one before it.
            EXPECT_LT(Psnr(m_Target.last, expected[c.shown_at - 1]), SLIGHT_BLUR_DB);
        }
        // A second wake has nothing left to do.
        m_Sink->CatchUp();
        EXPECT_EQ(m_Target.presented.load(), static_cast<int>(c.hidden_from) + 1);

        // The frames after it go on from the caught-up state, one picture
        // each; from the next key frame on they are the continuous ones.
        const std::size_t next_key = (c.shown_at / GOP + 1) * GOP;
        for (std::size_t i = c.shown_at + 1; i <= next_key + 2; ++i) {
            SCOPED_TRACE(i);
            Feed(i);
            EXPECT_EQ(m_Target.presented.load(),
                      static_cast<int>(c.hidden_from + 1 + i - c.shown_at));
            if (c.exact || i >= next_key)
                EXPECT_EQ(m_Target.last, expected[i]);
            else
                EXPECT_GT(Psnr(m_Target.last, expected[i]), SLIGHT_BLUR_DB);
        }
    }
}

TEST_F(CatchUpTest, NothingToCatchUpPresentsNothing) {
    Start(false);
    // Still hidden.
    m_Target.shown = false;
    for (std::size_t i = 0; i < 4; ++i) Feed(i);
    m_Sink->CatchUp();
    EXPECT_EQ(m_Target.presented.load(), 0);
    EXPECT_EQ(m_Sink->PicturesDecoded(), 0u);
    // Shown all along: the frame at hand was presented, nothing is kept.
    m_Target.shown = true;
    for (std::size_t i = 4; i < 6; ++i) Feed(i);
    const int presented = m_Target.presented.load();
    const uint64_t decoded = m_Sink->PicturesDecoded();
    m_Sink->CatchUp();
    EXPECT_EQ(m_Target.presented.load(), presented);
    EXPECT_EQ(m_Sink->PicturesDecoded(), decoded);
    // Hidden before any key frame of the kept run: nothing decodable, so the
    // wake shows nothing and the stream waits for the key frame.
    Start(false);
    m_Target.presented = 0;
    m_Target.shown = false;
    for (std::size_t i = 1; i < GOP - 1; ++i) Feed(i);
    m_Target.shown = true;
    m_Sink->CatchUp();
    EXPECT_EQ(m_Target.presented.load(), 0);
    Feed(GOP - 1);
    EXPECT_EQ(m_Target.presented.load(), 0);
    Feed(GOP);
    EXPECT_EQ(m_Target.presented.load(), 1);
}

// Panes shown together take turns: one that must wait decodes nothing,
// keeps the frames that come meanwhile as part of its run, and when its
// turn comes shows the current picture; hidden again or gone, it leaves
// the queue.
TEST_F(CatchUpTest, AWaitingPaneKeepsItsFramesUntilItsTurn) {
    Start(false);
    const std::vector<std::vector<uint8_t>> expected = Continuous(*m_Stream);
    CatchUpTurns turns(1);
    int other = 0;  // another pane, catching up
    ASSERT_EQ(turns.Ask(&other, 30, {}), CatchUpTurns::Answer::Go);
    std::atomic<int> wakes{0};
    m_Sink->SetTurns(&turns, [&] { ++wakes; });

    m_Target.shown = false;
    for (std::size_t i = 0; i < GOP + 5; ++i) Feed(i);
    m_Target.shown = true;
    m_Sink->CatchUp();
    Feed(GOP + 5);  // a tick while waiting
    EXPECT_EQ(m_Target.presented.load(), 0);
    EXPECT_EQ(m_Sink->PicturesDecoded(), 0u);
    EXPECT_EQ(m_Sink->KeptFrames(), 6u);
    EXPECT_EQ(turns.Waiting(), 1u);

    turns.Release(&other);
    ASSERT_EQ(wakes.load(), 1);
    m_Sink->CatchUp();  // what the wake runs on the timer's thread
    ASSERT_EQ(m_Target.presented.load(), 1);
    EXPECT_EQ(m_Target.last, expected[GOP + 5]);
    EXPECT_EQ(turns.Running() + turns.Waiting(), 0u);
    Feed(GOP + 6);
    EXPECT_EQ(m_Target.last, expected[GOP + 6]);

    // Waiting, then hidden again: the next frame takes it out of the queue.
    ASSERT_EQ(turns.Ask(&other, 30, {}), CatchUpTurns::Answer::Go);
    m_Target.shown = false;
    Feed(GOP + 7);
    m_Target.shown = true;
    m_Sink->CatchUp();
    EXPECT_EQ(turns.Waiting(), 1u);
    m_Target.shown = false;
    Feed(GOP + 8);
    EXPECT_EQ(turns.Waiting(), 0u);
    // Waiting, then the sink goes (its stream stopped).
    m_Target.shown = true;
    m_Sink->CatchUp();
    EXPECT_EQ(turns.Waiting(), 1u);
    m_Sink.reset();
    EXPECT_EQ(turns.Waiting(), 0u);
    turns.Release(&other);
}

// A wake runs its hook on the timer's thread at once, not at the next tick,
// and leaves the ticks alone.
TEST(PeriodicTimerWakeTest, AWakeRunsTheHookOnTheTimersThreadBetweenTicks) {
    platform::PeriodicTimer timer;
    std::atomic<int> ticks{0}, wakes{0};
    std::atomic<std::thread::id> woken_on{};
    ASSERT_TRUE(timer.Start(
        "WakeTest", 3600 * 1000, [&] { ++ticks; },
        [&] {
            woken_on = std::this_thread::get_id();
            ++wakes;
        }));
    timer.Wake();
    ASSERT_TRUE(test::WaitFor([&] { return wakes.load() == 1; }, 20s));
    EXPECT_NE(woken_on.load(), std::this_thread::get_id());
    timer.Wake();
    ASSERT_TRUE(test::WaitFor([&] { return wakes.load() == 2; }, 20s));
    EXPECT_EQ(ticks.load(), 0);
    timer.Stop();
}

}  // namespace
}  // namespace ovidra::session
