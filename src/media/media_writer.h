// The disk side of one camera's recording and snapshots: a worker thread
// that opens, writes and closes MP4 files and writes bitmaps, fed through a
// bounded queue, so the frame timer never waits for the disk. Jobs run in
// the order they were queued; a full queue refuses new samples and
// snapshots instead of growing.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "media/mp4_writer.h"

namespace ovidra::platform {
class Notifier;
enum class MessageIcon;
}

namespace ovidra::media {

inline constexpr char SNAPSHOT_SAVED_TEXT[] = "Video capture saved successfully";
inline constexpr char SNAPSHOT_FAILED_TEXT[] = "Failed to save video capture";
inline constexpr char REMINDER_TITLE[] = "reminder";

// A file the writer finished.
struct WrittenFile {
    enum class Kind { Recording, Snapshot } kind = Kind::Recording;
    std::string path;
    uint64_t bytes = 0;
    uint64_t frames = 0;      // recordings
    int64_t duration_ms = 0;  // recordings
    int width = 0, height = 0;
};

// Where and when a file is made; the folder and name are built on the worker.
struct FilePlace {
    std::string storage;  // VideoPath or ImagePath
    std::string user_id;
    std::string sid;
    std::tm when{};  // local time the file stands for
};

struct RecordingStart {
    FilePlace place;
    Mp4Track track;
};

struct SnapshotPicture {
    FilePlace place;
    std::vector<uint8_t> bgr;  // rows `stride` bytes apart
    int width = 0, height = 0;
    std::size_t stride = 0;
};

class MediaWriter {
public:
    static constexpr std::size_t MAX_QUEUED_SAMPLES = 128;
    static constexpr std::size_t MAX_QUEUED_BYTES = 32u << 20;
    static constexpr std::size_t MAX_QUEUED_OPENS = 4;
    static constexpr std::size_t MAX_QUEUED_SNAPSHOTS = 2;
    // Written() lists the newest this many files.
    static constexpr std::size_t MAX_LISTED_FILES = 1024;

    // `notifier` (may be null) hears the snapshot outcome.
    explicit MediaWriter(platform::Notifier* notifier);
    ~MediaWriter();  // Stop
    MediaWriter(const MediaWriter&) = delete;
    MediaWriter& operator=(const MediaWriter&) = delete;

    // The producer's side (the frame timer, or any one thread at a time);
    // none of them waits for the disk. False: refused (queue full or the
    // worker cannot start); the caller keeps its state.
    bool StartRecordFile(RecordingStart start);
    // Closes the open file, if any, after the samples queued before.
    void CloseRecordFile();
    // A sample buffer, reusing the capacity of written ones.
    std::vector<uint8_t> TakeBuffer();
    bool WriteRecordSample(std::vector<uint8_t>&& sample, bool key, int64_t index);
    bool SaveSnapshot(SnapshotPicture picture);

    // Any thread.
    uint32_t OpenFailures() const { return m_OpenFailures.load(); }
    uint64_t SamplesWritten() const { return m_SamplesWritten.load(); }
    uint64_t FilesFinished() const { return m_FilesFinished.load(); }
    uint64_t SnapshotsFailed() const { return m_SnapshotsFailed.load(); }
    std::vector<WrittenFile> Written() const;
    // Waits until `done` holds (checked after every job) or `limit` passes.
    bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
    // Waits until every queued job has run.
    bool WaitIdle(std::chrono::milliseconds limit);

    // Runs what is queued (the open file gets its index), then joins the
    // worker. Idempotent; later jobs are refused.
    void Stop();

private:
    struct OpenJob {
        RecordingStart start;
    };
    struct SampleJob {
        std::vector<uint8_t> data;
        bool key = false;
        int64_t index = 0;
    };
    struct CloseJob {};
    struct SnapshotJob {
        SnapshotPicture picture;
    };
    using Job = std::variant<OpenJob, SampleJob, CloseJob, SnapshotJob>;

    bool Push(Job job);  // m_Lock held
    void Run();
    void Open(RecordingStart& start);
    void Close();
    void Snapshot(SnapshotPicture& picture);
    void Finished(WrittenFile file);
    void Notify(const char* text, platform::MessageIcon icon);

    platform::Notifier* const m_Notifier;

    mutable std::mutex m_Lock;
    std::condition_variable m_Wake;      // the worker: a job or the stop
    std::condition_variable m_Progress;  // waiters: a job ran
    std::deque<Job> m_Queue;             // guarded by m_Lock
    std::size_t m_QueuedSamples = 0;     // guarded by m_Lock
    std::size_t m_QueuedBytes = 0;       // guarded by m_Lock
    std::size_t m_QueuedOpens = 0;       // guarded by m_Lock
    std::size_t m_QueuedSnapshots = 0;   // guarded by m_Lock
    bool m_Busy = false;                 // guarded by m_Lock: a job is running
    bool m_Stop = false;                 // guarded by m_Lock
    std::vector<std::vector<uint8_t>> m_FreeBuffers;  // guarded by m_Lock
    std::vector<WrittenFile> m_Written;                // guarded by m_Lock
    std::thread m_Thread;                              // started by the first job

    std::atomic<uint32_t> m_OpenFailures{0};
    std::atomic<uint64_t> m_SamplesWritten{0};
    std::atomic<uint64_t> m_FilesFinished{0};
    std::atomic<uint64_t> m_SnapshotsFailed{0};

    Mp4Writer m_File;  // the worker's
};

}  // namespace ovidra::media
