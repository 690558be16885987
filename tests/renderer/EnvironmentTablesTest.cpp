// The sky's importance-sampling tables and its upward irradiance, checked against what they
// stand for: the sampling density over the sphere and the cosine-weighted integral of radiance.
#include "Environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

using namespace kestrava;

namespace {

std::vector<float> uniformSky(int width, int height, float r, float g, float b) {
    std::vector<float> rgba;
    for (int i = 0; i < width * height; ++i) rgba.insert(rgba.end(), {r, g, b, 1});
    return rgba;
}

double luminance(const float* t) { return 0.2126 * t[0] + 0.7152 * t[1] + 0.0722 * t[2]; }

// Probability per steradian of picking texel (i, j) by inverting the two tables.
double density(const EnvSamplingTables& t, int width, int height, int i, int j) {
    const float* row = &t.conditional[size_t(i) * (width + 1)];
    double p = double(t.marginal[i + 1] - t.marginal[i]) * double(row[j + 1] - row[j]);
    double phi = std::numbers::pi * (0.5 - (i + 0.5) / height);
    double solidAngle = std::cos(phi) * (std::numbers::pi / height) * (2 * std::numbers::pi / width);
    return p / solidAngle;
}

void expectWellFormed(const EnvSamplingTables& t, int width, int height) {
    ASSERT_EQ(t.marginal.size(), size_t(height) + 1);
    ASSERT_EQ(t.conditional.size(), size_t(height) * (width + 1));
    EXPECT_EQ(t.marginal[0], 0.0f);
    EXPECT_NEAR(t.marginal[height], 1.0f, 1e-6);
    for (int i = 0; i < height; ++i) {
        const float* row = &t.conditional[size_t(i) * (width + 1)];
        EXPECT_EQ(row[0], 0.0f);
        EXPECT_NEAR(row[width], 1.0f, 1e-6);
        for (int j = 0; j < width; ++j) ASSERT_LE(row[j], row[j + 1]);
        ASSERT_LE(t.marginal[i], t.marginal[i + 1]);
    }
}

} // namespace

TEST(EnvironmentTables, UniformSkyGivesUniformDensity) {
    const int width = 64, height = 32;
    std::vector<float> sky = uniformSky(width, height, 2, 2, 2);
    EnvSamplingTables t = buildEnvTables(width, height, sky);
    expectWellFormed(t, width, height);
    for (int i = 0; i < height; ++i)
        for (int j = 0; j < width; ++j)
            ASSERT_NEAR(density(t, width, height, i, j), 1 / (4 * std::numbers::pi), 1e-4) << i << "," << j;
}

TEST(EnvironmentTables, DensityFollowsLuminanceAboveTheMean) {
    const int width = 48, height = 24;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0, 1);
    std::vector<float> sky;
    for (int k = 0; k < width * height; ++k) sky.insert(sky.end(), {u(rng), u(rng), 50 * u(rng) * u(rng), 1});
    EnvSamplingTables t = buildEnvTables(width, height, sky);
    expectWellFormed(t, width, height);

    // The sum the sky is weighed by against other lights: luminance times the cosine of latitude.
    const auto cosLatitude = [&](int i) { return std::cos(std::numbers::pi * (0.5 - (i + 0.5) / height)); };
    double sum = 0, area = 0;
    for (int i = 0; i < height; ++i)
        for (int j = 0; j < width; ++j) {
            sum += cosLatitude(i) * luminance(&sky[(size_t(i) * width + j) * 4]);
            area += cosLatitude(i);
        }
    EXPECT_NEAR(t.sum, sum, sum * 1e-6);

    // density = max(luminance - mean, 2 % of the mean) / (weights' sum x texel area in latitude-longitude).
    const double mean = sum / area;
    const auto weight = [&](int i, int j) {
        return std::max(luminance(&sky[(size_t(i) * width + j) * 4]) - mean, 0.02 * mean);
    };
    double weights = 0;
    int dim = 0;
    for (int i = 0; i < height; ++i)
        for (int j = 0; j < width; ++j) {
            weights += cosLatitude(i) * weight(i, j);
            dim += luminance(&sky[(size_t(i) * width + j) * 4]) < mean;
        }
    EXPECT_GT(dim, width * height / 4); // the floor is exercised
    const double texelArea = (std::numbers::pi / height) * (2 * std::numbers::pi / width);
    for (int i = 0; i < height; ++i)
        for (int j = 0; j < width; ++j) {
            const double expected = weight(i, j) / (weights * texelArea);
            ASSERT_NEAR(density(t, width, height, i, j), expected, 1e-3 * expected + 1e-6) << i << "," << j;
        }
}

TEST(EnvironmentTables, BlackSkyAndBlackRowsAreUniform) {
    const int width = 5, height = 4;
    EnvSamplingTables black = buildEnvTables(width, height, uniformSky(width, height, 0, 0, 0));
    EXPECT_EQ(black.sum, 0.0f);
    for (int i = 0; i <= height; ++i) EXPECT_FLOAT_EQ(black.marginal[i], float(i) / height);
    for (int i = 0; i < height; ++i)
        for (int j = 0; j <= width; ++j) EXPECT_FLOAT_EQ(black.conditional[i * (width + 1) + j], float(j) / width);

    // Only row 1 is lit: the marginal puts all but the dim texels' small share there, and every
    // row below the sky's mean is uniform.
    std::vector<float> sky = uniformSky(width, height, 0, 0, 0);
    for (int j = 0; j < width; ++j) sky[(width + j) * 4 + 1] = float(j + 1);
    EnvSamplingTables t = buildEnvTables(width, height, sky);
    expectWellFormed(t, width, height);
    EXPECT_GT(t.marginal[2] - t.marginal[1], 0.95f);
    EXPECT_GT(t.marginal[1], 0.0f); // the black rows can still be sampled
    for (int i : {0, 2, 3})
        for (int j = 0; j <= width; ++j)
            EXPECT_FLOAT_EQ(t.conditional[i * (width + 1) + j], float(j) / width) << i << "," << j;
    // In the lit row, brighter texels take larger shares.
    const float* lit = &t.conditional[width + 1];
    for (int j = 0; j + 1 < width; ++j) EXPECT_LT(lit[j + 1] - lit[j], lit[j + 2] - lit[j + 1]) << j;
}

TEST(EnvironmentTables, HugeTexelsKeepTheTablesFinite) {
    // Row sums beyond the float range must not turn the shares into inf ÷ inf.
    const int width = 8, height = 4;
    EnvSamplingTables t = buildEnvTables(width, height, uniformSky(width, height, 1e38f, 1e38f, 1e38f));
    for (float v : t.marginal) ASSERT_TRUE(std::isfinite(v));
    for (float v : t.conditional) ASSERT_TRUE(std::isfinite(v));
    expectWellFormed(t, width, height);
}

TEST(EnvironmentTables, UpwardIrradianceOfUniformSkyIsPiL) {
    const float L[3] = {0.5f, 1.0f, 3.0f};
    for (auto [width, height] : {std::pair{256, 128}, std::pair{64, 33}}) {
        float3 e = envUpIrradiance(width, height, uniformSky(width, height, L[0], L[1], L[2]));
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(e[c], std::numbers::pi * L[c], 2e-3 * std::numbers::pi * L[c]);
    }
}

TEST(EnvironmentTables, UpwardIrradianceIgnoresTheLowerHalfAndTheHorizon) {
    // Height 5: rows 3 and 4 are below the horizon, row 2 lies exactly on it.
    const int width = 6, height = 5;
    std::vector<float> sky = uniformSky(width, height, 0, 0, 0);
    for (size_t k = size_t(2) * width * 4; k < sky.size(); k += 4) sky[k] = sky[k + 1] = sky[k + 2] = 1000;
    float3 e = envUpIrradiance(width, height, sky);
    EXPECT_EQ(e.x, 0.0f);
    EXPECT_EQ(e.y, 0.0f);
    EXPECT_EQ(e.z, 0.0f);
}

TEST(EnvironmentTables, TextureClampsTexelsBeyondTheHalfRangeWhileTablesKeepThem) {
    std::vector<float> rgba{1.0f, 65504.0f, 70000.0f, 1, 1e30f, -1e30f, 0.5f, 1};
    EXPECT_EQ(envTextureTexels(rgba),
              (std::vector<uint16_t>{0x3C00, 0x7BFF, 0x7BFF, 0x3C00, 0x7BFF, 0xFBFF, 0x3800, 0x3C00}));

    // Two grey texels, 70000 and 40000: the row's shares come from the float values (the first
    // 15000 above their mean of 55000, the second at 2 % of it); halves would give 0.9236.
    std::vector<float> sky{70000, 70000, 70000, 1, 40000, 40000, 40000, 1};
    EnvSamplingTables t = buildEnvTables(2, 1, sky);
    EXPECT_FLOAT_EQ(t.conditional[1], 15000.0f / (15000.0f + 1100.0f));
}
