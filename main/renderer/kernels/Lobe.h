// What every lobe offers, in its local frame (normal on +z, wo and wi pointing away from the
// surface): evaluate(wo, wi) -> {value = f * |cos theta_i|, pdf} and
// sample(wo, u) -> optional {wi, weight = f * |cos theta_i| / pdf, pdf, flags}.
// Lobes expect wo in the upper hemisphere: the caller flips the frame to the side wo is on.
#pragma once

#include "kestrava/Math.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kestrava::shaders {

using Spectrum = float3;

enum class LobeFlags : uint32_t {
    none = 0,
    reflection = 1,
    transmission = 2,
    diffuse = 4,
    glossy = 8,
};
constexpr LobeFlags operator|(LobeFlags a, LobeFlags b) { return LobeFlags(uint32_t(a) | uint32_t(b)); }
constexpr bool hasFlag(LobeFlags a, LobeFlags b) { return (uint32_t(a) & uint32_t(b)) != 0; }

struct LobeEval {
    Spectrum value{0, 0, 0};
    float pdf = 0;
};

struct LobeSample {
    float3 wi;
    Spectrum weight;
    float pdf;
    LobeFlags flags;
};

inline float absCosTheta(float3 w) { return std::fabs(w.z); }
inline float maxComponent(Spectrum c) { return std::max(c.x, std::max(c.y, c.z)); }
inline float luminance(Spectrum c) { return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z; }
inline float safeSqrt(float x) { return std::sqrt(std::max(x, 0.0f)); }
inline float clamp01(float x) { return std::min(std::max(x, 0.0f), 1.0f); }
inline float3 lerp(float3 a, float3 b, float t) { return a + (b - a) * t; }
inline bool isFinite(Spectrum c) { return std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z); }

inline float3 reflect(float3 wo, float3 n) { return n * (2 * dot(wo, n)) - wo; }

// Refracts wo through the surface with normal n (on wo's side); eta = eta_t / eta_i.
// Returns false on total internal reflection.
inline bool refract(float3 wo, float3 n, float eta, float3& wt) {
    const float cosI = dot(n, wo);
    const float sin2T = std::max(0.0f, 1 - cosI * cosI) / (eta * eta);
    if (sin2T >= 1) return false;
    const float cosT = safeSqrt(1 - sin2T);
    wt = -wo / eta + n * (cosI / eta - cosT);
    return true;
}

// Cosine-weighted hemisphere sampling through the concentric disk mapping.
inline float2 sampleConcentricDisk(float2 u) {
    const float ox = 2 * u.x - 1, oy = 2 * u.y - 1;
    if (ox == 0 && oy == 0) return {0, 0};
    float r, theta;
    if (std::fabs(ox) > std::fabs(oy)) {
        r = ox;
        theta = (kPiF / 4) * (oy / ox);
    } else {
        r = oy;
        theta = kPiF / 2 - (kPiF / 4) * (ox / oy);
    }
    return {r * std::cos(theta), r * std::sin(theta)};
}

inline float3 sampleCosineHemisphere(float2 u) {
    const float2 d = sampleConcentricDisk(u);
    return {d.x, d.y, safeSqrt(1 - d.x * d.x - d.y * d.y)};
}

// Uniform direction in the cone around +z with the given cosine of its half-angle.
inline float3 sampleUniformCone(float2 u, float cosMax) {
    const float cosT = (1 - u.x) + u.x * cosMax;
    const float sinT = safeSqrt(1 - cosT * cosT);
    const float phi = 2 * kPiF * u.y;
    return {sinT * std::cos(phi), sinT * std::sin(phi), cosT};
}

} // namespace kestrava::shaders
