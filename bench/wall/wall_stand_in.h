// The wall benchmarks' shared setting: the in-process stand-in (cloud
// service and a camera farm of N cameras on the LAN route, every camera
// playing the same pre-encoded stream: 25 fps, a key frame every 2 s),
// signed in, with the client's camera records and session context pieces.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/app_config.h"
#include "cloud/session_identity.h"
#include "devices/camera.h"
#include "platform/notifier.h"
#include "sim/camera_farm.h"
#include "sim/cloud_service.h"
#include "sim/demo_fixture.h"
#include "sim/h264_source.h"

namespace ovidra::bench {

class WallStandIn {
public:
    WallStandIn() = default;
    ~WallStandIn();
    WallStandIn(const WallStandIn&) = delete;
    WallStandIn& operator=(const WallStandIn&) = delete;

    // Encodes the stream (with its loop filter: `deblock`), starts the stand-in with `cameras`
    // cameras and signs in; false (with a line on stderr) when any step fails.
    bool Start(int width, int height, int cameras, bool deblock = false);
    void Stop();

    const sim::EncodedStream& Stream() const { return *m_Encoded; }
    devices::Camera& Camera(std::size_t index) { return *m_Cameras[index]; }
    cloud::SessionIdentity& Identity() { return m_Identity; }
    const std::string& UserId() const { return m_Config.user_id; }
    platform::Notifier& Notifier() { return m_Notifier; }

private:
    std::shared_ptr<sim::EncodedStream> m_Encoded;
    std::shared_ptr<sim::DemoFixture> m_Fixture;
    std::shared_ptr<sim::CameraFarm> m_Farm;
    std::unique_ptr<sim::CloudService> m_Cloud;
    std::vector<std::unique_ptr<devices::Camera>> m_Cameras;
    cloud::SessionIdentity m_Identity;
    platform::ConsoleNotifier m_Notifier;
    app::AppConfig m_Config;
    std::string m_Home;
};

// CPU milliseconds of the calling thread.
double ThreadCpuMs();

}  // namespace ovidra::bench
