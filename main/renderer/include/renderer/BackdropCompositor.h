// Lays the live view's straight-alpha picture over white or a grey checkerboard, so the user sees
// what a viewer of the saved image would see.
#pragma once

#include "kestrava/gpu/CommandBuffer.h"
#include "kestrava/gpu/ComputePipeline.h"
#include "kestrava/gpu/Device.h"
#include "kestrava/gpu/Texture.h"

#include <cstdint>

namespace kestrava {

class BackdropCompositor {
public:
    // Makes the pipeline of the compositing kernel; device errors pass through.
    explicit BackdropCompositor(const gpu::Device& device);

    // Appends one pass writing every pixel of `target`: mode 1 white, mode 2 checkerboard with
    // cells 8 × `scale` pixels wide. Does nothing when no encoder can be opened.
    void encode(const gpu::CommandBuffer& commandBuffer, const gpu::Texture& picture, const gpu::Texture& target,
                uint32_t mode, float scale) const;

private:
    gpu::ComputePipeline m_pipe;
};

} // namespace kestrava
