// The keep-alive cadence as the shared scheduler runs it, on made-up times:
// numbering, the period, and the pause → running resend when audio comes on.
#include "session/keep_alive_cadence.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace ovidra::session {
namespace {

using platform::SteadyTime;

SteadyTime At(int ms) {
    return SteadyTime{} + std::chrono::milliseconds(ms);
}

// The cadence on a timer queue, as the stream puts it on the scheduler; the
// log holds "pause#0@0" for each keep-alive sent.
struct Driven {
    explicit Driven(int period_ms) : cadence(std::chrono::milliseconds(period_ms)) {
        id = queue.Add(At(0), [this](SteadyTime now) -> std::optional<SteadyTime> {
            std::vector<KeepAliveCadence::KeepAlive> out;
            const SteadyTime next = cadence.Run(now, audio_on, out);
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - SteadyTime{}).count();
            for (const auto& k : out)
                log.push_back(std::string(k.running ? "running#" : "pause#") +
                              std::to_string(k.number) + "@" + std::to_string(ms));
            return next;
        });
    }
    // What a wake-up does: the task runs at `now`.
    void Wake(int now_ms) {
        queue.Reschedule(id, At(now_ms));
        queue.RunDue(At(now_ms));
    }
    KeepAliveCadence cadence;
    platform::TimerQueue queue;
    platform::TaskId id = 0;
    bool audio_on = false;
    std::vector<std::string> log;
};

TEST(KeepAliveCadenceTest, NumberedEveryPeriodAndResentAtOnceWhenAudioComesOn) {
    Driven d(5000);
    d.queue.RunDue(At(0));
    d.queue.RunDue(At(4999));
    d.queue.RunDue(At(5000));
    EXPECT_EQ(d.log, (std::vector<std::string>{"pause#0@0", "pause#1@5000"}));
    d.log.clear();

    // Audio on between two keep-alives: told at once, twice, and the period
    // starts over from there.
    d.audio_on = true;
    d.Wake(6200);
    EXPECT_EQ(d.log, (std::vector<std::string>{"running#2@6200", "running#3@6200"}));
    EXPECT_EQ(*d.queue.NextDue(), At(11200));
    d.log.clear();

    // Woken while nothing is due (audio on again, or off): nothing is sent
    // and the cadence holds.
    d.Wake(7000);
    d.audio_on = false;
    d.Wake(8000);
    EXPECT_TRUE(d.log.empty());
    EXPECT_EQ(*d.queue.NextDue(), At(11200));
    // Switched off: the next keep-alive in its time says "pause".
    d.queue.RunDue(At(11200));
    d.queue.RunDue(At(16200));
    EXPECT_EQ(d.log, (std::vector<std::string>{"pause#4@11200", "pause#5@16200"}));
}

TEST(KeepAliveCadenceTest, AudioOnFromTheStartNeedsNoResend) {
    Driven d(5000);
    d.audio_on = true;
    d.queue.RunDue(At(0));
    d.Wake(100);  // the switch's wake-up, after the first keep-alive said so
    d.queue.RunDue(At(5000));
    EXPECT_EQ(d.log, (std::vector<std::string>{"running#0@0", "running#1@5000"}));
}

}  // namespace
}  // namespace ovidra::session
