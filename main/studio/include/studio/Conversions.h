// Colour and lens conversions for every colour the user picks and for the camera's lens.
#pragma once

#include "kestrava/Math.h"

namespace kestrava {

// sRGB-encoded channels to linear light, without clamping: values past 1 grow past 1, negative
// ones stay negative, and a NaN channel takes the power branch.
float3 srgbToLinear(float r, float g, float b);
inline float3 srgbToLinear(float3 c) { return srgbToLinear(c.x, c.y, c.z); }

// Linear light to sRGB encoding, clamped to [0, 1] first (a NaN channel counts as 1).
float3 linearToSrgb(float3 c);

// Vertical field of view in degrees ↔ focal length in millimetres, on a frame 24 mm high.
float focalLength(float fovDeg);
float fovDeg(float focalLength);

} // namespace kestrava
