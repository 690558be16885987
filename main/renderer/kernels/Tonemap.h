// Tone curves from scene-referred linear RGB to display values in [0, 1], before sRGB encoding.
// filmic: the ACES filmic fit of K. Narkowicz applied per channel on exposure-scaled values.
// neutral: the Khronos PBR Neutral operator, which keeps base colours close to their sRGB values
// up to 0.76 and compresses highlights towards white with a little desaturation.
#pragma once

#include "Lobe.h"

#include <algorithm>
#include <cmath>

namespace kestrava::shaders {

inline float filmicCurve(float x) {
    x = std::max(x, 0.0f);
    const float y = (x * (2.51f * x + 0.03f)) / (x * (2.43f * x + 0.59f) + 0.14f);
    return clamp01(y);
}

inline float3 filmic(float3 c) { return {filmicCurve(c.x), filmicCurve(c.y), filmicCurve(c.z)}; }

inline float3 pbrNeutral(float3 c) {
    const float startCompression = 0.8f - 0.04f;
    const float desaturation = 0.15f;
    const float x = std::min(c.x, std::min(c.y, c.z));
    const float offset = x < 0.08f ? x - 6.25f * x * x : 0.04f;
    c -= float3(offset);
    const float peak = maxComponent(c);
    if (peak < startCompression) return c;
    const float d = 1 - startCompression;
    const float newPeak = 1 - d * d / (peak + d - startCompression);
    c *= newPeak / peak;
    const float g = 1 - 1 / (desaturation * (peak - newPeak) + 1);
    return lerp(c, float3(newPeak), g);
}

inline float linearToSrgb(float x) {
    x = clamp01(x);
    return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1 / 2.4f) - 0.055f;
}

inline float srgbToLinear(float x) { return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f); }

} // namespace kestrava::shaders
