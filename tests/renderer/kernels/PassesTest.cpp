// The passes around the accumulation: tonemap per background code, uvPass and pathtraceRT
// outputs, and the studio's special surfaces (holdout, room) and textured materials end to end.
#include "KernelRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace kestrava;
using namespace kestrava::test;

namespace {

constexpr float kPi = 3.14159265f;

float srgb(float x) { return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1 / 2.4f) - 0.055f; }

// The shadow image's pixel where the catcher covers `share` of the pixel and loses `occlusion` of
// the light of a floor of unshadowed radiance `floor`.
float4 shadowPixel(float share, float occlusion, float floor) {
    return {share * occlusion, share, share * occlusion, floor};
}

// One pixel through the tonemap kernel into an RGBA8 target.
float4 tonemapPixel(KernelRig& rig, float4 source, float4 shadow, float code, bool neutral, float3 bg = {1, 1, 1}) {
    rig.width = rig.height = 1;
    rig.u.misc = {0, code, 1, neutral ? 1.0f : 0.0f};
    rig.u.bgColor = float4(bg, 0);
    const gpu::Texture src = rig.makeTexture(1, 1, gpu::PixelFormat::RGBA32Float, {source});
    const gpu::Texture sh = rig.makeTexture(1, 1, gpu::PixelFormat::RGBA32Float, {shadow});
    const gpu::Texture out = rig.makeTexture(1, 1, gpu::PixelFormat::RGBA8Unorm);
    rig.run("tonemap", {{slot::tonemapSource, src}, {slot::tonemapTarget, out}, {slot::tonemapShadow, sh}}, false);
    return KernelRig::read(out)[0] * 255.0f;
}

TEST(Tonemap, BackgroundCodesComposeCoverageAndShadow) {
    struct Case {
        const char* name;
        float4 source, shadow;
        float code;
        float3 bg;
        float4 expected; // 8-bit values
    };
    // A floor of radiance 0.5 sits at this level under the neutral curve, and black where it
    // loses all its light.
    const float neutralMid = std::round(srgb(0.46f) * 255);
    const float4 none{0, 0, 0, 0};
    const Case cases[] = {
        {"code 2, empty pixel", none, none, 2, {1, 1, 1}, {0, 0, 0, 0}},
        {"code 2, half the pixel in full shadow", none, shadowPixel(0.5f, 1, 0.5f), 2, {1, 1, 1},
         {0, 0, 0, std::round(neutralMid / 2)}},
        {"code 2, product", {0.5f, 0.5f, 0.5f, 1}, none, 2, {1, 1, 1}, {neutralMid, neutralMid, neutralMid, 255}},
        {"code 2, half covered", {0.25f, 0.25f, 0.25f, 0.5f}, none, 2, {1, 1, 1},
         {neutralMid, neutralMid, neutralMid, 128}},
        {"code 2, a shadow on an unlit floor does not show", none, shadowPixel(1, 1, 0), 2, {1, 1, 1}, none},
        {"code 1, plain colour as picked", none, none, 1, {0.2f, 0.5f, 1}, {std::round(srgb(0.2f) * 255), 188, 255, 255}},
        {"code 1, full shadow takes the floor's drop off the plain colour", none, shadowPixel(1, 1, 0.5f), 1,
         {1, 1, 1}, {255 - neutralMid, 255 - neutralMid, 255 - neutralMid, 255}},
        {"code 0, opaque", {0.5f, 0.5f, 0.5f, 0}, shadowPixel(1, 0.9f, 1), 0, {1, 1, 1},
         {neutralMid, neutralMid, neutralMid, 255}},
    };
    for (const Case& c : cases) {
        KernelRig rig;
        const float4 got = tonemapPixel(rig, c.source, c.shadow, c.code, true, c.bg);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], c.expected[k], 1.01f) << c.name << " channel " << k;
    }
}

// On white a shadow drops as many display levels as the same floor drops behind a sky (the
// picture of the floor itself, code 0): little where the floor is bright, on the curve's shoulder,
// more where it is dim. A drop under two levels leaves white untouched.
TEST(Tonemap, ShadowOnWhiteDropsAsManyLevelsAsTheFloorOnTheSkyBackdrop) {
    for (const bool neutral : {false, true})
        for (const float floor : {0.2f, 1.0f, 4.0f})
            for (const float kept : {0.3f, 0.7f, 0.9f, 0.995f}) {
                KernelRig rig;
                const float lit = tonemapPixel(rig, {floor, floor, floor, 1}, {}, 0, neutral).x;
                const float shaded = tonemapPixel(rig, {floor * kept, floor * kept, floor * kept, 1}, {}, 0, neutral).x;
                const float drop = lit - shaded;
                const float4 white = tonemapPixel(rig, {}, shadowPixel(1, 1 - kept, floor), 2, neutral);
                const std::string name = std::string(neutral ? "neutral" : "filmic") + " floor " +
                                         std::to_string(floor) + " kept " + std::to_string(kept);
                if (drop < 1.9f) {
                    EXPECT_EQ(white.w, 0.0f) << name;
                } else if (drop > 4.1f) {
                    EXPECT_NEAR(white.w, drop, 1.01f) << name;
                }
                EXPECT_EQ(white.x, 0.0f) << name; // the shadow is black under its alpha
            }
}

TEST(Tonemap, ExposureScalesBeforeTheCurveAndFilmicSaturates) {
    KernelRig rig;
    const float4 dim = tonemapPixel(rig, {0.1f, 0.1f, 0.1f, 1}, {}, 0, false);
    rig.u.misc.z = 4;
    rig.width = rig.height = 1;
    const gpu::Texture src = rig.makeTexture(1, 1, gpu::PixelFormat::RGBA32Float, {{0.1f, 0.1f, 0.1f, 1}});
    const gpu::Texture out = rig.makeTexture(1, 1, gpu::PixelFormat::RGBA8Unorm);
    rig.run("tonemap", {{slot::tonemapSource, src}, {slot::tonemapTarget, out}}, false);
    EXPECT_GT(KernelRig::read(out)[0].x * 255, dim.x + 40);
    EXPECT_EQ(tonemapPixel(rig, {1e4f, 1e4f, 1e4f, 1}, {}, 0, false).x, 255.0f);
    EXPECT_EQ(tonemapPixel(rig, {NAN, INFINITY, -1, 1}, {}, 0, false).x, 0.0f); // no NaN reaches the picture
}

// A front quad of material 1 over the left half of the view, nothing on the right.
TEST(UVPass, WritesMaterialCoverageAndSurfaceData) {
    KernelRig rig;
    rig.scene.addMaterial(lambert({1, 1, 1}));
    GPUMaterial red = lambert({1, 0, 0});
    const uint32_t m = rig.scene.addMaterial(red);
    rig.scene.addQuad({-1, 0, 0}, {1, 0, 0}, {0, 2, 0}, m);
    rig.lookAt({0, 0, 2}, {0, 0, 0}, 60);
    rig.upload();
    std::vector<gpu::Texture> out{rig.target(), rig.target(), rig.target(), rig.target()};
    rig.run("uvPass", {{1, out[0]}, {2, out[1]}, {3, out[2]}, {4, out[3]}});
    const auto ids = KernelRig::read(out[0]), pos = KernelRig::read(out[1]), nrm = KernelRig::read(out[2]),
               base = KernelRig::read(out[3]);
    const size_t left = 16 * 32 + 4, right = 16 * 32 + 28;
    EXPECT_EQ(ids[left].z, float(m));
    EXPECT_EQ(ids[left].w, 1.0f);
    EXPECT_EQ(ids[right].w, 0.0f);
    EXPECT_NEAR(pos[left].z, 0.0f, 1e-4f);
    EXPECT_NEAR(nrm[left].z, 1.0f, 1e-4f);
    EXPECT_NEAR(base[left].x, 1.0f, 1e-6f);
    EXPECT_NEAR(base[left].y, 0.0f, 1e-6f);
    // u grows to the right over the quad.
    EXPECT_LT(ids[16 * 32 + 2].x, ids[16 * 32 + 12].x);
}

TEST(PathtraceRT, WritesDepthMotionAndGuides) {
    KernelRig rig;
    rig.setSky(1, 1);
    GPUMaterial m = lambert({0.2f, 0.4f, 0.6f});
    m.p2.y = 0.7f;
    rig.scene.addQuad({0, 0, 0}, {0.5f, 0, 0}, {0, 0.5f, 0}, rig.scene.addMaterial(m));
    rig.lookAt({0, 0, 3}, {0, 0, 0}, 40);
    // A camera that moved: the previous frame saw everything one unit to the left.
    const float aspect = 1, f = 1 / std::tan(40 * kPi / 360);
    const float4x4 proj =
        float4x4::columns({f / aspect, 0, 0, 0}, {0, f, 0, 0}, {0, 0, -1.0001f, -1}, {0, 0, -0.010001f, 0});
    const float4x4 view = float4x4::translation({0, 0, -3});
    rig.u.viewProj = proj * view;
    rig.u.prevViewProj = proj * float4x4::translation({-1, 0, -3});
    rig.upload();
    std::vector<gpu::Texture> t{
        rig.makeTexture(32, 32, gpu::PixelFormat::RGBA16Float), rig.makeTexture(32, 32, gpu::PixelFormat::R32Float),
        rig.makeTexture(32, 32, gpu::PixelFormat::RG16Float),   rig.makeTexture(32, 32, gpu::PixelFormat::RGBA16Float),
        rig.makeTexture(32, 32, gpu::PixelFormat::RGBA16Float), rig.makeTexture(32, 32, gpu::PixelFormat::RGBA16Float),
        rig.makeTexture(32, 32, gpu::PixelFormat::R16Float)};
    std::vector<std::pair<uint32_t, gpu::Texture>> bindings;
    for (uint32_t k = 0; k < 7; ++k) bindings.push_back({uint32_t(slot::rtColor) + k, t[k]});
    rig.run("pathtraceRT", bindings);
    const size_t centre = 16 * 32 + 16, corner = 0;
    const auto depth = KernelRig::read(t[1]), motion = KernelRig::read(t[2]), diffuse = KernelRig::read(t[3]),
               normal = KernelRig::read(t[5]), rough = KernelRig::read(t[6]);
    EXPECT_GT(depth[centre].x, 0.9f);
    EXPECT_LT(depth[centre].x, 1.0f);
    EXPECT_EQ(depth[corner].x, 1.0f);
    // One unit left at three units away: a shift of f / 3 of the half width, to the left.
    EXPECT_NEAR(motion[centre].x, -(f / 3) * 16, 0.2f);
    EXPECT_NEAR(motion[centre].y, 0.0f, 0.05f);
    EXPECT_NEAR(diffuse[centre].z, 0.6f, 1e-3f);
    EXPECT_NEAR(normal[centre].z, 1.0f, 1e-3f);
    EXPECT_NEAR(rough[centre].x, 0.7f, 1e-3f);
}

// A holdout in front of a lit wall shows the background (transparent), yet still casts its shadow.
TEST(Pathtrace, HoldoutCutsOutButStillOccludes) {
    KernelRig rig;
    rig.u.misc.y = 2;
    GPUMaterial holdout = lambert({1, 1, 1});
    holdout.dtColor.w = 1;
    rig.scene.addQuad({0, 0, 1}, {0.5f, 0, 0}, {0, 0.5f, 0}, rig.scene.addMaterial(holdout));
    rig.scene.addQuad({0, 0, 0}, {5, 0, 0}, {0, 5, 0}, rig.scene.addMaterial(lambert({1, 1, 1})));
    rig.u.sunDir = {0, 0, 1, 1};
    rig.u.sunIrr = {1, 1, 1, 0};
    rig.u.frame.z = 1;
    rig.lookAt({0, 0, 4}, {0, 0, 0}, 40);
    rig.upload();
    const auto t = rig.makeTargets();
    rig.trace(t, 0, 4);
    const auto a = KernelRig::read(t.accum);
    EXPECT_EQ(a[16 * 32 + 16].w, 0.0f); // the holdout: no coverage
    EXPECT_EQ(a[16 * 32 + 16].x, 0.0f);
    EXPECT_NEAR(a[2 * 32 + 2].x, 1 / kPi, 1e-3f); // the wall beyond the holdout's shadow
}

// A room wall seen from outside lets the camera look in; from inside it is a wall.
TEST(Pathtrace, RoomWallsAreSeenFromInsideOnly) {
    KernelRig rig;
    rig.setSky(1, 1);
    GPUMaterial wall = lambert({0, 0, 0});
    wall.p9.w = 1;
    rig.scene.addMaterial(wall);
    // The wall faces -z (into the room behind it); the camera on +z sees its back.
    rig.scene.addQuad({0, 0, 0}, {0, 5, 0}, {5, 0, 0}, 0);
    rig.scene.addQuad({0, 0, -5}, {5, 0, 0}, {0, 5, 0},
                      rig.scene.addMaterial(lambert({1, 1, 1}))); // keeps the room material off the last slot
    rig.lookAt({0, 0, 3}, {0, 0, 0}, 20);
    rig.upload();
    auto t = rig.makeTargets();
    rig.trace(t, 0, 16);
    const float outside = mean(KernelRig::read(t.accum));
    rig.lookAt({0, 0, -3}, {0, 0, 0}, 20);
    t = rig.makeTargets();
    rig.trace(t, 0, 16);
    const float inside = mean(KernelRig::read(t.accum));
    EXPECT_GT(outside, 0.3f);         // sees the white lit wall further in
    EXPECT_NEAR(inside, 0.0f, 1e-6f); // the black wall
}

// A floor whose base colour comes from an sRGB texture through the texture table, scaled by the
// reference's transform: under a straight-down sun it shows albedo E / pi.
TEST(Pathtrace, TexturedBaseColourDecodesSrgbThroughTheTable) {
    KernelRig rig;
    std::vector<float4> texels(4, {0.5f, 0.5f, 0.5f, 1}); // stored as 8-bit sRGB 188, read back as 0.5029
    rig.textures.push_back(rig.makeTexture(2, 2, gpu::PixelFormat::RGBA8Unorm_sRGB, texels));
    const uint32_t m = rig.scene.addMaterial(lambert({1, 1, 1}));
    GPUTexRef& ref = rig.scene.refs[m * kTexSlots + int(Slot::baseColor)];
    ref.info = {0, 0, 0, 0};
    ref.row0 = {8, 0, 0, 0};
    ref.row1 = {0, 8, 0, 0};
    rig.scene.addQuad({0, 0, 0}, {10, 0, 0}, {0, 0, -10}, m);
    rig.u.sunDir = {0, 1, 0, 1};
    rig.u.sunIrr = {1, 1, 1, 0};
    rig.u.frame.z = 1;
    rig.lookAt({0, 2, 0.001f}, {0, 0, 0}, 30);
    rig.upload();
    const auto t = rig.makeTargets();
    rig.trace(t, 0, 4);
    const float linear = std::pow((188 / 255.0f + 0.055f) / 1.055f, 2.4f);
    EXPECT_NEAR(mean(KernelRig::read(t.accum)), linear / kPi, 2e-3f);
    EXPECT_NEAR(mean(KernelRig::read(t.albedo)), linear, 2e-3f);
}

} // namespace

namespace {

// A quad filling the view, facing the camera (+z), lit as each case says; the pixel mean is
// compared with a closed form.
struct LaneCase {
    const char* name;
    void (*setup)(KernelRig&, GPUMaterial&);
    float3 expected;
};

std::ostream& operator<<(std::ostream& os, const LaneCase& c) { return os << c.name; }

class MaterialLanes : public ::testing::TestWithParam<LaneCase> {};

TEST_P(MaterialLanes, ShadeAsTheirClosedForm) {
    KernelRig rig;
    rig.u.frame.z = 1;
    GPUMaterial m = lambert({1, 1, 1});
    GetParam().setup(rig, m);
    const uint32_t id = rig.scene.addMaterial(m);
    rig.scene.addQuad({0, 0, 0}, {4, 0, 0}, {0, 4, 0}, id);
    rig.lookAt({0, 0, 2}, {0, 0, 0}, 20);
    rig.upload();
    const auto t = rig.makeTargets();
    rig.trace(t, 0, 64);
    const auto px = KernelRig::read(t.accum);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(mean(px, c), GetParam().expected[c], 0.02f * (1 + GetParam().expected[c])) << "channel " << c;
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, MaterialLanes,
    ::testing::Values(
        LaneCase{"UnlitShowsBaseColour",
                 [](KernelRig& rig, GPUMaterial& m) {
                     rig.setSky(5, 1);
                     m.baseColor = {0.2f, 0.4f, 0.6f, 1};
                     m.emissive.w = 1;
                 },
                 {0.2f, 0.4f, 0.6f}},
        LaneCase{"EmissiveAddsItsRadiance",
                 [](KernelRig&, GPUMaterial& m) {
                     m.baseColor = {0, 0, 0, 1};
                     m.emissive = {1, 2, 3, 0};
                 },
                 {1, 2, 3}},
        // A white Lambertian plane under a uniform sky of radiance 1 shows radiance 1, scaled
        // per channel by the material's sky gain.
        LaneCase{"EnvGainScalesSkyLight",
                 [](KernelRig& rig, GPUMaterial& m) {
                     rig.setSky(1, 1);
                     m.envGain = {0.5f, 1, 2, 0};
                 },
                 {0.5f, 1, 2}},
        // A normal map tilting the normal 60 degrees away from a sun straight ahead: albedo E cos 60 / pi.
        LaneCase{"NormalMapTiltsTheShadingNormal",
                 [](KernelRig& rig, GPUMaterial& m) {
                     const float s = std::sin(60 * kPi / 180), c = std::cos(60 * kPi / 180);
                     rig.textures.push_back(rig.makeTexture(1, 1, gpu::PixelFormat::RGBA32Float,
                                                            {{0.5f + 0.5f * s, 0.5f, 0.5f + 0.5f * c, 1}}));
                     rig.scene.refs.resize(kTexSlots);
                     rig.scene.refs[int(Slot::normal)].info = {0, 0, 0, 0};
                     rig.u.sunDir = {0, 0, 1, 1};
                     rig.u.sunIrr = {2, 2, 2, 0};
                     (void)m;
                 },
                 float3(2 * 0.5f / kPi)},
        // An index-matched slab one metre thick with attenuation colour (0.5, 1, 0.25) at one metre
        // in front of a uniform sky: Beer-Lambert leaves exactly that colour.
        LaneCase{"VolumeAttenuatesByBeerLambert",
                 [](KernelRig& rig, GPUMaterial& m) {
                     rig.setSky(1, 1);
                     rig.u.frame.z = 4;
                     m = GPUMaterial();
                     m.p2 = {0, 0, 1, 0.5f};
                     m.p3 = {0, 1.0f, 1, 0};
                     m.clearcoat.w = 1;
                     m.attenuation = {0.5f, 1, 0.25f, 1};
                     // The slab's back face, facing away from the camera.
                     rig.scene.addQuad({0, 0, -1}, {0, 4, 0}, {4, 0, 0}, 0);
                 },
                 {0.5f, 1, 0.25f}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
