// The device-audio and talk-back codecs behind owners that free what they
// open: Speex narrowband (libspeex) both ways, AAC decoding with FAAD2 and
// AAC-LC encoding in ADTS with libavcodec's native "aac" encoder (FAAC is
// not packaged here). Every size the protocol shows is a checked limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ovidra::audio {

// Speex narrowband at quality 4: 160 samples (20 ms at 8000 Hz) make one
// 20-byte frame; a payload is 10 frames (200 bytes), 1600 samples.
inline constexpr int SPEEX_QUALITY = 4;
inline constexpr std::size_t SPEEX_FRAME_SAMPLES = 160;
inline constexpr std::size_t SPEEX_FRAME_BYTES = 20;
inline constexpr std::size_t SPEEX_FRAMES_PER_PAYLOAD = 10;
inline constexpr std::size_t SPEEX_PAYLOAD_BYTES = SPEEX_FRAME_BYTES * SPEEX_FRAMES_PER_PAYLOAD;
inline constexpr std::size_t SPEEX_BLOCK_SAMPLES = SPEEX_FRAME_SAMPLES * SPEEX_FRAMES_PER_PAYLOAD;
inline constexpr std::size_t SPEEX_PCM_BYTES = 2 * SPEEX_BLOCK_SAMPLES;  // 3200

// A received AAC frame fills at most 1024 bytes; its decoded PCM at most
// 4096 bytes (1024 stereo 16-bit sample frames).
inline constexpr std::size_t AAC_FRAME_MAX_BYTES = 1024;
inline constexpr std::size_t AAC_PCM_AREA_BYTES = 4096;
inline constexpr int AAC_FRAME_SAMPLES = 1024;  // per channel, per encoder call
inline constexpr std::size_t ADTS_HEADER_BYTES = 7;

class SpeexDecoder {
public:
    SpeexDecoder();
    ~SpeexDecoder();
    SpeexDecoder(const SpeexDecoder&) = delete;
    SpeexDecoder& operator=(const SpeexDecoder&) = delete;
    bool Valid() const { return m_State != nullptr; }
    // Decodes the 10 frames of a 200-byte payload into 1600 samples; each
    // frame is loaded into the bit-stream alone. Results are not examined.
    void DecodePayload(const std::uint8_t* payload, std::int16_t* pcm);

private:
    void* m_State = nullptr;
    struct Bits;
    std::unique_ptr<Bits> m_Bits;
};

class SpeexEncoder {
public:
    explicit SpeexEncoder(int quality = SPEEX_QUALITY);
    ~SpeexEncoder();
    SpeexEncoder(const SpeexEncoder&) = delete;
    SpeexEncoder& operator=(const SpeexEncoder&) = delete;
    bool Valid() const { return m_State != nullptr; }
    // 1600 samples into 10 frames of 20 bytes, each from a reset bit-stream
    // (the first 20 bytes of the bit-stream are kept).
    void EncodeBlock(const std::int16_t* samples, std::uint8_t* payload);

private:
    void* m_State = nullptr;
    struct Bits;
    std::unique_ptr<Bits> m_Bits;
};

// FAAD2, opened on the first frame it decodes and kept from then on.
class AacDecoder {
public:
    AacDecoder() = default;
    ~AacDecoder();
    AacDecoder(const AacDecoder&) = delete;
    AacDecoder& operator=(const AacDecoder&) = delete;

    // Opens the decoder (16-bit output, no up-sampling of implicit SBR) and
    // initialises it with `frame`. A frame the decoder cannot start from
    // leaves it closed and not initialised, so the next frame tries again:
    // FAAD2 crashes when asked to decode after a failed start.
    bool Initialised() const { return m_Initialised; }
    void Initialise(const std::uint8_t* frame, std::size_t length);
    unsigned long SampleRate() const { return m_SampleRate; }
    unsigned char Channels() const { return m_Channels; }

    // Decodes one frame into `pcm` (AAC_PCM_AREA_BYTES long), always as
    // interleaved stereo (a mono output is doubled). Returns the bytes
    // written, or -1 on a decoder error, no samples, a frame longer than
    // AAC_FRAME_MAX_BYTES, a frame that is not one whole ADTS frame of a
    // rate and channel layout the player takes, or output that would not fit
    // the area (the area is then left as it was).
    int Decode(const std::uint8_t* frame, std::size_t length, std::uint8_t* pcm);

private:
    void* m_Handle = nullptr;
    bool m_Initialised = false;
    unsigned long m_SampleRate = 0;
    unsigned char m_Channels = 0;
};

// The 7-byte ADTS header of an AAC-LC frame of `payload_bytes` raw bytes;
// false for a rate ADTS has no index for.
// Whether `frame` starts with an ADTS header of a known rate, one or two
// channels and a frame length that fits in `length`: FAAD2 is not safe on
// arbitrary bytes, so nothing else reaches it.
bool IsPlayableAdts(const std::uint8_t* frame, std::size_t length);

bool WriteAdtsHeader(int sample_rate_hz, int channels, std::size_t payload_bytes,
                     std::uint8_t* out);

// libavcodec's "aac" encoder, LC profile, 16-bit mono input converted to
// the planar float it takes; output framed in ADTS.
class AacEncoder {
public:
    AacEncoder();
    ~AacEncoder();
    AacEncoder(const AacEncoder&) = delete;
    AacEncoder& operator=(const AacEncoder&) = delete;

    bool Open(int sample_rate_hz, int channels = 1);
    // Input samples (per channel) of each call: 1024.
    int InputSamples() const { return AAC_FRAME_SAMPLES; }
    // The most one call may return.
    std::size_t MaxOutputBytes() const { return 8192; }
    // One encoder call: InputSamples() samples in; at most one ADTS frame
    // out (none while the encoder fills its delay). Returns the bytes
    // written to `out` (resized), or -1 on an error.
    int Encode(const std::int16_t* samples, std::vector<std::uint8_t>& out);

private:
    struct Impl;
    std::unique_ptr<Impl> m_Impl;
};

}  // namespace ovidra::audio
