// Rough dielectric boundary (glTF transmission with "ior"). A microfacet normal wm is drawn from
// the visible normals of wo; light reflects off it with the exact Fresnel term F(wo.wm) and
// otherwise goes through. eta = eta_t / eta_i as seen from wo (inside a volume the caller passes
// 1 / ior). The transmitted part is tinted by `tint` (glTF base colour).
//   Solid: refraction through wm, total internal reflection included; radiance scales by 1/eta^2.
//   Thin-walled: light leaves the other side undeviated on average. A sheet with both faces
//   rough turns a ray by about (eta - 1)/sqrt(2) of what a mirror reflection off the same facet
//   turns it, so the transmitted direction is the mirror image of the reflection off wm with its
//   slopes scaled by that factor: the blur grows with the index and vanishes at eta = 1.
//   Index-matched (eta = 1) solids pass light straight on, like a thin sheet.
// Energy: glass absorbs nothing, so no ray a facet scatters is lost. Masking is left out (the
// light it would stop reaches the other facets and leaves all the same), a facet whose
// transmitted ray could not leave on the far side reflects instead, and a reflection that would
// point into the surface is folded back out of it. value / pdf is then the tint (transmission)
// or 1 (reflection): a white-glass furnace returns all the light, at any roughness.
#pragma once

#include "Fresnel.h"
#include "Lobe.h"
#include "Microfacet.h"

#include <optional>

namespace kestrava::shaders {

inline constexpr float kInvSqrt2 = 0.70710678f;

struct DielectricLobe {
    GGX distribution;
    float eta;
    Spectrum tint{1, 1, 1};
    bool thin = false;

    bool straight() const { return thin || std::fabs(eta - 1) < 1e-3f; }

    // The thin sheet's transmission facets: the reflection's slopes scaled per axis.
    float2 thinSlopeScale() const {
        const float s = std::fabs(eta - 1) * kInvSqrt2;
        return {std::min(std::max(distribution.alphaX * s, kMinAlpha), 1.0f) / distribution.alphaX,
                std::min(std::max(distribution.alphaY * s, kMinAlpha), 1.0f) / distribution.alphaY};
    }

    LobeEval evaluate(float3 wo, float3 wi) const {
        if (wo.z <= 0 || wi.z == 0) return {};
        if (wi.z > 0) return evaluateReflection(wo, wi);
        return straight() ? evaluateThinTransmission(wo, wi) : evaluateRefraction(wo, wi);
    }

    std::optional<LobeSample> sample(float3 wo, float2 u, float uChoice) const {
        if (wo.z <= 0) return std::nullopt;
        const float3 wm = distribution.sampleVisibleNormal(wo, u);
        float3 wi;
        const bool reflected = uChoice < facetReflectance(wo, wm, &wi);
        if (reflected) {
            wi = reflect(wo, wm);
            wi.z = std::fabs(wi.z);
            if (wi.z == 0) return std::nullopt;
        }
        const LobeEval e = evaluate(wo, wi);
        if (!(e.pdf > 0)) return std::nullopt;
        const LobeFlags side = reflected ? LobeFlags::reflection : LobeFlags::transmission;
        return LobeSample{wi, e.value / e.pdf, e.pdf, side | LobeFlags::glossy};
    }

private:
    // Where light through facet wm goes; false when it cannot leave on the other side (total
    // internal reflection, or a steep facet sending it back up).
    bool transmitted(float3 wo, float3 wm, float3& wi) const {
        if (!straight()) return refract(wo, wm, eta, wi) && wi.z < 0;
        const float2 k = thinSlopeScale();
        const float3 wt = normalize(float3(wm.x * k.x, wm.y * k.y, wm.z));
        if (dot(wo, wt) <= 0) return false;
        const float3 wr = reflect(wo, wt);
        wi = {wr.x, wr.y, -wr.z};
        return wr.z > 0;
    }

    // The share of light that facet wm reflects; `through` receives the transmitted direction.
    float facetReflectance(float3 wo, float3 wm, float3* through = nullptr) const {
        float3 wi;
        if (!transmitted(wo, wm, wi)) return 1;
        if (through) *through = wi;
        return fresnelDielectric(dot(wo, wm), eta);
    }

    // Density of reflecting into wi off facet wm (zero when wo cannot see the facet).
    float reflectionPdf(float3 wo, float3 wm, float lambdaO) const {
        if (wm.z <= 0 || dot(wo, wm) <= 0) return 0;
        return distribution.D(wo, wm, lambdaO) / (4 * dot(wo, wm)) * facetReflectance(wo, wm);
    }

    // wi is reached straight off its half vector, or folded back from the mirror image below.
    LobeEval evaluateReflection(float3 wo, float3 wi) const {
        float pdf = 0;
        const float lambdaO = distribution.lambda(wo);
        for (const float3 w : {wi, float3(wi.x, wi.y, -wi.z)}) {
            const float3 wm = wo + w;
            if (dot(wm, wm) > 0) pdf += reflectionPdf(wo, normalize(wm), lambdaO);
        }
        return {Spectrum(pdf), pdf};
    }

    LobeEval evaluateThinTransmission(float3 wo, float3 wi) const {
        const float3 wr{wi.x, wi.y, -wi.z};
        float3 wt = wo + wr;
        if (dot(wt, wt) == 0) return {};
        wt = normalize(wt);
        if (wt.z <= 0 || dot(wo, wt) <= 0) return {};
        const float2 k = thinSlopeScale();
        const float3 wm = normalize(float3(wt.x / k.x, wt.y / k.y, wt.z));
        if (dot(wo, wm) <= 0) return {};
        // Density of wt: wm's visible-normal density carried through the slope scaling.
        const float cosM = wm.z, cosT = wt.z;
        const float pdfWt = distribution.D(wo, wm) * (cosM * cosM * cosM) / (cosT * cosT * cosT * k.x * k.y);
        const float pdf = pdfWt / (4 * dot(wo, wt)) * (1 - fresnelDielectric(dot(wo, wm), eta));
        return {tint * pdf, pdf};
    }

    LobeEval evaluateRefraction(float3 wo, float3 wi) const {
        // Through the generalised half vector.
        float3 wm = normalize(wi * eta + wo);
        if (wm.z < 0) wm = -wm;
        if (dot(wm, wi) >= 0 || dot(wm, wo) <= 0) return {};
        const float F = fresnelDielectric(dot(wo, wm), eta);
        const float denom = dot(wi, wm) + dot(wo, wm) / eta;
        const float dwmdwi = std::fabs(dot(wi, wm)) / (denom * denom);
        const float pdf = distribution.D(wo, wm) * dwmdwi * (1 - F);
        return {tint * (pdf / (eta * eta)), pdf};
    }
};

} // namespace kestrava::shaders
