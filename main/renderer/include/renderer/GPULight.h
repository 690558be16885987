// Light records the kernels read from the light buffer, and the light rig that carries them
// inside a render description together with the ambient and hemisphere terms.
#pragma once

#include "kestrava/Math.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace kestrava {

// Lane roles (world space, metres, linear colour):
//   a.xyz position (rect: centre)      a.w  LightType raw value
//   color.rgb colour * strength        color.w 0
//   b.xyz spot aim / rect normal       b.w  decay exponent (point, spot: 2)
//   c.x cos(cone)  c.y cos(cone) * (1 - softness)  c.w 1 when the light casts no shadow
//   d.xyz rect half-width vector       e.xyz rect half-height vector
//   e.w emitter radius (point, spot)
struct GPULight {
    float4 a;
    float4 color;
    float4 b;
    float4 c;
    float4 d;
    float4 e;
};
static_assert(sizeof(GPULight) == 96);
static_assert(offsetof(GPULight, a) == 0 && offsetof(GPULight, color) == 16 && offsetof(GPULight, b) == 32 &&
              offsetof(GPULight, c) == 48 && offsetof(GPULight, d) == 64 && offsetof(GPULight, e) == 80);

constexpr bool operator==(const GPULight& l, const GPULight& r) {
    return l.a == r.a && l.color == r.color && l.b == r.b && l.c == r.c && l.d == r.d && l.e == r.e;
}

enum class LightType { directional = 0, point = 1, spot = 2, rect = 3 };

constexpr float rawValue(LightType t) { return static_cast<float>(static_cast<int>(t)); }

// Only the exact raw values 0, 1, 2 and 3 name a light type.
constexpr std::optional<LightType> lightTypeFromRaw(float raw) {
    for (LightType t : {LightType::directional, LightType::point, LightType::spot, LightType::rect})
        if (raw == rawValue(t)) return t;
    return std::nullopt;
}

// The number of lights the light buffer is guaranteed to hold.
inline constexpr int maxLights = 64;

struct LightRig {
    std::vector<GPULight> lights;
    float3 ambient{0, 0, 0};
    float3 hemiSky{0, 0, 0};
    float3 hemiGround{0, 0, 0};
    float3 hemiUp{0, 1, 0};

    bool operator==(const LightRig&) const = default;
};

} // namespace kestrava
