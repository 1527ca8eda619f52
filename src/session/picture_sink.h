// The frame sink that decodes: every whole frame goes through the decoder
// (later frames need it), and the newest picture is converted only when its
// target wants pictures, at the target's size.
#pragma once

#include <atomic>
#include <cstdint>

#include "session/connect_answer.h"
#include "session/frame_pump.h"
#include "session/video_decoder.h"

namespace ovidra::session {

// Where decoded pictures go (a pane, the headless client, a test).
class PictureTarget {
public:
    virtual ~PictureTarget() = default;
    // Whether the next picture should be converted and presented; a pane on
    // another page wants none. Frame timer's thread.
    virtual bool WantsPictures() = 0;
    // The converted picture, valid during the call. Frame timer's thread.
    virtual void Present(const Picture& picture) = 0;
};

class PictureSink final : public FrameSink {
public:
    explicit PictureSink(PictureTarget& target) : m_Target(target) {}

    // After the connect exchange: the decoder from the answer's parameter sets.
    bool Init(const StreamParams& params);
    // Any thread: the size pictures are converted to (0 × 0: the stream's).
    void SetPictureSize(int width, int height) { m_Decoder.SetOutputSize(width, height); }

    void OnFrame(const FrameSlot& slot) override;

    // Any thread.
    uint64_t PicturesDecoded() const { return m_Decoder.FramesDecoded(); }
    uint64_t PicturesConverted() const { return m_Decoder.PicturesConverted(); }

private:
    PictureTarget& m_Target;
    VideoDecoder m_Decoder;  // frame timer's thread, after Init
};

}  // namespace ovidra::session
