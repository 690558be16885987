// A kernel ready to be dispatched.
#pragma once

#include "kestrava/gpu/Kernel.h"
#include "kestrava/gpu/Types.h"

#include <memory>
#include <string>

namespace kestrava::gpu {

class ComputePipeline {
public:
    ComputePipeline() = default; // null
    explicit operator bool() const { return m_state != nullptr; }

    const std::string& name() const;

    explicit ComputePipeline(std::shared_ptr<detail::PipelineState> state) : m_state(std::move(state)) {}
    const std::shared_ptr<detail::PipelineState>& state() const { return m_state; }

private:
    std::shared_ptr<detail::PipelineState> m_state;
};

} // namespace kestrava::gpu
