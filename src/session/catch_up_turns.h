// Panes that come into view together (a page switch) catch up by turns:
// at most `concurrent` kept runs are decoded at once, the shortest waiting
// run next. A pane with little to decode shows at once instead of every
// pane finishing late together, and fewer decoders at once share the
// caches better. Shared by the sessions of one client; outlives them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace ovidra::session {

class CatchUpTurns {
public:
    // One turn per core, at least one: more at once only share the cores
    // and all end late together; fewer leave a core to panes that in a page
    // switch are mostly still waiting.
    static int DefaultConcurrent();
    explicit CatchUpTurns(int concurrent = DefaultConcurrent());
    CatchUpTurns(const CatchUpTurns&) = delete;
    CatchUpTurns& operator=(const CatchUpTurns&) = delete;

    enum class Answer { Go, Wait };
    // `who` (a sink) asks to decode a run of `frames`. Go: its turn runs
    // until Release. Wait: it is queued (asking again updates the run's
    // length) and `wake`, kept from its first ask, is called from the thread
    // that ends another turn once its turn has come; it must then ask again
    // (Go) or release.
    Answer Ask(const void* who, std::size_t frames, const std::function<void()>& wake);
    // Ends `who`'s turn or its place in the queue; nothing when it has
    // neither. Any thread.
    void Release(const void* who);

    // Tests.
    std::size_t Running() const;
    std::size_t Waiting() const;
    uint64_t TurnsGiven() const;

private:
    struct Waiter {
        const void* who;
        std::size_t frames;
        uint64_t order;  // ties go to the earlier asker
        std::function<void()> wake;
        bool granted = false;  // its turn has come; it has not taken it yet
    };
    // With m_Lock held: hands free turns to the shortest waiting runs.
    void GrantLocked();

    const std::size_t m_Concurrent;
    mutable std::mutex m_Lock;
    std::vector<const void*> m_Running;  // guarded by m_Lock
    std::vector<Waiter> m_Waiting;       // guarded by m_Lock
    uint64_t m_Order = 0;                // guarded by m_Lock
    uint64_t m_Given = 0;                // guarded by m_Lock
};

}  // namespace ovidra::session
