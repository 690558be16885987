// UsdPreviewSurface materials as files state them, each checked in the written GLB: display
// colours, primvar readers, UsdUVTexture scale and bias, single-channel roughness, metallic and
// opacity maps, wrap modes, normal maps and UsdTransform2d texture transforms.
#include "ImportTestSupport.h"
#include "TestFolder.h"
#include "image/ImageDecode.h"
#include "image/PNGEncode.h"
#include "import/ModelImport.h"
#include "modelreading/LoadGLB.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <numbers>

using namespace kestrava;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A unit quad with texture coordinates; `extra` adds to the mesh, `look` is the material's body.
std::string quad(const std::string& extra, const std::string& look) {
    // The Mesh prim's brace is still open when `extra` is appended, so its lines become further
    // properties of the mesh. It must be empty or end in a newline, because the closing brace or
    // the binding follows directly.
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
    // An empty `look` leaves out both the binding and the Material prim, so the colour can only
    // come from the mesh's own primvars.
    if (look.empty()) return text + "}\n";
    // The binding goes in before the mesh's closing brace, then the material opens at the root.
    // Shaders in `look` therefore have paths under /Look, which the connections in the cases spell
    // out in full.
    return text + R"(    rel material:binding = </Look>
}
def Material "Look"
{
    token outputs:surface.connect = </Look/Surface.outputs:surface>
)" + look + "}\n";
}

// The preview surface with `inputs`, and a texture shader per (name, file, extra inputs).
std::string surface(const std::string& inputs) {
    // The prim has to be called Surface: the material's output connects to /Look/Surface by that
    // path. Each line of `inputs` needs its own newline.
    return "    def Shader \"Surface\" {\n        uniform token info:id = \"UsdPreviewSurface\"\n" + inputs +
           "        token outputs:surface\n    }\n";
}

// `name` is the last part of the path a surface input connects to, so the two must match. `file`
// is relative to the .usda, which is why the tests write pictures and layers into the same folder.
std::string texture(const std::string& name, const std::string& file, const std::string& extra = "") {
    return "    def Shader \"" + name + "\" {\n        uniform token info:id = \"UsdUVTexture\"\n" +
           "        asset inputs:file = @" + file + "@\n" + extra +
           "        float3 outputs:rgb\n        float outputs:r\n        float outputs:g\n"
           "        float outputs:a\n    }\n";
}

// The json accessors return references into `glb.document`, so they hold only while the Written
// lives. They are const, and nlohmann's const operator[] requires the key to exist; a check that
// something is absent has to ask `contains`.
struct Written {
    importtest::GLBParts glb;
    const json& material() const { return glb.document["materials"][0]; }
    const json& pbr() const { return material()["pbrMetallicRoughness"]; }

    // The image a texture reference names, decoded.
    DecodedImage image(const json& reference) const {
        // A glTF reference is a chain of indices: texture, then image, then buffer view, then a
        // byte range of the binary chunk. The bytes there are an encoded picture, not raw texels,
        // hence the decoding at the end.
        const json& t = glb.document["textures"][reference["index"].get<size_t>()];
        const json& i = glb.document["images"][t["source"].get<size_t>()];
        const json& v = glb.document["bufferViews"][i["bufferView"].get<size_t>()];
        return decodeImage(std::span(glb.bin).subspan(v["byteOffset"].get<size_t>(), v["byteLength"].get<size_t>()));
    }
    // Wrap modes belong to the sampler and not to the image, so this takes the other branch from
    // the same texture entry.
    const json& sampler(const json& reference) const {
        const json& t = glb.document["textures"][reference["index"].get<size_t>()];
        return glb.document["samplers"][t["sampler"].get<size_t>()];
    }
};

// `rgba` must hold four values. A fatal assertion leaves only this helper, not the calling test,
// but it does stop the loop from indexing a factor of the wrong length.
void expectColor(const json& factor, std::vector<float> rgba) {
    ASSERT_EQ(factor.size(), 4u);
    for (size_t c = 0; c < 4; ++c) EXPECT_NEAR(factor[c].get<float>(), rgba[c], 1e-6f) << "component " << c;
}

// `usda` is a complete layer, and `check` gets the GLB converted from it. A new case needs nothing
// else unless it names a picture that the test does not write.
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
             // Colour and opacity are separate primvars in the file but share one factor in glTF,
             // the opacity as its fourth component. An alpha of 0.5 would have no effect in the
             // default opaque mode, hence BLEND.
             expectColor(w.pbr()["baseColorFactor"], {0.1f, 0.6f, 0.3f, 0.5f});
             EXPECT_EQ(w.material()["alphaMode"], "BLEND");
         }},
        {"a primvar reader into diffuseColor",
         quad("    color3f[] primvars:tint = [(0.9, 0.2, 0.1)] (\n        interpolation = \"constant\"\n    )\n",
              surface("        color3f inputs:diffuseColor.connect = </Look/Tint.outputs:result>\n") +
                  "    def Shader \"Tint\" {\n        uniform token info:id = \"UsdPrimvarReader_float3\"\n"
                  "        string inputs:varname = \"tint\"\n        float3 outputs:result\n    }\n"),
         [](const Written& w) {
             // The reader names a primvar with one constant value, so the connection comes down to
             // a plain factor and no texture is needed.
             expectColor(w.pbr()["baseColorFactor"], {0.9f, 0.2f, 0.1f, 1});
             EXPECT_FALSE(w.pbr().contains("baseColorTexture"));
         }},
        {"UsdUVTexture scale tints the texture",
         quad("", surface("        color3f inputs:diffuseColor.connect = </Look/Paint.outputs:rgb>\n") +
                      texture("Paint", "grey.png", "        float4 inputs:scale = (0.5, 1, 0.25, 1)\n")),
         [](const Written& w) {
             // glTF multiplies the texel by the factor, just as a scale without bias does, so the
             // scale can move over whole. Grey 128 is 0.216 linear; with 0.5 red becomes 0.108
             // without touching the picture.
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
             // A factor can only multiply, so it cannot express a bias. The texels carry the whole
             // result, and the factor must be 1 or the scale would count twice.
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
             // The factor multiplies the texel, so a mapped value needs 1 to come through
             // unchanged, while the constant metallic stays in its own factor.
             EXPECT_EQ(w.pbr()["roughnessFactor"], 1);
             // 0.25 has an exact binary form, so it can be compared for equality; the 0.3 of the
             // next case has none and needs a tolerance.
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
             // glTF reads metallic from blue, but this file takes it from red. The expected 10 is
             // the picture's red; a channel left in place would give its blue, 30.
             EXPECT_EQ(i.rgba[2], 10) << "metallic in blue";
         }},
        {"an opacity map with a threshold cuts out",
         quad("", surface("        color3f inputs:diffuseColor = (0.2, 0.3, 0.4)\n"
                          "        float inputs:opacity.connect = </Look/Cut.outputs:a>\n"
                          "        float inputs:opacityThreshold = 0.4\n") +
                      texture("Cut", "cut.png")),
         [](const Written& w) {
             EXPECT_EQ(w.material()["alphaMode"], "MASK");
             // The threshold becomes the cutoff. The map's alpha of 60 is 60 / 255 = 0.235, below
             // 0.4, so these texels are cut away.
             EXPECT_NEAR(w.material()["alphaCutoff"].get<float>(), 0.4f, 1e-6f);
             expectColor(w.pbr()["baseColorFactor"], {0.2f, 0.3f, 0.4f, 1});
             const DecodedImage i = w.image(w.pbr()["baseColorTexture"]);
             // glTF keeps opacity in the alpha of the base colour image, so a map for opacity
             // alone still needs colour texels. They must be white to leave the constant colour
             // unchanged; the map's own grey of 90 would darken it.
             EXPECT_EQ(i.rgba[0], 255) << "white under the colour factor";
             EXPECT_EQ(i.rgba[3], 60) << "the map's alpha";
         }},
        {"wrap modes",
         quad("", surface("        color3f inputs:diffuseColor.connect = </Look/Paint.outputs:rgb>\n") +
                      texture("Paint", "grey.png",
                              "        token inputs:wrapS = \"clamp\"\n        token inputs:wrapT = \"mirror\"\n")),
         [](const Written& w) {
             const json& s = w.sampler(w.pbr()["baseColorTexture"]);
             // glTF states wrap modes as OpenGL's constants: 33071 is clamp to edge, 33648 is
             // mirrored repeat. Different modes on the two axes would show them being swapped.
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
             // Scale 2 with bias −1 is the decoding glTF applies to normal maps itself, so red and
             // blue keep their bytes.
             EXPECT_EQ(i.rgba[0], 10);
             // Green decodes as 1 − 2t, the negative of the usual 2t − 1. For 200, t is 0.784 and
             // the normal's y is −0.569; stored the usual way that is 0.216, or 55.
             EXPECT_EQ(i.rgba[1], 55) << "255 − 200";
             EXPECT_EQ(i.rgba[2], 30);
         }},
    };

    const TestFolder folder("usd");
    const fs::path& dir = folder.path();
    // Every texel of the 2 × 2 picture is the same, so the checks can read the first one whatever
    // the order. `rgba` holds four values even when `alpha` is false.
    auto image = [&](const char* name, std::vector<uint8_t> rgba, bool alpha) {
        std::vector<uint8_t> pixels;
        for (int i = 0; i < 4; ++i) pixels.insert(pixels.end(), rgba.begin(), rgba.end());
        const std::vector<uint8_t> png = encodePNG(pixels, 2, 2, alpha);
        importtest::writeBytes(dir / name, png.data(), png.size());
    };
    image("grey.png", {128, 128, 128, 255}, false);
    // Three different channel values, so a result shows which channel it came from.
    image("maps.png", {10, 200, 30, 255}, false);
    image("cut.png", {90, 90, 90, 60}, true);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / ("look" + std::to_string(n++) + ".usda");
        importtest::writeText(file, c.usda);
        const ModelImport::Converted converted = ModelImport::convert(file);
        // The note is dereferenced only when the expectation fails, which is just when there is
        // one; gtest does not evaluate the streamed part otherwise.
        EXPECT_FALSE(converted.note) << *converted.note;
        // The temporary Written lives until `check` returns, so the references the checks take
        // from it stay valid.
        c.check(Written{importtest::splitGLB(converted.glb)});
    }
}

namespace {

// A texel of a picture, the coordinates wrapping around; `row` counts from the top.
std::array<uint8_t, 3> texel(const DecodedImage& image, double column, double row) {
    const auto wrap = [](double x, int n) { return int(std::floor((x - std::floor(x)) * n)) % n; };
    // Four bytes to a texel, row after row: row 2, column 1 of a picture 4 wide starts at 4 × (2 ×
    // 4 + 1) = 36.
    const size_t at = 4 * (size_t(wrap(row, image.height)) * size_t(image.width) + size_t(wrap(column, image.width)));
    return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2]};
}

// Whether a coordinate lies within a hair of a texel's edge, where rounding could pick either.
bool nearEdge(double x, int n) {
    const double f = (x - std::floor(x)) * n;
    return std::abs(f - std::round(f)) < 0.02;
}

} // namespace

// What a UsdTransform2d does to a texture lookup, the file's way: its coordinates are scaled,
// turned counter-clockwise and moved, and then read from an image whose v points up. The GLB
// carries that as KHR_texture_transform; read back and applied as the renderer applies it, each
// point of the mesh finds the texel the file means.
TEST(UsdMaterials, ATextureTransformFindsTheTexelsTheFileMeans) {
    // Each part of the transform first comes alone, so a failure points to it. The last two
    // combine them, where the order matters, with a mirroring scale and a clockwise turn.
    const struct {
        const char* name;
        double scale[2], degrees, translation[2];
    } cases[] = {
        {"moved", {1, 1}, 0, {0.3, 0.1}},
        {"stretched", {2, 3}, 0, {0, 0}},
        {"a quarter turn", {1, 1}, 90, {0, 0}},
        {"all three", {1.5, 0.5}, 30, {0.2, -0.4}},
        {"mirrored and turned back", {-1, 2}, -75, {0.7, 0.05}},
    };
    // A 4 × 4 picture with a colour of its own in each texel.
    constexpr int kSide = 4;
    std::vector<uint8_t> pixels;
    // Red steps by 16 from 0 to 240, so it alone tells the sixteen texels apart. Texel 5 is (80,
    // 175, 185).
    for (int i = 0; i < kSide * kSide; ++i)
        pixels.insert(pixels.end(), {uint8_t(16 * i), uint8_t(255 - 16 * i), uint8_t(37 * i % 256), 255});
    const DecodedImage picture{pixels, kSide, kSide};
    const TestFolder folder("usd-uv");
    const importtest::PrivateHome home; // the imports' cache folder
    const std::vector<uint8_t> png = encodePNG(pixels, kSide, kSide, false);
    importtest::writeBytes(folder / "tiles.png", png.data(), png.size());

    // Points along X, one texture coordinate each, three to a triangle.
    std::vector<std::array<double, 2>> st;
    // The first coordinate stays between 0.05 and 1.05 while the second falls from 0.91 to about
    // −2.24, so many lookups depend on the texture repeating.
    for (int i = 0; i < 24; ++i) st.push_back({0.05 + 0.173 * i - std::floor(0.173 * i), 0.91 - 0.137 * i});
    std::string points, counts, corners, coordinates;
    for (size_t i = 0; i < st.size(); ++i) {
        // A point's x is its index, which is how the loop below recognises it in the GLB. The
        // middle point of each three is raised to y = 1, since three points on one line would make
        // a triangle without area.
        points += (i ? ", (" : "(") + std::to_string(i) + ", " + (i % 3 == 1 ? "1" : "0") + ", 0)";
        coordinates += (i ? ", (" : "(") + std::to_string(st[i][0]) + ", " + std::to_string(st[i][1]) + ")";
        corners += (i ? ", " : "") + std::to_string(i);
        // One count for every third point, so the 24 points give eight triangles.
        if (i % 3 == 0) counts += (i ? ", 3" : "3");
    }

    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The lookup runs through a chain of shaders: Reader fetches `st`, Move transforms it,
        // Tiles samples the picture there and Surface takes the colour.
        const std::string usda = std::string("#usda 1.0\n(\n    metersPerUnit = 1\n)\n") +
                                 "def Mesh \"M\" {\n    int[] faceVertexCounts = [" + counts +
                                 "]\n    int[] faceVertexIndices = [" + corners + "]\n    point3f[] points = [" +
                                 points + "]\n    texCoord2f[] primvars:st = [" + coordinates +
                                 "] (\n        interpolation = \"vertex\"\n    )\n" +
                                 "    rel material:binding = </Look>\n}\n" +
                                 "def Material \"Look\" {\n"
                                 "    token outputs:surface.connect = </Look/Surface.outputs:surface>\n" +
                                 surface("        color3f inputs:diffuseColor.connect = </Look/Tiles.outputs:rgb>\n") +
                                 texture("Tiles", "tiles.png",
                                         "        float2 inputs:st.connect = </Look/Move.outputs:result>\n") +
                                 "    def Shader \"Move\" {\n        uniform token info:id = \"UsdTransform2d\"\n"
                                 "        float2 inputs:in.connect = </Look/Reader.outputs:result>\n"
                                 "        float2 inputs:scale = (" +
                                 std::to_string(c.scale[0]) + ", " + std::to_string(c.scale[1]) +
                                 ")\n        float inputs:rotation = " + std::to_string(c.degrees) +
                                 "\n        float2 inputs:translation = (" + std::to_string(c.translation[0]) + ", " +
                                 std::to_string(c.translation[1]) + ")\n        float2 outputs:result\n    }\n" +
                                 "    def Shader \"Reader\" {\n"
                                 "        uniform token info:id = \"UsdPrimvarReader_float2\"\n"
                                 "        string inputs:varname = \"st\"\n        float2 outputs:result\n    }\n}\n";
        const fs::path file = folder / ("moved" + std::to_string(n++) + ".usda");
        importtest::writeText(file, usda);
        // Unlike `convert`, which returns the bytes, this gives the path of a written GLB, which
        // the renderer's own loader can then open.
        const ModelImport::Result result = ModelImport::glb(file);
        EXPECT_FALSE(result.note);
        EXPECT_EQ(importtest::splitGLB(importtest::readBytes(result.glb)).document["extensionsUsed"],
                  json::parse(R"(["KHR_texture_transform"])"));

        const LoadedScene scene = loadGLB(result.glb);
        ASSERT_EQ(scene.prims.size(), 1u);
        // The references lie in one flat array, kTexSlots to a material, so a slot is found by
        // material first and then by its number.
        const GPUTexRef& ref = scene.texRefs[scene.prims[0].material * kTexSlots + size_t(Slot::baseColor)];
        ASSERT_GE(ref.texture(), 0);
        const DecodedImage written = decodeImage(scene.textures[size_t(ref.texture())].first);
        int checked = 0;
        for (size_t v = 0; v < scene.vertexCount(); ++v) {
            // The index is recovered from the position, so nothing rests on the order of the
            // vertices in the GLB. That needs x to arrive unscaled, which metersPerUnit = 1 in the
            // layer provides.
            const size_t i = size_t(std::lround(scene.positions[3 * v]));
            // The file's lookup: scale, turn, move; v points up the picture.
            const double r = c.degrees * std::numbers::pi / 180;
            // The order matters: scaling after the turn would stretch along other axes. For the
            // quarter turn, point 0 at (0.05, 0.91) goes to s = −0.91, t = 0.05.
            const double a = c.scale[0] * st[i][0], b = c.scale[1] * st[i][1];
            const double s = std::cos(r) * a - std::sin(r) * b + c.translation[0];
            const double t = std::sin(r) * a + std::cos(r) * b + c.translation[1];
            if (nearEdge(s, kSide) || nearEdge(t, kSide)) continue;
            // The GLB's: its coordinate through the renderer's transform; v points down.
            const float2 uv = ref.transform({scene.uv0[2 * v], scene.uv0[2 * v + 1]});
            EXPECT_EQ(texel(written, uv.x * kSide, uv.y * kSide), texel(picture, s * kSide, (1 - t) * kSide))
                << "point " << i;
            ++checked;
        }
        // Skipped points are not counted, so this keeps a case from passing with hardly anything
        // compared; 12 is half of the points.
        EXPECT_GE(checked, 12);
    }
}

// Colour and opacity go into one image, so they can be placed one way only: the colour's, with a
// note when the opacity texture is placed otherwise.
TEST(UsdMaterials, TexturesSharingAnImageTakeTheFirstOnesPlace) {
    const TestFolder folder("usd-uv-shared");
    // One value throughout will do, because this test looks only at where the textures are placed
    // and not at their texels.
    std::vector<uint8_t> pixels(4 * 4 * 4, 200);
    const std::vector<uint8_t> png = encodePNG(pixels, 4, 4, true);
    importtest::writeBytes(folder / "paint.png", png.data(), png.size());
    importtest::writeBytes(folder / "cut.png", png.data(), png.size());
    // Only Paint reads its coordinates through Move; Cut has no `st` input at all. That difference
    // is what calls for the note.
    importtest::writeText(
        folder / "look.usda",
        quad("", surface("        color3f inputs:diffuseColor.connect = </Look/Paint.outputs:rgb>\n"
                         "        float inputs:opacity.connect = </Look/Cut.outputs:a>\n") +
                     texture("Paint", "paint.png", "        float2 inputs:st.connect = </Look/Move.outputs:result>\n") +
                     texture("Cut", "cut.png") +
                     "    def Shader \"Move\" {\n        uniform token info:id = \"UsdTransform2d\"\n"
                     "        float2 inputs:scale = (2, 2)\n        float2 outputs:result\n    }\n"));
    const ModelImport::Converted converted = ModelImport::convert(folder / "look.usda");
    // Fatal, because the next line dereferences the note.
    ASSERT_TRUE(converted.note);
    EXPECT_EQ(*converted.note, "look.usda: the material Look places its colour and opacity textures differently, and "
                               "glTF keeps them in one image; both are placed as its colour texture.");
    const Written w{importtest::splitGLB(converted.glb)};
    // The scale is the one from Move, so the shared image follows the colour texture and the
    // opacity takes on a placement its own shader never stated.
    EXPECT_EQ(w.pbr()["baseColorTexture"]["extensions"]["KHR_texture_transform"]["scale"], json::parse("[2.0,2.0]"));
}
