// A 2-D texture: texels stored row after row with no padding (bytesPerRow = width × texel size).
#pragma once

#include "kestrava/gpu/PixelFormat.h"
#include "kestrava/gpu/TextureRef.h"
#include "kestrava/gpu/Types.h"

#include <cstddef>
#include <memory>

namespace kestrava::gpu {

struct TextureDescriptor {
    PixelFormat format = PixelFormat::Invalid;
    uint32_t width = 0;
    uint32_t height = 0;
    StorageMode storageMode = StorageMode::Private;
};

class Texture {
public:
    Texture() = default; // null
    explicit operator bool() const { return m_state != nullptr; }

    uint32_t width() const;
    uint32_t height() const;
    PixelFormat format() const;
    size_t bytesPerRow() const;
    StorageMode storageMode() const;

    // The kernels' view of the texels; valid while this texture lives.
    TextureRef ref() const;

    // CPU access to a region (throws Error when the region leaves the texture). Not ordered with
    // command buffers: call them when no committed work uses the texture.
    void replaceRegion(Origin origin, Size size, const void* bytes, size_t bytesPerRow) const;
    void getBytes(void* bytes, size_t bytesPerRow, Origin origin, Size size) const;

    explicit Texture(std::shared_ptr<detail::TextureState> state) : m_state(std::move(state)) {}
    const std::shared_ptr<detail::TextureState>& state() const { return m_state; }

private:
    std::shared_ptr<detail::TextureState> m_state;
};

} // namespace kestrava::gpu
