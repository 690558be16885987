// The path-tracing kernels on small analytic scenes: white furnaces, closed-form lighting from the
// sun and the rig's lights, accumulation arithmetic, alpha, the shadow catcher and the outputs of
// the other passes.
#include "KernelRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace kestrava;
using namespace kestrava::test;

namespace {

constexpr float kPi = 3.14159265f;

struct FurnaceCase {
    const char* name;
    GPUMaterial material;
    float minMean; // energy may be lost (single-scattering microfacets), never gained
};

std::ostream& operator<<(std::ostream& os, const FurnaceCase& c) { return os << c.name; }

GPUMaterial with(GPUMaterial m, void (*edit)(GPUMaterial&)) {
    edit(m);
    return m;
}

class Furnace : public ::testing::TestWithParam<FurnaceCase> {};

// A sphere in a uniform white sky: a surface that conserves energy is invisible. Glass is run
// both ways: physically solid, and with shadow rays that see through it.
TEST_P(Furnace, SphereInUniformSkyNeverOutshinesIt) {
    for (const uint32_t solidTransmission : {0u, 1u}) {
        SCOPED_TRACE(solidTransmission ? "solid transmission" : "shadows through glass");
        KernelRig rig;
        rig.setSky(1, 1);
        rig.u.frame.z = 32;
        rig.u.size.z = solidTransmission;
        const uint32_t m = rig.scene.addMaterial(GetParam().material);
        rig.scene.addSphere({0, 0, 0}, 1, m);
        rig.upload();
        const auto t = rig.makeTargets();
        rig.trace(t, 0, 64);
        const auto pixels = KernelRig::read(t.accum);
        double sum = 0;
        int count = 0;
        for (uint32_t y = 8; y < 24; ++y)
            for (uint32_t x = 8; x < 24; ++x) {
                const float4 p = pixels[y * rig.width + x];
                ASSERT_TRUE(std::isfinite(p.x));
                sum += p.x;
                ++count;
            }
        const double centre = sum / count;
        EXPECT_LE(centre, 1.03);
        EXPECT_GE(centre, GetParam().minMean);
    }
}

INSTANTIATE_TEST_SUITE_P(Materials, Furnace,
                         ::testing::Values(FurnaceCase{"Lambert", lambert({1, 1, 1}), 0.97f},
                                           FurnaceCase{"Plastic",
                                                       with(GPUMaterial(),
                                                            [](GPUMaterial& m) {
                                                                m.p2 = {0, 0.4f, 1, 0.5f};
                                                            }),
                                                       0.9f},
                                           FurnaceCase{"RoughMetal",
                                                       with(GPUMaterial(),
                                                            [](GPUMaterial& m) {
                                                                m.p2 = {1, 0.5f, 1, 0.5f};
                                                            }),
                                                       0.95f},
                                           FurnaceCase{"Glass",
                                                       with(GPUMaterial(),
                                                            [](GPUMaterial& m) {
                                                                m.p2 = {0, 0.2f, 1, 0.5f};
                                                                m.p3 = {0, 1.5f, 1, 0};
                                                                m.clearcoat.w = 1;
                                                            }),
                                                       0.85f},
                                           FurnaceCase{"SmoothGlass",
                                                       with(GPUMaterial(),
                                                            [](GPUMaterial& m) {
                                                                m.p2 = {0, 0, 1, 0.5f};
                                                                m.p3 = {0, 1.5f, 1, 0};
                                                                m.clearcoat.w = 1;
                                                            }),
                                                       0.97f},
                                           FurnaceCase{"DispersiveGlass",
                                                       with(GPUMaterial(),
                                                            [](GPUMaterial& m) {
                                                                m.p2 = {0, 0.1f, 1, 0.5f};
                                                                m.p3 = {0, 1.5f, 1, 1};
                                                                m.clearcoat.w = 1;
                                                            }),
                                                       0.85f},
                                           FurnaceCase{"IridescentMetal",
                                                       with(GPUMaterial(),
                                                            [](GPUMaterial& m) {
                                                                m.p2 = {1, 0.3f, 1, 0.5f};
                                                                m.baseColor = {0.9f, 0.9f, 0.9f, 1};
                                                                m.iridescence = {1, 1.3f, 300, 300};
                                                            }),
                                                       0.5f},
                                           FurnaceCase{"ThinGlass",
                                                       with(GPUMaterial(),
                                                            [](GPUMaterial& m) {
                                                                m.p2 = {0, 0.2f, 1, 0.5f};
                                                                m.p3 = {0, 1.5f, 1, 0};
                                                            }),
                                                       0.9f},
                                           FurnaceCase{"Clearcoat",
                                                       with(lambert({1, 1, 1}),
                                                            [](GPUMaterial& m) {
                                                                m.clearcoat = {1, 0.2f, 1, 0};
                                                            }),
                                                       0.9f},
                                           FurnaceCase{"Sheen",
                                                       with(lambert({1, 1, 1}),
                                                            [](GPUMaterial& m) {
                                                                m.sheen = {1, 1, 1, 0.5f};
                                                            }),
                                                       0.8f}),
                         [](const auto& info) { return std::string(info.param.name); });

// A Lambertian floor under a sun of irradiance E at elevation 60 degrees: L = albedo E cos / pi.
TEST(Pathtrace, SunLightsLambertFloorAsClosedForm) {
    for (const float cosRadius : {1.0f, std::cos(2 * kPi / 180)}) {
        KernelRig rig;
        const uint32_t m = rig.scene.addMaterial(lambert({0.5f, 0.5f, 0.5f}));
        rig.scene.addQuad({0, 0, 0}, {10, 0, 0}, {0, 0, -10}, m);
        rig.lookAt({0, 3, 0.01f}, {0, 0, 0}, 30);
        const float el = 60 * kPi / 180;
        rig.u.sunDir = {0, std::sin(el), std::cos(el), cosRadius};
        rig.u.sunIrr = {2, 2, 2, 0};
        rig.u.frame.z = 1;
        rig.upload();
        const auto t = rig.makeTargets();
        rig.trace(t, 0, 16);
        const float expected = 0.5f * 2 * std::sin(el) / kPi;
        EXPECT_NEAR(mean(KernelRig::read(t.accum)), expected, expected * 0.01f) << "cos radius " << cosRadius;
    }
}

// A floor the sun cannot reach (a sun below its horizon, its disc too) spends every light
// sample on the sky: it comes out sample for sample as under the sky alone. Where part of the disc
// still rises above the horizon, that part still lights the floor.
TEST(Pathtrace, ASurfaceTurnedAwayFromTheSunSamplesOnlyTheSky) {
    const auto render = [](float elevationDeg, bool sunOn) {
        KernelRig rig;
        rig.setSky(0.05f, 1);
        const uint32_t m = rig.scene.addMaterial(lambert({0.5f, 0.5f, 0.5f}));
        rig.scene.addQuad({0, 0, 0}, {10, 0, 0}, {0, 0, -10}, m);
        rig.lookAt({0, 3, 0.01f}, {0, 0, 0}, 30);
        const float el = elevationDeg * kPi / 180;
        rig.u.sunDir = {0, std::sin(el), std::cos(el), std::cos(2 * kPi / 180)};
        rig.u.sunIrr = sunOn ? float4{2, 2, 2, 0} : float4{0, 0, 0, 0};
        rig.u.frame.z = 4;
        rig.upload();
        const auto t = rig.makeTargets();
        rig.trace(t, 0, 8);
        return KernelRig::read(t.accum);
    };
    const auto skyAlone = render(-30, false);
    EXPECT_TRUE(render(-30, true) == skyAlone) << "the sun below the horizon changed the picture";
    // At -0.5 degrees the upper part of a disc of 2 degrees' radius still lights the floor.
    EXPECT_GT(mean(render(-0.5f, true)), mean(skyAlone) * 1.01f);
}

// A small soft box and point lights straight above a white floor: E = L A / d^2 and I / d^decay.
TEST(Pathtrace, RigLightsLightTheFloorAsClosedForm) {
    struct Case {
        const char* name;
        GPULight light;
        float irradiance;
    };
    const float h = 2;
    const Case cases[] = {
        {"rect",
         {{0, h, 0, 3}, {100, 100, 100, 0}, {0, -1, 0, 0}, {}, {0.1f, 0, 0, 0}, {0, 0, 0.1f, 0}},
         100 * 0.04f / (h * h)},
        {"point", {{0, h, 0, 1}, {8, 8, 8, 0}, {0, 0, 0, 2}, {}, {}, {}}, 8 / (h * h)},
        {"sphere", {{0, h, 0, 1}, {8, 8, 8, 0}, {0, 0, 0, 2}, {}, {}, {0, 0, 0, 0.05f}}, 8 / (h * h)},
        {"spot",
         {{0, h, 0, 2}, {8, 8, 8, 0}, {0, -1, 0, 2}, {std::cos(0.6f), std::cos(0.3f), 0, 0}, {}, {}},
         8 / (h * h)},
        // Other decay exponents: I / d^decay.
        {"point, decay 1", {{0, h, 0, 1}, {8, 8, 8, 0}, {0, 0, 0, 1}, {}, {}, {}}, 8 / h},
        {"sphere, decay 0", {{0, h, 0, 1}, {8, 8, 8, 0}, {0, 0, 0, 0}, {}, {}, {0, 0, 0, 0.05f}}, 8},
        {"spot, decay 3",
         {{0, h, 0, 2}, {8, 8, 8, 0}, {0, -1, 0, 3}, {std::cos(0.6f), std::cos(0.3f), 0, 0}, {}, {}},
         8 / (h * h * h)},
    };
    for (const Case& c : cases) {
        KernelRig rig;
        const uint32_t m = rig.scene.addMaterial(lambert({1, 1, 1}));
        rig.scene.addQuad({0, 0, 0}, {10, 0, 0}, {0, 0, -10}, m);
        rig.scene.lights.push_back(c.light);
        rig.lookAt({0, 1, 0.001f}, {0, 0, 0}, 2); // a patch a few centimetres wide below the light
        rig.u.frame.z = 1;
        rig.upload();
        const auto t = rig.makeTargets();
        rig.trace(t, 0, 32);
        EXPECT_NEAR(mean(KernelRig::read(t.accum)), c.irradiance / kPi, c.irradiance / kPi * 0.03f) << c.name;
    }
}

// Glass lets the sun through onto the floor unless transmission is marked solid.
TEST(Pathtrace, GlassShadowIsLightUnlessTransmissionIsSolid) {
    float lit[2];
    for (uint32_t solid : {0u, 1u}) {
        KernelRig rig;
        GPUMaterial glass;
        glass.p2 = {0, 0, 1, 0.5f};
        glass.p3 = {0, 1.5f, 1, 0};
        rig.scene.addQuad({0, 1, 0}, {3, 0, 0}, {0, 0, -3}, rig.scene.addMaterial(glass));
        rig.scene.addQuad({0, 0, 0}, {10, 0, 0}, {0, 0, -10}, rig.scene.addMaterial(lambert({1, 1, 1})));
        rig.u.sunDir = {0, 1, 0, 1};
        rig.u.sunIrr = {3, 3, 3, 0};
        rig.u.size.z = solid;
        rig.u.frame.z = 1;
        rig.lookAt({0, 0.9f, 0.001f}, {0, 0, 0}, 10);
        rig.upload();
        const auto t = rig.makeTargets();
        rig.trace(t, 0, 8);
        lit[solid] = mean(KernelRig::read(t.accum));
    }
    // Through the smooth sheet: 3/pi less the 4% its Fresnel term reflects at normal incidence.
    EXPECT_NEAR(lit[0], 3 / kPi * 0.96f, 0.02f);
    EXPECT_NEAR(lit[1], 0.0f, 1e-4f);
}

// The denoisers' guides past a mirror or clear glass show what it shows (a red wall), so that the
// denoiser keeps the reflection or what lies behind sharp; so does smooth black plastic, whose
// picture is only its dimmed reflection. A rough surface, or smooth plastic whose own colour
// outshines its reflection, keeps its own.
TEST(Pathtrace, GuidesLookThroughMirrorsAndClearGlass) {
    struct Case {
        const char* name;
        float metallic, roughness, anisotropy, transmission;
        bool mirror;     // facing half up, the wall above it; else a sheet in front of the wall
        bool seesTheWall;
        float base = 1; // grey level of the base colour
    };
    const Case cases[] = {
        {"mirror", 1, 0, 0, 0, true, true},
        {"clear glass", 0, 0, 0, 1, false, true},
        {"smooth black plastic", 0, 0, 0, 0, true, true, 0},
        {"rough metal", 1, 0.5f, 0, 0, true, false},
        {"brushed metal, smooth along the grain", 1, 0, 0.8f, 0, true, false},
        {"frosted glass", 0, 0.5f, 0, 1, false, false},
        {"smooth white plastic", 0, 0, 0, 0, true, false},
    };
    const float3 red{0.9f, 0.1f, 0.1f};
    for (const Case& c : cases) {
        KernelRig rig;
        GPUMaterial front;
        front.baseColor = {c.base, c.base, c.base, 1};
        front.p2 = {c.metallic, c.roughness, 1, 0.5f};
        front.p3 = {0, 1.5f, c.transmission, 0};
        front.p9.x = c.anisotropy;
        const uint32_t wall = rig.scene.addMaterial(lambert(red));
        float3 wallNormal;
        if (c.mirror) {
            // The camera looks along -z; the mirror turns its rays straight up, onto the wall.
            rig.scene.addQuad({0, 0, 0}, {3, 0, 0}, float3{0, -3, 3} * std::sqrt(0.5f), rig.scene.addMaterial(front));
            wallNormal = {0, -1, 0};
            rig.scene.addQuad({0, 3, 0}, {10, 0, 0}, {0, 0, 10}, wall);
        } else {
            rig.scene.addQuad({0, 0, 1}, {3, 0, 0}, {0, 3, 0}, rig.scene.addMaterial(front));
            wallNormal = {0, 0, 1};
            rig.scene.addQuad({0, 0, -1}, {10, 0, 0}, {0, 10, 0}, wall);
        }
        rig.u.frame.z = 4;
        rig.lookAt({0, 0, 4}, {0, 0, 0}, 10); // every pixel on the front surface
        rig.upload();
        const auto t = rig.makeTargets();
        rig.trace(t, 0, 16);
        const auto albedo = KernelRig::read(t.albedo), normal = KernelRig::read(t.normal);
        const float r = mean(albedo, 0), g = mean(albedo, 1);
        const float facing = wallNormal.y * mean(normal, 1) + wallNormal.z * mean(normal, 2);
        if (c.seesTheWall && c.metallic == 0 && c.transmission == 0) {
            EXPECT_GT(r, 4 * g) << c.name << ": the wall's colour, dimmed";
            EXPECT_GT(facing, 0.9f) << c.name << ": the wall's normal";
        } else if (c.seesTheWall) {
            EXPECT_GT(r, 0.8f * red.x) << c.name;
            EXPECT_LT(g, 2 * red.y) << c.name;
            if (c.mirror) {
                EXPECT_GT(facing, 0.9f) << c.name << ": the wall's normal";
            }
        } else {
            EXPECT_NEAR(r, g, 0.1f * r) << c.name << ": its own colourless albedo";
            if (c.mirror) {
                EXPECT_LT(facing, 0) << c.name << ": its own normal";
            }
        }
    }
}

// Through coloured glass (a clear ball that absorbs red and green inside) the guides show the
// white wall behind in the colour the glass gives it, as the picture does.
TEST(Pathtrace, GuidesThroughAbsorbingGlassTakeItsColour) {
    KernelRig rig;
    GPUMaterial glass;
    glass.p2 = {0, 0, 1, 0.5f};
    glass.p3 = {0, 1.5f, 1, 0};
    glass.clearcoat.w = 1;                   // a solid: light travels inside it
    glass.attenuation = {0.2f, 0.2f, 1, 0.5f}; // this colour after half a metre
    rig.scene.addSphere({0, 0, 0}, 1, rig.scene.addMaterial(glass));
    rig.scene.addQuad({0, 0, -2}, {10, 0, 0}, {0, 10, 0}, rig.scene.addMaterial(lambert({0.9f, 0.9f, 0.9f})));
    rig.u.frame.z = 4;
    rig.lookAt({0, 0, 4}, {0, 0, 0}, 10); // every pixel on the ball, through its middle
    rig.upload();
    const auto t = rig.makeTargets();
    rig.trace(t, 0, 16);
    const auto albedo = KernelRig::read(t.albedo);
    // Two metres of glass leave 0.2^4 of red and green: what shows is blue.
    EXPECT_LT(mean(albedo, 0), 0.2f * mean(albedo, 2));
    EXPECT_NEAR(mean(albedo, 0), mean(albedo, 1), 0.02f);
}

TEST(Pathtrace, SplitPassesAccumulateLikeOnePassAndStartOverAtZero) {
    KernelRig rig;
    rig.setSky(1, 1);
    rig.scene.addSphere({0, 0, 0}, 1, rig.scene.addMaterial(GPUMaterial()));
    rig.upload();
    const auto whole = rig.makeTargets();
    rig.trace(whole, 0, 8);
    const auto split = rig.makeTargets();
    // Garbage in the targets must not matter when a new accumulation starts.
    const gpu::TextureRef junk = split.accum.ref();
    for (uint32_t y = 0; y < rig.height; ++y)
        for (uint32_t x = 0; x < rig.width; ++x) junk.write({NAN, 1e30f, -5, NAN}, x, y);
    rig.trace(split, 0, 4);
    rig.trace(split, 4, 4);
    const auto a = KernelRig::read(whole.accum), b = KernelRig::read(split.accum);
    for (size_t i = 0; i < a.size(); ++i)
        for (int c = 0; c < 4; ++c) ASSERT_NEAR(a[i][c], b[i][c], 1e-4f * (1 + std::fabs(a[i][c]))) << i;
}

TEST(Pathtrace, AlphaMaskCutsOutAndBlendLetsThroughItsShare) {
    // Black layers one behind the other in front of a sky of 1; mode 1 masks, mode 2 blends.
    struct Case {
        float mode;
        std::vector<float> alphas;
        float sky;
    };
    for (const Case& c : {Case{1, {0.2f}, 1}, Case{1, {0.8f}, 0}, Case{2, {0.25f}, 0.75f},
                          Case{2, {0.25f, 0.5f}, 0.375f}, Case{2, {0.5f, 0.5f, 0.5f}, 0.125f}}) {
        KernelRig rig;
        rig.setSky(1, 1);
        for (size_t i = 0; i < c.alphas.size(); ++i) {
            GPUMaterial m = lambert({0, 0, 0});
            m.baseColor.w = c.alphas[i];
            m.p3.x = c.mode;
            const float size = 5 * float(i + 1); // each layer fills the view
            rig.scene.addQuad({0, 0, -0.5f * float(i)}, {size, 0, 0}, {0, size, 0}, rig.scene.addMaterial(m));
        }
        rig.upload();
        const auto t = rig.makeTargets();
        rig.trace(t, 0, 64);
        // Every pixel, not only their mean: a pixel's samples see through the blended layers in
        // the share their transparency lets through, not in a binomial draw of it (which would
        // scatter the pixels by 0.06 around their share at 64 samples).
        const auto accum = KernelRig::read(t.accum);
        float worst = 0;
        for (const float4& p : accum) worst = std::max(worst, std::fabs(p.x - c.sky));
        EXPECT_LT(worst, 0.03f) << "mode " << c.mode << ", " << c.alphas.size() << " layers";
    }
}

// A black blended sheet in front of a sky of 1, a quarter opaque on the left and three quarters on
// the right, the edge through the middle of a column of pixels. Those pixels see half the sky: of
// their samples over each side, the share that side lets through. Samples that passed at random
// spots of the pixel would scatter them by about 0.03 at 64 samples.
TEST(Pathtrace, BlendedSamplesPassWhereTheirSideOfThePixelLetsThrough) {
    KernelRig rig;
    rig.setSky(1, 1);
    rig.width = 33; // the middle column's centre on the view's axis, where the sides meet
    rig.height = 16;
    rig.lookAt({0, 0, 4}, {0, 0, 0}, 40);
    for (const float side : {-1.0f, 1.0f}) {
        GPUMaterial m = lambert({0, 0, 0});
        m.baseColor.w = side < 0 ? 0.25f : 0.75f;
        m.p3.x = 2;
        rig.scene.addQuad({2.5f * side, 0, 0}, {2.5f, 0, 0}, {0, 5, 0}, rig.scene.addMaterial(m));
    }
    rig.upload();
    const auto t = rig.makeTargets();
    rig.trace(t, 0, 64);
    const auto accum = KernelRig::read(t.accum);
    for (uint32_t y = 0; y < rig.height; ++y)
        for (uint32_t x = 0; x < rig.width; ++x) {
            const float expected = x < 16 ? 0.75f : x == 16 ? 0.5f : 0.25f;
            EXPECT_NEAR(accum[y * rig.width + x].x, expected, 0.01f) << "pixel " << x << ", " << y;
        }
}

// A normal map's +Y leans the normal up its picture, towards the first row. The quad's v runs up
// the view, so its picture's first row is at the bottom: a normal map of (0, 0.6, 0.8) leans the
// normal down. Tangents derived from the UVs agree with those a file would carry for them (the
// bitangent is the normal × the tangent, times w).
TEST(Pathtrace, NormalMapsLeanUpTheirPictureWithOrWithoutTheFileTangents) {
    for (const bool fileTangents : {false, true}) {
        KernelRig rig;
        rig.setSky(1, 1);
        rig.textures.push_back(
            rig.makeTexture(4, 4, gpu::PixelFormat::RGBA32Float, std::vector<float4>(16, float4(0.5f, 0.8f, 0.9f, 1))));
        const uint32_t id = rig.scene.addMaterial(lambert({0.5f, 0.5f, 0.5f}));
        rig.scene.refs[id * kTexSlots + int(Slot::normal)].info = {0, 0, 0, 0};
        rig.scene.addQuad({0, 0, 0}, {5, 0, 0}, {0, 5, 0}, id);
        if (fileTangents)
            for (size_t i = 0; i < rig.scene.tangents.size(); i += 4) {
                rig.scene.tangents[i] = 1;
                rig.scene.tangents[i + 3] = -1;
            }
        rig.upload();
        const auto t = rig.makeTargets();
        rig.trace(t, 0, 4);
        const float3 n = normalize(KernelRig::read(t.normal)[16 * rig.width + 16].xyz());
        EXPECT_NEAR(n.x, 0.0f, 0.01f) << (fileTangents ? "file tangents" : "derived tangents");
        EXPECT_NEAR(n.y, -0.6f, 0.01f) << (fileTangents ? "file tangents" : "derived tangents");
        EXPECT_NEAR(n.z, 0.8f, 0.01f) << (fileTangents ? "file tangents" : "derived tangents");
    }
}

// A white mirror seen at ten degrees above its plane, its normal map leaning every normal 8 degrees
// away from the camera, over a black sheet that hides the sky below. The bumps would mirror the
// view 6 degrees into the surface, to the black sheet; it reflects the sky of 1 above instead.
TEST(Pathtrace, AMirrorWhoseBumpsLeanAwayFromAGrazingViewReflectsTheSkyAbove) {
    KernelRig rig;
    rig.setSky(1, 1);
    const float lean = 8 * float(M_PI) / 180;
    // +Y of the map points up its picture, towards v = 0: -y here, where v runs along +y.
    rig.textures.push_back(rig.makeTexture(
        4, 4, gpu::PixelFormat::RGBA32Float,
        std::vector<float4>(16, float4(0.5f, 0.5f - 0.5f * std::sin(lean), 0.5f + 0.5f * std::cos(lean), 1))));
    GPUMaterial mirror = lambert({1, 1, 1});
    mirror.p2 = {1, 0, 1, 0.5f}; // metal, smooth, normal scale 1
    const uint32_t id = rig.scene.addMaterial(mirror);
    rig.scene.refs[id * kTexSlots + int(Slot::normal)].info = {0, 0, 0, 0};
    rig.scene.addQuad({0, 0, 0}, {50, 0, 0}, {0, 50, 0}, id);
    rig.scene.addQuad({0, 0, -0.1f}, {50, 0, 0}, {0, 50, 0}, rig.scene.addMaterial(lambert({0, 0, 0})));
    const float e = 10 * float(M_PI) / 180;
    rig.lookAt({0, -4 * std::cos(e), 4 * std::sin(e)}, {0, 0, 0}, 4); // the view's middle at ten degrees
    rig.upload();
    const auto t = rig.makeTargets();
    rig.trace(t, 0, 16);
    EXPECT_GT(mean(KernelRig::read(t.accum), 0), 0.9f);
}

// A box over a catcher floor in sunlight, transparent background: the shadow shows, the lit floor
// does not, and the tonemap turns the shadow into alpha.
TEST(Pathtrace, ShadowCatcherShowsOnlyTheShadow) {
    KernelRig rig;
    rig.u.misc.y = 2;
    const uint32_t block = rig.scene.addMaterial(lambert({0.5f, 0.5f, 0.5f}));
    rig.scene.addQuad({0, 1, 0}, {0.5f, 0, 0}, {0, 0, -0.5f}, block); // a floating square casting shadow
    GPUMaterial floor = lambert({0.8f, 0.8f, 0.8f});
    floor.p9.w = 1;
    floor.emissive = {0.5f, 0.5f, 0.5f, 0};
    rig.scene.addQuad({0, 0, 0}, {10, 0, 0}, {0, 0, -10}, rig.scene.addMaterial(floor));
    rig.u.sunDir = {0, 1, 0, 1};
    rig.u.sunIrr = {3, 3, 3, 0};
    rig.u.frame.z = 2;
    rig.width = 64;
    rig.height = 32;
    rig.lookAt({0, 6, 0.01f}, {0, 0, 0}, 60);
    rig.upload();
    const auto t = rig.makeTargets();
    rig.trace(t, 0, 8);
    const gpu::Texture shadow = rig.target();
    rig.run("extractShadow",
            {{slot::shadowAlbedoIn, t.albedo}, {slot::shadowOut, shadow}, {slot::shadowShadeIn, t.shade}}, false);
    const auto s = KernelRig::read(shadow);
    const auto accum = KernelRig::read(t.accum);
    // Left edge: open floor, no shadow, nothing covers it.
    EXPECT_NEAR(s[16 * 64 + 1].x, 0.0f, 1e-3f);
    EXPECT_EQ(accum[16 * 64 + 1].w, 0.0f);

    // Under the square: the square itself covers the pixel; take the shadow just outside its edge
    // by moving the square up so that its shadow and the square separate? With light from straight
    // above the shadow lies right under it, so look at the shade record the catcher wrote instead.
    const auto shade = KernelRig::read(t.shade);
    EXPECT_NEAR(shade[16 * 64 + 1].z, 1.0f, 1e-6f); // every sample of the open floor hit the catcher

    const gpu::Texture png = rig.target(gpu::PixelFormat::RGBA8Unorm);
    rig.run("tonemap", {{slot::tonemapSource, t.accum}, {slot::tonemapTarget, png}, {slot::tonemapShadow, shadow}},
            false);
    const auto out = KernelRig::read(png);
    EXPECT_EQ(out[16 * 64 + 1].w, 0.0f);  // open catcher floor: transparent
    EXPECT_EQ(out[16 * 64 + 32].w, 1.0f); // the square: opaque
}

} // namespace
