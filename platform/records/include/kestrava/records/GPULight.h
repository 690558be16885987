// The light records the kernels read from the light buffer, one per light the user added.
#pragma once

#include "kestrava/Math.h"

#include <cstddef>
#include <optional>

namespace kestrava {

enum class LightType { directional = 0, point = 1, spot = 2, rect = 3 };

constexpr float rawValue(LightType t) { return static_cast<float>(static_cast<int>(t)); }

// Only the exact raw values 0, 1, 2 and 3 name a light type.
constexpr std::optional<LightType> lightTypeFromRaw(float raw) {
    for (LightType t : {LightType::directional, LightType::point, LightType::spot, LightType::rect})
        if (raw == rawValue(t)) return t;
    return std::nullopt;
}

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

    constexpr std::optional<LightType> type() const { return lightTypeFromRaw(a.w); }
    constexpr float3 position() const { return a.xyz(); }
    constexpr float3 emission() const { return color.xyz(); }
    // A spot's unit aim, or the unit normal of a rectangle's emitting side.
    constexpr float3 axis() const { return b.xyz(); }
    constexpr float decay() const { return b.w; }
    // Cosines of a spot's cone: its edge, and where the fade towards the edge starts.
    constexpr float cosCone() const { return c.x; }
    constexpr float cosFadeStart() const { return c.y; }
    constexpr bool castsShadow() const { return c.w != 1.0f; }
    constexpr float3 halfWidth() const { return d.xyz(); }
    constexpr float3 halfHeight() const { return e.xyz(); }
    constexpr float radius() const { return e.w; }
};
static_assert(sizeof(GPULight) == 96);
static_assert(offsetof(GPULight, a) == 0 && offsetof(GPULight, color) == 16 && offsetof(GPULight, b) == 32 &&
              offsetof(GPULight, c) == 48 && offsetof(GPULight, d) == 64 && offsetof(GPULight, e) == 80);

constexpr bool operator==(const GPULight& l, const GPULight& r) {
    return l.a == r.a && l.color == r.color && l.b == r.b && l.c == r.c && l.d == r.d && l.e == r.e;
}

// The number of lights the light buffer is guaranteed to hold.
inline constexpr int maxLights = 64;

} // namespace kestrava
