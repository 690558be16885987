/*
 * Moves CPU pixels into a private-storage texture: decodeTexture has a file decoded and passes the
 * pixels to upload, which fills a staging buffer and has a blit copy it across. Device errors
 * caught in upload leave as RenderError.
 */
#include "RendererTextures.h"

#include "kestrava/gpu/BlitEncoder.h"
#include "kestrava/gpu/CommandBuffer.h"
#include "kestrava/gpu/Error.h"
#include "modelreading/TextureFile.h"
#include "renderer/RenderError.h"

namespace kestrava {

gpu::Texture upload(const gpu::Device& device, const gpu::CommandQueue& queue, std::span<const uint8_t> rgba, int width,
                    int height, bool srgb) {
    // The sign tests come first so the division never meets zero. Dividing instead of multiplying
    // avoids overflow: for 4 × 4, 64 bytes give 4 rows and pass, 63 give 3 and are refused.
    // Surplus bytes pass and are ignored.
    if (width <= 0 || height <= 0 || rgba.size() / 4 / size_t(width) < size_t(height))
        throw RenderError("texture data does not match its size");
    try {
        const gpu::Texture texture =
            device.makeTexture({srgb ? gpu::PixelFormat::RGBA8Unorm_sRGB : gpu::PixelFormat::RGBA8Unorm,
                                uint32_t(width), uint32_t(height), gpu::StorageMode::Private});
        const size_t bytesPerRow = size_t(width) * 4;
        const gpu::Buffer staging = device.makeBuffer(rgba.data(), bytesPerRow * size_t(height));
        const gpu::CommandBuffer cb = queue.makeCommandBuffer();
        gpu::BlitEncoder blit = cb.makeBlitEncoder();
        blit.copyFromBuffer(staging, 0, bytesPerRow, {uint32_t(width), uint32_t(height)}, texture, {0, 0});
        blit.endEncoding();
        cb.commit();
        // A failed copy shows only in the status read after this wait, so the texture must not be
        // returned before both.
        cb.waitUntilCompleted();
        if (cb.status() == gpu::CommandBufferStatus::Error) throw RenderError("texture upload failed: " + cb.error());
        return texture;
    } catch (const gpu::Error& e) {
        throw RenderError(std::string("could not make a texture: ") + e.what());
    }
}

gpu::Texture decodeTexture(const gpu::Device& device, const gpu::CommandQueue& queue, std::span<const uint8_t> data,
                           bool srgb, uint64_t maxBytes) {
    const DecodedImage image = decodeTextureFile(data, maxBytes);
    return upload(device, queue, image.rgba, image.width, image.height, srgb);
}

} // namespace kestrava
