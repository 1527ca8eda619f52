// Live sessions of the client against stand-in cameras, relays and the
// stand-in service over real loopback sockets, decoding real H.264.
#include "session/live_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "app/app_config.h"
#include "cloud/json_util.h"
#include "cloud/login.h"
#include "devices/camera.h"
#include "session/video_decoder.h"
#include "sim/camera_farm.h"
#include "sim/h264_source.h"
#include "sim/live_operations.h"
#include "support/live_support.h"
#include "support/stand_in.h"

namespace ovidra::session {
namespace {

using namespace std::chrono_literals;

using test::ControlMessages;
using test::RecordingPanes;
using test::WaitFor;

// Encodes the shared test streams on the first call only, because a function-local static is
// initialised once, and every later call from any test returns a copy of that same value.
// EveryTcpRoutePlays expects the decoded pictures to be 320 by 192, which ties these arguments to
// that test.
sim::CameraStreams SharedStreams() {
    static const sim::CameraStreams streams = test::EncodeTestStreams("TEST", 160, 96, 320, 192);
    return streams;
}

class LiveSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal assertion in SetUp stops gtest from running the test body.
        m_Farm = test::SignInWithFarm(m_StandIn, m_Id, m_Config, m_Folder.Dir(), SharedStreams());
        ASSERT_TRUE(m_Farm);
        m_Context.panes = &m_Panes;
        m_Context.notifier = &m_Notifier;
        // The case where the LAN stays silent has to give up on its direct attempt within this
        // wait and fall back to its relay. Keeping this short lets it reach ten pictures inside
        // the 15 s wait of EveryTcpRoutePlays.
        m_Context.timings.direct_connect_wait_ms = 1000;
        // A short keepalive step makes KeepAlivesPauseUntilAudioThenRunAtOnce see several control
        // messages within its waits.
        m_Context.timings.keepalive_step_ms = 50;
        m_Context.timings.relay_cut = false;
    }
    // Runs after the test body, so the LiveSession objects declared in the body have already been
    // destroyed when the farm's servers stop.
    void TearDown() override { m_Farm->Stop(); }

    // A camera of the farm and its record on the client's side.
    devices::Camera& AddCamera(const std::string& sid, sim::CameraRoute route) {
        // Registers the camera on the farm under the given route, while the client gets its own
        // record for the same sid.
        EXPECT_TRUE(m_Farm->AddCamera(sid, "Cam " + sid, route));
        devices::CameraRecord record = test::OnlineRecord(sid, "Cam " + sid);
        // Each Camera lives on the heap behind a unique_ptr, so the returned reference stays valid
        // when the vector grows on later AddCamera calls.
        m_Cameras.push_back(std::make_unique<devices::Camera>(record));
        return *m_Cameras.back();
    }
    // Only the route code is set and the other fields keep their defaults. Tests then change
    // single fields, for example lan_refused or status_number, to build variants.
    static sim::CameraRoute Route(int code) {
        sim::CameraRoute r;
        r.route = code;
        return r;
    }

    // Members are built in declaration order, so m_Id exists before m_Context is built from it.
    test::StandIn m_StandIn;
    test::TempFolder m_Folder;
    cloud::SessionIdentity m_Id;
    app::AppConfig m_Config;
    test::CapturingNotifier m_Notifier;
    RecordingPanes m_Panes;
    // The user name given here shows up in the control messages:
    // KeepAlivesPauseUntilAudioThenRunAtOnce expects each "umac" to be "demo," followed by
    // m_Id.mac.
    SessionContext m_Context{m_Id, "demo"};
    std::shared_ptr<sim::CameraFarm> m_Farm;
    // Cameras are stored in the order AddCamera was called. The table-driven tests depend on this
    // when they index m_Cameras[i] alongside cases[i].
    std::vector<std::unique_ptr<devices::Camera>> m_Cameras;
};

// Each route must reach ten pictures at 320 by 192 and 480000 bit/s, and must end on final_route.
// A route-2 or route-3 camera whose LAN refuses or stays silent must end on route 5. After
// closing, the route reads -1 again.
TEST_F(LiveSessionTest, EveryTcpRoutePlays) {
    struct Case {
        const char* sid;
        sim::CameraRoute route;
        int final_route;
    };
    sim::CameraRoute refused = Route(2);
    refused.lan_refused = true;
    sim::CameraRoute silent = Route(3);
    silent.lan_unreachable = true;
    const Case cases[] = {
        {"0000000000000002", Route(2), 2},
        {"0000000000000003", Route(3), 3},
        {"0000000000000005", Route(5), 5},
        {"00000000000000f2", refused, 5},  // LAN refuses: its own relay
        {"00000000000000f3", silent, 5},   // no answer within the wait: its own relay
    };
    // All cameras are added before the single Start, because the farm is started only once per
    // test.
    for (const Case& c : cases) AddCamera(c.sid, c.route);
    ASSERT_TRUE(m_Farm->Start());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].sid);
        // A new session for each case; it is closed and destroyed before the next case begins.
        LiveSession live(*m_Cameras[i], m_Context);
        // Reset so that the count of ten pictures covers only this case's session.
        m_Panes.pictures = 0;
        live.StartLiveSession();
        // StartLiveSession returns before any connection exists, so the status right after the
        // call is still connecting.
        EXPECT_EQ(live.Status(), STATUS_VIDEO_CONNECTING);
        ASSERT_TRUE(WaitFor([&] { return m_Panes.pictures >= 10; }, 15s)) << live.Status();
        EXPECT_EQ(live.Status(), STATUS_VIDEO_PLAYING);
        EXPECT_EQ(live.Route(), cases[i].final_route);
        EXPECT_EQ(m_Panes.width, 320);
        EXPECT_EQ(m_Panes.height, 192);
        EXPECT_EQ(live.BitRate(), 480000);
        live.CloseLiveSession();
        EXPECT_EQ(live.Status(), STATUS_VIDEO_IDLE);
        EXPECT_EQ(live.Route(), -1);
    }
}

// Each of these cameras fails before the client ever connects to it, so the camera server records
// no connection. The route is reported as 0 or 6, the status arrives as the text "2" instead of a
// number, or the route is 1.
TEST_F(LiveSessionTest, RoutesThatFailBeforeConnecting) {
    // All three start from route 2 and differ only in how the status is reported.
    sim::CameraRoute zero = Route(2), six = Route(2), text = Route(2);
    zero.status_number = 0;
    six.status_number = 6;
    text.status_text = "2";
    devices::Camera& offline = AddCamera("00000000000000a1", Route(1));
    devices::Camera& route0 = AddCamera("00000000000000a0", zero);
    devices::Camera& route6 = AddCamera("00000000000000a6", six);
    devices::Camera& as_text = AddCamera("00000000000000a7", text);
    ASSERT_TRUE(m_Farm->Start());
    for (devices::Camera* camera : {&offline, &route0, &route6, &as_text}) {
        SCOPED_TRACE(camera->m_Sid);
        LiveSession live(*camera, m_Context);
        live.StartLiveSession();
        ASSERT_TRUE(WaitFor([&] { return live.Status() == STATUS_VIDEO_FAILED; }, 10s));
        // Only the route-1 camera keeps its route after failing; the malformed reports leave the
        // route at -1.
        EXPECT_EQ(live.Route(), camera == &offline ? 1 : -1);
        EXPECT_EQ(m_Farm->Camera(camera->m_Sid)->ConnectionCount(), 0);
        live.CloseLiveSession();
    }
}

TEST_F(LiveSessionTest, RelayThatRefusesFailsWithoutOtherAttempts) {
    devices::Camera& camera = AddCamera("0000000000000055", Route(5));
    ASSERT_TRUE(m_Farm->Start());
    // The refusal is set on the camera's relay after Start but before the session begins. A
    // connection count of zero afterwards shows that no direct attempt followed the refusal.
    m_Farm->Relay(camera.m_Sid)->Knobs().refuse = true;
    LiveSession live(camera, m_Context);
    live.StartLiveSession();
    ASSERT_TRUE(WaitFor([&] { return live.Status() == STATUS_VIDEO_FAILED; }, 10s));
    EXPECT_EQ(m_Farm->Camera(camera.m_Sid)->ConnectionCount(), 0);
}

// The camera drops the session after 5 frames, so the session fails. The fault is then cleared,
// and with a 300 ms period the watchdog must start a second camera session that plays. The panes
// counter shows the pane was placed at least twice.
TEST_F(LiveSessionTest, CameraCloseFailsAndTheWatchdogRetries) {
    m_Context.timings.watchdog_period_ms = 300;
    devices::Camera& camera = AddCamera("00000000000000c1", Route(2));
    ASSERT_TRUE(m_Farm->Start());
    sim::CameraServer* server = m_Farm->Camera(camera.m_Sid);
    server->Knobs().close_after_frames = 5;
    LiveSession live(camera, m_Context);
    live.StartLiveSession();
    ASSERT_TRUE(WaitFor([&] { return live.Status() == STATUS_VIDEO_FAILED; }, 10s));
    // -1 turns the frame-count fault off, here and in every other knob of this kind.
    server->Knobs().close_after_frames = -1;
    ASSERT_TRUE(WaitFor([&] { return live.Status() == STATUS_VIDEO_PLAYING; }, 10s));
    EXPECT_GE(server->SessionCount(), 2);
    EXPECT_GE(m_Panes.placed, 2);
}

// A camera that sends a packet length beyond any packet buffer, or cuts the
// link inside a frame: the session fails at once (the stall time-out is far
// off), and plays again through the watchdog once the camera behaves.
TEST_F(LiveSessionTest, BrokenStreamFailsAtOnceAndTheWatchdogRecovers) {
    // A stall time-out this long cannot expire within the 30 s waits, so any failure seen must
    // come from the broken stream itself.
    m_Context.timings.watchdog_period_ms = 300;
    m_Context.timings.stall_timeout_ms = 600000;
    using Knob = std::function<void(sim::CameraKnobs&, bool)>;
    struct Case {
        const char* what;
        const char* sid;
        Knob fault;
    };
    const Case cases[] = {
        {"length over the packet buffer", "00000000000000b1",
         [](sim::CameraKnobs& k, bool on) { k.oversize_after_frames = on ? 5 : -1; }},
        {"link cut inside a frame", "00000000000000b2",
         [](sim::CameraKnobs& k, bool on) { k.drop_after_frames = on ? 5 : -1; }},
    };
    for (const Case& c : cases) AddCamera(c.sid, Route(2));
    ASSERT_TRUE(m_Farm->Start());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        sim::CameraServer& server = *m_Farm->Camera(c.sid);
        // The fault is armed before the session starts, so the first run always breaks after 5
        // frames.
        c.fault(server.Knobs(), true);
        LiveSession live(*m_Cameras[i], m_Context);
        live.StartLiveSession();
        ASSERT_TRUE(WaitFor([&] { return live.Status() == STATUS_VIDEO_FAILED; }, 30s))
            << live.Status();
        c.fault(server.Knobs(), false);
        ASSERT_TRUE(WaitFor([&] { return live.Status() == STATUS_VIDEO_PLAYING; }, 30s))
            << live.Status();
        // At least one watchdog retry shows the recovery came from the watchdog and not from a
        // user start.
        EXPECT_GE(live.WatchdogRetries(), 1u);
        EXPECT_GE(server.SessionCount(), 2);
        live.CloseLiveSession();
        EXPECT_EQ(live.Status(), STATUS_VIDEO_IDLE);
    }
}

// A route-5 session that fails stays failed through the watchdog rounds. Only a second
// StartLiveSession from the user brings it back, as the second camera session.
TEST_F(LiveSessionTest, FailedRelaySessionIsNotRetried) {
    m_Context.timings.watchdog_period_ms = 200;
    devices::Camera& camera = AddCamera("00000000000000c5", Route(5));
    ASSERT_TRUE(m_Farm->Start());
    sim::CameraServer* server = m_Farm->Camera(camera.m_Sid);
    server->Knobs().close_after_frames = 3;
    LiveSession live(camera, m_Context);
    live.StartLiveSession();
    ASSERT_TRUE(WaitFor([&] { return live.Status() == STATUS_VIDEO_FAILED; }, 10s));
    server->Knobs().close_after_frames = -1;
    // Several watchdog rounds pass over the failed relay session, none retries it.
    const uint64_t rounds = live.WatchdogRounds();
    // With a 200 ms period, three rounds take about 600 ms. The count is taken after the failure,
    // so these rounds all see the failed session.
    ASSERT_TRUE(WaitFor([&] { return live.WatchdogRounds() >= rounds + 3; }, 20s));
    EXPECT_EQ(live.Status(), STATUS_VIDEO_FAILED);
    // One session means the camera was never reached again after the failure.
    EXPECT_EQ(server->SessionCount(), 1);
    EXPECT_EQ(live.WatchdogRetries(), 0u);
    // The user's start closes and restarts it at once.
    live.StartLiveSession();
    ASSERT_TRUE(WaitFor([&] { return live.Status() == STATUS_VIDEO_PLAYING; }, 10s));
    EXPECT_EQ(server->SessionCount(), 2);
}

// A camera or relay that keeps its socket open but sends nothing, at any step,
// fails the session after the stall time-out; the retry rules then apply as
// to any failure (the watchdog retries, except through the relay).
TEST_F(LiveSessionTest, StalledPeerFailsTheSessionAndTheRetryRulesTakeOver) {
    // 1500 ms of silence fails a session. A 300 ms watchdog then retries routes other than 5, so
    // each case finishes well inside its waits.
    m_Context.timings.stall_timeout_ms = 1500;
    m_Context.timings.watchdog_period_ms = 300;
    using Knob = std::function<void(sim::CameraKnobs&, bool)>;
    struct Case {
        const char* what;
        const char* sid;
        int route;
        Knob stall;
        bool once_playing;  // the stall starts after the first pictures
    };
    const Knob no_answer = [](sim::CameraKnobs& k, bool on) { k.never_answer = on; };
    const Knob media_only = [](sim::CameraKnobs& k, bool on) { k.video_instead_of_answer = on; };
    const Knob mid_frame = [](sim::CameraKnobs& k, bool on) { k.stall_after_frames = on ? 5 : -1; };
    const Knob silent = [](sim::CameraKnobs& k, bool on) { k.silent = on; };
    const Case cases[] = {
        {"never answers the connect message", "00000000000000e1", 2, no_answer, false},
        {"sends media but never the answer", "00000000000000e2", 2, media_only, false},
        {"stops in the middle of a frame", "00000000000000e3", 2, mid_frame, false},
        {"goes silent while playing", "00000000000000e4", 2, silent, true},
        {"stops mid-frame behind the relay", "00000000000000e5", 5, mid_frame, false},
        {"never answers behind the relay", "00000000000000e6", 5, no_answer, false},
    };
    for (const Case& c : cases) AddCamera(c.sid, Route(c.route));
    ASSERT_TRUE(m_Farm->Start());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        sim::CameraServer& server = *m_Farm->Camera(c.sid);
        LiveSession live(*m_Cameras[i], m_Context);
        // Faults that begin at once are armed before the start. The "goes silent while playing"
        // case first waits for the playing status and only then arms its fault.
        if (!c.once_playing) c.stall(server.Knobs(), true);
        live.StartLiveSession();
        if (c.once_playing) {
            ASSERT_TRUE(WaitFor([&] { return live.Status() == STATUS_VIDEO_PLAYING; }, 30s));
            c.stall(server.Knobs(), true);
        }
        ASSERT_TRUE(WaitFor([&] { return live.Status() == STATUS_VIDEO_FAILED; }, 60s))
            << live.Status();
        // Route 5 must stay failed for three further watchdog rounds with its single connection.
        // Other routes must be retried.
        if (c.route == 5) {
            const uint64_t rounds = live.WatchdogRounds();
            ASSERT_TRUE(WaitFor([&] { return live.WatchdogRounds() >= rounds + 3; }, 30s));
            EXPECT_EQ(live.Status(), STATUS_VIDEO_FAILED);
            EXPECT_EQ(server.ConnectionCount(), 1);
        } else {
            // The second connection arrives while the fault is still armed, so the watchdog
            // retries without waiting for the camera to recover. Clearing the fault afterwards
            // lets a later retry play.
            ASSERT_TRUE(WaitFor([&] { return server.ConnectionCount() >= 2; }, 30s));
            c.stall(server.Knobs(), false);
            ASSERT_TRUE(WaitFor([&] { return live.Status() == STATUS_VIDEO_PLAYING; }, 60s))
                << live.Status();
        }
        live.CloseLiveSession();
        EXPECT_EQ(live.Status(), STATUS_VIDEO_IDLE);
    }
}

TEST_F(LiveSessionTest, KeepAlivesPauseUntilAudioThenRunAtOnce) {
    devices::Camera& camera = AddCamera("00000000000000d1", Route(2));
    ASSERT_TRUE(m_Farm->Start());
    sim::CameraServer& server = *m_Farm->Camera(camera.m_Sid);
    LiveSession live(camera, m_Context);
    live.StartLiveSession();
    // Two control messages go out before audio is switched on, so at least two pauses have been
    // sent.
    ASSERT_TRUE(WaitFor([&] { return ControlMessages(server).size() >= 2; }, 10s));
    live.SetDeviceAudioOn(true);
    ASSERT_TRUE(WaitFor(
        [&] {
            int running = 0;
            // A Json comparison yields a bool, which adds 1 or 0 to the running count.
            for (const Json::Value& m : ControlMessages(server)) running += m["cmd"] == "running";
            return running >= 2;
        },
        5s));
    live.CloseLiveSession();
    const std::vector<Json::Value> messages = ControlMessages(server);
    std::size_t i = 0;
    // Walks the leading run of "pause" messages, each numbered by its position. With three pauses
    // they carry 0, 1 and 2, and the two "running" messages that follow must carry 3 and 4.
    for (; i < messages.size() && messages[i]["cmd"] == "pause"; ++i) {
        EXPECT_EQ(messages[i]["control_number"].asString(), std::to_string(i));
        EXPECT_EQ(messages[i]["umac"].asString(), "demo," + m_Id.mac);
    }
    // At least two pauses before audio, then at least two "running" messages after them, with
    // control numbers that continue without a gap.
    ASSERT_GE(i, 2u);
    ASSERT_GE(messages.size(), i + 2);
    EXPECT_EQ(messages[i]["cmd"], "running");
    EXPECT_EQ(messages[i]["control_number"].asString(), std::to_string(i));
    EXPECT_EQ(messages[i + 1]["cmd"], "running");
    EXPECT_EQ(messages[i + 1]["control_number"].asString(), std::to_string(i + 1));
}

TEST_F(LiveSessionTest, PanTiltAndDefinitionMessages) {
    devices::Camera& camera = AddCamera("00000000000000e1", Route(2));
    ASSERT_TRUE(m_Farm->Start());
    sim::CameraServer& server = *m_Farm->Camera(camera.m_Sid);
    LiveSession live(camera, m_Context);
    // A request with no session running returns false.
    EXPECT_FALSE(live.ResetBitRate(480000));  // no session: nothing sent
    live.StartLiveSession();
    ASSERT_TRUE(WaitFor([&] { return live.Status() == STATUS_VIDEO_PLAYING; }, 10s));
    // Two requests before the sender wakes (the definition change wakes it)
    // go as two messages, left first.
    live.m_PtzRequests = (1u << static_cast<unsigned>(PtzDirection::Up)) |
                         (1u << static_cast<unsigned>(PtzDirection::Left));
    // This definition change is what wakes the sender, so both pan-tilt requests go out in the
    // same wake-up.
    ASSERT_TRUE(live.ResetBitRate(88000));
    // The second call also returns true, but BitRate() stays 88000, and its message must carry no
    // "bitRate" member.
    ASSERT_TRUE(live.ResetBitRate(12345));
    EXPECT_EQ(live.BitRate(), 88000);
    // Zero means the sender has taken both request bits.
    ASSERT_TRUE(WaitFor([&] { return live.m_PtzRequests == 0; }, 5s));
    ASSERT_TRUE(WaitFor([&] { return server.CurrentBitRate() == 88000; }, 5s));
    std::vector<std::string> steps;
    std::vector<Json::Value> bit_rates;
    // The camera reads on its own thread: wait until all four have arrived.
    ASSERT_TRUE(WaitFor(
        [&] {
            // The lambda rescans every message on each poll, so the lists are cleared first to
            // avoid counting the same message twice.
            steps.clear();
            bit_rates.clear();
            for (const Json::Value& m : ControlMessages(server)) {
                const std::string cmd = cloud::StringMember(m, "cmd");
                // rfind with position 0 matches only at the start, so this keeps every command
                // that begins with "turn".
                if (cmd.rfind("turn", 0) == 0) steps.push_back(cmd);
                if (cmd == "resetBitRate") bit_rates.push_back(m);
            }
            return steps.size() >= 2 && bit_rates.size() >= 2;
        },
        5s));
    live.CloseLiveSession();
    EXPECT_EQ(steps, (std::vector<std::string>{"turnLeft", "turnUp"}));
    ASSERT_EQ(bit_rates.size(), 2u);
    EXPECT_EQ(bit_rates[0]["bitRate"], "88000");
    EXPECT_FALSE(bit_rates[1].isMember("bitRate"));
}

// A close must return in three states. One session is closed while connecting to a camera that
// never answers, one is closed without waiting while it plays, and one ends by itself when the
// relay limit runs out. Each of the three detaches its pane.
TEST_F(LiveSessionTest, ClosesNeverHang) {
    devices::Camera& held = AddCamera("00000000000000b1", Route(5));
    devices::Camera& streaming = AddCamera("00000000000000b2", Route(2));
    sim::CameraRoute limited = Route(5);
    limited.transVideoLong = "1";
    devices::Camera& relay_limited = AddCamera("00000000000000b3", limited);
    ASSERT_TRUE(m_Farm->Start());
    m_Farm->Camera(held.m_Sid)->Knobs().never_answer = true;
    // This is set before the limited session is built; the other two sessions are built before it
    // as well.
    m_Context.timings.relay_limit_unit_ms = 500;

    LiveSession connecting(held, m_Context);
    connecting.StartLiveSession();
    // Waiting for the camera to see a connection makes the close land in the middle of connecting,
    // not before any dialling.
    ASSERT_TRUE(WaitFor([&] { return m_Farm->Camera(held.m_Sid)->ConnectionCount() > 0; }, 10s));
    const auto started = std::chrono::steady_clock::now();
    connecting.CloseLiveSession();
    EXPECT_EQ(connecting.Status(), STATUS_VIDEO_IDLE);

    LiveSession playing(streaming, m_Context);
    playing.StartLiveSession();
    ASSERT_TRUE(WaitFor([&] { return playing.Status() == STATUS_VIDEO_PLAYING; }, 10s));
    // CloseLiveSessionAsync returns at once; the wait that follows sees the status reach idle.
    ASSERT_TRUE(playing.CloseLiveSessionAsync());
    ASSERT_TRUE(WaitFor([&] { return playing.Status() == STATUS_VIDEO_IDLE; }, 5s));

    // The relay limit closes the session by itself.
    LiveSession limited_session(relay_limited, m_Context);
    limited_session.StartLiveSession();
    ASSERT_TRUE(WaitFor([&] { return limited_session.Status() == STATUS_VIDEO_PLAYING; }, 10s));
    // No close is called on this session, so the idle status must come from the relay limit alone.
    ASSERT_TRUE(WaitFor([&] { return limited_session.Status() == STATUS_VIDEO_IDLE; }, 10s));
    EXPECT_GE(m_Panes.detached, 3);
    (void)started;
}

// The relay's time limit closes from a worker that a user's close joins; the
// two must never wait on each other, whichever comes first.
TEST_F(LiveSessionTest, RelayLimitCloseRacingAUserCloseFinishes) {
    sim::CameraRoute limited = Route(5);
    limited.transVideoLong = "1";
    devices::Camera& camera = AddCamera("00000000000000b6", limited);
    ASSERT_TRUE(m_Farm->Start());
    sim::CameraServer& server = *m_Farm->Camera(camera.m_Sid);
    for (int round = 0; round < 12; ++round) {
        // Rounds alternate a limit that is up at once with one a little later.
        m_Context.timings.relay_limit_unit_ms = round % 2 == 0 ? 0 : 20;
        LiveSession live(camera, m_Context);
        // The camera server is shared by every round, so the count is taken again each round to
        // detect this round's new session.
        const int sessions = server.SessionCount();
        live.StartLiveSession();
        ASSERT_TRUE(WaitFor([&] { return server.SessionCount() > sessions; }, 10s)) << round;
        // The user's close runs on another thread, so a close that hangs becomes a 20 s time-out
        // instead of a blocked test.
        auto closing = std::async(std::launch::async, [&] { live.CloseLiveSession(); });
        ASSERT_EQ(closing.wait_for(20s), std::future_status::ready) << "hung in round " << round;
        EXPECT_EQ(live.Status(), STATUS_VIDEO_IDLE);
    }
}

// Playing a failed session again tears the old run down off the caller's
// thread and starts anew.
TEST_F(LiveSessionTest, StartingAFailedSessionRestartsIt) {
    devices::Camera& camera = AddCamera("00000000000000b7", Route(2));
    ASSERT_TRUE(m_Farm->Start());
    sim::CameraServer& server = *m_Farm->Camera(camera.m_Sid);
    // The first run fails after 5 frames. Clearing the fault before the second start lets the
    // restarted run play.
    server.Knobs().close_after_frames = 5;
    LiveSession live(camera, m_Context);
    live.StartLiveSession();
    ASSERT_TRUE(WaitFor([&] { return live.Status() == STATUS_VIDEO_FAILED; }, 10s));
    server.Knobs().close_after_frames = -1;
    live.StartLiveSession();
    // A second camera session shows the restart really dialled again and did not reuse the failed
    // run.
    ASSERT_TRUE(WaitFor([&] { return server.SessionCount() == 2; }, 10s));
    ASSERT_TRUE(WaitFor([&] { return live.Status() == STATUS_VIDEO_PLAYING; }, 10s));
}

TEST_F(LiveSessionTest, StartDuringCloseRestartsAfterIt) {
    devices::Camera& camera = AddCamera("00000000000000b4", Route(2));
    ASSERT_TRUE(m_Farm->Start());
    sim::CameraServer& server = *m_Farm->Camera(camera.m_Sid);
    LiveSession live(camera, m_Context);
    live.StartLiveSession();
    ASSERT_TRUE(WaitFor([&] { return live.Status() == STATUS_VIDEO_PLAYING; }, 10s));
    // The start comes right after the asynchronous close returns, while the teardown may still be
    // running. The test expects a second camera session that reaches playing.
    ASSERT_TRUE(live.CloseLiveSessionAsync());
    live.StartLiveSession();
    ASSERT_TRUE(WaitFor([&] { return server.SessionCount() == 2; }, 10s));
    ASSERT_TRUE(WaitFor([&] { return live.Status() == STATUS_VIDEO_PLAYING; }, 10s));
}

TEST_F(LiveSessionTest, PaneOnAnotherPageDecodesNothingAndStaysConnecting) {
    devices::Camera& camera = AddCamera("00000000000000b5", Route(2));
    ASSERT_TRUE(m_Farm->Start());
    // With the pane off view, frames are received but none is decoded, so the status stays
    // connecting.
    m_Panes.on_view = false;
    LiveSession live(camera, m_Context);
    live.StartLiveSession();
    // Frames flow...
    ASSERT_TRUE(WaitFor([&] { return live.ReceiveBytesPerSecond() > 0 && live.TimeGapMs() > 0; },
                        10s));
    // ...but none is decoded while the pane is away.
    EXPECT_EQ(live.PicturesDecoded(), 0u);
    EXPECT_EQ(live.Status(), STATUS_VIDEO_CONNECTING);
    EXPECT_EQ(m_Panes.pictures, 0);
    // Its frames go on the idle pace, unless its sound plays.
    EXPECT_TRUE(WaitFor([&] { return live.IdlePace(); }, 10s));
    live.SetDeviceAudioOn(true);
    EXPECT_TRUE(WaitFor([&] { return !live.IdlePace(); }, 10s));
    live.SetDeviceAudioOn(false);
    EXPECT_TRUE(WaitFor([&] { return live.IdlePace(); }, 10s));
    // Bringing the pane back into view starts decoding, which is what moves the status to playing.
    m_Panes.on_view = true;
    ASSERT_TRUE(WaitFor([&] { return live.Status() == STATUS_VIDEO_PLAYING; }, 5s));
    EXPECT_GT(live.PicturesDecoded(), 0u);
    EXPECT_TRUE(WaitFor([&] { return !live.IdlePace(); }, 10s));
}

}  // namespace
}  // namespace ovidra::session
