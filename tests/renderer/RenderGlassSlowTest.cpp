// Rough glass through the real kernels. Glass absorbs nothing, so a thin tile under a uniform
// white sky shows reflected plus transmitted light of 1 at any index and roughness; and glass of
// the surrounding index (1.0) bends nothing, so what lies behind it looks the same at any
// roughness.
#include "image/PNGEncode.h"
#include "renderer/FinalRender.h"
#include "renderer/Renderer.h"

#include "../modelreading/GlbBuilder.h"
#include "RendererTestScenes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

using namespace kestrava;
namespace fs = std::filesystem;

namespace {

// A w × h rectangle facing +z, centred on (cx, cy, z), with texture coordinates 0…1.
void addQuad(test::GlbBuilder& b, std::vector<nlohmann::json>& nodes, float cx, float cy, float z, float w, float h,
             int material) {
    const float x0 = cx - w / 2, x1 = cx + w / 2, y0 = cy - h / 2, y1 = cy + h / 2;
    nlohmann::json p = b.primitive({x0, y0, z, x1, y0, z, x1, y1, z, x0, y1, z}, test::kQuadIndices, material);
    p["attributes"]["NORMAL"] = b.addFloats({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3", 3);
    p["attributes"]["TEXCOORD_0"] = b.addFloats({0, 1, 1, 1, 1, 0, 0, 0}, "VEC2", 2);
    nodes.push_back(b.addNode({{"mesh", b.addMesh({p})}}));
}

nlohmann::json glass(float ior, float roughness) {
    return {{"pbrMetallicRoughness",
             {{"baseColorFactor", {1, 1, 1, 1}}, {"metallicFactor", 0}, {"roughnessFactor", roughness}}},
            {"extensions",
             {{"KHR_materials_transmission", {{"transmissionFactor", 1}}}, {"KHR_materials_ior", {{"ior", ior}}}}}};
}

class RenderGlassSlowTest : public testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("kestrava-render-glass-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
        testscenes::writeUniformSky(m_dir / "uniform.hdr");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Only the sky lights the scene; the camera looks straight at the tiles along -z.
    Renderer renderer(const fs::path& glb, int size) const {
        Settings s;
        s.glb = glb.string();
        s.hdr = (m_dir / "uniform.hdr").string();
        s.width = s.height = size;
        s.floor = false;
        s.sunIntensity = 0;
        s.samplesPerDispatch = 16;
        Renderer r(s);
        r.camera() = OrbitCamera{{0, 0, 0}, 4, 0, 0, 28.8f};
        return r;
    }

    // Mean linear colour over the pixels around the one that sees (x, y, 0).
    static float3 meanAround(const Renderer& r, const std::vector<float>& rgba, float x, float y, int radius) {
        const float t = std::tan(28.8f * 3.1415925f / 360) * 4; // half the view's height at z = 0
        const int px = int((x / t * 0.5f + 0.5f) * r.width()), py = int((0.5f - y / t * 0.5f) * r.height());
        float3 sum{0, 0, 0};
        int n = 0;
        for (int dy = -radius; dy <= radius; ++dy)
            for (int dx = -radius; dx <= radius; ++dx) {
                const size_t i = (size_t(py + dy) * r.width() + size_t(px + dx)) * 4;
                sum += float3(rgba[i], rgba[i + 1], rgba[i + 2]);
                ++n;
            }
        return sum / float(n);
    }

    fs::path m_dir;
};

} // namespace

TEST_F(RenderGlassSlowTest, ThinTileReflectsAndTransmitsAllTheSkyAtAnyIndexAndRoughness) {
    const float iors[] = {1.0f, 1.5f, 2.42f}, roughnesses[] = {0.0f, 0.5f, 1.0f};
    test::GlbBuilder b;
    std::vector<nlohmann::json> nodes;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            addQuad(b, nodes, (column - 1) * 0.4f, (1 - row) * 0.4f, 0, 0.3f, 0.3f,
                    b.addMaterial(glass(iors[row], roughnesses[column])));
    b.gltf["scenes"] = {{{"nodes", nodes}}};
    b.gltf["scene"] = 0;

    Renderer r = renderer(b.write(m_dir / "tiles.glb"), 96);
    r.renderBlocking(64);
    const std::vector<float> image = r.readFloats(r.accum());
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column) {
            const float3 c = meanAround(r, image, (column - 1) * 0.4f, (1 - row) * 0.4f, 3);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(c[k], 1.0f, 0.03f) << "ior " << iors[row] << ", roughness " << roughnesses[column];
        }
}

TEST_F(RenderGlassSlowTest, IndexMatchedGlassLeavesTheCardBehindItUnchangedAtAnyRoughness) {
    // An 8 × 8 checker card behind the tile.
    std::vector<uint8_t> checker(size_t(8) * 8 * 4, 255);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            if ((x + y) % 2)
                for (int k = 0; k < 3; ++k) checker[(size_t(y) * 8 + x) * 4 + k] = 20;
    writePNG(checker, 8, 8, false, (m_dir / "checker.png").string());
    std::ifstream in(m_dir / "checker.png", std::ios::binary);
    const std::vector<uint8_t> png{std::istreambuf_iterator<char>(in), {}};

    std::vector<float> plain;
    float contrast = 0;
    for (const float roughness : {0.0f, 0.5f, 1.0f}) {
        test::GlbBuilder b;
        std::vector<nlohmann::json> nodes;
        const int texture = b.addTexture(png, {{"sampler", 0}});
        b.gltf["samplers"] = {{{"magFilter", 9728}, {"minFilter", 9728}}};
        // Unlit: the card shows its texture whatever light reaches it.
        const int card = b.addMaterial({{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", texture}}}}},
                                        {"extensions", {{"KHR_materials_unlit", nlohmann::json::object()}}}});
        addQuad(b, nodes, 0, 0, -0.5f, 1.2f, 1.2f, card);
        addQuad(b, nodes, 0, 0, 0, 0.8f, 0.8f, b.addMaterial(glass(1.0f, roughness)));
        b.gltf["scenes"] = {{{"nodes", nodes}}};
        b.gltf["scene"] = 0;

        Renderer r = renderer(b.write(m_dir / "card.glb"), 64);
        r.renderBlocking(32);
        const std::vector<float> image = r.readFloats(r.accum());
        // The middle of the view sees the card through the tile only.
        std::vector<float> middle;
        for (int y = 20; y < 44; ++y)
            for (int x = 20; x < 44; ++x) middle.push_back(image[(size_t(y) * 64 + x) * 4 + 1]);
        if (plain.empty()) {
            plain = middle;
            contrast = *std::max_element(plain.begin(), plain.end()) - *std::min_element(plain.begin(), plain.end());
            EXPECT_GT(contrast, 0.5f) << "the checker shows through smooth glass";
            continue;
        }
        double difference = 0;
        for (size_t i = 0; i < middle.size(); ++i) difference += std::fabs(middle[i] - plain[i]);
        EXPECT_LT(difference / double(middle.size()), 0.02 * contrast) << "roughness " << roughness;
    }
}
