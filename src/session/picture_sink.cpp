#include "session/picture_sink.h"

namespace ovidra::session {

bool PictureSink::Init(const StreamParams& params) {
    return m_Decoder.Init(params.sps, params.pps, params.width, params.height);
}

void PictureSink::OnFrame(const FrameSlot& slot) {
    if (m_Decoder.Decode(slot.data.get(), slot.byte_count) != VideoDecoder::DecodeResult::Picture)
        return;
    if (!m_Target.WantsPictures()) return;
    if (m_Decoder.ConvertLast()) m_Target.Present(m_Decoder.LastPicture());
}

}  // namespace ovidra::session
