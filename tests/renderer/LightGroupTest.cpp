// Light groups: each source's render keeps only that source's light, and the renders of all the
// groups add up to the full render, sample for sample.
#include "renderer/Renderer.h"

#include "RendererTestScenes.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using namespace kestrava;
namespace fs = std::filesystem;

namespace {

// The half-height axis in e is the unit normal crossed with halfWidth, so a halfWidth
// perpendicular to the normal gives a square: normal (0, -1, -0.8) and halfWidth (0.4, 0, 0) yield
// about (0, -0.25, 0.31), again 0.4 long.
GPULight rectLight(float3 centre, float3 normal, float3 halfWidth, float3 colour) {
    GPULight l;
    l.a = float4(centre, rawValue(LightType::rect));
    l.color = float4(colour, 0);
    l.b = float4(normalize(normal), 2);
    l.d = float4(halfWidth, 0);
    l.e = float4(cross(normalize(normal), halfWidth), 0);
    return l;
}

// The type stays point; the radius in e.w is what gives the light its size.
GPULight sphereLight(float3 centre, float radius, float3 colour) {
    GPULight l;
    l.a = float4(centre, rawValue(LightType::point));
    l.color = float4(colour, 0);
    l.b = float4(0, -1, 0, 2);
    l.c = float4(-1, -1, 0, 0);
    l.e = float4(0, 0, 0, radius);
    return l;
}

class LightGroups : public testing::TestWithParam<int> {
protected:
    void SetUp() override {
        testscenes::SphereMaterial chrome;
        chrome.metallic = 1;
        chrome.roughness = 0.15f;
        testscenes::writeSphereGLB(dir / "white.glb", chrome, 0.5f, 16, 32);
        testscenes::SphereMaterial glowing;
        glowing.base[0] = 0.9f;
        glowing.base[1] = glowing.base[2] = 0.4f;
        glowing.metallic = 0.5f;
        glowing.roughness = 0.25f;
        // The glow comes from neither the sun, the sky nor a lamp, yet the groups must still add
        // up to a full render that contains it.
        glowing.emissive[0] = 0.6f;
        glowing.emissive[1] = 0.3f;
        testscenes::writeSphereGLB(dir / "glowing.glb", glowing, 0.35f, 16, 32);
        testscenes::writeUniformSky(dir / "sky.hdr");
    }
    TestFolder dir{"light-groups"};
};

TEST_P(LightGroups, AddUpToTheFullRender) {
    const bool catcher = GetParam() == 1;
    Settings s;
    s.objects.push_back({(dir / "white.glb").string(), std::nullopt, float4x4(), {}, {}});
    s.objects.push_back({(dir / "glowing.glb").string(), std::nullopt, float4x4::translation({0.8f, 0, 0.3f}), {}, {}});
    s.hdr = (dir / "sky.hdr").string();
    s.width = 48;
    s.height = 36;
    // A bright, wide sun that paths often reach after two bounces: such light is capped, and a
    // group's part must be capped by the factor of the whole.
    s.sunIntensity = 8;
    s.sunDirection = float3(0.6f, 0.7f, 0.4f);
    s.sunRadiusDeg = 12;
    s.envIntensity = 0.7f;
    if (catcher) {
        s.background = 2;
        s.floorCatcher = true;
    }
    const std::vector<GPULight> lights = {rectLight({0, 1.8f, 1.4f}, {0, -1, -0.8f}, {0.4f, 0, 0}, {40, 40, 35}),
                                          sphereLight({-1, 1.1f, 0.9f}, 0.15f, {30, 20, 10})};
    Renderer r(s);
    r.setLights(lights);
    // Every render takes the same number of samples, as the sum is compared with the full render
    // value by value.
    const uint32_t spp = 8;

    r.renderBlocking(spp);
    const std::vector<float> full = r.readFloats(r.accum());

    // The second field indexes the lights vector: 0 is the rectangle, 1 the sphere. A light added
    // there needs its own entry here, or the sum falls short.
    const LightGroup groups[] = {{LightGroup::Source::sun, 0, true},
                                 {LightGroup::Source::sky, 0, false},
                                 {LightGroup::Source::light, 0, false},
                                 {LightGroup::Source::light, 1, false}};
    std::vector<float> sum(full.size(), 0.0f);
    for (const LightGroup& g : groups) {
        r.setLightGroup(g);
        r.renderBlocking(spp);
        const std::vector<float> part = r.readFloats(r.accum());
        double energy = 0;
        for (size_t i = 0; i < part.size(); ++i) {
            // Every fourth float is coverage, the same in each group, so it is compared directly
            // and left out of the sum, which would otherwise hold it four times.
            if (i % 4 == 3) {
                EXPECT_EQ(part[i], full[i]) << "coverage does not depend on the light, pixel " << i / 4;
                continue;
            }
            sum[i] += part[i];
            energy += part[i];
        }
        // The sum alone would still match if one group came out black and another carried its
        // light.
        EXPECT_GT(energy, 0) << "group " << int(g.source) << " " << g.light;
    }
    r.setLightGroup(std::nullopt);

    double total = 0;
    for (size_t i = 0; i < full.size(); ++i) {
        if (i % 4 == 3) continue;
        total += full[i];
        // Adding the parts in float rounds differently from the full render, so the tolerance is
        // absolute plus relative: 1e-5 at 0, 1.1e-4 at 10.
        ASSERT_NEAR(sum[i], full[i], 1e-5f + 1e-5f * std::fabs(full[i])) << "pixel " << i / 4 << " channel " << i % 4;
    }
    EXPECT_GT(total, 0);

    // Back to every source: the same image as before the groups.
    r.renderBlocking(spp);
    // Nothing is summed here, so the match must be exact.
    EXPECT_EQ(r.readFloats(r.accum()), full);
}

// Any value other than 0 is named ShadowCatcher, so a third backdrop needs a name of its own.
INSTANTIATE_TEST_SUITE_P(Backdrops, LightGroups, testing::Values(0, 1), [](const testing::TestParamInfo<int>& info) {
    return info.param == 0 ? "SkyAndFloor" : "ShadowCatcher";
});

} // namespace
