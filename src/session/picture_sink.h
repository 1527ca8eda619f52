// The frame sink that decodes. While its target wants pictures, every whole
// frame is decoded and the newest picture converted at the target's size.
// While it wants none (a pane on another page), nothing is decoded: the
// compressed frames since the last key frame (or since the last picture
// decoded, when it was shown until then) are kept instead, and the first
// frame after the target wants pictures again decodes them at once and
// converts only the newest, so the current picture shows without waiting for
// the next key frame; a wake (CatchUp) does the same at once, without
// waiting for the next frame. Frames decoded only to reach the current
// picture leave out what they may (see VideoDecoder::Shortcut). A grabber
// (a snapshot) that wants a picture makes a hidden stream decode too, whole:
// the kept frames, then the frame at hand; the frames after it are kept as a
// continuation of the decoder's state.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "session/catch_up_turns.h"
#include "session/connect_answer.h"
#include "session/frame_pump.h"
#include "session/video_decoder.h"

namespace ovidra::session {

// Where decoded pictures go (a pane, the headless client, a test).
class PictureTarget {
public:
    virtual ~PictureTarget() = default;
    // Whether the next picture should be decoded, converted and presented; a
    // pane on another page wants none. Frame timer's thread.
    virtual bool WantsPictures() = 0;
    // The converted picture, valid during the call. Frame timer's thread.
    virtual void Present(const Picture& picture) = 0;
};

// Takes one decoded picture on request, whether or not the target wants
// pictures (a snapshot).
class PictureGrabber {
public:
    virtual ~PictureGrabber() = default;
    // Whether the next decoded picture is wanted. Frame timer's thread.
    virtual bool WantsPicture() = 0;
    // A picture came out; the grabber converts what it needs from the
    // decoder (LastPicture is not touched). Frame timer's thread.
    virtual void TakePicture(const VideoDecoder& decoder) = 0;
};

class PictureSink final : public FrameSink {
public:
    // Kept frames beyond either bound are dropped until the next key frame
    // (a camera with a very long key-frame interval).
    static constexpr std::size_t MAX_KEPT_FRAMES = 250;
    static constexpr std::size_t MAX_KEPT_BYTES = 16u << 20;
    // The last frames of a catch-up keep their loop filter, so the picture
    // shown is filtered and the blur of the skipped ones is mostly
    // predicted over by then.
    static constexpr std::size_t LOOP_FILTERED_TAIL = 5;

    explicit PictureSink(PictureTarget& target) : m_Target(target) {}
    ~PictureSink() override { LeaveTurns(); }

    // After the connect exchange: the decoder from the answer's parameter sets.
    bool Init(const StreamParams& params);
    // Frees the decoder and the kept frames; Init may be called again. The
    // frame timer must have stopped.
    void Reset();
    // Any thread: the size pictures are converted to (0 × 0: the stream's).
    void SetPictureSize(int width, int height) { m_Decoder.SetOutputSize(width, height); }
    // Before the frame timer starts; null: none.
    void SetGrabber(PictureGrabber* grabber) { m_Grabber = grabber; }
    // Before the frame timer starts; null: every catch-up runs at once.
    // `wake` makes the frame timer call CatchUp soon (the pump's wake).
    void SetTurns(CatchUpTurns* turns, std::function<void()> wake) {
        m_Turns = turns;
        m_WakeForTurn = std::move(wake);
    }
    // Gives up a turn or a place in the turns' queue (the frame timer has
    // stopped, or from its thread).
    void LeaveTurns();

    void OnFrame(const FrameSlot& slot) override;
    // Frame timer's thread: whether frames must come on time (a target that
    // wants pictures, or a grabber waiting); otherwise they are only kept.
    bool NeedsFrames() {
        return m_Target.WantsPictures() || (m_Grabber != nullptr && m_Grabber->WantsPicture());
    }
    // Frame timer's thread, between frames (the pump's wake): a target that
    // wants pictures again gets the current one now, decoded from the kept
    // frames, instead of with the next frame. Nothing when there is nothing
    // to catch up.
    void CatchUp();

    // Any thread.
    uint64_t PicturesDecoded() const { return m_Decoder.FramesDecoded(); }
    uint64_t PicturesConverted() const { return m_Decoder.PicturesConverted(); }
    // Frame timer's thread, or a sink at rest.
    std::size_t KeptFrames() const { return m_KeptCount; }

private:
    void Keep(const FrameSlot& slot);
    // Decodes the kept run; `last_shown`: its last frame is the one to
    // present, else a frame at hand follows it. Returns the last result.
    VideoDecoder::DecodeResult DecodeKept(bool shortcuts, bool last_shown);
    // Drops the kept frames; later ones continue the decoder's state.
    void KeepFromDecoder();
    // Whether the kept run may be decoded now; else the sink waits in the
    // turns' queue and is woken (CatchUp) when its turn comes.
    bool TakeTurn();

    PictureTarget& m_Target;
    VideoDecoder m_Decoder;  // frame timer's thread, after Init
    PictureGrabber* m_Grabber = nullptr;

    // Frame timer's thread only. The buffers are reused, so a hidden stream
    // stops allocating once it has seen one key-frame interval.
    std::vector<std::vector<uint8_t>> m_Kept;
    std::size_t m_KeptCount = 0;
    std::size_t m_KeptBytes = 0;
    // The kept run can be decoded: it starts at a key frame, or it goes on
    // from the frame the decoder took last.
    bool m_KeptFromKey = false;
    bool m_WasHidden = false;

    CatchUpTurns* m_Turns = nullptr;     // fixed while the timer runs
    std::function<void()> m_WakeForTurn;  // fixed while the timer runs
    bool m_InTurns = false;              // asked for a turn, not yet left
};

}  // namespace ovidra::session
