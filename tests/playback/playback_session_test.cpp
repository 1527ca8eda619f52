// The playback session against a stand-in camera over real loopback links,
// on the LAN route (TCP) and through a punched hole (UDT): the hour opens
// where the camera says, pictures decode with the recording's clock burnt in,
// jumps land where they should, pause stops the pictures, and the camera's
// "close" at the end of the recording ends reception.
#include "playback/playback_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "playback/play_time.h"
#include "sim/recorded_video.h"
#include "support/live_support.h"

namespace ovidra::playback {
namespace {

using namespace std::chrono_literals;
using test::WaitFor;

constexpr char kSid[] = "00000000000000b7";
// Recordings start 30:15 into the hour and last an hour.
constexpr int kStartOffsetS = 30 * 60 + 15;
constexpr int kStartOfDayS = 8 * 3600 + kStartOffsetS;

sim::SyntheticOptions RecordingPicture() {
    sim::SyntheticOptions o;
    o.label = "PB";
    o.width = 640;
    o.height = 360;
    o.fps = 5;
    o.bit_rate = 400000;
    o.caption = sim::SyntheticOptions::Caption::BottomLeft;
    return o;
}

sim::CameraStreams Streams() {
    sim::CameraStreams s = test::EncodeTestStreams("PB", 160, 96, 160, 96);
    s.recordings = std::make_shared<sim::RecordedVideo>(RecordingPicture(), 5);
    return s;
}

// "HH:MM:SS" at the start of a clock text, as seconds of the day; -1 when
// it does not read as a time.
int ClockSeconds(const std::string& text) {
    int h = 0, m = 0, s = 0;
    if (text.size() < 8 || std::sscanf(text.c_str(), "%2d:%2d:%2d", &h, &m, &s) != 3) return -1;
    return h * 3600 + m * 60 + s;
}

// What a window would show: every picture's clock, read from the picture.
class ClockView final : public PlaybackView {
public:
    void OnPicture(const session::Picture& picture) override {
        const int clock = ClockSeconds(
            sim::ReadSyntheticClockText(RecordingPicture(), picture.bgr, picture.stride));
        std::lock_guard lock(m_Lock);
        m_Clocks.push_back(clock);
    }
    void OnPosition(int position_s) override { m_LastPosition = position_s; }
    std::vector<int> Clocks() {
        std::lock_guard lock(m_Lock);
        return m_Clocks;
    }
    std::size_t Pictures() {
        std::lock_guard lock(m_Lock);
        return m_Clocks.size();
    }
    // The first clock at `from` or later, among the pictures after `skip`.
    int FirstClockFrom(std::size_t skip, int from) {
        std::lock_guard lock(m_Lock);
        for (std::size_t i = skip; i < m_Clocks.size(); ++i)
            if (m_Clocks[i] >= from) return m_Clocks[i];
        return -1;
    }
    std::atomic<int> m_LastPosition{-1};

private:
    std::mutex m_Lock;
    std::vector<int> m_Clocks;  // guarded by m_Lock
};

class PlaybackSessionTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { Open(GetParam()); }
    void Open(int route_code) {
        sim::FarmOptions options;
        options.playback.start_offset_s = kStartOffsetS;
        options.playback.gap_s = 3600;
        m_Farm = test::SignInWithFarm(m_StandIn, m_Id, m_Config, m_Folder.Dir(), Streams(),
                                      options);
        ASSERT_TRUE(m_Farm);
        m_Id.local_ip = "127.0.0.1";
        sim::CameraRoute route;
        route.route = route_code;
        ASSERT_TRUE(m_Farm->AddCamera(kSid, "PB", route));
        ASSERT_TRUE(m_Farm->Start());
        m_Session = std::make_unique<PlaybackSession>(m_Id, "demo", kSid, &m_View);
        session::SessionTimings timings;
        timings.keepalive_step_ms = 20;  // a keep-alive every 200 ms
        m_Session->SetTimings(timings);
    }
    void TearDown() override {
        m_Session.reset();
        if (m_Farm) m_Farm->Stop();
    }
    sim::CameraServer& Camera() { return *m_Farm->Camera(kSid); }
    int KeepAlives() {
        int n = 0;
        for (const Json::Value& m : test::ControlMessages(Camera()))
            n += m["cmd"].asString() == "running";
        return n;
    }
    bool Pictures(std::size_t n) {
        return WaitFor([&] { return m_View.Pictures() >= n; }, 60s);
    }

    test::StandIn m_StandIn;
    test::TempFolder m_Folder;
    cloud::SessionIdentity m_Id;
    app::AppConfig m_Config;
    std::shared_ptr<sim::CameraFarm> m_Farm;
    ClockView m_View;
    std::unique_ptr<PlaybackSession> m_Session;
};

TEST_P(PlaybackSessionTest, OpensTheRequestedHourAndPlaysIt) {
    ASSERT_TRUE(m_Session->Play("20140506-08"));
    ASSERT_TRUE(Pictures(3));
    EXPECT_EQ(m_Session->State(), STATUS_VIDEO_PLAYING);
    EXPECT_EQ(m_Session->Route(), GetParam());
    const RecordingParams recording = m_Session->Recording();
    EXPECT_EQ(recording.gap_s, 3600);
    EXPECT_EQ(recording.start.year, 2014);
    EXPECT_EQ(PlayTimeText(recording.start, 0), "08:30:15");
    EXPECT_EQ(PlayTimeText(recording.start, recording.gap_s), "09:30:15");
    EXPECT_EQ(m_Session->Width(), 640);
    // The first picture is the recording's first second.
    EXPECT_EQ(m_View.Clocks().front(), kStartOfDayS);
    // The answer named no audio type: AAC at 8000 Hz, which reaches the ring.
    EXPECT_EQ(m_Session->SampleRateHz(), 8000);
    EXPECT_TRUE(WaitFor([&] { return m_Session->AudioFramesQueued() > 0; }, 30s));
    // The camera was asked for the hour and is kept alive.
    const std::vector<std::string> messages = Camera().Messages();
    ASSERT_FALSE(messages.empty());
    Json::Value connect;
    ASSERT_TRUE(cloud::ParseJson(messages.front(), connect));
    EXPECT_EQ(connect["video-playback"], "1");
    EXPECT_EQ(connect["request-date"], "20140506-08");
    EXPECT_TRUE(WaitFor([&] { return KeepAlives() >= 2; }, 30s));
    m_Session->Close();
    EXPECT_EQ(m_Session->State(), STATUS_VIDEO_IDLE);
    EXPECT_EQ(m_Session->GapSeconds(), 0);
}

// The first picture at or after the jump target shows exactly the target's
// time: the camera went there, and so did the pictures.
TEST_P(PlaybackSessionTest, JumpsLandWhereTheBurntInClockSaysTheyShould) {
    ASSERT_TRUE(m_Session->Play("20140506-08"));
    ASSERT_TRUE(Pictures(1));
    std::size_t before = m_View.Pictures();
    m_Session->Jump(1800);
    const int target = kStartOfDayS + 1800;  // 09:00:15
    ASSERT_TRUE(WaitFor([&] { return m_View.FirstClockFrom(before, target) >= 0; }, 60s));
    EXPECT_EQ(m_View.FirstClockFrom(before, target), target);
    EXPECT_EQ(Camera().Playback().last_jump_s.load(), 1800);
    EXPECT_GE(m_Session->Position(), 1800);

    // Ten seconds on from wherever it is now.
    before = m_View.Pictures();
    const int forward = m_Session->FastForward();
    EXPECT_GE(forward, 1810);
    ASSERT_TRUE(
        WaitFor([&] { return m_View.FirstClockFrom(before, kStartOfDayS + forward) >= 0; }, 60s));
    EXPECT_EQ(m_View.FirstClockFrom(before, kStartOfDayS + forward), kStartOfDayS + forward);

    bool jump_sent = false;
    for (const Json::Value& m : test::ControlMessages(Camera()))
        if (m["cmd"] == "jump" && m["point"] == "1800") {
            jump_sent = true;
            EXPECT_EQ(m["umac"].asString(), "demo," + m_Id.mac);
        }
    EXPECT_TRUE(jump_sent);
}

TEST_P(PlaybackSessionTest, PauseStopsThePicturesAndResumeBringsThemBack) {
    ASSERT_TRUE(m_Session->Play("20140506-08"));
    ASSERT_TRUE(Pictures(3));
    m_Session->Pause();
    const sim::CameraPlaybackReport& report = Camera().Playback();
    ASSERT_TRUE(WaitFor([&] { return report.pauses.load() == 1; }, 30s));
    const int64_t sent = report.frames.load();
    // Three keep-alives later (the client's own clock), nothing more came.
    const int alive = KeepAlives();
    ASSERT_TRUE(WaitFor([&] { return KeepAlives() >= alive + 3; }, 30s));
    EXPECT_EQ(report.frames.load(), sent);
    EXPECT_LE(static_cast<int64_t>(m_View.Pictures()), sent);
    const std::size_t paused_pictures = m_View.Pictures();

    m_Session->Resume();
    ASSERT_TRUE(WaitFor([&] { return report.resumes.load() == 1; }, 30s));
    EXPECT_TRUE(Pictures(paused_pictures + 5));
    EXPECT_GT(report.frames.load(), sent);
}

// At the end of the recording the camera says "close": reception ends; over
// TCP the state and the last picture stay, over UDT the state is failed.
TEST_P(PlaybackSessionTest, TheCamerasCloseAtTheEndEndsReception) {
    ASSERT_TRUE(m_Session->Play("20140506-08"));
    ASSERT_TRUE(Pictures(1));
    const std::size_t before = m_View.Pictures();
    m_Session->Jump(3597);
    ASSERT_TRUE(WaitFor([&] { return m_Session->ReceptionFinished(); }, 60s));
    EXPECT_EQ(Camera().Playback().closes.load(), 1);
    EXPECT_GE(m_View.FirstClockFrom(before, kStartOfDayS + 3597), kStartOfDayS + 3597);
    if (GetParam() == session::DEVICE_NAT_TRAVERSAL) {
        EXPECT_TRUE(WaitFor([&] { return m_Session->State() == STATUS_VIDEO_FAILED; }, 10s));
    } else {
        // Keep-alives still reach the camera, and nothing changes the state.
        const int alive = KeepAlives();
        ASSERT_TRUE(WaitFor([&] { return KeepAlives() >= alive + 2; }, 30s));
        EXPECT_EQ(m_Session->State(), STATUS_VIDEO_PLAYING);
    }
    EXPECT_LE(m_Session->Position(), 3600);
    m_Session->Close();
    EXPECT_EQ(m_Session->State(), STATUS_VIDEO_IDLE);
}

INSTANTIATE_TEST_SUITE_P(Routes, PlaybackSessionTest,
                         ::testing::Values(session::DEVICE_LAN, session::DEVICE_NAT_TRAVERSAL),
                         [](const auto& info) { return info.param == 2 ? "Tcp" : "Udt"; });

class PlaybackLifecycleTest : public PlaybackSessionTest {
protected:
    void SetUp() override { Open(session::DEVICE_LAN); }
};

// A close ends a start that waits for the camera's answer, at once, and
// leaves the session idle rather than failed.
TEST_F(PlaybackLifecycleTest, CloseEndsAStartInProgress) {
    Camera().Knobs().never_answer = true;
    std::atomic<int> started{-1};
    std::thread worker([&] { started = m_Session->Play("20140506-08") ? 1 : 0; });
    ASSERT_TRUE(WaitFor([&] { return !Camera().Messages().empty(); }, 30s));
    EXPECT_EQ(m_Session->State(), STATUS_VIDEO_CONNECTING);
    m_Session->Close();
    worker.join();
    EXPECT_EQ(started.load(), 0);
    EXPECT_EQ(m_Session->State(), STATUS_VIDEO_IDLE);

    // The next play works, and a shut-down session starts nothing more.
    Camera().Knobs().never_answer = false;
    ASSERT_TRUE(m_Session->Play("20140506-08"));
    ASSERT_TRUE(Pictures(1));
    m_Session->Shutdown();
    EXPECT_EQ(m_Session->State(), STATUS_VIDEO_IDLE);
    EXPECT_FALSE(m_Session->Play("20140506-08"));
    EXPECT_EQ(m_Session->State(), STATUS_VIDEO_IDLE);
}

TEST_F(PlaybackLifecycleTest, AFailedStartIsClosedByTheNextPlay) {
    sim::CameraRoute offline;
    offline.route = session::DEVICE_OFFLINE;
    ASSERT_TRUE(m_Farm->SetRoute(kSid, offline));
    EXPECT_FALSE(m_Session->Play("20140506-08"));
    EXPECT_EQ(m_Session->State(), STATUS_VIDEO_FAILED);
    EXPECT_EQ(m_Session->Route(), session::DEVICE_OFFLINE);
    EXPECT_EQ(Camera().ConnectionCount(), 0);
    // Controls without a stream move the position only.
    m_Session->Pause();
    EXPECT_EQ(m_Session->FastForward(), 0);

    // A request date the camera cannot read ends the start at the camera.
    sim::CameraRoute lan;
    lan.route = session::DEVICE_LAN;
    ASSERT_TRUE(m_Farm->SetRoute(kSid, lan));
    EXPECT_FALSE(m_Session->Play("20140506-8"));
    EXPECT_EQ(m_Session->State(), STATUS_VIDEO_FAILED);

    ASSERT_TRUE(m_Session->Play("20140506-09"));
    ASSERT_TRUE(Pictures(1));
    EXPECT_EQ(m_View.Clocks().front(), 9 * 3600 + kStartOffsetS);
}

}  // namespace
}  // namespace ovidra::playback
