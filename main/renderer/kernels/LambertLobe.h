// Lambertian diffuse: glTF base colour of a non-metal. Reflection only; the transmissive variant
// (diffuse transmission) sends the same cosine lobe into the lower hemisphere.
#pragma once

#include "Lobe.h"

#include <optional>

namespace kestrava::shaders {

struct LambertLobe {
    Spectrum albedo;
    bool transmissive = false;

    bool onSide(float3 wo, float3 wi) const { return transmissive ? wo.z * wi.z < 0 : wo.z * wi.z > 0; }

    LobeEval evaluate(float3 wo, float3 wi) const {
        if (wo.z <= 0 || !onSide(wo, wi)) return {};
        const float c = absCosTheta(wi) * kInvPi;
        return {albedo * c, c};
    }

    std::optional<LobeSample> sample(float3 wo, float2 u) const {
        if (wo.z <= 0) return std::nullopt;
        float3 wi = sampleCosineHemisphere(u);
        if (wi.z <= 0) return std::nullopt;
        if (transmissive) wi.z = -wi.z;
        const LobeFlags side = transmissive ? LobeFlags::transmission : LobeFlags::reflection;
        return LobeSample{wi, albedo, absCosTheta(wi) * kInvPi, side | LobeFlags::diffuse};
    }
};

} // namespace kestrava::shaders
