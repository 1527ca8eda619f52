// The stand-in cameras' sound: each camera's tone, encoded once, decodes
// back to that tone with the stand-in's own talk-back decoder.
#include "sim/audio_tones.h"

#include <gtest/gtest.h>

#include <set>

namespace ovidra::sim {
namespace {

// Seven camera indexes must yield seven different tones, since the set drops duplicates; each tone
// must also lie between 300 and 3000 Hz.
TEST(AudioTones, CamerasGetDistinctTones) {
    std::set<int> tones;
    for (int i = 0; i < 7; ++i) tones.insert(CameraToneHz(i));
    EXPECT_EQ(tones.size(), 7u);
    for (int hz : tones) {
        EXPECT_GE(hz, 300);
        EXPECT_LE(hz, 3000);
    }
}

TEST(AudioTones, SpeexSoundDecodesToItsTone) {
    // Five Speex payloads of a 1100 Hz tone, each 200 bytes. A copy cut to 199 bytes must be
    // refused under flag 90. The decoder then reports 8000 Hz and finds the tone within 10 Hz.
    const std::vector<std::string> payloads = EncodeSpeexTone(1100, 5);
    ASSERT_EQ(payloads.size(), 5u);
    TalkBackDecoder decoder;
    for (const std::string& payload : payloads) {
        EXPECT_EQ(payload.size(), 200u);
        EXPECT_TRUE(decoder.Feed(90, payload));
    }
    EXPECT_FALSE(decoder.Feed(90, payloads[0].substr(0, 199)));
    EXPECT_EQ(decoder.SampleRate(), 8000);
    EXPECT_NEAR(decoder.DominantTone(), 1100, 10);
}

TEST(AudioTones, AacSoundIsAdtsFramesThatDecodeToTheirTone) {
    // Every frame starts with 0xFF, is longer than the 7-byte ADTS header and is at most 1024
    // bytes. 15000 Hz is not an ADTS sample rate, so encoding at it yields no frames.
    const std::vector<std::string> frames = EncodeAacTone(1700, 16000, 15);
    ASSERT_EQ(frames.size(), 15u);
    TalkBackDecoder decoder;
    EXPECT_TRUE(decoder.Feed(91, ""));  // an encoder's delay
    for (const std::string& frame : frames) {
        ASSERT_GT(frame.size(), 7u);
        EXPECT_LE(frame.size(), 1024u);
        EXPECT_EQ(static_cast<uint8_t>(frame[0]), 0xFF);
        EXPECT_TRUE(decoder.Feed(91, frame));
    }
    EXPECT_EQ(decoder.SampleRate(), 16000);
    EXPECT_NEAR(decoder.DominantTone(), 1700, 10);
    EXPECT_TRUE(EncodeAacTone(1700, 15000, 3).empty());
}

}  // namespace
}  // namespace ovidra::sim
