// The session's H.264 decoder: whole frames in, the newest picture kept
// decoded; converting it to 24-bit BGR is a separate step, so a pane converts
// at its own size, a snapshot at the stream's size and a hidden pane not at
// all. Everything it needs per frame (input copy, decoded frame, scaler, BGR
// buffer) is made once and reused, so a running stream allocates nothing
// here per frame.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

struct AVBufferRef;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace ovidra::session {

// Rows top-down, 3 bytes per pixel in B, G, R order; `stride` is a multiple of 32.
struct Picture {
    int width = 0, height = 0, stride = 0;
    const uint8_t* bgr = nullptr;
};

// Init, Decode, LastPicture and Reset belong to one thread (the frame timer);
// SetOutputSize and the counters may be used from any thread.
class VideoDecoder {
public:
    // Largest picture side the decoder converts; beyond it a picture is refused.
    static constexpr int MAX_SIDE = 8192;

    enum class DecodeResult { Picture, NoPicture, Error };

    // Work a decode may leave out, for frames decoded only to reach a later
    // picture (a catch-up). Unreferenced frames change no later picture, so
    // leaving them out is exact; a reference frame without its loop filter
    // leaves a slight blur in the frames predicted from it, until the next
    // key frame (an IDR picture) starts afresh.
    enum class Shortcut { None, SkipUnreferenced, SkipUnreferencedAndLoopFilter };

    VideoDecoder();
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // Each parameter set comes as kept by the handshake: 00 00 00 01, then the
    // NAL unit (type 7 for the SPS, 8 for the PPS); anything else is refused.
    // Their contents are left to the decoder, as a camera's odd but playable
    // SPS must still play; unreadable ones give no pictures later. `width` and
    // `height` are the announced size (1 .. MAX_SIDE); the decoded pictures'
    // own size wins where they differ. Init on a decoder in use resets it first.
    bool Init(std::string_view sps_with_start_code, std::string_view pps_with_start_code, int width,
              int height);

    // Size of the converted pictures. 0 × 0 (the default) follows each decoded
    // picture's size. A change rebuilds the scaler once, at the next picture.
    // Refuses sizes outside 0 .. MAX_SIDE or with one side 0 and not the other.
    bool SetOutputSize(int width, int height);

    // Decodes one whole frame (Annex B NAL units). The bytes are copied into a
    // padded input buffer owned by the decoder, so the caller's buffer needs no
    // padding and may be reused at once. Picture: the newest decoded picture
    // of this call is kept (not converted). NoPicture: the decoder took the
    // data but has nothing to show yet. Error: refused (not initialised, empty
    // input, bad stream); the decoder stays usable for later frames.
    DecodeResult Decode(const uint8_t* data, std::size_t bytes);

    // Until changed: applies to every later Decode. Frame timer's thread.
    void SetShortcut(Shortcut shortcut);
    // Whether the Annex B frame holds an IDR slice: no picture after it
    // refers to one before it.
    static bool HasIdrSlice(const uint8_t* data, std::size_t bytes);

    // The kept picture, decoded and not yet replaced by a later Decode.
    bool HasPicture() const;
    int PictureWidth() const;
    int PictureHeight() const;
    // Converts the kept picture at the output size into LastPicture(). False
    // without a picture or when it cannot be converted (too large, say).
    bool ConvertLast();
    // Decode, then ConvertLast when a picture came.
    DecodeResult DecodeAndConvert(const uint8_t* data, std::size_t bytes);
    // Converts the kept picture at `width` × `height` (0 × 0: its own size)
    // into `bgr`, leaving LastPicture() alone; `out` points into `bgr`.
    bool ConvertLastTo(int width, int height, std::vector<uint8_t>& bgr, Picture& out) const;

    // Valid until the next Decode, Reset or Init; empty until ConvertLast.
    const Picture& LastPicture() const { return m_Picture; }

    // Frees everything and zeroes the counters; Init may be called again. The
    // output size stays: it belongs to the pane, not to the stream.
    void Reset();

    bool IsInitialised() const { return m_Context != nullptr; }
    uint64_t FramesDecoded() const { return m_FramesDecoded.load(std::memory_order_relaxed); }
    uint64_t PicturesConverted() const {
        return m_PicturesConverted.load(std::memory_order_relaxed);
    }
    uint64_t DecodeErrors() const { return m_DecodeErrors.load(std::memory_order_relaxed); }

private:
    struct ContextDeleter {
        void operator()(AVCodecContext* p) const;
    };
    struct FrameDeleter {
        void operator()(AVFrame* p) const;
    };
    struct PacketDeleter {
        void operator()(AVPacket* p) const;
    };
    struct BufferDeleter {
        void operator()(AVBufferRef* p) const;
    };
    struct ScalerDeleter {
        void operator()(SwsContext* p) const;
    };
    struct BytesDeleter {
        void operator()(uint8_t* p) const;
    };

    bool SendPacket(const uint8_t* data, std::size_t bytes);
    bool Convert(const AVFrame& frame);
    DecodeResult Fail();

    std::unique_ptr<AVCodecContext, ContextDeleter> m_Context;
    std::unique_ptr<AVFrame, FrameDeleter> m_Decoded;  // newest picture of the current call
    std::unique_ptr<AVFrame, FrameDeleter> m_Scratch;  // receives; swapped into m_Decoded
    std::unique_ptr<AVPacket, PacketDeleter> m_Packet;
    std::unique_ptr<AVBufferRef, BufferDeleter> m_Input;  // padded copy of the frame

    std::unique_ptr<SwsContext, ScalerDeleter> m_Scaler;
    int m_ScalerSrcWidth = 0, m_ScalerSrcHeight = 0, m_ScalerSrcFormat = -1;
    int m_ScalerDstWidth = 0, m_ScalerDstHeight = 0;

    std::unique_ptr<uint8_t, BytesDeleter> m_Bgr;
    std::size_t m_BgrCapacity = 0;
    Picture m_Picture;

    // Requested output size, width in the high half, height in the low half.
    std::atomic<uint64_t> m_OutputSize{0};
    std::atomic<uint64_t> m_FramesDecoded{0};
    std::atomic<uint64_t> m_PicturesConverted{0};
    std::atomic<uint64_t> m_DecodeErrors{0};
};

}  // namespace ovidra::session
