// Texel formats of device textures and their sizes.
#pragma once

#include <cstdint>

namespace kestrava::gpu {

enum class PixelFormat : uint32_t {
    Invalid = 0,
    RGBA32Float,
    RGBA16Float,
    RGBA8Unorm,
    RGBA8Unorm_sRGB,
    R32Float,
    RG16Float,
    RG32Float,
    R16Float,
};

// Bytes of one texel; 0 for Invalid.
constexpr uint32_t bytesPerPixel(PixelFormat format) {
    switch (format) {
    case PixelFormat::RGBA32Float:
        return 16;
    case PixelFormat::RGBA16Float:
        return 8;
    case PixelFormat::RGBA8Unorm:
    case PixelFormat::RGBA8Unorm_sRGB:
        return 4;
    case PixelFormat::R32Float:
        return 4;
    case PixelFormat::RG16Float:
        return 4;
    case PixelFormat::RG32Float:
        return 8;
    case PixelFormat::R16Float:
        return 2;
    case PixelFormat::Invalid:
        break;
    }
    return 0;
}

// Number of channels a texel stores (missing ones read as 0 for g and b, 1 for alpha).
constexpr uint32_t channelCount(PixelFormat format) {
    switch (format) {
    case PixelFormat::RGBA32Float:
    case PixelFormat::RGBA16Float:
    case PixelFormat::RGBA8Unorm:
    case PixelFormat::RGBA8Unorm_sRGB:
        return 4;
    case PixelFormat::RG16Float:
    case PixelFormat::RG32Float:
        return 2;
    case PixelFormat::R32Float:
    case PixelFormat::R16Float:
        return 1;
    case PixelFormat::Invalid:
        break;
    }
    return 0;
}

} // namespace kestrava::gpu
