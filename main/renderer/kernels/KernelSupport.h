// Small pieces every kernel entry point shares.
#pragma once

#include "Lobe.h"

#include "kestrava/gpu/Kernel.h"

#include <algorithm>

#define KESTRAVA_KERNEL extern "C" __attribute__((visibility("default"))) void

namespace kestrava::shaders {

// True when a target is bound and covers pixel (x, y).
inline bool covers(const gpu::TextureRef& t, uint32_t x, uint32_t y) { return t && x < t.width && y < t.height; }

inline float4 finiteOr(float4 v, float4 fallback) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w) ? v : fallback;
}

// Half-float targets overflow to infinity above 65504.
inline float4 clampForHalf(float4 v) {
    auto c = [](float x) { return std::min(std::max(x, -65504.0f), 65504.0f); };
    return {c(v.x), c(v.y), c(v.z), c(v.w)};
}

} // namespace kestrava::shaders
