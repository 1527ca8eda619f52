// What the stand-in cameras hold on their Micro-SD cards: the synthetic
// picture whose burnt-in clock shows the time of day it was recorded. Any
// second of a day can be played; the video is encoded in chunks of a few
// seconds (a key frame at every whole second, so a jump lands on one), each
// on a worker thread the first time anyone asks for it, then shared by every
// client. The newest chunks are kept, the oldest forgotten.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/h264_source.h"

namespace ovidra::sim {

inline constexpr int SECONDS_PER_DAY = 24 * 3600;

// How a camera answers a playback connection.
struct PlaybackOptions {
    // Where in the requested hour its recording starts, and how long it
    // runs (playbackGap); the camera says "close" at the end.
    int start_offset_s = 0;
    int gap_s = 3600;
};

class RecordedVideo {
public:
    // `picture` sets size, rate, bit rate, label and caption; the frame
    // range and key-frame interval are the chunks'. Values out of range
    // make every chunk fail.
    explicit RecordedVideo(SyntheticOptions picture, int chunk_seconds = 10,
                           std::size_t kept_chunks = 64);
    // Lets an encoding in progress finish; queued ones are dropped.
    ~RecordedVideo();
    RecordedVideo(const RecordedVideo&) = delete;
    RecordedVideo& operator=(const RecordedVideo&) = delete;

    // The chunk holding second `second_of_day` (taken modulo a day). Never
    // waits: null while it is being encoded (the first ask queues it) or
    // when it cannot be.
    std::shared_ptr<const EncodedStream> Find(int second_of_day);
    // Find, then waits up to `timeout_ms` for it.
    std::shared_ptr<const EncodedStream> WaitFor(int second_of_day, int timeout_ms);

    // Index of `second_of_day`'s first frame within its chunk.
    int FrameInChunk(int second_of_day) const;
    int Fps() const { return m_Picture.fps; }
    int TimeGapMs() const { return 1000 / m_Picture.fps; }
    const SyntheticOptions& Picture() const { return m_Picture; }

    // Chunks encoded so far (kept or forgotten since).
    int Encoded() const;

private:
    enum class State { Queued, Ready, Failed };
    struct Entry {
        State state = State::Queued;
        std::shared_ptr<const EncodedStream> stream;
    };

    int ChunkOf(int second_of_day) const;
    // Finds or queues; m_Lock held. Null when nothing can come.
    Entry* Lookup(int chunk);
    void Work();
    void Forget();  // m_Lock held: drops the least recently asked finished chunks

    const SyntheticOptions m_Picture;
    const int m_ChunkSeconds;
    const std::size_t m_KeptChunks;

    mutable std::mutex m_Lock;       // guards everything below
    std::condition_variable m_Wake;  // the worker: work queued or stop
    std::condition_variable m_Done;  // waiters: a chunk was finished
    std::map<int, Entry> m_Chunks;
    std::list<int> m_Recent;    // chunks, most recently asked first
    std::vector<int> m_Queue;   // newest last; the newest ask is served first
    int m_Encoded = 0;
    bool m_Stop = false;
    std::thread m_Worker;  // started on the first ask
};

}  // namespace ovidra::sim
