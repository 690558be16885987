// Material textures onto the device: decoded on the CPU, copied in through one staging buffer.
#pragma once

#include "kestrava/gpu/CommandQueue.h"
#include "kestrava/gpu/Device.h"
#include "kestrava/gpu/Texture.h"

#include <cstdint>
#include <span>

namespace kestrava {

// An RGBA8 texture (its sRGB variant when `srgb`) holding `rgba`, width × height × 4 bytes, top
// row first. Blocks until the copy has completed. Throws RenderError.
gpu::Texture upload(const gpu::Device& device, const gpu::CommandQueue& queue, std::span<const uint8_t> rgba, int width,
                    int height, bool srgb);

// Decodes a texture file (KTX2, PNG, JPEG, WebP) and uploads it. Throws RenderError, also for
// pixels that would take more than `maxBytes`.
gpu::Texture decodeTexture(const gpu::Device& device, const gpu::CommandQueue& queue, std::span<const uint8_t> data,
                           bool srgb, uint64_t maxBytes = UINT64_MAX);

} // namespace kestrava
