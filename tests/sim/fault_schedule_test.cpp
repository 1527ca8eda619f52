// The fault schedule on an in-process farm: every fault is put on the
// cameras a round picks and lifted again, the cameras change from round to
// round, a relay cut ends live relay links, and nothing is left on at the end.
#include "sim/fault_schedule.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sim/camera_farm.h"
#include "sim/cloud_service.h"
#include "sim/demo_wall.h"

namespace ovidra::sim {
namespace {

using namespace std::chrono_literals;

constexpr auto DEADLINE = 30s;  // generous: only a failing test waits it out

bool WaitFor(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + DEADLINE;
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    return done();
}

// A plain TCP client of a loopback port; closes on destruction.
class Client {
public:
    explicit Client(uint16_t port) {
        m_Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(m_Fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
            close(m_Fd);
            m_Fd = -1;
        }
    }
    ~Client() {
        if (m_Fd >= 0) close(m_Fd);
    }
    bool Connected() const { return m_Fd >= 0; }
    // True once the peer has ended the connection.
    bool Ended() const {
        pollfd entry{m_Fd, POLLIN, 0};
        if (poll(&entry, 1, 0) <= 0) return false;
        char byte = 0;
        return recv(m_Fd, &byte, 1, MSG_DONTWAIT) == 0 || (entry.revents & (POLLHUP | POLLERR));
    }

private:
    int m_Fd = -1;
};

// Whether a camera or relay fault's knob is on right now.
bool KnobOn(CameraFarm& farm, FaultKind kind, const std::string& sid, int frames) {
    if (kind == FaultKind::RelayCut) {
        RelayKnobs& relay = farm.Relay(sid)->Knobs();
        return relay.refuse || relay.hold;
    }
    CameraKnobs& k = farm.Camera(sid)->Knobs();
    switch (kind) {
        case FaultKind::Drop:
            return k.drop_after_frames == frames;
        case FaultKind::Close:
            return k.close_after_frames == frames;
        case FaultKind::Reorder:
            return k.reorder_pieces;
        case FaultKind::Oversize:
            return k.oversize_after_frames == frames;
        case FaultKind::Stall:
            return k.stall_after_frames == frames;
        default:
            return false;
    }
}

bool AnyKnobOn(CameraFarm& farm, const std::string& sid) {
    CameraKnobs& k = farm.Camera(sid)->Knobs();
    RelayKnobs& r = farm.Relay(sid)->Knobs();
    return k.drop_after_frames != -1 || k.close_after_frames != -1 || k.reorder_pieces ||
           k.oversize_after_frames != -1 || k.stall_after_frames != -1 || r.refuse || r.hold;
}

TEST(FaultSchedule, PutsEveryFaultOnRotatingCamerasAndLiftsIt) {
    // Encodes nothing unless a client asks for video.
    CameraFarm farm(WallFarmOptions());
    std::vector<std::string> sids;
    for (int i = 0; i < 12; ++i) {
        CameraRoute route;
        route.route = i == 0 ? 1 : (i % 3 == 0 ? 5 : 2);  // one offline, some behind the relay
        sids.push_back("00000000000010" + std::to_string(10 + i));
        ASSERT_TRUE(farm.AddCamera(sids.back(), "Camera", route));
    }
    ASSERT_TRUE(farm.Start());
    CloudService cloud;  // its knobs act without it listening

    // A live relay link, which the first relay cut must end.
    const std::string relayed = sids[3];
    Client through_relay(farm.Relay(relayed)->Port());
    ASSERT_TRUE(through_relay.Connected());
    ASSERT_TRUE(WaitFor([&] { return farm.Relay(relayed)->ForwardedCount() >= 1; }));

    FaultScheduleOptions options;
    options.period = 60ms;
    options.hold = 40ms;
    options.cloud_hold = 10ms;
    options.cloud_delay_ms = 1234;
    options.cameras_per_fault = 1;
    options.frames_before_fault = 7;
    options.max_rounds = 3;

    struct Seen {
        FaultEvent event;
        bool knobs_match = true;  // every knob of the event as the event says
    };
    std::mutex lock;
    std::vector<Seen> seen;
    FaultSchedule schedule(farm, cloud, options, [&](const FaultEvent& event) {
        bool match = true;
        if (event.kind == FaultKind::CloudError)
            match = (cloud.Knobs().ForcedStatus() == CLOUD_ERROR_STATUS) == event.applied;
        else if (event.kind == FaultKind::CloudSlow)
            match = (cloud.Knobs().delay_ms == options.cloud_delay_ms) == event.applied;
        for (const std::string& sid : event.sids)
            match = match &&
                    KnobOn(farm, event.kind, sid, options.frames_before_fault) == event.applied;
        std::lock_guard guard(lock);
        seen.push_back({event, match});
    });
    ASSERT_TRUE(schedule.Start());
    ASSERT_TRUE(WaitFor([&] { return schedule.Finished(); }));
    EXPECT_EQ(schedule.RoundsDone(), 3);
    EXPECT_TRUE(WaitFor([&] { return through_relay.Ended(); }));

    std::lock_guard guard(lock);
    for (std::size_t k = 0; k < FAULT_KIND_COUNT; ++k) {
        const auto kind = static_cast<FaultKind>(k);
        SCOPED_TRACE(FaultName(kind));
        int applied = 0, lifted = 0;
        std::set<std::string> cameras;
        for (const Seen& s : seen) {
            if (s.event.kind != kind) continue;
            EXPECT_TRUE(s.knobs_match)
                << (s.event.applied ? "applied" : "lifted") << " round " << s.event.round;
            (s.event.applied ? applied : lifted) += 1;
            const bool on_cameras = kind != FaultKind::CloudError && kind != FaultKind::CloudSlow;
            EXPECT_EQ(s.event.sids.size(), on_cameras ? 1u : 0u);
            for (const std::string& sid : s.event.sids) {
                EXPECT_NE(sid, sids[0]) << "an offline camera got a fault";
                if (kind == FaultKind::RelayCut) {
                    EXPECT_EQ(farm.Endpoint(sid)->route.route, 5);
                }
                if (s.event.applied) cameras.insert(sid);
            }
        }
        EXPECT_EQ(applied, 3);
        EXPECT_EQ(lifted, 3);
        EXPECT_EQ(schedule.Applied(kind), 3);
        // Three rounds, one camera each: a different camera every round.
        if (kind != FaultKind::CloudError && kind != FaultKind::CloudSlow) {
            EXPECT_EQ(cameras.size(), 3u);
        }
    }
    for (const std::string& sid : sids) EXPECT_FALSE(AnyKnobOn(farm, sid)) << sid;
    EXPECT_EQ(cloud.Knobs().ForcedStatus(), "");
    EXPECT_EQ(cloud.Knobs().delay_ms, 0);
    farm.Stop();
}

TEST(FaultSchedule, StopInsideARoundLiftsWhatIsOn) {
    CameraFarm farm(WallFarmOptions());
    const std::vector<std::string> sids = {"0000000000002001", "0000000000002002"};
    for (const std::string& sid : sids) ASSERT_TRUE(farm.AddCamera(sid, "Camera"));
    ASSERT_TRUE(farm.Start());
    CloudService cloud;
    FaultScheduleOptions options;
    options.period = 1h;  // the round is still on when the schedule stops
    options.hold = 1h;
    options.cloud_hold = 1h;
    std::atomic<int> applied{0};
    FaultSchedule schedule(farm, cloud, options, [&](const FaultEvent& event) {
        if (event.applied) ++applied;
    });
    ASSERT_TRUE(schedule.Start());
    // The camera faults and the cloud's error are on at once.
    ASSERT_TRUE(WaitFor([&] { return applied.load() >= 6; }));
    EXPECT_EQ(cloud.Knobs().ForcedStatus(), CLOUD_ERROR_STATUS);
    schedule.Stop();
    EXPECT_TRUE(schedule.Finished());
    for (const std::string& sid : sids) EXPECT_FALSE(AnyKnobOn(farm, sid)) << sid;
    EXPECT_EQ(cloud.Knobs().ForcedStatus(), "");
    EXPECT_EQ(cloud.Knobs().delay_ms, 0);
    farm.Stop();
}

TEST(FaultSchedule, RefusesAFarmWithoutOnlineCameras) {
    CameraFarm farm(WallFarmOptions());
    CameraRoute offline;
    offline.route = 1;
    ASSERT_TRUE(farm.AddCamera("0000000000003001", "Camera", offline));
    CloudService cloud;
    FaultSchedule schedule(farm, cloud, {}, {});
    EXPECT_FALSE(schedule.Start());
}

}  // namespace
}  // namespace ovidra::sim
