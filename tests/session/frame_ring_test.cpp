// Reassembly of frames from pieces and the frame timer's hand-over, over TCP
// and UDT, including the hostile headers a camera could send.
#include "session/frame_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace ovidra::session {
namespace {

// Each test that loops over these runs the same feeds against both transports, whose rules differ
// on ordering, full lists and cleared slots.
constexpr Transport kTransports[] = {Transport::Tcp, Transport::Udt};

// Gives SCOPED_TRACE a label, so a failure names the transport it came from.
const char* Name(Transport transport) {
    return transport == Transport::Tcp ? "TCP" : "UDT";
}

// No two frames (and no two positions of one frame) share a byte pattern, so
// a piece stored at the wrong place or taken from the wrong frame shows.
std::uint8_t FrameByte(std::uint32_t session, std::size_t offset) {
    // The sum is cut to its low eight bits. offset*7 alone would repeat every 256 bytes, since
    // 7×256 is a multiple of 256. The (offset>>8)*3 term shifts each 256-byte block, so offsets 0
    // and 256 of frame 1 give 132 and 135 rather than the same byte.
    return static_cast<std::uint8_t>(session * 131u + offset * 7u + (offset >> 8) * 3u + 1u);
}

// Reference content of a whole frame. FramePieces cuts it into pieces, and played bytes are
// compared against it byte for byte.
std::vector<std::uint8_t> FrameBytes(std::uint32_t session, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = FrameByte(session, i);
    return bytes;
}

struct Piece {
    VideoHeader header;
    std::vector<std::uint8_t> payload;
};

// Cuts a frame into ceil(size / VIDEO_PIECE_BYTES) pieces that share session, kind, count and a
// timestamp of session×40, each with its own index. With the 1375-byte piece size that the refusal
// test's byte counts imply, 3000 bytes give pieces of 1375, 1375 and 250 bytes, and 1000 bytes
// give one piece.
std::vector<Piece> FramePieces(std::uint32_t session, bool predicted, std::size_t size) {
    const std::vector<std::uint8_t> bytes = FrameBytes(session, size);
    const std::size_t count = (size + VIDEO_PIECE_BYTES - 1) / VIDEO_PIECE_BYTES;
    std::vector<Piece> pieces;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = i * VIDEO_PIECE_BYTES;
        // Only the last piece can be short. size - at cannot wrap, because at < size for every i <
        // count; a size of 0 gives no pieces.
        const std::size_t length = std::min(VIDEO_PIECE_BYTES, size - at);
        Piece piece;
        piece.header.length = static_cast<std::uint16_t>(length);
        piece.header.predicted = predicted;
        piece.header.frame_session = session;
        piece.header.timestamp = session * 40u;
        // Count and index are narrowed to std::int16_t; the refusal test sets negative and extreme
        // values of these directly.
        piece.header.packet_count = static_cast<std::int16_t>(count);
        piece.header.packet_index = static_cast<std::int16_t>(i);
        piece.payload.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                             bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

// Only the pointer is passed, so the header's length, not the vector's size, decides how many
// bytes the list reads.
VideoPacketResult Feed(FrameList& list, const Piece& piece) {
    return list.OnVideoPacket(piece.header, piece.payload.data());
}

// Feeds a whole frame in order; every piece must be taken.
void FeedFrame(FrameList& list, std::uint32_t session, bool predicted, std::size_t size = 1000) {
    // Every piece but the last must be Stored and the last StoredComplete, so a refused, ignored
    // or early-finished frame fails here. The ASSERT inside this void helper returns only from the
    // helper; the calling test carries on.
    const std::vector<Piece> pieces = FramePieces(session, predicted, size);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const VideoPacketResult expected =
            i + 1 == pieces.size() ? VideoPacketResult::StoredComplete : VideoPacketResult::Stored;
        ASSERT_EQ(Feed(list, pieces[i]), expected) << "frame " << session << " piece " << i;
    }
}

// What one tick handed on, copied out before the list empties the slot.
struct PlayedFrame {
    std::uint32_t session;
    bool key;
    std::uint32_t timestamp;
    std::vector<std::uint8_t> bytes;
};

// Copies what the timer hands on (the test may allocate; the list may not).
struct Player {
    std::vector<PlayedFrame> frames;
    // Copies just byte_count bytes from the slot being played; afterwards the played slot reads
    // zero bytes again, as the first play test checks.
    PlayResult Tick(FrameList& list) {
        return list.PlayNext([this](const FrameSlot& slot) {
            frames.push_back(
                {slot.FrameSession, slot.key_frame != 0, slot.timestamp,
                 std::vector<std::uint8_t>(slot.data.get(), slot.data.get() + slot.byte_count)});
        });
    }
    // Sessions in the order they were played, compared with each case's expected list.
    std::vector<std::uint32_t> Sessions() const {
        std::vector<std::uint32_t> out;
        for (const PlayedFrame& f : frames) out.push_back(f.session);
        return out;
    }
};

// EXPECT, not ASSERT, because gtest's fatal assertions need a void function. A failed Allocate is
// reported, the list is still returned, and feeds on it then give NoBuffers.
std::unique_ptr<FrameList> MakeList(Transport transport) {
    auto list = std::make_unique<FrameList>(transport);
    EXPECT_TRUE(list->Allocate());
    return list;
}

// A lone complete frame is never played: each tick plays the older of two frames. After frame 1
// plays, the read index steps to slot 1 and PlayFrameSession reads 2.
TEST(FrameRingPlay, CountOneWaitsAndCountTwoPlaysTheOlderFrame) {
    for (Transport transport : kTransports) {
        SCOPED_TRACE(Name(transport));
        auto list = MakeList(transport);
        Player player;
        // Three pieces of a key frame, so the byte comparison below also covers reassembly.
        FeedFrame(*list, 1, false, 3000);
        EXPECT_EQ(list->Count(), 1);
        EXPECT_EQ(player.Tick(*list), PlayResult::Waiting);
        EXPECT_TRUE(player.frames.empty());
        EXPECT_EQ(list->Count(), 1);

        FeedFrame(*list, 2, true, 2000);
        EXPECT_EQ(list->Count(), 2);
        EXPECT_EQ(player.Tick(*list), PlayResult::Played);
        ASSERT_EQ(player.frames.size(), 1u);
        EXPECT_EQ(player.frames[0].session, 1u);
        EXPECT_TRUE(player.frames[0].key);
        // Session 1 × 40, the timestamp that FramePieces writes.
        EXPECT_EQ(player.frames[0].timestamp, 40u);
        EXPECT_EQ(player.frames[0].bytes, FrameBytes(1, 3000));
        EXPECT_EQ(list->Count(), 1);
        EXPECT_EQ(list->ReadIndex(), 1u);
        EXPECT_EQ(list->PlayFrameSession(), 2);

        // The played slot is empty again; the newer frame waits for a third.
        EXPECT_EQ(list->Slot(0).PacksNum, 0);
        EXPECT_EQ(list->Slot(0).complete, 0);
        EXPECT_EQ(list->Slot(0).byte_count, 0u);
        EXPECT_EQ(list->Slot(0).FrameSession, 0u);
        // Frame 2 is now alone, so it waits just as frame 1 did.
        EXPECT_EQ(player.Tick(*list), PlayResult::Waiting);
        EXPECT_EQ(player.frames.size(), 1u);
    }
}

// A piece's place comes from its index, not from when it arrives. Orders that begin with the short
// last piece must still give the exact bytes.
TEST(FrameRingReassembly, PiecesInAnyOrderGiveTheExactFrame) {
    // Five pieces, the last one short.
    const std::size_t size = 4 * VIDEO_PIECE_BYTES + 100;
    const std::vector<std::vector<int>> orders = {
        {0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}, {2, 4, 0, 3, 1}, {4, 0, 3, 1, 2}, {1, 3, 0, 4, 2}};
    for (Transport transport : kTransports) {
        auto list = MakeList(transport);
        for (const std::vector<int>& order : orders) {
            SCOPED_TRACE(::testing::Message() << Name(transport) << " order " << order[0]
                                              << order[1] << order[2] << order[3] << order[4]);
            // Reset empties the list, so each order starts in slot 0 and the WriteIndex check
            // below holds.
            list->Reset();
            const std::vector<Piece> pieces = FramePieces(10, false, size);
            ASSERT_EQ(pieces.size(), 5u);
            for (std::size_t i = 0; i < order.size(); ++i) {
                EXPECT_EQ(Feed(*list, pieces[static_cast<std::size_t>(order[i])]),
                          i + 1 == order.size() ? VideoPacketResult::StoredComplete
                                                : VideoPacketResult::Stored);
            }
            // Completing frame 10 in slot 0 moves the write index to slot 1; a full list does not
            // move it, as the full-list tests show.
            EXPECT_EQ(list->WriteIndex(), 1u);
            // Frame 10 will only play once a newer frame exists.
            FeedFrame(*list, 11, true, 500);
            Player player;
            EXPECT_EQ(player.Tick(*list), PlayResult::Played);
            ASSERT_EQ(player.frames.size(), 1u);
            EXPECT_EQ(player.frames[0].bytes, FrameBytes(10, size));
        }
    }
}

// The expected result of each tick in turn, and the sessions actually played.
struct SequenceCase {
    Transport transport;
    std::vector<PlayResult> ticks;
    std::vector<std::uint32_t> played;
};

// Every played frame is checked against the 1000-byte pattern, so only frames fed at FeedFrame's
// default size may be played in these cases.
void RunTicks(FrameList& list, const SequenceCase& c) {
    Player player;
    for (std::size_t i = 0; i < c.ticks.size(); ++i) {
        EXPECT_EQ(player.Tick(list), c.ticks[i]) << "tick " << i;
    }
    EXPECT_EQ(player.Sessions(), c.played);
    for (const PlayedFrame& frame : player.frames) {
        EXPECT_EQ(frame.bytes, FrameBytes(frame.session, 1000)) << "frame " << frame.session;
    }
}

// Ticks: 1 plays, 2 is dropped as incomplete, P frames 3 and 4 are dropped as out of order after
// the broken chain, key frame 5 and then 6 play, and 7 waits as the newest. Both transports give
// this sequence.
TEST(FrameRingPlay, IncompleteFrameIsDroppedAndPFramesWaitForAKeyFrame) {
    using R = PlayResult;
    const SequenceCase cases[] = {
        {Transport::Tcp,
         {R::Played, R::DroppedIncomplete, R::DroppedOutOfOrder, R::DroppedOutOfOrder, R::Played,
          R::Played, R::Waiting},
         {1, 5, 6}},
        {Transport::Udt,
         {R::Played, R::DroppedIncomplete, R::DroppedOutOfOrder, R::DroppedOutOfOrder, R::Played,
          R::Played, R::Waiting},
         {1, 5, 6}},
    };
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(Name(c.transport));
        auto list = MakeList(c.transport);
        FeedFrame(*list, 1, false);
        // Frame 2 loses its middle piece.
        const std::vector<Piece> lossy = FramePieces(2, true, 3000);
        // Pieces 0 and 2 of three leave frame 2 Stored and never complete.
        EXPECT_EQ(Feed(*list, lossy[0]), VideoPacketResult::Stored);
        EXPECT_EQ(Feed(*list, lossy[2]), VideoPacketResult::Stored);
        // Frame 5 is the only key frame among 3 to 7.
        for (std::uint32_t s = 3; s <= 7; ++s) FeedFrame(*list, s, s != 5);
        // Seven, because the incomplete frame 2 holds a slot as well.
        EXPECT_EQ(list->Count(), 7);
        RunTicks(*list, c);
        // The emptied slot: UDT keeps the dropped frame's number in it.
        EXPECT_EQ(list->Slot(1).PacksNum, 0);
        EXPECT_EQ(list->Slot(1).complete, 0);
        EXPECT_EQ(list->Slot(1).byte_count, 0u);
        // UDT leaves 2 in the emptied slot's FrameSession, while TCP sets it to zero. Packs,
        // completion and byte count are cleared on both.
        EXPECT_EQ(list->Slot(1).FrameSession, c.transport == Transport::Udt ? 2u : 0u);
        EXPECT_EQ(list->PlayFrameSession(), 7);
    }
}

TEST(FrameRingPlay, PFrameThatIsNotTheExpectedOneIsDiscarded) {
    // Frame 2 never arrives. TCP expects whatever frame follows in the ring;
    // UDT expects the next number.
    using R = PlayResult;
    // With frame 2 missing, TCP plays 1, 3, 4 and 5. UDT plays 1, drops 3 and 4 as out of order,
    // and resumes at key frame 5. Frame 6 waits on both.
    const SequenceCase cases[] = {
        {Transport::Tcp, {R::Played, R::Played, R::Played, R::Played, R::Waiting}, {1, 3, 4, 5}},
        {Transport::Udt,
         {R::Played, R::DroppedOutOfOrder, R::DroppedOutOfOrder, R::Played, R::Waiting},
         {1, 5}},
    };
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(Name(c.transport));
        auto list = MakeList(c.transport);
        FeedFrame(*list, 1, false);
        FeedFrame(*list, 3, true);
        FeedFrame(*list, 4, true);
        FeedFrame(*list, 5, false);
        FeedFrame(*list, 6, true);
        RunTicks(*list, c);
    }
}

// Key frame 1 gets only its first piece, so it is dropped as incomplete. P frames 2 and 3 are
// dropped as out of order, key frame 4 plays, and 5 waits.
TEST(FrameRingPlay, PFrameAfterADroppedKeyFrameIsDiscardedOverTcp) {
    auto list = MakeList(Transport::Tcp);
    const std::vector<Piece> key = FramePieces(1, false, 3000);
    EXPECT_EQ(Feed(*list, key[0]), VideoPacketResult::Stored);
    FeedFrame(*list, 2, true);
    FeedFrame(*list, 3, true);
    FeedFrame(*list, 4, false);
    FeedFrame(*list, 5, true);
    const SequenceCase c{Transport::Tcp,
                         {PlayResult::DroppedIncomplete, PlayResult::DroppedOutOfOrder,
                          PlayResult::DroppedOutOfOrder, PlayResult::Played, PlayResult::Waiting},
                         {4}};
    RunTicks(*list, c);
}

// Enters frames 1..n, one piece each, all key frames.
void FillWithSmallFrames(FrameList& list, std::uint32_t n) {
    // 100 bytes is a single piece, so each frame completes on its only packet.
    for (std::uint32_t s = 1; s <= n; ++s) FeedFrame(list, s, false, 100);
}

// Frames 1 to 30 fill slots 0 to 29 and the growing frame 31 takes slot 30: TCP is full at 31, one
// short of what UDT holds. A new frame met by a full list is dropped and its number kept, so its
// later pieces stay out even once there is room. P frames are refused too until a key frame clears
// the number to -1.
TEST(FrameRingFull, TcpListOf31KeepsOnlyTheCurrentFrameAndSkipsTheDroppedOne) {
    auto list = MakeList(Transport::Tcp);
    FillWithSmallFrames(*list, 30);
    EXPECT_EQ(list->Count(), 30);
    const std::vector<Piece> current = FramePieces(31, false, 3000);
    EXPECT_EQ(Feed(*list, current[0]), VideoPacketResult::Stored);
    EXPECT_EQ(list->Count(), 31);
    EXPECT_EQ(list->WriteIndex(), 30u);

    // Full: the current frame still grows, a new one is dropped and remembered.
    EXPECT_EQ(Feed(*list, current[1]), VideoPacketResult::Stored);
    const std::vector<Piece> dropped = FramePieces(32, false, 2000);
    EXPECT_EQ(Feed(*list, dropped[0]), VideoPacketResult::IgnoredListFull);
    EXPECT_EQ(list->NoDealFrameSession(), 32);
    // The refused frame leaves slot 31 untouched.
    EXPECT_EQ(list->Slot(31).PacksNum, 0);
    EXPECT_EQ(Feed(*list, current[2]), VideoPacketResult::StoredComplete);
    // Frame 31 completes in slot 30, yet the write index stays on it.
    EXPECT_EQ(list->WriteIndex(), 30u);  // a full list does not move on
    EXPECT_EQ(list->Slot(30).complete, 1);
    EXPECT_EQ(list->Count(), 31);

    Player player;
    // Frame 1 plays and frees slot 0, so the count drops to 30.
    EXPECT_EQ(player.Tick(*list), PlayResult::Played);
    EXPECT_EQ(list->Count(), 30);

    // Room again, but the dropped frame and P frames stay out ...
    EXPECT_EQ(Feed(*list, dropped[1]), VideoPacketResult::IgnoredDroppedFrame);
    // Frame 33 is a P frame, refused while the list waits for a key frame after the drop.
    EXPECT_EQ(Feed(*list, FramePieces(33, true, 100)[0]),
              VideoPacketResult::IgnoredAwaitingKeyFrame);
    EXPECT_EQ(list->Count(), 30);
    // ... until a key frame starts the next slot.
    FeedFrame(*list, 34, false, 100);
    EXPECT_EQ(list->NoDealFrameSession(), -1);
    EXPECT_EQ(list->Slot(31).FrameSession, 34u);
    EXPECT_EQ(list->Count(), 31);
    // Key frame 34 completes in slot 31, so the write index wraps from 31 to 0, the slot that
    // frame 1 freed.
    EXPECT_EQ(list->WriteIndex(), 0u);

    EXPECT_EQ(player.Tick(*list), PlayResult::Played);
    // Key frame 34 restarted the chain, so P frame 35 is taken into slot 0.
    FeedFrame(*list, 35, true, 100);
    EXPECT_EQ(list->Slot(0).FrameSession, 35u);
    EXPECT_EQ(list->Count(), 31);
    EXPECT_EQ(player.Sessions(), (std::vector<std::uint32_t>{1, 2}));
}

// UDT takes a 32nd frame where TCP would refuse it, and keeps no number for a frame it turns away:
// frame 33, refused at first, is later taken whole. Once the ring is full again, the write index
// rests on the slot the timer plays next.
TEST(FrameRingFull, UdtListIsFullAt32AndNeverTouchesTheSlotBeingPlayed) {
    auto list = MakeList(Transport::Udt);
    FillWithSmallFrames(*list, 31);
    EXPECT_EQ(list->Count(), 31);
    // TCP would drop here; UDT takes a 32nd frame.
    const std::vector<Piece> last = FramePieces(32, false, 2000);
    EXPECT_EQ(Feed(*list, last[0]), VideoPacketResult::Stored);
    EXPECT_EQ(list->Count(), 32);
    // This refusal leaves NoDealFrameSession at -1, unlike TCP.
    EXPECT_EQ(Feed(*list, FramePieces(33, false, 100)[0]), VideoPacketResult::IgnoredListFull);
    EXPECT_EQ(list->NoDealFrameSession(), -1);
    EXPECT_EQ(Feed(*list, last[1]), VideoPacketResult::StoredComplete);
    EXPECT_EQ(list->WriteIndex(), 31u);

    Player player;
    EXPECT_EQ(player.Tick(*list), PlayResult::Played);
    FeedFrame(*list, 33, false, 100);
    EXPECT_EQ(list->Slot(0).FrameSession, 33u);
    EXPECT_EQ(list->Count(), 32);
    // The write index now rests on the frame the timer plays next.
    EXPECT_EQ(list->WriteIndex(), list->ReadIndex());
    // Frame 33 completed in slot 0, which moved the write index to slot 1, where frame 2 waits to
    // play.
    EXPECT_EQ(Feed(*list, FramePieces(34, false, 100)[0]), VideoPacketResult::IgnoredListFull);
    // Not even a repeated piece of that very frame goes in.
    EXPECT_EQ(Feed(*list, FramePieces(2, false, 100)[0]), VideoPacketResult::IgnoredListFull);
    EXPECT_EQ(list->Slot(1).FrameSession, 2u);
    EXPECT_EQ(list->Slot(1).PacksNum, 1);
    EXPECT_EQ(list->Slot(1).byte_count, 100u);

    // Frame 2 plays and frees slot 1, where frame 34 then goes.
    EXPECT_EQ(player.Tick(*list), PlayResult::Played);
    FeedFrame(*list, 34, false, 100);
    EXPECT_EQ(list->Slot(1).FrameSession, 34u);
    EXPECT_EQ(player.Sessions(), (std::vector<std::uint32_t>{1, 2}));
    for (const PlayedFrame& frame : player.frames) {
        EXPECT_EQ(frame.bytes, FrameBytes(frame.session, 100));
    }
}

// On a full TCP list the last frame keeps taking pieces even after it completes: a repeat of piece
// 1 raises its packs to 3, over a count of 2. Once a tick frees room, piece 0 of the same session
// opens slot 31 as a new frame, and slot 30 keeps its three packs.
TEST(FrameRingReassembly, DuplicatedPieceBeyondThePacketCountStartsTheFrameAgainOverTcp) {
    auto list = MakeList(Transport::Tcp);
    FillWithSmallFrames(*list, 30);
    const std::vector<Piece> pieces = FramePieces(31, false, 2000);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(Feed(*list, pieces[0]), VideoPacketResult::Stored);
    // A 2000-byte frame arrives as two pieces.
    EXPECT_EQ(Feed(*list, pieces[1]), VideoPacketResult::StoredComplete);
    // The list is full, so a repeated piece still lands in the finished frame.
    EXPECT_EQ(Feed(*list, pieces[1]), VideoPacketResult::Stored);
    EXPECT_EQ(list->Slot(30).PacksNum, 3);

    Player player;
    EXPECT_EQ(player.Tick(*list), PlayResult::Played);
    EXPECT_EQ(list->Count(), 30);
    EXPECT_EQ(Feed(*list, pieces[0]), VideoPacketResult::Stored);
    EXPECT_EQ(list->WriteIndex(), 31u);
    EXPECT_EQ(list->Count(), 31);
    EXPECT_EQ(list->Slot(31).FrameSession, 31u);
    EXPECT_EQ(list->Slot(31).PacksNum, 1);
    EXPECT_EQ(list->Slot(31).byte_count, pieces[0].header.length);
    EXPECT_EQ(list->Slot(30).PacksNum, 3);
}

// After two pieces of a three-piece frame 7, a copy of piece 0 claims a count of 1. TCP takes it
// as a new one-piece frame 7 in slot 1, complete at once, and moves the write index to 2. UDT adds
// it to slot 0 as a third piece, which stays incomplete with the write index at 0.
TEST(FrameRingReassembly, PacketCountBelowThePiecesSoFarMovesToTheNextSlotOnlyOverTcp) {
    for (Transport transport : kTransports) {
        SCOPED_TRACE(Name(transport));
        auto list = MakeList(transport);
        std::vector<Piece> pieces = FramePieces(7, false, 3000);
        EXPECT_EQ(Feed(*list, pieces[0]), VideoPacketResult::Stored);
        EXPECT_EQ(Feed(*list, pieces[1]), VideoPacketResult::Stored);
        // A copy of piece 0, so session, index and payload match; only the count changes.
        Piece shrunk = pieces[0];
        shrunk.header.packet_count = 1;
        if (transport == Transport::Tcp) {
            EXPECT_EQ(Feed(*list, shrunk), VideoPacketResult::StoredComplete);
            EXPECT_EQ(list->Count(), 2);
            EXPECT_EQ(list->Slot(1).FrameSession, 7u);
            EXPECT_EQ(list->Slot(1).complete, 1);
            EXPECT_EQ(list->Slot(0).PacksNum, 2);
            EXPECT_EQ(list->WriteIndex(), 2u);
        } else {
            EXPECT_EQ(Feed(*list, shrunk), VideoPacketResult::Stored);
            EXPECT_EQ(list->Count(), 1);
            EXPECT_EQ(list->Slot(0).PacksNum, 3);
            EXPECT_EQ(list->WriteIndex(), 0u);
        }
    }
}

// Everything a refused piece could have disturbed.
struct Snapshot {
    struct SlotCopy {
        std::uint32_t session;
        std::int32_t packs, complete, key;
        std::uint32_t bytes, timestamp;
        std::vector<std::uint8_t> data;
        // Defaulted equality compares every field, the data vector included.
        bool operator==(const SlotCopy&) const = default;
    };
    std::vector<SlotCopy> slots;
    std::int32_t count, play, no_deal;
    std::size_t write, read;
    bool operator==(const Snapshot&) const = default;
};

// Copies each slot's whole FRAME_BUFFER_BYTES, not just byte_count, so a refused piece that wrote
// anywhere in a buffer would make the snapshots differ.
Snapshot Take(const FrameList& list) {
    Snapshot s;
    for (std::size_t i = 0; i < FRAME_SLOT_COUNT; ++i) {
        const FrameSlot& slot = list.Slot(i);
        s.slots.push_back(
            {slot.FrameSession, slot.PacksNum, slot.complete, slot.key_frame, slot.byte_count,
             slot.timestamp,
             std::vector<std::uint8_t>(slot.data.get(), slot.data.get() + FRAME_BUFFER_BYTES)});
    }
    s.count = list.Count();
    s.play = list.PlayFrameSession();
    s.no_deal = list.NoDealFrameSession();
    s.write = list.WriteIndex();
    s.read = list.ReadIndex();
    return s;
}

// With 1375-byte pieces, index 223 starts at 306625. A 576-byte piece there would end at 307201,
// one past the slot, while the 575-byte edge piece below ends exactly on byte 307200.
TEST(FrameRingReassembly, PiecesThatCannotFitASlotAreRefusedAndChangeNothing) {
    struct Case {
        const char* what;
        std::uint16_t length;
        std::int16_t count;
        std::int16_t index;
        bool null_payload;
    };
    const Case cases[] = {
        {"payload over the receive buffer", 2024, 3, 0, false},
        {"largest 16-bit payload", 65535, 3, 0, false},
        {"packet count 0", 100, 0, 0, false},
        {"negative packet count", 100, -1, 0, false},
        {"negative index", 100, 3, -1, false},
        {"index equal to the count", 100, 3, 3, false},
        {"one byte past the slot", 576, 224, 223, false},
        {"index far past the slot", 1, 300, 299, false},
        {"largest index", 1375, 32767, 32766, false},
        {"no payload", 100, 3, 1, true},
    };
    // Every claimed length, up to 65535, stays inside this vector, so a refusal must come from the
    // list's own checks.
    const std::vector<std::uint8_t> payload(65535, 0xAB);
    for (Transport transport : kTransports) {
        SCOPED_TRACE(Name(transport));
        auto list = MakeList(transport);
        // A finished frame 1 and a partial frame 2 give the refused pieces a complete slot and a
        // slot under assembly to disturb.
        FeedFrame(*list, 1, false, 3000);
        const std::vector<Piece> partial = FramePieces(2, true, 3000);
        EXPECT_EQ(Feed(*list, partial[0]), VideoPacketResult::Stored);
        const Snapshot before = Take(*list);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // Both the current frame and a new one.
            for (std::uint32_t session : {2u, 9u}) {
                VideoHeader header;
                header.length = c.length;
                header.predicted = true;
                header.frame_session = session;
                header.packet_count = c.count;
                header.packet_index = c.index;
                EXPECT_EQ(list->OnVideoPacket(header, c.null_payload ? nullptr : payload.data()),
                          VideoPacketResult::Refused);
            }
        }
        // No length is set on this header, and the list answers IgnoredEmpty, not Refused.
        VideoHeader empty;
        empty.frame_session = 9;
        empty.packet_count = 1;
        EXPECT_EQ(list->OnVideoPacket(empty, payload.data()), VideoPacketResult::IgnoredEmpty);
        // One comparison covers every refused case on both sessions, plus the empty piece.
        EXPECT_TRUE(Take(*list) == before);

        // The last byte of the slot is still reachable.
        VideoHeader edge;
        edge.length = 575;
        edge.frame_session = 2;
        edge.predicted = true;
        edge.packet_count = 224;
        edge.packet_index = 223;
        EXPECT_EQ(list->OnVideoPacket(edge, payload.data()), VideoPacketResult::Stored);
        EXPECT_EQ(list->Slot(1).data[FRAME_BUFFER_BYTES - 1], 0xAB);
        EXPECT_EQ(list->Slot(1).data[223 * VIDEO_PIECE_BYTES], 0xAB);
        // 1375 bytes from partial[0] plus the 575 just stored.
        EXPECT_EQ(list->Slot(1).byte_count, 1375u + 575u);
    }
}

// One unchanged header is fed again and again, so each copy adds 2023 bytes to the same slot. A
// 152nd copy would reach 307496, past the 307200-byte buffer; after the refusal, a 1000-byte piece
// gives 306473 and still fits.
TEST(FrameRingReassembly, RepeatedPiecesCannotTakeTheByteCountPastTheBuffer) {
    // 151 copies of a 2023-byte piece fit (305 473 bytes), the 152nd would not.
    const std::vector<std::uint8_t> payload(MAX_VIDEO_PAYLOAD_BYTES, 0x5C);
    for (Transport transport : kTransports) {
        SCOPED_TRACE(Name(transport));
        auto list = MakeList(transport);
        VideoHeader header;
        header.length = MAX_VIDEO_PAYLOAD_BYTES;
        header.frame_session = 3;
        // A count of 250 keeps the frame from completing, so all 151 copies go into the same slot.
        header.packet_count = 250;
        for (int i = 0; i < 151; ++i) {
            ASSERT_EQ(list->OnVideoPacket(header, payload.data()), VideoPacketResult::Stored);
        }
        const Snapshot before = Take(*list);
        EXPECT_EQ(list->OnVideoPacket(header, payload.data()), VideoPacketResult::Refused);
        EXPECT_TRUE(Take(*list) == before);
        EXPECT_EQ(list->Slot(0).byte_count, 151u * MAX_VIDEO_PAYLOAD_BYTES);
        // A short piece still fits.
        header.length = 1000;
        EXPECT_EQ(list->OnVideoPacket(header, payload.data()), VideoPacketResult::Stored);
        EXPECT_LE(list->Slot(0).byte_count, FRAME_BUFFER_BYTES);
    }
}

// Before Allocate the list has no buffers: feeds return NoBuffers, and a tick reports Waiting
// without calling back. Free returns the list to that state with a count of 0.
TEST(FrameRingReassembly, NothingIsStoredBeforeTheBuffersExist) {
    FrameList list(Transport::Tcp);
    const std::vector<Piece> pieces = FramePieces(1, false, 100);
    EXPECT_EQ(Feed(list, pieces[0]), VideoPacketResult::NoBuffers);
    EXPECT_EQ(list.Count(), 0);
    Player player;
    EXPECT_EQ(player.Tick(list), PlayResult::Waiting);
    ASSERT_TRUE(list.Allocate());
    EXPECT_EQ(Feed(list, pieces[0]), VideoPacketResult::StoredComplete);
    list.Free();
    EXPECT_FALSE(list.IsAllocated());
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(Feed(list, pieces[0]), VideoPacketResult::NoBuffers);
}

// Sizes run from 1 to 9000 bytes, so one-piece and many-piece frames mix. For example, session 1
// gives 2732 bytes and session 4 gives 1925.
std::size_t ThreadedFrameSize(std::uint32_t session) {
    return 1 + (session * 2731u) % 9000u;
}

// The receive thread and the timer at full speed on two threads: every frame
// the timer sees must be whole and exact, in order, and the count must stay
// within the ring. (Run under ThreadSanitizer to check the hand-over itself.)
TEST(FrameRingThreads, ProducerAndConsumerOnTwoThreadsHandOverWholeFrames) {
    constexpr std::uint32_t kFrames = 3000;
    for (Transport transport : kTransports) {
        SCOPED_TRACE(Name(transport));
        auto list = MakeList(transport);
        std::vector<std::vector<Piece>> frames;
        for (std::uint32_t s = 1; s <= kFrames; ++s) {
            // Sessions 1, 13, 25 and so on are key frames, so P frames skipped after a drop resume
            // at the next of them.
            frames.push_back(FramePieces(s, s % 12 != 1, ThreadedFrameSize(s)));
        }
        std::atomic<bool> producer_done{false};
        // Written only by the producer thread and read after join, which orders the two.
        std::size_t bad_results = 0;

        std::thread producer([&] {
            for (const std::vector<Piece>& pieces : frames) {
                for (const Piece& piece : pieces) {
                    const VideoPacketResult r = Feed(*list, piece);
                    // Only these two results count as errors; list-full and awaiting-key results
                    // are expected whenever the consumer falls behind.
                    if (r == VideoPacketResult::Refused || r == VideoPacketResult::NoBuffers) {
                        ++bad_results;
                    }
                }
            }
            producer_done.store(true);
        });

        std::size_t played = 0;
        std::size_t wrong_frames = 0;
        std::uint32_t last_session = 0;
        std::int32_t highest_count = 0;
        // A frame passes if it is complete, has exactly its session's size and bytes, and has a
        // higher session than the last: frames may be skipped but never repeated or reordered.
        // last_session moves on even after a failure.
        const auto check = [&](const FrameSlot& slot) {
            const std::size_t size = ThreadedFrameSize(slot.FrameSession);
            bool ok =
                slot.complete == 1 && slot.byte_count == size && slot.FrameSession > last_session;
            for (std::size_t i = 0; ok && i < size; ++i) {
                ok = slot.data[i] == FrameByte(slot.FrameSession, i);
            }
            if (!ok) ++wrong_frames;
            last_session = slot.FrameSession;
            ++played;
        };
        for (;;) {
            highest_count = std::max(highest_count, list->Count());
            // done is read before PlayNext. If it was already true, every piece had been fed, so
            // Waiting means nothing more can become playable and the loop may end.
            const bool done = producer_done.load();
            if (list->PlayNext(check) == PlayResult::Waiting) {
                if (done) break;
                std::this_thread::yield();
            }
        }
        producer.join();

        EXPECT_EQ(bad_results, 0u);
        EXPECT_EQ(wrong_frames, 0u);
        EXPECT_GT(played, 0u);
        // Count is sampled once per loop pass, so this bounds the largest count seen, against the
        // limits the full-list tests show.
        EXPECT_LE(highest_count, transport == Transport::Tcp ? 31 : 32);
        // At most the newest frame remains, because a lone frame is never played.
        EXPECT_LE(list->Count(), 1);
    }
}

}  // namespace
}  // namespace ovidra::session
