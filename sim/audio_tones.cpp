/*
 * Produces known test tones as encoded audio and measures the tone in decoded audio. Tone builds a
 * sine at a fixed amplitude, and EncodeSpeexTone and EncodeAacTone turn one continuous tone into
 * Speex narrowband payloads or AAC frames, each behind a 7-byte header from AdtsHeader.
 * DominantToneHz scans a frequency range with the Goertzel filter and reports the strongest
 * frequency and its share of the energy. TalkBackDecoder decodes incoming packets by flag,
 * downmixes them to mono into a bounded buffer, and measures that buffer with DominantToneHz.
 */
#include "sim/audio_tones.h"

#include <neaacdec.h>
#include <speex/speex.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace ovidra::sim {
namespace {

constexpr int SPEEX_HZ = 8000;
constexpr int SPEEX_FRAME_SAMPLES = 160;
constexpr int SPEEX_FRAME_BYTES = 20;
// Ten 160-sample frames make one packet: 1600 samples, 200 ms at SPEEX_HZ.
constexpr int SPEEX_FRAMES = 10;
constexpr int AAC_SAMPLES = 1024;
// Peak of each sample; 10000 lies well inside int16, so the rounded value always fits the cast.
constexpr double TONE_AMPLITUDE = 10000.0;
// The newest samples a tone is measured on.
constexpr size_t MAX_MEASURED = 8192;

// Sample i is TONE_AMPLITUDE·sin(2π·tone_hz·i/sample_hz), starting at phase 0: for 500 Hz at 8000
// Hz the step is π/8, a period of 16 samples. Callers build one long vector so the phase runs on
// unbroken across packets and frames.
std::vector<int16_t> Tone(int tone_hz, int sample_hz, size_t count) {
    std::vector<int16_t> out(count);
    const double step = 2.0 * std::numbers::pi * tone_hz / sample_hz;
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<int16_t>(std::lround(TONE_AMPLITUDE * std::sin(step * static_cast<double>(i))));
    return out;
}

// False, with out untouched, when sample_hz is not in kRates or the frame length, header included,
// does not fit 13 bits (0x1FFF); otherwise the rate's position in kRates goes into the header.
bool AdtsHeader(int sample_hz, size_t raw_bytes, uint8_t* out) {
    static constexpr std::array<int, 12> kRates = {96000, 88200, 64000, 48000, 44100, 32000,
                                                   24000, 22050, 16000, 12000, 11025, 8000};
    const auto it = std::find(kRates.begin(), kRates.end(), sample_hz);
    const size_t length = 7 + raw_bytes;
    if (it == kRates.end() || length > 0x1FFF) return false;
    const int index = static_cast<int>(it - kRates.begin());
    out[0] = 0xFF;
    out[1] = 0xF1;
    out[2] = static_cast<uint8_t>((1 << 6) | (index << 2));  // LC, mono (config 1)
    // The 13-bit length is split 2 + 8 + 3 bits over out[3], out[4] and out[5]: for raw_bytes 200,
    // length 207 gives 0, 25 and 7 (stored as 7 << 5).
    out[3] = static_cast<uint8_t>((1 << 6) | ((length >> 11) & 0x3));
    out[4] = static_cast<uint8_t>((length >> 3) & 0xFF);
    out[5] = static_cast<uint8_t>(((length & 0x7) << 5) | 0x1F);
    out[6] = 0xFC;
    return true;
}

}  // namespace

int CameraToneHz(int index) {
    // 500, 800, 1100, ... 2300 Hz, then again: far enough apart for any
    // measure, and below what Speex narrowband keeps well.
    return 500 + 300 * (index % 7);
}

// One encoder state and one SpeexBits serve every frame; resetting the bits before each encode
// leaves each write holding that single frame. An encoder that cannot be created yields an empty
// vector.
std::vector<std::string> EncodeSpeexTone(int tone_hz, int packets) {
    std::vector<std::string> out;
    void* state = speex_encoder_init(speex_lib_get_mode(SPEEX_MODEID_NB));
    if (state == nullptr) return out;
    int quality = 4;
    speex_encoder_ctl(state, SPEEX_SET_QUALITY, &quality);
    SpeexBits bits;
    speex_bits_init(&bits);
    const std::vector<int16_t> tone =
        Tone(tone_hz, SPEEX_HZ, static_cast<size_t>(packets) * SPEEX_FRAMES * SPEEX_FRAME_SAMPLES);
    for (int p = 0; p < packets; ++p) {
        std::string payload;
        for (int f = 0; f < SPEEX_FRAMES; ++f) {
            std::array<spx_int16_t, SPEEX_FRAME_SAMPLES> frame{};
            std::copy_n(tone.begin() + (p * SPEEX_FRAMES + f) * SPEEX_FRAME_SAMPLES,
                        SPEEX_FRAME_SAMPLES, frame.begin());
            speex_bits_reset(&bits);
            speex_encode_int(state, frame.data(), &bits);
            std::array<char, 200> bytes{};
            speex_bits_write(&bits, bytes.data(), static_cast<int>(bytes.size()));
            // Only the first SPEEX_FRAME_BYTES of each write are kept, so every packet is exactly
            // 200 bytes, the size Feed requires for flag 90.
            payload.append(bytes.data(), SPEEX_FRAME_BYTES);
        }
        out.push_back(std::move(payload));
    }
    speex_bits_destroy(&bits);
    speex_encoder_destroy(state);
    return out;
}

// A throwaway header checks the rate against the ADTS table before any codec work, so an
// unsupported rate fails early. After allocation, the release lambda frees context, frame and
// packet on every return path.
std::vector<std::string> EncodeAacTone(int tone_hz, int sample_hz, int frames) {
    std::vector<std::string> out;
    uint8_t probe[7];
    if (frames <= 0 || !AdtsHeader(sample_hz, 0, probe)) return out;
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (codec == nullptr) return out;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    auto release = [&] {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&c);
    };
    if (c == nullptr || frame == nullptr || packet == nullptr) {
        release();
        return out;
    }
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = sample_hz;
    av_channel_layout_default(&c->ch_layout, 1);
    c->profile = FF_PROFILE_AAC_LOW;
    c->bit_rate = 48000;
    c->time_base = AVRational{1, sample_hz};
    // Any other frame size is refused because the tone slicing and pts below assume AAC_SAMPLES
    // per frame.
    if (avcodec_open2(c, codec, nullptr) < 0 || c->frame_size != AAC_SAMPLES) {
        release();
        return out;
    }
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->nb_samples = AAC_SAMPLES;
    frame->sample_rate = sample_hz;
    av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
    if (av_frame_get_buffer(frame, 0) < 0) {
        release();
        return out;
    }
    // Twice as many frames as wanted go in; the last ones come out, clear of
    // the encoder's priming.
    const int fed = 2 * frames + 4;
    // For frames = 5, 14 frames (14336 samples) go in and the last 5 packets that came out are
    // kept; the encoder is never flushed, so these are the newest it released.
    const std::vector<int16_t> tone = Tone(tone_hz, sample_hz, static_cast<size_t>(fed) * AAC_SAMPLES);
    std::vector<std::string> all;
    for (int i = 0; i < fed; ++i) {
        // The encoder may still hold the previous buffer, so the frame is made writable before it
        // is refilled.
        if (av_frame_make_writable(frame) < 0) break;
        auto* plane = reinterpret_cast<float*>(frame->data[0]);
        // Scaling by 1/32768 maps int16 into the float range -1 to just below 1 that the planar
        // float format expects.
        for (int s = 0; s < AAC_SAMPLES; ++s) plane[s] = tone[static_cast<size_t>(i * AAC_SAMPLES + s)] / 32768.0f;
        // pts counts samples, matching time_base 1/sample_hz.
        frame->pts = static_cast<int64_t>(i) * AAC_SAMPLES;
        if (avcodec_send_frame(c, frame) < 0) break;
        while (avcodec_receive_packet(c, packet) == 0) {
            std::string adts(7, '\0');
            AdtsHeader(sample_hz, static_cast<size_t>(packet->size), reinterpret_cast<uint8_t*>(adts.data()));
            adts.append(reinterpret_cast<const char*>(packet->data), static_cast<size_t>(packet->size));
            all.push_back(std::move(adts));
            av_packet_unref(packet);
        }
    }
    release();
    // Too few packets, after a send error or short output, gives an empty result rather than a
    // partial one.
    if (all.size() < static_cast<size_t>(frames)) return out;
    out.assign(all.end() - frames, all.end());
    return out;
}

// Only the newest MAX_MEASURED samples are scanned, one pass per candidate frequency: 100 to 3900
// Hz in 5 Hz steps is 761 passes of up to 8192 samples. Silence (zero energy) returns 0 with share
// 0.
double DominantToneHz(const int16_t* samples, size_t count, int sample_hz, double low_hz,
                      double high_hz, double step_hz, double* share) {
    if (share != nullptr) *share = 0.0;
    if (count == 0 || sample_hz <= 0 || step_hz <= 0) return 0.0;
    if (count > MAX_MEASURED) {
        samples += count - MAX_MEASURED;
        count = MAX_MEASURED;
    }
    double energy = 0.0;
    for (size_t i = 0; i < count; ++i) energy += static_cast<double>(samples[i]) * samples[i];
    if (energy <= 0.0) return 0.0;
    double best_hz = 0.0, best_power = -1.0;
    for (double hz = low_hz; hz <= high_hz; hz += step_hz) {
        // Goertzel.
        const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * hz / sample_hz);
        double s1 = 0.0, s2 = 0.0;
        for (size_t i = 0; i < count; ++i) {
            const double s0 = samples[i] + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        // Goertzel power at hz; the strict comparison keeps the lowest of equally strong
        // frequencies.
        const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
        if (power > best_power) {
            best_power = power;
            best_hz = hz;
        }
    }
    // For a pure tone of amplitude A on a scanned frequency, power is about (A·N/2)² and energy
    // about N·A²/2, so energy·N/2 equals power and the share is about 1; the min caps rounding
    // above that.
    if (share != nullptr) *share = std::min(1.0, best_power / (energy * static_cast<double>(count) / 2.0));
    return best_hz;
}

// Wraps SpeexBits behind the type the header only forward-declares, so only this file sees
// speex.h.
struct TalkBackDecoder::SpeexBitsBox {
    SpeexBits bits;
};

TalkBackDecoder::TalkBackDecoder(double keep_seconds)
    : m_KeepSeconds(keep_seconds), m_Bits(std::make_unique<SpeexBitsBox>()) {
    speex_bits_init(&m_Bits->bits);
}

// Feed creates the Speex decoder and the FAAD handle lazily, so each is released only if it
// exists.
TalkBackDecoder::~TalkBackDecoder() {
    if (m_Speex != nullptr) speex_decoder_destroy(m_Speex);
    speex_bits_destroy(&m_Bits->bits);
    if (m_Faad != nullptr) NeAACDecClose(static_cast<NeAACDecHandle>(m_Faad));
}

// Averages each group of `channels` interleaved samples into one mono sample, dropping a trailing
// incomplete group, then trims from the front to m_KeepSeconds × m_SampleRate samples, e.g. 16000
// for 2 s at 8000 Hz. Both Feed paths set m_SampleRate before calling.
void TalkBackDecoder::Keep(const int16_t* samples, size_t count, int channels) {
    for (size_t i = 0; i + static_cast<size_t>(channels) <= count; i += static_cast<size_t>(channels)) {
        int sum = 0;
        for (int ch = 0; ch < channels; ++ch) sum += samples[i + static_cast<size_t>(ch)];
        m_Samples.push_back(static_cast<int16_t>(sum / channels));
    }
    const auto keep = static_cast<size_t>(m_KeepSeconds * std::max(m_SampleRate, 1));
    if (m_Samples.size() > keep) m_Samples.erase(m_Samples.begin(), m_Samples.end() - static_cast<std::ptrdiff_t>(keep));
}

// Flag 90 needs exactly ten 20-byte Speex frames and decodes them in order into 1600 samples; flag
// 91 takes one ADTS frame; any other flag is refused. Decoders are made on first use and kept.
bool TalkBackDecoder::Feed(uint8_t flag, std::string_view payload) {
    if (flag == 90) {
        if (payload.size() != SPEEX_FRAMES * SPEEX_FRAME_BYTES) return false;
        if (m_Speex == nullptr) m_Speex = speex_decoder_init(speex_lib_get_mode(SPEEX_MODEID_NB));
        if (m_Speex == nullptr) return false;
        m_SampleRate = SPEEX_HZ;
        std::array<spx_int16_t, SPEEX_FRAME_SAMPLES> pcm{};
        for (int f = 0; f < SPEEX_FRAMES; ++f) {
            // Each frame is read from its fixed offset, and the bits are reset after decoding so
            // the next read starts empty.
            speex_bits_read_from(&m_Bits->bits, const_cast<char*>(payload.data()) + f * SPEEX_FRAME_BYTES,
                                 SPEEX_FRAME_BYTES);
            speex_decode_int(m_Speex, &m_Bits->bits, pcm.data());
            speex_bits_reset(&m_Bits->bits);
            Keep(pcm.data(), pcm.size(), 1);
        }
        return true;
    }
    if (flag != 91) return false;
    if (payload.empty()) return true;  // the client's encoder delay
    auto* bytes = reinterpret_cast<unsigned char*>(const_cast<char*>(payload.data()));
    const auto length = static_cast<unsigned long>(payload.size());
    // The first non-empty AAC payload initialises the decoder from its own header; if that fails,
    // the handle is kept and the next payload retries.
    if (!m_FaadReady) {
        if (m_Faad == nullptr) {
            NeAACDecHandle handle = NeAACDecOpen();
            if (handle == nullptr) return false;
            NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(handle);
            // 16-bit output lets Keep read the decoded buffer as int16_t.
            config->outputFormat = FAAD_FMT_16BIT;
            config->dontUpSampleImplicitSBR = 1;
            NeAACDecSetConfiguration(handle, config);
            m_Faad = handle;
        }
        unsigned long rate = 0;
        unsigned char channels = 0;
        if (NeAACDecInit(static_cast<NeAACDecHandle>(m_Faad), bytes, length, &rate, &channels) < 0)
            return false;
        m_SampleRate = static_cast<int>(rate);
        m_FaadReady = true;
    }
    NeAACDecFrameInfo info{};
    void* out = NeAACDecDecode(static_cast<NeAACDecHandle>(m_Faad), &info, bytes, length);
    // info.samples counts samples over all channels together, which is what Keep's interleaved
    // loop expects.
    if (out == nullptr || info.error != 0 || info.channels == 0) return false;
    // A rate reported per frame overrides the one from init, so the kept window and DominantTone
    // follow it.
    if (info.samplerate > 0) m_SampleRate = static_cast<int>(info.samplerate);
    // Interleaved: a mono stream may come out as two channels.
    Keep(static_cast<const int16_t*>(out), info.samples, info.channels);
    return true;
}

// Scans from 100 Hz up to 100 Hz below half the sample rate in 5 Hz steps: 100 to 3900 Hz for
// Speex at 8000 Hz.
double TalkBackDecoder::DominantTone() const {
    if (m_Samples.empty()) return 0.0;
    return DominantToneHz(m_Samples.data(), m_Samples.size(), m_SampleRate, 100.0,
                          m_SampleRate / 2.0 - 100.0);
}

}  // namespace ovidra::sim
