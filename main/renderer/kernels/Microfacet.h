// The anisotropic Trowbridge-Reitz (GGX) microfacet distribution with the height-correlated
// Smith masking-shadowing term and sampling of the visible normals (spherical-cap method).
// alpha = roughness^2 (glTF), clamped away from 0 so every lobe keeps a finite density.
#pragma once

#include "Lobe.h"

#include <algorithm>
#include <cmath>

namespace kestrava::shaders {

inline constexpr float kMinAlpha = 1e-3f;

struct GGX {
    float alphaX, alphaY;

    // glTF anisotropy: the tangent direction gets the wider alpha, mixed towards 1 by strength^2.
    static GGX fromRoughness(float roughness, float anisotropy = 0) {
        const float a = std::max(roughness * roughness, kMinAlpha);
        const float alphaT = a + anisotropy * anisotropy * (1 - a);
        return {std::max(alphaT, kMinAlpha), a};
    }

    float D(float3 wm) const {
        if (wm.z <= 0) return 0;
        const float x = wm.x / alphaX, y = wm.y / alphaY;
        const float t = x * x + y * y + wm.z * wm.z;
        return 1 / (kPiF * alphaX * alphaY * t * t);
    }

    float lambda(float3 w) const {
        if (w.z == 0) return 0;
        const float x = w.x * alphaX, y = w.y * alphaY;
        return (std::sqrt(1 + (x * x + y * y) / (w.z * w.z)) - 1) * 0.5f;
    }

    float G1(float3 w) const { return 1 / (1 + lambda(w)); }
    float G(float3 wo, float3 wi) const { return 1 / (1 + lambda(wo) + lambda(wi)); }

    // Density of visible normals seen from w (w.z > 0); the second form takes lambda(w) already known.
    float D(float3 w, float3 wm, float lambdaW) const {
        return D(wm) * std::fabs(dot(w, wm)) / ((1 + lambdaW) * absCosTheta(w));
    }
    float D(float3 w, float3 wm) const { return D(w, wm, lambda(w)); }

    float3 sampleVisibleNormal(float3 w, float2 u) const {
        const float3 wh = normalize(float3(alphaX * w.x, alphaY * w.y, w.z));
        const float phi = 2 * kPiF * u.x;
        const float z = (1 - u.y) * (1 + wh.z) - wh.z;
        const float sinT = safeSqrt(1 - z * z);
        const float3 h = float3(sinT * std::cos(phi), sinT * std::sin(phi), z) + wh;
        return normalize(float3(alphaX * h.x, alphaY * h.y, std::max(h.z, 1e-7f)));
    }
};

} // namespace kestrava::shaders
