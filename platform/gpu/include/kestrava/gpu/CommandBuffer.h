// A list of passes that runs once, in order, on the device's workers after commit().
//
// One thread records a command buffer and its encoders; only one encoder is open at a time and it
// must be ended before the next one is made or the buffer is committed. A committed buffer keeps
// every resource it references alive until its completion handlers have run. Command buffers of
// one queue run in the order they were committed. A command buffer can be cancelled: work whose
// result nobody will look at any more then stops early instead of delaying what comes after it.
#pragma once

#include "kestrava/gpu/AccelerationStructure.h"
#include "kestrava/gpu/BlitEncoder.h"
#include "kestrava/gpu/ComputeEncoder.h"
#include "kestrava/gpu/Types.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrava::gpu {

enum class CommandBufferStatus : uint32_t {
    NotEnqueued, // recording
    Committed,   // waiting for or running on the workers
    Completed,   // every pass ran
    Error,       // a pass failed (see error()); later passes were skipped
    Cancelled,   // cancel() stopped it before or while it ran; what it wrote is unspecified
};

class CommandBuffer {
public:
    CommandBuffer() = default; // null
    explicit operator bool() const { return m_state != nullptr; }

    // Encode.
    ComputeEncoder makeComputeEncoder() const;
    BlitEncoder makeBlitEncoder() const;
    // Builds `structure` from its descriptor, or refits it after its vertices moved (the
    // descriptor's triangles and indices unchanged).
    void buildAccelerationStructure(const AccelerationStructure& structure) const;
    void refitAccelerationStructure(const AccelerationStructure& structure) const;
    // Refits only geometries [firstGeometry, firstGeometry + geometryCount), the ones whose
    // vertices moved, so moving one product does not touch the others' trees.
    void refitAccelerationStructure(const AccelerationStructure& structure, size_t firstGeometry,
                                    size_t geometryCount) const;

    // Handlers run on a worker thread, in the order added, after the last pass; status() already
    // tells them how the buffer ended.
    void addCompletedHandler(std::function<void(const CommandBuffer&)> handler) const;

    // Commit.
    void commit() const;
    // Stops the buffer: committed and still waiting, it runs none of its passes; running, it stops
    // at its next group of threads. Either way it ends Cancelled and its handlers run. Builds and
    // refits of acceleration structures still run, since later work relies on them. A buffer that
    // has ended is not changed. Any thread may call it.
    void cancel() const;

    // Query. waitUntilCompleted returns once the buffer has ended and its completion handlers have
    // returned; it throws Error for a buffer that was never committed.
    void waitUntilCompleted() const;
    CommandBufferStatus status() const;
    std::string error() const;   // why a pass failed; empty otherwise
    double gpuStartTime() const; // seconds on a steady clock: when the first pass started
    double gpuEndTime() const;   // when the last pass ended
    // The share of its compute work (groups of threads) that has run, 0 … 1: how far a long
    // dispatch has come while it runs. 1 once completed; 0 before it runs.
    double progress() const;
    // Passes encoded so far, while recording: compute, blit and acceleration-structure passes.
    size_t passCount() const;
    // When each pass ended, on the clock of gpuStartTime, in the order encoded; a pass that did not
    // run (the buffer was cancelled) ended with the one before it. Empty until the buffer has run.
    std::vector<double> passEndTimes() const;

    explicit CommandBuffer(std::shared_ptr<detail::CommandBufferState> state) : m_state(std::move(state)) {}

private:
    std::shared_ptr<detail::CommandBufferState> m_state;
};

} // namespace kestrava::gpu
