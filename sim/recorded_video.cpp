/*
 * Provides a day of synthetic recorded video, cut into chunks of m_ChunkSeconds and encoded on
 * demand. Find and WaitFor map a second of the day to a chunk and go through Lookup under m_Lock,
 * which marks it most recent and either returns its entry or queues it for one worker thread. Work
 * encodes with the lock released, then stores the result. Forget caps the cache at m_KeptChunks,
 * evicting the least recently asked chunks that are not Queued.
 */
#include "sim/recorded_video.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace ovidra::sim {

// Chunk length is clamped to 1 second up to a day, and at least two chunks are kept.
RecordedVideo::RecordedVideo(SyntheticOptions picture, int chunk_seconds, std::size_t kept_chunks)
    : m_Picture(std::move(picture)),
      m_ChunkSeconds(std::clamp(chunk_seconds, 1, SECONDS_PER_DAY)),
      m_KeptChunks(std::max<std::size_t>(kept_chunks, 2)) {}

RecordedVideo::~RecordedVideo() {
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Stop = true;
    }
    m_Wake.notify_all();
    m_Done.notify_all();
    if (m_Worker.joinable()) m_Worker.join();
}

int RecordedVideo::ChunkOf(int second_of_day) const {
    // Wraps any second into the day: -1 becomes SECONDS_PER_DAY - 1. With 300-second chunks, 3661
    // lands in chunk 12.
    int second = second_of_day % SECONDS_PER_DAY;
    if (second < 0) second += SECONDS_PER_DAY;
    return second / m_ChunkSeconds;
}

int RecordedVideo::FrameInChunk(int second_of_day) const {
    int second = second_of_day % SECONDS_PER_DAY;
    if (second < 0) second += SECONDS_PER_DAY;
    // Frame offset at the start of that second: 3661 with 300-second chunks is 61 s into the
    // chunk, or frame 1525 at 25 fps.
    return (second % m_ChunkSeconds) * m_Picture.fps;
}

RecordedVideo::Entry* RecordedVideo::Lookup(int chunk) {
    // Every ask, cached or not, moves the chunk to the front of the recency list that Forget
    // evicts from.
    m_Recent.remove(chunk);
    m_Recent.push_front(chunk);
    auto found = m_Chunks.find(chunk);
    if (found != m_Chunks.end()) return &found->second;
    if (m_Stop) return nullptr;
    if (!m_Worker.joinable()) {
        try {
            m_Worker = std::thread([this] { Work(); });
        } catch (const std::system_error&) {
            return nullptr;
        }
    }
    Entry& entry = m_Chunks[chunk];
    m_Queue.push_back(chunk);
    m_Wake.notify_one();
    Forget();
    return &entry;
}

void RecordedVideo::Forget() {
    // Walks from the oldest ask and stops as soon as the map is back under the cap, or when the
    // list is exhausted.
    for (auto it = m_Recent.end(); m_Chunks.size() > m_KeptChunks && it != m_Recent.begin();) {
        --it;
        auto chunk = m_Chunks.find(*it);
        // Queued chunks stay: someone is waiting for them.
        if (chunk != m_Chunks.end() && chunk->second.state != State::Queued) {
            m_Chunks.erase(chunk);
            it = m_Recent.erase(it);
        }
    }
}

std::shared_ptr<const EncodedStream> RecordedVideo::Find(int second_of_day) {
    std::lock_guard<std::mutex> guard(m_Lock);
    const Entry* entry = Lookup(ChunkOf(second_of_day));
    return entry != nullptr && entry->state == State::Ready ? entry->stream : nullptr;
}

std::shared_ptr<const EncodedStream> RecordedVideo::WaitFor(int second_of_day, int timeout_ms) {
    const int chunk = ChunkOf(second_of_day);
    std::unique_lock<std::mutex> guard(m_Lock);
    // Unlike PanStreams, entries can be erased, so no pointer is held across the wait.
    if (Lookup(chunk) == nullptr) return nullptr;
    // Looked up again after every wake: a finished chunk may have been forgotten.
    auto state = [&] {
        auto found = m_Chunks.find(chunk);
        return found == m_Chunks.end() ? State::Failed : found->second.state;
    };
    m_Done.wait_for(guard, std::chrono::milliseconds(std::max(timeout_ms, 0)),
                    [&] { return state() != State::Queued || m_Stop; });
    auto found = m_Chunks.find(chunk);
    return found != m_Chunks.end() && found->second.state == State::Ready ? found->second.stream
                                                                         : nullptr;
}

void RecordedVideo::Work() {
    std::unique_lock<std::mutex> guard(m_Lock);
    while (true) {
        m_Wake.wait(guard, [this] { return m_Stop || !m_Queue.empty(); });
        if (m_Stop) return;
        // Newest first, so a seek is served before chunks queued by earlier asks.
        const int chunk = m_Queue.back();
        m_Queue.pop_back();
        SyntheticOptions options = m_Picture;
        options.frames = m_ChunkSeconds * m_Picture.fps;
        options.first_frame = chunk * options.frames;
        // One group per second of video, matching the whole-second offsets from FrameInChunk.
        options.gop = m_Picture.fps;
        guard.unlock();
        auto stream = std::make_shared<EncodedStream>();
        const bool ok = EncodeSyntheticStream(options, *stream);
        guard.lock();
        ++m_Encoded;
        auto found = m_Chunks.find(chunk);
        // The chunk is still present because Forget never erases Queued entries; the check guards
        // the store anyway.
        if (found != m_Chunks.end()) {
            found->second.state = ok ? State::Ready : State::Failed;
            if (ok) found->second.stream = std::move(stream);
        }
        Forget();
        m_Done.notify_all();
    }
}

int RecordedVideo::Encoded() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Encoded;
}

}  // namespace ovidra::sim
