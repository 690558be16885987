// Multiple importance sampling weights, zero whenever the ratio is not finite so that no NaN
// reaches the film.
#pragma once

#include <cmath>

namespace kestrava::shaders {

inline float powerHeuristic(float pdfA, float pdfB) {
    const float a = pdfA * pdfA, b = pdfB * pdfB;
    const float w = a / (a + b);
    return std::isfinite(w) ? w : (std::isinf(pdfA) && !std::isinf(pdfB) ? 1.0f : 0.0f);
}

} // namespace kestrava::shaders
