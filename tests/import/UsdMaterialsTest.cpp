// UsdPreviewSurface materials as files state them, each checked in the written GLB: display
// colours, primvar readers, UsdUVTexture scale and bias, single-channel roughness, metallic and
// opacity maps, wrap modes and normal maps.
#include "ImportTestSupport.h"
#include "TestFolder.h"
#include "import/ModelImport.h"
#include "renderer/ImageDecode.h"
#include "renderer/RendererPNG.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kestrava;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A unit quad with texture coordinates; `extra` adds to the mesh, `look` is the material's body.
std::string quad(const std::string& extra, const std::string& look) {
    std::string text = R"(#usda 1.0
(
    metersPerUnit = 1
)
def Mesh "Quad" (
    prepend apiSchemas = ["MaterialBindingAPI"]
)
{
    int[] faceVertexCounts = [4]
    int[] faceVertexIndices = [0, 1, 2, 3]
    point3f[] points = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)]
    texCoord2f[] primvars:st = [(0, 0), (1, 0), (1, 1), (0, 1)] (
        interpolation = "vertex"
    )
)" + extra;
    if (look.empty()) return text + "}\n";
    return text + R"(    rel material:binding = </Look>
}
def Material "Look"
{
    token outputs:surface.connect = </Look/Surface.outputs:surface>
)" + look + "}\n";
}

// The preview surface with `inputs`, and a texture shader per (name, file, extra inputs).
std::string surface(const std::string& inputs) {
    return "    def Shader \"Surface\" {\n        uniform token info:id = \"UsdPreviewSurface\"\n" + inputs +
           "        token outputs:surface\n    }\n";
}

std::string texture(const std::string& name, const std::string& file, const std::string& extra = "") {
    return "    def Shader \"" + name + "\" {\n        uniform token info:id = \"UsdUVTexture\"\n" +
           "        asset inputs:file = @" + file + "@\n" + extra +
           "        float3 outputs:rgb\n        float outputs:r\n        float outputs:g\n"
           "        float outputs:a\n    }\n";
}

struct Written {
    importtest::GLBParts glb;
    const json& material() const { return glb.document["materials"][0]; }
    const json& pbr() const { return material()["pbrMetallicRoughness"]; }

    // The image a texture reference names, decoded.
    DecodedImage image(const json& reference) const {
        const json& t = glb.document["textures"][reference["index"].get<size_t>()];
        const json& i = glb.document["images"][t["source"].get<size_t>()];
        const json& v = glb.document["bufferViews"][i["bufferView"].get<size_t>()];
        return decodeImage(std::span(glb.bin).subspan(v["byteOffset"].get<size_t>(), v["byteLength"].get<size_t>()));
    }
    const json& sampler(const json& reference) const {
        const json& t = glb.document["textures"][reference["index"].get<size_t>()];
        return glb.document["samplers"][t["sampler"].get<size_t>()];
    }
};

void expectColor(const json& factor, std::vector<float> rgba) {
    ASSERT_EQ(factor.size(), 4u);
    for (size_t c = 0; c < 4; ++c) EXPECT_NEAR(factor[c].get<float>(), rgba[c], 1e-6f) << "component " << c;
}

struct Case {
    const char* name;
    std::string usda;
    std::function<void(const Written&)> check;
};

} // namespace

TEST(UsdMaterials, WhatTheFileStatesReachesTheGLB) {
    const Case cases[] = {
        {"displayColor and displayOpacity without a material",
         quad("    color3f[] primvars:displayColor = [(0.1, 0.6, 0.3)]\n    float[] primvars:displayOpacity = [0.5]\n",
              ""),
         [](const Written& w) {
             expectColor(w.pbr()["baseColorFactor"], {0.1f, 0.6f, 0.3f, 0.5f});
             EXPECT_EQ(w.material()["alphaMode"], "BLEND");
         }},
        {"a primvar reader into diffuseColor",
         quad("    color3f[] primvars:tint = [(0.9, 0.2, 0.1)] (\n        interpolation = \"constant\"\n    )\n",
              surface("        color3f inputs:diffuseColor.connect = </Look/Tint.outputs:result>\n") +
                  "    def Shader \"Tint\" {\n        uniform token info:id = \"UsdPrimvarReader_float3\"\n"
                  "        string inputs:varname = \"tint\"\n        float3 outputs:result\n    }\n"),
         [](const Written& w) {
             expectColor(w.pbr()["baseColorFactor"], {0.9f, 0.2f, 0.1f, 1});
             EXPECT_FALSE(w.pbr().contains("baseColorTexture"));
         }},
        {"UsdUVTexture scale tints the texture",
         quad("", surface("        color3f inputs:diffuseColor.connect = </Look/Paint.outputs:rgb>\n") +
                      texture("Paint", "grey.png", "        float4 inputs:scale = (0.5, 1, 0.25, 1)\n")),
         [](const Written& w) {
             expectColor(w.pbr()["baseColorFactor"], {0.5f, 1, 0.25f, 1});
             const DecodedImage i = w.image(w.pbr()["baseColorTexture"]);
             EXPECT_EQ(i.rgba[0], 128) << "the texels are kept; the scale is the factor";
         }},
        {"UsdUVTexture scale and bias are baked",
         quad("", surface("        color3f inputs:diffuseColor.connect = </Look/Paint.outputs:rgb>\n") +
                      texture("Paint", "grey.png",
                              "        float4 inputs:scale = (-1, -1, -1, 1)\n"
                              "        float4 inputs:bias = (1, 1, 1, 0)\n")),
         [](const Written& w) {
             expectColor(w.pbr()["baseColorFactor"], {1, 1, 1, 1});
             // sRGB 128 is 0.216 linear; 1 − 0.216 = 0.784, which is sRGB 229.
             const DecodedImage i = w.image(w.pbr()["baseColorTexture"]);
             EXPECT_NEAR(i.rgba[0], 229, 1);
         }},
        {"a roughness texture's green channel",
         quad("", surface("        float inputs:roughness.connect = </Look/Maps.outputs:g>\n"
                          "        float inputs:metallic = 0.25\n") +
                      texture("Maps", "maps.png", "        token inputs:sourceColorSpace = \"raw\"\n")),
         [](const Written& w) {
             EXPECT_EQ(w.pbr()["roughnessFactor"], 1);
             EXPECT_EQ(w.pbr()["metallicFactor"], 0.25);
             const DecodedImage i = w.image(w.pbr()["metallicRoughnessTexture"]);
             EXPECT_EQ(i.rgba[1], 200) << "roughness in green";
         }},
        {"a metallic texture's red channel",
         quad("", surface("        float inputs:metallic.connect = </Look/Maps.outputs:r>\n"
                          "        float inputs:roughness = 0.3\n") +
                      texture("Maps", "maps.png")),
         [](const Written& w) {
             EXPECT_EQ(w.pbr()["metallicFactor"], 1);
             EXPECT_NEAR(w.pbr()["roughnessFactor"].get<float>(), 0.3f, 1e-6f);
             const DecodedImage i = w.image(w.pbr()["metallicRoughnessTexture"]);
             EXPECT_EQ(i.rgba[2], 10) << "metallic in blue";
         }},
        {"an opacity map with a threshold cuts out",
         quad("", surface("        color3f inputs:diffuseColor = (0.2, 0.3, 0.4)\n"
                          "        float inputs:opacity.connect = </Look/Cut.outputs:a>\n"
                          "        float inputs:opacityThreshold = 0.4\n") +
                      texture("Cut", "cut.png")),
         [](const Written& w) {
             EXPECT_EQ(w.material()["alphaMode"], "MASK");
             EXPECT_NEAR(w.material()["alphaCutoff"].get<float>(), 0.4f, 1e-6f);
             expectColor(w.pbr()["baseColorFactor"], {0.2f, 0.3f, 0.4f, 1});
             const DecodedImage i = w.image(w.pbr()["baseColorTexture"]);
             EXPECT_EQ(i.rgba[0], 255) << "white under the colour factor";
             EXPECT_EQ(i.rgba[3], 60) << "the map's alpha";
         }},
        {"wrap modes",
         quad("", surface("        color3f inputs:diffuseColor.connect = </Look/Paint.outputs:rgb>\n") +
                      texture("Paint", "grey.png",
                              "        token inputs:wrapS = \"clamp\"\n        token inputs:wrapT = \"mirror\"\n")),
         [](const Written& w) {
             const json& s = w.sampler(w.pbr()["baseColorTexture"]);
             EXPECT_EQ(s["wrapS"], 33071);
             EXPECT_EQ(s["wrapT"], 33648);
         }},
        {"a normal map whose scale and bias flip green",
         quad("", surface("        normal3f inputs:normal.connect = </Look/Bumps.outputs:rgb>\n") +
                      texture("Bumps", "maps.png",
                              "        float4 inputs:scale = (2, -2, 2, 1)\n"
                              "        float4 inputs:bias = (-1, 1, -1, 0)\n")),
         [](const Written& w) {
             const DecodedImage i = w.image(w.material()["normalTexture"]);
             EXPECT_EQ(i.rgba[0], 10);
             EXPECT_EQ(i.rgba[1], 55) << "255 − 200";
             EXPECT_EQ(i.rgba[2], 30);
         }},
    };

    const TestFolder folder("usd");
    const fs::path& dir = folder.path();
    auto image = [&](const char* name, std::vector<uint8_t> rgba, bool alpha) {
        std::vector<uint8_t> pixels;
        for (int i = 0; i < 4; ++i) pixels.insert(pixels.end(), rgba.begin(), rgba.end());
        const std::vector<uint8_t> png = encodePNG(pixels, 2, 2, alpha);
        importtest::writeBytes(dir / name, png.data(), png.size());
    };
    image("grey.png", {128, 128, 128, 255}, false);
    image("maps.png", {10, 200, 30, 255}, false);
    image("cut.png", {90, 90, 90, 60}, true);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / ("look" + std::to_string(n++) + ".usda");
        importtest::writeText(file, c.usda);
        const ModelImport::Converted converted = ModelImport::convert(file);
        EXPECT_FALSE(converted.note) << *converted.note;
        c.check(Written{importtest::splitGLB(converted.glb)});
    }
}
