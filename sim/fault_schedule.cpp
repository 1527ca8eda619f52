/*
 * Runs rounds of faults on one background thread. Start picks the target cameras from the farm.
 * Run then waits for fixed deadlines measured from each round's start and flips knobs on cameras,
 * relays and the cloud service through Apply and Lift. Apply records each fault in m_Active, so
 * Lift can undo it with the same sids and round. LiftAll clears whatever is still on when the
 * rounds end. Stop wakes the current wait, so the thread ends at its next wait rather than after a
 * full period.
 */
#include "sim/fault_schedule.h"

#include <algorithm>
#include <optional>

#include "sim/camera_farm.h"
#include "sim/cloud_service.h"

namespace ovidra::sim {
namespace {

// ApplyCameraFaults rotates these five kinds over the online cameras in this order; RelayCut and
// the cloud faults are applied on their own.
constexpr FaultKind CAMERA_FAULTS[] = {FaultKind::Drop, FaultKind::Close, FaultKind::Reorder,
                                       FaultKind::Oversize, FaultKind::Stall};

// `count` sids from `from`, starting at `first` and wrapping, none twice.
std::vector<std::string> Pick(const std::vector<std::string>& from, std::size_t first, int count) {
    std::vector<std::string> picked;
    // n is capped at from.size(), so wrapping never repeats a sid and an empty list never reaches
    // the modulo; e.g. 3 sids, first 4, count 2 picks indices 1 and 2.
    const std::size_t n = std::min(from.size(), static_cast<std::size_t>(std::max(count, 0)));
    for (std::size_t i = 0; i < n; ++i) picked.push_back(from[(first + i) % from.size()]);
    return picked;
}

}  // namespace

const char* FaultName(FaultKind kind) {
    switch (kind) {
        case FaultKind::Drop:
            return "drop-mid-frame";
        case FaultKind::Close:
            return "close-message";
        case FaultKind::Reorder:
            return "reorder-pieces";
        case FaultKind::Oversize:
            return "oversized-length";
        case FaultKind::Stall:
            return "stall";
        case FaultKind::RelayCut:
            return "relay-cut";
        case FaultKind::CloudError:
            return "cloud-status-500";
        case FaultKind::CloudSlow:
            return "cloud-slow";
    }
    return "?";
}

FaultSchedule::FaultSchedule(CameraFarm& farm, CloudService& cloud, FaultScheduleOptions options,
                             Listener listener)
    : m_Farm(farm), m_Cloud(cloud), m_Options(options), m_Listener(std::move(listener)) {
    // Keeps the steps in order: the defaults change nothing, but hold 8000 caps cloud_hold at
    // 4000, so the error and the slowness end by 8000, no later than the camera faults.
    m_Options.hold = std::min(m_Options.hold, m_Options.period);
    m_Options.cloud_hold = std::min(m_Options.cloud_hold, m_Options.hold / 2);
}

FaultSchedule::~FaultSchedule() {
    Stop();
}

bool FaultSchedule::Start() {
    // A running schedule refuses a second start; the sid lists are rebuilt on every start.
    if (m_Thread.joinable()) return false;
    m_Online.clear();
    m_Relayed.clear();
    for (const std::string& sid : m_Farm.Sids()) {
        const std::optional<CameraEndpoint> endpoint = m_Farm.Endpoint(sid);
        // Sids with no endpoint or with route 1 are never targeted; those with route 5 are also
        // candidates for RelayCut.
        if (!endpoint || endpoint->route.route == 1) continue;
        m_Online.push_back(sid);
        if (endpoint->route.route == 5) m_Relayed.push_back(sid);
    }
    if (m_Online.empty()) return false;
    m_Stop = false;
    m_Finished = false;
    try {
        m_Thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void FaultSchedule::Stop() {
    {
        std::lock_guard lock(m_Lock);
        m_Stop = true;
    }
    m_Wake.notify_all();
    if (m_Thread.joinable()) m_Thread.join();
}

bool FaultSchedule::WaitUntil(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(m_Lock);
    // True once the deadline passes with m_Stop still false; a deadline already gone returns at
    // once, so a late step catches up instead of shifting later ones.
    return !m_Wake.wait_until(lock, until, [this] { return m_Stop; });
}

void FaultSchedule::Run() {
    const auto started = std::chrono::steady_clock::now();
    // Stopped before the first round: nothing was applied, so nothing needs lifting.
    if (!WaitUntil(started + m_Options.first_after)) {
        m_Finished = true;
        return;
    }
    for (int round = 0;; ++round) {
        const auto round_start = std::chrono::steady_clock::now();
        if (m_Options.max_rounds > 0 && round >= m_Options.max_rounds) break;
        if (m_Options.run_for.count() > 0 && round_start - started >= m_Options.run_for) break;
        ApplyCameraFaults(round);
        // The service errs, then is slow, then is itself again, while the
        // camera faults are on: retries meet all three.
        Apply(FaultKind::CloudError, round, {});
        // Every deadline counts from round_start, so time spent applying faults does not stretch
        // the round.
        if (!WaitUntil(round_start + m_Options.cloud_hold)) break;
        Lift(FaultKind::CloudError);
        Apply(FaultKind::CloudSlow, round, {});
        if (!WaitUntil(round_start + 2 * m_Options.cloud_hold)) break;
        Lift(FaultKind::CloudSlow);
        if (!WaitUntil(round_start + m_Options.hold)) break;
        LiftAll();
        // Only rounds whose faults were all lifted on schedule are counted; a round cut short by
        // Stop is not.
        m_Rounds.fetch_add(1);
        if (!WaitUntil(round_start + m_Options.period)) break;
    }
    // Reached by a break from any step, this undoes whatever that round still had on.
    LiftAll();
    m_Finished = true;
}

void FaultSchedule::ApplyCameraFaults(int round) {
    const int per = std::max(m_Options.cameras_per_fault, 1);
    const std::size_t kinds = std::size(CAMERA_FAULTS);
    // Each round moves on by the cameras it used, so the faults rotate over the farm.
    const std::size_t base = static_cast<std::size_t>(round) * kinds * per;
    // With per 2 and 12 online cameras, round 0 gives Drop indices 0-1 through Stall 8-9; round 1
    // has base 10, so Drop gets 10-11 and Close wraps to 0-1.
    for (std::size_t k = 0; k < kinds; ++k)
        Apply(CAMERA_FAULTS[k], round, Pick(m_Online, base + k * per, per));
    if (!m_Relayed.empty())
        Apply(FaultKind::RelayCut, round,
              Pick(m_Relayed, static_cast<std::size_t>(round) * per, per));
}

void FaultSchedule::SetKnobs(FaultKind kind, int round, const std::vector<std::string>& sids,
                             bool on) {
    // Lifting sets the frame-count knobs to -1; putting a fault on sets them to
    // frames_before_fault.
    const int frames = on ? m_Options.frames_before_fault : -1;
    for (const std::string& sid : sids) {
        if (kind == FaultKind::RelayCut) {
            RelayServer* relay = m_Farm.Relay(sid);
            if (relay == nullptr) continue;
            // Turns between a relay that refuses and one that never connects on.
            relay->Knobs().refuse = on && round % 2 == 0;
            relay->Knobs().hold = on && round % 2 == 1;
            // Links are cut only when the fault goes on; lifting just clears refuse and hold.
            if (on) relay->CutLinks();
            continue;
        }
        CameraServer* camera = m_Farm.Camera(sid);
        if (camera == nullptr) continue;
        CameraKnobs& knobs = camera->Knobs();
        switch (kind) {
            case FaultKind::Drop:
                knobs.drop_after_frames = frames;
                break;
            case FaultKind::Close:
                knobs.close_after_frames = frames;
                break;
            case FaultKind::Reorder:
                knobs.reorder_pieces = on;
                break;
            case FaultKind::Oversize:
                knobs.oversize_after_frames = frames;
                break;
            case FaultKind::Stall:
                knobs.stall_after_frames = frames;
                break;
            default:
                break;
        }
    }
    // The cloud knobs ignore sids, so they are set once per call whatever the list holds.
    if (kind == FaultKind::CloudError)
        m_Cloud.Knobs().SetForcedStatus(on ? CLOUD_ERROR_STATUS : "");
    if (kind == FaultKind::CloudSlow) m_Cloud.Knobs().delay_ms = on ? m_Options.cloud_delay_ms : 0;
}

void FaultSchedule::Apply(FaultKind kind, int round, std::vector<std::string> sids) {
    SetKnobs(kind, round, sids, true);
    // The listener gets the event with applied true; m_Active then keeps the same round and sids
    // for Lift.
    m_Applied[static_cast<std::size_t>(kind)].fetch_add(1);
    FaultEvent event{true, kind, round, std::move(sids)};
    if (m_Listener) m_Listener(event);
    m_Active.push_back(std::move(event));
}

void FaultSchedule::Lift(FaultKind kind) {
    auto on = std::find_if(m_Active.begin(), m_Active.end(),
                           [kind](const FaultEvent& e) { return e.kind == kind; });
    // Lifting a kind that is not on changes nothing and reports nothing.
    if (on == m_Active.end()) return;
    FaultEvent lifted = std::move(*on);
    m_Active.erase(on);
    // Uses the round and sids stored by Apply, so the same cameras and relays are reset.
    SetKnobs(kind, lifted.round, lifted.sids, false);
    lifted.applied = false;
    if (m_Listener) m_Listener(lifted);
}

void FaultSchedule::LiftAll() {
    while (!m_Active.empty()) Lift(m_Active.front().kind);
}

}  // namespace ovidra::sim
