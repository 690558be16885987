// Thin-film interference (KHR_materials_iridescence): the reflectance of a film of thickness d (nm)
// and index filmIor on top of a base whose normal-incidence reflectance is baseF0, seen from a
// medium of index outsideIor. Two-beam Airy summation with the first two interference orders,
// evaluated against the spectral sensitivity of the CIE observer fitted by Gaussians and turned
// into linear Rec. 709 RGB (Belcour and Barla's model, as the glTF extension describes it).
#pragma once

#include "Fresnel.h"
#include "Lobe.h"

#include <cmath>

namespace kestrava::shaders {

struct ThinFilm {
    float factor = 0; // 0 disables the film
    float ior = 1.3f;
    float thickness = 400; // nanometres
};

namespace detail {

inline float iorToF0(float transmitted, float incident) {
    const float r = (transmitted - incident) / (transmitted + incident);
    return r * r;
}

inline float f0ToIor(float f0) {
    const float s = std::sqrt(std::min(std::max(f0, 0.0f), 0.9999f));
    return (1 + s) / (1 - s);
}

inline float schlickScalar(float f0, float cosTheta) {
    const float m = clamp01(1 - cosTheta);
    const float m2 = m * m;
    return f0 + (1 - f0) * m2 * m2 * m;
}

// Spectral sensitivity for an optical path difference (nm) and phase shift, in linear RGB.
inline Spectrum sensitivity(float opd, Spectrum shift) {
    const float phase = 2 * kPiF * opd * 1e-9f;
    const float val[3] = {5.4856e-13f, 4.4201e-13f, 5.2481e-13f};
    const float pos[3] = {1.6810e+06f, 1.7953e+06f, 2.2084e+06f};
    const float var[3] = {4.3278e+09f, 9.3046e+09f, 6.6121e+09f};
    float xyz[3];
    for (int i = 0; i < 3; ++i)
        xyz[i] = val[i] * std::sqrt(2 * kPiF * var[i]) * std::cos(pos[i] * phase + shift[i]) *
                 std::exp(-phase * phase * var[i]);
    xyz[0] += 9.7470e-14f * std::sqrt(2 * kPiF * 4.5282e+09f) * std::cos(2.2399e+06f * phase + shift[0]) *
              std::exp(-4.5282e+09f * phase * phase);
    for (float& v : xyz) v /= 1.0685e-7f;
    return {3.2404542f * xyz[0] - 1.5371385f * xyz[1] - 0.4985314f * xyz[2],
            -0.9692660f * xyz[0] + 1.8760108f * xyz[1] + 0.0415560f * xyz[2],
            0.0556434f * xyz[0] - 0.2040259f * xyz[1] + 1.0572252f * xyz[2]};
}

} // namespace detail

inline Spectrum thinFilmReflectance(float outsideIor, float filmIor, float cosTheta1, float thickness,
                                    Spectrum baseF0) {
    using namespace detail;
    // A vanishing film fades into the outside medium rather than switching off abruptly.
    const float t = clamp01(thickness / 30.0f);
    const float iridIor = outsideIor + (filmIor - outsideIor) * (t * t * (3 - 2 * t));
    const float sin2T2 = (outsideIor / iridIor) * (outsideIor / iridIor) * (1 - cosTheta1 * cosTheta1);
    const float cos2T2 = 1 - sin2T2;
    if (cos2T2 < 0) return Spectrum(1);
    const float cosTheta2 = std::sqrt(cos2T2);

    const float R12 = schlickScalar(iorToF0(iridIor, outsideIor), cosTheta1);
    const float T121 = 1 - R12;
    const float phi12 = iridIor < outsideIor ? kPiF : 0.0f;
    const float phi21 = kPiF - phi12;

    Spectrum R23, phi23;
    for (int i = 0; i < 3; ++i) {
        const float baseIor = f0ToIor(baseF0[i]);
        R23[i] = schlickScalar(iorToF0(baseIor, iridIor), cosTheta2);
        phi23[i] = baseIor < iridIor ? kPiF : 0.0f;
    }
    const float opd = 2 * iridIor * thickness * cosTheta2;
    const Spectrum phi = Spectrum(phi21) + phi23;
    Spectrum R123 = R23 * R12;
    for (int i = 0; i < 3; ++i) R123[i] = std::min(std::max(R123[i], 1e-5f), 0.9999f);
    const Spectrum r123{std::sqrt(R123.x), std::sqrt(R123.y), std::sqrt(R123.z)};
    const Spectrum Rs = R23 * (T121 * T121) / (Spectrum(1) - R123);
    Spectrum I = Spectrum(R12) + Rs;
    Spectrum Cm = Rs - Spectrum(T121);
    for (int m = 1; m <= 2; ++m) {
        Cm *= r123;
        I += Cm * sensitivity(float(m) * opd, phi * float(m)) * 2.0f;
    }
    return max(I, Spectrum(0));
}

} // namespace kestrava::shaders
