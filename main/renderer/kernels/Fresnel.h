// Fresnel terms: Schlick's approximation with coloured F0/F90 (glTF metals and dielectric
// specular), and the exact unpolarised dielectric reflectance (transmission, clearcoat).
#pragma once

#include "Lobe.h"

#include <cmath>

namespace kestrava::shaders {

inline Spectrum fresnelSchlick(Spectrum f0, Spectrum f90, float cosTheta) {
    const float m = clamp01(1 - cosTheta);
    const float m2 = m * m;
    return lerp(f0, f90, m2 * m2 * m);
}

// Reflectance of a smooth dielectric boundary; eta = eta_t / eta_i, cosI on the incident side.
inline float fresnelDielectric(float cosI, float eta) {
    cosI = std::min(std::max(cosI, -1.0f), 1.0f);
    if (cosI < 0) {
        eta = 1 / eta;
        cosI = -cosI;
    }
    const float sin2T = (1 - cosI * cosI) / (eta * eta);
    if (sin2T >= 1) return 1;
    const float cosT = safeSqrt(1 - sin2T);
    const float rParl = (eta * cosI - cosT) / (eta * cosI + cosT);
    const float rPerp = (cosI - eta * cosT) / (cosI + eta * cosT);
    return (rParl * rParl + rPerp * rPerp) / 2;
}

inline float f0FromIor(float ior) {
    const float r = (ior - 1) / (ior + 1);
    return r * r;
}

} // namespace kestrava::shaders
