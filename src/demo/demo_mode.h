// Demo mode: the stand-in service runs in-process on free loopback ports and
// the login window finds its accounts already saved, the demo one signing in
// by itself.
#pragma once

#include <memory>
#include <string>

#include "cloud/session_identity.h"

namespace ovidra::sim {
class CameraFarm;
class CloudService;
class DemoFixture;
class LanResponder;
}  // namespace ovidra::sim

namespace ovidra::demo {

struct DemoServices {
    DemoServices();
    ~DemoServices();
    void Stop();

    std::shared_ptr<sim::DemoFixture> fixture;
    std::unique_ptr<sim::CloudService> cloud;
    std::unique_ptr<sim::LanResponder> lan;
    std::shared_ptr<sim::CameraFarm> cameras;
};

// A home folder of the demo's own, so the user's real accounts stay untouched.
std::string DemoHomeFolder();

// Starts the services and routes `identity` to them. `wall_cameras` (1 to
// 64; 0 for the usual six) gives the demo account that many online cameras.
// Null when the cloud service cannot start or the count is out of range.
std::unique_ptr<DemoServices> StartDemoServices(cloud::SessionIdentity& identity,
                                                int wall_cameras = 0);

// Saves the demo accounts into `config_dir` (only those not saved yet), with
// remembered passwords; the demo account, saved last, signs in by itself.
void SaveDemoAccounts(const sim::DemoFixture& fixture, const std::string& config_dir);

// Sorts a wall's cameras into groups of eight in the demo account's file
// (the first eight stay in the default group); false when the file cannot
// be changed.
bool ArrangeDemoWall(const sim::DemoFixture& fixture, const std::string& config_dir);

}  // namespace ovidra::demo
