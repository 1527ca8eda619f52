// The frame pump's idle pace: while no sink needs its frames on time the
// timer ticks slowly and each tick hands on every frame waiting; frames are
// never lost or reordered by the change of pace.
#include "session/frame_pump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "support/live_support.h"

namespace ovidra::session {
namespace {

using namespace std::chrono_literals;

struct SessionsSeen final : FrameSink {
    void OnFrame(const FrameSlot& slot) override { sessions.push_back(slot.FrameSession); }
    std::vector<uint32_t> sessions;
};

// A whole one-piece frame (a key frame for session 0).
void Enter(FramePump& pump, uint32_t session) {
    VideoHeader header;
    header.length = 16;
    header.predicted = session != 0;
    header.frame_session = session;
    header.packet_count = 1;
    const std::vector<uint8_t> payload(16, static_cast<uint8_t>(session));
    ASSERT_EQ(pump.Frames().OnVideoPacket(header, payload.data()),
              VideoPacketResult::StoredComplete);
}

std::vector<uint32_t> Range(uint32_t first, uint32_t last) {
    std::vector<uint32_t> r;
    for (uint32_t s = first; s <= last; ++s) r.push_back(s);
    return r;
}

TEST(FramePumpTest, AnIdleStreamTicksSlowlyAndHandsOnEveryWaitingFrame) {
    constexpr int FRAME_PERIOD_MS = 3600 * 1000;  // the test ticks, not the timer
    FramePump pump(Transport::Tcp);
    ASSERT_TRUE(pump.Allocate());
    SessionsSeen sink;
    pump.AddSink(sink);
    int hooks = 0;
    pump.SetBeforeTake([&] { ++hooks; });
    bool idle = false;
    pump.SetIdleCheck([&] { return idle; });
    ASSERT_TRUE(pump.Start("PumpTest", FRAME_PERIOD_MS));

    for (uint32_t s = 0; s <= 5; ++s) Enter(pump, s);
    // On time: one frame a tick, the newest left waiting for its follower.
    EXPECT_EQ(pump.Tick(), PlayResult::Played);
    EXPECT_EQ(sink.sessions, Range(0, 0));
    EXPECT_EQ(pump.PeriodMs(), FRAME_PERIOD_MS);

    idle = true;  // the pane went to another page
    EXPECT_EQ(pump.Tick(), PlayResult::Waiting);
    EXPECT_EQ(sink.sessions, Range(0, 4));
    EXPECT_EQ(pump.FramesWaiting(), 1);
    EXPECT_EQ(hooks, 1 + 5);  // one per take, as the recording control counts them
    EXPECT_EQ(pump.PeriodMs(), FramePump::IDLE_PERIOD_MS);

    for (uint32_t s = 6; s <= 8; ++s) Enter(pump, s);
    idle = false;  // shown again: the rest come one a tick
    EXPECT_EQ(pump.Tick(), PlayResult::Played);
    EXPECT_EQ(pump.PeriodMs(), FRAME_PERIOD_MS);
    EXPECT_EQ(pump.Tick(), PlayResult::Played);
    EXPECT_EQ(sink.sessions, Range(0, 6));
    pump.Stop();
}

// Frames gathering on the idle pace are handed on once enough wait, without
// waiting for the next idle tick (an hour here): far from the list's limit.
TEST(FramePumpTest, FramesGatheringWhileIdleWakeTheTimerBeforeTheListFills) {
    constexpr int HOUR_MS = 3600 * 1000;
    FramePump pump(Transport::Tcp);
    ASSERT_TRUE(pump.Allocate());
    // Frames arrive on the timer's thread.
    struct LockedSessions final : FrameSink {
        void OnFrame(const FrameSlot& slot) override {
            std::lock_guard guard(lock);
            sessions.push_back(slot.FrameSession);
        }
        std::mutex lock;
        std::vector<uint32_t> sessions;  // guarded by lock
    } sink;
    pump.AddSink(sink);
    std::atomic<int> wakes{0};
    pump.SetOnWake([&] { ++wakes; });
    pump.SetIdleCheck([] { return true; });
    ASSERT_TRUE(pump.Start("PumpTest", HOUR_MS, HOUR_MS));
    pump.Wake();  // the first look at the idle check
    ASSERT_TRUE(test::WaitFor([&] { return pump.Idle() && wakes.load() == 1; }, 20s));

    const uint32_t drain = FramePump::IDLE_DRAIN_FRAMES;
    for (uint32_t s = 0; s + 1 < drain; ++s) {
        Enter(pump, s);
        pump.OnFrameComplete();
    }
    EXPECT_EQ(pump.FramesWaiting(), static_cast<int>(drain) - 1);
    Enter(pump, drain - 1);
    pump.OnFrameComplete();
    EXPECT_TRUE(test::WaitFor(
        [&] {
            std::lock_guard guard(sink.lock);
            return sink.sessions.size() == drain - 1;
        },
        20s));
    pump.Stop();
    EXPECT_EQ(wakes.load(), 2);
    EXPECT_EQ(sink.sessions, Range(0, drain - 2));  // the newest waits for its follower
    EXPECT_EQ(pump.FramesWaiting(), 1);
}

// A shorter period counts from the last tick: a timer asleep for a long one
// ticks soon after a wake that shortened it.
TEST(PeriodicTimerTest, AShorterPeriodTakesEffectAtTheNextWake) {
    platform::PeriodicTimer timer;
    std::atomic<int> ticks{0};
    ASSERT_TRUE(timer.Start("PeriodTest", 3600 * 1000, [&] { ++ticks; }, [] {}));
    EXPECT_EQ(timer.PeriodMs(), 3600 * 1000);
    timer.SetPeriodMs(5);
    timer.SetPeriodMs(0);  // ignored
    timer.Wake();
    EXPECT_TRUE(test::WaitFor([&] { return ticks.load() >= 3; }, 20s));
    timer.Stop();
}

}  // namespace
}  // namespace ovidra::session
