#include "session/live_stream.h"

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
// A hidden stream's bytes gather this long before the receive thread reads
// them: at most half the frame list (it holds 32) at 30 fps, a fraction of
// the socket's buffer at the highest definition, far below any time-out.
constexpr int kIdleReceiveLingerMs = 500;
constexpr int kRelayCutSeconds[26] = {250,  1900, 361,  277,  380,  384,  400,  420, 432,
                                      1000, 800,  1200, 1700, 1400, 560,  607,  662, 728,
                                      1200, 800,  2000, 842,  950,  3000, 1000, 1220};

spdlog::logger& Log() {
    return platform::Log(platform::LogArea::Session);
}

double BytesPerSecond(uint64_t bytes, platform::SteadyTime::duration span) {
    const double seconds = std::chrono::duration<double>(span).count();
    return seconds > 0.0 ? static_cast<double>(bytes) / seconds : 0.0;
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
      m_Pictures(target),
      m_KeepAlives(std::chrono::milliseconds(context.timings.keepalive_step_ms * kKeepAliveSteps)) {}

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
    m_Pipeline.Pump().SetOnWake([this] { m_Pictures.CatchUp(); });
    m_Pictures.SetTurns(m_Context.catch_up_turns, [this] { m_Pipeline.Pump().Wake(); });
    // A hidden pane that does not record needs no tick per frame; its bytes
    // may wait too, unless its sound plays.
    m_Pipeline.Pump().SetIdleCheck([this] {
        const std::atomic<bool>* audio_off = m_Controls.device_audio_off;
        return !m_Pictures.NeedsFrames() &&
               !(m_Controls.media != nullptr && m_Controls.media->Recording()) &&
               (audio_off == nullptr || audio_off->load(std::memory_order_relaxed));
    });
    // Its frames are kept, not shown: they may come in bursts too.
    m_Pipeline.Pump().SetOnIdleChange([this](bool idle) {
        m_Pipeline.Link().SetReceiveLingerMs(idle ? kIdleReceiveLingerMs : 0);
    });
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
    if (m_Context.scheduler == nullptr) return false;
    platform::Scheduler& scheduler = *m_Context.scheduler;
    const bool udt = m_Kind == Transport::Udt;
    const platform::SteadyTime now = std::chrono::steady_clock::now();
    if (!udt && m_Context.route.route == DEVICE_TRAN_SRV) {
        const int limit_min = m_Context.route.relay_limit_min;
        if (limit_min != -1) {
            // Capped at a year, so a huge limit cannot overflow the clock.
            constexpr long long kLongestLimitMs = 365LL * 24 * 3600 * 1000;
            const auto wait = std::chrono::milliseconds(std::clamp<long long>(
                static_cast<long long>(limit_min) * m_Context.timings.relay_limit_unit_ms, 0,
                kLongestLimitMs));
            if (!m_RelayLimit.Start(scheduler, now + wait, [this](platform::SteadyTime) -> When {
                    RelayLimit();
                    return std::nullopt;
                }))
                return false;
        }
        if (m_Context.timings.relay_cut) {
            std::srand(static_cast<unsigned>(std::time(nullptr)));
            const auto wait = std::chrono::seconds(kRelayCutSeconds[std::rand() % 26]);
            if (!m_RelayCut.Start(scheduler, now + wait, [this](platform::SteadyTime) -> When {
                    RelayCut();
                    return std::nullopt;
                }))
                return false;
        }
    }
    const bool keep_alive =
        udt ? m_KeepAlive.Start(scheduler, now + KeepAlivePeriod(),
                                [this](platform::SteadyTime at) { return UdtKeepAlive(at); })
            : m_KeepAlive.Start(scheduler, now,
                                [this](platform::SteadyTime at) { return KeepAlive(at); });
    if (!keep_alive) return false;
    if (!m_Pipeline.Start(udt ? "Receive_UDT" : "Receive", "FrameTimer")) return false;
    // Every stream's count falls on the same whole seconds of the clock, so
    // the scheduler wakes once for all of them; the first spans half a
    // second to one and a half, and every count is divided by its span.
    const auto second = std::chrono::milliseconds(kStatisticsPeriodMs);
    m_StatisticsFrom = now;
    const platform::SteadyTime first = platform::NearestOnGrid(now + second, second);
    if (!m_Statistics.Start(scheduler, first, [this, second](platform::SteadyTime at) {
            m_LastSecondBytes = BytesPerSecond(m_Pipeline.Link().TakeReceivedBytes(),
                                               at - m_StatisticsFrom);
            m_StatisticsFrom = at;
            return When(platform::NearestOnGrid(at + second, second));
        }))
        return false;
    // Bits set before the stream started are sent at once; after that only
    // a request wakes the sender.
    if (!m_Requests.Start(scheduler, now, [this](platform::SteadyTime) { return SendRequests(); }))
        return false;
    m_Running = true;
    return true;
}

void LiveStream::Stop() {
    m_Running = false;
    // The link goes down first, so a task sending on it returns at once;
    // then no task runs again, and only then do the threads stop.
    m_Pipeline.Link().Shutdown();
    for (platform::ScheduledTask* task :
         {&m_KeepAlive, &m_Requests, &m_Statistics, &m_RelayLimit, &m_RelayCut})
        task->Cancel();
    m_Pipeline.Stop();
    // The frame timer has ended: a turn it waited for goes to another pane.
    m_Pictures.LeaveTurns();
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
}

platform::SteadyTime::duration LiveStream::KeepAlivePeriod() const {
    return std::chrono::milliseconds(m_Context.timings.keepalive_step_ms * kKeepAliveSteps);
}

LiveStream::When LiveStream::KeepAlive(platform::SteadyTime now) {
    const std::atomic<bool>* off = m_Controls.device_audio_off;
    const bool on = off != nullptr && !off->load();
    if (m_KeepAlives.Sent() == 0) Log().debug("[{}] go to the Ctrl_TCP().", m_Context.sid);
    std::vector<KeepAliveCadence::KeepAlive> due;
    const platform::SteadyTime next = m_KeepAlives.Run(now, on, due);
    for (const KeepAliveCadence::KeepAlive& k : due) {
        if (due.size() > 1 && &k == &due.front())
            Log().debug("[{}] a={}", m_Context.sid, k.number);
        if (!Send(BuildKeepAliveMessage(k.running, m_Context.umac, k.number))) {
            FailUnlessStopping("Ctrl_TCP");
            return std::nullopt;
        }
    }
    return next;
}

LiveStream::When LiveStream::UdtKeepAlive(platform::SteadyTime now) {
    if (!Send(BuildUdtKeepAliveMessage(m_Context.umac))) {
        FailUnlessStopping("KeepAlive_UDT");
        return std::nullopt;
    }
    return now + KeepAlivePeriod();
}

bool LiveStream::ResetBitRate(int bit_rate) {
    if (!m_Running) return false;
    if (IsDefinition(bit_rate)) m_BitRate = bit_rate;
    {
        std::lock_guard lock(m_RequestLock);
        // Clicks faster than the link takes them: the oldest give way.
        if (m_PendingBitRates.size() == MAX_PENDING_BIT_RATES) m_PendingBitRates.pop_front();
        m_PendingBitRates.push_back(bit_rate);
    }
    m_Requests.RunSoon();
    return true;
}

void LiveStream::WakeRequests() {
    m_Requests.RunSoon();
}

LiveStream::When LiveStream::SendRequests() {
    constexpr PtzStep kOrder[] = {PtzStep::Left, PtzStep::Right, PtzStep::Up, PtzStep::Down};
    // Asleep until a request wakes it.
    const When idle = std::chrono::steady_clock::now() + std::chrono::hours(24);
    std::deque<int> bit_rates;
    {
        std::lock_guard lock(m_RequestLock);
        bit_rates.swap(m_PendingBitRates);
    }
    for (const int bit_rate : bit_rates) {
        Json::Value message = BuildResetBitRateMessage(bit_rate, m_Context.umac);
        // Only the three definitions travel with a bit rate.
        if (!IsDefinition(bit_rate)) message.removeMember("bitRate");
        if (!Send(message)) {
            FailUnlessStopping("ResetBitRate");
            return std::nullopt;
        }
    }
    std::atomic<uint32_t>* ptz = m_Controls.ptz_requests;
    if (ptz == nullptr) return idle;
    for (PtzStep step : kOrder) {
        const uint32_t bit = 1u << static_cast<unsigned>(step);
        if ((ptz->load() & bit) == 0) continue;
        if (!Send(BuildPtzStepMessage(step, m_Context.umac))) {
            FailUnlessStopping("PTZ");
            return std::nullopt;
        }
        ptz->fetch_and(~bit);
    }
    return idle;
}

void LiveStream::RelayLimit() {
    if (m_Controls.close_for_relay_limit) m_Controls.close_for_relay_limit();
}

void LiveStream::RelayCut() {
    // The receive loop then fails the session.
    m_Pipeline.Link().Shutdown();
    if (m_Context.first_cut != nullptr && m_Context.first_cut->exchange(false) &&
        m_Context.notifier != nullptr)
        m_Context.notifier->ShowMessage("reminder",
                                        "Current network is not stable，please try again",
                                        platform::MessageIcon::Information);
}

}  // namespace ovidra::session
