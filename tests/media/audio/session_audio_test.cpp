// Device audio and talk-back of live sessions against stand-in cameras over
// real loopback sockets, with the real codecs, on the in-memory audio
// device: the camera's tone comes out, a tone captured reaches the camera,
// one camera holds each at a time and the refusals refuse.
#include "media/audio/session_audio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio_support.h"

namespace ovidra::audio {
namespace {

using namespace std::chrono_literals;
using Outcome = AudioHolders::Outcome;
using test::WaitFor;

constexpr char kSpeexSid[] = "00000000000000a1";
constexpr char kAacSid[] = "00000000000000a2";

class SessionAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_Sessions.Start({{kSpeexSid, sim::CameraAudio::Speex},
                                      {kAacSid, sim::CameraAudio::Aac}}));
        m_Sound.SetPaced(true);
    }

    test::AudioSessions m_Sessions;
    platform::MemoryAudioSystem m_Sound;
};

TEST_F(SessionAudioTest, SpeexDeviceAudioPlaysTheCamerasToneAfterEightPayloads) {
    auto* cam = m_Sessions.Play(kSpeexSid, &m_Sound);
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cam->audio->Kind(), session::AudioKind::Speex);
    // Right after Play, device audio is marked off. TurnOnDeviceAudio clears the flag and
    // TurnOffDeviceAudio sets it again.
    EXPECT_TRUE(cam->live->m_DeviceAudioOff.load());
    EXPECT_EQ(m_Sessions.holders.TurnOnDeviceAudio(cam->audio.get()), Outcome::Started);
    EXPECT_EQ(m_Sessions.holders.CameraAudio(), cam->audio.get());
    // 3200 bytes is 1600 samples of 16-bit mono, 0.2 s at 8000 Hz, so this waits for 2.4 s of
    // output.
    ASSERT_TRUE(WaitFor([&] { return m_Sound.WrittenBytes() >= 12 * 3200; }, 15s));
    // The output opened only once 8 payloads were decoded.
    EXPECT_GE(cam->audio->FramesDecoded(), 8u);
    EXPECT_EQ(m_Sound.LastOutputFormat().sample_rate_hz, 8000);
    EXPECT_EQ(m_Sound.LastOutputFormat().channels, 1);
    const std::vector<int16_t> written = m_Sound.TakeWritten();
    double share = 0;
    EXPECT_NEAR(test::ToneOf(written, 1, 8000, &share), cam->server->ToneHz(), 15);
    EXPECT_GT(share, 0.3);
    EXPECT_FALSE(cam->live->m_DeviceAudioOff.load());

    m_Sessions.holders.TurnOffDeviceAudio();
    // The holder is cleared as soon as TurnOffDeviceAudio returns, while the session finishes its
    // stop later. That is why the test waits on CameraAudioBusy.
    EXPECT_EQ(m_Sessions.holders.CameraAudio(), nullptr);
    EXPECT_TRUE(cam->live->m_DeviceAudioOff.load());
    ASSERT_TRUE(WaitFor([&] { return !cam->audio->CameraAudioBusy(); }, 5s));
    // No open outputs remain, so the stop closed the device it used.
    EXPECT_EQ(m_Sound.OpenOutputs(), 0);
    EXPECT_FALSE(cam->audio->DevicePlaying());
}

TEST_F(SessionAudioTest, AacDeviceAudioPlaysTheCamerasToneInStereo) {
    auto* cam = m_Sessions.Play(kAacSid, &m_Sound);
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cam->audio->Kind(), session::AudioKind::Aac);
    EXPECT_EQ(cam->audio->SampleRate(), 16000);
    EXPECT_EQ(m_Sessions.holders.TurnOnDeviceAudio(cam->audio.get()), Outcome::Started);
    // 4096 bytes is one AAC frame decoded to 1024 stereo 16-bit samples. Twenty-four frames are
    // about 1.54 s at 16000 Hz.
    ASSERT_TRUE(WaitFor([&] { return m_Sound.WrittenBytes() >= 24 * 4096; }, 15s));
    EXPECT_EQ(m_Sound.LastOutputFormat().sample_rate_hz, 16000);
    EXPECT_EQ(m_Sound.LastOutputFormat().channels, 2);
    EXPECT_LE(cam->audio->FramesRefused(), 1u);  // FAAD2's first frame gives no samples
    const std::vector<int16_t> written = m_Sound.TakeWritten();
    double share = 0;
    // With two channels, ToneOf measures only channel 0.
    EXPECT_NEAR(test::ToneOf(written, 2, 16000, &share), cam->server->ToneHz(), 15);
    EXPECT_GT(share, 0.3);
    m_Sessions.holders.TurnOffDeviceAudio();
    ASSERT_TRUE(WaitFor([&] { return !cam->audio->CameraAudioBusy(); }, 5s));
    EXPECT_EQ(m_Sound.OpenOutputs(), 0);
}

TEST_F(SessionAudioTest, ASecondCameraIsHeardOnlyAfterTheFirstsStop) {
    auto* first = m_Sessions.Play(kSpeexSid, &m_Sound);
    auto* second = m_Sessions.Play(kAacSid, &m_Sound);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    AudioHolders& holders = m_Sessions.holders;
    EXPECT_EQ(holders.TurnOnDeviceAudio(first->audio.get()), Outcome::Started);
    ASSERT_TRUE(WaitFor([&] { return first->audio->DevicePlaying(); }, 15s));
    EXPECT_EQ(holders.TurnOnDeviceAudio(second->audio.get()), Outcome::Switching);
    // The second session stays pending until the first has stopped; only then does the holder pass
    // to it.
    EXPECT_EQ(holders.PendingCameraAudio(), second->audio.get());
    // Never both: the second begins once the first's stop has closed its device.
    bool overlap = false;
    ASSERT_TRUE(WaitFor(
        [&] {
            // More than one open output would mean two devices at once. The busy check also needs
            // FramesDecoded > 0, so the second merely waiting while marked busy does not count.
            if (m_Sound.OpenOutputs() > 1) overlap = true;
            if (second->audio->CameraAudioBusy() && first->audio->CameraAudioBusy() &&
                second->audio->FramesDecoded() > 0)
                overlap = true;
            return second->audio->DevicePlaying();
        },
        15s));
    EXPECT_FALSE(overlap);
    EXPECT_FALSE(first->audio->CameraAudioBusy());
    EXPECT_EQ(holders.CameraAudio(), second->audio.get());
    EXPECT_EQ(holders.PendingCameraAudio(), nullptr);
    EXPECT_TRUE(first->live->m_DeviceAudioOff.load());
    EXPECT_FALSE(second->live->m_DeviceAudioOff.load());
    // The same camera again: nothing happens.
    EXPECT_EQ(holders.TurnOnDeviceAudio(second->audio.get()), Outcome::AlreadyOn);
    holders.TurnOffDeviceAudio();
    ASSERT_TRUE(WaitFor([&] { return !second->audio->CameraAudioBusy(); }, 5s));
}

TEST_F(SessionAudioTest, TurningOnAgainWhileStoppingStartsAtTheEndOfTheStop) {
    auto* cam = m_Sessions.Play(kSpeexSid, &m_Sound);
    ASSERT_NE(cam, nullptr);
    AudioHolders& holders = m_Sessions.holders;
    EXPECT_EQ(holders.TurnOnDeviceAudio(cam->audio.get()), Outcome::Started);
    ASSERT_TRUE(WaitFor([&] { return cam->audio->DevicePlaying(); }, 15s));
    holders.TurnOffDeviceAudio();
    // This is called before the stop has finished, yet it still reports Started.
    EXPECT_EQ(holders.TurnOnDeviceAudio(cam->audio.get()), Outcome::Started);
    // The decoded count is taken right after the second start. A fresh output needs eight more
    // payloads before it opens.
    const uint64_t decoded = cam->audio->FramesDecoded();
    ASSERT_TRUE(WaitFor([&] { return cam->audio->FramesDecoded() >= decoded + 8 && cam->audio->DevicePlaying(); }, 15s));
    EXPECT_EQ(holders.CameraAudio(), cam->audio.get());
    holders.TurnOffDeviceAudio();
    ASSERT_TRUE(WaitFor([&] { return !cam->audio->CameraAudioBusy(); }, 5s));
}

TEST_F(SessionAudioTest, AStopWhileTheStartStillWaitsForPayloadsEndsIt) {
    auto* cam = m_Sessions.Play(kSpeexSid, &m_Sound);
    ASSERT_NE(cam, nullptr);
    // With `silent` set, the camera sends no audio, so the start keeps waiting for its first
    // payloads.
    cam->server->Knobs().silent = true;
    EXPECT_EQ(m_Sessions.holders.TurnOnDeviceAudio(cam->audio.get()), Outcome::Started);
    // Gives any output that was opened too early time to show in OutputsOpened.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(m_Sound.OutputsOpened(), 0);
    m_Sessions.holders.TurnOffDeviceAudio();
    EXPECT_TRUE(WaitFor([&] { return !cam->audio->CameraAudioBusy(); }, 5s));
    EXPECT_EQ(m_Sound.OutputsOpened(), 0);
    // Turns the knob back off.
    cam->server->Knobs().silent = false;
}

TEST_F(SessionAudioTest, HideSpeakerAndHideMicrophoneRefuseAndStartNothing) {
    auto* cam = m_Sessions.Play(kSpeexSid, &m_Sound);
    ASSERT_NE(cam, nullptr);
    AudioHolders& holders = m_Sessions.holders;
    cam->camera->m_HideSpeaker = 1;
    cam->camera->m_HideMicrophone = 1;
    EXPECT_EQ(holders.TurnOnDeviceAudio(cam->audio.get()), Outcome::NotSupported);
    EXPECT_EQ(holders.TurnOnLocalAudio(cam->audio.get()), Outcome::NotSupported);
    // A null session gives NoSelection, not a crash or a refusal.
    EXPECT_EQ(holders.TurnOnDeviceAudio(nullptr), Outcome::NoSelection);
    EXPECT_EQ(holders.CameraAudio(), nullptr);
    EXPECT_EQ(holders.LocalAudio(), nullptr);
    EXPECT_FALSE(cam->audio->CameraAudioBusy());
    EXPECT_FALSE(cam->audio->LocalAudioBusy());
    EXPECT_TRUE(cam->live->m_DeviceAudioOff.load());
    // After 200 ms still no device has opened, so none of the refused calls started one late.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(m_Sound.OutputsOpened(), 0);
    EXPECT_EQ(m_Sound.InputsOpened(), 0);
}

// Speex runs at 8000 Hz and AAC at 16000 Hz, each with its own captured tone.
struct TalkCase {
    const char* sid;
    int rate;
    double tone;
};

TEST_F(SessionAudioTest, TalkBackSendsTheCapturedToneToTheCamera) {
    for (const TalkCase& c : {TalkCase{kSpeexSid, 8000, 900.0}, TalkCase{kAacSid, 16000, 1300.0}}) {
        SCOPED_TRACE(c.sid);
        auto* cam = m_Sessions.Play(c.sid, &m_Sound);
        ASSERT_NE(cam, nullptr);
        auto tone = std::make_shared<platform::ToneGenerator>(c.tone, c.rate);
        // The memory system's captured input comes from this generator. The shared_ptr lets the
        // copied lambda keep using one generator, so its phase runs on across calls.
        m_Sound.SetInputGenerator([tone](int16_t* out, std::size_t n) { tone->Fill(out, n); });
        AudioHolders& holders = m_Sessions.holders;
        EXPECT_EQ(holders.TurnOnLocalAudio(cam->audio.get()), Outcome::Started);
        // Twelve decoded packets give the camera enough tone to measure.
        ASSERT_TRUE(WaitFor([&] { return cam->server->TalkBackDecoded() >= 12; }, 15s));
        EXPECT_TRUE(cam->live->m_TalkBackOn.load());
        EXPECT_EQ(m_Sound.LastInputFormat().sample_rate_hz, c.rate);
        EXPECT_EQ(m_Sound.LastInputFormat().channels, 1);
        EXPECT_EQ(cam->server->TalkBackSampleRate(), c.rate);
        EXPECT_NEAR(cam->server->TalkBackToneHz(), c.tone, 15);
        holders.TurnOffLocalAudio();
        ASSERT_TRUE(WaitFor([&] { return !cam->audio->LocalAudioBusy(); }, 5s));
        // Every packet decoded (once the camera has read the last one):
        // Speex packets carry exactly 10 × 20 bytes, AAC ones whole ADTS frames.
        EXPECT_TRUE(WaitFor(
            [&] { return cam->server->TalkBackDecoded() == cam->server->TalkBackPackets(); }, 2s))
            << cam->server->TalkBackDecoded() << " of " << cam->server->TalkBackPackets();
        EXPECT_FALSE(cam->live->m_TalkBackOn.load());
        EXPECT_EQ(m_Sound.OpenInputs(), 0);
        // The packet count is taken after the stop; it must not grow over the next 300 ms.
        const int sent = cam->server->TalkBackPackets();
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(cam->server->TalkBackPackets(), sent);  // nothing after the stop
    }
}

TEST_F(SessionAudioTest, TalkBackMovesToASecondCameraAfterTheFirstsStop) {
    auto* first = m_Sessions.Play(kSpeexSid, &m_Sound);
    auto* second = m_Sessions.Play(kAacSid, &m_Sound);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    AudioHolders& holders = m_Sessions.holders;
    EXPECT_EQ(holders.TurnOnLocalAudio(first->audio.get()), Outcome::Started);
    // The first camera must be sending before the switch is asked for.
    ASSERT_TRUE(WaitFor([&] { return first->server->TalkBackPackets() > 0; }, 10s));
    EXPECT_EQ(holders.TurnOnLocalAudio(second->audio.get()), Outcome::Switching);
    bool overlap = false;
    ASSERT_TRUE(WaitFor(
        [&] {
            // More than one open input would mean both cameras capture at the same time.
            if (m_Sound.OpenInputs() > 1) overlap = true;
            // Waiting for more than two packets shows the second camera's talk-back is running
            // steadily, not just a single stray packet.
            return second->server->TalkBackPackets() > 2;
        },
        15s));
    EXPECT_FALSE(overlap);
    EXPECT_FALSE(first->audio->LocalAudioBusy());
    EXPECT_FALSE(first->live->m_TalkBackOn.load());
    EXPECT_EQ(holders.LocalAudio(), second->audio.get());
    holders.TurnOffLocalAudio();
    ASSERT_TRUE(WaitFor([&] { return !second->audio->LocalAudioBusy(); }, 5s));
}

TEST_F(SessionAudioTest, ClosingTheSessionStopsItsSoundAndTalkBack) {
    auto* cam = m_Sessions.Play(kSpeexSid, &m_Sound);
    ASSERT_NE(cam, nullptr);
    AudioHolders& holders = m_Sessions.holders;
    EXPECT_EQ(holders.TurnOnDeviceAudio(cam->audio.get()), Outcome::Started);
    EXPECT_EQ(holders.TurnOnLocalAudio(cam->audio.get()), Outcome::Started);
    ASSERT_TRUE(WaitFor([&] { return cam->audio->DevicePlaying() && cam->live->m_TalkBackOn; }, 15s));
    // Only the session is closed, with no TurnOff call. Its audio must still release both holders
    // and close its devices.
    cam->live->CloseLiveSession();
    ASSERT_TRUE(WaitFor([&] { return !cam->audio->CameraAudioBusy() && !cam->audio->LocalAudioBusy(); }, 5s));
    EXPECT_EQ(holders.CameraAudio(), nullptr);
    EXPECT_EQ(holders.LocalAudio(), nullptr);
    EXPECT_EQ(m_Sound.OpenOutputs(), 0);
    EXPECT_EQ(m_Sound.OpenInputs(), 0);
}

}  // namespace
}  // namespace ovidra::audio
