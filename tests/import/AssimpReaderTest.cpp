// OBJ, STL and PLY before and around assimp: the triangles a file makes, counted against the budget
// before assimp reads it; the normals made for meshes without them, creased at 60° and as cheap for
// corners that share one position as for any other; and a conversion that stops when cancelled.
#include "ImportTestSupport.h"
#include "ModelReaders.h"
#include "import/ModelImport.h"
#include "kestrava/core/LibraryError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

using namespace kestrava;
using namespace kestrava::importing;
namespace fs = std::filesystem;

namespace {

std::string refusal(const std::function<void()>& run) {
    try {
        run();
    } catch (const LibraryError& e) {
        return e.message();
    }
    return "(no error)";
}

std::string binarySTL(uint32_t facets) {
    std::string bytes(80, ' ');
    bytes.append(reinterpret_cast<const char*>(&facets), 4);
    for (uint32_t i = 0; i < facets; ++i) {
        const float record[12] = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, float(i)};
        bytes.append(reinterpret_cast<const char*>(record), 48);
        bytes.append(2, '\0');
    }
    return bytes;
}

} // namespace

TEST(AssimpReader, EachFormatsTrianglesAreCountedAgainstTheBudgetFirst) {
    importtest::PrivateHome home;
    const fs::path folder = home.path() / "models";
    const std::string facet = " facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n   vertex 1 0 0\n   vertex 0 1 0\n"
                              "  endloop\n endfacet\n";
    const std::string ply = "ply\nformat ascii 1.0\nelement vertex 5\nproperty float x\nproperty float y\n"
                            "property float z\nelement face 2\nproperty list uchar int vertex_indices\nend_header\n"
                            "0 0 0\n1 0 0\n1 1 0\n0 1 0\n0.5 2 0\n5 0 1 2 4 3\n3 0 1 2\n";
    const struct {
        const char* name;
        std::string content;
        uint64_t triangles;
    } cases[] = {
        // A triangle, a quad and a pentagon (with a tab and a line end of a Windows file); comments,
        // groups and other words that begin with f are not faces.
        {"shapes.obj",
         "# f 1 2 3\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0.5 2 0\ng front\nf 1 2 3\nf\t1 2 3 4\r\n"
         "f 1 2 3 5 4\nfo 1 2 3\n",
         6},
        {"facets.stl", binarySTL(7), 7},
        {"text.stl", "solid t\n" + facet + facet + facet + "endsolid t\n", 3},
        {"faces.ply", ply, 4},
    };
    for (const auto& c : cases) {
        importtest::writeText(folder / c.name, c.content);
        EXPECT_EQ(refusal([&] { readWithAssimp(folder / c.name, c.triangles); }), "(no error)") << c.name;
        EXPECT_EQ(refusal([&] { readWithAssimp(folder / c.name, c.triangles - 1); }),
                  std::string(c.name) + " has more than " + std::to_string(c.triangles - 1) + " triangles.")
            << c.name;
    }
}

TEST(AssimpReader, NormalsCreaseAtSixtyDegrees) {
    // Two triangles folded along the edge from (0,0,0) to (1,0,0), every corner a vertex of its own.
    const auto folded = [](float degrees) {
        const float r = degrees * 3.1415925f / 180;
        return std::vector<float3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}, {0, -std::cos(r), std::sin(r)}};
    };
    const std::vector<uint32_t> two = {0, 1, 2, 3, 4, 5};
    const struct {
        float fold; // degrees between the two faces' normals
        bool shared;
    } cases[] = {{30, true}, {59, true}, {61, false}, {90, false}};
    for (const auto& c : cases) {
        const std::vector<float3> n = smoothNormals(folded(c.fold), two, 0.5f);
        ASSERT_EQ(n.size(), 6u);
        // The edge's corners: one direction for both faces, or each face's own.
        EXPECT_EQ(n[0] == n[4], c.shared) << c.fold;
        EXPECT_EQ(n[1] == n[3], c.shared) << c.fold;
        EXPECT_EQ(n[2], float3(0, 0, 1)) << c.fold; // a corner no other face shares
        for (const float3& v : n) EXPECT_NEAR(length(v), 1, 1e-5f) << c.fold;
    }
    // A face without area has no direction.
    EXPECT_EQ(smoothNormals(std::vector<float3>{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, std::vector<uint32_t>{0, 1, 2}, 0.5f),
              std::vector<float3>(3, float3(0, 0, 0)));
}

TEST(AssimpReader, CornersSharingOnePositionCostNoMoreThanOthers) {
    // 300,000 copies of one triangle, the shape of a file that took minutes when every corner at a
    // position was compared with every other: each corner keeps the face's direction.
    importtest::PrivateHome home;
    std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    for (int i = 0; i < 300000; ++i) obj += "f 1 2 3\n";
    importtest::writeText(home.path() / "models" / "same.obj", obj);
    const SourceModel model = readWithAssimp(home.path() / "models" / "same.obj", 300000);
    ASSERT_EQ(model.meshes.size(), 1u);
    const SourceMesh& mesh = model.meshes[0];
    EXPECT_EQ(mesh.positions.size(), 9u); // joined once they have their normals
    EXPECT_EQ(mesh.normals, std::vector<float>({0, 0, 1, 0, 0, 1, 0, 0, 1}));
    EXPECT_EQ(mesh.submeshes[0].indices.size(), 900000u);
}

// An "mtllib" line may name several material libraries; a name may hold spaces, so a line that
// names an existing file whole is read as that one name. Where none of a line's libraries can be
// read, assimp reads the one named after the model in their place, and the note names it.
TEST(AssimpReader, EveryMaterialLibraryAnOBJNamesIsReadOrNamedInANote) {
    importtest::PrivateHome home;
    const fs::path outside = home.path() / "blue.mtl";
    importtest::writeText(outside, "newmtl Blue\nKd 0 0 1\n");
    const std::string red = "newmtl Red\nKd 1 0 0\n";
    const std::string faces = "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl Red\nf 1 2 3\nusemtl Blue\nf 1 3 2\n"
                              "usemtl Green\nf 2 1 3\n";
    const float3 grey{0.6f, 0.6f, 0.6f}; // a material no library read defines, as assimp makes it
    const struct {
        const char* what;
        std::string libraryLines;
        std::vector<std::pair<std::string, std::string>> files; // name in the model's folder, text
        std::map<std::string, float3> colours;                  // of the materials the faces use
        std::vector<std::string> notes;
    } rows[] = {
        {"two libraries on one line, and one whose name holds a space",
         "mtllib red.mtl blue.mtl\nmtllib green paint.mtl\n",
         {{"red.mtl", red}, {"blue.mtl", "newmtl Blue\nKd 0 0 1\n"}, {"green paint.mtl", "newmtl Green\nKd 0 1 0\n"}},
         {{"Red", {1, 0, 0}}, {"Blue", {0, 0, 1}}, {"Green", {0, 1, 0}}},
         {}},
        {"one of two libraries missing",
         "mtllib red.mtl gone.mtl\n",
         {{"red.mtl", red}},
         {{"Red", {1, 0, 0}}, {"Blue", grey}, {"Green", grey}},
         {"box.obj: the material library gone.mtl is missing, so it was left out."}},
        {"a missing library, with the library named after the model beside it",
         "mtllib gone.mtl\n",
         {{"box.mtl", red}},
         {{"Red", {1, 0, 0}}, {"Blue", grey}, {"Green", grey}},
         {"box.obj: the material library gone.mtl is missing, so box.mtl was used in its place."}},
        {"no library of a line readable, with the library named after the model beside it",
         "mtllib gone.mtl ../blue.mtl\n",
         {{"box.mtl", red}},
         {{"Red", {1, 0, 0}}, {"Blue", grey}, {"Green", grey}},
         {"box.obj: the material library gone.mtl is missing, so box.mtl was used in its place.",
          "box.obj: the material library ../blue.mtl lies outside its folder, so box.mtl was used in its place."}},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.what);
        const fs::path folder = home.path() / ("row " + std::to_string(i + 1));
        importtest::writeText(folder / "box.obj", row.libraryLines + faces);
        for (const auto& [name, text] : row.files) importtest::writeText(folder / name, text);
        const SourceModel model = readWithAssimp(folder / "box.obj", 3);
        std::map<std::string, float3> colours;
        for (const SourceMaterial& m : model.materials)
            if (m.name == "Red" || m.name == "Blue" || m.name == "Green")
                colours[m.name] = {m.baseColor.value.x, m.baseColor.value.y, m.baseColor.value.z};
        EXPECT_EQ(colours, row.colours);
        EXPECT_EQ(model.notes, row.notes);
    }
}

TEST(AssimpReader, ACancelledConversionStopsAndWritesNothing) {
    importtest::PrivateHome home;
    const fs::path obj = home.path() / "models" / "tri.obj";
    importtest::writeText(obj, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    std::atomic<bool> cancelled{true};
    EXPECT_EQ(refusal([&] { ModelImport::glb(obj, &cancelled); }), "The import was cancelled.");
    for (const auto& entry : fs::recursive_directory_iterator(home.path()))
        EXPECT_NE(entry.path().extension(), ".glb") << entry.path();
    cancelled = false;
    EXPECT_TRUE(fs::exists(ModelImport::glb(obj, &cancelled).glb));
}
