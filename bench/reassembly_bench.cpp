// Receive + reassembly: video packets through a socket pair, read the way the
// receive thread reads them and stored into the frame ring, with the frame
// timer's hand-off run whenever two frames wait. Reports packets and bytes per
// second and heap allocations per packet (the client's path must show 0).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "alloc_counter.h"
#include "platform/socket_io.h"
#include "session/device_link.h"
#include "session/frame_ring.h"
#include "session/framing_loop.h"
#include "session/packet.h"

namespace {

using namespace ovidra::session;

// One loop of frames as a camera sends them: a key frame every 25, pieces of
// 1375 bytes with a shorter last one.
std::vector<uint8_t> BuildStream(uint32_t frames) {
    std::vector<uint8_t> wire;
    for (uint32_t f = 0; f < frames; ++f) {
        const bool key = f % 25 == 0;
        const std::size_t frame_bytes = key ? 24000 : 3100;
        const int16_t count =
            static_cast<int16_t>((frame_bytes + VIDEO_PIECE_BYTES - 1) / VIDEO_PIECE_BYTES);
        for (int16_t i = 0; i < count; ++i) {
            const std::size_t offset = static_cast<std::size_t>(i) * VIDEO_PIECE_BYTES;
            const std::size_t piece = std::min(VIDEO_PIECE_BYTES, frame_bytes - offset);
            VideoHeader h;
            h.length = static_cast<uint16_t>(piece);
            h.predicted = !key;
            h.frame_session = f;
            h.timestamp = f * 40;
            h.packet_count = count;
            h.packet_index = i;
            const auto header = WriteVideoHeader(h);
            wire.insert(wire.end(), header.begin(), header.end());
            wire.insert(wire.end(), piece, static_cast<uint8_t>(f));
        }
    }
    return wire;
}

void BM_ReceiveAndReassemble(benchmark::State& state) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    const std::vector<uint8_t> wire = BuildStream(250);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop) {
            std::size_t sent = 0;
            while (sent < wire.size() && !stop) {
                const ssize_t n =
                    ::send(fds[1], wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) return;
                sent += static_cast<std::size_t>(n);
            }
        }
    });

    std::unique_ptr<DeviceLink> link = MakeTcpLink(ovidra::platform::UniqueFd(fds[0]));
    FrameList frames(Transport::Tcp);
    frames.Allocate();
    uint64_t played = 0, bytes = 0, packets = 0;
    auto on_frame = [&played](const FrameSlot&) { ++played; };

    const uint64_t allocations_before = ovidra::bench::AllocationCount();
    for (auto _ : state) {
        PacketPrefix prefix;
        std::span<const uint8_t> packet;
        if (ReadPacket(*link, prefix, packet, ovidra::platform::kNoIdleTimeout) !=
            ReadResult::Packet) {
            state.SkipWithError("stream broke");
            break;
        }
        VideoHeader header;
        ParseVideoHeader(packet, header);
        frames.OnVideoPacket(header, packet.data() + VIDEO_HEADER_BYTES);
        if (frames.Count() >= 2) frames.PlayNext(on_frame);
        bytes += packet.size();
        ++packets;
    }
    const uint64_t allocations = ovidra::bench::AllocationCount() - allocations_before;
    stop = true;
    link->Shutdown();  // the writer's send fails at once
    writer.join();
    link.reset();
    ::close(fds[1]);
    state.SetItemsProcessed(static_cast<int64_t>(packets));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["frames_played"] = static_cast<double>(played);
    state.counters["allocs_per_packet"] =
        packets ? static_cast<double>(allocations) / static_cast<double>(packets) : 0.0;
}

BENCHMARK(BM_ReceiveAndReassemble)->MinTime(1.0);

}  // namespace
