/*
 * Encodes pan positions and later loop pieces on demand and caches them. Find and WaitFor both go
 * through Lookup under m_Lock, which returns the cached entry or creates a Queued one and queues
 * its key for one worker thread started on the first ask. Work encodes with the lock released,
 * then marks the entry Ready or Failed and wakes waiters. Entries are never removed, so streams
 * and failures last as long as the object.
 */
#include "sim/pan_streams.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <system_error>

namespace ovidra::sim {

bool PanPosition::InRange() const {
    return x >= -PAN_STEP_LIMIT && x <= PAN_STEP_LIMIT && y >= -PAN_STEP_LIMIT &&
           y <= PAN_STEP_LIMIT;
}

// Up is negative y, matching PanPosition's sign rule.
bool PanStepForCommand(std::string_view cmd, PanPosition& step) {
    if (cmd == "turnLeft") {
        step = {-1, 0};
    } else if (cmd == "turnRight") {
        step = {1, 0};
    } else if (cmd == "turnUp") {
        step = {0, -1};
    } else if (cmd == "turnDown") {
        step = {0, 1};
    } else {
        return false;
    }
    return true;
}

PanPosition MovePan(PanPosition from, PanPosition step) {
    // Summed in 64 bits: a caller's odd step cannot overflow before the clamp.
    auto axis = [](int a, int b) {
        return static_cast<int>(
            std::clamp<int64_t>(int64_t{a} + b, -PAN_STEP_LIMIT, PAN_STEP_LIMIT));
    };
    // Worked examples: {4,0} moved by {1,0} stays {4,0}, and {-1,2} moved by {0,-1} gives {-1,1}.
    return {axis(from.x, step.x), axis(from.y, step.y)};
}

SyntheticOptions PannedOptions(const SyntheticOptions& centre, PanPosition at) {
    SyntheticOptions options = centre;
    // Multiplied before dividing: width 640 at x = -2 gives -1280 / 8 = -160 added to pan_x.
    options.pan_x = centre.pan_x + at.x * centre.width / PAN_STEP_DIVISOR;
    options.pan_y = centre.pan_y + at.y * centre.height / PAN_STEP_DIVISOR;
    return options;
}

PanStreams::PanStreams(const std::vector<SyntheticOptions>& recipes, int pieces, Turning turning)
    : m_Pieces(std::max(pieces, 1)), m_Turning(turning) {
    // emplace keeps the first recipe when a bit rate repeats.
    for (const SyntheticOptions& recipe : recipes) m_Recipes.emplace(recipe.bit_rate, recipe);
}

PanStreams::~PanStreams() {
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Stop = true;
    }
    m_Wake.notify_all();
    m_Done.notify_all();
    if (m_Worker.joinable()) m_Worker.join();
}

PanStreams::Entry* PanStreams::Lookup(int bit_rate, PanPosition at, int piece) {
    // Impossible asks return null without creating an entry, so they never grow the map.
    if (!at.InRange() || m_Recipes.count(bit_rate) == 0 || piece < 0 || piece >= m_Pieces ||
        (!Turns() && !at.Centre()))
        return nullptr;
    const Key key{bit_rate, at.x, at.y, piece};
    auto found = m_Entries.find(key);
    if (found != m_Entries.end()) return &found->second;
    if (m_Stop) return nullptr;
    if (!m_Worker.joinable()) {
        try {
            m_Worker = std::thread([this] { Work(); });
        } catch (const std::system_error&) {
            // A worker that cannot start leaves the key Failed, so later asks return at once
            // instead of retrying.
            Entry& failed = m_Entries[key];
            failed.state = State::Failed;
            return &failed;
        }
    }
    Entry& entry = m_Entries[key];
    m_Queue.push_back(key);
    m_Wake.notify_one();
    return &entry;
}

std::shared_ptr<const EncodedStream> PanStreams::Find(int bit_rate, PanPosition at, int piece) {
    std::lock_guard<std::mutex> guard(m_Lock);
    const Entry* entry = Lookup(bit_rate, at, piece);
    return entry != nullptr && entry->state == State::Ready ? entry->stream : nullptr;
}

std::shared_ptr<const EncodedStream> PanStreams::WaitFor(int bit_rate, PanPosition at,
                                                         int timeout_ms, int piece) {
    std::unique_lock<std::mutex> guard(m_Lock);
    const Entry* entry = Lookup(bit_rate, at, piece);
    if (entry == nullptr) return nullptr;
    // Entries are never erased, so the pointer stays valid across waits.
    m_Done.wait_for(guard, std::chrono::milliseconds(std::max(timeout_ms, 0)),
                    [&] { return entry->state != State::Queued || m_Stop; });
    return entry->state == State::Ready ? entry->stream : nullptr;
}

void PanStreams::Work() {
    std::unique_lock<std::mutex> guard(m_Lock);
    while (true) {
        m_Wake.wait(guard, [this] { return m_Stop || !m_Queue.empty(); });
        if (m_Stop) return;
        // Newest first, so a client's latest pan step is encoded before older asks.
        const Key key = m_Queue.back();
        m_Queue.pop_back();
        const auto [bit_rate, x, y, piece] = key;
        SyntheticOptions options = PannedOptions(m_Recipes.at(bit_rate), {x, y});
        // Pieces continue the loop: with 100 frames per piece, piece 2 starts 200 frames after the
        // recipe's first frame.
        options.first_frame += piece * options.frames;
        // Unlocked while encoding so that Find keeps answering; the entry looked up afterwards is
        // the same one, since none is ever erased.
        guard.unlock();
        auto stream = std::make_shared<EncodedStream>();
        const bool ok = EncodeSyntheticStream(options, *stream);
        guard.lock();
        Entry& entry = m_Entries[key];
        entry.state = ok ? State::Ready : State::Failed;
        if (ok) entry.stream = std::move(stream);
        m_Done.notify_all();
    }
}

int PanStreams::Count(State state) const {
    std::lock_guard<std::mutex> guard(m_Lock);
    return static_cast<int>(
        std::count_if(m_Entries.begin(), m_Entries.end(),
                      [state](const auto& e) { return e.second.state == state; }));
}

int PanStreams::Known() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    return static_cast<int>(m_Entries.size());
}

int PanStreams::Ready() const {
    return Count(State::Ready);
}

int PanStreams::Failed() const {
    return Count(State::Failed);
}

}  // namespace ovidra::sim
