// The parts every camera stream is made of, composed once: the device link,
// the connect exchange (the session kind's), the receive thread running the
// framing loop, the frame pump with its frame sinks, and the device-audio
// rings. A session kind adds its own frame sinks, message handling and
// control tasks around it; it never copies these parts.
//
// Threads: Connect runs on the caller's thread (the session thread); Start
// adds the receive thread and the frame timer. Stop shuts the link down
// first, so every wait ends at once, then joins them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "session/audio_ring.h"
#include "session/connect_exchange.h"
#include "session/device_link.h"
#include "session/frame_pump.h"
#include "session/framing_loop.h"
#include "session/stream_context.h"

namespace ovidra::session {

class StreamPipeline final : private PacketSink {
public:
    StreamPipeline(const StreamContext& context, std::unique_ptr<DeviceLink> link);
    ~StreamPipeline() override;
    StreamPipeline(const StreamPipeline&) = delete;
    StreamPipeline& operator=(const StreamPipeline&) = delete;

    DeviceLink& Link() { return *m_Link; }
    const StreamContext& Context() const { return m_Context; }

    // Makes the frame buffers and runs the exchange. The parameters are
    // kept on Done.
    ExchangeResult Connect(ConnectExchange& exchange);
    const StreamParams& Params() const { return m_Params; }

    // Before Start.
    FramePump& Pump() { return *m_Pump; }
    const FramePump& Pump() const { return *m_Pump; }
    // Audio packets are kept only while the flag is false (null: never).
    void SetAudioGate(const std::atomic<bool>* audio_off) { m_AudioOff = audio_off; }
    // Messages of the running stream; without a handler they are ignored.
    void SetMessageHandler(std::function<MessageVerdict(const Json::Value&)> handler) {
        m_OnMessage = std::move(handler);
    }
    // Each wait for the peer's next bytes ends the stream after this long, and
    // the connect answer must come within it; by default the context's
    // stall_timeout_ms (kNoIdleTimeout: no bound).
    void SetIdleTimeout(int idle_timeout_ms) { m_IdleTimeoutMs = idle_timeout_ms; }
    int IdleTimeout() const {
        return m_IdleTimeoutMs ? *m_IdleTimeoutMs : m_Context.timings.stall_timeout_ms;
    }

    // Starts the receive thread and the frame timer (at the answer's
    // timeGap). A receive loop that ends without a stop fails the stream
    // through the context. False when a thread cannot start.
    bool Start(const char* receive_thread_name, const char* timer_thread_name);
    // Shuts the link down, joins the receive thread and the frame timer.
    // Idempotent; not from the pipeline's own threads.
    void Stop();

    SpeexRing& Speex() { return *m_Speex; }
    AacRing& Aac() { return *m_Aac; }
    int FramesWaiting() const { return m_Pump->FramesWaiting(); }

private:
    void ReceiveLoop();
    void OnVideoPiece(const VideoHeader& header, const std::uint8_t* payload) override;
    void OnAudio(const AudioHeader& header, const std::uint8_t* payload) override;
    MessageVerdict OnMessage(const Json::Value& message) override;

    const StreamContext& m_Context;
    std::unique_ptr<DeviceLink> m_Link;
    std::unique_ptr<FramePump> m_Pump;
    std::unique_ptr<SpeexRing> m_Speex;
    std::unique_ptr<AacRing> m_Aac;
    StreamParams m_Params;  // written by Connect, read-only after
    const std::atomic<bool>* m_AudioOff = nullptr;
    std::function<MessageVerdict(const Json::Value&)> m_OnMessage;
    std::optional<int> m_IdleTimeoutMs;  // set before Connect
    std::thread m_ReceiveThread;
};

}  // namespace ovidra::session
