// USDC crate files and USDZ packages made by the test's own writer: what they hold comes through
// the conversion, and every count, offset and name that would reach outside the bytes is refused.
#include "ImportTestSupport.h"
#include "UsdcWriter.h"
#include "image/PNGEncode.h"
#include "import/ModelImport.h"
#include "kestrava/core/LibraryError.h"
#include "modelreading/LoadGLB.h"
#include "usd/UsdCompression.h"
#include "usd/UsdcReader.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace kestrava;
namespace fs = std::filesystem;
using importtest::UsdcWriter;
using nlohmann::json;

namespace {

// A Z-up chair: an N × N grid of quads placed by a translate, an orient and a matrix, with
// face-varying texture coordinates, a subset bound to a second material, and a textured
// UsdPreviewSurface reached through connections.
std::vector<uint8_t> chairCrate(int n = 4, const std::string& texture = "tex/wood.png") {
    UsdcWriter w;
    using F = UsdcWriter::Fields;
    w.spec("/", UsdcWriter::pseudoRoot,
           F{{"upAxis", w.tokenValue("Z")},
             {"defaultPrim", w.tokenValue("Chair")},
             {"primChildren", w.tokenVector({"Chair"})}});
    w.spec("/Chair", UsdcWriter::prim,
           F{{"specifier", w.specifier(0)},
             {"typeName", w.tokenValue("Xform")},
             {"primChildren", w.tokenVector({"Seat", "Looks"})}});
    const double lift[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0.5, 1};
    w.spec("/Chair.xformOp:translate", UsdcWriter::attribute,
           F{{"typeName", w.tokenValue("double3")}, {"default", w.vec3d(1, 0, 0)}});
    // A quarter turn about Z: (cos 45°, 0, 0, sin 45°) as (real, i, j, k).
    w.spec("/Chair.xformOp:orient", UsdcWriter::attribute,
           F{{"typeName", w.tokenValue("quatf")}, {"default", w.quatf(0.70710677f, 0, 0, 0.70710677f)}});
    w.spec("/Chair.xformOp:transform", UsdcWriter::attribute,
           F{{"typeName", w.tokenValue("matrix4d")}, {"default", w.matrix4d(lift)}});
    w.spec("/Chair.xformOpOrder", UsdcWriter::attribute,
           F{{"typeName", w.tokenValue("token[]")},
             {"default", w.tokenArray({"xformOp:translate", "xformOp:orient", "xformOp:transform"})}});

    std::vector<float> points, st;
    std::vector<int32_t> counts, corners, stIndices;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) points.insert(points.end(), {float(x) / float(n), float(y) / float(n), 0});
    st = {0, 0, 1, 0, 1, 1, 0, 1};
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const int a = y * (n + 1) + x;
            counts.push_back(4);
            corners.insert(corners.end(), {a, a + 1, a + n + 2, a + n + 1});
            stIndices.insert(stIndices.end(), {0, 1, 2, 3});
        }
    w.spec("/Chair/Seat", UsdcWriter::prim, F{{"specifier", w.specifier(0)}, {"typeName", w.tokenValue("Mesh")}});
    w.spec("/Chair/Seat.points", UsdcWriter::attribute,
           F{{"typeName", w.tokenValue("point3f[]")}, {"default", w.array(UsdcWriter::tVec3f, points)}});
    w.spec("/Chair/Seat.faceVertexCounts", UsdcWriter::attribute,
           F{{"typeName", w.tokenValue("int[]")}, {"default", w.compressedInts(counts)}});
    w.spec("/Chair/Seat.faceVertexIndices", UsdcWriter::attribute,
           F{{"typeName", w.tokenValue("int[]")}, {"default", w.compressedInts(corners)}});
    w.spec("/Chair/Seat.primvars:st", UsdcWriter::attribute,
           F{{"typeName", w.tokenValue("texCoord2f[]")},
             {"default", w.array(UsdcWriter::tVec2f, st)},
             {"interpolation", w.tokenValue("faceVarying")}});
    w.spec("/Chair/Seat.primvars:st:indices", UsdcWriter::attribute,
           F{{"typeName", w.tokenValue("int[]")}, {"default", w.array(UsdcWriter::tInt, stIndices)}});
    w.spec("/Chair/Seat.normals", UsdcWriter::attribute,
           F{{"typeName", w.tokenValue("normal3f[]")},
             {"default", w.array(UsdcWriter::tVec3f, std::vector<float>{0, 0, 1})},
             {"interpolation", w.tokenValue("constant")}});
    w.spec("/Chair/Seat.material:binding", UsdcWriter::relationship,
           F{{"targetPaths", w.pathListOp({"/Chair/Looks/Wood"})}});
    w.spec("/Chair/Seat/Corner", UsdcWriter::prim,
           F{{"specifier", w.specifier(0)}, {"typeName", w.tokenValue("GeomSubset")}});
    w.spec("/Chair/Seat/Corner.elementType", UsdcWriter::attribute,
           F{{"typeName", w.tokenValue("token")}, {"default", w.tokenValue("face")}});
    w.spec("/Chair/Seat/Corner.indices", UsdcWriter::attribute,
           F{{"typeName", w.tokenValue("int[]")}, {"default", w.array(UsdcWriter::tInt, std::vector<int32_t>{0})}});
    w.spec("/Chair/Seat/Corner.material:binding", UsdcWriter::relationship,
           F{{"targetPaths", w.pathListOp({"/Chair/Looks/Red"})}});

    w.spec("/Chair/Looks", UsdcWriter::prim, F{{"specifier", w.specifier(0)}, {"typeName", w.tokenValue("Scope")}});
    w.spec("/Chair/Looks/Wood", UsdcWriter::prim,
           F{{"specifier", w.specifier(0)}, {"typeName", w.tokenValue("Material")}});
    w.spec("/Chair/Looks/Wood.outputs:surface", UsdcWriter::attribute,
           F{{"typeName", w.tokenValue("token")},
             {"connectionPaths", w.pathListOp({"/Chair/Looks/Wood/Surface.outputs:surface"})}});
    w.spec("/Chair/Looks/Wood/Surface", UsdcWriter::prim,
           F{{"specifier", w.specifier(0)}, {"typeName", w.tokenValue("Shader")}});
    w.spec("/Chair/Looks/Wood/Surface.info:id", UsdcWriter::attribute,
           F{{"typeName", w.tokenValue("token")}, {"default", w.tokenValue("UsdPreviewSurface")}});
    w.spec("/Chair/Looks/Wood/Surface.inputs:diffuseColor", UsdcWriter::attribute,
           F{{"typeName", w.tokenValue("color3f")},
             {"connectionPaths", w.pathListOp({"/Chair/Looks/Wood/Texture.outputs:rgb"})}});
    w.spec("/Chair/Looks/Wood/Surface.inputs:roughness", UsdcWriter::attribute,
           F{{"typeName", w.tokenValue("float")}, {"default", w.floatValue(0.25f)}});
    w.spec("/Chair/Looks/Wood/Texture", UsdcWriter::prim,
           F{{"specifier", w.specifier(0)}, {"typeName", w.tokenValue("Shader")}});
    w.spec("/Chair/Looks/Wood/Texture.info:id", UsdcWriter::attribute,
           F{{"typeName", w.tokenValue("token")}, {"default", w.tokenValue("UsdUVTexture")}});
    w.spec("/Chair/Looks/Wood/Texture.inputs:file", UsdcWriter::attribute,
           F{{"typeName", w.tokenValue("asset")}, {"default", w.assetValue(texture)}});
    w.spec("/Chair/Looks/Red", UsdcWriter::prim,
           F{{"specifier", w.specifier(0)}, {"typeName", w.tokenValue("Material")}});
    w.spec("/Chair/Looks/Red.outputs:surface", UsdcWriter::attribute,
           F{{"typeName", w.tokenValue("token")},
             {"connectionPaths", w.pathListOp({"/Chair/Looks/Red/Surface.outputs:surface"})}});
    w.spec("/Chair/Looks/Red/Surface", UsdcWriter::prim,
           F{{"specifier", w.specifier(0)}, {"typeName", w.tokenValue("Shader")}});
    w.spec("/Chair/Looks/Red/Surface.info:id", UsdcWriter::attribute,
           F{{"typeName", w.tokenValue("token")}, {"default", w.tokenValue("UsdPreviewSurface")}});
    w.spec("/Chair/Looks/Red/Surface.inputs:diffuseColor", UsdcWriter::attribute,
           F{{"typeName", w.tokenValue("color3f")}, {"default", w.vec3fInlined(1, 0, 0)}});
    return w.bytes();
}

std::vector<uint8_t> png() { return encodePNG(std::vector<uint8_t>(4 * 4 * 4, 120), 4, 4, false); }

class UsdcImport : public ::testing::Test {
protected:
    fs::path file(const std::string& name) const { return home.path() / "models" / name; }

    void write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        importtest::writeBytes(file(name), bytes.data(), bytes.size());
        // Seeds for the USD fuzz harness, when asked for.
        if (const char* seeds = std::getenv("KESTRAVA_USD_FUZZ_SEEDS"))
            importtest::writeBytes(fs::path(seeds) / fs::path(name).filename(), bytes.data(), bytes.size());
    }

    std::string refusal(const std::string& name) const {
        try {
            ModelImport::glb(file(name));
        } catch (const LibraryError& e) {
            return e.message();
        }
        return "converted";
    }

    importtest::PrivateHome home;
};

} // namespace

TEST(UsdCompression, IntegersRoundTripAtEveryWidth) {
    const std::vector<int64_t> values = {0, 1, 2, 3, 4, 5, 200, -70000, 2147483647, -2147483647 - 1, 7, 7, 7, 8};
    const std::vector<uint8_t> encoded = UsdcWriter::encodeInts(values, 4);
    EXPECT_EQ(usd::decodeIntegers(encoded, values.size(), 4), values);
    const std::vector<int64_t> wide = {0, int64_t(1) << 40, -(int64_t(1) << 50), 3, 3};
    EXPECT_EQ(usd::decodeIntegers(UsdcWriter::encodeInts(wide, 8), wide.size(), 8), wide);
    // Cut short anywhere, the codes or the deltas are missing: refused, not read past.
    for (size_t cut = 0; cut < encoded.size(); ++cut)
        EXPECT_THROW(usd::decodeIntegers(std::span(encoded).first(cut), values.size(), 4), std::runtime_error) << cut;

    const std::vector<uint8_t> raw(1000, 7), packed = UsdcWriter::compress(raw);
    EXPECT_EQ(usd::decompressExactly(packed, raw.size()), raw);
    EXPECT_THROW(usd::decompressExactly(packed, raw.size() + 1), std::runtime_error);
    EXPECT_THROW(usd::decompressExactly(packed, uint64_t(1) << 40), std::runtime_error)
        << "more than LZ4 can expand to";
    EXPECT_THROW(usd::decompressExactly(std::span(packed).first(packed.size() / 2), raw.size()), std::runtime_error);
}

TEST_F(UsdcImport, CrateFileConvertsAndRenders) {
    write("chair.usdc", chairCrate());
    const std::vector<uint8_t> texture = png();
    importtest::writeBytes(file("tex/wood.png"), texture.data(), texture.size());

    const ModelImport::Result r = ModelImport::glb(file("chair.usdc"));
    EXPECT_FALSE(r.note);
    const importtest::GLBParts g = importtest::splitGLB(importtest::readBytes(r.glb));
    const json& materials = g.document["materials"];
    ASSERT_EQ(materials.size(), 2u);
    EXPECT_EQ(materials[0]["name"], "Wood");
    EXPECT_EQ(materials[0]["pbrMetallicRoughness"]["baseColorTexture"]["index"], 0);
    EXPECT_FLOAT_EQ(materials[0]["pbrMetallicRoughness"]["roughnessFactor"].get<float>(), 0.25f);
    EXPECT_EQ(materials[1]["name"], "Red");
    EXPECT_EQ(materials[1]["pbrMetallicRoughness"]["baseColorFactor"], json::parse("[1,0,0,1]"));

    const LoadedScene scene = loadGLB(r.glb);
    ASSERT_EQ(scene.prims.size(), 2u);
    EXPECT_EQ(scene.prims[0].triangleCount + scene.prims[1].triangleCount, 32u);
    EXPECT_EQ(scene.prims[1].triangleCount, 2u) << "the corner subset";
    // translate · orient · transform, then Z up to Y up: the grid (0…1 in X and Y, at Z 0) is
    // lifted to Z 0.5, turned to X −1…0, moved by 1 in X: X 0…1, Y (old Z) 0.5, Z (−old Y) −1…0.
    EXPECT_NEAR(scene.boundsMin.x, 0, 1e-5f);
    EXPECT_NEAR(scene.boundsMax.x, 1, 1e-5f);
    EXPECT_NEAR(scene.boundsMin.y, 0.5f, 1e-5f);
    EXPECT_NEAR(scene.boundsMax.y, 0.5f, 1e-5f);
    EXPECT_NEAR(scene.boundsMin.z, -1, 1e-5f);
    EXPECT_NEAR(scene.boundsMax.z, 0, 1e-5f);
    EXPECT_TRUE(importtest::rendersFinite(r.glb, home.path() / "chair.png"));
}

TEST_F(UsdcImport, PackageConvertsAndRenders) {
    // The root layer is text and references the crate file; the texture sits in the package.
    const std::string root = "#usda 1.0\n(\n defaultPrim = \"Product\"\n)\n"
                             "def Xform \"Product\" ( prepend references = @parts/chair.usdc@ ) {}\n";
    write("product.usdz", importtest::usdzPackage({{"product.usda", {root.begin(), root.end()}},
                                                   {"parts/chair.usdc", chairCrate(4, "../tex/wood.png")},
                                                   {"tex/wood.png", png()}}));
    const ModelImport::Result r = ModelImport::glb(file("product.usdz"));
    const importtest::GLBParts g = importtest::splitGLB(importtest::readBytes(r.glb));
    EXPECT_EQ(g.document["images"].size(), 1u);
    EXPECT_EQ(g.document["materials"][1]["name"], "Red") << "bindings follow the reference";
    EXPECT_EQ(loadGLB(r.glb).prims.size(), 2u);
    EXPECT_TRUE(importtest::rendersFinite(r.glb, home.path() / "product.png"));
}

TEST_F(UsdcImport, PackageRefusals) {
    const std::string layer = "#usda 1.0\ndef Mesh \"M\" {}\n";
    const std::vector<uint8_t> text(layer.begin(), layer.end());
    write("up.usdz", importtest::usdzPackage({{"a.usda", text}, {"../evil.png", png()}}));
    write("absolute.usdz", importtest::usdzPackage({{"a.usda", text}, {"/etc/evil.png", png()}}));
    std::vector<uint8_t> deflated = importtest::usdzPackage({{"a.usda", text}});
    deflated[8] = 8;                                    // the local header's method: deflate
    deflated[deflated.size() - 22 - (46 + 6) + 10] = 8; // and the directory's
    write("deflated.usdz", deflated);
    std::vector<uint8_t> cut = importtest::usdzPackage({{"a.usda", text}});
    cut[cut.size() - 6] = 0xF0; // the directory's offset, far past the end
    write("cut.usdz", cut);
    write("nolayer.usdz", importtest::usdzPackage({{"wood.png", png()}}));

    EXPECT_EQ(refusal("up.usdz"), "up.usdz holds a file named \"../evil.png\", which points outside the package.");
    EXPECT_EQ(refusal("absolute.usdz"),
              "absolute.usdz holds a file named \"/etc/evil.png\", which points outside the package.");
    EXPECT_EQ(refusal("deflated.usdz"),
              "deflated.usdz holds compressed files; a USDZ package must store them uncompressed.");
    EXPECT_EQ(refusal("cut.usdz"), "cut.usdz is damaged: its zip directory lies outside the file.");
    EXPECT_EQ(refusal("nolayer.usdz"), "nolayer.usdz holds no USD layer.");
}

TEST_F(UsdcImport, CrateCountsAndOffsetsAreCheckedBeforeUse) {
    const std::vector<uint8_t> good = chairCrate();
    uint64_t tocOffset;
    std::memcpy(&tocOffset, good.data() + 16, 8);
    auto sectionStart = [&](const char* name) {
        for (size_t at = tocOffset + 8; at + 32 <= good.size(); at += 32)
            if (std::strncmp(reinterpret_cast<const char*>(good.data() + at), name, 16) == 0) {
                uint64_t start;
                std::memcpy(&start, good.data() + at + 16, 8);
                return size_t(start);
            }
        return size_t(0);
    };
    auto patched = [&](size_t at, uint64_t value) {
        std::vector<uint8_t> b = good;
        std::memcpy(b.data() + at, &value, 8);
        return b;
    };
    struct Case {
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    std::vector<uint8_t> oldVersion = good;
    oldVersion[9] = 3;
    const Case cases[] = {
        {patched(16, good.size() + 100), "an offset lies past the end of the file"},
        {patched(tocOffset, uint64_t(1) << 60), "the table of contents is cut short"},
        {patched(sectionStart("TOKENS"), uint64_t(1) << 40), "the tokens claim more entries than bytes"},
        {patched(sectionStart("TOKENS") + 8, uint64_t(1) << 40), "a compressed block claims too many bytes"},
        {patched(sectionStart("STRINGS"), uint64_t(1) << 50), "the strings are cut short"},
        {patched(sectionStart("FIELDS"), uint64_t(1) << 45), "an integer array claims too many values"},
        {patched(sectionStart("PATHS"), uint64_t(1) << 45), "the paths claim more entries than they encode"},
        {patched(sectionStart("SPECS") + 8, uint64_t(1) << 45), "a section is cut short"},
        {std::vector<uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(tocOffset)), "a section is cut short"},
        {oldVersion, ""},
    };
    for (const Case& c : cases) {
        try {
            usd::readUsdc(c.bytes, "c.usdc");
            ADD_FAILURE() << c.reason;
        } catch (const LibraryError& e) {
            if (*c.reason)
                EXPECT_EQ(e.message(), std::string("c.usdc is damaged: ") + c.reason + ".");
            else
                EXPECT_EQ(e.message(), "c.usdc is an old USDC file (version 0.3), which this reader does not read.");
        }
    }
    // Every truncation of the file is refused cleanly.
    for (size_t size = 0; size < good.size(); size += 7)
        EXPECT_THROW(usd::readUsdc(std::span(good).first(size), "c.usdc"), LibraryError) << size;
}
