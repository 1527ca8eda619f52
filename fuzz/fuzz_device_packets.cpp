// Arbitrary bytes from a camera: header parsers, the sealed-message opener,
// the connect-answer reader, the frame reassembler with the timer's side, and
// the audio rings. Any crash, overrun or sanitizer report is a finding; the
// assertions below are invariants the ring must keep whatever it is fed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "cloud/json_util.h"
#include "frame_lists.h"
#include "session/audio_ring.h"
#include "session/connect_answer.h"
#include "session/device_message.h"
#include "session/frame_ring.h"
#include "session/packet.h"

namespace {

using namespace ovidra::session;

void Check(bool condition) {
    if (!condition) std::abort();
}

FrameList& List(Transport transport) {
    return ovidra::fuzz::SharedFrameList(transport);
}

void FuzzHeaders(std::span<const std::uint8_t> bytes) {
    PacketPrefix prefix;
    if (ParsePacketPrefix(bytes, prefix)) {
        std::size_t rest = 0;
        for (Transport t : {Transport::Tcp, Transport::Udt}) {
            if (CheckPacketPrefix(prefix, t, rest) == PrefixCheck::Ok) {
                Check(PACKET_PREFIX_BYTES + rest <= PACKET_BUFFER_BYTES);
            }
        }
    }
    VideoHeader video;
    if (ParseVideoHeader(bytes, video)) {
        VideoHeader back;
        Check(ParseVideoHeader(WriteVideoHeader(video), back));
        Check(back.frame_session == video.frame_session && back.length == video.length &&
              back.packet_count == video.packet_count && back.packet_index == video.packet_index);
    }
    AudioHeader audio;
    (void)ParseAudioHeader(bytes, audio);
    DeviceMessageHeader message;
    (void)ParseDeviceMessageHeader(bytes, message);
}

void FuzzMessages(std::span<const std::uint8_t> bytes) {
    Json::Value message;
    if (OpenDeviceMessage(bytes, "ab12", message) == OpenResult::Opened) {
        (void)IsCloseMessage(message);
        StreamParams params;
        (void)ParseConnectAnswer(message, params);
    }
    // The same bytes as a plain JSON answer.
    Json::Value answer;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (ovidra::cloud::ParseJson(text, answer)) {
        StreamParams params;
        if (ParseConnectAnswer(answer, params)) {
            Check(params.sps.size() <= 4 + MAX_PARAMETER_SET_BYTES);
            Check(params.pps.size() <= 4 + MAX_PARAMETER_SET_BYTES);
        }
    }
}

// The input as a stream of video packets: a 25-byte header (its flag byte
// reused as a selector for the timer and the audio rings), then up to
// `length` payload bytes (a short tail is replaced by a fixed pattern).
void FuzzReassembly(std::span<const std::uint8_t> bytes, Transport transport) {
    FrameList& list = List(transport);
    list.Reset();
    SpeexRing speex;
    std::uint64_t played_bytes = 0;
    const auto on_frame = [&](const FrameSlot& slot) {
        Check(slot.complete == 1);
        Check(slot.byte_count <= FRAME_BUFFER_BYTES);
        played_bytes += slot.data[0];
    };
    static const std::uint8_t* const scratch = [] {
        static std::uint8_t bytes[MAX_VIDEO_PAYLOAD_BYTES];
        for (std::size_t i = 0; i < sizeof(bytes); ++i) bytes[i] = static_cast<std::uint8_t>(i);
        return bytes;
    }();
    std::size_t at = 0;
    while (at + VIDEO_HEADER_BYTES <= bytes.size()) {
        std::uint8_t header_bytes[VIDEO_HEADER_BYTES];
        for (std::size_t i = 0; i < VIDEO_HEADER_BYTES; ++i) header_bytes[i] = bytes[at + i];
        const std::uint8_t selector = header_bytes[0];
        header_bytes[0] = FLAG_DEVICE_VIDEO_STREAM;
        at += VIDEO_HEADER_BYTES;

        VideoHeader header;
        Check(ParseVideoHeader(header_bytes, header));
        // Small pieces keep the inputs short; the length field is kept for the
        // refusal paths by letting the top selector bit pass it unchanged.
        if ((selector & 0x80) == 0) header.length = header.length % 1400;
        const std::size_t available = bytes.size() - at;
        const std::size_t take = header.length < available ? header.length : available;
        const std::uint8_t* payload = bytes.data() + at;
        if (take < header.length) {
            payload = header.length <= MAX_VIDEO_PAYLOAD_BYTES ? scratch : nullptr;
        }
        at += take;

        const std::int32_t before = list.Count();
        const VideoPacketResult result = list.OnVideoPacket(header, payload);
        if (result == VideoPacketResult::Refused || result == VideoPacketResult::IgnoredEmpty) {
            Check(list.Count() == before);
        }
        Check(list.Count() <= (transport == Transport::Tcp ? FrameList::TCP_FULL_COUNT
                                                           : FrameList::UDT_FULL_COUNT));
        Check(list.Count() >= 0);

        for (int ticks = selector & 0x03; ticks > 0; --ticks) (void)list.PlayNext(on_frame);
        if (selector & 0x04) {
            (void)speex.Push(payload, take, (selector & 0x08) != 0);
        }
        if (selector & 0x10) {
            SpeexRing::Frame frame;
            std::size_t length = 0;
            std::uint32_t stamp = 0;
            if (speex.Pop(frame, length, stamp)) Check(length <= SPEEX_PAYLOAD_MAX_BYTES);
        }
    }
    while (list.PlayNext(on_frame) != PlayResult::Waiting) {
    }
    Check(list.Count() <= 1);
    (void)played_bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    FuzzHeaders(bytes);
    FuzzMessages(bytes);
    FuzzReassembly(bytes, Transport::Tcp);
    FuzzReassembly(bytes, Transport::Udt);
    return 0;
}
