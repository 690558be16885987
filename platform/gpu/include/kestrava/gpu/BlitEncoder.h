// Records copies between textures and buffers. Ranges are checked when recorded.
#pragma once

#include "kestrava/gpu/Buffer.h"
#include "kestrava/gpu/Texture.h"
#include "kestrava/gpu/Types.h"

#include <cstddef>
#include <memory>

namespace kestrava::gpu {

class BlitEncoder {
public:
    BlitEncoder() = default; // null
    explicit operator bool() const { return m_state != nullptr; }

    // Buffer rows of `sourceBytesPerRow` bytes from `sourceOffset` into the texture region.
    void copyFromBuffer(const Buffer& source, size_t sourceOffset, size_t sourceBytesPerRow, Size size,
                        const Texture& destination, Origin destinationOrigin);
    // The texture region into buffer rows of `destinationBytesPerRow` bytes from `destinationOffset`.
    void copyFromTexture(const Texture& source, Origin sourceOrigin, Size size, const Buffer& destination,
                         size_t destinationOffset, size_t destinationBytesPerRow);

    void endEncoding();

    BlitEncoder(std::shared_ptr<detail::CommandBufferState> buffer, size_t pass)
        : m_state(std::move(buffer)), m_pass(pass) {}

private:
    std::shared_ptr<detail::CommandBufferState> m_state;
    size_t m_pass = 0;
};

} // namespace kestrava::gpu
