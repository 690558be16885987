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
// The focal length of the lens a view of `fovDeg` came from: `current` when it gives that very
// view, else the plainest length that does (whole millimetres, then tenths, hundredths and
// thousandths), else focalLength(fovDeg). fovDeg rounds, so neighbouring lengths give one view,
// and the plain inverse can miss the length the user chose by a float step.
float lensFor(float fovDeg, float current);

} // namespace kestrava
