#include "session/framing_loop.h"

#include "session/device_link.h"
#include "session/device_message.h"

namespace ovidra::session {

ReadResult ReadPacket(DeviceLink& link, std::vector<std::uint8_t>& buffer, PacketPrefix& prefix,
                      std::size_t& packet_bytes, int idle_timeout_ms, MediaFlags media) {
    if (buffer.size() < PACKET_BUFFER_BYTES) buffer.resize(PACKET_BUFFER_BYTES);
    auto failed = [](platform::IoResult r) {
        return r == platform::IoResult::Stopped ? ReadResult::Stopped : ReadResult::LinkFailed;
    };
    platform::IoResult r = link.ReceiveExact(buffer.data(), PACKET_PREFIX_BYTES, idle_timeout_ms);
    if (r != platform::IoResult::Done) return failed(r);
    if (!ParsePacketPrefix({buffer.data(), PACKET_PREFIX_BYTES}, prefix))
        return ReadResult::LinkFailed;
    std::size_t rest = 0;
    const PrefixCheck check = CheckPacketPrefix(prefix, link.Kind(), rest, media);
    if (check == PrefixCheck::UnknownFlag) return ReadResult::UnknownFlag;
    if (check != PrefixCheck::Ok) return ReadResult::OversizedPacket;
    r = link.ReceiveExact(buffer.data() + PACKET_PREFIX_BYTES, rest, idle_timeout_ms);
    if (r != platform::IoResult::Done) return failed(r);
    packet_bytes = PACKET_PREFIX_BYTES + rest;
    return ReadResult::Packet;
}

FramingEnd RunFramingLoop(DeviceLink& link, const std::string& device_key, PacketSink& sink,
                          std::vector<std::uint8_t>& buffer, int idle_timeout_ms,
                          MediaFlags media) {
    for (;;) {
        PacketPrefix prefix;
        std::size_t bytes = 0;
        switch (ReadPacket(link, buffer, prefix, bytes, idle_timeout_ms, media)) {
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
        const std::span<const std::uint8_t> packet(buffer.data(), bytes);
        if (prefix.flag == FLAG_INTERACTIVE) {
            Json::Value message;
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
                sink.OnVideoPiece(header, buffer.data() + VIDEO_HEADER_BYTES);
        } else {
            AudioHeader header;
            if (ParseAudioHeader(packet, header))
                sink.OnAudio(header, buffer.data() + AUDIO_HEADER_BYTES);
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
    return "?";
}

}  // namespace ovidra::session
