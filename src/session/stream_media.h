// What the media layer (recording, snapshots) plugs into each stream a
// session runs. The session layer sits below it and knows it only through
// this interface.
#pragma once

#include "session/connect_answer.h"
#include "session/frame_pump.h"
#include "session/packet.h"
#include "session/picture_sink.h"

namespace ovidra::session {

class StreamMedia {
public:
    virtual ~StreamMedia() = default;
    // Session thread, after the connect exchange and before the stream's
    // threads start: add frame sinks, the hook before each take and the
    // picture grabber. `params` lives as long as the stream.
    virtual void Attach(const StreamParams& params, Transport transport, FramePump& pump,
                        PictureSink& pictures) = 0;
    // After the stream's threads have been joined: close what the stream fed.
    virtual void Detach() = 0;
    // The session failed or was closed: recording is switched off. Any thread.
    virtual void StopRecording() = 0;
    // Whether recording is switched on (the pane's recording icon). Any thread.
    virtual bool Recording() const = 0;
};

}  // namespace ovidra::session
