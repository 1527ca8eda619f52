// Reassembly of H.264 frames from the pieces of the video stream into a ring
// of 32 frame slots, and the frame timer's side that hands whole frames on.
//
// Threads: one producer (the receive thread: OnVideoPacket) and one consumer
// (the frame timer: PlayNext). `count` is the only field both change; it is
// the hand-over:
//  - the producer owns the write index, nNoDealFrameSession and the slot at
//    the write index. It writes a slot's FrameSession, time stamp and key
//    flag before the release increment of count that enters the frame, and
//    finishes every write to a slot before the increment that enters the
//    next one;
//  - the consumer owns the read index and PlayFrameSession. Having acquired
//    count >= 2, it may read and clear the slot at the read index (which the
//    producer has left for good) and read the FrameSession of the slot after
//    it (written before it was entered, never changed while entered). Its
//    clears come before its release decrement, so a slot is empty again by
//    the time the producer can reach it.
// Neither side allocates: the 32 buffers are made once by Allocate().
//
// Where the receive loop's rules leave room:
//  - a piece whose header cannot fit a slot is refused before anything is
//    touched (see OnVideoPacket);
//  - while the list is full, a piece is stored only into the frame this side
//    is filling; once its write index has moved past a finished frame it can
//    point at a slot the consumer still holds (UDT, count 32);
//  - after a frame was dropped from a full TCP list, any frame that gets a
//    slot again (which only a key frame can while P pieces are skipped) ends
//    the skipping, whether it starts in an empty slot or in the next one.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "session/packet.h"

namespace ovidra::session {

inline constexpr std::size_t FRAME_SLOT_COUNT = 32;
inline constexpr std::size_t FRAME_BUFFER_BYTES = 307200;

struct FrameSlot {
    std::uint32_t FrameSession = 0;
    std::int32_t PacksNum = 0;  // pieces received so far, duplicates included
    std::int32_t complete = 0;
    std::int32_t key_frame = 0;
    std::uint32_t byte_count = 0;
    std::uint32_t timestamp = 0;
    std::unique_ptr<std::uint8_t[]> data;  // FRAME_BUFFER_BYTES
};

enum class VideoPacketResult {
    Stored,                   // piece copied into its slot
    StoredComplete,           // ... and it was the frame's last missing piece
    IgnoredEmpty,             // length 0
    IgnoredListFull,          // the list is full and the piece is not the current frame's
    IgnoredDroppedFrame,      // TCP: a frame dropped while the list was full
    IgnoredAwaitingKeyFrame,  // TCP: P-frame piece after such a drop
    Refused,                  // header values that do not fit a slot; nothing touched
    NoBuffers,                // Allocate() has not succeeded
};

enum class PlayResult {
    Waiting,            // fewer than two frames entered: nothing done
    Played,             // a whole frame went to the callback
    DroppedIncomplete,  // the oldest frame missed pieces: dropped, wait for a key frame
    DroppedOutOfOrder,  // a P frame that is not the expected one: dropped
};

// A non-owning reference to a callable taking `const FrameSlot&` (like a
// function_ref): no allocation, valid while the callable lives.
class FrameCallback {
public:
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FrameCallback> &&
             std::is_invocable_v<F&, const FrameSlot&>) FrameCallback(F&& fn)
    noexcept  // NOLINT: implicit on purpose
        : m_Context(const_cast<void*>(static_cast<const void*>(std::addressof(fn)))),
          m_Call(&Invoke<std::remove_reference_t<F>>) {}

    void operator()(const FrameSlot& slot) const { m_Call(m_Context, slot); }

private:
    template <class F>
    static void Invoke(void* context, const FrameSlot& slot) {
        (*static_cast<F*>(context))(slot);
    }

    void* m_Context;
    void (*m_Call)(void*, const FrameSlot&);
};

class FrameList {
public:
    // The list counts as full from this many entered frames on.
    static constexpr std::int32_t TCP_FULL_COUNT = 31;
    static constexpr std::int32_t UDT_FULL_COUNT = 32;

    explicit FrameList(Transport transport);
    FrameList(const FrameList&) = delete;
    FrameList& operator=(const FrameList&) = delete;

    // Makes the 32 zeroed buffers (once; later calls keep them). False when
    // memory is short: the session cannot start.
    bool Allocate();
    bool IsAllocated() const { return m_Allocated; }
    // Frees the buffers; both threads must have stopped.
    void Free();
    // Back to the state before the first packet, buffers kept; both threads
    // must have stopped.
    void Reset();
    // Writes the receive loop's and the timer's console lines to stderr.
    // Set before the threads start.
    void EnableConsoleLines(bool on) { m_ConsoleLines = on; }

    // Producer. `payload` holds header.length bytes. Refused before anything
    // is written: length over MAX_VIDEO_PAYLOAD_BYTES, a packet count below
    // 1, an index outside 0..count-1, a piece reaching past
    // FRAME_BUFFER_BYTES at index × VIDEO_PIECE_BYTES, or one that would take
    // the frame's byte count past FRAME_BUFFER_BYTES (repeated pieces), so a
    // handed-on byte count never exceeds the buffer.
    VideoPacketResult OnVideoPacket(const VideoHeader& header, const std::uint8_t* payload);

    // Consumer, once per frame interval. The callback runs on this thread and
    // must not keep the slot.
    PlayResult PlayNext(FrameCallback on_frame);

    Transport GetTransport() const { return m_Transport; }
    // Any thread; a snapshot.
    std::int32_t Count() const { return m_Count.load(std::memory_order_acquire); }

    // The following are for a list at rest (tests, diagnostics after the
    // threads stopped).
    std::size_t WriteIndex() const { return m_WriteIndex; }
    std::size_t ReadIndex() const { return m_ReadIndex; }
    std::int32_t PlayFrameSession() const { return m_PlayFrameSession; }
    std::int32_t NoDealFrameSession() const { return m_NoDealFrameSession; }
    const FrameSlot& Slot(std::size_t index) const { return m_Slots[index % FRAME_SLOT_COUNT]; }

private:
    static std::size_t Next(std::size_t index) { return (index + 1) % FRAME_SLOT_COUNT; }

    void StartFrame(FrameSlot& slot, const VideoHeader& header);
    FrameSlot& StartFrameInNextSlot(const VideoHeader& header);
    VideoPacketResult StorePiece(FrameSlot& slot, const VideoHeader& header,
                                 const std::uint8_t* payload, bool advance_when_complete);
    void ClearSlot(FrameSlot& slot, bool keep_frame_session);

    const Transport m_Transport;
    bool m_Allocated = false;
    bool m_ConsoleLines = false;
    std::array<FrameSlot, FRAME_SLOT_COUNT> m_Slots;
    std::atomic<std::int32_t> m_Count{0};

    // Producer side.
    std::size_t m_WriteIndex = 0;
    std::int32_t m_NoDealFrameSession = -1;
    // The slot at the write index holds a frame this side entered and has
    // not moved past yet.
    bool m_WriteSlotEntered = false;

    // Consumer side.
    std::size_t m_ReadIndex = 0;
    std::int32_t m_PlayFrameSession = -1;
};

}  // namespace ovidra::session
