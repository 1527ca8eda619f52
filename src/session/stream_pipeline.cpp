/*
 * Composes one camera stream from a device link, a frame pump and two audio rings. Connect
 * allocates the rings and frame buffers, then runs the connect exchange, which fills m_Params.
 * Start launches the receive thread and the pump's timer at the answer's time gap. The receive
 * thread's framing loop calls back OnVideoPiece, OnAudio and OnMessage. Stop shuts the link first
 * so the receive thread's waits end, then joins it and stops the pump.
 */
#include "session/stream_pipeline.h"

#include <pthread.h>

#include <new>
#include <string>

#include "platform/log.h"

namespace ovidra::session {

// m_Link is declared before m_Pump, so it is already moved in when the pump reads its kind; the
// link must not be null.
StreamPipeline::StreamPipeline(const StreamContext& context, std::unique_ptr<DeviceLink> link)
    : m_Context(context), m_Link(std::move(link)), m_Pump(std::make_unique<FramePump>(m_Link->Kind())) {}

StreamPipeline::~StreamPipeline() {
    Stop();
}

ExchangeResult StreamPipeline::Connect(ConnectExchange& exchange) {
    if (!m_Link->Usable()) return ExchangeResult::SendFailed;
    try {
        m_Speex = std::make_unique<SpeexRing>();
        m_Aac = std::make_unique<AacRing>();
    } catch (const std::bad_alloc&) {
        return ExchangeResult::SendFailed;
    }
    if (!m_Pump->Allocate()) return ExchangeResult::SendFailed;
    m_Pump->Frames().EnableConsoleLines(true);
    m_Link->SetSendIdleTimeout(IdleTimeout());
    return RunConnectExchange(*m_Link, m_Context, exchange, m_Params, IdleTimeout());
}

bool StreamPipeline::Start(const char* receive_thread_name, const char* timer_thread_name) {
    try {
        // The name is copied into the lambda, so the caller's string need not outlive the call;
        // substr keeps it within the 15 characters a pthread name holds.
        m_ReceiveThread = std::thread([this, name = std::string(receive_thread_name)] {
            pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            ReceiveLoop();
        });
    } catch (const std::system_error&) {
        return false;
    }
    // If the timer fails, the receive thread is already running; Stop, at the latest from the
    // destructor, joins it.
    if (!m_Pump->Start(timer_thread_name, m_Params.time_gap_ms)) {
        m_Context.Fail("frame timer");
        return false;
    }
    return true;
}

void StreamPipeline::Stop() {
    m_Link->Shutdown();
    if (m_ReceiveThread.joinable()) m_ReceiveThread.join();
    m_Pump->Stop();
}

void StreamPipeline::ReceiveLoop() {
    const FramingEnd end =
        RunFramingLoop(*m_Link, m_Context.device_key, *this, IdleTimeout(), m_Context.media);
    // A requested stop or a close by message ends quietly; every other end fails the stream
    // through the context.
    if (m_Context.StopRequested() || end == FramingEnd::FinishedByMessage) return;
    if (end == FramingEnd::Stopped && m_Link->IsShutDown()) {
        // Shut down under a running session (the relay cut): a failure.
        m_Context.Fail("ReceiveLoop");
        return;
    }
    switch (end) {
        case FramingEnd::UnknownFlag:
            m_Context.Fail("ReceiveLoop unknown flag");
            return;
        case FramingEnd::OversizedPacket:
            m_Context.Fail("ReceiveLoop oversized packet");
            return;
        case FramingEnd::EndedByMessage:
            m_Context.Fail("camera sent close; ReceiveLoop");
            return;
        default:
            m_Context.Fail("ReceiveLoop");
            return;
    }
}

void StreamPipeline::OnVideoPiece(const VideoHeader& header, const std::uint8_t* payload) {
    if (m_Pump->Frames().OnVideoPacket(header, payload) == VideoPacketResult::StoredComplete)
        m_Pump->OnFrameComplete();
}

void StreamPipeline::OnAudio(const AudioHeader& header, const std::uint8_t* payload) {
    // A null gate counts as off. Speex-flagged packets go to the Speex ring; every other audio
    // flag goes to the AAC ring with its timestamp.
    const bool off = m_AudioOff == nullptr || m_AudioOff->load(std::memory_order_relaxed);
    if (header.flag == FLAG_DEVICE_AUDIO_STREAM)
        m_Speex->Push(payload, header.length, off);
    else
        m_Aac->Push(payload, header.length, off, header.timestamp);
}

MessageVerdict StreamPipeline::OnMessage(const Json::Value& message) {
    return m_OnMessage ? m_OnMessage(message) : MessageVerdict::Continue;
}

}  // namespace ovidra::session
