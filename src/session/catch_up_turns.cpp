/*
 * Rations decoding turns among sinks so that at most m_Concurrent runs decode at once. Ask either
 * grants a turn on the spot or queues the sink as a Waiter. GrantLocked marks the shortest queued
 * run as granted and calls its wake; the sink must then Ask again to move from the queue into
 * m_Running. Release frees a running turn or a queued place and grants again. All state is read
 * and changed only under m_Lock.
 */
#include "session/catch_up_turns.h"

#include <algorithm>
#include <thread>

namespace ovidra::session {

int CatchUpTurns::DefaultConcurrent() {
    // hardware_concurrency may report 0 when the count is unknown; the max keeps the default at
    // one turn.
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

CatchUpTurns::CatchUpTurns(int concurrent)
    : m_Concurrent(static_cast<std::size_t>(std::max(1, concurrent))) {}

CatchUpTurns::Answer CatchUpTurns::Ask(const void* who, std::size_t frames,
                                       const std::function<void()>& wake) {
    std::lock_guard lock(m_Lock);
    // A sink that already runs gets Go again and is not counted a second time.
    if (std::find(m_Running.begin(), m_Running.end(), who) != m_Running.end()) return Answer::Go;
    auto queued = std::find_if(m_Waiting.begin(), m_Waiting.end(),
                               [who](const Waiter& w) { return w.who == who; });
    // The granted turn becomes a running one here, and m_Given counts it now rather than at grant
    // time.
    if (queued != m_Waiting.end() && queued->granted) {
        m_Waiting.erase(queued);
        m_Running.push_back(who);
        ++m_Given;
        return Answer::Go;
    }
    // Granted turns count as taken: they are on their way.
    const std::size_t granted = static_cast<std::size_t>(std::count_if(
        m_Waiting.begin(), m_Waiting.end(), [](const Waiter& w) { return w.granted; }));
    // Only a sink not yet queued may start at once. Example: with a limit of 2, one running sink
    // and one granted waiter, taken is 2, so a new asker is queued.
    if (queued == m_Waiting.end() && m_Running.size() + granted < m_Concurrent) {
        m_Running.push_back(who);
        ++m_Given;
        return Answer::Go;
    }
    if (queued == m_Waiting.end()) {
        // The wake is stored only on the first ask; later asks change only the run length.
        m_Waiting.push_back(Waiter{who, frames, m_Order++, wake});
    } else {
        queued->frames = frames;
    }
    // This may grant the asker itself, calling its wake under the lock, yet the asker still gets
    // Wait and must ask again.
    GrantLocked();
    return Answer::Wait;
}

void CatchUpTurns::Release(const void* who) {
    std::lock_guard lock(m_Lock);
    const auto running = std::find(m_Running.begin(), m_Running.end(), who);
    if (running != m_Running.end()) m_Running.erase(running);
    // Dropping a granted waiter also frees the turn it was holding.
    std::erase_if(m_Waiting, [who](const Waiter& w) { return w.who == who; });
    GrantLocked();
}

void CatchUpTurns::GrantLocked() {
    for (;;) {
        std::size_t taken = m_Running.size();
        Waiter* next = nullptr;
        // Picks the fewest frames, and on a tie the lower order. Example: (300, order 0), (120,
        // order 1), (120, order 2) gives order 1.
        for (Waiter& w : m_Waiting) {
            if (w.granted) {
                ++taken;
            } else if (next == nullptr || w.frames < next->frames ||
                       (w.frames == next->frames && w.order < next->order)) {
                next = &w;
            }
        }
        // Each pass grants one waiter, so the loop ends once the turns are full or no ungranted
        // waiter is left.
        if (next == nullptr || taken >= m_Concurrent) return;
        next->granted = true;
        // Under the lock, so a release of the waiter's own cannot pass it:
        // the wake only flags the waiter's timer.
        if (next->wake) next->wake();
    }
}

std::size_t CatchUpTurns::Running() const {
    std::lock_guard lock(m_Lock);
    return m_Running.size();
}

std::size_t CatchUpTurns::Waiting() const {
    std::lock_guard lock(m_Lock);
    return m_Waiting.size();
}

uint64_t CatchUpTurns::TurnsGiven() const {
    std::lock_guard lock(m_Lock);
    return m_Given;
}

}  // namespace ovidra::session
