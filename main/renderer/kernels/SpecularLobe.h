// GGX microfacet reflection with a Schlick Fresnel between F0 and F90.
// glTF use: metals (F0 = base colour, F90 = 1), the dielectric specular layer (F0 from "ior",
// "specularColorFactor" and "specularFactor"), and the clearcoat (F0 = 0.04).
// value = D G F / (4 cos theta_o); sampled through the visible normals of wo.
// Iridescence replaces the Fresnel term by a thin film's, in proportion to its factor.
// Multiple scattering between microfacets is not traced; `boost` restores its energy.
#pragma once

#include "Fresnel.h"
#include "Iridescence.h"
#include "Lobe.h"
#include "Microfacet.h"

#include <optional>

namespace kestrava::shaders {

struct SpecularLobe {
    GGX distribution;
    Spectrum f0;
    Spectrum f90{1, 1, 1};
    ThinFilm film;           // iridescence blends the film's reflectance over the Schlick term
    Spectrum boost{1, 1, 1}; // energy compensation for multiple scattering (EnergyCompensation.h)

    Spectrum fresnel(float cosTheta) const {
        const Spectrum f = fresnelSchlick(f0, f90, cosTheta);
        if (film.factor <= 0 || film.thickness <= 0) return f; // a film of no thickness is no film
        return lerp(f, thinFilmReflectance(1.0f, film.ior, cosTheta, film.thickness, f0), film.factor);
    }

    LobeEval evaluate(float3 wo, float3 wi) const {
        if (wo.z <= 0 || wi.z <= 0) return {};
        float3 wm = wo + wi;
        if (dot(wm, wm) == 0) return {};
        wm = normalize(wm);
        // With both directions above the surface wo . wm > 0, and the visible-normal pdf over
        // 4 (wo . wm) reduces to D G1(wo) / (4 cos theta_o): one D and one lambda(wo) serve both.
        const float dOver4CosO = distribution.D(wm) / (4 * wo.z);
        const float lambdaO = distribution.lambda(wo);
        const Spectrum f = fresnel(dot(wo, wm)) * boost;
        return {f * (dOver4CosO / (1 + lambdaO + distribution.lambda(wi))), dOver4CosO / (1 + lambdaO)};
    }

    std::optional<LobeSample> sample(float3 wo, float2 u) const {
        if (wo.z <= 0) return std::nullopt;
        const float3 wm = distribution.sampleVisibleNormal(wo, u);
        const float3 wi = reflect(wo, wm);
        if (wi.z <= 0) return std::nullopt;
        const float lambdaO = distribution.lambda(wo);
        const float pdf = distribution.D(wo, wm, lambdaO) / (4 * dot(wo, wm));
        if (!(pdf > 0)) return std::nullopt;
        // f cos / pdf = F G / G1(wo): no D, so no blow-up at low roughness.
        const Spectrum weight =
            fresnel(dot(wo, wm)) * boost * ((1 + lambdaO) / (1 + lambdaO + distribution.lambda(wi)));
        return LobeSample{wi, weight, pdf, LobeFlags::reflection | LobeFlags::glossy};
    }
};

} // namespace kestrava::shaders
