// The stand-in cameras' sound and what they make of the client's talk-back,
// with the stand-in's own codec calls (it shares no code with the client):
// a known tone per camera, encoded once as Speex narrowband payloads or AAC
// frames in ADTS, and the decoding of talk-back packets with a measure of
// their dominant tone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ovidra::sim {

// The tone of the camera added as number `index` (0, 1, ...) to a farm:
// distinct, well inside narrowband speech (8000 Hz sampling).
int CameraToneHz(int index);

// `packets` Speex payloads of 10 × 20-byte frames (quality 4, 200 ms each)
// of a continuous tone; empty on an encoder failure.
std::vector<std::string> EncodeSpeexTone(int tone_hz, int packets);
// `frames` AAC-LC frames of 1024 mono samples at `sample_hz`, each behind its
// ADTS header, of a continuous tone (past the encoder's delay); empty on
// failure.
std::vector<std::string> EncodeAacTone(int tone_hz, int sample_hz, int frames);

// The frequency (Hz, in `step_hz` steps between `low_hz` and `high_hz`)
// holding the most energy of `samples`, and that energy's share of the
// whole (0..1) in `share` when given; 0 for no samples.
double DominantToneHz(const int16_t* samples, size_t count, int sample_hz, double low_hz,
                      double high_hz, double step_hz = 5.0, double* share = nullptr);

// Decodes what a client sends as talk-back: flag 90 payloads of Speex
// frames, flag 91 ADTS frames (length 0 while the client's encoder fills
// its delay). Keeps the newest `keep_seconds` of mono samples.
class TalkBackDecoder {
public:
    explicit TalkBackDecoder(double keep_seconds = 2.0);
    ~TalkBackDecoder();
    TalkBackDecoder(const TalkBackDecoder&) = delete;
    TalkBackDecoder& operator=(const TalkBackDecoder&) = delete;

    // One packet's payload; false when it did not decode.
    bool Feed(uint8_t flag, std::string_view payload);
    int SampleRate() const { return m_SampleRate; }
    const std::vector<int16_t>& Samples() const { return m_Samples; }
    // The dominant tone of the kept samples (0 without any).
    double DominantTone() const;

private:
    void Keep(const int16_t* samples, size_t count, int channels);

    double m_KeepSeconds;
    int m_SampleRate = 0;
    std::vector<int16_t> m_Samples;
    void* m_Speex = nullptr;
    struct SpeexBitsBox;
    std::unique_ptr<SpeexBitsBox> m_Bits;
    void* m_Faad = nullptr;
    bool m_FaadReady = false;
};

}  // namespace ovidra::sim
