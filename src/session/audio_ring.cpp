/*
 * Implements the single-producer, single-consumer hand-over for both ring sizes. Push and Pop each
 * touch only the entry at their own index, and that entry's full flag decides which side may use
 * it. The two explicit instantiations at the end supply the code for the header's extern
 * declarations.
 */
#include "session/audio_ring.h"

#include <cstring>

namespace ovidra::session {

template <std::size_t MaxPayloadBytes>
AudioPushResult AudioRing<MaxPayloadBytes>::Push(const std::uint8_t* payload, std::size_t length,
                                                 bool audio_off, std::uint32_t timestamp) {
    if (length > MaxPayloadBytes || (length > 0 && payload == nullptr)) {
        return AudioPushResult::Refused;
    }
    if (audio_off) return AudioPushResult::AudioOff;
    Entry& entry = m_Entries[m_WriteIndex];
    // The acquire pairs with Pop's release, so the consumer's copy-out is finished before the
    // entry is overwritten. A still-full entry drops the new frame instead.
    if (entry.full.load(std::memory_order_acquire)) return AudioPushResult::RingFull;
    if (length > 0) std::memcpy(entry.data.data(), payload, length);
    entry.timestamp = timestamp;
    entry.length = static_cast<std::uint32_t>(length);
    // The index wraps from 31 back to 0.
    m_WriteIndex = (m_WriteIndex + 1) % AUDIO_RING_ENTRIES;
    // The release comes last, so a consumer that sees full also sees the data, length and time
    // stamp.
    entry.full.store(true, std::memory_order_release);
    return AudioPushResult::Queued;
}

template <std::size_t MaxPayloadBytes>
bool AudioRing<MaxPayloadBytes>::Pop(Frame& out, std::size_t& length, std::uint32_t& timestamp) {
    Entry& entry = m_Entries[m_ReadIndex];
    if (!entry.full.load(std::memory_order_acquire)) return false;
    length = entry.length;
    timestamp = entry.timestamp;
    // The length is at most MaxPayloadBytes, because Push refused anything longer.
    std::memcpy(out.data(), entry.data.data(), length);
    m_ReadIndex = (m_ReadIndex + 1) % AUDIO_RING_ENTRIES;
    entry.full.store(false, std::memory_order_release);
    return true;
}

template <std::size_t MaxPayloadBytes>
std::size_t AudioRing<MaxPayloadBytes>::Queued() const {
    std::size_t queued = 0;
    for (const Entry& entry : m_Entries)
        if (entry.full.load(std::memory_order_acquire)) ++queued;
    return queued;
}

template <std::size_t MaxPayloadBytes>
void AudioRing<MaxPayloadBytes>::Reset() {
    for (Entry& entry : m_Entries) {
        entry.timestamp = 0;
        entry.length = 0;
        // Relaxed stores are enough here only because both sides have stopped.
        entry.full.store(false, std::memory_order_relaxed);
    }
    m_WriteIndex = 0;
    m_ReadIndex = 0;
}

template class AudioRing<SPEEX_PAYLOAD_MAX_BYTES>;
template class AudioRing<AAC_PAYLOAD_MAX_BYTES>;

}  // namespace ovidra::session
