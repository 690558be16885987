// The white and transparent backdrops through the real kernels and denoiser: only the product and
// its shadow stay, the shadow looks as deep and as smooth as on the sky backdrop, and the product
// itself looks as it does there.
#include "RendererUniforms.h"
#include "renderer/Renderer.h"

#include "BackdropChecks.h"
#include "RendererTestScenes.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>

using namespace kestrava;
namespace fs = std::filesystem;

namespace {

// Pixel (x, y) of a world point, rows from the top.
std::pair<int, int> project(const Renderer& r, float3 p) {
    UniformInputs in;
    in.width = r.width();
    in.height = r.height();
    const Uniforms u = makeUniforms(r.settings(), r.camera(), in, 0, {});
    const float4 c = u.viewProj * float4(p, 1);
    return {int((c.x / c.w * 0.5f + 0.5f) * r.width()), int((0.5f - c.y / c.w * 0.5f) * r.height())};
}

} // namespace

TEST(RenderBackdropSlowTest, TransparentBackdropKeepsOnlyProductAndShadow) {
    const fs::path dir = makeTestFolder("render-backdrop-test");
    fs::create_directories(dir);
    testscenes::writeSphereGLB(dir / "white.glb", {});
    testscenes::writeUniformSky(dir / "uniform.hdr");

    Settings s;
    s.glb = (dir / "white.glb").string();
    s.hdr = (dir / "uniform.hdr").string();
    s.width = s.height = 64;
    s.floorCatcher = true;
    s.background = 2;
    s.sunIntensity = 3;
    // A low sun from behind and to the right: the sphere's shadow falls around (-1, 0, 0.3),
    // in view on the camera's left.
    s.sunDirection = float3(1, 0.5f, -0.3f);
    Renderer r(s);
    r.renderBlocking(64);
    const std::vector<uint8_t> px = r.tonemappedBytes(nullptr, nullptr, false);
    fs::remove_all(dir);
    auto alpha = [&](std::pair<int, int> p) { return int(px[(size_t(p.second) * 64 + size_t(p.first)) * 4 + 3]); };

    EXPECT_EQ(alpha({0, 0}), 0) << "sky above the horizon";
    EXPECT_EQ(alpha({63, 0}), 0);
    EXPECT_EQ(alpha(project(r, {0, 0.5f, 0})), 255) << "the sphere itself";
    // The shadow shows; the sunlit floor nearest the camera (the bottom row, well away from the
    // sphere) keeps at most a trace of occlusion. Under this sun the floor sits high on the tone
    // curve's shoulder, where even the sun's whole loss is a drop of a dozen levels, so the shadow
    // is the mean of the 3 × 3 pixels around its middle: one pixel's alpha moves by a few levels
    // with the sampling pattern.
    const auto [sx, sy] = project(r, {-1, 0, 0.3f});
    double shadow = 0;
    for (int y = sy - 1; y <= sy + 1; ++y)
        for (int x = sx - 1; x <= sx + 1; ++x) shadow += alpha({x, y}) / 9.0;
    int open = 255;
    for (int x = 0; x < 64; ++x) open = std::min(open, alpha({x, 63}));
    EXPECT_GT(shadow, 8);
    EXPECT_LT(open, shadow / 3) << "shadow " << shadow;
}

namespace {

class BackdropAgainstSky : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = makeTestFolder("render-backdrop-against-sky");
        fs::create_directories(s_dir);
        testscenes::writeSphereGLB(s_dir / "glossy.glb", {{0.9f, 0.9f, 0.9f}, 1, 0.15f}, 0.5f, 24, 48);
        testscenes::writeBoxGLB(s_dir / "dark-box.glb", {{0.04f, 0.04f, 0.04f}, 0, 0.8f}, 0.6f, 0.6f, 0.6f);
        testscenes::writeBoxGLB(s_dir / "white-box.glb", {{0.9f, 0.9f, 0.9f}, 0, 0.8f}, 0.6f, 0.6f, 0.6f);
    }
    static void TearDownTestSuite() { fs::remove_all(s_dir); }

    static backdropchecks::Scene scene(const char* glb) {
        backdropchecks::Scene s;
        s.glb = (s_dir / glb).string();
        s.hdr = KESTRAVA_SOURCE_DIR "/resources/skies/studio_small_09.hdr";
        // Below this size the 7 × 7 residual the noise is measured by takes in more of the
        // shadow's own shape, which each render's denoising rounds a little differently.
        s.width = 192;
        s.height = 144;
        s.samples = 32;
        // A low sun from the side: a long shadow in view beside the product.
        s.sunDirection = float3(-0.8f, 0.45f, -0.3f);
        return s;
    }

    static inline fs::path s_dir;
};

} // namespace

// The catcher is the floor to every ray but the camera's, so a mirror-like sphere reflects on white
// the floor, shadow and all, that it reflects on the sky backdrop: the raw samples are the same,
// and each denoiser keeps the product within three levels of the sky render.
TEST_F(BackdropAgainstSky, GlossyProductLooksTheSameOnWhite) {
    struct Case {
        std::optional<DenoiseFilter> filter;
        double mean, p95;
    };
    for (const Case& c : {Case{std::nullopt, 0.5, 1}, Case{DenoiseFilter::best, 1.5, 3}, Case{DenoiseFilter::own, 1.5, 3}}) {
        backdropchecks::Scene s = scene("glossy.glb");
        s.denoise = c.filter;
        const backdropchecks::ProductMatch m = backdropchecks::product(backdropchecks::render(s));
        const std::string name = !c.filter ? "raw" : *c.filter == DenoiseFilter::best ? "best filter" : "own filter";
        ASSERT_GT(m.pixels, 300u) << name;
        EXPECT_LE(m.mean, c.mean) << name;
        EXPECT_LE(m.p95, c.p95) << name;
    }
}

// A box's shadow, with each denoiser: on white it drops as many display levels as the sky
// backdrop's floor drops below its unshadowed level, and away from any shadow the sky render
// shows, the frame's border is pure white, or fully transparent. A white box sends light back into
// its own shadow, which the sky backdrop's floor shows as a lighter shadow; a dark box almost none.
// The noise left in the shadow moves by a tenth with the sampling pattern, so it is measured over
// three: with OpenImageDenoise a dark box's shadow on white is no noisier than the sky render's
// and a white box's at most a tenth noisier; our own filter, the fallback without the library,
// leaves the light a white box sends back a little noisier still.
TEST_F(BackdropAgainstSky, ShadowLooksAsDeepAndAsSmoothAsOnTheSky) {
    struct Case {
        const char* box;
        DenoiseFilter filter;
        double noise; // at most this many times the sky render's
    };
    for (const Case& c :
         {Case{"dark-box.glb", DenoiseFilter::best, 1.0}, Case{"white-box.glb", DenoiseFilter::best, 1.1},
          Case{"dark-box.glb", DenoiseFilter::own, 1.5}, Case{"white-box.glb", DenoiseFilter::own, 1.5}}) {
        const std::string name = std::string(c.box) + (c.filter == DenoiseFilter::best ? ", best filter" : ", own filter");
        double skyNoise = 0, whiteNoise = 0, transparentNoise = 0; // squared, summed over the patterns
        for (const uint32_t seed : {0u, 1u, 2u}) {
            backdropchecks::Scene s = scene(c.box);
            s.denoise = c.filter;
            s.seed = seed;
            const backdropchecks::Renders r = backdropchecks::render(s);
            const backdropchecks::Shadow shadow = backdropchecks::shadow(r);
            ASSERT_GT(shadow.pixels, 100u) << name;
            EXPECT_NEAR(shadow.whiteDrop, shadow.skyDrop, 2.0) << name;
            EXPECT_LE(shadow.dropError, 2.0) << name;
            skyNoise += shadow.skyNoise * shadow.skyNoise;
            whiteNoise += shadow.whiteNoise * shadow.whiteNoise;
            transparentNoise += shadow.transparentNoise * shadow.transparentNoise;
            const backdropchecks::Border b = backdropchecks::border(r);
            ASSERT_GT(b.pixels, 50u) << name;
            EXPECT_EQ(b.notWhite, 0u) << name;
            EXPECT_EQ(b.notClear, 0u) << name;
        }
        EXPECT_LE(std::sqrt(whiteNoise), c.noise * std::sqrt(skyNoise)) << name;
        EXPECT_LE(std::sqrt(transparentNoise), c.noise * std::sqrt(skyNoise)) << name;
    }
}

// A dark box under a high sun stands in its own deep shadow, and on white the floor along its foot
// must keep that shadow's depth, as its samples tell it: the denoised shadow once brought a dotted
// line of those pixels back black, though none of their samples had lost all the light.
TEST_F(BackdropAgainstSky, FloorAlongTheProductsFootKeepsItsShadowsDepth) {
    backdropchecks::Scene s = scene("dark-box.glb");
    s.sunDirection = float3(0.2f, 1, 0.3f);
    Renderer r(backdropchecks::settingsFor(s, Backdrop::white));
    r.renderBlocking(s.samples);
    r.extractShadow();
    const std::vector<float> raw = r.readFloats(r.shadowRaw()), coverage = r.readFloats(r.accum()),
                             albedo = r.readFloats(r.accumAlbedo()), normal = r.readFloats(r.accumNormal());
    OIDN oidn(r.width(), r.height());
    ASSERT_TRUE(oidn.usesLibrary()) << "OpenImageDenoise is not found: run scripts/install-deps";
    oidn.denoiseShadow(raw, r.readFloats(r.accumShade()), r.spp(), albedo, normal);
    const std::vector<float>& denoised = oidn.result();

    const int w = r.width(), h = r.height();
    const auto covered = [&](int x, int y) { return coverage[(size_t(y) * w + x) * 4 + 3] > 0.5f; };
    double bias = 0;
    size_t foot = 0, blackRaw = 0, blackDenoised = 0;
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x) {
            const size_t i = (size_t(y) * w + x) * 4;
            const float share = raw[i + 1];
            if (share < 0.5f || covered(x, y)) continue;
            if (!covered(x + 1, y) && !covered(x - 1, y) && !covered(x, y + 1) && !covered(x, y - 1)) continue;
            ++foot;
            bias += (denoised[i] - raw[i]) / share;
            blackRaw += raw[i] / share > 0.97f;
            blackDenoised += denoised[i] / share > 0.97f;
        }
    ASSERT_GT(foot, 50u);
    EXPECT_NEAR(bias / double(foot), 0, 0.05) << "the denoised shadow along the foot against its samples";
    EXPECT_LE(blackDenoised, blackRaw + foot / 50) << "of " << foot << " pixels along the foot";
}
