// The device stream's framing on a link: one packet at a time, in place in
// the link's read-ahead buffer, each handed to a packet sink by its flag.
// Used by the connect exchange (until the answer arrives) and by the
// receive thread.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "session/packet.h"

namespace ovidra::session {

class DeviceLink;

enum class ReadResult {
    Packet,
    Stopped,        // the link was shut down
    LinkFailed,     // peer closed, error, or the peer stayed silent too long
    UnknownFlag,    // not a flag of this transport: nothing more can be framed
    OversizedPacket // would not fit the buffer: nothing more can be framed
};

// One whole packet, prefix included, taken off the link; `packet` is valid
// until the link's next receive.
ReadResult ReadPacket(DeviceLink& link, PacketPrefix& prefix, std::span<const std::uint8_t>& packet,
                      int idle_timeout_ms, MediaFlags media = MediaFlags::Live);

// EndStream ends reception as a failure of the stream; Finish ends it as the
// stream's regular end (a recording that has played to its end).
enum class MessageVerdict { Continue, EndStream, Finish };

// Receives the packets of a running stream. Called on the receive thread;
// payloads are valid during the call only.
class PacketSink {
public:
    virtual ~PacketSink() = default;
    virtual void OnVideoPiece(const VideoHeader& header, const std::uint8_t* payload) = 0;
    virtual void OnAudio(const AudioHeader& header, const std::uint8_t* payload) = 0;
    // A device message that opened; the verdict may end the stream.
    virtual MessageVerdict OnMessage(const Json::Value& message) = 0;
};

enum class FramingEnd {
    Stopped,
    LinkFailed,
    UnknownFlag,
    OversizedPacket,
    EndedByMessage,
    FinishedByMessage
};

// Reads and dispatches packets until the link stops or fails, or a message
// ends the stream. Messages that do not open are skipped, as are media
// packets whose header does not parse.
FramingEnd RunFramingLoop(DeviceLink& link, const std::string& device_key, PacketSink& sink,
                          int idle_timeout_ms, MediaFlags media = MediaFlags::Live);

const char* FramingEndText(FramingEnd end);

}  // namespace ovidra::session
