// Tone curves: the fixed points and limits their definitions promise.
#include "Tonemap.h"

#include <gtest/gtest.h>

using namespace kestrava;
using namespace kestrava::shaders;

TEST(Tonemap, NeutralKeepsMidtonesAndCompressesHighlights) {
    // Below the compression start only the small toe offset applies.
    const float3 mid = pbrNeutral(float3(0.5f, 0.3f, 0.2f));
    EXPECT_NEAR(mid.x, 0.46f, 1e-5f);
    EXPECT_NEAR(mid.y, 0.26f, 1e-5f);
    EXPECT_NEAR(mid.z, 0.16f, 1e-5f);
    EXPECT_NEAR(pbrNeutral(float3(0)).x, 0.0f, 1e-7f);
    float previous = 0;
    for (float x = 0.01f; x < 1000; x *= 1.5f) {
        const float y = pbrNeutral(float3(x)).x;
        EXPECT_GE(y, previous);
        EXPECT_LT(y, 1.0f);
        previous = y;
    }
    EXPECT_GT(pbrNeutral(float3(1000)).x, 0.99f);
    // A saturated highlight loses some saturation on its way to white.
    const float3 hot = pbrNeutral(float3(8, 1, 1));
    EXPECT_GT(hot.y / hot.x, 1.0f / 8);
}

TEST(Tonemap, FilmicIsMonotonicFromBlackToWhite) {
    EXPECT_EQ(filmicCurve(0), 0.0f);
    EXPECT_EQ(filmicCurve(-1), 0.0f);
    float previous = 0;
    for (float x = 0.01f; x < 100; x *= 1.3f) {
        const float y = filmicCurve(x);
        EXPECT_GE(y, previous);
        EXPECT_LE(y, 1.0f);
        previous = y;
    }
    EXPECT_GT(filmicCurve(50), 0.99f);
}

TEST(Tonemap, SrgbEncodingRoundTrips) {
    for (float x : {0.0f, 0.002f, 0.18f, 0.5f, 1.0f}) EXPECT_NEAR(srgbToLinear(linearToSrgb(x)), x, 1e-5f);
    EXPECT_NEAR(linearToSrgb(0.5f), 0.7353569f, 1e-5f);
}
