#include "session/live_stream.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "platform/log.h"
#include "platform/notifier.h"
#include "session/device_message.h"

namespace ovidra::session {
namespace {

constexpr int kStatisticsPeriodMs = 1000;
constexpr int kKeepAliveSteps = 10;
constexpr int kRelayCutSeconds[26] = {250,  1900, 361,  277,  380,  384,  400,  420, 432,
                                      1000, 800,  1200, 1700, 1400, 560,  607,  662, 728,
                                      1200, 800,  2000, 842,  950,  3000, 1000, 1220};

template <typename F>
std::thread NamedThread(const char* name, F&& body) {
    return std::thread([name, body = std::forward<F>(body)]() mutable {
        pthread_setname_np(pthread_self(), name);
        body();
    });
}

spdlog::logger& Log() {
    return platform::Log(platform::LogArea::Session);
}

bool IsDefinition(int bit_rate) {
    return bit_rate == 88000 || bit_rate == 480000 || bit_rate == 1200000;
}

}  // namespace

LiveStream::LiveStream(const StreamContext& context, std::unique_ptr<DeviceLink> link,
                       PictureTarget& target, LiveControls controls)
    : m_Context(context),
      m_Kind(link->Kind()),
      m_Controls(std::move(controls)),
      m_Pipeline(context, std::move(link)),
      m_Pictures(target) {}

LiveStream::~LiveStream() {
    Stop();
}

bool LiveStream::Start() {
    const ExchangeResult exchanged = m_Pipeline.Connect(m_Exchange);
    if (exchanged != ExchangeResult::Done) return false;
    const StreamParams& params = m_Pipeline.Params();
    m_BitRate = params.bit_rate;
    if (!m_Pictures.Init(params)) return false;
    m_Pipeline.Pump().AddSink(m_Pictures);
    if (m_Controls.media != nullptr) {
        m_Controls.media->Attach(params, m_Kind, m_Pipeline.Pump(), m_Pictures);
        m_MediaAttached = true;
    }
    m_Pipeline.SetAudioGate(m_Controls.device_audio_off);
    if (m_Controls.audio != nullptr) {
        m_Controls.audio->Attach(params, m_Pipeline.Speex(), m_Pipeline.Aac(), m_Pipeline.Link());
        m_AudioAttached = true;
    }
    m_Pipeline.SetMessageHandler([](const Json::Value& message) {
        return IsCloseMessage(message) ? MessageVerdict::EndStream : MessageVerdict::Continue;
    });
    return StartTasks();
}

bool LiveStream::StartTasks() {
    const bool udt = m_Kind == Transport::Udt;
    try {
        if (!udt && m_Context.route.route == DEVICE_TRAN_SRV) {
            m_RelayLimitThread = NamedThread("RelayLimit", [this] { RelayLimit(); });
            m_RelayCutThread = NamedThread("RelayCut", [this] { RelayCut(); });
        }
        m_KeepAliveThread = udt ? NamedThread("KeepAlive_UDT", [this] { UdtKeepAliveLoop(); })
                                : NamedThread("Ctrl_TCP", [this] { KeepAliveLoop(); });
        if (!m_Pipeline.Start(udt ? "Receive_UDT" : "Receive", "FrameTimer")) return false;
        m_StatisticsThread = NamedThread("Statistics", [this] { StatisticsLoop(); });
        m_RequestThread = NamedThread("PTZ", [this] { RequestLoop(); });
    } catch (const std::system_error&) {
        return false;
    }
    m_Running = true;
    return true;
}

void LiveStream::Stop() {
    m_Running = false;
    {
        std::lock_guard lock(m_RequestLock);
        m_RequestStop = true;
    }
    m_RequestWake.notify_all();
    m_Pipeline.Stop();
    // The frame timer has ended: the media may close what it fed.
    if (m_MediaAttached) {
        m_MediaAttached = false;
        m_Controls.media->Detach();
    }
    // The receive thread has ended: the audio consumers let go of the rings.
    if (m_AudioAttached) {
        m_AudioAttached = false;
        m_Controls.audio->Detach();
    }
    for (std::thread* t : {&m_KeepAliveThread, &m_RequestThread, &m_StatisticsThread,
                           &m_RelayLimitThread, &m_RelayCutThread})
        if (t->joinable()) t->join();
}

void LiveStream::KeepAliveLoop() {
    Log().debug("[{}] go to the Ctrl_TCP().", m_Context.sid);
    const int step_ms = m_Context.timings.keepalive_step_ms;
    const std::atomic<bool>* off = m_Controls.device_audio_off;
    auto audio_on = [off] { return off != nullptr && !off->load(); };
    uint32_t n = 0;
    for (;;) {
        const bool was_on = audio_on();
        if (!Send(BuildKeepAliveMessage(was_on, m_Context.umac, n++))) {
            FailUnlessStopping("Ctrl_TCP");
            return;
        }
        bool resend = false;
        for (int i = 0; i < kKeepAliveSteps && !resend; ++i) {
            if (m_Context.stop->WaitFor(step_ms)) return;
            // Audio switched on after a "pause": tell the camera at once.
            if (!was_on && audio_on()) {
                Log().debug("[{}] a={}", m_Context.sid, n);
                if (!Send(BuildKeepAliveMessage(true, m_Context.umac, n++))) {
                    FailUnlessStopping("Ctrl_TCP");
                    return;
                }
                resend = true;
            }
        }
    }
}

void LiveStream::UdtKeepAliveLoop() {
    const int step_ms = m_Context.timings.keepalive_step_ms;
    for (;;) {
        if (m_Context.stop->WaitFor(step_ms * kKeepAliveSteps)) return;
        if (!Send(BuildUdtKeepAliveMessage(m_Context.umac))) {
            FailUnlessStopping("KeepAlive_UDT");
            return;
        }
    }
}

bool LiveStream::ResetBitRate(int bit_rate) {
    if (!m_Running) return false;
    if (IsDefinition(bit_rate)) m_BitRate = bit_rate;
    {
        std::lock_guard lock(m_RequestLock);
        // Clicks faster than the link takes them: the oldest give way.
        if (m_PendingBitRates.size() == MAX_PENDING_BIT_RATES) m_PendingBitRates.pop_front();
        m_PendingBitRates.push_back(bit_rate);
        m_RequestsWoken = true;
    }
    m_RequestWake.notify_all();
    return true;
}

void LiveStream::WakeRequests() {
    {
        std::lock_guard lock(m_RequestLock);
        m_RequestsWoken = true;
    }
    m_RequestWake.notify_all();
}

void LiveStream::RequestLoop() {
    constexpr PtzStep kOrder[] = {PtzStep::Left, PtzStep::Right, PtzStep::Up, PtzStep::Down};
    std::atomic<uint32_t>* ptz = m_Controls.ptz_requests;
    for (;;) {
        std::deque<int> bit_rates;
        {
            std::unique_lock lock(m_RequestLock);
            // Bits set before the stream started are sent at once.
            // A request wakes the sender; the poll period still picks up bits
            // set without one.
            m_RequestWake.wait_for(lock, std::chrono::milliseconds(m_Context.timings.ptz_poll_ms), [&] {
                return m_RequestStop || m_RequestsWoken || !m_PendingBitRates.empty() ||
                       (ptz != nullptr && (ptz->load() & 0xFu) != 0);
            });
            if (m_RequestStop) return;
            m_RequestsWoken = false;
            bit_rates.swap(m_PendingBitRates);
        }
        for (const int bit_rate : bit_rates) {
            Json::Value message = BuildResetBitRateMessage(bit_rate, m_Context.umac);
            // Only the three definitions travel with a bit rate.
            if (!IsDefinition(bit_rate)) message.removeMember("bitRate");
            if (!Send(message)) {
                FailUnlessStopping("ResetBitRate");
                return;
            }
        }
        if (ptz == nullptr) continue;
        for (PtzStep step : kOrder) {
            const uint32_t bit = 1u << static_cast<unsigned>(step);
            if ((ptz->load() & bit) == 0) continue;
            if (!Send(BuildPtzStepMessage(step, m_Context.umac))) {
                FailUnlessStopping("PTZ");
                return;
            }
            ptz->fetch_and(~bit);
        }
    }
}

void LiveStream::StatisticsLoop() {
    while (!m_Context.stop->WaitFor(kStatisticsPeriodMs))
        m_LastSecondBytes = static_cast<double>(m_Pipeline.Link().TakeReceivedBytes());
}

void LiveStream::RelayLimit() {
    const int limit_min = m_Context.route.relay_limit_min;
    if (limit_min == -1) return;
    const long long wait_ms =
        static_cast<long long>(limit_min) * m_Context.timings.relay_limit_unit_ms;
    if (wait_ms > 0 &&
        m_Context.stop->WaitFor(static_cast<int>(std::min<long long>(wait_ms, INT32_MAX))))
        return;
    if (m_Controls.close_for_relay_limit) m_Controls.close_for_relay_limit();
}

void LiveStream::RelayCut() {
    if (!m_Context.timings.relay_cut) return;
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    const int seconds = kRelayCutSeconds[std::rand() % 26];
    if (m_Context.stop->WaitFor(seconds * 1000)) return;
    // The receive loop then fails the session.
    m_Pipeline.Link().Shutdown();
    if (m_Context.first_cut != nullptr && m_Context.first_cut->exchange(false) &&
        m_Context.notifier != nullptr)
        m_Context.notifier->ShowMessage("reminder",
                                        "Current network is not stable，please try again",
                                        platform::MessageIcon::Information);
}

}  // namespace ovidra::session
