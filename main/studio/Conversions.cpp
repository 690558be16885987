/*
 * Converts colours between sRGB and linear, and focal lengths to and from full vertical view
 * angles.
 */
#include "studio/Conversions.h"

#include <cmath>
#include <initializer_list>

namespace kestrava {

namespace {

float toLinear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

float toSrgb(float c) {
    c = c < 1 ? c : 1; // NaN fails the test and becomes 1
    c = c >= 0 ? c : 0;
    return c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 0.41666666f) - 0.055f;
}

// Half the height of a 24 mm frame.
constexpr float kHalfFrame = 12;

} // namespace

float3 srgbToLinear(float r, float g, float b) { return {toLinear(r), toLinear(g), toLinear(b)}; }

float3 linearToSrgb(float3 c) { return {toSrgb(c.x), toSrgb(c.y), toSrgb(c.z)}; }

// Dividing by 360 also halves the angle: 90 degrees gives tan 45 = 1, so 12 mm.
float focalLength(float fovDeg) { return kHalfFrame / std::tan(fovDeg * kPi / 360.0f); }

float fovDeg(float focalLength) { return std::atan(kHalfFrame / focalLength) * 2.0f * 180.0f / kPi; }

float lensFor(float view, float current) {
    // A length that already gives exactly this view stays, even where a rounder one would too.
    if (fovDeg(current) == view) return current;
    const float nearest = focalLength(view);
    // Tries whole millimetres first, then down to thousandths; a rounded length counts only if it
    // gives back the identical angle.
    for (const float scale : {1.0f, 10.0f, 100.0f, 1000.0f})
        if (const float plain = std::round(nearest * scale) / scale; fovDeg(plain) == view) return plain;
    return nearest;
}

} // namespace kestrava
