// Shared pieces of the live-session tests: waiting with a limit, a pane host
// that records what a session asks of it, small pre-encoded streams and the
// control messages a stand-in camera received.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app_config.h"
#include "cloud/json_util.h"
#include "cloud/login.h"
#include "devices/camera.h"
#include "session/live_session.h"
#include "session/video_decoder.h"
#include "sim/camera_server.h"
#include "sim/camera_farm.h"
#include "sim/h264_source.h"
#include "sim/live_operations.h"
#include "support/camera_records.h"
#include "support/stand_in.h"

namespace ovidra::test {

inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

class RecordingPanes final : public session::PaneHost {
public:
    bool PlaceCamera(session::LiveSession&) override {
        ++placed;
        return true;
    }
    void DetachCamera(session::LiveSession&) override { ++detached; }
    bool IsOnCurrentPage(const session::LiveSession&) const override { return on_view; }
    void PresentPicture(session::LiveSession&, const session::Picture& picture) override {
        ++pictures;
        width = picture.width;
        height = picture.height;
    }
    std::atomic<int> placed{0}, detached{0}, pictures{0}, width{0}, height{0};
    std::atomic<bool> on_view{true};
};

// Three definitions of 30 frames, a key frame every 10.
inline sim::CameraStreams EncodeTestStreams(const std::string& label, int small_width,
                                            int small_height, int width, int height) {
    auto encode = [&](int bit_rate, int w, int h) {
        sim::SyntheticOptions o;
        o.label = label;
        o.width = w;
        o.height = h;
        o.bit_rate = bit_rate;
        o.gop = 10;
        o.frames = 30;
        auto stream = std::make_shared<sim::EncodedStream>();
        EXPECT_TRUE(sim::EncodeSyntheticStream(o, *stream));
        return std::shared_ptr<const sim::EncodedStream>(stream);
    };
    sim::CameraStreams s;
    s.smooth = encode(88000, small_width, small_height);
    s.standard = encode(480000, width, height);
    s.hd = encode(1200000, width, height);
    return s;
}

// Signs `id` in to the stand-in's demo account and gives the stand-in a
// camera farm that plays `streams`; the test adds the cameras. Null when the
// sign-in fails (the failure is recorded).
inline std::shared_ptr<sim::CameraFarm> SignInWithFarm(StandIn& stand_in,
                                                      cloud::SessionIdentity& id,
                                                      app::AppConfig& config,
                                                      const std::string& config_dir,
                                                      const sim::CameraStreams& streams,
                                                      sim::FarmOptions options = {}) {
    if (!stand_in.Connect(id)) {
        ADD_FAILURE() << "the stand-in did not answer the handshake";
        return nullptr;
    }
    cloud::LoginInput in;
    in.user = "demo";
    in.password = "demo1234";
    in.config_dir = config_dir;
    cloud::LoginAttempt login(in);
    if (login.Run(id, config) != cloud::LoginOutcome::Ok) {
        ADD_FAILURE() << "the demo account did not sign in";
        return nullptr;
    }
    auto farm = std::make_shared<sim::CameraFarm>(std::move(options));
    farm->SetStreams(streams);
    sim::AddLiveOperations(stand_in.service, farm);
    return farm;
}

inline std::vector<Json::Value> ControlMessages(const sim::CameraServer& server) {
    std::vector<Json::Value> out;
    for (const std::string& text : server.Messages()) {
        Json::Value v;
        if (cloud::ParseJson(text, v) && cloud::StringMember(v, "type") == "control")
            out.push_back(v);
    }
    return out;
}

}  // namespace ovidra::test
