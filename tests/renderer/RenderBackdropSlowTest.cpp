// The transparent backdrop through the real kernels: only the product and its shadow stay.
#include "RendererUniforms.h"
#include "renderer/Renderer.h"

#include "RendererTestScenes.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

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
    // The shadow is dense; the sunlit floor nearest the camera (the bottom row, well away from
    // the sphere) keeps at most a trace of occlusion.
    const int shadow = alpha(project(r, {-1, 0, 0.3f}));
    int open = 255;
    for (int x = 0; x < 64; ++x) open = std::min(open, alpha({x, 63}));
    EXPECT_GT(shadow, 40);
    EXPECT_LT(open, shadow / 3) << "shadow " << shadow;
}
