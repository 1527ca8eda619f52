/*
 * Ties one camera's writer, recorder and snapshot taker to a running stream. Attach gives the
 * recorder the stream's track, runs the recorder's control before every frame take, adds the
 * recorder as a frame sink and makes the snapshot taker the picture grabber.
 */
#include "media/session_media.h"

namespace ovidra::media {

SessionMedia::SessionMedia(std::string sid, const StorageSettings& settings,
                           platform::Notifier* notifier)
    : m_Writer(notifier), m_Recorder(m_Writer, settings, sid), m_Snapshots(m_Writer, settings, sid) {}

SessionMedia::~SessionMedia() {
    m_Writer.Stop();
}

void SessionMedia::Attach(const session::StreamParams& params, session::Transport transport,
                          session::FramePump& pump, session::PictureSink& pictures) {
    m_Recorder.Attach(params, transport);
    pump.SetBeforeTake([this] { m_Recorder.BeforeTake(); });
    pump.AddSink(m_Recorder);
    pictures.SetGrabber(&m_Snapshots);
}

void SessionMedia::Detach() {
    m_Recorder.Detach();
}

}  // namespace ovidra::media
