// A running stand-in service with the demo operations, and a client identity
// that has completed the handshake with it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "cloud/handshake.h"
#include "cloud/service_address.h"
#include "cloud/session_identity.h"
#include "sim/account_operations.h"
#include "sim/cloud_service.h"
#include "sim/demo_fixture.h"
#include "sim/demo_operations.h"
#include "support/capturing_notifier.h"

namespace ovidra::test {

class StandIn {
public:
    StandIn()
        : fixture(std::make_shared<sim::DemoFixture>()),
          desk(std::make_shared<sim::AccountDesk>()) {
        sim::AddDemoOperations(service, fixture);
        sim::AddAccountOperations(service, fixture, desk);
    }
    ~StandIn() { service.Stop(); }

    // Starts the service and hands `identity` the keys of a handshake with it.
    ::testing::AssertionResult Connect(cloud::SessionIdentity& identity) {
        if (!service.Start()) return ::testing::AssertionFailure() << "stand-in did not start";
        identity.host = "cloud.test";
        cloud::RouteServiceToLoopback(identity, service.HttpsPort(), service.HttpPort());
        identity.mac = "02-00-00-00-00-01";
        CapturingNotifier notifier;
        if (cloud::SecurityHandshake(identity, notifier, {}) != cloud::HandshakeResult::Ok)
            return ::testing::AssertionFailure() << "handshake failed";
        return ::testing::AssertionSuccess();
    }

    std::shared_ptr<sim::DemoFixture> fixture;
    std::shared_ptr<sim::AccountDesk> desk;  // the account operations' state
    sim::CloudService service;
};

// A folder removed with the test.
class TempFolder {
public:
    // Always a new, empty folder: process ids repeat, and a killed run
    // leaves its folders behind.
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ovidra-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) m_Path = pattern;
        else ADD_FAILURE() << "cannot make a folder like " << pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(m_Path, ec);
    }
    // With a trailing "/", as the client's folder texts are.
    std::string Dir() const { return m_Path.string() + "/"; }
    const std::filesystem::path& Path() const { return m_Path; }

private:
    std::filesystem::path m_Path;
};

}  // namespace ovidra::test
