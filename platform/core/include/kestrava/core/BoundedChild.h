// Work that hostile input can make run for minutes or take gigabytes, in a library that offers no
// way to stop it (a decoder), runs in a short-lived child process with limits: it then costs the
// program at most a stated processor time and memory, and nothing it does reaches the program
// but the bytes it gives back.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kestrava {

struct ChildLimits {
    double processorSeconds = 1;
    uint64_t memoryBytes = uint64_t(512) << 20; // address space beyond what the child inherits
};

struct ChildOutcome {
    enum class Ended {
        finished,    // the work gave `output`
        failed,      // the work gave nothing, threw, or the child died of a signal
        tooLong,     // killed when it used its processor time (or, stuck, ten times that in waiting)
        outOfMemory, // an allocation failed at the memory limit
    };
    Ended ended = Ended::failed;
    std::vector<uint8_t> output;
};

// The work runs in a child forked from this process, in which only the calling thread exists:
// it may allocate, but must not take other locks, start threads, or use Qt, logging or the
// standard streams. Throws std::system_error when no child can be started.
using ChildWork = std::function<std::optional<std::vector<uint8_t>>()>;
ChildOutcome runInBoundedChild(const ChildWork& work, const ChildLimits& limits);

} // namespace kestrava
