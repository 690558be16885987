// Energy conservation through the real kernels: a white diffuse sphere and a mirror sphere under a
// sky of radiance 1 (the white furnace).
#include "renderer/Renderer.h"

#include "RendererTestScenes.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace kestrava;
namespace fs = std::filesystem;

namespace {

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
    }
    static void TearDownTestSuite() { fs::remove_all(s_dir); }

    static std::vector<float> render(const char* glb, uint32_t samples) {
        Settings s;
        s.glb = (s_dir / glb).string();
        s.hdr = (s_dir / "uniform.hdr").string();
        s.width = s.height = 64;
        s.floor = false;
        s.sunIntensity = 0;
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
