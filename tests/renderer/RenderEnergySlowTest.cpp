// Energy conservation through the real kernels: a white diffuse sphere and a mirror sphere under a
// sky of radiance 1 (the white furnace), and the same light found by either sampling strategy
// under an uneven sky.
#include "renderer/Renderer.h"

#include "RendererTestScenes.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

using namespace kestrava;
namespace fs = std::filesystem;

namespace {

// A grey sky whose radiance depends on the row: a dim dome with one bright band above the
// horizon. Most of its texels are dimmer than its mean, so its sampling tables leave them to the
// material's samples.
void writeBandedSky(const fs::path& path, int width = 64, int height = 32) {
    std::ofstream out(path, std::ios::binary);
    out << "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " << height << " +X " << width << "\n";
    for (int row = 0; row < height; ++row) {
        const float radiance = row == 10 || row == 11 ? 24.0f : row < height / 2 ? 0.5f : 0.125f;
        int e = 0;
        const float m = std::frexp(radiance, &e); // radiance = m x 2^e, m in [0.5, 1)
        const char texel[4] = {char(int(m * 256)), char(int(m * 256)), char(int(m * 256)), char(e + 128)};
        for (int i = 0; i < width; ++i) out.write(texel, 4);
    }
}

class RenderEnergySlowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = makeTestFolder("render-energy-test");
        fs::create_directories(s_dir);
        testscenes::SphereMaterial mirror;
        mirror.metallic = 1;
        mirror.roughness = 0;
        testscenes::writeSphereGLB(s_dir / "mirror.glb", mirror);
        testscenes::writeSphereGLB(s_dir / "white.glb", {});
        testscenes::writeUniformSky(s_dir / "uniform.hdr");
        writeBandedSky(s_dir / "banded.hdr");
    }
    static void TearDownTestSuite() { fs::remove_all(s_dir); }

    static std::vector<float> render(const char* glb, uint32_t samples, const char* sky = "uniform.hdr",
                                     uint32_t bounces = 8) {
        Settings s;
        s.glb = (s_dir / glb).string();
        s.hdr = (s_dir / sky).string();
        s.width = s.height = 64;
        s.floor = false;
        s.sunIntensity = 0;
        s.bounces = bounces;
        Renderer r(s);
        r.renderBlocking(samples);
        return r.readFloats(r.accum());
    }

    static fs::path s_dir;
};
fs::path RenderEnergySlowTest::s_dir;

} // namespace

// A perfect mirror returns what the sky sends, never more. Single samples may exceed 1 where
// sky sampling and mirror sampling are weighted together, so the check is on the sphere's mean
// (which must not rise above 1) and on outliers (none far above it).
TEST_F(RenderEnergySlowTest, PerfectMirrorNeverGainsEnergy) {
    const std::vector<float> img = render("mirror.glb", 64);
    double sum = 0;
    int n = 0;
    for (size_t i = 0; i < img.size(); i += 4)
        for (int c = 0; c < 3; ++c) {
            EXPECT_LE(img[i + c], 1.1f) << "pixel " << i / 4;
            if (img[i + c] != 1.0f) { // the sky around reads exactly 1
                sum += img[i + c];
                ++n;
            }
        }
    ASSERT_GT(n, 0);
    EXPECT_LE(sum / n, 1.005);
}

// A white diffuse sphere reflects exactly what it receives: with no energy lost or gained, the
// picture reads 1 across the sphere as it does in the sky around it.
TEST_F(RenderEnergySlowTest, WhiteFurnaceReadsOne) {
    const std::vector<float> img = render("white.glb", 64);
    double sum = 0;
    int n = 0;
    for (int y = 24; y < 40; ++y) // well inside the sphere's disc
        for (int x = 24; x < 40; ++x)
            for (int c = 0; c < 3; ++c) {
                sum += img[(y * 64 + x) * 4 + c];
                ++n;
            }
    EXPECT_NEAR(sum / n, 1, 0.02);
}

// On a lone convex sphere every bounce after the first leaves for the sky, so one bounce (light
// sampling alone) and two (light and material samples weighed together) must show the same light.
// The sky's tables leave its dim dome mostly to material samples: with none to follow, the light
// samples must still find it, and where both take part they must be weighed by the same tables.
TEST_F(RenderEnergySlowTest, UnevenSkyShowsTheSameLightWithAndWithoutMaterialSamples) {
    const std::vector<float> alone = render("white.glb", 256, "banded.hdr", 1);
    const std::vector<float> both = render("white.glb", 256, "banded.hdr", 2);
    // Bands of rows across the sphere's disc, each facing the sky differently.
    for (int y0 : {16, 24, 32, 40}) {
        double a = 0, b = 0;
        for (int y = y0; y < y0 + 8; ++y)
            for (int x = 24; x < 40; ++x)
                for (int c = 0; c < 3; ++c) {
                    a += alone[(y * 64 + x) * 4 + c];
                    b += both[(y * 64 + x) * 4 + c];
                }
        ASSERT_GT(b, 0) << "rows " << y0;
        EXPECT_NEAR(a / b, 1, 0.02) << "rows " << y0 << ": " << a / (8 * 16 * 3) << " against " << b / (8 * 16 * 3);
    }
}
