#include "wall/wall_stand_in.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>

#include "cloud/handshake.h"
#include "cloud/login.h"
#include "cloud/service_address.h"
#include "sim/demo_operations.h"
#include "sim/live_operations.h"

namespace ovidra::bench {

WallStandIn::~WallStandIn() {
    // Stop checks each pointer and the folder name first, so this is harmless after a failed Start
    // or a Stop that already ran.
    Stop();
}

bool WallStandIn::Start(int width, int height, int cameras, bool deblock) {
    sim::SyntheticOptions recipe;
    recipe.label = "WALL";
    recipe.width = width;
    recipe.height = height;
    recipe.fps = 25;
    recipe.gop = 50;  // a key frame every 2 s
    // 100 frames at 25 fps are 4 seconds of video, and with a gop of 50 that holds two key frames.
    recipe.frames = 100;
    // Width alone picks the rate: 1280x720 gets 2,000,000 bit/s, while 640x360 gets 600,000.
    recipe.bit_rate = width >= 1280 ? 2000000 : 600000;
    recipe.caption = sim::SyntheticOptions::Caption::BottomLeft;
    recipe.deblock = deblock;
    m_Encoded = std::make_shared<sim::EncodedStream>();
    if (!sim::EncodeSyntheticStream(recipe, *m_Encoded)) {
        std::fprintf(stderr, "cannot encode %dx%d\n", width, height);
        return false;
    }
    sim::CameraStreams streams;
    // All three qualities share the one encoded stream, so whichever quality a session asks for,
    // it decodes the same pictures.
    streams.smooth = streams.standard = streams.hd = m_Encoded;

    m_Fixture = std::make_shared<sim::DemoFixture>();
    m_Cloud = std::make_unique<sim::CloudService>();
    sim::AddDemoOperations(*m_Cloud, m_Fixture);
    m_Farm = std::make_shared<sim::CameraFarm>();
    m_Farm->SetStreams(streams);
    // The count is set before the account is read, so the account lists `cameras` cameras. The
    // loop adds each one to the farm and to m_Cameras in the same order, so Camera(i) is the i-th
    // farm camera.
    m_Fixture->SetCameraCount("demo", static_cast<std::size_t>(cameras));
    const std::optional<sim::DemoAccount> account = m_Fixture->Account("demo");
    for (const sim::DemoCamera& camera : account->cameras) {
        sim::CameraRoute route;
        route.route = 2;
        m_Farm->AddCamera(camera.sid, camera.name, route);
        devices::CameraRecord record;
        record.sid = camera.sid;
        record.name = camera.name;
        record.status = 1;
        record.init = 1;
        m_Cameras.push_back(std::make_unique<devices::Camera>(record));
    }
    sim::AddLiveOperations(*m_Cloud, m_Farm);
    // The farm and the service start only after every camera has been added.
    if (!m_Farm->Start() || !m_Cloud->Start()) {
        std::fprintf(stderr, "the stand-in did not start\n");
        return false;
    }
    m_Identity.host = "cloud.test";
    m_Identity.mac = "02-00-00-00-00-01";
    cloud::RouteServiceToLoopback(m_Identity, m_Cloud->HttpsPort(), m_Cloud->HttpPort());
    // The process id keeps concurrent runs in separate folders; Stop removes this one.
    m_Home = "/tmp/ovidra-wall-bench-" + std::to_string(getpid()) + "/";
    std::error_code made;
    std::filesystem::create_directories(m_Home, made);
    cloud::LoginInput in;
    in.user = "demo";
    in.password = "demo1234";
    in.config_dir = m_Home;
    cloud::LoginAttempt login(in);
    // The handshake must succeed before login.Run. Both use m_Identity, and the sign-in fills
    // m_Config, which UserId reads.
    if (cloud::SecurityHandshake(m_Identity, m_Notifier, {}) != cloud::HandshakeResult::Ok) {
        std::fprintf(stderr, "no handshake with the stand-in\n");
        return false;
    }
    if (login.Run(m_Identity, m_Config) != cloud::LoginOutcome::Ok) {
        std::fprintf(stderr, "cannot sign in to the stand-in\n");
        return false;
    }
    return true;
}

void WallStandIn::Stop() {
    if (m_Cloud) m_Cloud->Stop();
    if (m_Farm) m_Farm->Stop();
    m_Cloud.reset();
    m_Farm.reset();
    if (!m_Home.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_Home, ec);
        m_Home.clear();
    }
}

// CLOCK_THREAD_CPUTIME_ID counts only the calling thread's CPU time. For example, 2 s plus
// 500,000,000 ns gives 2500.0 ms.
double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace ovidra::bench
