/*
 * Checks that raw numbers decode to a light type only on an exact match, and that a
 * default-constructed rig and light record start out empty.
 */
#include "renderer/LightRig.h"

#include <gtest/gtest.h>

using namespace kestrava;

// Raw values are neither rounded nor clamped: 0.999999f must not become point, nor 4 become rect.
TEST(LightTest, OnlyExactRawValuesNameALightType) {
    const std::pair<float, std::optional<LightType>> cases[] = {
        {0, LightType::directional}, {1, LightType::point}, {2, LightType::spot}, {3, LightType::rect},
        {2.5f, std::nullopt},        {4, std::nullopt},     {-1, std::nullopt},   {0.999999f, std::nullopt},
    };
    for (const auto& [raw, expected] : cases) EXPECT_EQ(lightTypeFromRaw(raw), expected) << raw;
}

TEST(LightTest, DefaultRigAndRecordAreEmpty) {
    const LightRig rig;
    EXPECT_TRUE(rig.lights.empty());
    EXPECT_EQ(rig.hemiUp, float3(0, 1, 0));
    EXPECT_EQ(rig.ambient, float3(0, 0, 0));
    const GPULight blank;
    for (const float4& v : {blank.a, blank.color, blank.b, blank.c, blank.d, blank.e}) EXPECT_EQ(v, float4());
}
