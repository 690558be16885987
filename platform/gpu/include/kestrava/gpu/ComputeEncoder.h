// Records compute passes into a command buffer. Bindings persist from one dispatch to the next
// within the encoder; each dispatch sees the bindings set before it. Nothing runs before commit.
#pragma once

#include "kestrava/gpu/AccelerationStructure.h"
#include "kestrava/gpu/Buffer.h"
#include "kestrava/gpu/ComputePipeline.h"
#include "kestrava/gpu/Texture.h"
#include "kestrava/gpu/Types.h"

#include <cstddef>
#include <memory>
#include <span>

namespace kestrava::gpu {

class ComputeEncoder {
public:
    ComputeEncoder() = default; // null
    explicit operator bool() const { return m_state != nullptr; }

    void setComputePipeline(const ComputePipeline& pipeline);
    // Copies `length` bytes now; slot 0 holds the kernel's constants (KernelArgs::constants).
    void setBytes(const void* bytes, size_t length, uint32_t index);
    void setBuffer(const Buffer& buffer, size_t offset, uint32_t index);
    void setTexture(const Texture& texture, uint32_t index);
    void setAccelerationStructure(const AccelerationStructure& structure, uint32_t bufferIndex);

    // Resources a kernel reaches only through a table (the renderer's texture table): the
    // command buffer keeps them alive until its completion handlers have run.
    void useResource(const Buffer& buffer, ResourceUsage usage);
    void useResource(const Texture& texture, ResourceUsage usage);
    void useResources(std::span<const Texture> textures, ResourceUsage usage);

    // Runs the pipeline over exactly width × height threads in 8 × 8 threadgroups.
    void dispatchThreads(uint32_t width, uint32_t height);

    void endEncoding();

    ComputeEncoder(std::shared_ptr<detail::CommandBufferState> buffer, size_t pass)
        : m_state(std::move(buffer)), m_pass(pass) {}

private:
    std::shared_ptr<detail::CommandBufferState> m_state;
    size_t m_pass = 0;
};

} // namespace kestrava::gpu
