/*
 * Checks the constant pi, matrix inverses, quaternion rotation and the component-wise min and max
 * against values worked out by hand.
 */
#include "kestrava/Math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace kestrava;

TEST(Math, DegreesUseTheSinglePrecisionPiBelowPi) {
    uint32_t bits;
    std::memcpy(&bits, &kPi, 4);
    // The float nearest to pi is 0x40490FDB; this is the one just below it. Only a bit comparison
    // can tell them apart, as EXPECT_FLOAT_EQ allows a few units in the last place.
    EXPECT_EQ(bits, 0x40490FDAu);
    EXPECT_FLOAT_EQ(radians(180.0f), kPi);
}

TEST(Math, InverseUndoesAnAffineTransform) {
    // With column vectors the scale applies first, then a turn of 45 degrees about y, then the
    // translation.
    const float4x4 m = float4x4::translation({1, 2, 3}) * float4x4::rotation({0, 0.38268343f, 0, 0.92387953f}) *
                       float4x4::scale({2, 0.5f, 3});
    const float4x4 p = m * inverse(m);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) EXPECT_NEAR(p[c][r], c == r ? 1.0f : 0.0f, 1e-5f) << c << "," << r;
    const float3x3 a = m.upper3x3();
    const float3x3 q = inverse(a);
    const float3 v = q * (a * float3(0.3f, -1, 2));
    EXPECT_NEAR(v.x, 0.3f, 1e-5f);
    EXPECT_NEAR(v.y, -1.0f, 1e-5f);
    EXPECT_NEAR(v.z, 2.0f, 1e-5f);
}

TEST(Math, QuaternionRotatesXTowardsMinusZAboutY) {
    // 90 degrees about +y maps +x to -z (right-handed, column vectors).
    const float s = std::sqrt(0.5f);
    // The quaternion is x, y, z, w with the sine and cosine of half the angle, here 45 degrees.
    const float3 v = transformVector(float4x4::rotation({0, s, 0, s}), {1, 0, 0});
    EXPECT_NEAR(v.x, 0, 1e-6f);
    EXPECT_NEAR(v.z, -1, 1e-6f);
}

TEST(Math, ComponentMinAndMaxLetANaNGiveWay) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        float a, b, min, max;
    };
    for (const Case& c :
         {Case{1, 2, 1, 2}, Case{2, 1, 1, 2}, Case{-3, -3, -3, -3}, Case{nan, 0, 0, 0}, Case{0, nan, 0, 0},
          Case{inf, 1, 1, inf}, Case{-inf, 1, -inf, 1}, Case{nan, -inf, -inf, -inf}}) {
        const float3 lo = min(float3(c.a), float3(c.b)), hi = max(float3(c.a), float3(c.b));
        EXPECT_EQ(lo.y, c.min) << c.a << ", " << c.b;
        EXPECT_EQ(hi.y, c.max) << c.a << ", " << c.b;
    }
    // When both sides are NaN there is no number to give way to, so that lane stays NaN.
    EXPECT_TRUE(std::isnan(max(float2(nan, nan), float2(nan, 1)).x));
}
