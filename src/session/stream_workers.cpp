/*
 * Runs the streaming side of a LiveSession over a TCP socket or a UDT connection. Handshake
 * allocates the frame list and audio rings, sends the connect message, waits for the interactive
 * answer, initialises the decoder and sends the startup message. It then starts the workers: a
 * receive thread fills the frame list and audio rings, the frame timer decodes and presents one
 * frame per tick, and control, keep-alive, PTZ, statistics and relay threads send messages or
 * watch time. Every sender shares one send lock, and every wait ends on the session's stop flag or
 * stop signal. Stop joins whatever was started.
 */
#include "session/stream_workers.h"

#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>

#include "cloud/session_identity.h"
#include "devices/camera.h"
#include "platform/notifier.h"
#include "platform/socket_io.h"
#include "session/device_message.h"
#include "session/live_session.h"

namespace ovidra::session {
namespace {

// Period of the statistics thread, so m_LastSecondBytes holds the bytes received in the last
// second.
constexpr int kStatisticsPeriodMs = 1000;
// Keep-alive waits are split into this many steps of keepalive_step_ms each, so a stop or an audio
// change is seen within one step.
constexpr int kKeepAliveSteps = 10;
// Relay cut delays in seconds; RelayCut picks one entry at random.
constexpr int kRelayCutSeconds[26] = {250,  1900, 361,  277,  380,  384,  400,  420, 432,
                                      1000, 800,  1200, 1700, 1400, 560,  607,  662, 728,
                                      1200, 800,  2000, 842,  950,  3000, 1000, 1220};

// The name pointer is captured, not copied, so it must stay valid until the thread has set it;
// every caller passes a string literal.
template <typename F>
std::thread NamedThread(const char* name, F&& body) {
    return std::thread([name, body = std::forward<F>(body)]() mutable {
        pthread_setname_np(pthread_self(), name);
        body();
    });
}

}  // namespace

// TCP variant: the UDT handle stays invalid and the UDT waiters stay null, so every UDT branch is
// guarded by m_Transport.
StreamWorkers::StreamWorkers(LiveSession& session, int socket_fd)
    : m_Session(session),
      m_Transport(Transport::Tcp),
      m_Fd(socket_fd),
      m_ReceiveBuffer(PACKET_BUFFER_BYTES) {
    m_Decoder.SetOutputSize(session.m_PictureWidth, session.m_PictureHeight);
}

// UDT variant: m_Fd stays -1. Handshake refuses to start unless both waiters are valid.
StreamWorkers::StreamWorkers(LiveSession& session, UdtConnection udt)
    : m_Session(session),
      m_Transport(Transport::Udt),
      m_Udt(udt.socket),
      m_UdtIn(
          std::make_unique<platform::UdtWaiter>(udt.socket, platform::UdtWaiter::Direction::In)),
      m_UdtOut(
          std::make_unique<platform::UdtWaiter>(udt.socket, platform::UdtWaiter::Direction::Out)),
      m_ReceiveBuffer(PACKET_BUFFER_BYTES) {
    m_Decoder.SetOutputSize(session.m_PictureWidth, session.m_PictureHeight);
}

StreamWorkers::~StreamWorkers() {
    Stop();
}

std::string StreamWorkers::Umac() const {
    return MakeUmac(m_Session.m_Context.user_id, m_Session.m_Context.identity.mac);
}

void StreamWorkers::Fail(const char* why) {
    m_Session.SetFailed(why);
}

// Reads exactly bytes or fails. Only complete reads are added to m_ReceivedBytes, which
// StatisticsLoop drains every second.
bool StreamWorkers::Receive(void* data, std::size_t bytes) {
    const platform::IoResult result =
        m_Transport == Transport::Udt
            ? platform::UdtRecvExact(m_Udt, *m_UdtIn, data, bytes, m_Session.m_Stop)
            : platform::RecvExact(m_Fd, data, bytes, m_Session.m_Stop);
    if (result != platform::IoResult::Done) return false;
    m_ReceivedBytes.fetch_add(bytes, std::memory_order_relaxed);
    return true;
}

// The message is sealed outside the lock, so only the socket write is serialised between the
// control, PTZ, keep-alive and bit-rate senders.
bool StreamWorkers::SendMessage(const Json::Value& message) {
    std::vector<std::uint8_t> packet;
    if (SealDeviceMessage(message, m_Session.m_Context.identity.device_key_prefix, packet) !=
        SealResult::Sealed)
        return false;
    std::lock_guard lock(m_SendLock);
    if (m_Transport == Transport::Udt)
        return platform::UdtSendAll(m_Udt, *m_UdtOut, packet.data(), packet.size(),
                                    m_Session.m_Stop) == platform::IoResult::Done;
    return platform::SendAll(m_Fd, packet.data(), packet.size(), m_Session.m_Stop) ==
           platform::IoResult::Done;
}

// The buffers are allocated before the connect message goes out, because the answer may be
// preceded by media packets.
bool StreamWorkers::Handshake() {
    if (m_Transport == Transport::Udt && !(m_UdtIn->Valid() && m_UdtOut->Valid())) return false;
    try {
        m_Frames = std::make_unique<FrameList>(m_Transport);
        m_Speex = std::make_unique<SpeexRing>();
        m_Aac = std::make_unique<AacRing>();
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!m_Frames->Allocate()) return false;
    m_Frames->EnableConsoleLines(true);
    // Published only after Allocate succeeds, so FramesWaiting on other threads reads 0 until the
    // list is ready.
    m_FramesView = m_Frames.get();

    const RouteInfo& route = m_Session.m_Route;
    if (!SendMessage(
            BuildConnectMessage(Umac(), m_Session.m_Camera.m_Sid, route.route, m_Transport)))
        return false;

    // Loops until the first interactive packet, which must open with the device key and parse as
    // the connect answer; any receive or framing error ends the handshake.
    uint8_t* buffer = m_ReceiveBuffer.data();
    for (;;) {
        PacketPrefix prefix;
        std::size_t rest = 0;
        if (!Receive(buffer, PACKET_PREFIX_BYTES) ||
            !ParsePacketPrefix({buffer, PACKET_PREFIX_BYTES}, prefix)) {
            std::fprintf(stderr, "Ctrl_Recv_Play_TCP()::RecvTCP_Len is false.\n");
            return false;
        }
        // A packet that cannot fit the buffer is refused: the session fails.
        if (CheckPacketPrefix(prefix, m_Transport, rest) != PrefixCheck::Ok) return false;
        if (!Receive(buffer + PACKET_PREFIX_BYTES, rest)) {
            std::fprintf(stderr, "Ctrl_Recv_Play_TCP()::RecvTCP_Len is false.\n");
            return false;
        }
        if (prefix.flag != FLAG_INTERACTIVE) continue;  // media before the answer
        Json::Value answer;
        if (OpenDeviceMessage({buffer, PACKET_PREFIX_BYTES + rest},
                              m_Session.m_Context.identity.device_key_prefix,
                              answer) != OpenResult::Opened)
            return false;
        if (!ParseConnectAnswer(answer, m_Params)) return false;
        break;
    }
    // Copies the answer into atomics so getters on other threads can read them without touching
    // m_Params.
    m_BitRate = m_Params.bit_rate;
    m_Width = m_Params.width;
    m_Height = m_Params.height;
    m_TimeGapMs = m_Params.time_gap_ms;
    // The decoder needs the answer's SPS and PPS, so it is initialised only now. The startup
    // message follows, and the workers start only after it is sent.
    if (!m_Decoder.Init(m_Params.sps, m_Params.pps, m_Params.width, m_Params.height)) return false;
    if (!SendMessage(BuildStartupMessage())) return false;
    return StartWorkers();
}

// On a thrown system_error the threads already started keep running until Stop joins them.
// m_Streaming turns true only when every worker has started.
bool StreamWorkers::StartWorkers() {
    try {
        // UDT gets a keep-alive thread in place of the control loop and no relay timers.
        if (m_Transport == Transport::Udt) {
            m_ControlThread = NamedThread("KeepAlive_UDT", [this] { UdtKeepAliveLoop(); });
            m_ReceiveThread = NamedThread("Receive_UDT", [this] { ReceiveLoop(); });
            if (!m_FrameTimer.Start("FrameTimer", m_Params.time_gap_ms, [this] { Tick(); })) {
                Fail("frame timer");
                return false;
            }
            m_StatisticsThread = NamedThread("Statistics", [this] { StatisticsLoop(); });
            // Pan/tilt is offered over UDT too: the same steps in the same
            // order, sent under the one send lock like every other message.
            m_PtzThread = NamedThread("PTZ_UDT", [this] { PtzLoop(); });
            m_Streaming = true;
            return true;
        }
        // The relay limit and cut timers run only on the relay route and only over TCP.
        if (m_Session.m_Route.route == DEVICE_TRAN_SRV) {
            m_RelayLimitThread = NamedThread("RelayLimit", [this] { RelayLimit(); });
            m_RelayCutThread = NamedThread("RelayCut", [this] { RelayCut(); });
        }
        m_ControlThread = NamedThread("Ctrl_TCP", [this] { ControlLoop(); });
        m_ReceiveThread = NamedThread("Receive", [this] { ReceiveLoop(); });
        if (!m_FrameTimer.Start("FrameTimer", m_Params.time_gap_ms, [this] { Tick(); })) {
            Fail("frame timer");
            return false;
        }
        m_StatisticsThread = NamedThread("Statistics", [this] { StatisticsLoop(); });
        m_PtzThread = NamedThread("PTZ", [this] { PtzLoop(); });
    } catch (const std::system_error&) {
        return false;
    }
    m_Streaming = true;
    return true;
}

// m_Streaming is cleared first so ResetBitRate refuses. The timer is stopped before the joins, and
// each thread is joined only if it was started.
void StreamWorkers::Stop() {
    m_Streaming = false;
    m_FrameTimer.Stop();
    for (std::thread* t : {&m_ReceiveThread, &m_ControlThread, &m_PtzThread, &m_StatisticsThread,
                           &m_RelayLimitThread, &m_RelayCutThread})
        if (t->joinable()) t->join();
}

// Every packet is read into the one receive buffer: the prefix first, then the rest of the length
// CheckPacketPrefix derived. The packet is dispatched by flag before the next read reuses the
// buffer.
void StreamWorkers::ReceiveLoop() {
    uint8_t* buffer = m_ReceiveBuffer.data();
    const std::string& key = m_Session.m_Context.identity.device_key_prefix;
    while (!m_Session.StopRequested()) {
        PacketPrefix prefix;
        std::size_t rest = 0;
        if (!Receive(buffer, PACKET_PREFIX_BYTES) ||
            !ParsePacketPrefix({buffer, PACKET_PREFIX_BYTES}, prefix)) {
            // A failed read after a stop request is the expected way out, so it is not reported.
            if (!m_Session.StopRequested()) Fail("ReceiveLoop");
            return;
        }
        const PrefixCheck check = CheckPacketPrefix(prefix, m_Transport, rest);
        if (check != PrefixCheck::Ok) {
            // An unknown flag, or a packet larger than one buffer, cannot be
            // framed safely any further: the session ends.
            Fail(check == PrefixCheck::UnknownFlag ? "ReceiveLoop unknown flag"
                                                   : "ReceiveLoop oversized packet");
            return;
        }
        if (!Receive(buffer + PACKET_PREFIX_BYTES, rest)) {
            if (!m_Session.StopRequested()) Fail("ReceiveLoop");
            return;
        }
        const std::span<const uint8_t> packet(buffer, PACKET_PREFIX_BYTES + rest);
        // Interactive packets other than a close message are ignored here.
        if (prefix.flag == FLAG_INTERACTIVE) {
            Json::Value message;
            if (OpenDeviceMessage(packet, key, message) == OpenResult::Opened &&
                IsCloseMessage(message)) {
                Fail("camera sent close; ReceiveLoop");
                return;
            }
        } else if (prefix.flag == FLAG_DEVICE_VIDEO_STREAM) {
            VideoHeader header;
            // Video packets with a bad header are dropped without failing. The payload begins
            // VIDEO_HEADER_BYTES into the buffer.
            if (ParseVideoHeader(packet, header))
                m_Frames->OnVideoPacket(header, buffer + VIDEO_HEADER_BYTES);
        } else {
            AudioHeader header;
            // Any flag that is neither interactive nor video is handled as audio; a packet whose
            // audio header does not parse is skipped.
            if (!ParseAudioHeader(packet, header)) continue;
            const uint8_t* payload = buffer + AUDIO_HEADER_BYTES;
            const bool off = m_Session.m_DeviceAudioOff;
            if (header.flag == FLAG_DEVICE_AUDIO_STREAM)
                m_Speex->Push(payload, header.length, off);
            else
                m_Aac->Push(payload, header.length, off, header.timestamp);
        }
    }
}

// Sends a numbered keep-alive carrying the audio state, then waits up to kKeepAliveSteps steps. If
// audio was off at the send and turns on during the wait, a keep-alive with audio on is sent at
// once and the cycle restarts. For example, with a 100 ms step, the keep-alive repeats every
// second.
void StreamWorkers::ControlLoop() {
    std::fprintf(stderr, "go to the Ctrl_TCP().\n");
    const std::string umac = Umac();
    const int step_ms = m_Session.m_Context.timings.keepalive_step_ms;
    // Counts every keep-alive sent, including the immediate ones, so each message carries a new
    // number.
    uint32_t n = 0;
    for (;;) {
        const bool audio_on = !m_Session.m_DeviceAudioOff;
        if (!SendMessage(BuildKeepAliveMessage(audio_on, umac, n++))) {
            if (!m_Session.StopRequested()) Fail("Ctrl_TCP");
            return;
        }
        bool resend = false;
        for (int i = 0; i < kKeepAliveSteps && !resend; ++i) {
            if (m_Session.StopRequested() || m_Session.m_StopSignal.WaitFor(step_ms)) return;
            // Audio switched on after a "pause": tell the camera at once.
            if (!audio_on && !m_Session.m_DeviceAudioOff) {
                std::fprintf(stderr, "a=%u\n", n);
                if (!SendMessage(BuildKeepAliveMessage(true, umac, n++))) {
                    if (!m_Session.StopRequested()) Fail("Ctrl_TCP");
                    return;
                }
                resend = true;
            }
        }
    }
}

// Waits the full kKeepAliveSteps steps before each send, so the first UDT keep-alive goes out one
// period after the start.
void StreamWorkers::UdtKeepAliveLoop() {
    const std::string umac = Umac();
    const int step_ms = m_Session.m_Context.timings.keepalive_step_ms;
    for (;;) {
        for (int i = 0; i < kKeepAliveSteps; ++i)
            if (m_Session.StopRequested() || m_Session.m_StopSignal.WaitFor(step_ms)) return;
        if (!SendMessage(BuildUdtKeepAliveMessage(umac))) {
            if (!m_Session.StopRequested()) Fail("KeepAlive_UDT");
            return;
        }
    }
}

// Every poll_ms, sends one step message for each requested direction, in the fixed order left,
// right, up, down.
void StreamWorkers::PtzLoop() {
    const std::string umac = Umac();
    const int poll_ms = m_Session.m_Context.timings.ptz_poll_ms;
    constexpr PtzStep kOrder[] = {PtzStep::Left, PtzStep::Right, PtzStep::Up, PtzStep::Down};
    while (!m_Session.m_StopSignal.WaitFor(poll_ms)) {
        for (PtzStep step : kOrder) {
            const uint32_t bit = 1u << static_cast<unsigned>(step);
            if ((m_Session.m_PtzRequests.load() & bit) == 0) continue;
            if (!SendMessage(BuildPtzStepMessage(step, umac))) {
                if (!m_Session.StopRequested()) Fail("PTZ");
                return;
            }
            // The bit is cleared only after a successful send. Because fetch_and clears just this
            // bit, requests raised meanwhile for other directions remain.
            m_Session.m_PtzRequests.fetch_and(~bit);
        }
    }
}

// exchange(0) reads and resets the counter in one step, so bytes arriving between the read and the
// reset are not lost.
void StreamWorkers::StatisticsLoop() {
    while (!m_Session.m_StopSignal.WaitFor(kStatisticsPeriodMs))
        m_LastSecondBytes = static_cast<double>(m_ReceivedBytes.exchange(0));
}

// relay_limit_min of -1 means no limit. Otherwise the session is closed after limit_min units. For
// example, 30 with a 1000 ms unit gives 30000 ms. A product of zero or less closes at once, and a
// longer wait is clamped to INT32_MAX ms.
void StreamWorkers::RelayLimit() {
    const int limit_min = m_Session.m_Route.relay_limit_min;
    if (limit_min == -1) return;
    const long long wait_ms =
        static_cast<long long>(limit_min) * m_Session.m_Context.timings.relay_limit_unit_ms;
    if (wait_ms > 0 &&
        m_Session.m_StopSignal.WaitFor(static_cast<int>(std::min<long long>(wait_ms, INT32_MAX))))
        return;
    // The close joins this thread, so it runs on a thread of its own.
    m_Session.CloseLiveSessionAsync();
}

// Closes the TCP socket under a running relay session after a delay picked from kRelayCutSeconds,
// unless relay_cut is off or a stop comes first.
void StreamWorkers::RelayCut() {
    if (!m_Session.m_Context.timings.relay_cut) return;
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    // rand() % 26 indexes the 26-entry table.
    const int seconds = kRelayCutSeconds[std::rand() % 26];
    if (m_Session.m_StopSignal.WaitFor(seconds * 1000)) return;
    // Wakes the receive loop, which then fails the session.
    ::shutdown(m_Fd, SHUT_RDWR);
    // exchange(false) lets only the first cut, while first_cut is still set, show the notice, and
    // clears the flag for later cuts.
    if (m_Session.m_Context.first_cut.exchange(false) && m_Session.m_Context.notifier)
        m_Session.m_Context.notifier->ShowMessage("reminder",
                                                  "Current network is not stable，please try again",
                                                  platform::MessageIcon::Information);
}

int StreamWorkers::FramesWaiting() const {
    const FrameList* frames = m_FramesView.load();
    return frames != nullptr ? frames->Count() : 0;
}

// Runs on the frame timer thread; PlayNext hands the slot to DecodeAndShow.
void StreamWorkers::Tick() {
    m_Frames->PlayNext([this](const FrameSlot& slot) { DecodeAndShow(slot); });
}

// Decodes one frame and counts each picture produced. The picture is presented only if the
// session's pane is on the current page, or if there is no pane host at all.
void StreamWorkers::DecodeAndShow(const FrameSlot& slot) {
    if (m_Session.StopRequested()) return;
    if (m_Decoder.Decode(slot.data.get(), slot.byte_count) != VideoDecoder::DecodeResult::Picture)
        return;
    m_Pictures.fetch_add(1, std::memory_order_relaxed);
    PaneHost* panes = m_Session.m_Context.panes;
    if (panes != nullptr && !panes->IsOnCurrentPage(m_Session)) return;
    // Moves the status to playing unless it is already VIDEO_FAILED. compare_exchange_weak reloads
    // status on each failure, so a concurrent change to failed is respected.
    int status = m_Session.m_Status.load();
    while (status != STATUS_VIDEO_FAILED &&
           !m_Session.m_Status.compare_exchange_weak(status, STATUS_VIDEO_PLAYING)) {
    }
    if (panes != nullptr) panes->PresentPicture(m_Session, m_Decoder.LastPicture());
}

// Refuses before the workers run. Any rate is sent, but only the three known rates update
// m_BitRate and keep the bitRate field; a failed send fails the session.
bool StreamWorkers::ResetBitRate(int bit_rate) {
    if (!m_Streaming) return false;
    const bool known = bit_rate == 88000 || bit_rate == 480000 || bit_rate == 1200000;
    if (known) m_BitRate = bit_rate;
    Json::Value message = BuildResetBitRateMessage(bit_rate, Umac());
    // Only the three definitions travel with a bit rate.
    if (!known) message.removeMember("bitRate");
    if (!SendMessage(message)) {
        Fail("ResetBitRate");
        return false;
    }
    return true;
}

}  // namespace ovidra::session
