// The status painter of a live session against the stand-in: what it reports
// to the pane host while connecting and after a failure, and that the close
// stops it.
#include "session/status_painter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "app/app_config.h"
#include "cloud/login.h"
#include "devices/camera.h"
#include "session/live_session.h"
#include "sim/camera_farm.h"
#include "sim/live_operations.h"
#include "support/live_support.h"
#include "support/stand_in.h"

namespace ovidra::session {
namespace {

using namespace std::chrono_literals;
using test::WaitFor;

// Gives every camera page 0 at once and records the painter's reports.
class StatusPanes final : public PaneHost {
public:
    // One ShowStatus call: the status code and its step counter.
    struct Report {
        int status, step;
    };
    // Every camera is placed at page 0, slot 0, and placement always succeeds.
    bool PlaceCamera(LiveSession& s) override {
        s.m_PanePage = 0;
        s.m_PaneSlot = 0;
        return true;
    }
    void DetachCamera(LiveSession& s) override {
        s.m_PanePage = -1;
        s.m_PaneSlot = -1;
    }
    bool IsOnCurrentPage(const LiveSession&) const override { return true; }
    void PresentPicture(LiveSession&, const Picture&) override {}
    // Reports arrive from the session while the test thread polls them through WaitFor, so both
    // sides take the lock.
    void ShowStatus(LiveSession&, int status, int step) override {
        std::lock_guard lock(m_Lock);
        m_Reports.push_back({status, step});
    }
    std::vector<Report> Reports() const {
        std::lock_guard lock(m_Lock);
        return m_Reports;
    }
    // Counts over a copy taken under the lock, so the painter can keep appending meanwhile.
    std::size_t Count(int status) const {
        std::size_t n = 0;
        for (const Report& r : Reports()) n += r.status == status ? 1 : 0;
        return n;
    }

private:
    mutable std::mutex m_Lock;
    std::vector<Report> m_Reports;
};

// Recording as the session sees it: a switch only.
struct SwitchOnlyMedia final : StreamMedia {
    void Attach(const StreamParams&, Transport, FramePump&, PictureSink&) override {}
    void Detach() override {}
    void StopRecording() override { recording = false; }
    bool Recording() const override { return recording.load(); }
    std::atomic<bool> recording{false};
};

class StatusPainterTest : public ::testing::Test {
protected:
    // The direct-connect wait is cut to one second, and relay_cut is turned off for these tests.
    void SetUp() override {
        m_Farm = test::SignInWithFarm(m_StandIn, m_Id, m_Config, m_Folder.Dir(), test::EncodeTestStreams("TEST", 160, 96, 320, 192));
        ASSERT_TRUE(m_Farm);
        m_Context.panes = &m_Panes;
        m_Context.timings.direct_connect_wait_ms = 1000;
        m_Context.timings.relay_cut = false;
    }
    void TearDown() override { m_Farm->Stop(); }

    // Registers the camera with the farm and builds its Camera from an online record; each Camera
    // is held through a unique_ptr, so the returned reference stays valid as the vector grows.
    devices::Camera& AddCamera(const std::string& sid, int route) {
        sim::CameraRoute r;
        r.route = route;
        EXPECT_TRUE(m_Farm->AddCamera(sid, "Cam " + sid, r));
        devices::CameraRecord record = test::OnlineRecord(sid, "Cam " + sid);
        m_Cameras.push_back(std::make_unique<devices::Camera>(record));
        return *m_Cameras.back();
    }

    test::StandIn m_StandIn;
    test::TempFolder m_Folder;
    cloud::SessionIdentity m_Id;
    app::AppConfig m_Config;
    StatusPanes m_Panes;
    // m_Id is declared before m_Context, so it is already built when the context takes it.
    SessionContext m_Context{m_Id, "demo"};
    std::shared_ptr<sim::CameraFarm> m_Farm;
    std::vector<std::unique_ptr<devices::Camera>> m_Cameras;
};

TEST_F(StatusPainterTest, ConnectingStepsAdvanceAndTheCloseStopsThePainter) {
    devices::Camera& camera = AddCamera("00000000000000d1", 2);
    ASSERT_TRUE(m_Farm->Start());
    // The camera never answers, so the session stays in connecting, and the painter reports steps
    // 0, 1 and 2 in order.
    m_Farm->Camera(camera.m_Sid)->Knobs().never_answer = true;
    LiveSession live(camera, m_Context);
    EXPECT_FALSE(live.StatusPainterRunning());
    // The rotation is set before the start so the close can be seen to reset it to 0.
    live.m_Rotation = 3;
    live.StartLiveSession();
    EXPECT_TRUE(live.StatusPainterRunning());
    ASSERT_TRUE(WaitFor([&] { return m_Panes.Count(STATUS_VIDEO_CONNECTING) >= 3; }, 10s));
    const auto reports = m_Panes.Reports();
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(reports[i].status, STATUS_VIDEO_CONNECTING);
        EXPECT_EQ(reports[i].step, static_cast<int>(i));
    }
    // The close joins the painter, so no report can arrive after it returns.
    live.CloseLiveSession();
    EXPECT_FALSE(live.StatusPainterRunning());
    EXPECT_EQ(live.m_Rotation.load(), 0);
    // Joined (not running) once the close has returned, so nothing more can arrive.
    // The next start has a painter again.
    live.StartLiveSession();
    EXPECT_TRUE(live.StatusPainterRunning());
    live.CloseLiveSession();
}

TEST_F(StatusPainterTest, FailureAsksForTheFailurePictureAndEndsRecording) {
    // A route-1 camera is the one that comes out Offline, which ends the session in failure.
    devices::Camera& offline = AddCamera("00000000000000d2", 1);
    ASSERT_TRUE(m_Farm->Start());
    SwitchOnlyMedia media;
    LiveSession live(offline, m_Context);
    live.SetMedia(&media);
    media.recording = true;
    EXPECT_TRUE(live.Recording());
    live.StartLiveSession();
    ASSERT_TRUE(WaitFor([&] { return m_Panes.Count(STATUS_VIDEO_FAILED) >= 1; }, 10s));
    // The failure must also stop the recording through StopRecording.
    EXPECT_EQ(live.Status(), STATUS_VIDEO_FAILED);
    EXPECT_FALSE(live.Recording());
    live.CloseLiveSession();
    EXPECT_FALSE(live.StatusPainterRunning());
}

}  // namespace
}  // namespace ovidra::session
