// Route 4 end to end on loopback: the client punches through the stand-in
// traversal server to a stand-in camera, which connects back by UDT and
// streams real H.264; and the default relay when that cannot happen.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "app/app_config.h"
#include "cloud/json_util.h"
#include "cloud/login.h"
#include "devices/camera.h"
#include "session/live_session.h"
#include "session/video_decoder.h"
#include "sim/camera_farm.h"
#include "sim/h264_source.h"
#include "sim/live_operations.h"
#include "sim/pan_streams.h"
#include "sim/traversal_server.h"
#include "sim/udt_camera.h"
#include "support/live_support.h"
#include "support/stand_in.h"

namespace ovidra::session {
namespace {

using namespace std::chrono_literals;

using test::ControlMessages;
using test::WaitFor;
using CountingPanes = test::RecordingPanes;

// Builds the stream set only once, inside a function-local static whose initialiser runs on first
// call, so every test in this suite shares one set of encoded streams instead of encoding them
// again in each SetUp; each call hands back a copy of that static.
sim::CameraStreams SmallStreams() {
    static const sim::CameraStreams streams = [] {
        sim::CameraStreams s = test::EncodeTestStreams("UDT", 160, 96, 160, 96);
        // The same scene turned: encoded only when a session turns there.
        std::vector<sim::SyntheticOptions> recipes;
        // The three recipes differ only in bit rate; each is 160x96 like the main streams, with a
        // GOP of 10 and 30 frames, so a turned view has the same picture size as the view it
        // replaces.
        for (int bit_rate : {88000, 480000, 1200000}) {
            sim::SyntheticOptions o;
            o.label = "UDT";
            o.width = 160;
            o.height = 96;
            o.bit_rate = bit_rate;
            o.gop = 10;
            o.frames = 30;
            recipes.push_back(o);
        }
        // The pan set is held by shared_ptr, so every copy that SmallStreams returns points at the
        // same PanStreams object.
        s.pan = std::make_shared<sim::PanStreams>(recipes);
        return s;
    }();
    return streams;
}

// One route-4 camera: a farm camera behind a UDT front, and the traversal
// server current.do points at.
class UdtSessionTest : public ::testing::Test {
protected:
    // The order of steps matters: the traversal server must be running before the camera is added,
    // because the route carries its port; and the UDT front is built only after the farm starts,
    // because it needs the camera server's port. The front is never started here; each test starts
    // it, so a test can set knobs first or start it late.
    void SetUp() override {
        m_Farm = test::SignInWithFarm(m_StandIn, m_Id, m_Config, m_Folder.Dir(), SmallStreams());
        ASSERT_TRUE(m_Farm);
        m_Id.local_ip = "127.0.0.1";
        m_Traversal =
            std::make_unique<sim::TraversalServer>([farm = m_Farm] { return farm->ClientKeys(); });
        ASSERT_TRUE(m_Traversal->Start());
        sim::CameraRoute route;
        route.route = 4;
        route.penetrate_ip = "127.0.0.1";
        route.penetrate_port = std::to_string(m_Traversal->Port());
        ASSERT_TRUE(m_Farm->AddCamera(kSid, "Cam UDT", route));
        ASSERT_TRUE(m_Farm->Start());
        m_Front =
            std::make_unique<sim::UdtCamera>(kSid, *m_Traversal, m_Farm->Camera(kSid)->Port());
        devices::CameraRecord record = test::OnlineRecord(kSid, "Cam UDT");
        m_Camera = std::make_unique<devices::Camera>(record);
        m_Context.panes = &m_Panes;
        m_Context.notifier = &m_Notifier;
        // A short keepalive step lets the tests that count "running" messages see several of them
        // within their waits.
        m_Context.timings.keepalive_step_ms = 50;
        m_Context.timings.relay_cut = false;
    }
    // Each pointer is checked because a failed ASSERT in SetUp returns early and can leave later
    // members unset.
    void TearDown() override {
        if (m_Front) m_Front->Stop();
        if (m_Traversal) m_Traversal->Stop();
        if (m_Farm) m_Farm->Stop();
    }
    // Dereferences without a check, so it is only valid once AddCamera for kSid has succeeded in
    // SetUp.
    sim::CameraServer& Server() { return *m_Farm->Camera(kSid); }

    static constexpr const char* kSid = "00000000000000d4";
    test::StandIn m_StandIn;
    test::TempFolder m_Folder;
    cloud::SessionIdentity m_Id;
    app::AppConfig m_Config;
    test::CapturingNotifier m_Notifier;
    CountingPanes m_Panes;
    SessionContext m_Context{m_Id, "demo"};
    std::shared_ptr<sim::CameraFarm> m_Farm;
    std::unique_ptr<sim::TraversalServer> m_Traversal;
    std::unique_ptr<sim::UdtCamera> m_Front;
    std::unique_ptr<devices::Camera> m_Camera;
};

// True once 127.0.0.1:port can be bound for UDP (an earlier session's UDT
// connection gives its socket up a little after it closes).
bool UdpPortFree(uint16_t port) {
    // If the socket cannot be created, the port is reported as taken, so WaitFor keeps retrying
    // until its timeout.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    // A successful bind means no other socket holds the port; the probe socket is closed right
    // away so the probe itself does not keep it.
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return free;
}

// With the counter at 18885, the first punch socket is expected to bind 18886. The test first
// waits for that port to be released, since a UDT socket from an earlier test can hold it for a
// while after closing.
TEST_F(UdtSessionTest, PunchFirstSocketBindsThePortAboveTheCounter) {
    ASSERT_EQ(m_Id.next_udp_port.load(), 18885);
    ASSERT_TRUE(WaitFor([] { return UdpPortFree(18886); }, 15s)) << "port 18886 stays taken";
    ASSERT_TRUE(m_Front->Start());
    LiveSession live(*m_Camera, m_Context);
    live.StartLiveSession();
    // RequestPorts lists the ports the client's requests came from; the first entry belongs to the
    // first punch socket.
    ASSERT_TRUE(WaitFor([&] { return !m_Traversal->RequestPorts().empty(); }, 10s));
    EXPECT_EQ(m_Traversal->RequestPorts().front(), 18886);
    live.CloseLiveSession();
}

// Sending live.Status() after a failed wait reports the state the session was stuck in. The rest
// checks that exactly one UDT connection was made and that its single connect text carries
// protocol "3.0", link-type "4" and the camera's sid.
TEST_F(UdtSessionTest, UdtRoutePlaysWithProtocol30) {
    ASSERT_TRUE(m_Front->Start());
    LiveSession live(*m_Camera, m_Context);
    live.StartLiveSession();
    ASSERT_TRUE(WaitFor([&] { return m_Panes.pictures >= 10; }, 20s)) << live.Status();
    EXPECT_EQ(live.Status(), STATUS_VIDEO_PLAYING);
    EXPECT_EQ(live.Route(), DEVICE_NAT_TRAVERSAL);
    EXPECT_EQ(m_Front->UdtConnections(), 1);
    EXPECT_GE(m_Traversal->Acknowledgements(), 1);
    const std::vector<std::string> connects = m_Front->ConnectTexts();
    ASSERT_EQ(connects.size(), 1u);
    Json::Value connect;
    ASSERT_TRUE(cloud::ParseJson(connects[0], connect));
    EXPECT_EQ(connect["protocol"], "3.0");
    EXPECT_EQ(connect["link-type"], "4");
    EXPECT_EQ(connect["sid"], kSid);
    live.CloseLiveSession();
    EXPECT_EQ(live.Status(), STATUS_VIDEO_IDLE);
}

// The front is started only after the first request arrives, so the camera is still unregistered
// when the client first asks.
TEST_F(UdtSessionTest, PunchWaitsForACameraThatRegistersLate) {
    LiveSession live(*m_Camera, m_Context);
    live.StartLiveSession();
    // Told to wait, the client stops asking; the address comes unasked.
    ASSERT_TRUE(WaitFor([&] { return !m_Traversal->RequestPorts().empty(); }, 10s));
    ASSERT_TRUE(m_Front->Start());
    ASSERT_TRUE(WaitFor([&] { return live.Status() == STATUS_VIDEO_PLAYING; }, 20s));
    EXPECT_EQ(live.Route(), DEVICE_NAT_TRAVERSAL);
    EXPECT_EQ(m_Front->UdtConnections(), 1);
}

TEST_F(UdtSessionTest, PunchFromAnotherPortIsAdoptedAsThePeer) {
    m_Front->Knobs().punch_from_other_port = true;
    ASSERT_TRUE(m_Front->Start());
    LiveSession live(*m_Camera, m_Context);
    live.StartLiveSession();
    // The client's "ready" reaches only the port the punch came from.
    ASSERT_TRUE(WaitFor([&] { return live.Status() == STATUS_VIDEO_PLAYING; }, 20s));
    EXPECT_EQ(live.Route(), DEVICE_NAT_TRAVERSAL);
    EXPECT_GE(m_Front->ReadyReceived(), 1);
}

TEST_F(UdtSessionTest, PunchIgnoresAnAddressAnswerOfLength1848) {
    m_Traversal->Knobs().oversized_answer_first = true;
    ASSERT_TRUE(m_Front->Start());
    LiveSession live(*m_Camera, m_Context);
    live.StartLiveSession();
    // Taken as an answer, it would not open and the relay would follow.
    ASSERT_TRUE(WaitFor([&] { return live.Status() == STATUS_VIDEO_PLAYING; }, 20s));
    EXPECT_EQ(live.Route(), DEVICE_NAT_TRAVERSAL);
}

// The cases run in order on one fixture, and each arrange undoes the knob set by the case before
// it: the second clears never_connect, and the third clears silent and then stops the front.
// Reordering them would leave stale knobs in place.
TEST_F(UdtSessionTest, PunchWithoutUdtConnectionFallsBackToTheDefaultRelay) {
    // login.do hands out the stand-in's default relay; here it is the farm's.
    ASSERT_EQ(m_Id.def_tran_port_tcp, 18891);
    // Points the default relay at the farm's relay for this camera, so each fallback can be
    // counted through Server().SessionCount().
    m_Id.def_tran_port_tcp = m_Farm->Relay(kSid)->Port();
    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"camera never connects by UDT", [&] { m_Front->Knobs().never_connect = true; }},
        {"traversal server never answers",
         [&] {
             m_Front->Knobs().never_connect = false;
             m_Traversal->Knobs().silent = true;
         }},
        {"camera not registered",
         [&] {
             m_Traversal->Knobs().silent = false;
             m_Front->Stop();
         }},
    };
    ASSERT_TRUE(m_Front->Start());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        // Taking the count before each case lets it check that exactly one new relay session was
        // opened.
        const int sessions = Server().SessionCount();
        LiveSession live(*m_Camera, m_Context);
        live.StartLiveSession();
        // Each fallback waits out the punching rounds first: generous on a loaded machine.
        ASSERT_TRUE(WaitFor([&] { return live.Status() == STATUS_VIDEO_PLAYING; }, 60s))
            << live.Status();
        EXPECT_EQ(live.Route(), DEVICE_TRAN_SRV);
        EXPECT_EQ(Server().SessionCount(), sessions + 1);
        live.CloseLiveSession();
    }
    // Across all three cases, no UDT connection may ever have been accepted.
    EXPECT_EQ(m_Front->UdtConnections(), 0);
}

TEST_F(UdtSessionTest, UdtKeepAlivesDefinitionAndPanTiltGoOverUdt) {
    ASSERT_TRUE(m_Front->Start());
    LiveSession live(*m_Camera, m_Context);
    live.StartLiveSession();
    ASSERT_TRUE(WaitFor([&] { return live.Status() == STATUS_VIDEO_PLAYING; }, 20s));
    ASSERT_EQ(live.Route(), DEVICE_NAT_TRAVERSAL);
    // 88000 is one of the pan recipe bit rates; the wait then confirms that the camera side
    // applied it.
    ASSERT_TRUE(live.ResetBitRate(88000));
    EXPECT_EQ(live.BitRate(), 88000);
    ASSERT_TRUE(WaitFor([&] { return Server().CurrentBitRate() == 88000; }, 10s));
    ASSERT_TRUE(WaitFor(
        [&] {
            int keep_alives = 0;
            // Each comparison adds 1 when the command is "running" and 0 otherwise.
            for (const Json::Value& m : ControlMessages(Server()))
                keep_alives += m["cmd"] == "running";
            return keep_alives >= 3;
        },
        10s));
    // Pan/tilt travels on the same UDT connection as everything else.
    live.RequestPtz(PtzDirection::Left);
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const Json::Value& m : ControlMessages(Server()))
                if (m["cmd"] == "turnLeft") return true;
            return false;
        },
        10s));
    live.CloseLiveSession();
    int keep_alives = 0;
    // After the close, every control message must be a keep-alive, the bit-rate reset or the turn.
    // Keep-alives carry no control_number, and their umac is "demo," plus the identity's mac,
    // matching the "demo" given to the context.
    for (const Json::Value& m : ControlMessages(Server())) {
        const std::string cmd = cloud::StringMember(m, "cmd");
        EXPECT_TRUE(cmd == "running" || cmd == "resetBitRate" || cmd == "turnLeft") << cmd;
        if (cmd != "running") continue;
        ++keep_alives;
        EXPECT_FALSE(m.isMember("control_number"));
        EXPECT_EQ(m["umac"].asString(), "demo," + m_Id.mac);
    }
    EXPECT_GE(keep_alives, 3);
    // Everything went through the one UDT connection the front holds.
    EXPECT_EQ(Server().ConnectionCount(), 1);
}

// Pan/tilt is offered over UDT as over TCP: steps asked before the sender
// wakes go left first, and the camera behind the UDT link turns its view.
TEST_F(UdtSessionTest, PanTiltStepsGoOverUdtAndTurnTheCamera) {
    ASSERT_TRUE(m_Front->Start());
    LiveSession live(*m_Camera, m_Context);
    live.StartLiveSession();
    ASSERT_TRUE(WaitFor([&] { return live.Status() == STATUS_VIDEO_PLAYING; }, 20s));
    ASSERT_EQ(live.Route(), DEVICE_NAT_TRAVERSAL);
    // Sets the Up and Left bits directly, as if both were queued before the sender woke;
    // RequestPtz(Up) then only wakes it. The expected send order is Left first, then Up.
    live.m_PtzRequests = (1u << static_cast<unsigned>(PtzDirection::Up)) |
                         (1u << static_cast<unsigned>(PtzDirection::Left));
    live.RequestPtz(PtzDirection::Up);  // the wake-up for both
    // A cleared mask means the sender has taken both queued steps.
    ASSERT_TRUE(WaitFor([&] { return live.m_PtzRequests == 0; }, 5s));
    ASSERT_TRUE(WaitFor(
        [&] {
            // Left brings x to -1 and Up brings y to -1; the later Right brings x back to 0,
            // giving {0,-1}.
            return Server().CurrentPan() == sim::PanPosition{-1, -1};
        },
        60s))
        << Server().CurrentPan().x << "," << Server().CurrentPan().y;
    // The turned view plays on.
    const int pictures = m_Panes.pictures.load();
    ASSERT_TRUE(WaitFor([&] { return m_Panes.pictures >= pictures + 10; }, 20s));
    EXPECT_EQ(live.Status(), STATUS_VIDEO_PLAYING);
    live.RequestPtz(PtzDirection::Right);
    ASSERT_TRUE(WaitFor([&] { return Server().CurrentPan() == sim::PanPosition{0, -1}; }, 60s));
    live.CloseLiveSession();
    std::vector<std::string> steps;
    for (const Json::Value& m : ControlMessages(Server())) {
        const std::string cmd = cloud::StringMember(m, "cmd");
        // rfind with position 0 tests for the "turn" prefix, so only pan/tilt commands are
        // collected.
        if (cmd.rfind("turn", 0) != 0) continue;
        steps.push_back(cmd);
        EXPECT_EQ(m["type"], "control");
        EXPECT_EQ(m["umac"].asString(), "demo," + m_Id.mac);
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"turnLeft", "turnUp", "turnRight"}));
    EXPECT_EQ(Server().ConnectionCount(), 1);
}

// The front's knob clears itself once the AAC packet has been sent, which the final check uses to
// show that the packet was really sent.
TEST_F(UdtSessionTest, UdtReceiveLoopEndsOnAacPacket) {
    ASSERT_TRUE(m_Front->Start());
    LiveSession live(*m_Camera, m_Context);
    live.StartLiveSession();
    // Connect answer (50), video (70) and Speex audio (90) keep it playing.
    ASSERT_TRUE(WaitFor([&] { return m_Panes.pictures >= 10; }, 20s));
    EXPECT_EQ(live.Status(), STATUS_VIDEO_PLAYING);
    m_Front->Knobs().send_aac_packet = true;
    ASSERT_TRUE(WaitFor([&] { return live.Status() == STATUS_VIDEO_FAILED; }, 10s));
    EXPECT_FALSE(m_Front->Knobs().send_aac_packet.load());
    live.CloseLiveSession();
}

TEST_F(UdtSessionTest, FarmCameraOnRouteFourUsesTheFarmsTraversalServer) {
    sim::CameraRoute route;
    // The record is filled by hand instead of with test::OnlineRecord, and the camera comes from
    // the farm's own UDT front, not from the fixture's m_Front.
    route.route = 4;  // penetratePort left at "0": the farm's own server
    ASSERT_TRUE(m_Farm->AddCamera("00000000000000d5", "Cam farm", route));
    ASSERT_NE(m_Farm->UdtFront("00000000000000d5"), nullptr);
    devices::CameraRecord record;
    record.sid = "00000000000000d5";
    record.name = "Cam farm";
    record.status = 1;
    record.init = 1;
    devices::Camera camera(record);
    LiveSession live(camera, m_Context);
    live.StartLiveSession();
    ASSERT_TRUE(WaitFor([&] { return live.Status() == STATUS_VIDEO_PLAYING; }, 20s));
    EXPECT_EQ(live.Route(), DEVICE_NAT_TRAVERSAL);
    EXPECT_EQ(m_Farm->UdtFront("00000000000000d5")->UdtConnections(), 1);
    EXPECT_FALSE(m_Farm->Traversal().RequestPorts().empty());
    live.CloseLiveSession();
}

// With the traversal server silent, the first session is closed while still punching; its scope
// ends before the second session starts. The second session closes asynchronously mid-stream and
// is then started again on the same object.
TEST_F(UdtSessionTest, ClosesDuringPunchingAndDuringUdtStream) {
    m_Traversal->Knobs().silent = true;
    ASSERT_TRUE(m_Front->Start());
    {
        LiveSession punching(*m_Camera, m_Context);
        punching.StartLiveSession();
        ASSERT_TRUE(WaitFor([&] { return !m_Traversal->RequestPorts().empty(); }, 10s));
        punching.CloseLiveSession();
        EXPECT_EQ(punching.Status(), STATUS_VIDEO_IDLE);
    }
    m_Traversal->Knobs().silent = false;
    LiveSession streaming(*m_Camera, m_Context);
    streaming.StartLiveSession();
    ASSERT_TRUE(WaitFor([&] { return m_Panes.pictures >= 5; }, 20s));
    ASSERT_EQ(streaming.Route(), DEVICE_NAT_TRAVERSAL);
    ASSERT_TRUE(streaming.CloseLiveSessionAsync());
    ASSERT_TRUE(WaitFor([&] { return streaming.Status() == STATUS_VIDEO_IDLE; }, 10s));
    // A new session after the close plays over UDT again.
    streaming.StartLiveSession();
    ASSERT_TRUE(WaitFor([&] { return streaming.Status() == STATUS_VIDEO_PLAYING; }, 20s));
    EXPECT_EQ(streaming.Route(), DEVICE_NAT_TRAVERSAL);
}

}  // namespace
}  // namespace ovidra::session
