/*
 * Builds small .glb files in a test folder, loads them with loadGLB and checks the resulting
 * scene, its warnings or the error text. The cases cover variant choice, skipped and hidden
 * geometry, progressive mesh levels, malformed input and cancellation. Failing loads mostly go
 * through one helper that turns a GLBError into its message, so a wrong outcome shows up as a
 * readable string. Files that refer to others by relative path are written to the same folder, and
 * the referenced file must be there before the load.
 */
#include "modelreading/LoadGLB.h"
#include "GlbBuilder.h"
#include "kestrava/core/FileError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace kestrava;
using namespace kestrava::test;

namespace {

// Returns the message of a GLBError, or "(loaded)" when nothing was thrown, so an unexpected
// success fails the comparison visibly. An exception that is not a GLBError passes through to the
// test.
std::string loadError(const std::filesystem::path& path, const std::optional<std::string>& variant = std::nullopt,
                      const GLBOverrides& overrides = {}) {
    try {
        loadGLB(path, variant, overrides);
    } catch (const GLBError& e) {
        return e.what();
    }
    return "(loaded)";
}

// Variants Red (0), Blue (1) and an unnamed one (2); one primitive with material 0 and mappings.
GlbBuilder variantFile() {
    GlbBuilder b;
    for (const char* name : {"Plain", "Red", "Blue"}) b.addMaterial({{"name", name}});
    json prim = b.primitive(kQuad, kQuadIndices, 0);
    // Mappings are matched by variant index, and a later match replaces an earlier one. Red (0)
    // meets material 1 and then 99, which is outside the table. The unnamed variant (2) meets
    // material 1 and then 0. Blue (1) matches just the first entry and gets material 2.
    prim["extensions"]["KHR_materials_variants"]["mappings"] = {
        {{"variants", {1}}, {"material", 2}},
        {{"variants", {2, 0}}, {"material", 1}},
        {{"variants", {2}}, {"material", 0}},
        {{"variants", {0}}, {"material", 99}},
    };
    b.addNode({{"mesh", b.addMesh({prim})}});
    // The third name is a number, not a string; the loader reports that variant as "", and the
    // empty string then selects it.
    b.gltf["extensions"]["KHR_materials_variants"]["variants"] = {{{"name", "Red"}}, {{"name", "Blue"}}, {{"name", 3}}};
    return b;
}

} // namespace

TEST(LoadGLB, SelectsMaterialVariants) {
    const auto path = variantFile().write(testFolder() / "v.glb");
    struct Case {
        std::optional<std::string> variant;
        uint32_t material;
    };
    const Case cases[] = {
        {std::nullopt, 0}, // the primitive's own material
        {"Blue", 2},
        {"", 0},    // the last of two matching mappings wins
        {"Red", 3}, // its last mapping names no material: "(default)"
    };
    for (const Case& c : cases) {
        const LoadedScene s = loadGLB(path, c.variant);
        EXPECT_EQ(s.variants, (std::vector<std::string>{"Red", "Blue", ""}));
        ASSERT_EQ(s.prims.size(), 1u);
        EXPECT_EQ(s.prims[0].material, c.material) << c.variant.value_or("(none)");
        // "(default)" is appended after the file's three materials, which is why an unusable
        // material index resolves to 3 here.
        EXPECT_EQ(s.materialNames, (std::vector<std::string>{"Plain", "Red", "Blue", "(default)"}));
    }
}

TEST(LoadGLB, MissingVariantIsAnError) {
    const auto dir = testFolder();
    const auto withVariants = variantFile().write(dir / "v.glb");
    // Names compare with case, so "red" does not find "Red". The unnamed variant still takes a
    // place in the list, hence the trailing comma and space.
    EXPECT_EQ(loadError(withVariants, "red"), "variant 'red' not in file (has: Red, Blue, )");
    GlbBuilder plain;
    plain.addNode({{"mesh", plain.addMesh({plain.primitive(kQuad, kQuadIndices)})}});
    EXPECT_EQ(loadError(plain.write(dir / "p.glb"), "Red"), "variant 'Red' not in file (has: )");
}

TEST(LoadGLB, NoTriangleMeshes) {
    const auto dir = testFolder();
    GlbBuilder points;
    json p = points.primitive(kQuad);
    p["mode"] = 0;
    // Copied after the mode was set, then changed from points (0) to lines (1), so the mesh holds
    // two primitives and neither has triangles.
    json lines = p;
    lines["mode"] = 1;
    points.addNode({{"mesh", points.addMesh({p, lines})}});
    EXPECT_EQ(loadError(points.write(dir / "points.glb")), "no triangle meshes in the file");

    GlbBuilder hidden;
    hidden.addNode({{"name", "Only"}, {"mesh", hidden.addMesh({hidden.primitive(kQuad, kQuadIndices)})}});
    GLBOverrides overrides;
    overrides.hiddenNodes = {"Only"};
    EXPECT_EQ(loadError(hidden.write(dir / "hidden.glb"), std::nullopt, overrides), "no triangle meshes in the file");
    EXPECT_EQ(loadError(GlbBuilder().write(dir / "empty.glb")), "no triangle meshes in the file");

    // A part copy can supply the triangles.
    GlbBuilder part;
    part.addNode({{"mesh", part.addMesh({part.primitive(kQuad, kQuadIndices)})}});
    // The overrides still hide the node "Only", so the one primitive expected below has to come
    // from part.glb.
    overrides.partCopies = {PartCopy{part.write(dir / "part.glb").string(), float4x4(), {}}};
    EXPECT_EQ(loadGLB(dir / "hidden.glb", std::nullopt, overrides).prims.size(), 1u);
}

TEST(LoadGLB, WarningsAreKeptOnceInFirstSeenOrder) {
    const auto dir = testFolder();
    GlbBuilder b;
    // Both names appear twice to show that a repeated cause gives one warning.
    b.gltf["extensionsUsed"] = {"KHR_materials_volume_scatter", "KHR_materials_pbrSpecularGlossiness",
                                "KHR_materials_volume_scatter", "KHR_materials_pbrSpecularGlossiness"};
    const int tex = b.addTexture({1, 2, 3});
    // This is texture 1, pointing at image 1, whose file does not exist. The texture added before
    // it took index 0 for both.
    b.gltf["textures"].push_back({{"source", 1}});
    b.gltf["images"].push_back({{"uri", "missing.png"}});
    b.gltf["textures"][0]["extensions"]["NEEDLE_progressive"]["lods"] = {{{"path", "gone.glb"}}};
    // Two slots use the missing image and two ask for coordinate set 3, yet each problem is
    // expected once in the list.
    b.addMaterial({{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", tex}, {"texCoord", 3}}}}},
                   {"normalTexture", {{"index", 1}}},
                   {"emissiveTexture", {{"index", 1}, {"texCoord", 3}}}});

    json points = b.primitive(kQuad);
    points["mode"] = 0;
    json sparse = b.primitive(kQuad, kQuadIndices, 0);
    // A sparse block with a count of zero is enough to raise the warning; the base values are
    // still loaded.
    b.gltf["accessors"][size_t(sparse["attributes"]["POSITION"])]["sparse"] = {{"count", 0}};
    json tri = b.primitive(kQuad, kQuadIndices, 0);
    const int mesh = b.addMesh({points, sparse, tri, points});
    b.gltf["meshes"][size_t(mesh)]["extensions"]["NEEDLE_progressive"]["lods"] = {{{"path", "level.glb"}}};
    b.addNode({{"name", "Body"}, {"mesh", mesh}});
    b.addNode({{"mesh", mesh}});

    FabricAction missing;
    // The file's own material has no name, so this action targets the "(default)" entry that the
    // loader appends.
    missing.materialNames = {"(default)"};
    missing.texture = (dir / "nothing-here.png").string();
    GLBOverrides overrides;
    overrides.fabrics = {missing};

    const LoadedScene s = loadGLB(b.write(dir / "w.glb"), std::nullopt, overrides);
    // The order follows the loader's steps: extensions, then material textures, then configurator
    // textures, then meshes. Moving a step changes this list even if the scene stays the same.
    EXPECT_EQ(s.warnings,
              (std::vector<std::string>{
                  "KHR_materials_volume_scatter is ignored (volumes absorb but do not scatter)",
                  "KHR_materials_pbrSpecularGlossiness (archived) is ignored; metallic-roughness values are used",
                  "progressive texture levels not found beside the file; the low-resolution base textures are used",
                  "TEXCOORD_3 is not supported; TEXCOORD_0 is used",
                  "image 1 could not be read: missing.png is missing",
                  "a configurator texture could not be read",
                  "progressive mesh levels not found beside the file; the simplified base meshes are used",
                  "non-triangle primitives (points / lines / strips) are skipped",
                  "sparse accessors are not supported; base values are used",
              }));
    // Two nodes share the mesh, and each contributes its sparse and its plain triangle primitive:
    // 2 x 2 = 4. The point primitives add nothing.
    EXPECT_EQ(s.prims.size(), 4u);
}

TEST(LoadGLB, LevelWithOtherPartCountWarnsAndUsesTheBaseMesh) {
    const auto dir = testFolder();
    GlbBuilder level;
    // One part against the base mesh's two, and it reaches x = 5, so using it by mistake would
    // show in the bounds.
    level.addMesh({level.primitive({0, 0, 0, 5, 0, 0, 0, 5, 0})});
    level.write(dir / "level.glb");

    GlbBuilder b;
    const int mesh = b.addMesh({b.primitive(kQuad, kQuadIndices), b.primitive(kQuad, kQuadIndices)});
    b.gltf["meshes"][size_t(mesh)]["extensions"]["NEEDLE_progressive"]["lods"] = {{{"path", "level.glb"}}};
    b.addNode({{"mesh", mesh}});
    b.addNode({{"mesh", mesh}});
    const LoadedScene s = loadGLB(b.write(dir / "m.glb"));
    EXPECT_EQ(s.warnings,
              std::vector<std::string>{
                  "a progressive mesh level has a different number of parts; the base mesh is used for it"});
    EXPECT_EQ(s.prims.size(), 4u);
    // The quad ends at x = 1; a value of 5 would mean that the mismatched level had been used.
    EXPECT_EQ(s.boundsMax.x, 1);
}

TEST(LoadGLB, ProgressiveMeshLevelReplacesTheBaseGeometry) {
    const auto dir = testFolder();
    GlbBuilder level;
    // The empty second primitive keeps the part count equal to the base mesh's, so the level is
    // accepted and the gap is filled for that part alone.
    level.addMesh({level.primitive({0, 0, 0, 5, 0, 0, 0, 5, 0}), json::object()});
    level.write(dir / "level.glb");

    GlbBuilder b;
    const int mesh = b.addMesh({b.primitive(kQuad, kQuadIndices), b.primitive(kQuad, kQuadIndices)});
    // The first level exists but cannot be parsed. The loader goes on to the next one without a
    // warning, because a usable level is found.
    b.gltf["meshes"][size_t(mesh)]["extensions"]["NEEDLE_progressive"]["lods"] = {{{"path", "broken.glb"}},
                                                                                  {{"path", "level.glb"}}};
    GlbBuilder::writeBytes(dir / "broken.glb", {1, 2, 3});
    b.addNode({{"mesh", mesh}});
    const LoadedScene s = loadGLB(b.write(dir / "m.glb"));
    EXPECT_TRUE(s.warnings.empty());
    ASSERT_EQ(s.prims.size(), 2u);
    EXPECT_EQ(s.prims[0].triangleCount, 1u) << "the level's geometry";
    EXPECT_EQ(s.prims[1].triangleCount, 2u) << "a level primitive without geometry falls back to the base";
    EXPECT_EQ(s.boundsMax.x, 5);
}

TEST(LoadGLB, FileErrorsPassThroughAndLoadsAreIndependent) {
    const auto dir = testFolder();
    EXPECT_THROW(loadGLB(dir / "none.glb"), FileError);
    GlbBuilder::writeBytes(dir / "short.glb", {'g', 'l', 'T', 'F'});
    // Four bytes are too few for a GLB header even though they spell the right magic. The message
    // names the file without its folder.
    EXPECT_EQ(loadError(dir / "short.glb"), "short.glb is not a .glb file");

    GlbBuilder b;
    b.addNode({{"mesh", b.addMesh({b.primitive(kQuad, kQuadIndices)})}});
    b.gltf["extensionsUsed"] = {"KHR_materials_volume_scatter"};
    const auto path = b.write(dir / "twice.glb");
    const LoadedScene first = loadGLB(path), second = loadGLB(path);
    EXPECT_EQ(first.positions, second.positions);
    EXPECT_EQ(first.warnings, second.warnings);
    // The record of warnings already given belongs to one load; if it outlived the first, the
    // second load would report none.
    EXPECT_EQ(second.warnings.size(), 1u);
}

TEST(LoadGLB, MalformedGeometryFailsTheLoad) {
    const auto dir = testFolder();
    struct Case {
        const char* what;
        std::function<void(GlbBuilder&, json&)> spoil;
    };
    // Each entry damages one primitive before it is copied into the mesh, so spoil has to run
    // ahead of addMesh.
    const Case cases[] = {
        {"index past the vertices",
         [](GlbBuilder& b, json& p) {
             p["indices"] = b.addIndices({0, 1, 9});
         }},
        {"uv count differs",
         [](GlbBuilder& b, json& p) {
             p["attributes"]["TEXCOORD_0"] = b.addFloats({0, 0}, "VEC2", 2);
         }},
        {"two-component colours",
         [](GlbBuilder& b, json& p) { p["attributes"]["COLOR_0"] = b.addFloats(std::vector<float>(8, 1), "VEC2", 2); }},
        {"positions of two components",
         [](GlbBuilder& b, json& p) {
             p["attributes"]["POSITION"] = b.addFloats({0, 0, 1, 0}, "VEC2", 2);
             // Two vertices remain, so leaving the quad's indices in place could trigger the index
             // error and hide the check on component count.
             p.erase("indices");
         }},
    };
    for (const Case& c : cases) {
        GlbBuilder b;
        json prim = b.primitive(kQuad, kQuadIndices);
        c.spoil(b, prim);
        b.addNode({{"mesh", b.addMesh({prim})}});
        EXPECT_THROW(loadGLB(b.write(dir / "bad.glb")), GLBError) << c.what;
    }
}

// A load whose caller stops waiting (the scene closed, the program quits) ends at its next step,
// however much is left of it, with LoadCancelled.
TEST(LoadGLB, ALoadStopsOnceItsCallerStopsWaiting) {
    // The load has to last longer than the 100 ms delay below, or it would finish before the flag
    // is set and throw nothing.
    const auto path = writeGridCopies(testFolder() / "large.glb", 1000, 100);
    for (const int afterMilliseconds : {-1, 100}) { // -1: stopped before the load starts
        std::atomic<bool> cancelled = afterMilliseconds < 0;
        std::thread stop([&] {
            if (afterMilliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(afterMilliseconds));
            cancelled = true;
        });
        // EXPECT_THROW carries on after a failure, so join is reached. Leaving the loop body with
        // a joinable thread would end the program, and the thread also writes to a flag that lives
        // in this scope.
        EXPECT_THROW(loadGLB(path, std::nullopt, {}, {}, &cancelled), LoadCancelled) << afterMilliseconds;
        stop.join();
    }
}
