// OBJ, STL and PLY converted end to end through the cache: materials and textures, the unit
// guess, the cache's key, reuse and concurrency, and the refusals.
#include "import/ModelImport.h"
#include "ImportTestSupport.h"
#include "image/PNGEncode.h"
#include "kestrava/core/LibraryError.h"
#include "modelreading/LoadGLB.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <thread>
#include <tuple>

using namespace kestrava;
namespace fs = std::filesystem;
using importtest::writeText;
using nlohmann::json;

namespace {

// A tetrahedron `size` across, as binary or text STL.
const float kTetra[4][3][3] = {{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}},
                               {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}},
                               {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                               {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

// The layout is an 80-byte header, a 32-bit count, then 50 bytes per triangle: 84 + 4 * 50 = 284
// bytes. The tetrahedron's coordinates are 0 or 1, so `size` is also its extent along each axis,
// which the unit guess tests rely on.
void writeBinarySTL(const fs::path& path, float size) {
    // The header must not begin with "solid", the word that opens a text STL.
    std::vector<uint8_t> bytes(80, ' ');
    const uint32_t count = 4;
    bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&count), reinterpret_cast<const uint8_t*>(&count) + 4);
    for (const auto& tri : kTetra) {
        // The first three floats are the facet normal and stay zero; the corners fill the other
        // nine, the last at 3 + 3 * 2 + 2 = 11.
        float record[12] = {0, 0, 0};
        for (int v = 0; v < 3; ++v)
            for (int c = 0; c < 3; ++c) record[3 + 3 * v + c] = tri[v][c] * size;
        bytes.insert(bytes.end(), reinterpret_cast<uint8_t*>(record), reinterpret_cast<uint8_t*>(record) + 48);
        // Two attribute bytes end each record. Without them the next triangle would be read two
        // bytes off.
        bytes.insert(bytes.end(), {0, 0});
    }
    importtest::writeBytes(path, bytes.data(), bytes.size());
}

// The same four triangles as the binary file, again with zero normals. std::to_string writes six
// decimals, so 1 becomes "1.000000".
void writeTextSTL(const fs::path& path, float size) {
    std::string text = "solid tetra\n";
    for (const auto& tri : kTetra) {
        text += " facet normal 0 0 0\n  outer loop\n";
        for (const auto& v : tri)
            text += "   vertex " + std::to_string(v[0] * size) + " " + std::to_string(v[1] * size) + " " +
                    std::to_string(v[2] * size) + "\n";
        text += "  endloop\n endfacet\n";
    }
    writeText(path, text + "endsolid tetra\n");
}

// The counts are written as given and need not match the data that follows, which lets the refusal
// test promise more than a file holds.
std::string plyHeader(const std::string& format, uint64_t vertices, uint64_t faces) {
    return "ply\nformat " + format + " 1.0\ncomment made by a test\nelement vertex " + std::to_string(vertices) +
           "\nproperty float x\nproperty float y\nproperty float z\nelement face " + std::to_string(faces) +
           "\nproperty list uchar int vertex_indices\nend_header\n";
}

// `listCount` changes only the count byte of each face; three indices follow whatever it says.
// With 200, a face claims 800 bytes of indices where 12 are written.
void writeBinaryPLY(const fs::path& path, uint8_t listCount = 3) {
    std::string bytes = plyHeader("binary_little_endian", 4, 4);
    const float points[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    bytes.append(reinterpret_cast<const char*>(points), sizeof points);
    const int32_t faces[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    for (const auto& f : faces) {
        bytes.push_back(char(listCount));
        bytes.append(reinterpret_cast<const char*>(f), 12);
    }
    // The string holds zero bytes, which survive because writeText passes on its size and does not
    // stop at a terminator.
    writeText(path, bytes);
}

void writeTextPLY(const fs::path& path) {
    writeText(path, plyHeader("ascii", 4, 4) + "0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n");
}

// Six quads make the cube, hence 12 triangles once converted. The texture path is relative to the
// folder of the OBJ, so a caller can name one inside or outside it.
void writeOBJ(const fs::path& folder, const std::string& texture = "textures/paint.png") {
    writeText(folder / "box.obj", "mtllib box.mtl\n"
                                  "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
                                  "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                                  "usemtl Painted\n"
                                  "f 1/1 4/4 3/3 2/2\nf 5/1 6/2 7/3 8/4\nf 1/1 2/2 6/3 5/4\n"
                                  "f 2/1 3/2 7/3 6/4\nf 3/1 4/2 8/3 7/4\nf 4/1 1/2 5/3 8/4\n");
    writeText(folder / "box.mtl", "newmtl Painted\nKd 0.8 0.2 0.2\nNs 98\nmap_Kd " + texture + "\n");
}

void writePNGFile(const fs::path& path) {
    const std::vector<uint8_t> png = encodePNG(std::vector<uint8_t>(8 * 8 * 4, 180), 8, 8, false);
    importtest::writeBytes(path, png.data(), png.size());
}

// GoogleTest builds a new fixture for each test, so each one starts with an empty home folder and
// nothing in the cache from another test.
class ModelImportTest : public ::testing::Test {
protected:
    fs::path models() const { return home.path() / "models"; }
    importtest::PrivateHome home;
};

// A file that converts gives "converted", so a refusal that fails to happen shows up as a plain
// mismatch of strings. An exception other than LibraryError passes through and fails the test.
std::string refusal(const fs::path& path) {
    try {
        ModelImport::glb(path);
    } catch (const LibraryError& e) {
        return e.message();
    }
    return "converted";
}

} // namespace

TEST(ModelImportNames, ExtensionsAndCacheKey) {
    EXPECT_EQ(std::vector<std::string_view>(ModelImport::extensions.begin(), ModelImport::extensions.end()),
              (std::vector<std::string_view>{"obj", "usdz", "usd", "usda", "usdc", "stl", "ply"}));
    for (const char* name : {"a.obj", "B.USDZ", "c.Stl", "d.ply", "e.usdc"})
        EXPECT_TRUE(ModelImport::handles(name)) << name;
    // A bare "obj" is a name without an extension, and in "c.obj.txt" only the last extension
    // counts.
    for (const char* name : {"a.glb", "b.fbx", "obj", "c.obj.txt"}) EXPECT_FALSE(ModelImport::handles(name)) << name;

    // The key joins path, modification time, size and a version mark. A whole number of seconds
    // keeps its ".0". Doubles near 1.7 billion lie about 0.00000024 apart, so .123456789 needs
    // only seven decimals, .1234567, to read back as the same value.
    EXPECT_EQ(ModelImport::cacheKey("/models/chair.obj", 1700000000.25, 1234),
              "/models/chair.obj|1700000000.25|1234|v1");
    EXPECT_EQ(ModelImport::cacheKey("/m.stl", 1700000000, 0), "/m.stl|1700000000.0|0|v1");
    EXPECT_EQ(ModelImport::cacheKey("/m.stl", 0, 7), "/m.stl|0.0|7|v1");
    EXPECT_EQ(ModelImport::cacheKey("/m.stl", 1700000000.123456789, 7), "/m.stl|1700000000.1234567|7|v1");
    // The name is pinned because an entry already cached under this key is found only while the
    // key still gives the same folder.
    EXPECT_EQ(ModelImport::cacheFolderName("/models/chair.obj|1700000000.25|1234|v1"), "26524a859d5579fd");
}

TEST_F(ModelImportTest, EachFormatConvertsAndRenders) {
    writeOBJ(models() / "obj");
    writePNGFile(models() / "obj" / "textures" / "paint.png");
    writeBinarySTL(models() / "binary.stl", 1);
    writeTextSTL(models() / "text.stl", 1);
    writeBinaryPLY(models() / "binary.ply");
    writeTextPLY(models() / "text.ply");

    struct Case {
        fs::path file;
        uint32_t triangles;
    };
    for (const Case& c :
         {Case{models() / "obj" / "box.obj", 12}, Case{models() / "binary.stl", 4}, Case{models() / "text.stl", 4},
          Case{models() / "binary.ply", 4}, Case{models() / "text.ply", 4}}) {
        SCOPED_TRACE(c.file.filename().string());
        const ModelImport::Result r = ModelImport::glb(c.file);
        EXPECT_EQ(r.glb.filename(), c.file.stem().string() + ".glb");
        // The GLB lies two levels down, in a folder of its own inside "imports".
        EXPECT_EQ(r.glb.parent_path().parent_path().filename(), "imports");
        // At one unit across no unit guess is reported, unlike the 25 and 2500 units of later
        // tests.
        EXPECT_FALSE(r.note);
        const LoadedScene scene = loadGLB(r.glb);
        uint32_t triangles = 0;
        for (const GPUPrim& p : scene.prims) triangles += p.triangleCount;
        EXPECT_EQ(triangles, c.triangles);
        // The picture's name keeps the source's extension, so binary.stl and binary.ply do not
        // write to the same PNG.
        EXPECT_TRUE(importtest::rendersFinite(r.glb, home.path() / (c.file.filename().string() + ".png")));
    }

    // The text STL states zero facet normals: they are made anew, one direction per face.
    const LoadedScene tetra = loadGLB(ModelImport::glb(models() / "text.stl").glb);
    // Components are rounded to hundredths so that float noise does not split a direction. Three
    // faces lie on the axis planes and the slanted one has 1/√3 = 0.577, stored as 58, in each
    // component. Normals left at zero would give a single entry.
    std::set<std::tuple<int, int, int>> directions;
    for (size_t i = 0; i < tetra.normals.size(); i += 3)
        directions.insert({int(std::lround(tetra.normals[i] * 100)), int(std::lround(tetra.normals[i + 1] * 100)),
                           int(std::lround(tetra.normals[i + 2] * 100))});
    EXPECT_EQ(directions.size(), 4u);

    // The OBJ's material library and its texture.
    const importtest::GLBParts g =
        importtest::splitGLB(importtest::readBytes(ModelImport::glb(models() / "obj" / "box.obj").glb));
    ASSERT_EQ(g.document["materials"].size(), 1u);
    const json& m = g.document["materials"][0];
    EXPECT_EQ(m["name"], "Painted");
    EXPECT_EQ(m["pbrMetallicRoughness"]["baseColorTexture"]["index"], 0);
    // The expected roughness equals sqrt(2 / (Ns + 2)): with the library's Ns of 98 that is
    // sqrt(0.02) = 0.1414.
    EXPECT_NEAR(m["pbrMetallicRoughness"]["roughnessFactor"].get<float>(), 0.1414f, 1e-4f);
    EXPECT_EQ(g.document["images"].size(), 1u);
    // Formats without materials share one "Default".
    const importtest::GLBParts stl =
        importtest::splitGLB(importtest::readBytes(ModelImport::glb(models() / "binary.stl").glb));
    // The comparison is of exact doubles: a float 0.8 widened on its way into the JSON would read
    // 0.800000012 and not match.
    EXPECT_EQ(stl.document["materials"], json::parse(R"([{"name":"Default","doubleSided":true,"pbrMetallicRoughness":
        {"baseColorFactor":[0.8,0.8,0.8,1.0],"roughnessFactor":0.6,"metallicFactor":0.0}}])"));
}

TEST_F(ModelImportTest, NamesThatAreNotUTF8StillConvert) {
    // An old OBJ's material library in Latin-1: "Velours côtelé".
    writeText(models() / "latin" / "box.obj", "mtllib box.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl Velours c\xf4tel\xe9\n"
                                              "f 1 2 3\n");
    writeText(models() / "latin" / "box.mtl", "newmtl Velours c\xf4tel\xe9\nKd 0.8 0.2 0.2\n");
    const importtest::GLBParts g =
        importtest::splitGLB(importtest::readBytes(ModelImport::glb(models() / "latin" / "box.obj").glb));
    // JSON text has to be UTF-8, and neither F4 before "t" nor a lone E9 is valid there. Each such
    // byte becomes one replacement character, and the rest of the name stays.
    EXPECT_EQ(g.document["materials"][0]["name"], "Velours c\ufffdtel\ufffd");
}

TEST_F(ModelImportTest, UnitGuessScalesAndNotes) {
    writeBinarySTL(models() / "big.stl", 25);
    const ModelImport::Result r = ModelImport::glb(models() / "big.stl");
    EXPECT_EQ(r.note, "big.stl has no units, and it is 25 units across: read as centimetres. Change the scale in the "
                      "inspector if that is wrong.");
    const LoadedScene scene = loadGLB(r.glb);
    // The tetrahedron reaches 25 along x, and 25 centimetres are 0.25 metres.
    EXPECT_NEAR(scene.boundsMax.x, 0.25f, 1e-6f);
}

TEST_F(ModelImportTest, SecondConversionUsesTheCache) {
    writeBinarySTL(models() / "big.stl", 2500);
    const ModelImport::Result first = ModelImport::glb(models() / "big.stl");
    // The note is dereferenced on the next line, so the test has to stop here if there is none.
    ASSERT_TRUE(first.note);
    EXPECT_NE(first.note->find("millimetres"), std::string::npos);

    // Mark the cached file: an unchanged source gives it back as it is, with its note.
    writeText(first.glb, "cached");
    const ModelImport::Result second = ModelImport::glb(models() / "big.stl");
    EXPECT_EQ(second.glb, first.glb);
    EXPECT_EQ(second.note, first.note);
    // Six bytes is the length of "cached": the marked file came back untouched, so the source was
    // not converted again, nor was the cached file rebuilt for not being a GLB.
    EXPECT_EQ(importtest::readBytes(second.glb).size(), 6u);

    // A touched source, or another file of the same name elsewhere, gets a folder of its own.
    fs::last_write_time(models() / "big.stl", fs::last_write_time(models() / "big.stl") + std::chrono::seconds(2));
    // The modification time is part of the cache key, so two seconds more are enough for a new
    // folder, though path and size are unchanged.
    const ModelImport::Result touched = ModelImport::glb(models() / "big.stl");
    EXPECT_NE(touched.glb.parent_path(), first.glb.parent_path());
    EXPECT_GT(importtest::readBytes(touched.glb).size(), 6u);
    writeBinarySTL(models() / "elsewhere" / "big.stl", 2500);
    EXPECT_NE(ModelImport::glb(models() / "elsewhere" / "big.stl").glb.parent_path(), touched.glb.parent_path());
}

TEST_F(ModelImportTest, TwoConversionsAtOnceLeaveOneCompleteFile) {
    writeBinarySTL(models() / "racing.stl", 30);
    // Each round moves the modification time on by a second. Otherwise the later rounds would find
    // the first round's file in the cache and nothing would race.
    for (int round = 0; round < 4; ++round) {
        fs::last_write_time(models() / "racing.stl",
                            fs::last_write_time(models() / "racing.stl") + std::chrono::seconds(1));
        ModelImport::Result results[2];
        // Each thread writes only its own element, and both are joined before the results are
        // read, so the array needs no lock.
        std::thread a([&] { results[0] = ModelImport::glb(models() / "racing.stl"); });
        std::thread b([&] { results[1] = ModelImport::glb(models() / "racing.stl"); });
        a.join();
        b.join();
        ASSERT_EQ(results[0].glb, results[1].glb);
        EXPECT_EQ(results[0].note, results[1].note);
        EXPECT_EQ(loadGLB(results[0].glb).prims.size(), 1u);
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(results[0].glb.parent_path())) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        // Directory order is unspecified, hence the sort. note.txt is expected because 30 units
        // across draws a note, which is kept beside the GLB for later cache hits.
        EXPECT_EQ(names, (std::vector<std::string>{"note.txt", "racing.glb"})) << "no temporary file is left";
    }
}

TEST_F(ModelImportTest, Refusals) {
    writeBinaryPLY(models() / "list.ply", 200);
    // A billion vertices of 12 bytes would take 12 GB, and 64 bytes follow the header. The refusal
    // has to come from comparing the promise with the file's size.
    std::string huge = plyHeader("binary_little_endian", 1000000000, 1);
    writeText(models() / "huge.ply", huge + std::string(64, '\0'));
    writeText(models() / "words.ply", plyHeader("ascii", 3000000, 1) + "0 0 0\n");
    writeText(models() / "chair.fbx", "anything");
    writeText(models() / "empty.obj", "# nothing\n");
    writeText(models() / "lines.obj", "v 0 0 0\nv 1 0 0\nl 1 2\n");
    // 1e39 is beyond the largest float, about 3.4e38, so it becomes infinity when read as one.
    writeText(models() / "far.obj", "v 0 0 0\nv 1e39 0 0\nv 0 1 0\nf 1 2 3\n");

    const std::string damagedPLY = " is damaged: its header or its data promise more than the file holds.";
    EXPECT_EQ(refusal(models() / "list.ply"), "list.ply" + damagedPLY);
    EXPECT_EQ(refusal(models() / "huge.ply"), "huge.ply" + damagedPLY);
    EXPECT_EQ(refusal(models() / "words.ply"), "words.ply" + damagedPLY);
    EXPECT_EQ(refusal(models() / "chair.fbx"), "This computer cannot read .fbx files.");
    // Only the file's name is required of this message. That still proves a refusal, since
    // "converted" does not contain it.
    EXPECT_NE(refusal(models() / "empty.obj").find("empty.obj"), std::string::npos);
    EXPECT_EQ(refusal(models() / "lines.obj"), "lines.obj has no triangles.");
    EXPECT_EQ(refusal(models() / "far.obj"), "far.obj has points whose coordinates are not finite numbers.");

    // An OBJ's texture outside its folder is not read.
    writeOBJ(models() / "sneaky", "../secret.png");
    // The picture really exists where "../secret.png" leads from the sneaky folder, so its absence
    // from the GLB cannot be put down to a missing file.
    writePNGFile(models() / "secret.png");
    const importtest::GLBParts g =
        importtest::splitGLB(importtest::readBytes(ModelImport::glb(models() / "sneaky" / "box.obj").glb));
    // The model itself still converts; only the texture is left out, and with no other picture the
    // document has no "images" at all.
    EXPECT_FALSE(g.document.contains("images"));
}
