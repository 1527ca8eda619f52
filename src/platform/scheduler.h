// Timed events of many owners on one thread: keep-alives, statistics,
// relay timers and other waits that need no thread of their own, so the
// threads of the process grow with the machine, not with the cameras.
//
// TimerQueue is the ordering alone, driven by whoever holds the clock (tests
// drive it with made-up times); Scheduler runs one on a named thread that
// sleeps until the next event is due or a change wakes it. Nothing polls.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace ovidra::platform {

using SteadyTime = std::chrono::steady_clock::time_point;
using TaskId = std::uint64_t;
// Runs when due; returns when to run next, or nothing to end the task.
using TimedTask = std::function<std::optional<SteadyTime>(SteadyTime now)>;

// The multiple of `period` (counted on the steady clock) nearest to `t`.
// Tasks of one period that reschedule by it fall due together: one wake-up
// for all of them instead of one each.
SteadyTime NearestOnGrid(SteadyTime t, SteadyTime::duration period);

class TimerQueue {
public:
    TaskId Add(SteadyTime first, TimedTask task);
    // False when the task is unknown (ended, cancelled, or running now).
    bool Cancel(TaskId id);
    // Moves the task's next run to `when` (earlier or later).
    bool Reschedule(TaskId id, SteadyTime when);
    // Runs every task due at `now`, earliest first; a task rescheduled to a
    // time not after `now` runs again in the same call. Returns how many ran.
    int RunDue(SteadyTime now);
    std::optional<SteadyTime> NextDue() const;
    std::size_t Size() const { return m_ById.size(); }

    // The earliest task due at `now`, taken out to be run by the caller,
    // who then gives it back (or not, when it ended).
    struct Due {
        TaskId id = 0;
        TimedTask task;
    };
    std::optional<Due> TakeDue(SteadyTime now);
    void PutBack(TaskId id, SteadyTime when, TimedTask task);

private:
    struct Entry {
        SteadyTime due;
        TimedTask task;
    };
    // Due time + id keeps equal times in the order they were added.
    std::map<std::pair<SteadyTime, TaskId>, TaskId> m_ByTime;
    std::map<TaskId, Entry> m_ById;
    TaskId m_NextId = 1;
};

class Scheduler {
public:
    explicit Scheduler(std::string thread_name);
    ~Scheduler();  // Stop()
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Starts the thread on first use; 0 when it cannot start.
    TaskId Add(SteadyTime first, TimedTask task);
    // Once Cancel returns the task is not running and never runs again,
    // unless called from the task itself (then it just ends after this run).
    // Tasks are destroyed under the scheduler's lock: their captures must
    // not call the scheduler from their destructors.
    void Cancel(TaskId id);
    // Runs the task as soon as possible (a request woke its sender); while
    // it runs, it runs once more right after.
    void RunSoon(TaskId id);
    // Ends the thread; tasks left are dropped without running.
    void Stop();
    bool OnSchedulerThread() const { return std::this_thread::get_id() == m_Thread.get_id(); }

private:
    void Loop();
    bool EnsureStarted();  // m_Lock held

    const std::string m_ThreadName;
    std::mutex m_Lock;
    std::condition_variable m_Wake;      // a change to the queue or a stop
    std::condition_variable m_RunEnded;  // a task finished running
    TimerQueue m_Queue;                  // guarded by m_Lock
    TaskId m_Running = 0;                // guarded by m_Lock
    bool m_CancelRunning = false;        // guarded by m_Lock
    bool m_RunSoonRunning = false;       // guarded by m_Lock
    bool m_Stop = false;                 // guarded by m_Lock
    std::thread m_Thread;                // started under m_Lock
};

// One task of its owner on a scheduler, cancelled when the handle goes: the
// owner's members that the task uses outlive every run of it.
class ScheduledTask {
public:
    ScheduledTask() = default;
    ~ScheduledTask() { Cancel(); }
    ScheduledTask(const ScheduledTask&) = delete;
    ScheduledTask& operator=(const ScheduledTask&) = delete;

    // Cancels any task held, then adds this one; false when the scheduler
    // cannot run it.
    bool Start(Scheduler& scheduler, SteadyTime first, TimedTask task);
    // See Scheduler::RunSoon; nothing without a task.
    void RunSoon();
    // Returns once the task is not running and never runs again (from the
    // task itself: it ends after this run). Idempotent.
    void Cancel();
    bool Active() const { return m_Id.load() != 0; }

private:
    std::atomic<Scheduler*> m_Scheduler{nullptr};
    std::atomic<TaskId> m_Id{0};
};

}  // namespace ovidra::platform
