// The one camera of the application: an eye orbiting a target point.
#pragma once

#include "kestrava/Math.h"

namespace kestrava {

struct OrbitCamera {
    static constexpr float heroAzimuth = -35;

    float3 target{0, 0, 0};
    float distance = 3;
    float azimuthDeg = heroAzimuth;
    float elevationDeg = 14;
    float fovDeg = 28.8f;

    // The camera that frames the box (min, max) at the default angles.
    static OrbitCamera fitting(float3 min, float3 max);

    float3 position() const;

    // Unit viewing direction and the right/up axes of the view. Stays finite for a zero distance
    // (the direction then comes from the angles) and at the poles (right then comes from the azimuth).
    struct Basis {
        float3 forward, right, up;
    };
    Basis basis() const;

    float4x4 worldToView() const;
    float4x4 viewToClip(float aspect, float near, float far = 100) const;

    bool operator==(const OrbitCamera&) const = default;
};

} // namespace kestrava
