// What the audio layer (device audio, talk-back) plugs into each stream a
// live session runs: the device-audio rings the receive thread fills and
// the link talk-back sends on. The session layer sits below it and knows
// it only through this interface.
#pragma once

#include "session/audio_ring.h"
#include "session/connect_answer.h"
#include "session/device_link.h"

namespace ovidra::session {

class StreamAudio {
public:
    virtual ~StreamAudio() = default;
    // Session thread, after the connect exchange and before the stream's
    // threads start. The rings, the link and `params` live until Detach.
    virtual void Attach(const StreamParams& params, SpeexRing& speex, AacRing& aac,
                        DeviceLink& link) = 0;
    // After the stream's link is shut down and its receive thread joined:
    // nothing may touch the rings or the link once this returns.
    virtual void Detach() = 0;
    // The session is being closed (not retried): device audio and talk-back
    // of its camera stop (CloseLiveSession's StopCameraAudio and
    // StopLocalAudio). Must not block on the session.
    virtual void SessionClosing() = 0;
};

}  // namespace ovidra::session
