#include "output/IDMasks.h"

#include "image/ImageDecode.h"
#include "renderer/Renderer.h"

#include "../renderer/RendererTestScenes.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

using namespace kestrava;
namespace fs = std::filesystem;

namespace {

using RGB = std::array<uint8_t, 3>;

TEST(IDMasks, Colours) {
    const std::pair<int64_t, RGB> rows[] = {
        {0, {242, 60, 60}}, {1, {91, 204, 124}}, {2, {140, 50, 204}}, {3, {242, 225, 109}}};
    for (const auto& [i, rgb] : rows) EXPECT_EQ(IDMasks::color(i), rgb) << i;
    // Neighbouring indices stay apart, so no two products of a scene share a colour.
    for (int64_t i = 1; i < 64; ++i) EXPECT_NE(IDMasks::color(i), IDMasks::color(i + 1)) << i;
}

// A UV pass written by hand: one pixel per entry of (material, coverage).
std::vector<float> uvPass(const std::vector<std::pair<float, float>>& pixels) {
    std::vector<float> out;
    for (const auto& [material, coverage] : pixels) out.insert(out.end(), {0.25f, 0.75f, material, coverage});
    return out;
}

RGB pixel(const std::vector<uint8_t>& mask, size_t k) { return {mask[k * 4], mask[k * 4 + 1], mask[k * 4 + 2]}; }

TEST(IDMasks, LegendOfOneProduct) {
    // Chair owns materials 0 (Wood) and 1 (no name); the floor's material 2 has no owner.
    const std::vector<float> uv = uvPass({{0, 1}, {1, 1}, {2, 1}, {0, 0}});
    const IDMasks::MaterialRange chair{0, 2};
    const IDMasks::Images images =
        IDMasks::make(uv, 2, 2, std::span(&chair, 1), {"Wood", "", "Floor"}, {"Chair"}, "Scene \u2013 Front.png");
    EXPECT_EQ(images.legend, "ID masks for Scene \u2013 Front.png\n"
                             "\n"
                             "Objects (Scene \u2013 Front \u2013 Objects.png):\n"
                             "  #5BCC7C  Chair\n"
                             "\n"
                             "Materials (Scene \u2013 Front \u2013 Materials.png):\n"
                             "  #5BCC7C  Chair \u00B7 Wood\n"
                             "  #8C32CC  Chair \u00B7 Material 2\n"
                             "\n"
                             "Black: the floor and the background.");
    const RGB black{0, 0, 0};
    EXPECT_EQ(pixel(images.objects, 0), IDMasks::color(1));
    EXPECT_EQ(pixel(images.objects, 1), IDMasks::color(1));
    EXPECT_EQ(pixel(images.materials, 0), IDMasks::color(1));
    EXPECT_EQ(pixel(images.materials, 1), IDMasks::color(2));
    for (size_t k : {2, 3}) {
        EXPECT_EQ(pixel(images.objects, k), black) << "covered by no product's material: " << k;
        EXPECT_EQ(pixel(images.materials, k), black) << k;
    }
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(images.objects[k * 4 + 3], 255) << "opaque";
}

TEST(IDMasks, LegendListsOnlyWhatTheImageShows) {
    // Object 0 (materials 0–1) is hidden; object 1 owns 2–6; object 2, without a name, owns 7–8,
    // both unnamed. Coverage of exactly 0.5 counts as uncovered.
    const IDMasks::MaterialRange objects[] = {{0, 2}, {2, 5}, {7, 2}};
    const std::vector<float> uv = uvPass({{8, 1}, {7, 0.9f}, {3, 1}, {0, 0.5f}});
    const IDMasks::Images images =
        IDMasks::make(uv, 4, 1, objects, std::vector<std::string>(9), {"Hidden", "Lamp"}, "S \u2013 V.png");
    EXPECT_EQ(images.legend, "ID masks for S \u2013 V.png\n"
                             "\n"
                             "Objects (S \u2013 V \u2013 Objects.png):\n"
                             "  #8C32CC  Lamp\n"
                             "  #F2E16D  Object 3\n"
                             "\n"
                             "Materials (S \u2013 V \u2013 Materials.png):\n"
                             "  #32B2CC  Lamp \u00B7 Material 2\n"
                             "  #CC6632  Object \u00B7 Material 1\n"
                             "  #6DF2C0  Object \u00B7 Material 2\n"
                             "\n"
                             "Black: the floor and the background.");
    EXPECT_EQ(pixel(images.objects, 3), (RGB{0, 0, 0}));
}

TEST(IDMasks, LaterObjectOwnsASharedMaterial) {
    const IDMasks::MaterialRange objects[] = {{0, 2}, {1, 1}};
    const IDMasks::Images images =
        IDMasks::make(uvPass({{1, 1}}), 1, 1, objects, {"A", "B"}, {"First", "Second"}, "x.png");
    EXPECT_EQ(pixel(images.objects, 0), IDMasks::color(2));
    EXPECT_NE(images.legend.find("  #8C32CC  Second \u00B7 B"), std::string::npos) << images.legend;
}

TEST(IDMasks, WritesMasksAndLegendBesideARender) {
    const TestFolder dir("idmasks");
    testscenes::writeSphereGLB(dir / "a.glb", {}, 0.5f, 16, 32);
    testscenes::writeSphereGLB(dir / "b.glb", {}, 0.3f, 16, 32);
    testscenes::writeUniformSky(dir / "sky.hdr");
    Settings s;
    s.objects.push_back({(dir / "a.glb").string(), std::nullopt, float4x4::translation({-0.4f, 0, 0}), {}, {}});
    s.objects.push_back({(dir / "b.glb").string(), std::nullopt, float4x4::translation({0.5f, 0, 0}), {}, {}});
    s.hdr = (dir / "sky.hdr").string();
    s.width = 64;
    s.height = 48;
    Renderer r(s);

    const fs::path render = dir / "out" / "Two \u2013 Front.png";
    fs::create_directories(render.parent_path());
    IDMasks::write(r, render, {"Big"});

    std::map<RGB, int> objectColours;
    for (const char* mask : {"Two \u2013 Front \u2013 Objects.png", "Two \u2013 Front \u2013 Materials.png"}) {
        std::ifstream in(render.parent_path() / mask, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        const DecodedImage image = decodeImage(bytes);
        ASSERT_EQ(image.width, 64);
        ASSERT_EQ(image.height, 48);
        if (objectColours.empty())
            for (size_t k = 0; k < image.rgba.size(); k += 4) {
                EXPECT_EQ(image.rgba[k + 3], 255);
                ++objectColours[{image.rgba[k], image.rgba[k + 1], image.rgba[k + 2]}];
            }
    }
    // Black floor and sky, and one flat colour per product, nothing blended between them.
    ASSERT_EQ(objectColours.size(), 3u);
    const RGB black{0, 0, 0};
    EXPECT_GT(objectColours[black], 0);
    EXPECT_GT(objectColours[IDMasks::color(1)], objectColours[IDMasks::color(2)]) << "the bigger sphere";
    EXPECT_GT(objectColours[IDMasks::color(2)], 0);

    std::ifstream legend(render.parent_path() / "Two \u2013 Front \u2013 Masks.txt");
    std::stringstream text;
    text << legend.rdbuf();
    EXPECT_NE(text.str().find("  #5BCC7C  Big\n  #8C32CC  Object 2\n"), std::string::npos) << text.str();
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(render.parent_path())) files += entry.is_regular_file();
    EXPECT_EQ(files, 3u) << "no temporary file is left behind";
}

} // namespace
