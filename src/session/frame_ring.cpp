#include "session/frame_ring.h"

#include "platform/log.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

namespace ovidra::session {
namespace {

spdlog::logger& SessionLog() {
    return platform::Log(platform::LogArea::Session);
}

}  // namespace

namespace {

// Checked before anything is touched, so a hostile header can neither write
// outside a slot nor disturb the ring's state.
bool PieceFits(const VideoHeader& header) {
    if (header.length > MAX_VIDEO_PAYLOAD_BYTES) return false;
    if (header.packet_count < 1) return false;
    if (header.packet_index < 0 || header.packet_index >= header.packet_count) return false;
    const std::size_t offset = static_cast<std::size_t>(header.packet_index) * VIDEO_PIECE_BYTES;
    return offset + header.length <= FRAME_BUFFER_BYTES;
}

}  // namespace

FrameList::FrameList(Transport transport) : m_Transport(transport) {}

bool FrameList::Allocate() {
    if (m_Allocated) return true;
    for (FrameSlot& slot : m_Slots) {
        // Not cleared: only the pages frames write to become resident, so a
        // slot costs what its frames use, not 300 KB.
        slot.data.reset(new (std::nothrow) std::uint8_t[FRAME_BUFFER_BYTES]);
        if (!slot.data) {
            Free();
            return false;
        }
    }
    m_Allocated = true;
    return true;
}

void FrameList::Free() {
    Reset();
    for (FrameSlot& slot : m_Slots) slot.data.reset();
    m_Allocated = false;
}

void FrameList::Reset() {
    for (FrameSlot& slot : m_Slots) {
        ClearSlot(slot, false);
        slot.timestamp = 0;
    }
    m_Count.store(0, std::memory_order_release);
    m_WriteIndex = 0;
    m_NoDealFrameSession = -1;
    m_WriteSlotEntered = false;
    m_ReadIndex = 0;
    m_PlayFrameSession = -1;
}

void FrameList::StartFrame(FrameSlot& slot, const VideoHeader& header) {
    slot.FrameSession = header.frame_session;
    slot.timestamp = header.timestamp;
    slot.key_frame = header.predicted ? 0 : 1;
    m_WriteSlotEntered = true;
    // Any frame that gets a slot ends the skipping after a full list; only a
    // key frame can get one while it lasts.
    m_NoDealFrameSession = -1;
    // Publishes the fields above to the consumer.
    m_Count.fetch_add(1, std::memory_order_release);
}

FrameSlot& FrameList::StartFrameInNextSlot(const VideoHeader& header) {
    m_WriteIndex = Next(m_WriteIndex);
    FrameSlot& slot = m_Slots[m_WriteIndex];
    StartFrame(slot, header);
    return slot;
}

VideoPacketResult FrameList::StorePiece(FrameSlot& slot, const VideoHeader& header,
                                        const std::uint8_t* payload, bool advance_when_complete) {
    // Repeated pieces count twice; the byte count handed to the decoder must
    // still lie within the buffer. A fresh slot always passes, so a refusal
    // here has changed nothing.
    if (slot.byte_count + header.length > FRAME_BUFFER_BYTES || slot.PacksNum == INT32_MAX) {
        return VideoPacketResult::Refused;
    }
    const std::size_t offset = static_cast<std::size_t>(header.packet_index) * VIDEO_PIECE_BYTES;
    std::memcpy(slot.data.get() + offset, payload, header.length);
    ++slot.PacksNum;
    slot.byte_count += header.length;
    if (slot.PacksNum != header.packet_count) return VideoPacketResult::Stored;
    slot.complete = 1;
    if (advance_when_complete) {
        m_WriteIndex = Next(m_WriteIndex);
        m_WriteSlotEntered = false;
    }
    return VideoPacketResult::StoredComplete;
}

VideoPacketResult FrameList::OnVideoPacket(const VideoHeader& header, const std::uint8_t* payload) {
    if (!m_Allocated) return VideoPacketResult::NoBuffers;
    if (header.length == 0) return VideoPacketResult::IgnoredEmpty;
    if (payload == nullptr || !PieceFits(header)) return VideoPacketResult::Refused;

    const bool tcp = m_Transport == Transport::Tcp;
    const std::uint32_t session = header.frame_session;
    FrameSlot* slot = &m_Slots[m_WriteIndex];

    const std::int32_t count = m_Count.load(std::memory_order_acquire);
    if (count >= (tcp ? TCP_FULL_COUNT : UDT_FULL_COUNT)) {
        // Only the frame being filled may still grow. A write index that has
        // moved past a finished frame points at a slot this side has not
        // entered, which may still be the consumer's: it is never touched.
        if (m_WriteSlotEntered && slot->FrameSession == session) {
            return StorePiece(*slot, header, payload, false);
        }
        if (tcp) m_NoDealFrameSession = static_cast<std::int32_t>(session);
        return VideoPacketResult::IgnoredListFull;
    }

    if (tcp) {
        if (static_cast<std::int32_t>(session) == m_NoDealFrameSession) {
            if (m_ConsoleLines) {
                SessionLog().debug("%%%%%%%===nNoDealFrameSession={},pTCPVideoHeader->FrameSession={}",
                                   m_NoDealFrameSession, static_cast<std::int32_t>(session));
            }
            return VideoPacketResult::IgnoredDroppedFrame;
        }
        if (header.predicted && m_NoDealFrameSession > 0) {
            return VideoPacketResult::IgnoredAwaitingKeyFrame;
        }
    }

    if (slot->PacksNum == 0) {
        StartFrame(*slot, header);
    } else if (slot->FrameSession != session) {
        slot = &StartFrameInNextSlot(header);
    }

    if (tcp && slot->PacksNum > header.packet_count) {
        if (m_ConsoleLines) {
            SessionLog().debug("TCPPacks={}, pFrame->PacksNum={} *****************",
                               header.packet_count, slot->PacksNum);
        }
        slot = &StartFrameInNextSlot(header);
    }
    return StorePiece(*slot, header, payload, true);
}

void FrameList::ClearSlot(FrameSlot& slot, bool keep_frame_session) {
    slot.PacksNum = 0;
    slot.complete = 0;
    slot.key_frame = 0;
    slot.byte_count = 0;
    if (!keep_frame_session) slot.FrameSession = 0;
}

PlayResult FrameList::PlayNext(FrameCallback on_frame) {
    if (m_Count.load(std::memory_order_acquire) <= 1) return PlayResult::Waiting;

    const bool tcp = m_Transport == Transport::Tcp;
    FrameSlot& slot = m_Slots[m_ReadIndex];
    const FrameSlot& next = m_Slots[Next(m_ReadIndex)];
    PlayResult result = PlayResult::Played;
    if (slot.complete == 0) {
        ClearSlot(slot, !tcp);
        m_PlayFrameSession = -1;
        result = PlayResult::DroppedIncomplete;
    } else if (slot.key_frame != 0) {
        if (m_ConsoleLines) SessionLog().debug("m_FrameList IIIII!");
        on_frame(slot);
        m_PlayFrameSession =
            static_cast<std::int32_t>(tcp ? next.FrameSession : slot.FrameSession + 1u);
        ClearSlot(slot, false);
    } else if (m_PlayFrameSession != static_cast<std::int32_t>(slot.FrameSession)) {
        ClearSlot(slot, false);
        m_PlayFrameSession = -1;
        result = PlayResult::DroppedOutOfOrder;
    } else {
        on_frame(slot);
        m_PlayFrameSession = static_cast<std::int32_t>(
            tcp ? next.FrameSession : static_cast<std::uint32_t>(m_PlayFrameSession) + 1u);
        ClearSlot(slot, false);
    }
    // Hands the cleared slot back to the producer.
    m_Count.fetch_sub(1, std::memory_order_release);
    m_ReadIndex = Next(m_ReadIndex);
    return result;
}

}  // namespace ovidra::session
