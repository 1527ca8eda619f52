#include "session/picture_sink.h"

#include <new>

namespace ovidra::session {

bool PictureSink::Init(const StreamParams& params) {
    m_KeptCount = m_KeptBytes = 0;
    m_KeptFromKey = false;
    m_WasHidden = false;
    return m_Decoder.Init(params.sps, params.pps, params.width, params.height);
}

void PictureSink::Reset() {
    LeaveTurns();
    m_Decoder.Reset();
    m_Kept.clear();
    m_KeptCount = m_KeptBytes = 0;
    m_KeptFromKey = false;
    m_WasHidden = false;
}

void PictureSink::Keep(const FrameSlot& slot) {
    if (slot.key_frame) {
        m_KeptCount = m_KeptBytes = 0;
        m_KeptFromKey = true;
    }
    // Without the key frame before them, kept frames could not be decoded.
    if (!m_KeptFromKey) return;
    if (m_KeptCount == MAX_KEPT_FRAMES || m_KeptBytes + slot.byte_count > MAX_KEPT_BYTES) {
        m_KeptCount = m_KeptBytes = 0;
        m_KeptFromKey = false;
        return;
    }
    try {
        if (m_Kept.size() == m_KeptCount) m_Kept.emplace_back();
        std::vector<uint8_t>& copy = m_Kept[m_KeptCount];
        copy.assign(slot.data.get(), slot.data.get() + slot.byte_count);
    } catch (const std::bad_alloc&) {
        m_KeptCount = m_KeptBytes = 0;
        m_KeptFromKey = false;
        return;
    }
    ++m_KeptCount;
    m_KeptBytes += slot.byte_count;
}

VideoDecoder::DecodeResult PictureSink::DecodeKept(bool shortcuts, bool last_shown) {
    using Shortcut = VideoDecoder::Shortcut;
    const std::size_t count = m_KeptCount;
    const std::size_t total = count + (last_shown ? 0 : 1);
    // Skipped loop filters blur on until the next key frame; only an IDR
    // one is sure to end it, so a run that starts at another kind keeps them.
    const bool may_skip_filter =
        count > 0 && VideoDecoder::HasIdrSlice(m_Kept[0].data(), m_Kept[0].size());
    auto result = VideoDecoder::DecodeResult::NoPicture;
    for (std::size_t i = 0; i < count; ++i) {
        Shortcut shortcut = Shortcut::None;
        if (shortcuts && !(last_shown && i + 1 == count)) {
            shortcut = may_skip_filter && i + LOOP_FILTERED_TAIL < total
                           ? Shortcut::SkipUnreferencedAndLoopFilter
                           : Shortcut::SkipUnreferenced;
        }
        m_Decoder.SetShortcut(shortcut);
        result = m_Decoder.Decode(m_Kept[i].data(), m_Kept[i].size());
    }
    m_Decoder.SetShortcut(Shortcut::None);
    m_KeptCount = m_KeptBytes = 0;
    m_KeptFromKey = false;
    return result;
}

bool PictureSink::TakeTurn() {
    if (m_Turns == nullptr) return true;
    m_InTurns = true;
    return m_Turns->Ask(this, m_KeptCount, m_WakeForTurn) == CatchUpTurns::Answer::Go;
}

void PictureSink::LeaveTurns() {
    if (!m_InTurns) return;
    m_InTurns = false;
    m_Turns->Release(this);
}

void PictureSink::CatchUp() {
    if (!m_WasHidden || !m_KeptFromKey || !m_Decoder.IsInitialised() ||
        !m_Target.WantsPictures()) {
        // Hidden again, or caught up by a frame meanwhile: the turn goes on.
        LeaveTurns();
        return;
    }
    if (m_KeptCount > 0 && !TakeTurn()) return;
    // An empty run goes on from the decoder's own picture (a snapshot's).
    const bool current = m_KeptCount == 0
                             ? m_Decoder.HasPicture()
                             : DecodeKept(true, true) == VideoDecoder::DecodeResult::Picture;
    m_WasHidden = false;
    LeaveTurns();
    if (current && m_Decoder.ConvertLast()) m_Target.Present(m_Decoder.LastPicture());
}

void PictureSink::KeepFromDecoder() {
    m_KeptCount = m_KeptBytes = 0;
    m_KeptFromKey = true;
    m_WasHidden = true;
}

void PictureSink::OnFrame(const FrameSlot& slot) {
    const bool shown = m_Target.WantsPictures();
    const bool grab = m_Grabber != nullptr && m_Grabber->WantsPicture();
    if (!shown && !grab) {
        if (!m_WasHidden && m_Decoder.HasPicture()) {
            // The decoder took every frame so far: the kept run goes on from
            // it, so a pane shown again before the next key frame catches up.
            m_KeptCount = m_KeptBytes = 0;
            m_KeptFromKey = true;
        }
        m_WasHidden = true;
        LeaveTurns();
        Keep(slot);
        return;
    }
    if (m_WasHidden) {
        if (slot.key_frame) {
            // A key frame makes the kept ones useless.
            m_KeptCount = m_KeptBytes = 0;
            m_KeptFromKey = false;
        } else if (m_KeptFromKey) {
            // A snapshot does not wait; a pane waiting for its turn keeps
            // the frame as part of its run.
            if (!grab && m_KeptCount > 0 && !TakeTurn()) {
                Keep(slot);
                return;
            }
            DecodeKept(!grab, false);
        } else {
            return;  // nothing decodable kept: wait for the next key frame
        }
        m_WasHidden = false;
        LeaveTurns();
    }
    const bool picture =
        m_Decoder.Decode(slot.data.get(), slot.byte_count) == VideoDecoder::DecodeResult::Picture;
    if (picture && grab) m_Grabber->TakePicture(m_Decoder);
    if (!shown) {
        KeepFromDecoder();
        return;
    }
    if (picture && m_Decoder.ConvertLast()) m_Target.Present(m_Decoder.LastPicture());
}

}  // namespace ovidra::session
