// Live sessions of stand-in cameras with their device audio and talk-back,
// for the audio tests: a farm of Speex and AAC cameras, each with its own
// tone, and per camera the client's session and SessionAudio on an audio
// system the test chooses (memory or a real PulseAudio server).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "media/audio/session_audio.h"
#include "platform/audio_device.h"
#include "sim/audio_tones.h"
#include "support/camera_records.h"
#include "support/live_support.h"
#include "support/stand_in.h"

namespace ovidra::test {

inline sim::CameraStreams AudioTestStreams() {
    static const sim::CameraStreams streams = EncodeTestStreams("AUDIO", 160, 96, 320, 192);
    return streams;
}

// The dominant tone of interleaved samples (channel 0).
inline double ToneOf(const std::vector<int16_t>& samples, int channels, int sample_hz,
                     double* share = nullptr) {
    std::vector<int16_t> mono;
    for (std::size_t i = 0; i + static_cast<std::size_t>(channels) <= samples.size();
         i += static_cast<std::size_t>(channels))
        mono.push_back(samples[i]);
    return sim::DominantToneHz(mono.data(), mono.size(), sample_hz, 100.0, sample_hz / 2.0 - 100.0,
                               5.0, share);
}

class AudioSessions {
public:
    struct Played {
        std::unique_ptr<devices::Camera> camera;
        std::unique_ptr<session::LiveSession> live;
        std::unique_ptr<audio::SessionAudio> audio;
        sim::CameraServer* server = nullptr;
    };

    ::testing::AssertionResult Start(const std::vector<std::pair<std::string, sim::CameraAudio>>& cameras) {
        m_Farm = SignInWithFarm(m_StandIn, m_Id, m_Config, m_Folder.Dir(), AudioTestStreams());
        if (!m_Farm) return ::testing::AssertionFailure() << "no farm";
        sim::CameraRoute route;
        route.route = 2;
        for (const auto& [sid, kind] : cameras)
            if (!m_Farm->AddCamera(sid, "Cam " + sid, route, kind))
                return ::testing::AssertionFailure() << "camera " << sid << " not added";
        if (!m_Farm->Start()) return ::testing::AssertionFailure() << "farm did not start";
        m_Context.panes = &m_Panes;
        m_Context.notifier = &m_Notifier;
        m_Context.timings.relay_cut = false;
        return ::testing::AssertionSuccess();
    }

    // Starts the camera's live session (with its audio on `system`, null:
    // the process's) and waits until it plays.
    Played* Play(const std::string& sid, platform::AudioSystem* system) {
        auto played = std::make_unique<Played>();
        played->camera = std::make_unique<devices::Camera>(OnlineRecord(sid, "Cam " + sid));
        played->live = std::make_unique<session::LiveSession>(*played->camera, m_Context);
        played->audio = std::make_unique<audio::SessionAudio>(*played->live, holders, system);
        played->live->SetAudio(played->audio.get());
        played->server = m_Farm->Camera(sid);
        played->live->StartLiveSession();
        session::LiveSession* live = played->live.get();
        if (!WaitFor([&] { return live->Status() == session::STATUS_VIDEO_PLAYING; },
                     std::chrono::seconds(20))) {
            ADD_FAILURE() << sid << " did not play";
            return nullptr;
        }
        m_Played.push_back(std::move(played));
        return m_Played.back().get();
    }

    ~AudioSessions() {
        // Audio first (it closes its session), then the sessions, then the cameras.
        for (auto& p : m_Played) p->audio.reset();
        m_Played.clear();
        if (m_Farm) m_Farm->Stop();
    }

    audio::AudioHolders holders;

private:
    StandIn m_StandIn;
    TempFolder m_Folder;
    cloud::SessionIdentity m_Id;
    app::AppConfig m_Config;
    CapturingNotifier m_Notifier;
    RecordingPanes m_Panes;
    session::SessionContext m_Context{m_Id, "demo"};
    std::shared_ptr<sim::CameraFarm> m_Farm;
    std::vector<std::unique_ptr<Played>> m_Played;
};

}  // namespace ovidra::test
