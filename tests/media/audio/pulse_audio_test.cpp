// Device audio and talk-back through a real PulseAudio server that the test
// starts itself (user mode, null sinks, no hardware): what the client plays
// reaches the default sink's monitor carrying the camera's tone, and a tone
// played into the default source's sink reaches the camera. Skips, saying
// why, where no server can run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "media/audio/session_audio.h"
#include "audio_support.h"
#include "support/pulse_server.h"

namespace ovidra::audio {
namespace {

using namespace std::chrono_literals;
using Outcome = AudioHolders::Outcome;
using test::WaitFor;

constexpr char kSpeexSid[] = "00000000000000b1";
constexpr char kAacSid[] = "00000000000000b2";

class PulseAudioTest : public ::testing::Test {
protected:
    // One PulseAudio server serves the whole suite. If it fails to start, its reason is kept and
    // the pointer cleared, so every test's SetUp skips with that reason.
    static void SetUpTestSuite() {
        s_Server = std::make_unique<test::PulseServer>();
        if (!s_Server->Start()) {
            s_Reason = s_Server->Reason();
            s_Server.reset();
        }
    }
    static void TearDownTestSuite() { s_Server.reset(); }

    void SetUp() override {
        // Skipping before Start leaves no farm; the AudioSessions destructor calls Stop only when
        // a farm exists.
        if (!s_Server) GTEST_SKIP() << "no PulseAudio server: " << s_Reason;
        ASSERT_TRUE(m_Sessions.Start({{kSpeexSid, sim::CameraAudio::Speex},
                                      {kAacSid, sim::CameraAudio::Aac}}));
    }

    // Records `seconds` of the default sink's monitor at `rate`, mono.
    static std::vector<int16_t> RecordSpeaker(int rate, double seconds) {
        // Reads from the "speaker.monitor" source, which carries whatever is played into the sink
        // the client uses.
        platform::PulseAudioSystem pulse("ovidra-test", "", "speaker.monitor");
        platform::AudioFormat format;
        format.sample_rate_hz = rate;
        format.channels = 1;
        // Blocks are a tenth of a second: at 16000 Hz that is 1600 samples × 2 bytes = 3200 bytes.
        format.block_bytes = static_cast<std::size_t>(rate / 10 * 2);
        std::string error;
        auto input = pulse.OpenInput(format, error);
        EXPECT_TRUE(input) << error;
        if (!input) return {};
        // For example, 1.5 s at 16000 Hz is 24000 samples, so Read is asked for 48000 bytes.
        std::vector<int16_t> samples(static_cast<std::size_t>(rate * seconds));
        EXPECT_TRUE(input->Read(samples.data(), samples.size() * 2));
        return samples;
    }

    static std::unique_ptr<test::PulseServer> s_Server;
    static std::string s_Reason;
    test::AudioSessions m_Sessions;
};

std::unique_ptr<test::PulseServer> PulseAudioTest::s_Server;
std::string PulseAudioTest::s_Reason;

// Plays a tone into the "mic" sink, whose monitor is the default source.
class MicFeeder {
public:
    // Opens an output on the "mic" sink in blocks of a twentieth of a second (800 samples at 16000
    // Hz). A thread then keeps writing the tone until m_Stop is set or a Write fails.
    MicFeeder(double hz, int rate) : m_Tone(hz, rate) {
        platform::PulseAudioSystem pulse("ovidra-test-feeder", "mic", "");
        platform::AudioFormat format;
        format.sample_rate_hz = rate;
        format.channels = 1;
        format.block_bytes = static_cast<std::size_t>(rate / 20 * 2);
        std::string error;
        m_Output = pulse.OpenOutput(format, error);
        EXPECT_TRUE(m_Output) << error;
        if (!m_Output) return;
        m_Thread = std::thread([this, samples = static_cast<std::size_t>(rate / 20)] {
            std::vector<int16_t> block(samples);
            while (!m_Stop.load()) {
                m_Tone.Fill(block.data(), block.size());
                if (!m_Output->Write(block.data(), block.size() * 2)) return;
            }
        });
    }
    // The order is: set the stop flag, Abort the output, then join. The thread leaves either at
    // its next flag check or when its Write fails.
    ~MicFeeder() {
        m_Stop = true;
        if (m_Output) m_Output->Abort();
        if (m_Thread.joinable()) m_Thread.join();
    }

private:
    platform::ToneGenerator m_Tone;
    std::unique_ptr<platform::AudioOutput> m_Output;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

TEST_F(PulseAudioTest, ACamerasSoundReachesTheSinkMonitorWithItsTone) {
    // The cameras take turns on the process's audio system, and each is turned off and idle before
    // the next starts.
    for (const char* sid : {kSpeexSid, kAacSid}) {
        SCOPED_TRACE(sid);
        auto* cam = m_Sessions.Play(sid, nullptr);  // the process's: PulseAudio
        ASSERT_NE(cam, nullptr);
        EXPECT_EQ(m_Sessions.holders.TurnOnDeviceAudio(cam->audio.get()), Outcome::Started);
        ASSERT_TRUE(WaitFor([&] { return cam->audio->BytesPlayed() > 0; }, 15s));
        const int rate = cam->audio->SampleRate();
        // Records at the camera's own rate so that ToneOf measures frequencies on the same scale.
        const std::vector<int16_t> heard = RecordSpeaker(rate, 1.5);
        double share = 0;
        EXPECT_NEAR(test::ToneOf(heard, 1, rate, &share), cam->server->ToneHz(), 15);
        EXPECT_GT(share, 0.3);
        m_Sessions.holders.TurnOffDeviceAudio();
        // Waiting for CameraAudioBusy to clear keeps the two loop passes from sharing the sink.
        ASSERT_TRUE(WaitFor([&] { return !cam->audio->CameraAudioBusy(); }, 5s));
        EXPECT_FALSE(cam->audio->DevicePlaying());
    }
}

TEST_F(PulseAudioTest, AToneFedToTheSourceReachesTheCamera) {
    struct Case {
        const char* sid;
        double tone;
    };
    for (const Case& c : {Case{kSpeexSid, 750.0}, Case{kAacSid, 1450.0}}) {
        SCOPED_TRACE(c.sid);
        auto* cam = m_Sessions.Play(c.sid, nullptr);
        ASSERT_NE(cam, nullptr);
        const int rate = cam->audio->SampleRate();
        // The feeder runs at the session's sample rate and is destroyed at the end of each pass,
        // before the next camera plays.
        MicFeeder feeder(c.tone, rate);
        EXPECT_EQ(m_Sessions.holders.TurnOnLocalAudio(cam->audio.get()), Outcome::Started);
        // Two seconds of talk-back after the first packet.
        ASSERT_TRUE(WaitFor([&] { return cam->server->TalkBackDecoded() > 0; }, 15s));
        const int first = cam->server->TalkBackDecoded();
        // At 8000 Hz, 10 Speex packets make two seconds, which is 1600 samples each. AAC sends one
        // 1024-sample frame per packet: 2 × 16000 / 1024 = 31 with integer division.
        const int two_seconds = c.sid == kSpeexSid ? 10 : 2 * rate / 1024;
        ASSERT_TRUE(WaitFor([&] { return cam->server->TalkBackDecoded() >= first + two_seconds; }, 15s));
        EXPECT_EQ(cam->server->TalkBackSampleRate(), rate);
        EXPECT_NEAR(cam->server->TalkBackToneHz(), c.tone, 15);
        m_Sessions.holders.TurnOffLocalAudio();
        ASSERT_TRUE(WaitFor([&] { return !cam->audio->LocalAudioBusy(); }, 5s));
        // After the stop, the camera must have decoded every packet it received, so no cut-off
        // packet was sent.
        EXPECT_TRUE(WaitFor(
            [&] { return cam->server->TalkBackDecoded() == cam->server->TalkBackPackets(); }, 2s))
            << cam->server->TalkBackDecoded() << " of " << cam->server->TalkBackPackets();
        EXPECT_FALSE(cam->live->m_TalkBackOn.load());
    }
}

TEST_F(PulseAudioTest, ASecondCamerasSoundWaitsForTheFirstsStop) {
    auto* first = m_Sessions.Play(kSpeexSid, nullptr);
    auto* second = m_Sessions.Play(kAacSid, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    AudioHolders& holders = m_Sessions.holders;
    EXPECT_EQ(holders.TurnOnDeviceAudio(first->audio.get()), Outcome::Started);
    ASSERT_TRUE(WaitFor([&] { return first->audio->BytesPlayed() > 0; }, 15s));
    // The second camera is queued. The poll below sets `overlap` if both ever play at once or are
    // busy at once, until the second has played bytes.
    EXPECT_EQ(holders.TurnOnDeviceAudio(second->audio.get()), Outcome::Switching);
    bool overlap = false;
    ASSERT_TRUE(WaitFor(
        [&] {
            if (first->audio->DevicePlaying() && second->audio->DevicePlaying()) overlap = true;
            if (first->audio->CameraAudioBusy() && second->audio->CameraAudioBusy()) overlap = true;
            return second->audio->BytesPlayed() > 0;
        },
        15s));
    EXPECT_FALSE(overlap);
    EXPECT_EQ(holders.CameraAudio(), second->audio.get());
    // The sink now carries the second camera's tone.
    const std::vector<int16_t> heard = RecordSpeaker(16000, 1.5);
    EXPECT_NEAR(test::ToneOf(heard, 1, 16000), second->server->ToneHz(), 15);
    holders.TurnOffDeviceAudio();
    ASSERT_TRUE(WaitFor([&] { return !second->audio->CameraAudioBusy(); }, 5s));
}

TEST_F(PulseAudioTest, HideSpeakerAndHideMicrophoneRefuse) {
    auto* cam = m_Sessions.Play(kAacSid, nullptr);
    ASSERT_NE(cam, nullptr);
    // The flags are set after the session already plays, so the refusal comes from a check made at
    // the time of the call.
    cam->camera->m_HideSpeaker = 1;
    EXPECT_EQ(m_Sessions.holders.TurnOnDeviceAudio(cam->audio.get()), Outcome::NotSupported);
    cam->camera->m_HideMicrophone = 1;
    EXPECT_EQ(m_Sessions.holders.TurnOnLocalAudio(cam->audio.get()), Outcome::NotSupported);
    EXPECT_FALSE(cam->audio->CameraAudioBusy());
    EXPECT_FALSE(cam->audio->LocalAudioBusy());
    // No talk-back packets and no bytes played show the refusals started nothing.
    EXPECT_EQ(cam->server->TalkBackPackets(), 0);
    EXPECT_EQ(cam->audio->BytesPlayed(), 0u);
}

}  // namespace
}  // namespace ovidra::audio
