/*
 * Records passes on one thread, hands them to a queue, and runs them in order on a TBB arena.
 * While recording, one encoder at a time may be open, and it must be ended before another pass is
 * added or the buffer is committed. After commit, run executes the passes, publishes times and
 * status under the mutex, calls the completion handlers, releases what was recorded and only then
 * wakes the waiters. Cancellation and progress go through atomics, so other threads may use them
 * while work is running.
 */
#include "kestrava/gpu/CommandBuffer.h"

#include "State.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstring>

namespace kestrava::gpu {

namespace detail {

void CommandBufferState::checkRecording() const {
    // The thread check exists only in builds with asserts. The status check takes the lock because
    // run writes the status as well.
    assert(std::this_thread::get_id() == recorder && "a command buffer is recorded by one thread");
    std::lock_guard lock(mutex);
    if (status != CommandBufferStatus::NotEnqueued) throw Error("command buffer already committed");
}

Pass& CommandBufferState::openPass(size_t pass) {
    checkRecording();
    // Only the last pass can be open, so an encoder kept from an earlier pass fails here even
    // while a newer one is open: with 3 passes, only index 2 is accepted.
    if (!encoderOpen || pass + 1 != passes.size()) throw Error("encoder already ended");
    return passes[pass];
}

namespace {

uint64_t groupCount(const Dispatch& dispatch) {
    // Rounds up without adding first, which could wrap near the 32-bit limit. If a group were 8
    // wide, 20 threads would give 2 + 1 = 3 groups.
    const auto groups = [](uint32_t threads) { return threads / kThreadgroupSize + (threads % kThreadgroupSize != 0); };
    return uint64_t(groups(dispatch.grid.width)) * groups(dispatch.grid.height);
}

// Runs the groups of a dispatch until they are done or the buffer is cancelled, counting them.
void runDispatch(tbb::task_arena& arena, Dispatch& dispatch, const std::atomic<bool>& cancelled,
                 std::atomic<uint64_t>& run) {
    // The structures are resolved when the dispatch runs, not when it is encoded, because an
    // earlier pass of the same command buffer may be the one that builds them.
    for (uint32_t i = 0; i < kMaxBufferBindings; ++i)
        if (dispatch.accels[i]) {
            const AccelState& a = *dispatch.accels[i];
            if (!a.scene.get()) throw Error("acceleration structure used before it was built");
            dispatch.args.accelerationStructures[i] = {a.scene.get(), a.primitiveOfGeometry.data(),
                                                       uint32_t(a.primitiveOfGeometry.size())};
        }
    const auto groups = [](uint32_t threads) { return threads / kThreadgroupSize + (threads % kThreadgroupSize != 0); };
    const uint32_t groupsX = groups(dispatch.grid.width), groupsY = groups(dispatch.grid.height);
    const KernelFunction entry = dispatch.entry;
    const KernelArgs& args = dispatch.args;
    const Size grid = dispatch.grid;
    // One task per run of groups in row order; the partitioner splits runs as workers go idle.
    arena.execute([&] {
        tbb::parallel_for(tbb::blocked_range<uint64_t>(0, uint64_t(groupsX) * groupsY),
                          [&](const tbb::blocked_range<uint64_t>& range) {
                              for (uint64_t i = range.begin(); i != range.end(); ++i) {
                                  // Leaves only this range; the others see the flag at their own
                                  // next group. A group that has started runs to its end.
                                  if (cancelled.load(std::memory_order_relaxed)) return;
                                  ThreadGroup group;
                                  // With 3 groups per row, group 7 is at x = 7 % 3 = 1, y = 7 / 3
                                  // = 2. If either side of the grid is 0 the range is empty, so
                                  // the division by groupsX is not reached.
                                  group.groupX = uint32_t(i % groupsX);
                                  group.groupY = uint32_t(i / groupsX);
                                  group.originX = group.groupX * kThreadgroupSize;
                                  group.originY = group.groupY * kThreadgroupSize;
                                  // Groups at the right and bottom edges are cut to the grid. With
                                  // groups 8 wide and a grid of 20, the third starts at 16 and
                                  // ends at 16 + min(4, 8) = 20. Taking the minimum before adding
                                  // keeps the sum from wrapping.
                                  group.endX = group.originX + std::min(grid.width - group.originX, kThreadgroupSize);
                                  group.endY = group.originY + std::min(grid.height - group.originY, kThreadgroupSize);
                                  group.gridWidth = grid.width;
                                  group.gridHeight = grid.height;
                                  entry(args, group);
                                  // Relaxed order is enough, because the count only feeds progress
                                  // and guards no other data.
                                  run.fetch_add(1, std::memory_order_relaxed);
                              }
                          });
    });
}

void runBlit(tbb::task_arena& arena, const BlitPass& pass) {
    // Copies run one after another, since each parallel loop finishes before the next begins, so a
    // copy may read what an earlier one wrote. Only the rows within a copy run in parallel.
    for (const BlitCopy& copy : pass.copies)
        arena.execute([&] {
            // Ranges of 16 rows or fewer are not split further, so that small copies do not pay
            // for more tasks.
            tbb::parallel_for(tbb::blocked_range<uint32_t>(0, copy.rows, 16),
                              [&](const tbb::blocked_range<uint32_t>& rows) {
                                  for (uint32_t y = rows.begin(); y != rows.end(); ++y)
                                      std::memcpy(copy.destination + y * copy.destinationBytesPerRow,
                                                  copy.source + y * copy.sourceBytesPerRow, copy.rowBytes);
                              });
        });
}

} // namespace

// Runs the recorded work once. A failure in a pass is stored as the buffer's error instead of
// being thrown to the caller.
void CommandBufferState::run(tbb::task_arena& arena) {
    std::string failure;
    const double start = steadySeconds();
    std::vector<double> ends;
    ends.reserve(passes.size());
    uint64_t groups = 0;
    // The groups are counted before the first pass starts, so progress is measured against the
    // whole buffer from the beginning.
    for (const Pass& pass : passes)
        if (const auto* compute = std::get_if<ComputePass>(&pass))
            for (const Dispatch& dispatch : compute->dispatches) groups += groupCount(dispatch);
    groupsTotal = groups;
    try {
        for (Pass& pass : passes) {
            // A cancelled buffer skips its remaining work, but never an acceleration structure's
            // build or refit: what is committed after relies on the structure.
            if (cancelled && !std::holds_alternative<AccelPass>(pass)) {
                // A skipped pass takes the end time of the one before it and so lasts zero
                // seconds: if the previous pass ended at 12.0, this one also ends at 12.0.
                ends.push_back(ends.empty() ? start : ends.back());
                continue;
            }
            if (auto* compute = std::get_if<ComputePass>(&pass))
                for (Dispatch& dispatch : compute->dispatches) runDispatch(arena, dispatch, cancelled, groupsRun);
            else if (auto* blit = std::get_if<BlitPass>(&pass))
                runBlit(arena, *blit);
            else if (auto* accel = std::get_if<AccelPass>(&pass))
                arena.execute([&] {
                    if (accel->refit)
                        accel->structure->refit(accel->first, accel->count);
                    else
                        accel->structure->build();
                });
            ends.push_back(steadySeconds());
        }
    } catch (const std::exception& e) {
        // TBB rethrows a worker's exception on the thread that waits for the loop, so kernel
        // failures arrive here too. The passes after the failed one do not run.
        failure = e.what();
    } catch (...) {
        failure = "unknown failure in a pass";
    }
    const double end = steadySeconds();
    // The passes a failure skipped end with it.
    ends.resize(passes.size(), end);
    {
        std::lock_guard lock(mutex);
        gpuStartTime = start;
        gpuEndTime = end;
        passEndTimes = std::move(ends);
        error = failure;
        // A failure outranks a cancellation. A cancel that arrives before this point gives
        // Cancelled even when all the groups have run.
        status = !failure.empty() ? CommandBufferStatus::Error
                 : cancelled      ? CommandBufferStatus::Cancelled
                                  : CommandBufferStatus::Completed;
    }
    // Handlers run after the status is published but before ended is set, so they can read the
    // results, and waiters return only after them. A handler must therefore not wait for its own
    // buffer. This handle also keeps the state alive until run returns.
    const CommandBuffer self(shared_from_this());
    for (auto& handler : handlers) {
        try {
            handler(self);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "gpu: a completion handler failed: %s\n", e.what());
        }
    }
    // The work is done and reported: let go of everything it referenced.
    handlers.clear();
    // Released before ended is set, so that when a wait returns the buffer no longer holds its
    // resources.
    passes.clear();
    retained.clear();
    inlineBytes.clear();
    {
        std::lock_guard lock(mutex);
        ended = true;
    }
    // A waiter may see ended and drop its handle before this call; self still holds the state, so
    // the condition variable exists.
    finished.notify_all();
}

} // namespace detail

namespace {

detail::CommandBufferState& checked(const std::shared_ptr<detail::CommandBufferState>& state) {
    if (!state) throw Error("null command buffer");
    return *state;
}

// Both checks come before the append, so a throw leaves the buffer unchanged. The returned index
// is what the encoder later passes to openPass.
template <class P>
size_t openEncoder(detail::CommandBufferState& state, P pass) {
    state.checkRecording();
    if (state.encoderOpen) throw Error("another encoder of this command buffer is still open");
    state.passes.emplace_back(std::move(pass));
    state.encoderOpen = true;
    return state.passes.size() - 1;
}

// A build or refit is a complete pass with no encoder, so the open flag stays false. It cannot be
// added while an encoder is open, because openPass requires that encoder's pass to be the last.
// The default range covers all geometries, as refit clamps the count.
void encodeAccel(detail::CommandBufferState& state, const AccelerationStructure& structure, bool refit,
                 size_t first = 0, size_t count = SIZE_MAX) {
    state.checkRecording();
    if (state.encoderOpen) throw Error("an encoder of this command buffer is still open");
    if (!structure) throw Error("null acceleration structure");
    // The refit quality is set on the geometries during the build, so it has to be asked for in
    // the descriptor beforehand.
    if (refit && !structure.descriptor().allowRefit) throw Error("acceleration structure was not made for refitting");
    state.passes.emplace_back(detail::AccelPass{structure.state(), refit, first, count});
    state.retained.push_back(structure.state());
}

} // namespace

ComputeEncoder CommandBuffer::makeComputeEncoder() const {
    return ComputeEncoder(m_state, openEncoder(checked(m_state), detail::ComputePass{}));
}

BlitEncoder CommandBuffer::makeBlitEncoder() const {
    return BlitEncoder(m_state, openEncoder(checked(m_state), detail::BlitPass{}));
}

void CommandBuffer::buildAccelerationStructure(const AccelerationStructure& structure) const {
    encodeAccel(checked(m_state), structure, false);
}

void CommandBuffer::refitAccelerationStructure(const AccelerationStructure& structure) const {
    encodeAccel(checked(m_state), structure, true);
}

void CommandBuffer::refitAccelerationStructure(const AccelerationStructure& structure, size_t firstGeometry,
                                               size_t geometryCount) const {
    encodeAccel(checked(m_state), structure, true, firstGeometry, geometryCount);
}

// Handlers are called in the order they were added, on the thread that runs the buffer. They must
// be added before commit, since run walks the list without a lock. Their captures are released
// after the calls.
void CommandBuffer::addCompletedHandler(std::function<void(const CommandBuffer&)> handler) const {
    auto& state = checked(m_state);
    state.checkRecording();
    state.handlers.push_back(std::move(handler));
}

void CommandBuffer::commit() const {
    auto& state = checked(m_state);
    state.checkRecording();
    if (state.encoderOpen) throw Error("commit with an encoder still open");
    {
        std::lock_guard lock(state.mutex);
        // Set before submit: the queue may run the buffer at once, and a later write here would
        // overwrite its final status.
        state.status = CommandBufferStatus::Committed;
    }
    // A committed buffer keeps no hold on its queue: only the queue's handles do, so the queue (and
    // through it the device) goes with the last of them, on the thread that drops it, once the work
    // queued is done. Held by the buffer, it could go on the queue's own thread, which then runs on
    // detached and may tear the device down while the process exits.
    const std::shared_ptr<detail::QueueState> queue = std::move(state.queue);
    queue->submit(m_state);
}

void CommandBuffer::waitUntilCompleted() const {
    auto& state = checked(m_state);
    std::unique_lock lock(state.mutex);
    if (state.status == CommandBufferStatus::NotEnqueued)
        throw Error("waiting for a command buffer that was not committed");
    // Waits for ended and not for a final status, which is published earlier, before the handlers
    // run. If the work has already ended this returns at once.
    state.finished.wait(lock, [&] { return state.ended; });
}

// Only sets the flag and does not wait. Set before the work starts, it makes run skip all passes
// but builds and refits; set after the final status is published, it changes nothing.
void CommandBuffer::cancel() const { checked(m_state).cancelled = true; }

CommandBufferStatus CommandBuffer::status() const {
    auto& state = checked(m_state);
    std::lock_guard lock(state.mutex);
    return state.status;
}

std::string CommandBuffer::error() const {
    auto& state = checked(m_state);
    std::lock_guard lock(state.mutex);
    return state.error;
}

// Written together with the final status, so a call made while the passes are still running does
// not see this run's times.
double CommandBuffer::gpuStartTime() const {
    auto& state = checked(m_state);
    std::lock_guard lock(state.mutex);
    return state.gpuStartTime;
}

double CommandBuffer::gpuEndTime() const {
    auto& state = checked(m_state);
    std::lock_guard lock(state.mutex);
    return state.gpuEndTime;
}

size_t CommandBuffer::passCount() const {
    auto& state = checked(m_state);
    // Allowed only while recording, because run later clears the passes without taking the lock.
    state.checkRecording();
    return state.passes.size();
}

double CommandBuffer::progress() const {
    const detail::CommandBufferState& state = checked(m_state);
    const uint64_t total = state.groupsTotal.load(), run = state.groupsRun.load();
    // With 30 of 120 groups run this gives 0.25. The total is 0 before the run starts and for
    // buffers without dispatched groups; those go from 0 straight to 1 on completion.
    if (total > 0) return std::min(1.0, double(run) / double(total));
    return status() == CommandBufferStatus::Completed ? 1.0 : 0.0;
}

// Returns a copy made under the lock, with one time per pass in recorded order once the run has
// published them.
std::vector<double> CommandBuffer::passEndTimes() const {
    auto& state = checked(m_state);
    std::lock_guard lock(state.mutex);
    return state.passEndTimes;
}

} // namespace kestrava::gpu
