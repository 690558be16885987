// What the kernels need of the sky beyond its texels: the cumulative tables that importance-sample
// it and the irradiance it sends onto an upward-facing surface.
#pragma once

#include "kestrava/Math.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kestrava {

struct EnvSamplingTables {
    // height + 1 entries: entry i is the share of the total weight held by rows 0 … i − 1.
    std::vector<float> marginal;
    // height rows of width + 1 entries, row i at i × (width + 1): the row's own cumulative shares.
    std::vector<float> conditional;
    // The sky's luminance summed over its texels, each times the cosine of its latitude (the
    // light it offers, for weighing it against other lights).
    float sum = 0;
};

// Weights are the BT.709 luminance above the sky's mean (the mean being taken over the sphere, and
// texels below it keeping a small share of it) times the cosine of the row's latitude (row 0 at
// the zenith side); an all-black sky gets uniform tables. `rgba` holds four floats per texel.
EnvSamplingTables buildEnvTables(int width, int height, std::span<const float> rgba);

// The environment texture's texels as half floats, row by row. Texels beyond the half range (a
// bright sun) are clamped to the largest finite half instead of becoming infinite, which would
// turn every path that sees them into inf or NaN; the tables keep the full float values.
std::vector<uint16_t> envTextureTexels(std::span<const float> rgba);

// Irradiance on a surface facing straight up, from the upper half of the sky.
float3 envUpIrradiance(int width, int height, std::span<const float> rgba);

} // namespace kestrava
