// The audio codecs on their own: Speex both ways, AAC-LC in ADTS out of
// libavcodec and back through FAAD2, and the limits of a received frame
// (1024 bytes) and of its decoded PCM (4096 bytes).
#include "media/audio/codecs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "platform/audio_device.h"
#include "session/audio_ring.h"
#include "sim/audio_tones.h"

namespace ovidra::audio {
namespace {

std::vector<int16_t> ToneSamples(double hz, int rate, std::size_t count) {
    std::vector<int16_t> out(count);
    platform::ToneGenerator tone(hz, rate);
    tone.Fill(out.data(), out.size());
    return out;
}

// Three blocks are encoded and decoded in order through one encoder and one decoder, so codec
// state carries from block to block. The tone is then measured on the decoded stream as a whole.
TEST(SpeexCodec, ABlockIsTenTwentyByteFramesThatDecodeToTheTone) {
    SpeexEncoder encoder;
    SpeexDecoder decoder;
    ASSERT_TRUE(encoder.Valid());
    ASSERT_TRUE(decoder.Valid());
    const std::vector<int16_t> tone = ToneSamples(700, 8000, 3 * SPEEX_BLOCK_SAMPLES);
    std::vector<int16_t> decoded;
    for (int block = 0; block < 3; ++block) {
        // The buffer is 8 bytes longer than SPEEX_PAYLOAD_BYTES and prefilled with 0xEE. A write
        // past the payload would change one of those trailing guard bytes.
        std::vector<uint8_t> payload(SPEEX_PAYLOAD_BYTES + 8, 0xEE);
        encoder.EncodeBlock(tone.data() + block * SPEEX_BLOCK_SAMPLES, payload.data());
        // Exactly 200 bytes written: the guard bytes are untouched.
        EXPECT_TRUE(std::all_of(payload.begin() + SPEEX_PAYLOAD_BYTES, payload.end(),
                                [](uint8_t b) { return b == 0xEE; }));
        std::vector<int16_t> pcm(SPEEX_BLOCK_SAMPLES);
        decoder.DecodePayload(payload.data(), pcm.data());
        decoded.insert(decoded.end(), pcm.begin(), pcm.end());
    }
    double share = 0;
    // Leaves out the first decoded block and measures blocks two and three. It searches 100 to
    // 3900 Hz, which stays below the 4000 Hz limit of 8000 Hz audio.
    const double hz = sim::DominantToneHz(decoded.data() + SPEEX_BLOCK_SAMPLES,
                                          2 * SPEEX_BLOCK_SAMPLES, 8000, 100, 3900, 5, &share);
    EXPECT_NEAR(hz, 700, 15);
    EXPECT_GT(share, 0.5);
}

// Forty blocks of 1024 samples are fed at 16000 Hz, about 2.56 s of tone. Each Encode call returns
// either 0, while the encoder is still filling, or the byte size of the ADTS frame it put in
// `encoded`.
TEST(AacCodec, TheEncoderWritesOneAdtsFramePer1024SamplesAndTheDecoderGetsTheToneBack) {
    constexpr int kRate = 16000;
    AacEncoder encoder;
    ASSERT_TRUE(encoder.Open(kRate, 1));
    EXPECT_EQ(encoder.InputSamples(), 1024);
    AacDecoder decoder;
    const std::vector<int16_t> tone = ToneSamples(1200, kRate, 40 * 1024);
    std::vector<uint8_t> encoded;
    std::vector<int16_t> decoded;
    int empty = 0, frames = 0;
    for (int i = 0; i < 40; ++i) {
        const int bytes = encoder.Encode(tone.data() + i * 1024, encoded);
        ASSERT_GE(bytes, 0);
        ASSERT_EQ(static_cast<std::size_t>(bytes), encoded.size());
        if (bytes == 0) {
            ++empty;  // the encoder's delay: only at the start
            EXPECT_EQ(frames, 0);
            continue;
        }
        ++frames;
        ASSERT_GE(encoded.size(), ADTS_HEADER_BYTES);
        ASSERT_LE(encoded.size(), AAC_FRAME_MAX_BYTES);
        EXPECT_EQ(encoded[0], 0xFF);
        EXPECT_EQ(encoded[1], 0xF1);                // MPEG-4, layer 0, no CRC
        EXPECT_EQ(encoded[2] >> 6, 1);              // AAC LC
        EXPECT_EQ((encoded[2] >> 2) & 0xF, 8);      // 16000 Hz
        EXPECT_EQ(((encoded[2] & 1) << 2) | (encoded[3] >> 6), 1);  // mono
        // Rebuilds the 13-bit ADTS frame length from the low 2 bits of byte 3, all of byte 4 and
        // the top 3 bits of byte 5. For example, bytes 0x00, 0x1F and 0x60 give 0 + 31×8 + 3 =
        // 251. The length counts the header too, so it must equal the whole frame's size.
        const std::size_t length =
            ((encoded[3] & 0x3u) << 11) | (static_cast<std::size_t>(encoded[4]) << 3) | (encoded[5] >> 5);
        EXPECT_EQ(length, encoded.size());
        EXPECT_EQ(encoded[6] & 0x3, 0);  // one raw data block
        // Initialise is given only the first non-empty frame; every later frame goes straight to
        // Decode.
        if (!decoder.Initialised()) decoder.Initialise(encoded.data(), encoded.size());
        std::vector<uint8_t> pcm(AAC_PCM_AREA_BYTES);
        const int out = decoder.Decode(encoded.data(), encoded.size(), pcm.data());
        if (out < 0) {
            // FAAD2 gives no samples for the first frame it decodes (its delay).
            EXPECT_EQ(frames, 1);
            continue;
        }
        // Decode writes 1024 frames of 16-bit stereo even for mono input: 1024 × 2 channels × 2
        // bytes = 4096. Only the even-indexed samples (channel 0) are kept.
        ASSERT_EQ(out, static_cast<int>(AAC_PCM_AREA_BYTES));  // 1024 frames, always stereo
        const auto* samples = reinterpret_cast<const int16_t*>(pcm.data());
        for (int s = 0; s < 1024; ++s) decoded.push_back(samples[2 * s]);
    }
    // One or two empty calls are allowed in total.
    EXPECT_GE(empty, 1);
    EXPECT_LE(empty, 2);
    EXPECT_EQ(decoder.SampleRate(), static_cast<unsigned long>(kRate));
    double share = 0;
    // Skips the first 8192 samples (eight frames, 0.512 s at 16000 Hz). It then searches 100 to
    // 7900 Hz, just under the 8000 Hz limit for that rate.
    const double hz = sim::DominantToneHz(decoded.data() + 8192, decoded.size() - 8192, kRate, 100,
                                          7900, 5, &share);
    EXPECT_NEAR(hz, 1200, 15);
    EXPECT_GT(share, 0.5);
}

TEST(AacCodec, AFrameBeyond1024BytesIsRefusedOnReceiptAndByTheDecoder) {
    std::vector<uint8_t> frame(AAC_FRAME_MAX_BYTES + 1, 0x11);
    auto ring = std::make_unique<session::AacRing>();
    // 1025 bytes are refused and nothing is queued, while exactly AAC_FRAME_MAX_BYTES (1024) is
    // accepted, so the limit is inclusive.
    EXPECT_EQ(ring->Push(frame.data(), frame.size(), false), session::AudioPushResult::Refused);
    EXPECT_EQ(ring->Queued(), 0u);
    EXPECT_EQ(ring->Push(frame.data(), AAC_FRAME_MAX_BYTES, false), session::AudioPushResult::Queued);

    // A decoder that works, given a frame one byte too long: nothing written.
    AacEncoder encoder;
    ASSERT_TRUE(encoder.Open(16000, 1));
    const std::vector<int16_t> tone = ToneSamples(500, 16000, 1024);
    std::vector<uint8_t> encoded;
    // The same block is fed again and again until the encoder's delay is used up and the first
    // ADTS frame comes out.
    while (encoder.Encode(tone.data(), encoded) == 0) {
    }
    AacDecoder decoder;
    decoder.Initialise(encoded.data(), encoded.size());
    std::vector<uint8_t> pcm(AAC_PCM_AREA_BYTES, 0x5A);
    std::vector<uint8_t> long_frame = encoded;
    // The frame keeps its valid header and is padded with zeros to one byte past
    // AAC_FRAME_MAX_BYTES.
    long_frame.resize(AAC_FRAME_MAX_BYTES + 1, 0);
    EXPECT_EQ(decoder.Decode(long_frame.data(), long_frame.size(), pcm.data()), -1);
    // The area was prefilled with 0x5A, so any byte still equal to 0x5A shows the refused Decode
    // wrote nothing.
    EXPECT_TRUE(std::all_of(pcm.begin(), pcm.end(), [](uint8_t b) { return b == 0x5A; }));
    // The result is ignored because the first frame yields no samples. It is the second Decode of
    // the same frame that must fill all 4096 bytes.
    decoder.Decode(encoded.data(), encoded.size(), pcm.data());  // the decoder's delay
    EXPECT_EQ(decoder.Decode(encoded.data(), encoded.size(), pcm.data()),
              static_cast<int>(AAC_PCM_AREA_BYTES));
}

TEST(AacCodec, OutputThatWouldNotFitThePcmAreaIsRefusedAndLeavesItAsItWas) {
    // Three channels: 3 × 1024 samples, more than the 4096-byte area.
    AacEncoder encoder;
    // Three channels at 16000 Hz decode to 3 × 1024 samples × 2 bytes = 6144 bytes, which is more
    // than the 4096-byte area.
    ASSERT_TRUE(encoder.Open(16000, 3));
    std::vector<int16_t> tone(3 * 1024);
    platform::ToneGenerator generator(800, 16000);
    std::vector<int16_t> mono(1024);
    generator.Fill(mono.data(), mono.size());
    // Copies the mono tone into all three interleaved channels.
    for (int i = 0; i < 1024; ++i) tone[3 * i] = tone[3 * i + 1] = tone[3 * i + 2] = mono[i];
    std::vector<uint8_t> encoded;
    while (encoder.Encode(tone.data(), encoded) == 0) {
    }
    ASSERT_GT(encoded.size(), ADTS_HEADER_BYTES);
    AacDecoder decoder;
    decoder.Initialise(encoded.data(), encoded.size());
    EXPECT_FALSE(decoder.Initialised());  // refused before FAAD2 sees it
    // The 64 extra bytes past AAC_PCM_AREA_BYTES would catch an overrun as well as any write
    // inside the area.
    std::vector<uint8_t> pcm(AAC_PCM_AREA_BYTES + 64, 0x5A);
    // All three calls fail, so a decoder that was never initialised keeps refusing rather than
    // starting on a later frame.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(decoder.Decode(encoded.data(), encoded.size(), pcm.data()), -1);
    EXPECT_TRUE(std::all_of(pcm.begin(), pcm.end(), [](uint8_t b) { return b == 0x5A; }));
}

// FAAD2 crashes on some bytes (found by fuzzing: a reserved rate index), so
// only whole ADTS frames of a playable layout reach it; a refused first
// frame leaves the decoder to start from the next one.
TEST(AacCodec, OnlyPlayableAdtsFramesReachTheDecoder) {
    AacEncoder encoder;
    ASSERT_TRUE(encoder.Open(16000, 1));
    std::vector<int16_t> tone(1024);
    platform::ToneGenerator(800, 16000).Fill(tone.data(), tone.size());
    std::vector<uint8_t> good;
    while (encoder.Encode(tone.data(), good) == 0) {
    }
    ASSERT_TRUE(IsPlayableAdts(good.data(), good.size()));
    // Each case spoils a copy of the good frame in one way; SCOPED_TRACE labels any failure with
    // the case's name.
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> spoil;
    };
    const Case cases[] = {
        {"reserved rate index", [](std::vector<uint8_t>& f) { f[2] = (f[2] & ~0x3C) | (14 << 2); }},
        {"no sync word", [](std::vector<uint8_t>& f) { f[0] = 0x00; }},
        {"no channels", [](std::vector<uint8_t>& f) { f[2] &= ~0x01; f[3] &= 0x3F; }},
        {"longer than what came", [](std::vector<uint8_t>& f) { f.resize(f.size() - 1); }},
        {"only a header", [](std::vector<uint8_t>& f) { f.resize(ADTS_HEADER_BYTES - 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case keeps the spoilers from stacking.
        std::vector<uint8_t> bad = good;
        c.spoil(bad);
        EXPECT_FALSE(IsPlayableAdts(bad.data(), bad.size()));
        AacDecoder decoder;
        decoder.Initialise(bad.data(), bad.size());
        EXPECT_FALSE(decoder.Initialised());
        std::vector<uint8_t> pcm(AAC_PCM_AREA_BYTES, 0x5A);
        EXPECT_EQ(decoder.Decode(bad.data(), bad.size(), pcm.data()), -1);
        // Once the decoder is initialised from the good frame, the spoiled frame is still refused.
        // The check therefore runs on every Decode, not only on Initialise.
        decoder.Initialise(good.data(), good.size());
        EXPECT_TRUE(decoder.Initialised());
        EXPECT_EQ(decoder.Decode(bad.data(), bad.size(), pcm.data()), -1);
        EXPECT_TRUE(std::all_of(pcm.begin(), pcm.end(), [](uint8_t b) { return b == 0x5A; }));
    }
}

TEST(AacCodec, AnUnknownRateHasNoAdtsHeader) {
    uint8_t header[ADTS_HEADER_BYTES];
    // 15000 Hz has no ADTS rate index, and a length of 0x2000 (8192) does not fit the 13-bit
    // length field. 8000 Hz mono with length 10 is written.
    EXPECT_FALSE(WriteAdtsHeader(15000, 1, 10, header));
    EXPECT_FALSE(WriteAdtsHeader(16000, 1, 0x2000, header));
    EXPECT_TRUE(WriteAdtsHeader(8000, 1, 10, header));
    AacEncoder encoder;
    // Open refuses the same rate that has no ADTS header.
    EXPECT_FALSE(encoder.Open(15000, 1));
}

}  // namespace
}  // namespace ovidra::audio
