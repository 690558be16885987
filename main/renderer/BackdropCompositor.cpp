/*
 * Draws a picture with alpha over a plain or checkered backdrop, scaled to fill the target, in one
 * compute pass. encode() binds the textures and a pair of floats that the kernel reads back by the
 * same slots, so both sides must change together. Committing the command buffer is left to the
 * caller.
 */
#include "renderer/BackdropCompositor.h"

#include "kestrava/gpu/ComputeEncoder.h"
#include "kestrava/gpu/Kernel.h"
#include "kestrava/gpu/Library.h"

#include <algorithm>
#include <cmath>

namespace kestrava {
namespace {

// Per target pixel: nearest picture pixel over the backdrop, mixed in sRGB as an image viewer or
// a web page composites a PNG. Constants: (mode, cell size in pixels).
void composeBackdrop(const gpu::KernelArgs& args, const gpu::ThreadGroup& group) {
    const float2 params = args.constants<float2>();
    const gpu::TextureRef& picture = args.texture(0);
    const gpu::TextureRef& target = args.texture(1);
    const float cellSize = params.y >= 1 ? params.y : 1.0f; // also catches NaN
    for (uint32_t y = group.originY; y < group.endY; ++y)
        for (uint32_t x = group.originX; x < group.endX; ++x) {
            if (x >= target.width || y >= target.height) continue;
            // Halving a 400-pixel width, x = 199 reads column 398. The min guards against a
            // quotient that rounds up to the full width.
            const uint32_t sx =
                std::min(uint32_t(float(x) * float(picture.width) / float(target.width)), picture.width - 1);
            const uint32_t sy =
                std::min(uint32_t(float(y) * float(picture.height) / float(target.height)), picture.height - 1);
            const float4 p = picture.read(sx, sy);
            float backdrop = 1;
            // The mode arrives as a float, so 1.5 parts 0 and 1 (plain white) from 2 and up
            // (checkered).
            if (params.x > 1.5f) {
                const auto cx = uint64_t(float(x) / cellSize), cy = uint64_t(float(y) / cellSize);
                // With 8-pixel cells, pixel (9, 3) is in cell (1, 0), an odd sum, and gets 0.80;
                // (9, 9) gets 0.62.
                backdrop = (cx + cy) % 2 == 1 ? 0.80f : 0.62f;
            }
            const float a = std::clamp(p.w, 0.0f, 1.0f);
            // The colour is multiplied by alpha here, so the picture must hold it unmultiplied.
            target.write(float4(float3(backdrop) * (1 - a) + p.xyz() * a, 1), x, y);
        }
}

} // namespace

BackdropCompositor::BackdropCompositor(const gpu::Device& device)
    : m_pipe(device.makeComputePipeline(gpu::Function("composeBackdrop", &composeBackdrop))) {}

void BackdropCompositor::encode(const gpu::CommandBuffer& commandBuffer, const gpu::Texture& picture,
                                const gpu::Texture& target, uint32_t mode, float scale) const {
    gpu::ComputeEncoder encoder = commandBuffer.makeComputeEncoder();
    if (!encoder) return;
    encoder.setComputePipeline(m_pipe);
    encoder.setTexture(picture, 0);
    encoder.setTexture(target, 1);
    // Cells are 16 pixels wide at scale 2; below scale 1/8 the kernel holds them at one pixel.
    const float2 params{float(mode), scale * 8};
    encoder.setBytes(&params, sizeof params, 0);
    encoder.dispatchThreads(target.width(), target.height());
    encoder.endEncoding();
}

} // namespace kestrava
