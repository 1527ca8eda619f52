/*
 * Runs one camera's disk work on a single worker thread. Each producer call takes m_Lock, checks
 * its own per-kind limit and Pushes a job variant onto m_Queue; the first accepted job starts the
 * worker. Run pops jobs in order and releases each job's count at once. It does the disk work
 * unlocked through Mp4Writer, SaveBitmapFile and the day-folder helpers, then returns sample
 * buffers to a small pool and wakes waiters on m_Progress. Stop drains the queue and finishes the
 * last recording.
 */
#include "media/media_writer.h"

#include <pthread.h>
#include <sys/stat.h>

#include <system_error>

#include "media/bitmap_file.h"
#include "media/day_folder.h"
#include "platform/log.h"
#include "platform/notifier.h"

namespace ovidra::media {
namespace {

// Sample buffers kept for reuse; a few cover the frames in flight.
constexpr std::size_t KEPT_BUFFERS = 8;

spdlog::logger& Log() {
    return platform::Log(platform::LogArea::Media);
}

uint64_t FileBytes(const std::string& path) {
    struct stat st {};
    // A failed stat reads as 0 bytes rather than as an error.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// The folder and file name of `place`, the folder created; empty on failure.
std::string MakePath(const FilePlace& place, const char* extension) {
    // Runs on the worker, so folder creation never delays the producer.
    const std::string folder = DayFolder(place.storage, place.user_id, place.when);
    const std::string name = MediaFileName(place.when, place.sid, extension);
    if (folder.empty() || name.empty() || !CreateDayFolder(folder)) return {};
    return folder + name;
}

}  // namespace

MediaWriter::MediaWriter(platform::Notifier* notifier) : m_Notifier(notifier) {}

MediaWriter::~MediaWriter() {
    Stop();
}

bool MediaWriter::Push(Job job) {
    // Once Stop has run nothing more is queued, so the worker's final drain cannot miss a job.
    if (m_Stop) return false;
    if (!m_Thread.joinable()) {
        try {
            // The new thread's Run first locks m_Lock, which the caller still holds, so it cannot
            // look at the queue before this job is pushed.
            m_Thread = std::thread([this] {
                pthread_setname_np(pthread_self(), "MediaWriter");
                Run();
            });
        } catch (const std::system_error&) {
            return false;
        }
    }
    // Push checks no limit; each caller checks its own count first and raises it only after a
    // successful push.
    m_Queue.push_back(std::move(job));
    m_Wake.notify_one();
    return true;
}

bool MediaWriter::StartRecordFile(RecordingStart start) {
    std::lock_guard lock(m_Lock);
    if (m_QueuedOpens >= MAX_QUEUED_OPENS) return false;
    if (!Push(OpenJob{std::move(start)})) return false;
    ++m_QueuedOpens;
    return true;
}

void MediaWriter::CloseRecordFile() {
    std::lock_guard lock(m_Lock);
    // Closes pair with accepted opens, so they cannot pile up beyond them.
    Push(CloseJob{});
}

std::vector<uint8_t> MediaWriter::TakeBuffer() {
    std::lock_guard lock(m_Lock);
    // An empty pool gives a vector without capacity.
    if (m_FreeBuffers.empty()) return {};
    std::vector<uint8_t> buffer = std::move(m_FreeBuffers.back());
    m_FreeBuffers.pop_back();
    return buffer;
}

bool MediaWriter::WriteRecordSample(std::vector<uint8_t>&& sample, bool key, int64_t index) {
    std::lock_guard lock(m_Lock);
    const std::size_t bytes = sample.size();
    // Both bounds apply: with 100 samples totalling 30 MiB queued, a 3 MiB sample is refused by
    // the 32 MiB byte limit even though the count is under 128.
    if (m_QueuedSamples >= MAX_QUEUED_SAMPLES || m_QueuedBytes + bytes > MAX_QUEUED_BYTES)
        return false;
    if (!Push(SampleJob{std::move(sample), key, index})) return false;
    ++m_QueuedSamples;
    m_QueuedBytes += bytes;
    return true;
}

bool MediaWriter::SaveSnapshot(SnapshotPicture picture) {
    std::lock_guard lock(m_Lock);
    if (m_QueuedSnapshots >= MAX_QUEUED_SNAPSHOTS) return false;
    if (!Push(SnapshotJob{std::move(picture)})) return false;
    ++m_QueuedSnapshots;
    return true;
}

std::vector<WrittenFile> MediaWriter::Written() const {
    std::lock_guard lock(m_Lock);
    return m_Written;
}

bool MediaWriter::WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_Lock);
    // `done` runs with m_Lock held, so it may read guarded state but must not call Written() or
    // anything else that takes m_Lock.
    return m_Progress.wait_for(lock, limit, done);
}

bool MediaWriter::WaitIdle(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_Lock);
    // m_Busy covers a job that has been popped but is still running, which the queue no longer
    // shows.
    return m_Progress.wait_for(lock, limit, [this] { return m_Queue.empty() && !m_Busy; });
}

void MediaWriter::Stop() {
    {
        std::lock_guard lock(m_Lock);
        m_Stop = true;
    }
    // Run leaves its loop only once the queue is empty, so jobs queued before the stop are still
    // carried out before the join returns.
    m_Wake.notify_all();
    if (m_Thread.joinable()) m_Thread.join();
    // Without a worker (never started) nothing is open.
}

void MediaWriter::Run() {
    std::unique_lock lock(m_Lock);
    for (;;) {
        m_Wake.wait(lock, [this] { return m_Stop || !m_Queue.empty(); });
        if (m_Queue.empty()) break;  // stopping, everything written
        Job job = std::move(m_Queue.front());
        m_Queue.pop_front();
        m_Busy = true;
        if (auto* sample = std::get_if<SampleJob>(&job)) {
            // Counts drop as soon as a job leaves the queue, so producers can queue more while it
            // is on the disk.
            --m_QueuedSamples;
            m_QueuedBytes -= sample->data.size();
        } else if (std::holds_alternative<OpenJob>(job)) {
            --m_QueuedOpens;
        } else if (std::holds_alternative<SnapshotJob>(job)) {
            --m_QueuedSnapshots;
        }
        // The disk work runs unlocked; only this thread touches m_File.
        lock.unlock();

        std::vector<uint8_t> spent;
        if (auto* open = std::get_if<OpenJob>(&job)) {
            Open(open->start);
        } else if (auto* sample = std::get_if<SampleJob>(&job)) {
            if (m_File.IsOpen() &&
                m_File.WriteSample(sample->data.data(), sample->data.size(), sample->key,
                                   sample->index))
                m_SamplesWritten.fetch_add(1);
            spent = std::move(sample->data);
        } else if (std::holds_alternative<CloseJob>(job)) {
            Close();
        } else if (auto* snapshot = std::get_if<SnapshotJob>(&job)) {
            Snapshot(snapshot->picture);
        }

        lock.lock();
        // clear keeps the capacity that TakeBuffer hands back; beyond eight pooled buffers, the
        // spent one is freed.
        if (spent.capacity() > 0 && m_FreeBuffers.size() < KEPT_BUFFERS) {
            spent.clear();
            m_FreeBuffers.push_back(std::move(spent));
        }
        m_Busy = false;
        m_Progress.notify_all();
    }
    lock.unlock();
    // The file still open at the stop is finished after the loop, and then waiters are woken.
    Close();
    lock.lock();
    m_Progress.notify_all();
}

void MediaWriter::Open(RecordingStart& start) {
    // A file that is still open is finished and listed before the next one starts.
    Close();
    const std::string path = MakePath(start.place, ".mp4");
    if (path.empty() || !m_File.Open(path, start.track)) {
        Log().debug("[{}] StartRecordFile failed: {}", start.place.sid,
                    path.empty() ? std::string("no day folder") : path);
        m_OpenFailures.fetch_add(1);
        return;
    }
    Log().debug("[{}] StartRecordFile {}", start.place.sid, path);
}

void MediaWriter::Close() {
    if (!m_File.IsOpen()) return;
    const bool ok = m_File.Close();
    WrittenFile file;
    file.kind = WrittenFile::Kind::Recording;
    file.path = m_File.Path();
    file.bytes = FileBytes(file.path);
    file.frames = m_File.SamplesWritten();
    // EndTime counts MP4_TIME_SCALE ticks, so an EndTime of 3 × MP4_TIME_SCALE gives 3000 ms.
    file.duration_ms = m_File.EndTime() * 1000 / MP4_TIME_SCALE;
    if (!ok) Log().warn("MP4 file {} was not closed cleanly", file.path);
    Log().debug("CloseRecordFile {} ({} frames)", file.path, file.frames);
    Finished(std::move(file));
}

void MediaWriter::Snapshot(SnapshotPicture& picture) {
    const std::string path = MakePath(picture.place, ".bmp");
    if (path.empty() || !SaveBitmapFile(picture.bgr.data(), picture.stride, picture.width,
                                        picture.height, path)) {
        Log().debug("[{}] snapshot failed: {}", picture.place.sid,
                    path.empty() ? std::string("no day folder") : path);
        m_SnapshotsFailed.fetch_add(1);
        Notify(SNAPSHOT_FAILED_TEXT, platform::MessageIcon::Warning);
        return;
    }
    WrittenFile file;
    file.kind = WrittenFile::Kind::Snapshot;
    file.path = path;
    file.bytes = FileBytes(path);
    file.width = picture.width;
    file.height = picture.height;
    Finished(std::move(file));
    Notify(SNAPSHOT_SAVED_TEXT, platform::MessageIcon::Information);
}

void MediaWriter::Finished(WrittenFile file) {
    {
        std::lock_guard lock(m_Lock);
        // At the limit, the front entry, which is the oldest, makes room.
        if (m_Written.size() == MAX_LISTED_FILES) m_Written.erase(m_Written.begin());
        m_Written.push_back(std::move(file));
    }
    // Counted outside the lock, since the atomic needs none.
    m_FilesFinished.fetch_add(1);
}

void MediaWriter::Notify(const char* text, platform::MessageIcon icon) {
    if (m_Notifier != nullptr) m_Notifier->ShowMessage(REMINDER_TITLE, text, icon);
}

}  // namespace ovidra::media
