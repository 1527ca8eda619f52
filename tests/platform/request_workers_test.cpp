// Abandoning a request: nothing applied afterwards, an apply in progress
// finishes whole first, and the owner joins every thread.
#include "platform/request_workers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

namespace ovidra::platform {
namespace {

// Polls every 5 ms for up to 10 s, then checks one last time, so a condition that becomes true at
// the deadline still counts. A false result lets the ASSERT fail instead of hanging the test.
bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

TEST(RequestWorkersTest, AnAbandonedRunAppliesNothing) {
    RequestWorkers workers;
    std::promise<void> answer;
    // The future is shared so the worker lambda can hold its own copy; the worker blocks until the
    // test has already abandoned the run.
    std::shared_future<void> answered = answer.get_future().share();
    std::atomic<int> applied{0};
    auto run = workers.Start("test-request", [&, answered](RequestRun& r) {
        answered.wait();
        r.Apply([&] { ++applied; });
    });
    ASSERT_NE(run, nullptr);
    // Abandon comes before the answer, so the worker's Apply is reached only after the abort and
    // must skip its body.
    run->Abandon();
    EXPECT_TRUE(run->AbortFlag().load());
    answer.set_value();
    ASSERT_TRUE(WaitFor([&] { return run->Finished(); }));
    EXPECT_EQ(applied.load(), 0);
}

TEST(RequestWorkersTest, AbandonWaitsForAnApplyInProgress) {
    RequestWorkers workers;
    std::promise<void> inside;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> whole{false};
    auto run = workers.Start("test-apply", [&, released](RequestRun& r) {
        r.Apply([&] {
            inside.set_value();
            released.wait();
            whole = true;
        });
    });
    // Blocks until the worker is inside Apply, so Abandon is sure to meet an apply in progress.
    inside.get_future().wait();
    // Abandon runs on another thread because it is expected to block; the 50 ms timeout check
    // shows it is still waiting while the apply is held.
    auto abandon = std::async(std::launch::async, [&] {
        run->Abandon();
        return whole.load();
    });
    EXPECT_EQ(abandon.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release.set_value();
    // Abandon returned only after the apply body finished, so whole was already true when it was
    // read.
    EXPECT_TRUE(abandon.get());
}

TEST(RequestWorkersTest, StopAllJoinsAndRefusesNewRuns) {
    RequestWorkers workers;
    std::atomic<bool> stop_seen{false};
    auto run = workers.Start("test-long", [&](RequestRun& r) {
        while (!r.Abandoned()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stop_seen = true;
    });
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(workers.Running(), 1u);
    workers.StopAll();
    EXPECT_TRUE(stop_seen.load());
    EXPECT_EQ(workers.Running(), 0u);
    // After StopAll, Start refuses with nullptr instead of launching a thread.
    EXPECT_EQ(workers.Start("late", [](RequestRun&) {}), nullptr);
}

}  // namespace
}  // namespace ovidra::platform
