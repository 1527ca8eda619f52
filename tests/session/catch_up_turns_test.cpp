// The turns of catch-ups shown together: shortest waiting run first, never
// more at once than allowed, and a turn given up always goes on.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "session/catch_up_turns.h"

namespace ovidra::session {
namespace {

// Sinks named by a letter; each wake is recorded in order.
struct Panes {
    CatchUpTurns::Answer Ask(CatchUpTurns& turns, char who, std::size_t frames) {
        return turns.Ask(&ids[who], frames, [this, who] { woken += who; });
    }
    void Release(CatchUpTurns& turns, char who) { turns.Release(&ids[who]); }
    std::map<char, int> ids;
    std::string woken;
};

using Answer = CatchUpTurns::Answer;

TEST(CatchUpTurnsTest, TheShortestWaitingRunGoesNextAndTiesKeepTheirOrder) {
    CatchUpTurns turns(1);
    Panes p;
    EXPECT_EQ(p.Ask(turns, 'a', 40), Answer::Go);
    for (auto [who, frames] : std::vector<std::pair<char, std::size_t>>{
             {'b', 30}, {'c', 10}, {'d', 20}, {'e', 10}}) {
        EXPECT_EQ(p.Ask(turns, who, frames), Answer::Wait) << who;
    }
    EXPECT_EQ(turns.Waiting(), 4u);
    EXPECT_EQ(p.woken, "");
    // Each end of a turn wakes the next; until it asks again, no one else.
    std::string order;
    char running = 'a';
    for (int i = 0; i < 4; ++i) {
        p.Release(turns, running);
        ASSERT_EQ(p.woken.size(), static_cast<std::size_t>(i + 1));
        running = p.woken.back();
        order += running;
        EXPECT_EQ(turns.Running(), 0u);
        EXPECT_EQ(p.Ask(turns, running, 99), Answer::Go);  // its turn holds
        EXPECT_EQ(turns.Running(), 1u);
    }
    EXPECT_EQ(order, "cedb");
    p.Release(turns, running);
    EXPECT_EQ(turns.Running() + turns.Waiting(), 0u);
    EXPECT_EQ(turns.TurnsGiven(), 5u);
}

TEST(CatchUpTurnsTest, AskingAgainUpdatesTheRunAndTwoMayRunAtOnce) {
    CatchUpTurns turns(2);
    Panes p;
    EXPECT_EQ(p.Ask(turns, 'a', 50), Answer::Go);
    EXPECT_EQ(p.Ask(turns, 'b', 50), Answer::Go);
    EXPECT_EQ(p.Ask(turns, 'c', 5), Answer::Wait);
    EXPECT_EQ(p.Ask(turns, 'd', 30), Answer::Wait);
    // A key frame came to d: its run is one frame now, shorter than c's.
    EXPECT_EQ(p.Ask(turns, 'd', 1), Answer::Wait);
    EXPECT_EQ(p.Ask(turns, 'a', 51), Answer::Go);  // a holder asking again keeps its turn
    p.Release(turns, 'a');
    EXPECT_EQ(p.woken, "d");
    p.Release(turns, 'b');
    EXPECT_EQ(p.woken, "dc");
    EXPECT_EQ(p.Ask(turns, 'c', 6), Answer::Go);
    EXPECT_EQ(p.Ask(turns, 'd', 2), Answer::Go);
    // Both turns taken: a newcomer waits even with the shortest run.
    EXPECT_EQ(p.Ask(turns, 'e', 0), Answer::Wait);
}

TEST(CatchUpTurnsTest, ATurnGivenUpBeforeOrAfterItCameGoesOn) {
    struct Case {
        const char* name;
        bool granted_first;  // b leaves after its turn came, or while still queued
    };
    for (const Case& c : {Case{"queued", false}, Case{"granted, not taken", true}}) {
        SCOPED_TRACE(c.name);
        CatchUpTurns turns(1);
        Panes p;
        EXPECT_EQ(p.Ask(turns, 'a', 10), Answer::Go);
        EXPECT_EQ(p.Ask(turns, 'b', 1), Answer::Wait);
        EXPECT_EQ(p.Ask(turns, 'c', 2), Answer::Wait);
        if (c.granted_first) {
            p.Release(turns, 'a');
            EXPECT_EQ(p.woken, "b");
            // A turn on its way counts: c still waits.
            EXPECT_EQ(p.Ask(turns, 'c', 2), Answer::Wait);
            p.Release(turns, 'b');  // e.g. hidden again or stopped before its turn ran
        } else {
            p.Release(turns, 'b');
            EXPECT_EQ(p.woken, "");
            p.Release(turns, 'a');
        }
        EXPECT_EQ(p.woken.back(), 'c');
        EXPECT_EQ(p.Ask(turns, 'c', 2), Answer::Go);
        // Releasing what holds nothing changes nothing.
        p.Release(turns, 'b');
        p.Release(turns, 'z');
        EXPECT_EQ(turns.Running(), 1u);
        EXPECT_EQ(turns.Waiting(), 0u);
    }
}

}  // namespace
}  // namespace ovidra::session
