// Energy lost by single-scattering GGX reflection, restored as multiple scattering would
// (Turquin's compensation): the lobe is scaled by 1 + F0 (1 - E) / E, where E(cos theta_o, alpha) is
// the directional albedo of the lobe with a Fresnel term of 1. A white rough metal then reflects
// everything, as a furnace test expects. E is tabulated once per process (32 x 32 cells,
// deterministic quasi-random integration), then only read.
#pragma once

#include "Microfacet.h"
#include "Sampler.h"

#include <array>
#include <cmath>

namespace kestrava::shaders {

namespace detail {

inline constexpr int kAlbedoTableSize = 32;

inline std::array<float, kAlbedoTableSize * kAlbedoTableSize> makeGGXAlbedoTable() {
    std::array<float, kAlbedoTableSize * kAlbedoTableSize> table{};
    constexpr int n = kAlbedoTableSize, samples = 512;
    for (int i = 0; i < n; ++i) {       // rows: roughness
        const float r = float(i) / float(n - 1);
        const GGX ggx = GGX::fromRoughness(r);
        for (int j = 0; j < n; ++j) {   // columns: cos theta_o
            const float mu = std::max(float(j) / float(n - 1), 1e-3f);
            const float3 wo{std::sqrt(1 - mu * mu), 0, mu};
            double sum = 0;
            for (int k = 0; k < samples; ++k) {
                const float3 wm = ggx.sampleVisibleNormal(wo, sobolOwen2D(uint32_t(k), 0x9e37u));
                const float3 wi = reflect(wo, wm);
                if (wi.z > 0) sum += ggx.G(wo, wi) / ggx.G1(wo);
            }
            table[size_t(i * n + j)] = float(sum / samples);
        }
    }
    return table;
}

} // namespace detail

// Directional albedo of GGX reflection with Fresnel 1, by roughness (glTF) and cos theta_o.
inline float ggxAlbedo(float cosTheta, float roughness) {
    static const auto table = detail::makeGGXAlbedoTable(); // built once, thread-safe
    constexpr int n = detail::kAlbedoTableSize;
    const float x = clamp01(cosTheta) * float(n - 1), y = clamp01(roughness) * float(n - 1);
    const int x0 = std::min(int(x), n - 2), y0 = std::min(int(y), n - 2);
    const float fx = x - float(x0), fy = y - float(y0);
    const float* r0 = table.data() + y0 * n;
    const float* r1 = r0 + n;
    const float a = r0[x0] + (r0[x0 + 1] - r0[x0]) * fx;
    const float b = r1[x0] + (r1[x0 + 1] - r1[x0]) * fx;
    return a + (b - a) * fy;
}

// The factor that restores the energy single scattering loses, for reflectance F0.
inline Spectrum multipleScatteringBoost(Spectrum f0, float cosTheta, float roughness) {
    const float e = std::max(ggxAlbedo(cosTheta, roughness), 0.05f);
    return Spectrum(1) + f0 * ((1 - e) / e);
}

} // namespace kestrava::shaders
