/*
 * Decodes H.264 frames with libavcodec and converts the newest picture to BGR24 with libswscale.
 * Init opens a single-threaded decoder with the SPS and PPS as extradata. Decode copies each frame
 * into a padded, reusable buffer and keeps only the newest decoded picture. ConvertLast scales
 * that picture into a reused BGR buffer at the size set by SetOutputSize, which may be called from
 * another thread. ConvertLastTo converts into a caller's vector. Reset frees every libav object
 * and zeroes the counters, and Init and the destructor both call it.
 */
#include "session/video_decoder.h"

#include <algorithm>
#include <climits>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace ovidra::session {
namespace {

// Parameter sets must begin with this four-byte start code.
constexpr uint8_t START_CODE[4] = {0, 0, 0, 1};
constexpr int NAL_SPS = 7;
constexpr int NAL_PPS = 8;
// A device frame slot's size: input copies up to it never reallocate.
constexpr std::size_t USUAL_FRAME_BYTES = 307200;
constexpr int BGR_ROW_ALIGN = 32;
// swscale's vector code may touch a few bytes past the last row.
constexpr std::size_t BGR_SLACK_BYTES = 64;

// 0x9F keeps the forbidden bit and the five type bits and drops the two reference bits, so an SPS
// with any reference value matches type 7, but one with the forbidden bit set does not.
bool IsParameterSet(std::string_view nal, int type) {
    return nal.size() > sizeof START_CODE &&
           std::memcmp(nal.data(), START_CODE, sizeof START_CODE) == 0 &&
           (static_cast<uint8_t>(nal[sizeof START_CODE]) & 0x9F) == type;  // forbidden bit clear
}

// Packs both sides into one 64-bit value so a reader never sees a width from one call and a height
// from another. For example, 640x480 packs to 640 in the upper half and 480 in the lower half.
uint64_t PackSize(int width, int height) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(width)) << 32) |
           static_cast<uint32_t>(height);
}

}  // namespace

void VideoDecoder::ContextDeleter::operator()(AVCodecContext* p) const {
    avcodec_free_context(&p);
}
void VideoDecoder::FrameDeleter::operator()(AVFrame* p) const {
    av_frame_free(&p);
}
void VideoDecoder::PacketDeleter::operator()(AVPacket* p) const {
    av_packet_free(&p);
}
void VideoDecoder::BufferDeleter::operator()(AVBufferRef* p) const {
    av_buffer_unref(&p);
}
void VideoDecoder::ScalerDeleter::operator()(SwsContext* p) const {
    sws_freeContext(p);
}
void VideoDecoder::BytesDeleter::operator()(uint8_t* p) const {
    av_free(p);
}

VideoDecoder::VideoDecoder() = default;
VideoDecoder::~VideoDecoder() {
    Reset();
}

// Reset first, so a failed Init leaves no context and Decode fails until a later Init succeeds.
bool VideoDecoder::Init(std::string_view sps, std::string_view pps, int width, int height) {
    Reset();
    if (width < 1 || height < 1 || width > MAX_SIDE || height > MAX_SIDE) return false;
    if (!IsParameterSet(sps, NAL_SPS) || !IsParameterSet(pps, NAL_PPS)) return false;

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (codec == nullptr) return false;
    std::unique_ptr<AVCodecContext, ContextDeleter> ctx(avcodec_alloc_context3(codec));
    if (!ctx) return false;
    // One decoding thread keeps each packet's data reference short, so SendPacket can reuse
    // m_Input.
    ctx->thread_count = 1;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->width = width;
    ctx->height = height;

    // Extradata is the SPS followed by the PPS, each with its start code. av_mallocz zeroes the
    // padding after them.
    const std::size_t extra = sps.size() + pps.size();
    ctx->extradata = static_cast<uint8_t*>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
    // The context frees its extradata, so nothing leaks on the early returns below.
    if (ctx->extradata == nullptr) return false;  // the context frees what it owns
    std::memcpy(ctx->extradata, sps.data(), sps.size());
    std::memcpy(ctx->extradata + sps.size(), pps.data(), pps.size());
    ctx->extradata_size = static_cast<int>(extra);
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return false;

    // A failed allocation here resets everything, including ctx's moved-to state, and the context
    // is adopted only when all four allocations succeed.
    m_Decoded.reset(av_frame_alloc());
    m_Scratch.reset(av_frame_alloc());
    m_Packet.reset(av_packet_alloc());
    m_Input.reset(av_buffer_alloc(USUAL_FRAME_BYTES + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!m_Decoded || !m_Scratch || !m_Packet || !m_Input) {
        Reset();
        return false;
    }
    m_Context = std::move(ctx);
    return true;
}

// 0x0 means the source size; one side zero without the other is refused.
bool VideoDecoder::SetOutputSize(int width, int height) {
    if (width < 0 || height < 0 || width > MAX_SIDE || height > MAX_SIDE) return false;
    if ((width == 0) != (height == 0)) return false;
    m_OutputSize.store(PackSize(width, height), std::memory_order_relaxed);
    return true;
}

VideoDecoder::DecodeResult VideoDecoder::Fail() {
    m_DecodeErrors.fetch_add(1, std::memory_order_relaxed);
    return DecodeResult::Error;
}

VideoDecoder::DecodeResult VideoDecoder::Decode(const uint8_t* data, std::size_t bytes) {
    // An empty packet would put the decoder into draining mode for good.
    if (!m_Context || data == nullptr || bytes == 0 ||
        bytes > static_cast<std::size_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
        return Fail();
    }
    if (!SendPacket(data, bytes)) return Fail();

    bool got = false;
    // Drains every picture the packet released and keeps the last. EAGAIN or EOF ends the drain
    // normally.
    for (;;) {
        const int ret = avcodec_receive_frame(m_Context.get(), m_Scratch.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
        if (ret < 0) {
            av_frame_unref(m_Decoded.get());
            return Fail();
        }
        // Only the newest picture is shown; older ones of the same call are dropped.
        av_frame_unref(m_Decoded.get());
        av_frame_move_ref(m_Decoded.get(), m_Scratch.get());
        got = true;
    }
    if (!got) return DecodeResult::NoPicture;
    // Kept until the next call: converting is the caller's choice.
    m_Picture = Picture{};
    m_FramesDecoded.fetch_add(1, std::memory_order_relaxed);
    return DecodeResult::Picture;
}

// None decodes everything. The other two skip non-reference frames, and the last also skips the
// loop filter everywhere.
void VideoDecoder::SetShortcut(Shortcut shortcut) {
    if (!m_Context) return;
    m_Context->skip_frame = shortcut == Shortcut::None ? AVDISCARD_DEFAULT : AVDISCARD_NONREF;
    m_Context->skip_loop_filter =
        shortcut == Shortcut::SkipUnreferencedAndLoopFilter ? AVDISCARD_ALL : AVDISCARD_DEFAULT;
}

// Scans for three-byte start codes, which also covers four-byte ones. The first slice NAL decides:
// IDR returns true, and a non-IDR slice returns false.
bool VideoDecoder::HasIdrSlice(const uint8_t* data, std::size_t bytes) {
    constexpr int NAL_SLICE = 1, NAL_IDR_SLICE = 5;
    for (std::size_t i = 0; i + 3 < bytes; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        const int type = data[i + 3] & 0x1F;
        // The first slice decides; SEI and parameter sets may come before it.
        if (type == NAL_IDR_SLICE) return true;
        if (type == NAL_SLICE) return false;
        // Skips past the start code and type byte; the loop's increment moves to the next byte.
        i += 3;
    }
    return false;
}

// A frame whose first plane is null holds no picture, as after Reset or a failed receive.
bool VideoDecoder::HasPicture() const {
    return m_Decoded && m_Decoded->data[0] != nullptr;
}

int VideoDecoder::PictureWidth() const {
    return HasPicture() ? m_Decoded->width : 0;
}

int VideoDecoder::PictureHeight() const {
    return HasPicture() ? m_Decoded->height : 0;
}

bool VideoDecoder::ConvertLast() {
    if (!HasPicture()) return false;
    if (!Convert(*m_Decoded)) {
        m_DecodeErrors.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    m_PicturesConverted.fetch_add(1, std::memory_order_relaxed);
    return true;
}

VideoDecoder::DecodeResult VideoDecoder::DecodeAndConvert(const uint8_t* data, std::size_t bytes) {
    const DecodeResult result = Decode(data, bytes);
    if (result != DecodeResult::Picture) return result;
    return ConvertLast() ? DecodeResult::Picture : DecodeResult::Error;
}

// Uses a new bilinear scaler on each call and touches no member, so it can convert the last
// picture to any size without disturbing Convert's cached scaler.
bool VideoDecoder::ConvertLastTo(int width, int height, std::vector<uint8_t>& bgr,
                                 Picture& out) const {
    if (!HasPicture()) return false;
    const AVFrame& frame = *m_Decoded;
    if (width == 0 && height == 0) {
        width = frame.width;
        height = frame.height;
    }
    if (width < 1 || height < 1 || width > MAX_SIDE || height > MAX_SIDE || frame.width < 1 ||
        frame.height < 1 || frame.width > MAX_SIDE || frame.height > MAX_SIDE || frame.format < 0)
        return false;
    std::unique_ptr<SwsContext, ScalerDeleter> scaler(sws_getContext(
        frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), width, height,
        AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler) return false;
    // Rows are rounded up to 32 bytes. For example, width 641 gives 1923 bytes, rounded up to
    // 1952; width 640 stays at 1920.
    const int stride = (width * 3 + BGR_ROW_ALIGN - 1) / BGR_ROW_ALIGN * BGR_ROW_ALIGN;
    try {
        bgr.resize(static_cast<std::size_t>(stride) * height + BGR_SLACK_BYTES);
    } catch (const std::bad_alloc&) {
        return false;
    }
    uint8_t* dst[4] = {bgr.data(), nullptr, nullptr, nullptr};
    const int dst_stride[4] = {stride, 0, 0, 0};
    if (sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, dst, dst_stride) !=
        height)
        return false;
    out = Picture{width, height, stride, bgr.data()};
    return true;
}

// Copies the frame into m_Input, replacing the buffer when it is too small or still referenced. A
// new buffer has room for at least one usual frame.
bool VideoDecoder::SendPacket(const uint8_t* data, std::size_t bytes) {
    // The decoder's parser reads up to the padding size past the data, so the
    // frame goes into a zero-padded buffer of ours. It is reference counted: the
    // decoder takes a reference instead of copying, and while it still holds one
    // (never seen with one decoding thread) a fresh buffer is used.
    const std::size_t need = bytes + AV_INPUT_BUFFER_PADDING_SIZE;
    if (!m_Input || static_cast<std::size_t>(m_Input->size) < need ||
        !av_buffer_is_writable(m_Input.get())) {
        m_Input.reset(
            av_buffer_alloc(std::max(need, USUAL_FRAME_BYTES + AV_INPUT_BUFFER_PADDING_SIZE)));
        if (!m_Input) return false;
    }
    std::memcpy(m_Input->data, data, bytes);
    std::memset(m_Input->data + bytes, 0, AV_INPUT_BUFFER_PADDING_SIZE);

    AVPacket* pkt = m_Packet.get();
    pkt->buf = m_Input.get();  // borrowed: the packet is never unreferenced while it points here
    pkt->data = m_Input->data;
    pkt->size = static_cast<int>(bytes);
    int ret = avcodec_send_packet(m_Context.get(), pkt);
    // After draining the pending pictures into m_Decoded, the same packet is sent once more; a
    // second failure returns false.
    if (ret == AVERROR(EAGAIN)) {
        // Pictures left from an earlier call block the input; keep the newest.
        while (avcodec_receive_frame(m_Context.get(), m_Scratch.get()) >= 0) {
            av_frame_unref(m_Decoded.get());
            av_frame_move_ref(m_Decoded.get(), m_Scratch.get());
        }
        ret = avcodec_send_packet(m_Context.get(), pkt);
    }
    // Clears the borrowed reference, so freeing the packet later never unreferences m_Input.
    pkt->buf = nullptr;
    pkt->data = nullptr;
    pkt->size = 0;
    return ret >= 0;
}

// Scales into m_Bgr at the requested size, or at the source size when none is set. The scaler is
// rebuilt only when the source size, source format or destination size changes.
bool VideoDecoder::Convert(const AVFrame& frame) {
    const int src_w = frame.width, src_h = frame.height, src_format = frame.format;
    if (src_w < 1 || src_h < 1 || src_w > MAX_SIDE || src_h > MAX_SIDE || src_format < 0) {
        return false;
    }
    // Read once per call, so a concurrent SetOutputSize takes effect from the next picture.
    const uint64_t requested = m_OutputSize.load(std::memory_order_relaxed);
    int dst_w = static_cast<int>(requested >> 32), dst_h = static_cast<int>(requested & 0xFFFFFFFF);
    if (dst_w == 0 || dst_h == 0) {
        dst_w = src_w;
        dst_h = src_h;
    }

    if (!m_Scaler || src_w != m_ScalerSrcWidth || src_h != m_ScalerSrcHeight ||
        src_format != m_ScalerSrcFormat || dst_w != m_ScalerDstWidth ||
        dst_h != m_ScalerDstHeight) {
        m_Scaler.reset(sws_getContext(src_w, src_h, static_cast<AVPixelFormat>(src_format), dst_w,
                                      dst_h, AV_PIX_FMT_BGR24, SWS_FAST_BILINEAR, nullptr, nullptr,
                                      nullptr));
        if (!m_Scaler) return false;
        m_ScalerSrcWidth = src_w;
        m_ScalerSrcHeight = src_h;
        m_ScalerSrcFormat = src_format;
        m_ScalerDstWidth = dst_w;
        m_ScalerDstHeight = dst_h;
    }

    const int stride = (dst_w * 3 + BGR_ROW_ALIGN - 1) / BGR_ROW_ALIGN * BGR_ROW_ALIGN;
    const std::size_t need = static_cast<std::size_t>(stride) * dst_h + BGR_SLACK_BYTES;
    // The buffer only grows. m_Picture is cleared before the old buffer is freed so it never
    // points at released memory, and a failed allocation leaves capacity at zero.
    if (need > m_BgrCapacity) {
        m_Picture = Picture{};
        m_BgrCapacity = 0;
        m_Bgr.reset(static_cast<uint8_t*>(av_malloc(need)));
        if (!m_Bgr) return false;
        m_BgrCapacity = need;
    }

    uint8_t* dst[4] = {m_Bgr.get(), nullptr, nullptr, nullptr};
    const int dst_stride[4] = {stride, 0, 0, 0};
    const int rows =
        sws_scale(m_Scaler.get(), frame.data, frame.linesize, 0, src_h, dst, dst_stride);
    // A partial scale counts as failure, and m_Picture keeps its earlier value.
    if (rows != dst_h) return false;
    m_Picture = Picture{dst_w, dst_h, stride, m_Bgr.get()};
    return true;
}

// The picture is cleared before the buffer it points into is freed. The context is freed last,
// after the frames, packet and input buffer.
void VideoDecoder::Reset() {
    m_Picture = Picture{};
    m_Scaler.reset();
    m_ScalerSrcWidth = m_ScalerSrcHeight = m_ScalerDstWidth = m_ScalerDstHeight = 0;
    m_ScalerSrcFormat = -1;
    m_Bgr.reset();
    m_BgrCapacity = 0;
    m_Input.reset();
    m_Packet.reset();
    m_Scratch.reset();
    m_Decoded.reset();
    m_Context.reset();
    m_FramesDecoded.store(0, std::memory_order_relaxed);
    m_PicturesConverted.store(0, std::memory_order_relaxed);
    m_DecodeErrors.store(0, std::memory_order_relaxed);
}

}  // namespace ovidra::session
