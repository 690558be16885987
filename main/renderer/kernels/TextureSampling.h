// Material texture lookups: a reference's UV set, its 2x3 transform, its wrap modes and bilinear
// filtering. sRGB textures decode to
// linear in the texel read (their format is the sRGB variant).
#pragma once

#include "kestrava/Math.h"
#include "kestrava/gpu/TextureRef.h"
#include "kestrava/records/SceneRecords.h"

#include <cmath>
#include <span>

namespace kestrava::shaders {

inline int wrapTexel(int i, int n, WrapMode mode) {
    if (mode == WrapMode::clampToEdge) return i < 0 ? 0 : (i >= n ? n - 1 : i);
    if (mode == WrapMode::mirroredRepeat) {
        const int period = 2 * n;
        int m = i % period;
        if (m < 0) m += period;
        return m < n ? m : period - 1 - m;
    }
    int m = i % n;
    return m < 0 ? m + n : m;
}

inline float4 sampleBilinear(const gpu::TextureRef& tex, float2 uv, WrapMode wrapS, WrapMode wrapT) {
    const int w = int(tex.width), h = int(tex.height);
    if (!(std::isfinite(uv.x) && std::isfinite(uv.y))) uv = {0, 0};
    // Keep huge coordinates in range before converting to int.
    if (wrapS != WrapMode::clampToEdge) uv.x -= 2 * std::floor(uv.x * 0.5f);
    if (wrapT != WrapMode::clampToEdge) uv.y -= 2 * std::floor(uv.y * 0.5f);
    const float x = std::min(std::max(uv.x, -2.0f), 3.0f) * float(w) - 0.5f;
    const float y = std::min(std::max(uv.y, -2.0f), 3.0f) * float(h) - 0.5f;
    const float fx0 = std::floor(x), fy0 = std::floor(y);
    const float fx = x - fx0, fy = y - fy0;
    const int x0 = wrapTexel(int(fx0), w, wrapS), x1 = wrapTexel(int(fx0) + 1, w, wrapS);
    const int y0 = wrapTexel(int(fy0), h, wrapT), y1 = wrapTexel(int(fy0) + 1, h, wrapT);
    const float4 a = tex.read(uint32_t(x0), uint32_t(y0)), b = tex.read(uint32_t(x1), uint32_t(y0));
    const float4 c = tex.read(uint32_t(x0), uint32_t(y1)), d = tex.read(uint32_t(x1), uint32_t(y1));
    return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
}

// The texture of a reference at the given UV sets, or `fallback` when the slot has none.
inline float4 sampleRef(const GPUTexRef& ref, std::span<const gpu::TextureRef> textures, float2 uv0, float2 uv1,
                        float4 fallback) {
    const int index = ref.texture();
    if (index < 0 || size_t(index) >= textures.size()) return fallback;
    const gpu::TextureRef& tex = textures[size_t(index)];
    if (!tex || tex.width == 0 || tex.height == 0) return fallback;
    return sampleBilinear(tex, ref.transform(ref.texCoord() == 1 ? uv1 : uv0), ref.wrapS(), ref.wrapT());
}

} // namespace kestrava::shaders
