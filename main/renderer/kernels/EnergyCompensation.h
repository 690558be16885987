// Energy lost by single-scattering GGX reflection, restored as multiple scattering would
// (Turquin's compensation): the lobe is scaled by 1 + F0 (1 - E) / E, where E(cos theta_o, alpha) is
// the directional albedo of the lobe with a Fresnel term of 1. A white rough metal then reflects
// everything, as a furnace test expects. E is tabulated once per process (32 x 32 cells,
// deterministic quasi-random integration), then only read.
#pragma once

#include "Microfacet.h"
#include "Sampler.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kestrava::shaders {

namespace detail {

inline constexpr int kAlbedoTableSize = 32;

// Per cell, the directional albedo with Schlick's Fresnel split into the parts that multiply F0
// (a) and F90 (b); with a Fresnel term of 1 the albedo is a + b.
struct AlbedoSplit {
    float a = 0, b = 0;
};

inline std::array<AlbedoSplit, kAlbedoTableSize * kAlbedoTableSize> makeGGXAlbedoTable() {
    std::array<AlbedoSplit, kAlbedoTableSize * kAlbedoTableSize> table{};
    constexpr int n = kAlbedoTableSize, samples = 512;
    for (int i = 0; i < n; ++i) { // rows: roughness
        const float r = float(i) / float(n - 1);
        const GGX ggx = GGX::fromRoughness(r);
        for (int j = 0; j < n; ++j) { // columns: cos theta_o
            const float mu = std::max(float(j) / float(n - 1), 1e-3f);
            const float3 wo{std::sqrt(1 - mu * mu), 0, mu};
            double a = 0, b = 0;
            for (int k = 0; k < samples; ++k) {
                const float3 wm = ggx.sampleVisibleNormal(wo, sobolOwen2D(uint32_t(k), 0x9e37u));
                const float3 wi = reflect(wo, wm);
                if (wi.z <= 0) continue;
                const double w = ggx.G(wo, wi) / ggx.G1(wo);
                const double m = 1.0 - std::clamp(double(dot(wo, wm)), 0.0, 1.0), m2 = m * m;
                const double fc = m2 * m2 * m; // (1 - cos)^5 without a call to pow per sample
                a += w * (1 - fc);
                b += w * fc;
            }
            table[size_t(i * n + j)] = {float(a / samples), float(b / samples)};
        }
    }
    return table;
}

inline AlbedoSplit ggxAlbedoSplit(float cosTheta, float roughness) {
    static const auto table = makeGGXAlbedoTable(); // built once, thread-safe
    constexpr int n = kAlbedoTableSize;
    const float x = clamp01(cosTheta) * float(n - 1), y = clamp01(roughness) * float(n - 1);
    const int x0 = std::min(int(x), n - 2), y0 = std::min(int(y), n - 2);
    const float fx = x - float(x0), fy = y - float(y0);
    const AlbedoSplit* r0 = table.data() + y0 * n;
    const AlbedoSplit* r1 = r0 + n;
    auto lerp = [](float p, float q, float t) { return p + (q - p) * t; };
    const float a0 = lerp(r0[x0].a, r0[x0 + 1].a, fx), a1 = lerp(r1[x0].a, r1[x0 + 1].a, fx);
    const float b0 = lerp(r0[x0].b, r0[x0 + 1].b, fx), b1 = lerp(r1[x0].b, r1[x0 + 1].b, fx);
    return {lerp(a0, a1, fy), lerp(b0, b1, fy)};
}

} // namespace detail

// The GGX albedo table read once at one cos theta_o and roughness, for the lobes that share them.
struct GGXAlbedo {
    detail::AlbedoSplit split;

    GGXAlbedo(float cosTheta, float roughness) : split(detail::ggxAlbedoSplit(cosTheta, roughness)) {}

    // Directional albedo with Fresnel 1.
    float white() const { return split.a + split.b; }
    // Directional albedo of a Schlick-Fresnel lobe (reflectance f0 to f90) scaled by `boost`: what
    // the lobe reflects of uniform light, so the layer below can take the rest.
    Spectrum schlick(Spectrum f0, Spectrum f90, Spectrum boost) const { return (f0 * split.a + f90 * split.b) * boost; }
    // The factor that restores the energy single scattering loses, for reflectance F0.
    Spectrum boost(Spectrum f0) const {
        const float e = std::max(white(), 0.05f);
        return Spectrum(1) + f0 * ((1 - e) / e);
    }
};

// Directional albedo of GGX reflection with Fresnel 1, by roughness (glTF) and cos theta_o.
inline float ggxAlbedo(float cosTheta, float roughness) { return GGXAlbedo(cosTheta, roughness).white(); }

// What a Schlick-Fresnel GGX lobe reflects of uniform light (GGXAlbedo::schlick).
inline Spectrum ggxAlbedo(Spectrum f0, Spectrum f90, Spectrum boost, float cosTheta, float roughness) {
    return GGXAlbedo(cosTheta, roughness).schlick(f0, f90, boost);
}

// The multiple-scattering factor for reflectance F0 (GGXAlbedo::boost).
inline Spectrum multipleScatteringBoost(Spectrum f0, float cosTheta, float roughness) {
    return GGXAlbedo(cosTheta, roughness).boost(f0);
}

} // namespace kestrava::shaders
