// The threads of many live sessions on one shared scheduler: a wall of
// sessions leaves no thread behind once closed.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/app_config.h"
#include "devices/camera.h"
#include "platform/process_usage.h"
#include "platform/scheduler.h"
#include "session/live_session.h"
#include "sim/camera_farm.h"
#include "support/live_support.h"
#include "support/stand_in.h"

namespace ovidra::session {
namespace {

using namespace std::chrono_literals;
using test::RecordingPanes;
using test::WaitFor;

constexpr int kWall = 64;

class SessionThreadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Farm = test::SignInWithFarm(m_StandIn, m_Id, m_Config, m_Folder.Dir(),
                                      test::EncodeTestStreams("WALL", 160, 96, 160, 96));
        ASSERT_TRUE(m_Farm);
        m_Context.scheduler = &m_Timers;
        m_Context.timings.relay_cut = false;
    }
    void TearDown() override { m_Farm->Stop(); }

    devices::Camera& AddCamera(int index) {
        char sid[17];
        std::snprintf(sid, sizeof sid, "00000000000a%04x", index);
        sim::CameraRoute route;
        route.route = index % 2 == 0 ? 2 : 5;  // the LAN and the relay, with its timers
        route.transVideoLong = "30";
        EXPECT_TRUE(m_Farm->AddCamera(sid, std::string("Wall ") + sid, route));
        m_Cameras.push_back(
            std::make_unique<devices::Camera>(test::OnlineRecord(sid, std::string("Wall ") + sid)));
        return *m_Cameras.back();
    }

    test::StandIn m_StandIn;
    test::TempFolder m_Folder;
    cloud::SessionIdentity m_Id;
    app::AppConfig m_Config;
    std::shared_ptr<sim::CameraFarm> m_Farm;
    std::vector<std::unique_ptr<devices::Camera>> m_Cameras;
    platform::Scheduler m_Timers{"SessionTimers"};
    SessionContext m_Context{m_Id, "demo"};
};

// Every session of the wall runs (its control tasks on the shared
// scheduler); closing them all brings the process back to the threads it
// had before, the stand-in's included.
TEST_F(SessionThreadsTest, ClosingAWallLeavesNoThreadBehind) {
    RecordingPanes hidden;
    hidden.on_view = false;
    m_Context.panes = &hidden;
    for (int i = 0; i < kWall; ++i) AddCamera(i);
    ASSERT_TRUE(m_Farm->Start());
    m_Timers.Add(std::chrono::steady_clock::now(), [](platform::SteadyTime) {
        return std::optional<platform::SteadyTime>();
    });  // the scheduler's thread is part of the baseline
    const int before = platform::ThreadCount();
    ASSERT_GT(before, 0);

    std::vector<std::unique_ptr<LiveSession>> sessions;
    for (auto& camera : m_Cameras) {
        sessions.push_back(std::make_unique<LiveSession>(*camera, m_Context));
        sessions.back()->StartLiveSession();
    }
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const auto& live : sessions)
                if (live->TimeGapMs() == 0) return false;
            return true;
        },
        180s));
    for (const auto& live : sessions) EXPECT_EQ(live->PicturesDecoded(), 0u);
    EXPECT_GT(platform::ThreadCount(), before);

    for (const auto& live : sessions) live->CloseLiveSessionAsync();
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const auto& live : sessions)
                if (live->Status() != STATUS_VIDEO_IDLE) return false;
            return true;
        },
        120s));
    sessions.clear();
    ASSERT_TRUE(WaitFor([&] { return platform::ThreadCount() <= before; }, 60s))
        << platform::ThreadCount() << " threads, " << before << " before";
}

}  // namespace
}  // namespace ovidra::session
