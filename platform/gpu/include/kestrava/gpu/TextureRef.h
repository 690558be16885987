// A plain view of a texture's texels, as kernels see it.
//
// Texels are stored row after row with no gaps inside a row; row 0 is the first row in memory.
// A TextureRef is a POD, so the renderer can store it inside a buffer (the texture table); it is
// valid while its texture lives. Reads return float4 whatever the format: missing channels read
// as 0 (green, blue) and 1 (alpha), 8-bit formats as normalised values, the sRGB format decoded
// to linear. Writes store only the channels the format has, with the inverse conversions.
#pragma once

#include "kestrava/Math.h"
#include "kestrava/gpu/Half.h"
#include "kestrava/gpu/PixelFormat.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__F16C__)
#include <immintrin.h>
#endif

namespace kestrava::gpu {

namespace detail {

inline float decodeSrgb(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

inline float encodeSrgb(float c) { return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f; }

inline std::array<float, 256> makeSrgbDecodeTable() {
    std::array<float, 256> table{};
    for (int i = 0; i < 256; ++i) table[i] = decodeSrgb(float(i) / 255.0f);
    return table;
}

inline const std::array<float, 256> kSrgbDecode = makeSrgbDecodeTable();

// Clamps to [0, 1] (NaN to 0) and rounds to the nearest step, ties to even.
inline uint8_t toUnorm8(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    return static_cast<uint8_t>(std::rint(v * 255.0f)); // rint inlines to one instruction; lrint may not
}

} // namespace detail

struct TextureRef {
    std::byte* texels = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bytesPerRow = 0;
    PixelFormat format = PixelFormat::Invalid;

    explicit operator bool() const { return texels != nullptr; }

    std::byte* address(uint32_t x, uint32_t y) const {
        return texels + size_t(y) * bytesPerRow + size_t(x) * bytesPerPixel(format);
    }

    // The caller keeps x < width and y < height.
    float4 read(uint32_t x, uint32_t y) const {
        const std::byte* p = address(x, y);
        switch (format) {
        case PixelFormat::RGBA32Float: {
            float4 v;
            std::memcpy(&v, p, 16);
            return v;
        }
        case PixelFormat::RGBA16Float: {
#if defined(__F16C__)
            // Code built for processors with F16C converts the four halves in one instruction.
            float4 v;
            _mm_store_ps(&v.x, _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
            return v;
#else
            uint16_t h[4];
            std::memcpy(h, p, 8);
            return {halfToFloat(h[0]), halfToFloat(h[1]), halfToFloat(h[2]), halfToFloat(h[3])};
#endif
        }
        case PixelFormat::RGBA8Unorm: {
            const auto* b = reinterpret_cast<const uint8_t*>(p);
            return {b[0] / 255.0f, b[1] / 255.0f, b[2] / 255.0f, b[3] / 255.0f};
        }
        case PixelFormat::RGBA8Unorm_sRGB: {
            const auto* b = reinterpret_cast<const uint8_t*>(p);
            return {detail::kSrgbDecode[b[0]], detail::kSrgbDecode[b[1]], detail::kSrgbDecode[b[2]], b[3] / 255.0f};
        }
        case PixelFormat::R32Float: {
            float r;
            std::memcpy(&r, p, 4);
            return {r, 0, 0, 1};
        }
        case PixelFormat::RG16Float: {
            uint16_t h[2];
            std::memcpy(h, p, 4);
            return {halfToFloat(h[0]), halfToFloat(h[1]), 0, 1};
        }
        case PixelFormat::RG32Float: {
            float rg[2];
            std::memcpy(rg, p, 8);
            return {rg[0], rg[1], 0, 1};
        }
        case PixelFormat::R16Float: {
            uint16_t h;
            std::memcpy(&h, p, 2);
            return {halfToFloat(h), 0, 0, 1};
        }
        case PixelFormat::Invalid:
            break;
        }
        return {0, 0, 0, 1};
    }

    // The caller keeps x < width and y < height.
    void write(float4 v, uint32_t x, uint32_t y) const {
        std::byte* p = address(x, y);
        switch (format) {
        case PixelFormat::RGBA32Float:
            std::memcpy(p, &v, 16);
            return;
        case PixelFormat::RGBA16Float: {
            const uint16_t h[4] = {floatToHalf(v.x), floatToHalf(v.y), floatToHalf(v.z), floatToHalf(v.w)};
            std::memcpy(p, h, 8);
            return;
        }
        case PixelFormat::RGBA8Unorm: {
            const uint8_t b[4] = {detail::toUnorm8(v.x), detail::toUnorm8(v.y), detail::toUnorm8(v.z),
                                  detail::toUnorm8(v.w)};
            std::memcpy(p, b, 4);
            return;
        }
        case PixelFormat::RGBA8Unorm_sRGB: {
            const uint8_t b[4] = {detail::toUnorm8(detail::encodeSrgb(v.x)), detail::toUnorm8(detail::encodeSrgb(v.y)),
                                  detail::toUnorm8(detail::encodeSrgb(v.z)), detail::toUnorm8(v.w)};
            std::memcpy(p, b, 4);
            return;
        }
        case PixelFormat::R32Float:
            std::memcpy(p, &v.x, 4);
            return;
        case PixelFormat::RG16Float: {
            const uint16_t h[2] = {floatToHalf(v.x), floatToHalf(v.y)};
            std::memcpy(p, h, 4);
            return;
        }
        case PixelFormat::RG32Float:
            std::memcpy(p, &v.x, 8);
            return;
        case PixelFormat::R16Float: {
            const uint16_t h = floatToHalf(v.x);
            std::memcpy(p, &h, 2);
            return;
        }
        case PixelFormat::Invalid:
            return;
        }
    }
};

} // namespace kestrava::gpu
