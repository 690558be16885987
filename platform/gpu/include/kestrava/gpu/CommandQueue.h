// An ordered stream of command buffers: each runs after the one committed before it.
#pragma once

#include "kestrava/gpu/CommandBuffer.h"
#include "kestrava/gpu/Types.h"

#include <memory>

namespace kestrava::gpu {

// Whose work goes first when queues compete for the workers: a background queue's work runs on
// the workers the normal queues leave free (always on its own thread at least), so a long render
// never holds up what the user is waiting for.
enum class QueuePriority { normal, background };

class CommandQueue {
public:
    CommandQueue() = default; // null
    explicit operator bool() const { return m_state != nullptr; }

    CommandBuffer makeCommandBuffer() const;
    // Cancels every command buffer committed to this queue that has not ended yet.
    void cancelAll() const;
    // Every command buffer committed to this queue has ended (its completion handlers returned).
    bool idle() const;

    explicit CommandQueue(std::shared_ptr<detail::QueueState> state) : m_state(std::move(state)) {}

private:
    std::shared_ptr<detail::QueueState> m_state;
};

} // namespace kestrava::gpu
