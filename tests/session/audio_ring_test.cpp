// The device-audio rings between the receive thread and the audio player.
#include "session/audio_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace ovidra::session {
namespace {

// Bytes run seed, seed+5, seed+10 and so on, cut to 8 bits, so each (size, seed) pair gives a
// pattern a test can rebuild and compare. For example, seed 3 starts 3, 8, 13.
std::vector<std::uint8_t> Payload(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 5);
    return bytes;
}

template <class Ring>
std::vector<std::uint8_t> PopBytes(Ring& ring, std::uint32_t* timestamp = nullptr) {
    typename Ring::Frame frame;
    std::size_t length = 0;
    std::uint32_t stamp = 0;
    if (!ring.Pop(frame, length, stamp)) {
        ADD_FAILURE() << "nothing queued";
        return {};
    }
    if (timestamp != nullptr) *timestamp = stamp;
    return std::vector<std::uint8_t>(frame.begin(), frame.begin() + length);
}

TEST(AudioRingQueue, FramesComeOutInOrderWithTheirTimeStamps) {
    auto ring = std::make_unique<AacRing>();
    for (std::uint8_t i = 0; i < 5; ++i) {
        const auto p = Payload(100 + i * 200, i);
        EXPECT_EQ(ring->Push(p.data(), p.size(), false, 1000u + i), AudioPushResult::Queued);
    }
    for (std::uint8_t i = 0; i < 5; ++i) {
        std::uint32_t stamp = 0;
        EXPECT_EQ(PopBytes(*ring, &stamp), Payload(100 + i * 200, i));
        EXPECT_EQ(stamp, 1000u + i);
    }
    AacRing::Frame frame;
    std::size_t length = 0;
    std::uint32_t stamp = 0;
    EXPECT_FALSE(ring->Pop(frame, length, stamp));
}

TEST(AudioRingQueue, FullEntryDropsTheNewFrame) {
    SpeexRing ring;
    for (std::size_t i = 0; i < AUDIO_RING_ENTRIES; ++i) {
        const auto p = Payload(38, static_cast<std::uint8_t>(i));
        ASSERT_EQ(ring.Push(p.data(), p.size(), false), AudioPushResult::Queued) << i;
    }
    // After AUDIO_RING_ENTRIES pushes the write index has wrapped to 0, and every entry holds a
    // frame.
    EXPECT_EQ(ring.WriteIndex(), 0u);
    const auto late = Payload(38, 200);
    // A full ring drops the incoming frame rather than overwriting the oldest, and the write index
    // stays put.
    EXPECT_EQ(ring.Push(late.data(), late.size(), false), AudioPushResult::RingFull);
    EXPECT_EQ(ring.WriteIndex(), 0u);

    // One taken out frees exactly the entry at the write index.
    EXPECT_EQ(PopBytes(ring), Payload(38, 0));
    // Popping frame 0 frees exactly one slot: one push fits, the next is full again. The pops that
    // follow return frames 1 to N-1 and then the late frame, so order holds across the wrap.
    EXPECT_EQ(ring.Push(late.data(), late.size(), false), AudioPushResult::Queued);
    EXPECT_EQ(ring.Push(late.data(), late.size(), false), AudioPushResult::RingFull);
    for (std::size_t i = 1; i < AUDIO_RING_ENTRIES; ++i) {
        EXPECT_EQ(PopBytes(ring), Payload(38, static_cast<std::uint8_t>(i))) << i;
    }
    EXPECT_EQ(PopBytes(ring), late);
}

TEST(AudioRingQueue, NothingIsQueuedWhileDeviceAudioIsOff) {
    SpeexRing speex;
    auto aac = std::make_unique<AacRing>();
    const auto p = Payload(60, 1);
    // A true third argument means device audio is off. Both ring types report AudioOff and store
    // nothing.
    EXPECT_EQ(speex.Push(p.data(), p.size(), true), AudioPushResult::AudioOff);
    EXPECT_EQ(aac->Push(p.data(), p.size(), true, 5), AudioPushResult::AudioOff);
    EXPECT_EQ(speex.WriteIndex(), 0u);
    SpeexRing::Frame frame;
    std::size_t length = 0;
    std::uint32_t stamp = 0;
    EXPECT_FALSE(speex.Pop(frame, length, stamp));
    EXPECT_EQ(speex.Push(p.data(), p.size(), false), AudioPushResult::Queued);
    EXPECT_EQ(PopBytes(speex), p);
}

TEST(AudioRingQueue, PayloadLongerThanAnEntryIsRefused) {
    SpeexRing speex;
    auto aac = std::make_unique<AacRing>();
    const auto big = Payload(1025, 3);
    // Speex entries take at most 200 bytes and AAC entries 1024. A null pointer with a nonzero
    // length is refused too, and no refusal moves the write index.
    EXPECT_EQ(speex.Push(big.data(), 201, false), AudioPushResult::Refused);
    EXPECT_EQ(aac->Push(big.data(), 1025, false, 0), AudioPushResult::Refused);
    EXPECT_EQ(speex.Push(nullptr, 10, false), AudioPushResult::Refused);
    EXPECT_EQ(speex.WriteIndex(), 0u);
    EXPECT_EQ(aac->WriteIndex(), 0u);

    EXPECT_EQ(speex.Push(big.data(), 200, false), AudioPushResult::Queued);
    EXPECT_EQ(aac->Push(big.data(), 1024, false, 9), AudioPushResult::Queued);
    EXPECT_EQ(PopBytes(speex), Payload(200, 3));
    EXPECT_EQ(PopBytes(*aac), Payload(1024, 3));
    // An empty payload is a frame too.
    EXPECT_EQ(speex.Push(nullptr, 0, false), AudioPushResult::Queued);
    EXPECT_TRUE(PopBytes(speex).empty());
}

// Receive thread and player on two threads: every frame that was queued
// arrives whole, in order, and nothing arrives that was not queued.
TEST(AudioRingThreads, ProducerAndConsumerHandOverWholeFrames) {
    constexpr std::uint32_t kFrames = 20000;
    auto ring = std::make_unique<AacRing>();
    std::vector<std::uint32_t> queued;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (std::uint32_t i = 0; i < kFrames; ++i) {
            // Sizes cycle through 1 to AAC_PAYLOAD_MAX_BYTES in steps of 37, never zero. Every
            // byte equals the frame number's low byte, so the consumer can check a frame from its
            // stamp alone.
            const std::size_t size = 1 + (i * 37) % AAC_PAYLOAD_MAX_BYTES;
            std::vector<std::uint8_t> p(size, static_cast<std::uint8_t>(i));
            if (ring->Push(p.data(), p.size(), false, i) == AudioPushResult::Queued) {
                // Only the producer writes `queued`, and it is read only after join, so it needs
                // no lock.
                queued.push_back(i);
            }
        }
        done.store(true);
    });
    std::vector<std::uint32_t> received;
    std::size_t wrong = 0;
    AacRing::Frame frame;
    for (;;) {
        // Reading `done` before the Pop attempt means the loop ends only when an empty Pop follows
        // the producer finishing, so no pushed frame is left behind.
        const bool finished = done.load();
        std::size_t length = 0;
        std::uint32_t stamp = 0;
        if (ring->Pop(frame, length, stamp)) {
            // Rebuilds the expected length from the stamp. Stamp 2 gives 1 + 74 %
            // AAC_PAYLOAD_MAX_BYTES, which is 75 if the maximum is above 74.
            bool ok = length == 1 + (stamp * 37) % AAC_PAYLOAD_MAX_BYTES;
            for (std::size_t i = 0; ok && i < length; ++i) {
                ok = frame[i] == static_cast<std::uint8_t>(stamp);
            }
            if (!ok) ++wrong;
            received.push_back(stamp);
        } else if (finished) {
            break;
        } else {
            std::this_thread::yield();
        }
    }
    producer.join();
    EXPECT_EQ(wrong, 0u);
    // Frames dropped as RingFull are missing from both lists. Equality therefore proves that every
    // queued frame arrived once, in order, and that nothing else arrived.
    EXPECT_EQ(received, queued);
    // Guards against the comparison passing with both lists empty.
    EXPECT_FALSE(received.empty());
}

}  // namespace
}  // namespace ovidra::session
