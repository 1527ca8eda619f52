/*
 * Starts the in-process demo services, points a session identity at them, and prepares the demo
 * accounts' config files. StartDemoServices builds a shared fixture, registers the demo,
 * thumbnail, playback and live operations on the cloud service, starts the camera farm and LAN
 * responder, and routes the identity's host to the service's loopback ports. DemoServices owns all
 * of these, and Stop shuts them down. SaveDemoAccounts writes a config file for each fixture user
 * not yet saved. ArrangeDemoWall then edits the demo account's file and returns false until that
 * file exists with a GroupList.
 */
#include "demo/demo_mode.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/app_config.h"
#include "app/config_file.h"
#include "cloud/login.h"
#include "cloud/password_form.h"
#include "cloud/service_address.h"
#include "sim/camera_farm.h"
#include "sim/cloud_service.h"
#include "sim/demo_fixture.h"
#include "sim/demo_operations.h"
#include "sim/demo_wall.h"
#include "sim/thumbnail_operations.h"
#include "sim/lan_responder.h"
#include "sim/live_operations.h"
#include "sim/playback_operations.h"

namespace ovidra::demo {

namespace fs = std::filesystem;

DemoServices::DemoServices() = default;
// Stop is called here so that a DemoServices dropped early, such as when StartDemoServices returns
// null, still stops whatever it had already started.
DemoServices::~DemoServices() {
    Stop();
}

// Each pointer is checked because the farm and the LAN responder are reset when they fail to
// start, and the cloud service may never have been made. Cameras stop first, then the LAN
// responder, then the cloud service.
void DemoServices::Stop() {
    if (cameras) cameras->Stop();
    if (lan) lan->Stop();
    if (cloud) cloud->Stop();
}

std::string DemoHomeFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    // XDG_CACHE_HOME is used when set and non-empty, else HOME/.cache, else /tmp/.cache. For
    // example, HOME=/home/u with no XDG_CACHE_HOME gives "/home/u/.cache/ovidra-demo/", always
    // with a trailing slash.
    fs::path base = cache && *cache ? fs::path(cache) : fs::path(home ? home : "/tmp") / ".cache";
    return (base / "ovidra-demo").string() + "/";
}

std::unique_ptr<DemoServices> StartDemoServices(cloud::SessionIdentity& identity,
                                                int wall_cameras) {
    auto demo = std::make_unique<DemoServices>();
    demo->fixture = std::make_shared<sim::DemoFixture>();
    // A nonzero count builds the wall into the fixture first. If that fails, nothing has been
    // started and null is returned.
    if (wall_cameras != 0 && !sim::MakeDemoWall(*demo->fixture, wall_cameras)) return nullptr;
    demo->cloud = std::make_unique<sim::CloudService>();
    sim::AddDemoOperations(*demo->cloud, demo->fixture);
    sim::AddDemoThumbnails(*demo->cloud, *demo->fixture);
    sim::AddPlaybackOperations(*demo->cloud, demo->fixture,
                               std::make_shared<sim::RecordingFixture>());
    // The demo account's online cameras stream: on the LAN, behind a port
    // mapping, through a relay and through a punched hole, in turn.
    demo->cameras = std::make_shared<sim::CameraFarm>(
        wall_cameras != 0 ? sim::WallFarmOptions() : sim::FarmOptions{});
    if (const auto account = demo->fixture->Account("demo")) {
        // The route number cycles through these four values in order across the cameras with
        // status 1. The first camera gets 2, the second 3, the third 5, the fourth 4, and the
        // fifth 2 again.
        constexpr int kRoutes[] = {2, 3, 5, 4};
        int n = 0;
        for (const sim::DemoCamera& camera : account->cameras) {
            if (camera.status != 1) continue;
            sim::CameraRoute route;
            route.route = kRoutes[n++ % 4];
            demo->cameras->AddCamera(camera.sid, camera.name, route);
        }
    }
    // A farm that cannot start is dropped and the demo carries on without it. The live operations
    // are then never registered, because they need the farm.
    if (!demo->cameras->Start()) demo->cameras.reset();
    if (demo->cameras) sim::AddLiveOperations(*demo->cloud, demo->cameras);
    // The service must be running before its ports are read for routing. On failure the returned
    // null destroys the DemoServices, whose destructor stops the farm already started.
    if (!demo->cloud->Start()) return nullptr;
    cloud::RouteServiceToLoopback(identity, demo->cloud->HttpsPort(), demo->cloud->HttpPort());
    // Every other online camera of the demo account answers on the LAN.
    std::vector<sim::LanCamera> on_lan;
    if (const auto account = demo->fixture->Account("demo")) {
        int n = 0;
        for (const sim::DemoCamera& camera : account->cameras) {
            // n counts every camera with status 1 and is incremented inside the test, so the 1st,
            // 3rd, 5th and later odd-numbered ones pass. Their MAC suffix then uses the
            // incremented n: 1, 3, 5 and so on.
            if (camera.status != 1 || n++ % 2 != 0) continue;
            char mac[16];
            // n is masked to six hex digits, so the twelve characters and the terminating zero fit
            // the 16-byte buffer.
            std::snprintf(mac, sizeof mac, "0c8c24%06x", n & 0xffffff);
            on_lan.push_back({camera.sid, "127.0.0.1", mac, 8000});
        }
    }
    demo->lan = std::make_unique<sim::LanResponder>();
    demo->lan->SetCameras(std::move(on_lan));
    // Without the discovery port the demo still runs; its cameras are just not on the LAN.
    if (!demo->lan->Start()) demo->lan.reset();
    return demo;
}

void SaveDemoAccounts(const sim::DemoFixture& fixture, const std::string& config_dir) {
    std::error_code ec;
    fs::create_directories(config_dir, ec);
    // Example: users {"a", "demo", "b"} become {"a", "b", "demo"}. stable_partition keeps the
    // other users in their original order.
    std::vector<std::string> users = fixture.Users();
    // The demo account is saved last, so it is the newest and comes first.
    std::stable_partition(users.begin(), users.end(),
                          [](const std::string& u) { return u != "demo"; });
    for (const std::string& user : users) {
        const auto account = fixture.Account(user);
        // Users the fixture cannot return are skipped, and so are users whose config file already
        // exists. A rerun therefore leaves earlier files and any later edits to them alone.
        if (!account || fs::exists(app::ConfigFileName(config_dir, user), ec)) continue;
        app::AppConfig scratch;
        // SaveAccount fills scratch.config_path, which the next lines write into. A user whose
        // save fails is skipped without a message.
        if (!cloud::SaveAccount(config_dir, user, scratch)) continue;
        app::SetUserAttribute(scratch.config_path, "Password",
                              cloud::HidePassword(account->password));
        // Only the demo account gets AutoLogin 1; every saved account gets AutoPlay 1.
        app::SetConfig1Value(scratch.config_path, "AutoLogin", user == "demo" ? "1" : "0");
        app::SetConfig1Value(scratch.config_path, "AutoPlay", "1");
    }
}

}  // namespace ovidra::demo

namespace ovidra::demo {

bool ArrangeDemoWall(const sim::DemoFixture& fixture, const std::string& config_dir) {
    const auto account = fixture.Account("demo");
    if (!account) return false;
    const std::string path = app::ConfigFileName(config_dir, "demo");
    pugi::xml_document doc;
    if (!app::LoadConfigDocument(path, doc)) return false;
    pugi::xml_node config4 = doc.child("config").child("config4");
    pugi::xml_node groups = config4.child("GroupList");
    // The file must already have a GroupList, or nothing changes and the result is false. A
    // missing CameraList, by contrast, is created.
    if (!groups) return false;
    pugi::xml_node cameras = config4.child("CameraList");
    if (!cameras) cameras = config4.append_child("CameraList");
    // A Group without a GID attribute reads as -1 here.
    auto has_group = [&](int gid) {
        for (pugi::xml_node group : groups.children("Group"))
            if (group.attribute("GID").as_int(-1) == gid) return true;
        return false;
    };
    // Each camera's group comes from its index. A missing group is made once, expanded only for
    // GID 0, and named from GID plus one, so GID 2 becomes "Wall 3".
    for (std::size_t i = 0; i < account->cameras.size(); ++i) {
        const int gid = sim::WallGroupOf(i);
        if (!has_group(gid)) {
            pugi::xml_node group = groups.append_child("Group");
            group.append_attribute("GID").set_value(gid);
            group.append_attribute("EXPAND").set_value(gid == 0 ? "1" : "0");
            group.text().set(("Wall " + std::to_string(gid + 1)).c_str());
        }
        const std::string& sid = account->cameras[i].sid;
        pugi::xml_node camera;
        // The loop keeps the last Camera node whose Id matches, so with duplicate Ids only the
        // last one gets the group.
        for (pugi::xml_node node : cameras.children("Camera"))
            if (sid == node.attribute("Id").value()) camera = node;
        if (!camera) {
            camera = cameras.append_child("Camera");
            camera.append_attribute("Id").set_value(sid.c_str());
            camera.append_attribute("GroupID");
            camera.append_attribute("VideoStore").set_value("0");
        }
        // An existing Camera node may lack GroupID, so the attribute is added before its value is
        // set.
        if (!camera.attribute("GroupID")) camera.append_attribute("GroupID");
        camera.attribute("GroupID").set_value(gid);
    }
    // The document is written back once, after all cameras are placed. A failed save returns
    // false.
    return app::SaveConfigDocument(path, doc);
}

}  // namespace ovidra::demo
