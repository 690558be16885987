// Files that would cost more than the budgets allow are refused before the memory is taken, with
// an error that says which budget; geometry that cannot be drawn is dropped with a warning.
#include "GlbBuilder.h"
#include "kestrava/core/FileError.h"
#include "modelreading/LoadGLB.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sys/stat.h>

using namespace kestrava;
using namespace kestrava::test;

namespace {

// One quad mesh (4 vertices, 2 triangles) placed by `instances` nodes, each a root of the scene.
std::filesystem::path instancedQuads(const std::filesystem::path& path, int instances) {
    GlbBuilder b;
    const int mesh = b.addMesh({b.primitive({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 3})});
    json roots = json::array();
    for (int i = 0; i < instances; ++i) roots.push_back(b.addNode({{"mesh", mesh}, {"translation", {i, 0, 0}}}));
    b.gltf["scenes"] = {{{"nodes", roots}}};
    return b.write(path);
}

std::string messageOf(const std::function<void()>& load) {
    try {
        load();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(Budgets, AThousandInstancesArePlacedOrRefusedByTheSceneBudgets) {
    const auto file = instancedQuads(testFolder() / "instances.glb", 1000);
    EXPECT_EQ(loadGLB(file).vertexCount(), 4000u) << "within the default budgets";

    struct Case {
        Budgets budgets;
        const char* message;
    };
    Budgets fewVertices, fewTriangles;
    fewVertices.vertices = 3999;
    fewTriangles.triangles = 1999;
    for (const Case& c :
         {Case{fewVertices, "instances.glb has more than 3999 vertices once every copy of its meshes is "
                            "placed"},
          Case{fewTriangles, "instances.glb has more than 1999 triangles once every copy of its "
                             "meshes is placed"}}) {
        EXPECT_EQ(messageOf([&] { loadGLB(file, std::nullopt, {}, c.budgets); }), c.message);
        EXPECT_THROW(loadGLB(file, std::nullopt, {}, c.budgets), GLBError);
    }
}

TEST(Budgets, OnlyRegularFilesWithinTheFileBudgetAreRead) {
    const auto dir = testFolder();
    const auto glb = instancedQuads(dir / "small.glb", 1);
    Budgets tiny;
    tiny.fileBytes = 64;
    ASSERT_EQ(::mkfifo((dir / "pipe.glb").c_str(), 0600), 0);

    struct Case {
        std::filesystem::path path;
        Budgets budgets;
        std::string message;
    };
    for (const Case& c : {Case{glb, tiny, glb.string() + " is larger than 1 MB"},
                          Case{dir / "pipe.glb", {}, (dir / "pipe.glb").string() + " is not a regular file"},
                          Case{"/dev/zero", {}, "/dev/zero is not a regular file"},
                          Case{dir, {}, dir.string() + " is not a regular file"}}) {
        EXPECT_THROW(loadGLB(c.path, std::nullopt, {}, c.budgets), FileError) << c.path;
        EXPECT_EQ(messageOf([&] { loadGLB(c.path, std::nullopt, {}, c.budgets); }), c.message);
    }
}

TEST(Budgets, ADracoMeshDeclaredPastTheBudgetIsRefusedBeforeDecoding) {
    GlbBuilder b;
    const std::vector<uint8_t> stream(64, 0xAB); // never decoded
    const int view = b.addView(stream.data(), stream.size());
    const int positions = b.addAccessor(-1, 50'000'000, "VEC3", 5126);
    b.gltf["accessors"][size_t(positions)].erase("bufferView");
    b.addMesh({{{"attributes", {{"POSITION", positions}}},
                {"extensions",
                 {{"KHR_draco_mesh_compression", {{"bufferView", view}, {"attributes", {{"POSITION", 0}}}}}}}}});
    b.addNode({{"mesh", 0}});
    const auto file = b.write(testFolder() / "draco.glb");
    EXPECT_EQ(messageOf([&] { loadGLB(file); }),
              "a Draco-compressed mesh is larger than the scene's budget of 20000000 vertices and 20000000 triangles");
}

// What a file declares (JSON text, nodes, roots, materials, images over shared bytes, accessor
// counts) is weighed before the loader spends memory or time on it.
TEST(Budgets, WhatAFileDeclaresIsRefusedPastItsBudgetBeforeItCosts) {
    const auto dir = testFolder();
    struct Case {
        const char* name;
        std::function<void(GlbBuilder&)> build;
        std::function<void(Budgets&)> budget;
        std::string message;
        std::string withDefaultBudgets = ""; // how the load ends without the tightened budget
    };
    auto quadNode = [](GlbBuilder& b) { return b.addNode({{"mesh", b.addMesh({b.primitive(kQuad, kQuadIndices)})}}); };
    const std::vector<uint8_t> image(600'000, 7);
    const Case cases[] = {
        {"jsonBytes",
         [&](GlbBuilder& b) {
             quadNode(b);
             b.gltf["extras"] = std::string(1'200'000, 'x');
         },
         [](Budgets& g) { g.jsonBytes = 1 << 20; }, "jsonBytes.glb has more than 1 MB of glTF JSON"},
        {"jsonValues",
         [&](GlbBuilder& b) {
             quadNode(b);
             b.gltf["extras"] = std::vector<int>(2000, 0);
         },
         [](Budgets& g) { g.jsonValues = 1000; }, "jsonValues.glb has more than 1000 values in its glTF JSON"},
        {"nodes",
         [&](GlbBuilder& b) {
             quadNode(b);
             for (int i = 0; i < 10; ++i) b.addNode(json::object());
         },
         [](Budgets& g) { g.nodes = 10; }, "nodes.glb has more than 10 nodes"},
        // Two nodes listed six times over as the scene's roots.
        {"placedNodes",
         [&](GlbBuilder& b) {
             const int leaf = quadNode(b);
             const int parent = b.addNode({{"children", {leaf}}});
             b.gltf["scenes"] = {{{"nodes", std::vector<int>(6, parent)}}};
         },
         [](Budgets& g) { g.nodes = 10; },
         "placedNodes.glb has more than 10 nodes once every copy of its nodes is placed"},
        {"materials",
         [&](GlbBuilder& b) {
             quadNode(b);
             for (int i = 0; i < 3; ++i) b.addMaterial(json::object());
         },
         [](Budgets& g) { g.materials = 2; }, "materials.glb has more than 2 materials"},
        // Two images over the same bytes are two copies of them.
        {"imageFiles",
         [&](GlbBuilder& b) {
             const int view = b.addView(image.data(), image.size());
             b.gltf["images"] = {{{"bufferView", view}}, {{"bufferView", view}}};
             b.gltf["textures"] = {{{"source", 0}}, {{"source", 1}}};
             b.addMaterial(
                 {{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}, {"normalTexture", {{"index", 1}}}});
             quadNode(b);
         },
         [](Budgets& g) { g.textureBytes = 1 << 20; }, "imageFiles.glb has more than 1 MB of images"},
        // Refused before its values are read: they would reach past the binary chunk.
        {"declaredVertices",
         [&](GlbBuilder& b) {
             quadNode(b);
             b.gltf["accessors"][0]["count"] = 1000;
         },
         [](Budgets& g) { g.vertices = 100; },
         "a mesh is larger than the scene's budget of 100 vertices and 20000000 triangles",
         "accessor 0 reaches past the end of the binary data"},
    };
    for (const Case& c : cases) {
        GlbBuilder b;
        c.build(b);
        const auto file = b.write(dir / (std::string(c.name) + ".glb"));
        Budgets budgets;
        c.budget(budgets);
        EXPECT_EQ(messageOf([&] { loadGLB(file, std::nullopt, {}, budgets); }), c.message) << c.name;
        EXPECT_EQ(messageOf([&] { loadGLB(file); }), c.withDefaultBudgets) << c.name;
    }
}

TEST(Budgets, TrianglesThatAreNotFiniteAreSkippedWithAWarning) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<float> positions; // two triangles, vertices 0–2 and 3–5
        float scale;
        size_t triangles; // 0: the load is refused
    };
    const std::vector<float> fine = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    std::vector<float> oneNaN = fine;
    oneNaN.insert(oneNaN.end(), {nan, 0, 0, 1, 0, 0, 0, 1, 0});
    // Positions of 1e10 scaled by 1e30 overflow to infinity once placed.
    const std::vector<float> far = {0, 0, 0, 1e10f, 0, 0, 0, 1e10f, 0};
    std::vector<float> twoFar = far;
    twoFar.insert(twoFar.end(), far.begin(), far.end());
    for (const Case& c : {Case{"oneNaN", oneNaN, 1, 1}, Case{"allNaN", std::vector<float>(18, nan), 1, 0},
                          Case{"overflowOncePlaced", twoFar, 1e30f, 0}}) {
        GlbBuilder b;
        b.addMesh({b.primitive(c.positions, {0, 1, 2, 3, 4, 5})});
        b.addNode({{"mesh", 0}, {"scale", {c.scale, c.scale, c.scale}}});
        const auto file = b.write(testFolder() / (std::string(c.name) + ".glb"));
        if (c.triangles == 0) {
            EXPECT_EQ(messageOf([&] { loadGLB(file); }), "no triangle meshes in the file") << c.name;
            continue;
        }
        const LoadedScene scene = loadGLB(file);
        EXPECT_EQ(scene.indices.size(), 3 * c.triangles) << c.name;
        EXPECT_TRUE(std::isfinite(scene.boundsMin.x) && std::isfinite(scene.boundsMax.x)) << c.name;
        EXPECT_EQ(scene.warnings,
                  std::vector<std::string>{
                      "triangles whose positions are not finite numbers (NaN, or too large once placed) are skipped"})
            << c.name;
    }
}

// What is placed counts against the scene's budgets before it is transformed, every instance of
// every primitive, whether it can be drawn or is dropped: dropped geometry costs the reading and
// the transforming all the same.
TEST(Budgets, EveryPlacedInstanceCountsDrawnOrDropped) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<float> positions; // one triangle
        float scale;
        std::function<void(Budgets&)> budget;
        std::string message;
    };
    const std::vector<float> nanTriangle = {nan, 0, 0, 1, 0, 0, 0, 1, 0};
    // Positions of 1e10 scaled by 1e30 overflow once placed.
    const std::vector<float> farTriangle = {0, 0, 0, 1e10f, 0, 0, 0, 1e10f, 0};
    const Case cases[] = {
        {"nanVertices", nanTriangle, 1, [](Budgets& g) { g.vertices = 100; },
         "nanVertices.glb has more than 100 vertices once every copy of its meshes is placed"},
        {"nanTriangles", nanTriangle, 1, [](Budgets& g) { g.triangles = 40; },
         "nanTriangles.glb has more than 40 triangles once every copy of its meshes is placed"},
        {"overflowOncePlaced", farTriangle, 1e30f, [](Budgets& g) { g.vertices = 100; },
         "overflowOncePlaced.glb has more than 100 vertices once every copy of its meshes is placed"},
    };
    for (const Case& c : cases) {
        // The dropped triangle's mesh placed 50 times beside a visible triangle.
        GlbBuilder b;
        const int dropped = b.addMesh({b.primitive(c.positions)});
        const int visible = b.addMesh({b.primitive({0, 0, 0, 1, 0, 0, 0, 1, 0})});
        json roots = json::array();
        for (int i = 0; i < 50; ++i)
            roots.push_back(b.addNode({{"mesh", dropped}, {"scale", {c.scale, c.scale, c.scale}}}));
        roots.push_back(b.addNode({{"mesh", visible}}));
        b.gltf["scenes"] = {{{"nodes", roots}}};
        const auto file = b.write(testFolder() / (std::string(c.name) + ".glb"));
        Budgets budgets;
        c.budget(budgets);
        EXPECT_EQ(messageOf([&] { loadGLB(file, std::nullopt, {}, budgets); }), c.message) << c.name;
        EXPECT_EQ(loadGLB(file).indices.size(), 3u) << c.name << ": within the default budgets";
    }
}

// The scene's materials are counted whatever adds them: the file's own and those of its part
// copies, each copy counted.
TEST(Budgets, MaterialsOfPartCopiesCountAgainstTheBudget) {
    const auto dir = testFolder();
    GlbBuilder part;
    for (const char* name : {"Brass", "Steel"}) part.addMaterial({{"name", name}});
    part.addNode({{"mesh", part.addMesh({part.primitive(kQuad, kQuadIndices, 0)})}});
    const std::string knob = part.write(dir / "knob.glb").string();
    GlbBuilder product;
    product.addNode({{"mesh", product.addMesh({product.primitive(kQuad, kQuadIndices)})}});
    const auto door = product.write(dir / "door.glb");

    GLBOverrides overrides;
    for (float x : {1.0f, 2.0f, 3.0f}) overrides.partCopies.push_back({knob, float4x4::translation({x, 0, 0}), {}});
    Budgets budgets;
    budgets.materials = 10; // the door's default material and three copies of the knob's three
    EXPECT_EQ(loadGLB(door, std::nullopt, overrides, budgets).materials.size(), 10u);
    budgets.materials = 9;
    EXPECT_EQ(messageOf([&] { loadGLB(door, std::nullopt, overrides, budgets); }),
              "door.glb has more than 9 materials");
}
