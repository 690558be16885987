// The built-in shapes and stages: their counts, their geometry where it is easy to state, and their
// cached files as the GLB loader reads them back.
#include "ImportTestSupport.h"
#include "import/MeshPart.h"
#include "import/Primitive.h"
#include "modelreading/LoadGLB.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

using namespace kestrava;
namespace fs = std::filesystem;

namespace {

struct Expected {
    Primitive primitive;
    std::vector<std::string> nodes;
    size_t vertices, indices; // per part
};

const std::vector<Expected> kExpected = {
    {Primitive::box, {"Box"}, 24, 36},
    {Primitive::sphere, {"Sphere"}, 1617, 9216},
    {Primitive::cylinder, {"Cylinder"}, 198, 576},
    {Primitive::cone, {"Cone"}, 148, 432},
    {Primitive::plane, {"Plane"}, 4, 6},
    {Primitive::torus, {"Torus"}, 1625, 9216},
    {Primitive::cyclorama, {"Cyclorama Sweep"}, 54, 156},
    {Primitive::floor, {"Floor"}, 4, 6},
    {Primitive::roomCorner, {"Floor", "Back Wall", "Left Wall"}, 4, 6},
    {Primitive::boxRoom, {"Floor", "Ceiling", "Back Wall", "Front Wall", "Left Wall", "Right Wall"}, 4, 6},
};

void expectNear(float3 a, float3 b, float tolerance = 1e-6f) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

} // namespace

TEST(Primitive, CasesNamesAndLookup) {
    ASSERT_EQ(Primitive::allCases().size(), 10u);
    ASSERT_EQ(Primitive::shapes().size(), 6u);
    ASSERT_EQ(Primitive::stages().size(), 4u);
    const char* titles[] = {"Box",   "Sphere",    "Cylinder",       "Cone",        "Plane",
                            "Torus", "Cyclorama", "Floor Platform", "Room Corner", "Box Room"};
    for (size_t i = 0; i < 10; ++i) {
        const Primitive p = Primitive::allCases()[i];
        EXPECT_EQ(p.title(), titles[i]);
        EXPECT_EQ(p.isStage(), i >= 6);
        EXPECT_EQ(Primitive::fromId(p.id()), p);
        EXPECT_EQ(i < 6 ? Primitive::shapes()[i] : Primitive::stages()[i - 6], p);
    }
    EXPECT_EQ(Primitive(Primitive::roomCorner).id(), "roomCorner");
    EXPECT_EQ(Primitive(Primitive::boxRoom).icon(), "shippingbox");
    EXPECT_EQ(Primitive::fromId("box"), Primitive(Primitive::box));
    EXPECT_EQ(Primitive::fromId("Box"), std::nullopt);
}

TEST(Primitive, FilesHoldTheirCountsAndLoadBack) {
    const kestrava::importtest::PrivateHome home;
    for (const Expected& e : kExpected) {
        SCOPED_TRACE(std::string(e.primitive.title()));
        const fs::path file = e.primitive.file();
        EXPECT_EQ(file.filename(), std::string(e.primitive.title()) + ".glb");
        EXPECT_EQ(file.parent_path().filename(), "primitives-v1");
        EXPECT_EQ(file.parent_path().parent_path().filename(), "app.kestrava.studio");

        // Node names as written (the loader's own naming differs), counts as the loader reads them.
        const importtest::GLBParts glb = importtest::splitGLB(importtest::readBytes(file));
        const nlohmann::json& nodes = glb.document["nodes"];
        const LoadedScene scene = loadGLB(file);
        EXPECT_TRUE(scene.warnings.empty());
        ASSERT_EQ(scene.prims.size(), e.nodes.size());
        ASSERT_EQ(nodes.size(), e.nodes.size());
        for (size_t i = 0; i < e.nodes.size(); ++i) {
            EXPECT_EQ(nodes[i]["name"], e.nodes[i]);
            const uint32_t end = i + 1 < scene.prims.size() ? scene.prims[i + 1].vertexOffset : scene.vertexCount();
            EXPECT_EQ(end - scene.prims[i].vertexOffset, e.vertices);
            EXPECT_EQ(scene.prims[i].triangleCount * 3, e.indices);
        }
        EXPECT_EQ(scene.materialNames.at(0), e.primitive.isStage() ? "KestravaStage" : "Primitive");
    }
}

TEST(Primitive, FileIsWrittenOnceAndThenReused) {
    const kestrava::importtest::PrivateHome home;
    const fs::path file = Primitive(Primitive::torus).file();
    kestrava::importtest::writeText(file, "changed on disk");
    EXPECT_EQ(Primitive(Primitive::torus).file(), file);
    EXPECT_EQ(kestrava::importtest::readBytes(file).size(), std::string("changed on disk").size());
    // Only the file itself is in the folder: no temporary was left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);

    fs::remove_all(file.parent_path());
    EXPECT_GT(fs::file_size(Primitive(Primitive::torus).file()), 1000u) << "rebuilt when the cache was emptied";
}

TEST(MeshPart, GeneratorGeometry) {
    // Box: faces in order, corners at ±size/2.
    const MeshPart box = MeshPart::box("Box", {1, 2, 3});
    expectNear(box.positions[0], {0.5f, -1, 1.5f});
    expectNear(box.normals[4], {-1, 0, 0});
    EXPECT_EQ(std::vector<uint32_t>(box.indices.begin() + 6, box.indices.begin() + 12),
              (std::vector<uint32_t>{4, 5, 6, 4, 6, 7}));

    // Sphere: ring 0 is the top pole.
    const MeshPart sphere = MeshPart::sphere("Sphere", 0.5f, 48, 32);
    for (int j = 0; j <= 48; ++j) {
        expectNear(sphere.positions[j], {0, 0.5f, 0});
        expectNear(sphere.normals[j], {0, 1, 0});
        EXPECT_EQ(sphere.uvs[j].y, 0);
    }
    EXPECT_EQ(sphere.uvs[48].x, 1);

    // Cone: the side's normals lean up by (bottom − top) / height before normalising.
    const MeshPart cone = MeshPart::cylinder("Cone", 0, 0.5f, 1, 48);
    EXPECT_NEAR(cone.normals[0].y, 0.4472f, 1e-4f);
    expectNear(cone.positions[0], {0, 0.5f, 0});

    // Torus: upright in the XY plane.
    const MeshPart torus = MeshPart::torus("Torus", 0.5f, 0.2f, 24, 64);
    expectNear(torus.positions[0], {0.7f, 0, 0});
    expectNear(torus.normals[0], {1, 0, 0});

    // Cyclorama: floor to back wall, the top edge below v = 1.
    const MeshPart cyc = MeshPart::cyclorama("Cyclorama Sweep", 8, 6, 5, 2.2f, 24);
    float3 lo(1e9f), hi(-1e9f);
    for (float3 p : cyc.positions) lo = min(lo, p), hi = max(hi, p);
    expectNear(lo, {-4, 0, -3}, 1e-5f);
    expectNear(hi, {4, 5, 3}, 1e-5f);
    expectNear(cyc.normals.back(), {0, 0, 1});
    EXPECT_NEAR(cyc.uvs.back().y, 0.914f, 1e-3f);
}

TEST(MeshPart, QuadsFaceWhereTheRoomsNeedThem) {
    struct Case {
        float3 center, u, v, normal;
    };
    const Case cases[] = {
        {{0, 0, 0}, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}},  // plane and floors
        {{0, 6, 0}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}},  // ceiling
        {{0, 3, 5}, {-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}, // front wall
        {{-5, 3, 0}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}}, // left wall
        {{5, 3, 0}, {0, 0, 1}, {0, 1, 0}, {-1, 0, 0}},  // right wall
    };
    for (const Case& c : cases) {
        const MeshPart q = MeshPart::quad("Q", c.center, c.u, c.v, {10, 6});
        for (float3 n : q.normals) expectNear(n, c.normal);
        // The first triangle winds counter-clockwise seen from the normal's side.
        const float3 a = q.positions[q.indices[0]], b = q.positions[q.indices[1]], d = q.positions[q.indices[2]];
        EXPECT_GT(dot(cross(b - a, d - a), c.normal), 0);
    }
}
