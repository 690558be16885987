// Work that hostile input can make run for minutes or take gigabytes, in a library that offers no
// way to stop it (a decoder), runs in a short-lived helper program with limits: it then costs the
// program at most a stated processor time and memory, and nothing it does reaches the program but
// the bytes it writes. The helper is started afresh (not forked from this process, whose copy
// would cost time in proportion to the memory it holds).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace kestrava {

struct ChildLimits {
    double processorSeconds = 1;
    uint64_t memoryBytes = uint64_t(512) << 20; // address space beyond what the helper maps at its start
};

struct ChildOutcome {
    enum class Ended {
        finished,    // the program ended with status 0; `output` is what it wrote
        failed,      // another status, or a signal
        tooLong,     // stopped when it had used its processor time (or, stuck, ten times that)
        outOfMemory, // it ended with kChildOutOfMemory: an allocation failed at the limit
        cancelled,   // stopped because whoever asked for it no longer waits for it
    };
    Ended ended = Ended::failed;
    std::vector<uint8_t> output;
    double processorSeconds = 0; // what the program used, however it ended
};

// The status a helper ends with when an allocation failed.
constexpr int kChildOutOfMemory = 3;

// Processor time that helpers running at once draw on together, beside each one's own limit: each
// is stopped, as having taken too long, when what all of them used passes what was allowed, which
// may grow while they run.
class SharedProcessorTime {
public:
    void allow(double seconds);
    // What is allowed and not used yet (negative once overdrawn).
    double left() const;
    // Counts `seconds` more used; whether all used is still within what is allowed.
    bool draw(double seconds);

private:
    mutable std::mutex m_mutex;
    double m_allowed = 0;
    double m_used = 0;
};

// Runs `program` with `arguments`, `input` as its standard input, and gives what it wrote to its
// standard output; the processor time it uses is drawn from `shared` too, when given. Once
// `cancelled` (when given) is set, the program is killed and the run ends as cancelled. Throws
// std::system_error when it cannot be started.
ChildOutcome runBoundedProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                               std::span<const uint8_t> input, const ChildLimits& limits,
                               SharedProcessorTime* shared = nullptr, const std::atomic<bool>* cancelled = nullptr);

// The first call in a helper's main: applies the limits its parent set for it (none when it was
// started otherwise), before it reads any input.
void applyChildLimits();

} // namespace kestrava
