/*
 * Wraps the libraries that decode camera audio and encode talk-back audio. Speex works in fixed
 * 200-byte payloads of ten frames. The AAC decoder opens on a first valid frame and then decodes
 * one ADTS frame per call into a fixed stereo area. The AAC encoder takes 1024 samples per channel
 * per call and frames each packet with WriteAdtsHeader. IsPlayableAdts gates every frame handed to
 * FAAD2.
 */
#include "media/audio/codecs.h"

#include <neaacdec.h>
#include <speex/speex.h>

#include <algorithm>
#include <array>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace ovidra::audio {

struct SpeexDecoder::Bits {
    SpeexBits bits;
};
struct SpeexEncoder::Bits {
    SpeexBits bits;
};

SpeexDecoder::SpeexDecoder() : m_Bits(std::make_unique<Bits>()) {
    speex_bits_init(&m_Bits->bits);
    // A failed init leaves m_State null, which Valid() reports and the destructor skips.
    m_State = speex_decoder_init(speex_lib_get_mode(SPEEX_MODEID_NB));
}

SpeexDecoder::~SpeexDecoder() {
    if (m_State != nullptr) speex_decoder_destroy(m_State);
    speex_bits_destroy(&m_Bits->bits);
}

void SpeexDecoder::DecodePayload(const std::uint8_t* payload, std::int16_t* pcm) {
    for (std::size_t i = 0; i < SPEEX_FRAMES_PER_PAYLOAD; ++i) {
        // Each frame is loaded alone and the bits are reset after decoding, so nothing left from
        // one frame reaches the next; frame i fills samples 160*i to 160*i+159.
        speex_bits_read_from(&m_Bits->bits,
                             reinterpret_cast<const char*>(payload + SPEEX_FRAME_BYTES * i),
                             static_cast<int>(SPEEX_FRAME_BYTES));
        speex_decode_int(m_State, &m_Bits->bits, pcm + SPEEX_FRAME_SAMPLES * i);
        speex_bits_reset(&m_Bits->bits);
    }
}

SpeexEncoder::SpeexEncoder(int quality) : m_Bits(std::make_unique<Bits>()) {
    speex_bits_init(&m_Bits->bits);
    m_State = speex_encoder_init(speex_lib_get_mode(SPEEX_MODEID_NB));
    if (m_State != nullptr) speex_encoder_ctl(m_State, SPEEX_SET_QUALITY, &quality);
}

SpeexEncoder::~SpeexEncoder() {
    if (m_State != nullptr) speex_encoder_destroy(m_State);
    speex_bits_destroy(&m_Bits->bits);
}

void SpeexEncoder::EncodeBlock(const std::int16_t* samples, std::uint8_t* payload) {
    std::array<spx_int16_t, SPEEX_FRAME_SAMPLES> frame{};
    std::array<char, 200> bytes{};
    for (std::size_t i = 0; i < SPEEX_FRAMES_PER_PAYLOAD; ++i) {
        speex_bits_reset(&m_Bits->bits);
        std::copy_n(samples + SPEEX_FRAME_SAMPLES * i, SPEEX_FRAME_SAMPLES, frame.begin());
        speex_encode_int(m_State, frame.data(), &m_Bits->bits);
        // The buffer is zeroed first, so a frame shorter than 20 bytes is padded with zeros rather
        // than with the previous frame's bytes.
        bytes.fill(0);
        speex_bits_write(&m_Bits->bits, bytes.data(), static_cast<int>(bytes.size()));
        std::memcpy(payload + SPEEX_FRAME_BYTES * i, bytes.data(), SPEEX_FRAME_BYTES);
    }
}

AacDecoder::~AacDecoder() {
    if (m_Handle != nullptr) NeAACDecClose(static_cast<NeAACDecHandle>(m_Handle));
}

void AacDecoder::Initialise(const std::uint8_t* frame, std::size_t length) {
    // A repeated call closes the earlier decoder first, so at most one handle is held.
    if (m_Handle != nullptr) {
        NeAACDecClose(static_cast<NeAACDecHandle>(m_Handle));
        m_Handle = nullptr;
    }
    if (length > AAC_FRAME_MAX_BYTES) length = AAC_FRAME_MAX_BYTES;
    if (!IsPlayableAdts(frame, length)) return;
    NeAACDecHandle handle = NeAACDecOpen();
    if (handle == nullptr) return;
    NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(handle);
    config->outputFormat = FAAD_FMT_16BIT;
    config->dontUpSampleImplicitSBR = 1;
    NeAACDecSetConfiguration(handle, config);
    unsigned long rate = 0;
    unsigned char channels = 0;
    // On failure the new handle is closed and m_Handle stays null, so Decode returns -1 until a
    // later Initialise succeeds.
    if (NeAACDecInit(handle, const_cast<unsigned char*>(frame), static_cast<unsigned long>(length),
                     &rate, &channels) < 0) {
        NeAACDecClose(handle);
        return;
    }
    m_Handle = handle;
    m_Initialised = true;
    m_SampleRate = rate;
    m_Channels = channels;
}

int AacDecoder::Decode(const std::uint8_t* frame, std::size_t length, std::uint8_t* pcm) {
    if (m_Handle == nullptr || length == 0 || length > AAC_FRAME_MAX_BYTES) return -1;
    if (!IsPlayableAdts(frame, length)) return -1;
    NeAACDecFrameInfo info{};
    void* out = NeAACDecDecode(static_cast<NeAACDecHandle>(m_Handle), &info,
                               const_cast<unsigned char*>(frame), static_cast<unsigned long>(length));
    if (info.error != 0 || info.samples == 0 || out == nullptr || info.channels == 0) return -1;
    const auto* samples = static_cast<const std::int16_t*>(out);
    if (info.channels == 1) {
        // Doubled into stereo: the output device always has two channels.
        const std::size_t bytes = info.samples * 2 * sizeof(std::int16_t);
        if (bytes > AAC_PCM_AREA_BYTES) return -1;
        auto* dst = reinterpret_cast<std::int16_t*>(pcm);
        for (unsigned long i = 0; i < info.samples; ++i) dst[2 * i] = dst[2 * i + 1] = samples[i];
        return static_cast<int>(bytes);
    }
    if (info.channels != 2) return -1;  // more channels than the device plays
    const std::size_t bytes = info.samples * sizeof(std::int16_t);
    if (bytes > AAC_PCM_AREA_BYTES) return -1;
    std::memcpy(pcm, samples, bytes);
    return static_cast<int>(bytes);
}

bool IsPlayableAdts(const std::uint8_t* frame, std::size_t length) {
    // The mask keeps the twelve sync bits and the two layer bits, which must be zero, and ignores
    // the MPEG version and protection bits.
    if (length < ADTS_HEADER_BYTES || frame[0] != 0xFF || (frame[1] & 0xF6) != 0xF0) return false;
    const int rate_index = (frame[2] >> 2) & 0x0F;
    const int channels = ((frame[2] & 0x01) << 2) | (frame[3] >> 6);
    // The 13-bit frame length counts the header and spans bytes 3 to 5. For example, FF F1 50 80
    // 0D 7F gives rate index 4 (44100 Hz), two channels and length 107.
    const std::size_t frame_length = (static_cast<std::size_t>(frame[3] & 0x03) << 11) |
                                     (static_cast<std::size_t>(frame[4]) << 3) | (frame[5] >> 5);
    const std::size_t header = (frame[1] & 0x01) ? ADTS_HEADER_BYTES : ADTS_HEADER_BYTES + 2;
    // The length must exceed the header, so that there is payload, and must fit in the bytes
    // given.
    return rate_index <= 11 && (channels == 1 || channels == 2) && frame_length > header &&
           frame_length <= length;
}

bool WriteAdtsHeader(int sample_rate_hz, int channels, std::size_t payload_bytes, std::uint8_t* out) {
    static constexpr std::array<int, 12> kRates = {96000, 88200, 64000, 48000, 44100, 32000,
                                                   24000, 22050, 16000, 12000, 11025, 8000};
    const auto it = std::find(kRates.begin(), kRates.end(), sample_rate_hz);
    const std::size_t length = ADTS_HEADER_BYTES + payload_bytes;
    // 0x1FFF is the largest 13-bit frame length and 7 the largest 3-bit channel configuration; the
    // length includes the header.
    if (it == kRates.end() || channels < 1 || channels > 7 || length > 0x1FFF) return false;
    const int index = static_cast<int>(it - kRates.begin());
    constexpr int kProfileLc = 1;  // audio object type 2 minus one
    out[0] = 0xFF;
    out[1] = 0xF1;  // sync, MPEG-4, layer 0, no CRC
    out[2] = static_cast<std::uint8_t>((kProfileLc << 6) | (index << 2) | ((channels >> 2) & 0x1));
    out[3] = static_cast<std::uint8_t>(((channels & 0x3) << 6) | ((length >> 11) & 0x3));
    out[4] = static_cast<std::uint8_t>((length >> 3) & 0xFF);
    out[5] = static_cast<std::uint8_t>(((length & 0x7) << 5) | 0x1F);  // buffer fullness 0x7FF
    out[6] = 0xFC;  // one raw data block
    return true;
}

struct AacEncoder::Impl {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int sample_rate = 0;
    int channels = 1;
    int64_t pts = 0;
    // The av free calls take a pointer to each member and accept a null one, so a partly built
    // Impl from a failed Open is freed whole.
    ~Impl() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
};

AacEncoder::AacEncoder() = default;
AacEncoder::~AacEncoder() = default;

bool AacEncoder::Open(int sample_rate_hz, int channels) {
    std::uint8_t probe[ADTS_HEADER_BYTES];
    // Rate and channels are checked through WriteAdtsHeader before anything is allocated, so the
    // encoder is never opened with output it could not frame.
    if (!WriteAdtsHeader(sample_rate_hz, channels, 0, probe)) return false;
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (codec == nullptr) return false;
    // The Impl is moved into m_Impl only at the end, so any failure frees the partial Impl and
    // leaves an earlier encoder in place.
    auto impl = std::make_unique<Impl>();
    impl->context = avcodec_alloc_context3(codec);
    if (impl->context == nullptr) return false;
    AVCodecContext* c = impl->context;
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = sample_rate_hz;
    av_channel_layout_default(&c->ch_layout, channels);
    c->profile = FF_PROFILE_AAC_LOW;
    c->bit_rate = sample_rate_hz >= 16000 ? 32000 : 24000;
    c->time_base = AVRational{1, sample_rate_hz};
    if (avcodec_open2(c, codec, nullptr) < 0) return false;
    // Encode always reads exactly AAC_FRAME_SAMPLES per channel, so an encoder wanting another
    // frame size is refused.
    if (c->frame_size != AAC_FRAME_SAMPLES) return false;
    impl->frame = av_frame_alloc();
    impl->packet = av_packet_alloc();
    if (impl->frame == nullptr || impl->packet == nullptr) return false;
    impl->frame->format = AV_SAMPLE_FMT_FLTP;
    impl->frame->nb_samples = c->frame_size;
    impl->frame->sample_rate = sample_rate_hz;
    if (av_channel_layout_copy(&impl->frame->ch_layout, &c->ch_layout) < 0) return false;
    if (av_frame_get_buffer(impl->frame, 0) < 0) return false;
    impl->sample_rate = sample_rate_hz;
    impl->channels = channels;
    m_Impl = std::move(impl);
    return true;
}

int AacEncoder::Encode(const std::int16_t* samples, std::vector<std::uint8_t>& out) {
    out.clear();
    if (!m_Impl) return -1;
    Impl& e = *m_Impl;
    // This makes sure the frame's buffer is not shared with the encoder before it is overwritten.
    if (av_frame_make_writable(e.frame) < 0) return -1;
    for (int ch = 0; ch < e.channels; ++ch) {
        auto* plane = reinterpret_cast<float*>(e.frame->data[ch]);
        for (int i = 0; i < AAC_FRAME_SAMPLES; ++i)
            plane[i] = static_cast<float>(samples[i * e.channels + ch]) / 32768.0f;
    }
    e.frame->pts = e.pts;
    // pts counts samples in the 1/rate time base set in Open, advancing 1024 per call.
    e.pts += AAC_FRAME_SAMPLES;
    if (avcodec_send_frame(e.context, e.frame) < 0) return -1;
    const int received = avcodec_receive_packet(e.context, e.packet);
    // EAGAIN is not an error here: `out` stays empty, 0 is returned, and the next call feeds more
    // input.
    if (received == AVERROR(EAGAIN)) return 0;
    if (received < 0) return -1;
    const std::size_t raw = static_cast<std::size_t>(e.packet->size);
    // The packet is unreferenced on every path after a successful receive, including a failed
    // header, so the next call starts clear.
    if (ADTS_HEADER_BYTES + raw > MaxOutputBytes()) {
        av_packet_unref(e.packet);
        return -1;
    }
    out.resize(ADTS_HEADER_BYTES + raw);
    const bool framed = WriteAdtsHeader(e.sample_rate, e.channels, raw, out.data());
    std::memcpy(out.data() + ADTS_HEADER_BYTES, e.packet->data, raw);
    av_packet_unref(e.packet);
    if (!framed) return -1;
    return static_cast<int>(out.size());
}

}  // namespace ovidra::audio
