#include "Environment.h"

#include "kestrava/gpu/Half.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace kestrava {
namespace {

// Texels dimmer than the sky's mean keep this share of the mean as their sampling weight: a
// surface that light sampling alone shades must still reach them.
constexpr double kDimTexelWeight = 0.02;

double latitude(int row, int height) { return std::numbers::pi * (0.5 - (row + 0.5) / height); }

double luminance(const float* texel) { return 0.2126 * texel[0] + 0.7152 * texel[1] + 0.0722 * texel[2]; }

// Luminance over the sphere (each texel weighted by its solid angle) and its mean.
struct SkyLuminance {
    double sum = 0, mean = 0;
};

SkyLuminance skyLuminance(int width, int height, std::span<const float> rgba) {
    double sum = 0, area = 0;
    for (int i = 0; i < height; ++i) {
        const double cosPhi = std::cos(latitude(i, height));
        const float* texel = rgba.data() + size_t(i) * width * 4;
        double row = 0;
        for (int j = 0; j < width; ++j, texel += 4) row += luminance(texel);
        sum += cosPhi * row;
        area += cosPhi * width;
    }
    return {sum, area > 0 ? sum / area : 0};
}

void checkSize(int width, int height, std::span<const float> rgba) {
    if (rgba.size() / 4 / size_t(width) < size_t(height))
        throw std::invalid_argument("sky texels fewer than width × height");
}

} // namespace

EnvSamplingTables buildEnvTables(int width, int height, std::span<const float> rgba) {
    EnvSamplingTables tables;
    if (width <= 0 || height <= 0) return tables;
    checkSize(width, height, rgba);
    const size_t rowStride = size_t(width) + 1;
    tables.marginal.assign(size_t(height) + 1, 0.0f);
    tables.conditional.assign(size_t(height) * rowStride, 0.0f);

    // Each texel is sampled in proportion to its luminance above the sky's mean (MIS compensation,
    // Karlik et al. 2019): the part of the sky as bright as its mean is what the material's own
    // samples find well, so the sky's samples go where it is brighter. Multiple importance
    // sampling weighs the two by these same tables, so the picture converges to the same light.
    const SkyLuminance sky = skyLuminance(width, height, rgba);
    const double floor = kDimTexelWeight * std::max(sky.mean, 0.0);
    // The normalisation divides the double running sums, not their float copies, so a sky whose
    // sums overflow a float still gives finite shares.
    std::vector<double> running(rowStride);
    std::vector<double> rowTotals(height);
    for (int i = 0; i < height; ++i) {
        const double cosPhi = std::cos(latitude(i, height));
        const float* texel = rgba.data() + size_t(i) * width * 4;
        float* row = tables.conditional.data() + size_t(i) * rowStride;
        double s = 0;
        for (int j = 0; j < width; ++j, texel += 4) {
            s += cosPhi * std::max(luminance(texel) - sky.mean, floor);
            running[j + 1] = s;
        }
        rowTotals[i] = s;
        for (int j = 1; j <= width; ++j) row[j] = s > 0 ? float(running[j] / s) : float(double(j) / width);
    }

    double total = 0;
    std::vector<double> cumulative(size_t(height) + 1, 0.0);
    for (int i = 0; i < height; ++i) cumulative[i + 1] = total += rowTotals[i];
    for (int i = 1; i <= height; ++i)
        tables.marginal[i] = total > 0 ? float(cumulative[i] / total) : float(double(i) / height);
    tables.sum = float(sky.sum);
    return tables;
}

std::vector<uint16_t> envTextureTexels(std::span<const float> rgba) {
    static constexpr float kMaxHalf = 65504.0f;
    std::vector<uint16_t> texels(rgba.size());
    std::transform(rgba.begin(), rgba.end(), texels.begin(),
                   [](float v) { return gpu::floatToHalf(std::clamp(v, -kMaxHalf, kMaxHalf)); });
    return texels;
}

float3 envUpIrradiance(int width, int height, std::span<const float> rgba) {
    double r = 0, g = 0, b = 0;
    if (width <= 0 || height <= 0) return {};
    checkSize(width, height, rgba);
    const double texelArea = (std::numbers::pi / height) * (2 * std::numbers::pi / width);
    for (int i = 0; i < height; ++i) {
        const double phi = latitude(i, height);
        if (!(phi > 0)) continue;
        const double k = std::sin(phi) * std::cos(phi) * texelArea;
        const float* texel = rgba.data() + size_t(i) * width * 4;
        for (int j = 0; j < width; ++j, texel += 4) {
            r += texel[0] * k;
            g += texel[1] * k;
            b += texel[2] * k;
        }
    }
    return {float(r), float(g), float(b)};
}

} // namespace kestrava
