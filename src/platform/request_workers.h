// One thread per cloud request, all owned by one RequestWorkers object.
// A window that started a request may abandon it when it closes: after
// Abandon returns, the worker neither applies its answer nor reports it,
// and its request in flight is aborted. The owner joins every thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ovidra::platform {

class RequestRun {
public:
    // Set by Abandon; hand it to CloudGet so the transfer ends early.
    const std::atomic<bool>& AbortFlag() const { return m_Abort; }
    bool Abandoned() const { return m_Abort.load(); }
    bool Finished() const { return m_Finished.load(); }

    // Runs `apply` (the answer's effect: fields, messages, posts to a
    // window) unless the run was abandoned; Abandon waits for it to end, so
    // an answer is applied whole or not at all. False when not run.
    bool Apply(const std::function<void()>& apply);

    // From the thread that owns the window; returns at once unless an
    // Apply is running.
    void Abandon();

private:
    friend class RequestWorkers;
    std::atomic<bool> m_Abort{false};
    std::atomic<bool> m_Finished{false};
    std::mutex m_ApplyLock;
};

class RequestWorkers {
public:
    RequestWorkers() = default;
    ~RequestWorkers();  // abandons and joins every run
    RequestWorkers(const RequestWorkers&) = delete;
    RequestWorkers& operator=(const RequestWorkers&) = delete;

    // Starts `body` on a thread named `name` (cut to 15 characters). Joins
    // the threads of runs that have finished. Null after StopAll.
    using Body = std::function<void(RequestRun&)>;
    std::shared_ptr<RequestRun> Start(const std::string& name, Body body);

    // Abandons every run and joins its thread; later Starts are refused.
    void StopAll();
    // Runs whose thread has not ended yet.
    std::size_t Running() const;

private:
    struct Worker {
        std::shared_ptr<RequestRun> run;
        std::thread thread;
    };
    void ReapFinished();  // m_Lock held

    mutable std::mutex m_Lock;
    std::vector<Worker> m_Workers;
    bool m_Stopped = false;
};

}  // namespace ovidra::platform
