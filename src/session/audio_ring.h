// The two device-audio rings between the receive thread (producer) and the
// audio player (consumer): 32 entries each, an entry's full flag being the
// hand-over. The producer fills an entry's data, length and time stamp, then
// sets full (release); the consumer, having seen full (acquire), copies the
// entry out and clears full (release) before the producer may reuse it.
// The producer owns the write index, the consumer the read index.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace ovidra::session {

inline constexpr std::size_t AUDIO_RING_ENTRIES = 32;
inline constexpr std::size_t SPEEX_PAYLOAD_MAX_BYTES = 200;
inline constexpr std::size_t AAC_PAYLOAD_MAX_BYTES = 1024;

enum class AudioPushResult {
    Queued,
    AudioOff,  // device audio is off: dropped
    RingFull,  // the entry at the write index is still full: dropped
    Refused,   // longer than an entry holds
};

template <std::size_t MaxPayloadBytes>
class AudioRing {
public:
    static constexpr std::size_t MAX_PAYLOAD_BYTES = MaxPayloadBytes;
    using Frame = std::array<std::uint8_t, MaxPayloadBytes>;

    // Producer. Nothing is copied unless the frame is queued.
    AudioPushResult Push(const std::uint8_t* payload, std::size_t length, bool audio_off,
                         std::uint32_t timestamp = 0);

    // Consumer: copies the oldest queued frame out and frees its entry.
    // False when nothing is queued.
    bool Pop(Frame& out, std::size_t& length, std::uint32_t& timestamp);

    // Both sides stopped.
    void Reset();

    std::size_t WriteIndex() const { return m_WriteIndex; }
    // Any thread: entries filled and not yet taken.
    std::size_t Queued() const;

private:
    struct Entry {
        std::uint32_t timestamp = 0;
        std::uint32_t length = 0;
        std::atomic<bool> full{false};
        Frame data{};
    };

    std::array<Entry, AUDIO_RING_ENTRIES> m_Entries{};
    std::size_t m_WriteIndex = 0;
    std::size_t m_ReadIndex = 0;
};

using SpeexRing = AudioRing<SPEEX_PAYLOAD_MAX_BYTES>;  // flag 90
using AacRing = AudioRing<AAC_PAYLOAD_MAX_BYTES>;      // flag 91, with time stamps

extern template class AudioRing<SPEEX_PAYLOAD_MAX_BYTES>;
extern template class AudioRing<AAC_PAYLOAD_MAX_BYTES>;

}  // namespace ovidra::session
