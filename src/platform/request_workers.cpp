/*
 * Start runs each body on its own thread and keeps the thread with its shared RequestRun; finished
 * threads are joined on the next Start. StopAll marks the set stopped, abandons every run, then
 * joins them. Apply and Abandon share the run's m_ApplyLock, so an answer's effect either
 * completes before Abandon returns or never starts.
 */
#include "platform/request_workers.h"

#include <pthread.h>

#include <algorithm>

namespace ovidra::platform {

bool RequestRun::Apply(const std::function<void()>& apply) {
    std::lock_guard lock(m_ApplyLock);
    // The flag is checked under the lock, so once Abandon has held and released it, apply is
    // skipped.
    if (m_Abort.load()) return false;
    apply();
    return true;
}

void RequestRun::Abandon() {
    m_Abort = true;
    // Waits out an answer being applied right now; none starts after this.
    std::lock_guard lock(m_ApplyLock);
}

RequestWorkers::~RequestWorkers() {
    StopAll();
}

std::shared_ptr<RequestRun> RequestWorkers::Start(const std::string& name, Body body) {
    std::lock_guard lock(m_Lock);
    if (m_Stopped || !body) return nullptr;
    ReapFinished();
    auto run = std::make_shared<RequestRun>();
    // The run is captured by shared_ptr, so it outlives the caller's handle. Linux limits thread
    // names to 15 characters plus the terminator.
    std::thread thread([run, body = std::move(body), name = name.substr(0, 15)] {
        pthread_setname_np(pthread_self(), name.c_str());
        body(*run);
        // Set only after body returns, so ReapFinished joins threads that are at most leaving this
        // lambda.
        run->m_Finished = true;
    });
    m_Workers.push_back(Worker{run, std::move(thread)});
    return run;
}

void RequestWorkers::ReapFinished() {
    // stable_partition moves finished workers to the end; their joins return promptly.
    auto done = std::stable_partition(m_Workers.begin(), m_Workers.end(),
                                      [](const Worker& w) { return !w.run->Finished(); });
    for (auto it = done; it != m_Workers.end(); ++it) it->thread.join();
    m_Workers.erase(done, m_Workers.end());
}

void RequestWorkers::StopAll() {
    std::vector<Worker> workers;
    {
        std::lock_guard lock(m_Lock);
        m_Stopped = true;
        // Swapping the list out lets the joins run without m_Lock, so Running and Start are not
        // blocked behind a slow thread.
        workers.swap(m_Workers);
    }
    for (Worker& worker : workers) worker.run->Abandon();
    for (Worker& worker : workers) worker.thread.join();
}

std::size_t RequestWorkers::Running() const {
    std::lock_guard lock(m_Lock);
    return static_cast<std::size_t>(std::count_if(
        m_Workers.begin(), m_Workers.end(), [](const Worker& w) { return !w.run->Finished(); }));
}

}  // namespace ovidra::platform
