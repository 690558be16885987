/*
 * Checks how settings, an orbit camera and per-pass inputs are packed into the uniform record the
 * kernels read. Apart from the size check, the tests call makeUniforms and compare single lanes of
 * the result with values worked out by hand. They share no state: inputs() returns a fresh
 * baseline, and a test alters its own copy. Several expectations depend on that baseline, such as
 * the 2:1 aspect ratio in the camera test.
 */
#include "kestrava/records/Uniforms.h"
#include "RendererUniforms.h"
#include "modelreading/LoadedScene.h"
#include "renderer/LightRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

using namespace kestrava;

namespace {

// The numbers differ from one another, so two swapped lanes show up as a failure. Changing one
// means changing the literals in the tests below, for example 12 and 7 in the frame lane.
UniformInputs inputs() {
    UniformInputs in;
    in.width = 200;
    in.height = 100;
    in.spp = 12;
    in.seed = 7;
    in.envSum = 3.5f;
    in.envWidth = 64;
    in.envHeight = 32;
    return in;
}

} // namespace

// Only total sizes are compared, so swapping two fields of equal size would still pass here.
TEST(UniformsTest, RecordSizesMatchTheKernels) {
    EXPECT_EQ(sizeof(Uniforms), 512u);
    EXPECT_EQ(sizeof(GPUMaterial), 192u);
    EXPECT_EQ(sizeof(GPUTexRef), 48u);
    EXPECT_EQ(sizeof(GPUPrim), 16u);
    EXPECT_EQ(sizeof(GPULight), 96u);
}

TEST(UniformsTest, CameraLanesScaleByFieldOfViewAndAspect) {
    OrbitCamera cam;
    cam.azimuthDeg = 0;
    cam.elevationDeg = 0;
    cam.distance = 5;
    const Uniforms u = makeUniforms(Settings(), cam, inputs(), 4, {0.25f, -0.5f});
    // Half of the 28.8 degree vertical field of view, in radians: tan(14.4 degrees) is about
    // 0.257. The up axis has this length, and the right axis twice that, about 0.514, because the
    // image is 200 by 100.
    const float t = std::tan(28.8f * kPi / 360);
    EXPECT_FLOAT_EQ(u.camPos.z, 5);
    EXPECT_NEAR(u.camForward.z, -1, 1e-6f);
    EXPECT_NEAR(u.camRight.x, t * 2, 1e-6f);
    EXPECT_NEAR(u.camUp.y, t, 1e-6f);
    EXPECT_EQ(u.camPos.w, 0);
    EXPECT_EQ(u.samplingSeed(), 0u); // the program's own noise pattern
    EXPECT_EQ(u.jitter, float4(0.25f, -0.5f, 0, 0));
    // The projection sends the target to the image centre.
    const float4 c = u.viewProj * float4(cam.target, 1);
    EXPECT_NEAR(c.x / c.w, 0, 1e-6f);
    EXPECT_NEAR(c.y / c.w, 0, 1e-6f);
    EXPECT_FLOAT_EQ(u.viewProj[2][3], -1);
    // No previous frame: no motion.
    EXPECT_EQ(u.prevViewProj[0], u.viewProj[0]);
    EXPECT_EQ(u.prevViewProj[3], u.viewProj[3]);
}

TEST(UniformsTest, SunDirectionFallsBackToCameraRelativeAngles) {
    OrbitCamera cam;
    cam.azimuthDeg = 10;
    Settings s;
    s.sunAzimuthDeg = 20;
    s.sunElevationDeg = 30;
    // The sun's azimuth is the setting plus the camera's azimuth plus a fixed 35 degrees, here 65
    // in total. With an elevation of 30 degrees the direction is about (0.785, 0.5, 0.366).
    const float phi = radians(20 + 10 + 35), theta = radians(30);
    const float3 relative{std::cos(theta) * std::sin(phi), std::sin(theta), std::cos(theta) * std::cos(phi)};
    struct Case {
        std::optional<float3> dir;
        float3 expected;
    };
    // A missing, zero or extremely short direction counts as unset and takes the angles instead.
    // Any other is normalized: (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8).
    const Case cases[] = {
        {std::nullopt, relative},     {float3(0, 0, 0), relative},        {float3(1e-6f, 0, 0), relative},
        {float3(0, 2, 0), {0, 1, 0}}, {float3(3, 0, 4), {0.6f, 0, 0.8f}},
    };
    for (const Case& c : cases) {
        s.sunDirection = c.dir;
        const Uniforms u = makeUniforms(s, cam, inputs(), 0, {});
        EXPECT_NEAR(u.sunDir.x, c.expected.x, 1e-6f);
        EXPECT_NEAR(u.sunDir.y, c.expected.y, 1e-6f);
        EXPECT_NEAR(u.sunDir.z, c.expected.z, 1e-6f);
        // The w lane holds the cosine of 2 degrees whichever way the direction was chosen.
        EXPECT_FLOAT_EQ(u.sunDir.w, std::cos(radians(2)));
    }
    // Turning the camera turns a camera-relative sun with it.
    s.sunDirection.reset();
    // The last case left an explicit direction that would ignore the camera, hence the reset.
    // Adding 90 degrees turns sin into cos and cos into -sin, so the new x is the old z and the
    // new z is the old x negated.
    cam.azimuthDeg += 90;
    const Uniforms turned = makeUniforms(s, cam, inputs(), 0, {});
    EXPECT_NEAR(turned.sunDir.x, relative.z, 1e-6f);
    EXPECT_NEAR(turned.sunDir.z, -relative.x, 1e-6f);
}

TEST(UniformsTest, CountersSkyAndRigReachTheirLanes) {
    Settings s;
    s.bounces = 5;
    s.background = 2;
    s.exposure = 1.5f;
    s.neutralTonemap = true;
    s.solidTransmission = true;
    s.envIntensity = 0.7f;
    s.envRotationDeg = 180;
    s.sunColor = {1, 0.5f, 0.25f};
    s.sunIntensity = 2;
    s.backgroundColor = {0.1f, 0.2f, 0.3f};
    s.samplingSeed = kSamplingSeedLimit - 1;
    s.sharpCaustics = true;

    Uniforms u = makeUniforms(s, OrbitCamera(), inputs(), 4, {});
    EXPECT_EQ(u.samplingSeed(), kSamplingSeedLimit - 1);
    EXPECT_TRUE(u.sharpCaustics());
    EXPECT_FALSE(makeUniforms(Settings(), OrbitCamera(), inputs(), 4, {}).sharpCaustics());
    // In order: samples so far from the inputs, the fourth argument, bounces, and the inputs'
    // seed.
    EXPECT_EQ(u.frame, (uint4{12, 4, 5, 7}));
    EXPECT_EQ(u.size, (uint4{200, 100, 1, 0}));
    EXPECT_EQ(u.env, float4(0.7f, kPi, 64, 32));
    EXPECT_EQ(u.misc, float4(3.5f, 2, 1.5f, 1));
    // Colour times intensity: (1, 0.5, 0.25) * 2.
    EXPECT_EQ(u.sunIrr, float4(2, 1, 0.5f, 0));
    EXPECT_EQ(u.bgColor, float4(0.1f, 0.2f, 0.3f, 0));
    // The default rig, and no sun-visibility map or shade ratio on any pass.
    EXPECT_EQ(u.ambient, float4());
    EXPECT_EQ(u.hemiSky, float4());
    EXPECT_EQ(u.hemiGround, float4());
    EXPECT_EQ(u.hemiUp, float4(0, 1, 0, 0));
    EXPECT_EQ(u.sunMapInfo, float4(-1, 0, 0, 0));
    EXPECT_EQ(u.sunMapU, float4());
    EXPECT_EQ(u.sunMapV, float4());
    EXPECT_EQ(u.sunMapS, float4());
    EXPECT_EQ(u.shadeK, float4());

    // The lights stay default records, since only their count is checked, in size.w.
    s.rig.lights.resize(3);
    s.rig.ambient = {0.1f, 0.1f, 0.1f};
    s.rig.hemiUp = {0, 0, 1};
    u = makeUniforms(s, OrbitCamera(), inputs(), 4, {});
    EXPECT_EQ(u.size.w, 3u);
    EXPECT_EQ(u.ambient, float4(0.1f, 0.1f, 0.1f, 0));
    EXPECT_EQ(u.hemiUp, float4(0, 0, 1, 0));
}

// The products' box lets the kernels skip rays that leave the floor past every product, so it is
// handed over only when it is a box, a little wider than the products; otherwise every ray is
// traced. The floor is only known as such when it is the last material.
TEST(UniformsTest, ProductsBoxIsWiderThanTheProductsAndOnlyAKnownBox) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* name;
        std::optional<std::pair<float3, float3>> products;
        bool known;
    } cases[] = {
        {"none", std::nullopt, false},
        {"a box", std::pair{float3(-1, 0, -2), float3(1, 3, 2)}, true},
        {"a point", std::pair{float3(0, 0, 0), float3(0, 0, 0)}, true},
        {"inverted (nothing loaded)", std::pair{float3(inf, inf, inf), float3(-inf, -inf, -inf)}, false},
        {"not finite", std::pair{float3(-1, 0, -2), float3(1, NAN, 2)}, false},
    };
    // NaN needs its own case because comparisons with it are false, so a test for min above max
    // would let it through.
    for (const auto& c : cases) {
        UniformInputs in = inputs();
        in.products = c.products;
        const Uniforms u = makeUniforms(Settings(), OrbitCamera(), in, 1, {0, 0});
        EXPECT_EQ(u.knowsProducts(), c.known) << c.name;
        if (!c.known) continue;
        const auto [lo, hi] = *c.products;
        for (int a = 0; a < 3; ++a) {
            EXPECT_LT(u.productsMin[a], lo[a]) << c.name;
            EXPECT_GT(u.productsMax[a], hi[a]) << c.name;
            // The padding of both sides together must stay under 0.01 on each axis, yet even a
            // single point must get a box with some width.
            EXPECT_LT(u.productsMax[a] - u.productsMin[a], hi[a] - lo[a] + 0.01f) << c.name;
        }
    }
    // Which material is the built-in floor's plane is told apart from the box.
    for (const bool floorLast : {false, true}) {
        UniformInputs in = inputs();
        in.floorLast = floorLast;
        EXPECT_EQ(makeUniforms(Settings(), OrbitCamera(), in, 1, {0, 0}).lastMaterialIsFloor(), floorLast);
    }
}
