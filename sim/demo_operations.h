// The account operations of the stand-in service, answered from a
// DemoFixture: login.do and devList.do, and with them the camera
// management operations (sim/camera_operations.h).
#pragma once

#include <memory>

#include "sim/cloud_service.h"
#include "sim/demo_fixture.h"

namespace ovidra::sim {

// Registers the operations on a fixture of their own (the demo accounts).
void AddDemoOperations(CloudService& cloud);
// Registers them on `fixture`, which a test keeps to change accounts and
// read what the service saw. Registering again replaces the handlers.
void AddDemoOperations(CloudService& cloud, std::shared_ptr<DemoFixture> fixture);

// Lower-case hex MD5, as login.do's `psd` carries the password.
std::string PasswordDigest(const std::string& password);

// The handlers themselves, for callers that wire them differently.
Reply AnswerLogin(DemoFixture& fixture, const Request& request);
Reply AnswerDeviceList(DemoFixture& fixture, const Request& request);

}  // namespace ovidra::sim
