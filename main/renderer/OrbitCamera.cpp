#include "renderer/OrbitCamera.h"

#include <cmath>

namespace kestrava {

namespace {

// Unit vector from the target towards the eye.
float3 eyeDirection(float azimuthDeg, float elevationDeg) {
    const float a = radians(azimuthDeg), e = radians(elevationDeg);
    return {std::sin(a) * std::cos(e), std::sin(e), std::cos(a) * std::cos(e)};
}

bool finite(float3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

} // namespace

OrbitCamera OrbitCamera::fitting(float3 min, float3 max) {
    OrbitCamera cam;
    cam.target = {(min.x + max.x) / 2, min.y + 0.47f * (max.y - min.y), (min.z + max.z) / 2};
    const float height = max.y - min.y;
    const float dx = max.x - min.x, dz = max.z - min.z;
    const float diagonal = std::sqrt(dx * dx + dz * dz);
    // 0.25675634 = tan(14.4°), half the default field of view.
    cam.distance = 0.8f * (height > diagonal ? height : diagonal) / 0.25675634f;
    return cam;
}

float3 OrbitCamera::position() const { return target + distance * eyeDirection(azimuthDeg, elevationDeg); }

OrbitCamera::Basis OrbitCamera::basis() const {
    const float3 toTarget = target - position();
    const float len = length(toTarget);
    float3 f = toTarget / len;
    if (!(len > 0) || !finite(f)) f = -eyeDirection(azimuthDeg, elevationDeg);

    float3 r{-f.z, 0, f.x}; // cross(f, world up)
    const float rlen = length(r);
    if (rlen > 1e-6f) {
        r = r / rlen;
    } else {
        // Looking straight up or down: keep the right axis the azimuth gives just off the pole.
        const float a = radians(azimuthDeg);
        r = {std::cos(a), 0, -std::sin(a)};
    }
    return {f, r, cross(r, f)};
}

float4x4 OrbitCamera::worldToView() const {
    const Basis b = basis();
    const float3 eye = position();
    // Rows (r, -r·eye), (u, -u·eye), (-f, f·eye), (0, 0, 0, 1), stored by column.
    return float4x4::columns({b.right.x, b.up.x, -b.forward.x, 0}, {b.right.y, b.up.y, -b.forward.y, 0},
                             {b.right.z, b.up.z, -b.forward.z, 0},
                             {-dot(b.right, eye), -dot(b.up, eye), dot(b.forward, eye), 1});
}

float4x4 OrbitCamera::viewToClip(float aspect, float near, float far) const {
    const float t = 1.0f / std::tan(fovDeg * kPi / 360.0f);
    return float4x4::columns({t / aspect, 0, 0, 0}, {0, t, 0, 0}, {0, 0, far / (near - far), -1},
                             {0, 0, near * far / (near - far), 0});
}

} // namespace kestrava
