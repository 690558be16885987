// The studio floor meets the products at their lowest point: a face lying exactly in the floor
// plane belongs to the product and must be seen, under any backdrop.
#include "renderer/FinalRender.h"
#include "renderer/Renderer.h"

#include "../modelreading/GlbBuilder.h"
#include "RendererTestScenes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using namespace kestrava;
namespace fs = std::filesystem;

class RenderFloorSlowTest : public testing::TestWithParam<Backdrop> {};

TEST_P(RenderFloorSlowTest, ProductFaceInTheFloorPlaneIsSeen) {
    const fs::path dir = fs::temp_directory_path() / ("kestrava-render-floor-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    testscenes::writeUniformSky(dir / "uniform.hdr");

    // A red base plate facing up at y = 0, the product's lowest point, and a white block on one
    // corner of it.
    test::GlbBuilder b;
    auto material = [&](float r, float g, float bl) {
        return b.addMaterial({{"pbrMetallicRoughness", {{"baseColorFactor", {r, g, bl, 1}}, {"metallicFactor", 0}}}});
    };
    nlohmann::json plate = b.primitive({-0.5f, 0, -0.5f, 0.5f, 0, -0.5f, 0.5f, 0, 0.5f, -0.5f, 0, 0.5f},
                                       {0, 2, 1, 0, 3, 2}, material(0.9f, 0.05f, 0.05f));
    plate["attributes"]["NORMAL"] = b.addFloats({0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0}, "VEC3", 3);
    const float x0 = 0.3f, x1 = 0.5f, y1 = 0.2f, z0 = -0.5f, z1 = -0.3f;
    const nlohmann::json block = b.primitive(
        {x0, 0, z0, x1, 0, z0, x1, y1, z0, x0, y1, z0, x0, 0, z1, x1, 0, z1, x1, y1, z1, x0, y1, z1},
        {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4, 3, 7, 6, 3, 6, 2, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5},
        material(0.9f, 0.9f, 0.9f));
    b.gltf["nodes"] = {{{"mesh", b.addMesh({plate, block})}}};
    b.gltf["scenes"] = {{{"nodes", {0}}}};
    b.gltf["scene"] = 0;

    Settings s;
    s.glb = b.write(dir / "plate.glb").string();
    s.hdr = (dir / "uniform.hdr").string();
    s.width = s.height = 32;
    s.floorColor = float3(0.1f, 0.1f, 0.9f); // blue, where the floor shows
    applyBackdrop(s, GetParam());
    Renderer r(s);
    fs::remove_all(dir);
    r.camera() = OrbitCamera{{0, 0, 0}, 3, 20, 50, 20};
    r.renderBlocking(8);
    const std::vector<float> image = r.readFloats(r.accum());
    int red = 0;
    for (int y = 12; y < 20; ++y)
        for (int x = 12; x < 20; ++x) {
            const float* p = &image[(size_t(y) * 32 + x) * 4];
            red += p[0] > 4 * p[2] && p[3] == 1.0f;
        }
    EXPECT_EQ(red, 64) << "pixels of the plate's middle that show the plate";
}

INSTANTIATE_TEST_SUITE_P(Backdrops, RenderFloorSlowTest, testing::ValuesIn(allBackdrops),
                         [](const auto& info) { return std::string(title(info.param)); });
