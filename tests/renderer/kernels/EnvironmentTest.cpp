// Sky importance sampling against the renderer's table layout: directions map to texels and back,
// sampled densities agree with the reported ones and integrate to one, and the estimate of the
// sky's total radiance is unbiased.
#include "Environment.h"
#include "FastAtan.h"
#include "SkyTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace kestrava;
using namespace kestrava::shaders;

namespace {

// A small sky and its cumulative tables, laid out as the renderer builds them.
struct Sky {
    int width, height;
    std::vector<float> luminance;
    SkyTables tables;

    Sky(int w, int h, std::vector<float> lum)
        : width(w), height(h), luminance(std::move(lum)), tables(buildSkyTables(w, h, luminance)) {}

    EnvironmentSampler sampler(float rotation) const {
        return EnvironmentSampler(tables.marginal.data(), tables.texels.data(), tables.guide.data(), width, height,
                                  rotation);
    }

    float at(float2 uv) const {
        const int x = std::min(int(uv.x * width), width - 1), y = std::min(int(uv.y * height), height - 1);
        return luminance[y * width + x];
    }
};

Sky gradientSky() {
    const int w = 32, h = 16;
    std::vector<float> lum(w * h);
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) lum[i * w + j] = 0.1f + float(h - i) + (j == 5 && i == 3 ? 400.0f : 0.0f);
    return Sky(w, h, lum);
}

} // namespace

TEST(Environment, DirectionsAndTexelCoordinatesRoundTripUnderRotation) {
    const Sky sky = gradientSky();
    for (float rotation : {0.0f, 1.0f, -2.5f}) {
        const EnvironmentSampler env = sky.sampler(rotation);
        for (float2 uv : {float2(0.1f, 0.2f), float2(0.75f, 0.5f), float2(0.4f, 0.9f)}) {
            const float2 back = env.directionToUV(env.uvToDirection(uv));
            EXPECT_NEAR(back.x, uv.x, 1e-5f);
            EXPECT_NEAR(back.y, uv.y, 1e-5f);
        }
        EXPECT_NEAR(env.uvToDirection({0.3f, 0.0f}).y, 1.0f, 1e-6f); // row 0 is the zenith
    }
}

TEST(Environment, TurningTheSkyTurnsItsDirections) {
    const Sky sky = gradientSky();
    const EnvironmentSampler still = sky.sampler(0);
    const EnvironmentSampler turned = sky.sampler(kPiF / 2);
    const float3 a = still.uvToDirection({0.3f, 0.4f}), b = turned.uvToDirection({0.3f, 0.4f});
    // A quarter turn about +y: (x, z) -> (z, -x).
    EXPECT_NEAR(b.x, a.z, 1e-5f);
    EXPECT_NEAR(b.z, -a.x, 1e-5f);
    EXPECT_NEAR(b.y, a.y, 1e-6f);
}

TEST(Environment, SampledDensityMatchesReportedDensityAndEstimateIsUnbiased) {
    const Sky sky = gradientSky();
    const EnvironmentSampler env = sky.sampler(0.7f);
    // Reference: the integral of luminance over the sphere, texel by texel.
    double reference = 0;
    for (int i = 0; i < sky.height; ++i)
        for (int j = 0; j < sky.width; ++j) {
            const double t0 = M_PI * i / sky.height, t1 = M_PI * (i + 1) / sky.height;
            reference += sky.luminance[i * sky.width + j] * (std::cos(t0) - std::cos(t1)) * 2 * M_PI / sky.width;
        }
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> uni(0.0f, 1.0f);
    double estimate = 0;
    const int n = 200000;
    for (int k = 0; k < n; ++k) {
        const EnvSample s = env.sample({uni(rng), uni(rng)});
        ASSERT_GT(s.pdf, 0.0f);
        EXPECT_NEAR(env.pdf(s.wi), s.pdf, 2e-3f * s.pdf);
        // The sample carries its texel's radiance, and a lookup along its direction finds it too.
        const float texel = sky.at(env.directionToUV(s.wi));
        EXPECT_NEAR(s.radiance.y, texel, 1e-3f * texel);
        EXPECT_NEAR(env.lookup(env.directionToUV(s.wi)).radiance.x, texel, 1e-3f * texel);
        estimate += texel / s.pdf;
    }
    EXPECT_NEAR(estimate / n / reference, 1.0, 0.01);

    // The density integrates to one over the sphere.
    double integral = 0;
    const int nz = 400, np = 400;
    for (int a = 0; a < nz; ++a)
        for (int b = 0; b < np; ++b) {
            const float z = -1 + (a + 0.5f) * 2 / nz, phi = (b + 0.5f) * 2 * kPiF / np;
            const float r = safeSqrt(1 - z * z);
            integral += env.pdf({r * std::cos(phi), z, r * std::sin(phi)}) * (2.0 / nz) * (2 * M_PI / np);
        }
    EXPECT_NEAR(integral, 1.0, 0.01);
}

// A direction that is no number, or any direction in a sky turned by no number (an angle whose
// radians overflowed), has no texel coordinates: it meets no sky, and no table is read for it.
TEST(Environment, ADirectionThatIsNoNumberMeetsNoSky) {
    const Sky sky = gradientSky();
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* what;
        float rotation;
        float3 direction;
    } cases[] = {
        {"a direction of NaN", 0, {nan, 0.5f, 0.5f}},
        {"an infinite direction", 0, {inf, 0, -inf}},
        {"a sky turned by infinity", inf, {0, 0, -1}},
        {"a sky turned by NaN", nan, {0.6f, 0.8f, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const EnvironmentSampler env = sky.sampler(c.rotation);
        const float2 uv = env.directionToUV(c.direction);
        env.prefetch(uv);
        const EnvLookup found = env.lookup(uv);
        EXPECT_EQ(found.radiance.x, 0.0f);
        EXPECT_EQ(found.radiance.y, 0.0f);
        EXPECT_EQ(found.radiance.z, 0.0f);
        EXPECT_EQ(found.pdf, 0.0f);
        EXPECT_EQ(env.pdf(c.direction), 0.0f);
    }
    // Every direction of a sky turned by a finite angle, however large, finds its texel.
    const EnvironmentSampler turned = sky.sampler(3e38f);
    EXPECT_GT(turned.lookup(turned.directionToUV({0, 0, -1})).pdf, 0.0f);
}

TEST(Environment, BlackSkyFallsBackToUniformTables) {
    const Sky sky(8, 4, std::vector<float>(32, 0.0f));
    const EnvironmentSampler env = sky.sampler(0);
    const EnvSample s = env.sample({0.37f, 0.61f});
    EXPECT_TRUE(std::isfinite(s.pdf));
    EXPECT_GT(s.pdf, 0.0f);
}

TEST(Environment, GuidedSearchFindsTheIntervalOfAFullScan) {
    // Zero-width intervals (black texels), a spike, and a last entry rounded below 1; guides with
    // an entry per interval (the marginal's) and coarser ones (a row's).
    const std::vector<float> cdf = {0, 0, 0, 0.001f, 0.002f, 0.9f, 0.9f, 0.95f, 0.99999994f};
    const int n = int(cdf.size()) - 1;
    for (int slices : {n, 3, 1}) {
        std::vector<uint32_t> guide(slices);
        buildGuide(cdf.data(), n, slices, guide.data());
        std::vector<float> us = {0.0f, 0.001f, 0.5f, 0.9f, 0.95f, 0.99999994f, std::nextafter(1.0f, 0.0f)};
        for (int k = 0; k <= slices; ++k) {
            const float edge = float(k) / float(slices);
            for (float u : {std::nextafter(edge, 0.0f), edge, std::nextafter(edge, 1.0f)})
                if (u >= 0 && u < 1) us.push_back(u);
        }
        std::mt19937 rng(7);
        for (int i = 0; i < 1000; ++i) us.push_back(std::uniform_real_distribution<float>(0, 1)(rng));
        for (float u : us) {
            int expected = 0;
            for (int i = 0; i < n; ++i)
                if (cdf[i] <= u) expected = i;
            EXPECT_EQ(findInterval([&](int i) { return cdf[i]; }, guide.data(), n, slices, u), expected)
                << "u = " << u << ", " << slices << " slices";
        }
    }
}

TEST(Environment, InlineAtan2MatchesTheLibraryInEveryQuadrant) {
    // Axes and signed zeros come out as std::atan2 gives them.
    for (const float2 p : {float2(0, 0), float2(-0.0f, 0), float2(0, -1), float2(-0.0f, -1), float2(1, 0),
                           float2(-1, 0), float2(1, 1), float2(-1, -1), float2(INFINITY, 1)}) {
        EXPECT_NEAR(fastAtan2(p.x, p.y), std::atan2(p.x, p.y), 3e-7f) << p.x << ", " << p.y;
        EXPECT_EQ(std::signbit(fastAtan2(p.x, p.y)), std::signbit(std::atan2(p.x, p.y))) << p.x << ", " << p.y;
    }
    // Directions all round the circle, at lengths from tiny to huge and near the branch at tan(pi/8).
    double worst = 0;
    for (int i = 0; i < 20000; ++i) {
        const double angle = -M_PI + 2 * M_PI * (i + 0.5) / 20000;
        for (const double length : {1e-30, 1e-3, 1.0, 7e3, 1e30}) {
            const float y = float(length * std::sin(angle)), x = float(length * std::cos(angle));
            worst = std::max(worst, std::fabs(double(fastAtan2(y, x)) - std::atan2(double(y), double(x))));
        }
    }
    EXPECT_LT(worst, 4e-7);
    EXPECT_TRUE(std::isnan(fastAtan2(NAN, 1)));
    EXPECT_TRUE(std::isnan(fastAtan2(1, NAN)));
}
