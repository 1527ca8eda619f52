// Timed events of many owners on one thread: the order and cadence on made-up
// times, and the thread's wake-ups, cancels and stop on the real clock.
#include "platform/scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ovidra::platform {
namespace {

using namespace std::chrono_literals;

SteadyTime At(int ms) {
    return SteadyTime{} + std::chrono::milliseconds(ms);
}

// A periodic task as a session's keep-alive is one: numbered runs, a fixed
// period from its own due time (no drift), ended after `runs`.
TimedTask Periodic(std::vector<std::string>& log, std::string name, int period_ms, int runs) {
    auto left = std::make_shared<int>(runs);
    auto count = std::make_shared<int>(0);
    auto due = std::make_shared<SteadyTime>();
    return [&log, name, period_ms, left, count, due](SteadyTime now) -> std::optional<SteadyTime> {
        if (*count == 0) *due = now;
        log.push_back(name + std::to_string((*count)++));
        if (--*left == 0) return std::nullopt;
        *due += std::chrono::milliseconds(period_ms);
        return *due;
    };
}

TEST(TimerQueueTest, TasksRunInTimeOrderAtTheirOwnCadence) {
    TimerQueue q;
    std::vector<std::string> log;
    q.Add(At(0), Periodic(log, "keepalive", 5000, 3));
    q.Add(At(0), Periodic(log, "stats", 1000, 100));
    const TaskId limit = q.Add(At(60000), [&](SteadyTime) -> std::optional<SteadyTime> {
        log.push_back("limit");
        return std::nullopt;
    });
    EXPECT_EQ(q.RunDue(At(0)), 2);  // equal times: in the order added
    EXPECT_EQ(log, (std::vector<std::string>{"keepalive0", "stats0"}));
    log.clear();
    // A late wake-up runs every missed run once, in time order, each at its own cadence.
    EXPECT_EQ(q.RunDue(At(5500)), 6);
    EXPECT_EQ(log, (std::vector<std::string>{"stats1", "stats2", "stats3", "stats4",
                                             "keepalive1", "stats5"}));
    EXPECT_EQ(*q.NextDue(), At(6000));
    log.clear();
    EXPECT_EQ(q.RunDue(At(10000)), 6);
    EXPECT_EQ(log, (std::vector<std::string>{"stats6", "stats7", "stats8", "stats9",
                                             "keepalive2", "stats10"}));
    // The keep-alive ended after its third run; the limit can still be cancelled.
    EXPECT_EQ(q.Size(), 2u);
    EXPECT_TRUE(q.Cancel(limit));
    EXPECT_FALSE(q.Cancel(limit));
    log.clear();
    q.RunDue(At(70000));
    EXPECT_EQ(std::count(log.begin(), log.end(), "limit"), 0);
}

// Tasks of one period rescheduled on the clock's grid fall due together,
// whatever their first phase, and a late wake-up does not shift them.
TEST(TimerQueueTest, TasksOnTheGridOfTheirPeriodFallDueTogether) {
    TimerQueue q;
    std::vector<std::string> log;
    auto on_grid = [&log](std::string name) {
        return [&log, name](SteadyTime now) -> std::optional<SteadyTime> {
            log.push_back(name);
            return NearestOnGrid(now + 500ms, 500ms);
        };
    };
    q.Add(At(130), on_grid("a"));
    q.Add(At(710), on_grid("b"));
    EXPECT_EQ(q.RunDue(At(130)), 1);  // next: nearest to 630, 500
    EXPECT_EQ(*q.NextDue(), At(500));
    EXPECT_EQ(q.RunDue(At(500)), 1);
    EXPECT_EQ(q.RunDue(At(710)), 1);  // next: nearest to 1210, 1000
    EXPECT_EQ(q.RunDue(At(1020)), 2);  // 20 ms late: both, and both stay on the grid
    EXPECT_EQ(*q.NextDue(), At(1500));
    EXPECT_EQ(log, (std::vector<std::string>{"a", "a", "b", "a", "b"}));
    // No period: the time itself.
    EXPECT_EQ(NearestOnGrid(At(777), 0ms), At(777));
}

TEST(TimerQueueTest, RescheduleMovesARunEarlierOrLater) {
    TimerQueue q;
    std::vector<std::string> log;
    const TaskId id = q.Add(At(5000), Periodic(log, "k", 5000, 10));
    EXPECT_TRUE(q.Reschedule(id, At(100)));
    EXPECT_EQ(q.RunDue(At(100)), 1);
    EXPECT_EQ(*q.NextDue(), At(5100));
    EXPECT_TRUE(q.Reschedule(id, At(9000)));
    EXPECT_EQ(q.RunDue(At(8999)), 0);
    EXPECT_FALSE(q.Reschedule(12345, At(0)));
}

bool WaitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(SchedulerTest, RunsSoonCancelsAndStops) {
    Scheduler scheduler("TestScheduler");
    std::atomic<int> far_runs{0}, near_runs{0};
    const auto far = std::chrono::steady_clock::now() + 1h;
    // Far in the future: only RunSoon makes it run, then it waits again.
    const TaskId sender = scheduler.Add(far, [&](SteadyTime) -> std::optional<SteadyTime> {
        ++far_runs;
        return std::chrono::steady_clock::now() + 1h;
    });
    ASSERT_NE(sender, 0u);
    scheduler.RunSoon(sender);
    ASSERT_TRUE(WaitUntil([&] { return far_runs == 1; }));
    scheduler.RunSoon(sender);
    ASSERT_TRUE(WaitUntil([&] { return far_runs == 2; }));

    // A task that keeps running until cancelled; after Cancel it never runs again.
    const TaskId busy = scheduler.Add(std::chrono::steady_clock::now(),
                                      [&](SteadyTime now) -> std::optional<SteadyTime> {
                                          ++near_runs;
                                          return now + 1ms;
                                      });
    ASSERT_TRUE(WaitUntil([&] { return near_runs >= 3; }));
    scheduler.Cancel(busy);
    const int after_cancel = near_runs.load();
    // Another task's run proves the thread went on without it.
    scheduler.RunSoon(sender);
    ASSERT_TRUE(WaitUntil([&] { return far_runs == 3; }));
    EXPECT_EQ(near_runs.load(), after_cancel);

    scheduler.Stop();
    scheduler.RunSoon(sender);
    EXPECT_EQ(scheduler.Add(far, [](SteadyTime) { return std::optional<SteadyTime>{}; }), 0u);
    EXPECT_EQ(far_runs.load(), 3);
}

TEST(SchedulerTest, ATaskMayCancelItselfAndWakeOthers) {
    Scheduler scheduler("TestScheduler");
    std::atomic<int> woken{0};
    const TaskId other = scheduler.Add(std::chrono::steady_clock::now() + 1h,
                                       [&](SteadyTime) -> std::optional<SteadyTime> {
                                           ++woken;
                                           return std::nullopt;
                                       });
    std::atomic<TaskId> self{0};
    std::atomic<int> self_runs{0};
    self = scheduler.Add(std::chrono::steady_clock::now() + 1h,
                         [&](SteadyTime now) -> std::optional<SteadyTime> {
                             ++self_runs;
                             scheduler.RunSoon(other);
                             scheduler.Cancel(self);  // from its own run: just ends
                             return now + 1ms;
                         });
    scheduler.RunSoon(self);
    ASSERT_TRUE(WaitUntil([&] { return woken == 1; }));
    scheduler.Stop();
    EXPECT_EQ(self_runs.load(), 1);
}

}  // namespace
}  // namespace ovidra::platform
