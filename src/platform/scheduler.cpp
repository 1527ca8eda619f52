/*
 * TimerQueue keeps each task in two maps, one by id and one ordered by (due, id), and every change
 * updates both. TakeDue removes the earliest due entry, and PutBack reinserts it under the same
 * id. Scheduler wraps one queue with a lazily started thread: Loop sleeps until the earliest due
 * time or a notification, then runs one task with the lock released. m_Running, m_CancelRunning
 * and m_RunSoonRunning let Cancel and RunSoon act on a task that is out of the queue while it
 * runs. ScheduledTask ties one id on one scheduler to its owner's lifetime.
 */
#include "platform/scheduler.h"

#include <pthread.h>

#include <system_error>
#include <vector>

namespace ovidra::platform {

SteadyTime NearestOnGrid(SteadyTime t, SteadyTime::duration period) {
    if (period <= SteadyTime::duration::zero()) return t;
    const SteadyTime::duration since = t.time_since_epoch();
    // Adding half a period before the integer division rounds to the nearest multiple: with a 1000
    // ms period, 2499 ms gives 2000 and 2500 gives 3000.
    return SteadyTime((since + period / 2) / period * period);
}

TaskId TimerQueue::Add(SteadyTime first, TimedTask task) {
    // Ids start at 1 and only grow, so 0 never names a task; Scheduler::Add uses 0 for failure.
    const TaskId id = m_NextId++;
    m_ById.emplace(id, Entry{first, std::move(task)});
    m_ByTime.emplace(std::make_pair(first, id), id);
    return id;
}

bool TimerQueue::Cancel(TaskId id) {
    const auto it = m_ById.find(id);
    if (it == m_ById.end()) return false;
    // The time key is rebuilt from the stored due time, which Reschedule keeps in step with
    // m_ByTime.
    m_ByTime.erase({it->second.due, id});
    m_ById.erase(it);
    return true;
}

bool TimerQueue::Reschedule(TaskId id, SteadyTime when) {
    const auto it = m_ById.find(id);
    if (it == m_ById.end()) return false;
    m_ByTime.erase({it->second.due, id});
    it->second.due = when;
    m_ByTime.emplace(std::make_pair(when, id), id);
    return true;
}

std::optional<TimerQueue::Due> TimerQueue::TakeDue(SteadyTime now) {
    // A task due exactly at now is taken; only strictly later ones wait.
    if (m_ByTime.empty() || m_ByTime.begin()->first.first > now) return std::nullopt;
    const TaskId id = m_ByTime.begin()->second;
    m_ByTime.erase(m_ByTime.begin());
    auto node = m_ById.extract(id);
    return Due{id, std::move(node.mapped().task)};
}

void TimerQueue::PutBack(TaskId id, SteadyTime when, TimedTask task) {
    m_ById.emplace(id, Entry{when, std::move(task)});
    m_ByTime.emplace(std::make_pair(when, id), id);
}

int TimerQueue::RunDue(SteadyTime now) {
    int ran = 0;
    while (std::optional<Due> due = TakeDue(now)) {
        const std::optional<SteadyTime> next = due->task(now);
        ++ran;
        // A task that returns a time not after now is put back and taken again in this same loop.
        if (next) PutBack(due->id, *next, std::move(due->task));
    }
    return ran;
}

std::optional<SteadyTime> TimerQueue::NextDue() const {
    if (m_ByTime.empty()) return std::nullopt;
    return m_ByTime.begin()->first.first;
}

Scheduler::Scheduler(std::string thread_name) : m_ThreadName(std::move(thread_name)) {}

Scheduler::~Scheduler() {
    Stop();
}

bool Scheduler::EnsureStarted() {
    // Called with m_Lock held. The thread starts once and is never started again after Stop.
    if (m_Thread.joinable()) return true;
    if (m_Stop) return false;
    try {
        m_Thread = std::thread([this] {
            pthread_setname_np(pthread_self(), m_ThreadName.substr(0, 15).c_str());
            Loop();
        });
    } catch (const std::system_error&) {
        // std::thread throws system_error when no thread can be created; Add then returns 0.
        return false;
    }
    return true;
}

TaskId Scheduler::Add(SteadyTime first, TimedTask task) {
    std::lock_guard lock(m_Lock);
    if (!EnsureStarted()) return 0;
    const TaskId id = m_Queue.Add(first, std::move(task));
    // The notification makes Loop recompute its sleep when the new task is due earlier than the
    // one it waits for.
    m_Wake.notify_all();
    return id;
}

void Scheduler::Cancel(TaskId id) {
    std::unique_lock lock(m_Lock);
    // A queued task is simply removed. A task running now gets its flag set so Loop does not put
    // it back. From its own thread Cancel cannot wait for the run to end; from any other thread it
    // waits on m_RunEnded.
    if (m_Queue.Cancel(id)) return;
    if (m_Running != id) return;
    m_CancelRunning = true;
    if (OnSchedulerThread()) return;
    m_RunEnded.wait(lock, [&] { return m_Running != id; });
}

void Scheduler::RunSoon(TaskId id) {
    std::lock_guard lock(m_Lock);
    // While a task runs it is out of the queue, so the flag makes Loop put it back at the current
    // time instead of the time it returned.
    if (m_Queue.Reschedule(id, std::chrono::steady_clock::now()))
        m_Wake.notify_all();
    else if (m_Running == id)
        m_RunSoonRunning = true;
}

void Scheduler::Stop() {
    {
        std::lock_guard lock(m_Lock);
        m_Stop = true;
    }
    m_Wake.notify_all();
    // A task that calls Stop cannot join its own thread; Loop returns once that run ends and
    // m_Stop is seen.
    if (m_Thread.joinable() && !OnSchedulerThread()) m_Thread.join();
}

void Scheduler::Loop() {
    std::unique_lock lock(m_Lock);
    for (;;) {
        if (m_Stop) return;
        const std::optional<SteadyTime> due = m_Queue.NextDue();
        const SteadyTime now = std::chrono::steady_clock::now();
        if (!due) {
            m_Wake.wait(lock);
            continue;
        }
        if (*due > now) {
            // The wait ends at the due time or on a notification from Add, RunSoon or Stop; the
            // loop then reads the queue again.
            m_Wake.wait_until(lock, *due);
            continue;
        }
        // One task at a time, outside the lock, so tasks may add, cancel or
        // wake others (and themselves).
        std::optional<TimerQueue::Due> task = m_Queue.TakeDue(now);
        if (!task) continue;
        m_Running = task->id;
        // The flags are reset for each run, so a Cancel or RunSoon aimed at an earlier run does
        // not carry over.
        m_CancelRunning = m_RunSoonRunning = false;
        lock.unlock();
        std::optional<SteadyTime> next = task->task(now);
        lock.lock();
        // RunSoon overrides the task's own next time but not its ending: a task that returned
        // nothing stays ended.
        if (next && m_RunSoonRunning) next = std::chrono::steady_clock::now();
        if (next && !m_CancelRunning && !m_Stop)
            m_Queue.PutBack(task->id, *next, std::move(task->task));
        m_Running = 0;
        // Wakes any Cancel waiting for this id to stop running.
        m_RunEnded.notify_all();
    }
}

bool ScheduledTask::Start(Scheduler& scheduler, SteadyTime first, TimedTask task) {
    Cancel();
    const TaskId id = scheduler.Add(first, std::move(task));
    if (id == 0) return false;
    m_Scheduler = &scheduler;
    m_Id = id;
    return true;
}

void ScheduledTask::RunSoon() {
    Scheduler* scheduler = m_Scheduler.load();
    const TaskId id = m_Id.load();
    if (scheduler != nullptr && id != 0) scheduler->RunSoon(id);
}

void ScheduledTask::Cancel() {
    // exchange clears the id before cancelling, so two Cancel calls never cancel one id twice, and
    // Active is false before the wait.
    const TaskId id = m_Id.exchange(0);
    Scheduler* scheduler = m_Scheduler.load();
    if (scheduler != nullptr && id != 0) scheduler->Cancel(id);
}

}  // namespace ovidra::platform
