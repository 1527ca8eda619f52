// The streaming half of a live session over TCP or UDT: the device handshake
// and the worker threads it starts (TCP: receive, control, PTZ, statistics,
// frame timer, and on the relay its limit and cut timers; UDT: keep-alive,
// receive, frame timer, statistics, PTZ). Owned by the LiveSession from the
// handshake to the teardown; Stop joins every thread it started.
#pragma once

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/periodic_timer.h"
#include "platform/udt_io.h"
#include "session/audio_ring.h"
#include "session/connect_answer.h"
#include "session/frame_ring.h"
#include "session/packet.h"
#include "session/video_decoder.h"

namespace ovidra::session {

class LiveSession;

struct UdtConnection {
    platform::UdtHandle socket = platform::kInvalidUdt;
};

class StreamWorkers {
public:
    StreamWorkers(LiveSession& session, int socket_fd);
    // Over the session's UDT connection (route 4).
    StreamWorkers(LiveSession& session, UdtConnection udt);
    ~StreamWorkers();
    StreamWorkers(const StreamWorkers&) = delete;
    StreamWorkers& operator=(const StreamWorkers&) = delete;

    // Ctrl_Recv_Play_TCP and its UDT twin: connect, answer, decoder,
    // startup, workers.
    bool Handshake();
    Transport TransportKind() const { return m_Transport; }
    // The owner has raised the session's stop flag; joins every worker.
    void Stop();

    bool ResetBitRate(int bit_rate);
    // Sends one message whole; every sender of the session goes through here.
    bool SendMessage(const Json::Value& message);

    int BitRate() const { return m_BitRate.load(); }
    int Width() const { return m_Width.load(); }
    int Height() const { return m_Height.load(); }
    uint64_t PicturesDecoded() const { return m_Pictures.load(); }
    double ReceiveBytesPerSecond() const { return m_LastSecondBytes.load(); }
    int TimeGapMs() const { return m_TimeGapMs.load(); }
    // Any thread: whole frames waiting to be played (0 before the handshake).
    int FramesWaiting() const;
    // Any thread: the size pictures are converted to (see VideoDecoder).
    void SetPictureSize(int width, int height) { m_Decoder.SetOutputSize(width, height); }
    const StreamParams& Params() const { return m_Params; }

private:
    bool Receive(void* data, std::size_t bytes);
    bool StartWorkers();
    void ReceiveLoop();
    void ControlLoop();
    void UdtKeepAliveLoop();
    void PtzLoop();
    void StatisticsLoop();
    void RelayLimit();
    void RelayCut();
    void Tick();
    void DecodeAndShow(const FrameSlot& slot);
    void Fail(const char* why);
    std::string Umac() const;

    LiveSession& m_Session;
    const Transport m_Transport;
    const int m_Fd = -1;
    const platform::UdtHandle m_Udt = platform::kInvalidUdt;
    // One wait per direction: the receive thread waits in, senders wait out.
    std::unique_ptr<platform::UdtWaiter> m_UdtIn, m_UdtOut;
    std::mutex m_SendLock;  // one message reaches the socket whole

    // Written by the handshake before the workers start; read-only after.
    StreamParams m_Params;
    std::atomic<int> m_BitRate{-1};
    std::atomic<int> m_Width{0}, m_Height{0};
    std::atomic<int> m_TimeGapMs{0};

    std::unique_ptr<FrameList> m_Frames;                  // receive thread writes, timer reads
    std::atomic<const FrameList*> m_FramesView{nullptr};  // for other threads, once allocated
    std::unique_ptr<SpeexRing> m_Speex;
    std::unique_ptr<AacRing> m_Aac;
    VideoDecoder m_Decoder;                // timer thread only
    std::vector<uint8_t> m_ReceiveBuffer;  // receive thread only (and the handshake before it)

    std::atomic<uint64_t> m_Pictures{0};
    std::atomic<uint64_t> m_ReceivedBytes{0};
    std::atomic<double> m_LastSecondBytes{0.0};
    std::atomic<bool> m_Streaming{false};

    std::thread m_ReceiveThread, m_ControlThread, m_PtzThread, m_StatisticsThread;
    std::thread m_RelayLimitThread, m_RelayCutThread;
    platform::PeriodicTimer m_FrameTimer;
};

}  // namespace ovidra::session
