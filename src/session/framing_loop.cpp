/*
 * Frames the device stream one packet at a time and routes each packet by its prefix flag.
 * ReadPacket peeks the fixed prefix and lets CheckPacketPrefix decide, from the flag, the link
 * kind and the media, how many bytes follow. It then peeks the whole packet and takes it off the
 * link, keeping a view into the read-ahead buffer. RunFramingLoop repeats this until a read ends
 * the stream, opening interactive packets as device messages and parsing video and audio headers
 * before handing payloads to the sink.
 */
#include "session/framing_loop.h"

#include "session/device_link.h"
#include "session/device_message.h"

namespace ovidra::session {

ReadResult ReadPacket(DeviceLink& link, PacketPrefix& prefix, std::span<const std::uint8_t>& packet,
                      int idle_timeout_ms, MediaFlags media) {
    // A shut-down link maps to Stopped; every other I/O outcome, whether peer closed, error or
    // silence past the timeout, counts as a failed link.
    auto failed = [](platform::IoResult r) {
        return r == platform::IoResult::Stopped ? ReadResult::Stopped : ReadResult::LinkFailed;
    };
    const std::uint8_t* view = nullptr;
    // Peek does not consume, so the prefix stays in the buffer and the second Peek below can ask
    // for the whole packet from the same start.
    platform::IoResult r = link.Peek(PACKET_PREFIX_BYTES, idle_timeout_ms, view);
    if (r != platform::IoResult::Done) return failed(r);
    if (!ParsePacketPrefix({view, PACKET_PREFIX_BYTES}, prefix)) return ReadResult::LinkFailed;
    std::size_t rest = 0;
    const PrefixCheck check = CheckPacketPrefix(prefix, link.Kind(), rest, media);
    // An unknown flag or an oversized length leaves no way to find the next packet boundary, so
    // both end the read rather than skipping the packet.
    if (check == PrefixCheck::UnknownFlag) return ReadResult::UnknownFlag;
    if (check != PrefixCheck::Ok) return ReadResult::OversizedPacket;
    const std::size_t bytes = PACKET_PREFIX_BYTES + rest;
    r = link.Peek(bytes, idle_timeout_ms, view);
    if (r != platform::IoResult::Done) return failed(r);
    // Taken before returning; the view stays valid until the link's next receive, so callers must
    // finish with packet before reading again.
    link.Take(bytes);
    packet = {view, bytes};
    return ReadResult::Packet;
}

FramingEnd RunFramingLoop(DeviceLink& link, const std::string& device_key, PacketSink& sink,
                          int idle_timeout_ms, MediaFlags media) {
    for (;;) {
        PacketPrefix prefix;
        std::span<const std::uint8_t> packet;
        switch (ReadPacket(link, prefix, packet, idle_timeout_ms, media)) {
            case ReadResult::Packet:
                break;
            case ReadResult::Stopped:
                return FramingEnd::Stopped;
            case ReadResult::LinkFailed:
                return FramingEnd::LinkFailed;
            case ReadResult::UnknownFlag:
                return FramingEnd::UnknownFlag;
            case ReadResult::OversizedPacket:
                return FramingEnd::OversizedPacket;
        }
        if (prefix.flag == FLAG_INTERACTIVE) {
            Json::Value message;
            // A message that fails to open, whether from a bad header, length, key, hex, cipher or
            // JSON, is dropped and reading goes on.
            if (OpenDeviceMessage(packet, device_key, message) != OpenResult::Opened) continue;
            switch (sink.OnMessage(message)) {
                case MessageVerdict::Continue:
                    break;
                case MessageVerdict::EndStream:
                    return FramingEnd::EndedByMessage;
                case MessageVerdict::Finish:
                    return FramingEnd::FinishedByMessage;
            }
        } else if (prefix.flag == FLAG_DEVICE_VIDEO_STREAM) {
            VideoHeader header;
            if (ParseVideoHeader(packet, header))
                sink.OnVideoPiece(header, packet.data() + VIDEO_HEADER_BYTES);
        } else {
            AudioHeader header;
            if (ParseAudioHeader(packet, header))
                sink.OnAudio(header, packet.data() + AUDIO_HEADER_BYTES);
        }
    }
}

const char* FramingEndText(FramingEnd end) {
    switch (end) {
        case FramingEnd::Stopped:
            return "stopped";
        case FramingEnd::LinkFailed:
            return "link failed";
        case FramingEnd::UnknownFlag:
            return "unknown flag";
        case FramingEnd::OversizedPacket:
            return "oversized packet";
        case FramingEnd::EndedByMessage:
            return "camera sent close";
        case FramingEnd::FinishedByMessage:
            return "stream finished";
    }
    // Reached only for a value outside the enumeration, which the switch does not cover.
    return "?";
}

}  // namespace ovidra::session
