// Recording and snapshots of one camera, for as long as its session object
// lives: the requests the main window's commands set, the recorder and the
// snapshot taker that act on them while a stream runs, and the writer
// thread that does their disk work.
#pragma once

#include <string>

#include "media/media_writer.h"
#include "media/recorder.h"
#include "media/snapshot_taker.h"
#include "media/storage_settings.h"
#include "session/stream_media.h"

namespace ovidra::media {

class SessionMedia final : public session::StreamMedia {
public:
    // `settings` and `notifier` (may be null) outlive this object.
    SessionMedia(std::string sid, const StorageSettings& settings, platform::Notifier* notifier);
    ~SessionMedia() override;  // writes what is queued, closes the open file
    SessionMedia(const SessionMedia&) = delete;
    SessionMedia& operator=(const SessionMedia&) = delete;

    // Any thread.
    void SetRecording(bool on) { m_Recorder.SetRecording(on); }
    bool Recording() const override { return m_Recorder.Recording(); }
    void StopRecording() override { m_Recorder.SetRecording(false); }
    void RequestSnapshot() { m_Snapshots.Request(); }
    void CancelSnapshot() { m_Snapshots.Cancel(); }
    bool SnapshotRequested() const { return m_Snapshots.Requested(); }

    void Attach(const session::StreamParams& params, session::Transport transport,
                session::FramePump& pump, session::PictureSink& pictures) override;
    void Detach() override;

    MediaWriter& Writer() { return m_Writer; }
    const Recorder& GetRecorder() const { return m_Recorder; }

private:
    MediaWriter m_Writer;  // first: the others queue into it
    Recorder m_Recorder;
    SnapshotTaker m_Snapshots;
};

}  // namespace ovidra::media
