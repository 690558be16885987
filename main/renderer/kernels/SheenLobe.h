// glTF sheen (KHR_materials_sheen): the "Charlie" distribution D = (2 + 1/a) sin^(1/a)(theta_m) / 2pi
// with a = sheen roughness^2 (at least 0.07^2) and the smooth visibility
// V = 1 / (4 (cos theta_i + cos theta_o - cos theta_i cos theta_o)), the same model the renderer's
// sheen albedo table integrates. Sampled cosine-weighted: the lobe is broad.
#pragma once

#include "Lobe.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace kestrava::shaders {

struct SheenLobe {
    Spectrum color;
    float roughness;

    float alpha() const { return std::max(roughness * roughness, 0.0049f); }

    LobeEval evaluate(float3 wo, float3 wi) const {
        if (wo.z <= 0 || wi.z <= 0) return {};
        const float3 wm = normalize(wo + wi);
        const float a = alpha();
        const float sin2 = std::max(1 - wm.z * wm.z, 0.0078125f);
        const float d = (2 + 1 / a) * std::pow(sin2, 0.5f / a) / (2 * kPiF);
        const float v = 1 / (4 * (wi.z + wo.z - wi.z * wo.z));
        return {color * (d * v * wi.z), wi.z * kInvPi};
    }

    std::optional<LobeSample> sample(float3 wo, float2 u) const {
        if (wo.z <= 0) return std::nullopt;
        const float3 wi = sampleCosineHemisphere(u);
        if (wi.z <= 0) return std::nullopt;
        const LobeEval e = evaluate(wo, wi);
        return LobeSample{wi, e.value / e.pdf, e.pdf, LobeFlags::reflection | LobeFlags::glossy};
    }
};

// Looks up the renderer's sheen albedo table (n x n floats, rows by roughness, columns by cosine),
// bilinearly.
inline float sheenAlbedo(const float* table, int n, float cosTheta, float roughness) {
    if (!table || n < 2) return 0;
    const float x = clamp01(cosTheta) * float(n - 1), y = clamp01(roughness) * float(n - 1);
    const int x0 = std::min(int(x), n - 2), y0 = std::min(int(y), n - 2);
    const float fx = x - float(x0), fy = y - float(y0);
    const float* r0 = table + y0 * n;
    const float* r1 = r0 + n;
    const float a = r0[x0] + (r0[x0 + 1] - r0[x0]) * fx;
    const float b = r1[x0] + (r1[x0 + 1] - r1[x0]) * fx;
    return a + (b - a) * fy;
}

} // namespace kestrava::shaders
