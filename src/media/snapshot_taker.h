// Snapshots of one camera: on request, the next decoded picture (whether or
// not its pane is on view) is converted at its own size and handed to the
// writer, which saves it as a bitmap in the day folder and tells the user
// the outcome.
#pragma once

#include <atomic>
#include <string>

#include "media/media_writer.h"
#include "media/storage_settings.h"
#include "session/picture_sink.h"

namespace ovidra::media {

class SnapshotTaker final : public session::PictureGrabber {
public:
    SnapshotTaker(MediaWriter& writer, const StorageSettings& settings, std::string sid)
        : m_Writer(writer), m_Settings(settings), m_Sid(std::move(sid)) {}

    // Any thread.
    void Request() { m_Request = true; }
    void Cancel() { m_Request = false; }
    bool Requested() const { return m_Request.load(); }

    // Frame timer's thread. The request is cleared as the picture is
    // queued for writing; a full queue leaves it for the next picture.
    bool WantsPicture() override { return m_Request.load(); }
    void TakePicture(const session::VideoDecoder& decoder) override;

private:
    MediaWriter& m_Writer;
    const StorageSettings& m_Settings;
    const std::string m_Sid;
    std::atomic<bool> m_Request{false};
};

}  // namespace ovidra::media
