// Rough dielectric boundary (glTF transmission with "ior"): GGX reflection plus refraction with
// the exact Fresnel term, total internal reflection included. eta = eta_t / eta_i as seen from wo
// (inside a volume the caller passes 1 / ior). The transmitted part is tinted by `tint` (glTF base
// colour). Thin-walled: light leaves the other side undeviated (the reflection mirrored through
// the surface plane), so a thin sheet blurs but does not bend.
// An index-matched boundary (eta = 1) passes light straight on, as a thin sheet does.
// Transported quantity is radiance: refraction scales by 1 / eta^2.
#pragma once

#include "Fresnel.h"
#include "Lobe.h"
#include "Microfacet.h"

#include <optional>

namespace kestrava::shaders {

struct DielectricLobe {
    GGX distribution;
    float eta;
    Spectrum tint{1, 1, 1};
    bool thin = false;

    bool straight() const { return thin || std::fabs(eta - 1) < 1e-3f; }

    LobeEval evaluate(float3 wo, float3 wi) const {
        if (wo.z <= 0 || wi.z == 0) return {};
        const bool reflectSide = wi.z > 0;
        const bool thin = straight();
        if (thin || reflectSide) {
            // Thin transmission mirrors the direction back into the upper hemisphere.
            const float3 wr{wi.x, wi.y, std::fabs(wi.z)};
            float3 wm = wo + wr;
            if (dot(wm, wm) == 0) return {};
            wm = normalize(wm);
            const float F = fresnelDielectric(dot(wo, wm), eta);
            const float pr = thin ? (reflectSide ? F : 1 - F) : F;
            const float common = distribution.D(wm) * distribution.G(wo, wr) / (4 * wo.z);
            const float pdf = distribution.D(wo, wm) / (4 * dot(wo, wm)) * pr;
            const Spectrum scale = reflectSide ? Spectrum(1) : tint;
            return {scale * (common * pr), pdf};
        }
        // Refraction through the generalised half vector.
        float3 wm = normalize(wi * eta + wo);
        if (wm.z < 0) wm = -wm;
        if (dot(wm, wi) * wi.z < 0 || dot(wm, wo) * wo.z < 0) return {};
        const float F = fresnelDielectric(dot(wo, wm), eta);
        const float denom = dot(wi, wm) + dot(wo, wm) / eta;
        const float dwmdwi = std::fabs(dot(wi, wm)) / (denom * denom);
        const float ft = distribution.D(wm) * (1 - F) * distribution.G(wo, wi) *
                         std::fabs(dot(wi, wm) * dot(wo, wm) / (wo.z * denom * denom)) / (eta * eta);
        const float pdf = distribution.D(wo, wm) * dwmdwi * (1 - F);
        return {tint * ft, pdf};
    }

    std::optional<LobeSample> sample(float3 wo, float2 u, float uChoice) const {
        if (wo.z <= 0) return std::nullopt;
        const bool thin = straight();
        const float3 wm = distribution.sampleVisibleNormal(wo, u);
        const float F = fresnelDielectric(dot(wo, wm), eta);
        const float pdfWm = distribution.D(wo, wm);
        const float3 wr = reflect(wo, wm);
        if (uChoice < F || thin) {
            if (wr.z <= 0) return std::nullopt;
            const float pdfR = pdfWm / (4 * dot(wo, wm));
            const float g = distribution.G(wo, wr) / distribution.G1(wo);
            if (!thin) return LobeSample{wr, Spectrum(g), pdfR * F, LobeFlags::reflection | LobeFlags::glossy};
            // Thin sheet: reflect with probability F, else pass straight through.
            if (uChoice < F) return LobeSample{wr, Spectrum(g), pdfR * F, LobeFlags::reflection | LobeFlags::glossy};
            return LobeSample{float3(wr.x, wr.y, -wr.z), tint * g, pdfR * (1 - F),
                              LobeFlags::transmission | LobeFlags::glossy};
        }
        float3 wi;
        if (!refract(wo, wm, eta, wi) || wi.z >= 0) return std::nullopt;
        const LobeEval e = evaluate(wo, wi);
        if (!(e.pdf > 0)) return std::nullopt;
        return LobeSample{wi, e.value / e.pdf, e.pdf, LobeFlags::transmission | LobeFlags::glossy};
    }
};

} // namespace kestrava::shaders
