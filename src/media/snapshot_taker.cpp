#include "media/snapshot_taker.h"

#include <ctime>

#include "media/day_folder.h"
#include "session/video_decoder.h"

namespace ovidra::media {

void SnapshotTaker::TakePicture(const session::VideoDecoder& decoder) {
    SnapshotPicture picture;
    session::Picture converted;
    // The stream's own size; one conversion made for this picture alone.
    if (!decoder.ConvertLastTo(0, 0, picture.bgr, converted)) return;
    picture.width = converted.width;
    picture.height = converted.height;
    picture.stride = static_cast<std::size_t>(converted.stride);
    const StorageValues settings = m_Settings.Get();
    if (!LocalTime(std::time(nullptr), picture.place.when)) return;
    picture.place.storage = settings.image_path;
    picture.place.user_id = settings.user_id;
    picture.place.sid = m_Sid;
    // Cleared before the hand-off: whoever sees the file written sees the
    // request gone. A full queue puts it back for the next picture.
    m_Request = false;
    if (!m_Writer.SaveSnapshot(std::move(picture))) m_Request = true;
}

}  // namespace ovidra::media
