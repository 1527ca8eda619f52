// The stand-in cameras' pictures beyond the ones encoded at start: the loop's
// later pieces, and pan/tilt (the same synthetic scene seen through a window
// moved by whole steps). Each (definition, position, piece) is encoded once,
// on a worker thread, the first time anyone asks for it, and then shared by
// every client; the streaming threads only ever look streams up.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "sim/h264_source.h"

namespace ovidra::sim {

// One step moves the window by 1/PAN_STEP_DIVISOR of the picture's side.
// Positions stay within ±PAN_STEP_LIMIT steps each way, so a definition has
// at most 81 positions and the cache stays bounded.
inline constexpr int PAN_STEP_DIVISOR = 8;
inline constexpr int PAN_STEP_LIMIT = 4;

// In steps from the centre; negative is left (x) or up (y).
struct PanPosition {
    int x = 0, y = 0;
    bool operator==(const PanPosition&) const = default;
    bool Centre() const { return x == 0 && y == 0; }
    bool InRange() const;
};

// The step a control command asks for ("turnLeft", "turnRight", "turnUp",
// "turnDown", exactly so); false for anything else.
bool PanStepForCommand(std::string_view cmd, PanPosition& step);
// `from` moved by `step`, each axis clamped to ±PAN_STEP_LIMIT.
PanPosition MovePan(PanPosition from, PanPosition step);
// `centre` with its window moved to `at`.
SyntheticOptions PannedOptions(const SyntheticOptions& centre, PanPosition at);

enum class Turning { On, Off };

class PanStreams {
public:
    // How each definition's centre stream was encoded (its first piece); the
    // bit rate tells the definitions apart (a repeated rate keeps the first).
    // The loop is `pieces` pieces of the recipe's frames. With turning off,
    // only the centre exists.
    explicit PanStreams(const std::vector<SyntheticOptions>& recipes, int pieces = 1,
                        Turning turning = Turning::On);
    // Lets an encoding in progress finish; queued ones are dropped.
    ~PanStreams();
    PanStreams(const PanStreams&) = delete;
    PanStreams& operator=(const PanStreams&) = delete;

    // Piece `piece` of the stream of `bit_rate` seen from `at`. Never waits
    // for an encoder: null while it is being made (the first ask queues it),
    // and for good when the rate has no recipe, `at` or `piece` is out of
    // range or encoding failed.
    std::shared_ptr<const EncodedStream> Find(int bit_rate, PanPosition at, int piece = 0);
    // Find, then waits up to `timeout_ms` for the stream to be ready.
    std::shared_ptr<const EncodedStream> WaitFor(int bit_rate, PanPosition at, int timeout_ms,
                                                 int piece = 0);

    int Pieces() const { return m_Pieces; }
    // Whether a stream of `bit_rate` can ever come.
    bool Knows(int bit_rate) const { return m_Recipes.count(bit_rate) != 0; }
    bool Turns() const { return m_Turning == Turning::On; }

    // Positions ever asked for (queued, ready or failed), ready and failed.
    int Known() const;
    int Ready() const;
    int Failed() const;

private:
    using Key = std::tuple<int, int, int, int>;  // bit rate, x, y, piece
    enum class State { Queued, Ready, Failed };
    struct Entry {
        State state = State::Queued;
        std::shared_ptr<const EncodedStream> stream;
    };

    // Finds or queues; m_Lock held. Null when nothing can ever come.
    Entry* Lookup(int bit_rate, PanPosition at, int piece);
    void Work();
    int Count(State state) const;

    std::map<int, SyntheticOptions> m_Recipes;  // by bit rate; fixed after construction
    const int m_Pieces;
    const Turning m_Turning;

    mutable std::mutex m_Lock;       // guards everything below
    std::condition_variable m_Wake;  // the worker: work queued or stop
    std::condition_variable m_Done;  // waiters: an entry left the queue
    std::map<Key, Entry> m_Entries;
    std::vector<Key> m_Queue;  // newest last; the newest ask is served first
    bool m_Stop = false;
    std::thread m_Worker;  // started on the first ask
};

}  // namespace ovidra::sim
