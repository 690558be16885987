// Which object and material a world-space ray meets first, tested on the CPU against the same
// world-space positions the kernels trace, so picks follow every live move.
#pragma once

#include "kestrava/Math.h"
#include "modelreading/LoadedScene.h"

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace kestrava {

struct PickHit {
    int object = 0;
    int material = 0;
    float t = 0; // in units of the direction's length
};

// One object as picking sees it: its primitive range and its world-space box.
struct PickObject {
    uint32_t primStart = 0;
    uint32_t primCount = 0;
    float3 lo, hi;
};

// Nearest hit with t > 1e-4; ties keep the earlier object, primitive and triangle. Front and
// back faces count. Ranges that reach outside the arrays are skipped, never read.
std::optional<PickHit> pickNearest(float3 origin, float3 direction, std::span<const PickObject> objects,
                                   std::span<const GPUPrim> prims, std::span<const uint32_t> indices,
                                   std::span<const float> positions);

// Axis-aligned bounds of the box [lo, hi] under an affine matrix; NaN components are ignored.
std::pair<float3, float3> transformedBounds(float3 lo, float3 hi, const float4x4& m);

} // namespace kestrava
