// An ordered stream of command buffers: each runs after the one committed before it.
#pragma once

#include "kestrava/gpu/CommandBuffer.h"
#include "kestrava/gpu/Types.h"

#include <memory>

namespace kestrava::gpu {

class CommandQueue {
public:
    CommandQueue() = default; // null
    explicit operator bool() const { return m_state != nullptr; }

    CommandBuffer makeCommandBuffer() const;

    explicit CommandQueue(std::shared_ptr<detail::QueueState> state) : m_state(std::move(state)) {}

private:
    std::shared_ptr<detail::QueueState> m_state;
};

} // namespace kestrava::gpu
