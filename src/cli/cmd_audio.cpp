// ovidra-cli listen and talk: a camera's live session, headless, with its
// device audio played on the default sink (listen) or talk-back sent to it
// from the default source or a generated tone (talk); prints what moved.
#include <CLI/CLI.hpp>
#include <chrono>
#include <memory>
#include <thread>

#include "app/app_config.h"
#include "cli/cli_commands.h"
#include "cli/hidden_pane.h"
#include "devices/camera.h"
#include "devices/camera_table.h"
#include "devices/device_list.h"
#include "media/audio/session_audio.h"
#include "platform/audio_device.h"
#include "platform/notifier.h"
#include "session/live_session.h"

namespace ovidra::cli {
namespace {

using namespace std::chrono_literals;

// 86400 seconds, the upper bound for both --seconds and --timeout.
constexpr int kLongestS = 24 * 3600;

struct AudioArgs {
    Credentials credentials;
    std::string sid;
    int seconds = 10;
    // Bounds both waits together, since one deadline covers attaching and the first sound or
    // packet.
    int timeout_s = 60;
    // Zero means no tone. Only talk registers --tone, and its range is 20 to 20000.
    double tone_hz = 0.0;  // talk: a generated tone instead of the microphone
};

enum class AudioKind { Listen, Talk };

// Any kind other than Aac is reported as speex.
const char* KindName(session::AudioKind kind) {
    return kind == session::AudioKind::Aac ? "aac" : "speex";
}

int RunAudio(const CliOptions& common, const AudioArgs& args, AudioKind kind,
             cloud::SessionIdentity& identity) {
    // Signs in with LAN discovery running, unlike the camera and account commands.
    if (const int rc = SignIn(common, args.credentials, Discovery::On, identity); rc != 0)
        return rc;
    app::AppConfig& config = app::TheAppConfig();
    platform::ConsoleNotifier notifier;
    devices::CameraTable& table = devices::TheCameraTable();
    if (!devices::LoadDeviceList(table, identity, config.user_id, notifier))
        return PrintFailure("Fail to load the device list");
    devices::Camera* camera = table.FindBySid(args.sid);
    if (camera == nullptr) return PrintFailure("No such camera");
    const bool listen = kind == AudioKind::Listen;
    // A hide flag of 1 refuses the command. listen checks the speaker flag and talk checks the
    // microphone flag.
    if ((listen ? camera->m_HideSpeaker.load() : camera->m_HideMicrophone.load()) == 1)
        return PrintFailure("Does not support this feature");

    std::unique_ptr<platform::ToneAudioSystem> tone;
    // SessionAudio receives only the raw pointer. tone is declared before sound, so it is
    // destroyed after it.
    if (!listen && args.tone_hz > 0) tone = std::make_unique<platform::ToneAudioSystem>(args.tone_hz);

    HiddenPane pane;
    session::SessionContext context(identity, config.user_id);
    context.panes = &pane;
    context.notifier = &notifier;
    session::LiveSession live(*camera, context);
    audio::AudioHolders holders;
    // Attached to the session before StartLiveSession, so audio is in place from the start.
    auto sound = std::make_unique<audio::SessionAudio>(live, holders, tone.get());
    live.SetAudio(sound.get());
    live.StartLiveSession();
    const auto failed = [&] { return live.Status() == session::STATUS_VIDEO_FAILED; };
    // One deadline for both waiting loops below; the time spent attaching reduces the time left
    // for the first movement.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(args.timeout_s);
    // The stream's audio type comes with the connect answer; the hidden
    // pane decodes no pictures, so the session never reports playing.
    while (!sound->Attached() && !failed() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    if (!sound->Attached()) {
        // The audio object is released before reporting, which also closes the session.
        sound.reset();
        return PrintFailure("Fail to play the camera");
    }
    // Nothing is turned on until the stream's audio type is known, i.e. until Attached is true.
    const auto outcome = listen ? holders.TurnOnDeviceAudio(sound.get())
                                : holders.TurnOnLocalAudio(sound.get());
    if (outcome != audio::AudioHolders::Outcome::Started) {
        sound.reset();
        return PrintFailure("Fail to start the audio");
    }
    // Counted from the first sound played or the first packet sent.
    const auto moving = [&] {
        return listen ? sound->BytesPlayed() > 0 : sound->PacketsSent() > 0;
    };
    while (!moving() && !failed() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    // Checked again after the loop, because the loop can also end on failure or on the deadline.
    const bool started = moving();
    if (started) {
        // --seconds is counted from the first movement, not from the start of the session. A
        // session failure ends the wait early.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(args.seconds);
        while (!failed() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
    }
    // Turned off even when nothing moved, so the busy wait below can finish.
    if (listen)
        holders.TurnOffDeviceAudio();
    else
        holders.TurnOffLocalAudio();
    // Waits in 10 ms steps until the audio side is idle, so the counters read below no longer
    // change.
    while (listen ? sound->CameraAudioBusy() : sound->LocalAudioBusy())
        std::this_thread::sleep_for(10ms);

    // The counters are read while sound still exists; it is released afterwards.
    Json::Value out;
    out["sid"] = camera->m_Sid;
    out["codec"] = KindName(sound->Kind());
    out["sampleRate"] = sound->SampleRate();
    if (listen) {
        out["framesDecoded"] = static_cast<Json::UInt64>(sound->FramesDecoded());
        out["bytesPlayed"] = static_cast<Json::UInt64>(sound->BytesPlayed());
    } else {
        out["packetsSent"] = static_cast<Json::UInt64>(sound->PacketsSent());
        out["blocksCaptured"] = static_cast<Json::UInt64>(sound->BlocksCaptured());
        if (tone) out["toneHz"] = args.tone_hz;
    }
    sound.reset();  // closes the session
    // When nothing moved, the gathered counters are not printed, and the command fails with exit
    // code 1.
    if (!started)
        return PrintFailure(listen ? "No device audio was played" : "No talk-back was sent");
    PrintResult(out);
    return 0;
}

void AddAudioArgs(CLI::App& sub, AudioArgs& args) {
    AddCredentials(sub, args.credentials);
    sub.add_option("SID", args.sid, "the camera")->required();
    // --seconds has no default; the parse fails without it.
    sub.add_option("--seconds", args.seconds, "how long")
        ->required()
        ->check(CLI::Range(1, kLongestS))
        ->type_name("S");
    // Two names for the same value; 60 stays as the default when neither is given.
    sub.add_option("--timeout,--timeout-s", args.timeout_s,
                   "give up when nothing moved after this many seconds (default 60)")
        ->check(CLI::Range(1, kLongestS))
        ->type_name("S");
}

}  // namespace

// listen and talk each get their own AudioArgs, so values parsed for one never reach the other.
void AddAudioCommands(CLI::App& app, const CliOptions& common, CommandList& commands) {
    CLI::App* listen = AddSubcommand(
        app, "listen", "Plays a camera's sound on the default output; prints the frames decoded.");
    auto listen_args = std::make_shared<AudioArgs>();
    AddAudioArgs(*listen, *listen_args);
    commands.push_back({listen, [&common, listen_args](cloud::SessionIdentity& identity) {
                            return RunAudio(common, *listen_args, AudioKind::Listen, identity);
                        }});

    CLI::App* talk = AddSubcommand(
        app, "talk", "Sends the default input (or a tone) to a camera; prints the packets sent.");
    auto talk_args = std::make_shared<AudioArgs>();
    AddAudioArgs(*talk, *talk_args);
    // Only talk has --tone; in listen, tone_hz stays 0.
    talk->add_option("--tone", talk_args->tone_hz, "send a tone of this frequency instead")
        ->check(CLI::Range(20.0, 20000.0))
        ->type_name("HZ");
    commands.push_back({talk, [&common, talk_args](cloud::SessionIdentity& identity) {
                            return RunAudio(common, *talk_args, AudioKind::Talk, identity);
                        }});
}

}  // namespace ovidra::cli
