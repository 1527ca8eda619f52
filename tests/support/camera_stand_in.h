// The stand-in with the camera operations' knobs in reach, signed in to the
// demo account, and the account's cameras loaded into a table.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/app_config.h"
#include "cloud/login.h"
#include "devices/camera_commands.h"
#include "devices/camera_table.h"
#include "devices/device_list.h"
#include "sim/camera_operations.h"
#include "support/capturing_notifier.h"
#include "support/stand_in.h"

namespace ovidra::test {

// The demo fixture's cameras.
inline constexpr char kLivingRoom[] = "3f9a2c71d04e8b15";  // LED 1, voice 1, alarm 1 8-20
inline constexpr char kFrontDoor[] = "a70e5b2d9c18f364";   // LED 0, alarm 0
inline constexpr char kNursery[] = "c4d81f0a6e2b9735";     // locked, pattern 1235789
inline constexpr char kGarage[] = "e1b7409c3d5fa826";      // offline
inline constexpr char kShop[] = "5d2c8e71b09af43e";        // shared with this account

class CameraStandIn {
public:
    CameraStandIn() : knobs(std::make_shared<sim::CameraOperationKnobs>()) {
        sim::AddCameraOperations(stand_in.service, stand_in.fixture, knobs);
    }

    // Handshake, login as `user` and the first device-list load.
    ::testing::AssertionResult SignIn(const std::string& user = "demo",
                                      const std::string& password = "demo1234") {
        // The handshake's own failure result is passed on unchanged.
        if (auto connected = stand_in.Connect(identity); !connected) return connected;
        cloud::LoginInput in;
        in.user = user;
        in.password = password;
        // Login writes its files into the fixture's temporary folder.
        in.config_dir = folder.Dir();
        cloud::LoginAttempt login(in);
        if (login.Run(identity, config) != cloud::LoginOutcome::Ok)
            return ::testing::AssertionFailure() << "login failed";
        if (!devices::LoadDeviceList(table, identity, user, notifier))
            return ::testing::AssertionFailure() << "device list failed";
        return ::testing::AssertionSuccess();
    }

    // Holds identity and the user id that login stored in config, so it is meaningful only after
    // SignIn.
    devices::CommandContext Context() const { return {identity, config.user_id}; }
    // The sid must be in the table loaded by SignIn; FindBySid's result is dereferenced without a
    // check.
    devices::Camera& Camera(const std::string& sid) { return *table.FindBySid(sid); }
    // The value of name in the last request of operation, or "(none)" when it is absent, so a test
    // compares a single string.
    std::string Sent(const std::string& operation, const std::string& name) const {
        auto params = knobs->LastParams(operation);
        auto it = params.find(name);
        return it == params.end() ? "(none)" : it->second;
    }
    int Requests(const std::string& operation) const {
        return stand_in.fixture->RequestCount(operation);
    }
    // Copies the account into m_Account and returns a pointer into that copy. The pointer holds
    // only until the next call, which replaces the copy. Null for an unknown account or sid.
    const sim::DemoCamera* FixtureCamera(const std::string& user, const std::string& sid) {
        m_Account = stand_in.fixture->Account(user);
        if (!m_Account) return nullptr;
        for (const sim::DemoCamera& camera : m_Account->cameras)
            if (camera.sid == sid) return &camera;
        return nullptr;
    }

    StandIn stand_in;
    std::shared_ptr<sim::CameraOperationKnobs> knobs;
    TempFolder folder;
    cloud::SessionIdentity identity;
    app::AppConfig config;
    CapturingNotifier notifier;
    devices::CameraTable table;

private:
    std::optional<sim::DemoAccount> m_Account;
};

}  // namespace ovidra::test
