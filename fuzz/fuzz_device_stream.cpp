// A camera's whole byte stream on a link: the connect exchange (live or
// playback) reads the answer among whatever comes first, then the framing
// loop cuts the rest into packets, opens the messages and feeds the video
// pieces to the reassembler, with the frame timer taking frames in between.
// Inputs lead with a selector byte and the 4-character device key the
// stream's messages are sealed with (the corpus holds captured streams).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frame_lists.h"
#include "fuzz_support.h"
#include "playback/playback_exchange.h"
#include "session/connect_exchange.h"
#include "session/device_link.h"
#include "session/frame_ring.h"
#include "session/framing_loop.h"

namespace {

using namespace ovidra;
using namespace ovidra::session;
using fuzz::Check;

// The input as the peer's side of a link: receives read it in order, and a
// link that has nothing more reads as a peer that closed.
class MemoryLink final : public DeviceLink {
public:
    MemoryLink(Transport kind, std::string_view bytes) : m_Kind(kind), m_Bytes(bytes) {}
    Transport Kind() const override { return m_Kind; }
    bool Usable() const override { return true; }

protected:
    platform::IoResult SendRaw(const void*, std::size_t, int) override {
        return platform::IoResult::Done;
    }
    platform::IoResult ReceiveSome(void* data, std::size_t capacity, int,
                                   std::size_t& got) override {
        if (m_Bytes.empty()) return platform::IoResult::Failed;
        // Pieces of varying size, as a socket hands them over.
        got = std::min({capacity, m_Bytes.size(), std::size_t{1} + m_Bytes.size() % 1500});
        std::memcpy(data, m_Bytes.data(), got);
        m_Bytes.remove_prefix(got);
        return platform::IoResult::Done;
    }

private:
    const Transport m_Kind;
    std::string_view m_Bytes;
};

FrameList& List(Transport transport) {
    return ovidra::fuzz::SharedFrameList(transport);
}

class Sink final : public PacketSink {
public:
    explicit Sink(FrameList& list) : m_List(list) {}
    void OnVideoPiece(const VideoHeader& header, const std::uint8_t* payload) override {
        (void)m_List.OnVideoPacket(header, payload);
        Check(m_List.Count() >= 0 && m_List.Count() <= FrameList::UDT_FULL_COUNT);
        // The timer's side, every few pieces, as it runs beside the receiver.
        if (++m_Pieces % 3 == 0)
            (void)m_List.PlayNext([](const FrameSlot& slot) { CheckFrame(slot); });
    }
    void OnAudio(const AudioHeader& header, const std::uint8_t* payload) override {
        Check(payload != nullptr || header.length == 0);
    }
    MessageVerdict OnMessage(const Json::Value& message) override {
        Check(message.isObject());
        return ++m_Messages > 64 ? MessageVerdict::EndStream : MessageVerdict::Continue;
    }
    static void CheckFrame(const FrameSlot& slot) {
        Check(slot.complete == 1 && slot.byte_count <= FRAME_BUFFER_BYTES);
    }

private:
    FrameList& m_List;
    int m_Pieces = 0;
    int m_Messages = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::uint8_t selector = in.Byte();
    const Transport transport = (selector & 1) ? Transport::Udt : Transport::Tcp;
    const bool playback = (selector & 2) != 0;
    const std::string key(in.Take(4));
    MemoryLink link(transport, in.Rest());

    StreamContext context;
    context.sid = "fuzz";
    context.umac = "fuzz,00:11:22:33:44:55";
    context.device_key = key;
    context.media = playback ? MediaFlags::Playback : MediaFlags::Live;
    StreamParams params;
    LiveConnectExchange live;
    playback::PlaybackConnectExchange recorded("2024010112");
    ConnectExchange& exchange = playback ? static_cast<ConnectExchange&>(recorded) : live;
    if (RunConnectExchange(link, context, exchange, params, platform::kNoIdleTimeout) !=
        ExchangeResult::Done)
        return 0;
    Check(params.sps.size() <= 4 + MAX_PARAMETER_SET_BYTES);
    Check(params.pps.size() <= 4 + MAX_PARAMETER_SET_BYTES);

    FrameList& list = List(transport);
    list.Reset();
    Sink sink(list);
    (void)RunFramingLoop(link, key, sink, platform::kNoIdleTimeout, context.media);
    const auto check = [](const FrameSlot& slot) { Sink::CheckFrame(slot); };
    while (list.PlayNext(check) != PlayResult::Waiting) {
    }
    return 0;
}
