// Faults under load: a round every period puts each camera fault on a few
// cameras of a farm (a different few each round), cuts a relay, makes the
// cloud service answer an error status and then slowly, and lifts every
// fault again before the next round, so a client can show it recovers.
// One thread; it only flips knobs, so the stand-in stays as cheap as it was.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ovidra::sim {

class CameraFarm;
class CloudService;

enum class FaultKind {
    Drop,        // the link cut inside a frame
    Close,       // {"cmd":"close"}
    Reorder,     // each frame's pieces last first
    Oversize,    // a packet length beyond any packet buffer
    Stall,       // half a frame, then silence with the socket open
    RelayCut,    // live relay links cut; new ones refused or held
    CloudError,  // every answer's status is CLOUD_ERROR_STATUS
    CloudSlow,   // every answer is held back
};
inline constexpr std::size_t FAULT_KIND_COUNT = 8;
inline constexpr const char* CLOUD_ERROR_STATUS = "500";

const char* FaultName(FaultKind kind);

struct FaultScheduleOptions {
    std::chrono::milliseconds first_after{0};  // the first round's start, from Start
    std::chrono::milliseconds period{60000};   // from one round's start to the next
    std::chrono::milliseconds hold{30000};     // camera and relay faults stay this long
    // The cloud's error, then its slowness, each this long from the round's
    // start (capped at half the hold).
    std::chrono::milliseconds cloud_hold{5000};
    int cloud_delay_ms = 8000;
    int cameras_per_fault = 2;
    int frames_before_fault = 25;  // frame counts of the per-connection knobs
    // No round starts after this long (0: until stopped), nor after this
    // many rounds (0: no limit); everything is lifted then.
    std::chrono::milliseconds run_for{0};
    int max_rounds = 0;
};

// One fault put on or lifted.
struct FaultEvent {
    bool applied = false;  // false: lifted
    FaultKind kind = FaultKind::Drop;
    int round = 0;
    std::vector<std::string> sids;  // empty for the cloud's faults
};

class FaultSchedule {
public:
    // Called on the schedule's thread right after each change.
    using Listener = std::function<void(const FaultEvent&)>;

    // The farm and the service must outlive the schedule.
    FaultSchedule(CameraFarm& farm, CloudService& cloud, FaultScheduleOptions options,
                  Listener listener);
    ~FaultSchedule();  // Stop()
    FaultSchedule(const FaultSchedule&) = delete;
    FaultSchedule& operator=(const FaultSchedule&) = delete;

    // False when the farm has no online camera or the thread cannot start.
    bool Start();
    // Ends the rounds and lifts whatever is on; returns once the thread ended.
    void Stop();

    int RoundsDone() const { return m_Rounds.load(); }
    // Set once the rounds are over (limit reached, or stopped) and every fault is lifted.
    bool Finished() const { return m_Finished.load(); }
    int Applied(FaultKind kind) const { return m_Applied[static_cast<std::size_t>(kind)].load(); }

private:
    void Run();
    void ApplyCameraFaults(int round);
    void Apply(FaultKind kind, int round, std::vector<std::string> sids);
    // Lifts the oldest fault of this kind that is on.
    void Lift(FaultKind kind);
    void LiftAll();
    void SetKnobs(FaultKind kind, int round, const std::vector<std::string>& sids, bool on);
    // False when stopped before `until`.
    bool WaitUntil(std::chrono::steady_clock::time_point until);

    CameraFarm& m_Farm;
    CloudService& m_Cloud;
    FaultScheduleOptions m_Options;
    const Listener m_Listener;
    std::vector<std::string> m_Online;  // set by Start, then read by the thread only
    std::vector<std::string> m_Relayed;

    std::atomic<int> m_Rounds{0};
    std::atomic<bool> m_Finished{false};
    std::array<std::atomic<int>, FAULT_KIND_COUNT> m_Applied{};

    // What is on right now: touched by the thread only.
    std::vector<FaultEvent> m_Active;

    std::mutex m_Lock;  // guards m_Stop for the wait
    std::condition_variable m_Wake;
    bool m_Stop = false;
    std::thread m_Thread;
};

}  // namespace ovidra::sim
