// Small files whose element counts are not backed by bytes: each must be refused with a GLBError at
// once, not answered by reserving memory for the count, and a tightly packed stride of 0 must read
// the elements as stored. Draco streams that keep the decoder busy for half a minute are stopped,
// within what their own bytes state whatever their accessors declare.
#include "GlbBuilder.h"

#include "modelreading/LoadGLB.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace kestrava::test {
namespace {

// One triangle whose POSITION accessor takes `accessor` (merged over a VEC3 float accessor on a
// 36-byte view) and whose view takes `view`.
std::filesystem::path triangleFile(const std::filesystem::path& path, const json& accessor, const json& view) {
    GlbBuilder b;
    const int mesh = b.addMesh({b.primitive({0, 0, 0, 1, 0, 0, 0, 1, 0})});
    b.gltf["accessors"][0].update(accessor);
    b.gltf["bufferViews"][0].update(view);
    b.addNode({{"mesh", mesh}});
    return b.write(path);
}

TEST(FuzzRegression, CountsWithoutBytesAreRefused) {
    constexpr uint64_t kHuge = uint64_t(1) << 40;
    const struct {
        const char* name;
        json accessor;
        json view;
    } cases[] = {
        {"stride0", {{"count", kHuge}}, {{"byteStride", 0}}},
        {"noView", {{"count", kHuge}, {"bufferView", nullptr}}, json::object()},
        {"noViewMat4", {{"count", uint64_t(1) << 21}, {"bufferView", nullptr}, {"type", "MAT4"}}, json::object()},
    };
    const auto dir = testFolder();
    for (const auto& c : cases) {
        const auto path = triangleFile(dir / (std::string(c.name) + ".glb"), c.accessor, c.view);
        EXPECT_THROW(loadGLB(path), GLBError) << c.name;
    }
}

TEST(FuzzRegression, StrideZeroReadsPackedElements) {
    const LoadedScene s = loadGLB(triangleFile(testFolder() / "packed.glb", json::object(), {{"byteStride", 0}}));
    EXPECT_EQ(s.positions, (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0}));
}

std::vector<uint8_t> fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The milk truck, whose bufferView 4 holds the Draco stream of a primitive whose accessors declare
// 2,378 vertices and 1,744 triangles; the two slow streams' headers declare as many triangles.
GlbBuilder milkTruck() {
    const auto truck = fileBytes(std::filesystem::path(KESTRAVA_ASSETS_DIR) / "models" / "CesiumMilkTruck-Draco.glb");
    uint32_t jsonLength = 0, binLength = 0;
    std::memcpy(&jsonLength, truck.data() + 12, 4);
    std::memcpy(&binLength, truck.data() + 20 + jsonLength, 4);
    GlbBuilder b;
    b.gltf = json::parse(truck.begin() + 20, truck.begin() + 20 + jsonLength);
    b.bin.assign(truck.begin() + 28 + jsonLength, truck.begin() + 28 + jsonLength + binLength);
    return b;
}

// The truck with `stream` in place of the stream of bufferView 4.
std::filesystem::path truckWithDracoStream(const std::filesystem::path& path, const std::vector<uint8_t>& stream) {
    GlbBuilder b = milkTruck();
    const int view = b.addView(stream.data(), stream.size());
    b.gltf["bufferViews"][4] = b.gltf["bufferViews"][view];
    b.gltf["buffers"][0]["byteLength"] = b.bin.size();
    return b.write(path);
}

TEST(FuzzRegression, SlowDracoStreamsFailWithTheDecodeSentence) {
    const auto dir = testFolder();
    for (const char* name : {"draco-slow-1.drc", "draco-slow-2.drc"}) {
        const auto stream = fileBytes(std::filesystem::path(KESTRAVA_ASSETS_DIR) / "hostile" / name);
        ASSERT_FALSE(stream.empty()) << name;
        const auto file = truckWithDracoStream(dir / (std::string(name) + ".glb"), stream);
        try {
            loadGLB(file);
            ADD_FAILURE() << name << " loaded";
        } catch (const GLBError& e) {
            EXPECT_NE(std::string(e.what()).find("a Draco-compressed mesh could not be decoded: it took more than"),
                      std::string::npos)
                << name << ": " << e.what();
        }
    }
    // The truck's own stream, moved the same way, loads.
    const GlbBuilder truck = milkTruck();
    const json& view = truck.gltf["bufferViews"][4];
    const auto start = truck.bin.begin() + view["byteOffset"].get<ptrdiff_t>();
    const std::vector<uint8_t> own(start, start + view["byteLength"].get<ptrdiff_t>());
    const LoadedScene moved = loadGLB(truckWithDracoStream(dir / "own.glb", own));
    const auto original = std::filesystem::path(KESTRAVA_ASSETS_DIR) / "models" / "CesiumMilkTruck-Draco.glb";
    EXPECT_EQ(moved.positions, loadGLB(original).positions);
}

// A slow stream of 7 KB (its header states 1,744 triangles) in GLBs whose accessors declare far more:
// the decode is allowed for what the header states, and the refusal names the file, the mesh and
// the allowance.
TEST(FuzzRegression, DeclaredCountsDoNotRaiseTheDracoAllowance) {
    const char* files[] = {
        "draco-slow-1-million-vertices.glb",  // 1 million vertices, 6 million indices
        "draco-slow-19-million-vertices.glb", // 19 million vertices
        "draco-slow-four-primitives.glb",     // four primitives over the stream, as the first
    };
    const std::string allowed = "a Draco-compressed mesh could not be decoded: it took more than the ";
    for (const char* name : files) {
        try {
            loadGLB(std::filesystem::path(KESTRAVA_ASSETS_DIR) / "hostile" / name);
            ADD_FAILURE() << name << " loaded";
        } catch (const GLBError& e) {
            const std::string text = e.what();
            EXPECT_EQ(text.rfind(std::string(name) + ", mesh \"Body\": " + allowed, 0), 0u) << text;
            const size_t at = text.find(allowed);
            ASSERT_NE(at, std::string::npos) << text;
            EXPECT_LT(std::strtod(text.c_str() + at + allowed.size(), nullptr), 0.5) << text;
            EXPECT_NE(text.find("allowed for 5232 vertices and 1744 triangles"), std::string::npos) << text;
        }
    }
}

// A 20 × 20 grid with texture coordinates (Draco ids 0 and 1; 400 points, 722 triangles), encoded
// with the texture coordinates predicted from the positions: the stream codes which way each
// prediction turns as a count (the 32-bit integer at byte 1529, 398 here) and as many bits, and the
// decoder reads as many bits as the count states, whatever the stream holds, a few nanoseconds
// each. Raised, the count makes this stream of 1.5 KB as slow as a test needs, and it still decodes
// to the grid.
std::vector<uint8_t> slowGrid(uint32_t orientations) {
    std::vector<uint8_t> stream =
        fileBytes(std::filesystem::path(KESTRAVA_ASSETS_DIR) / "hostile" / "draco-grid-20x20.drc");
    uint32_t count = 0;
    if (stream.size() >= 1533) std::memcpy(&count, stream.data() + 1529, 4);
    EXPECT_EQ(count, 398u);
    if (count == 398) std::memcpy(stream.data() + 1529, &orientations, 4);
    return stream;
}

// Draco primitive maps over the slow grid, whose decode takes about 90 ms of processor time here. A
// file is allowed a quarter second and each stream a little more for so small a grid: each stream
// decodes once for every map that shares it, and many streams together go past the file's
// allowance that each alone keeps within.
TEST(FuzzRegression, EachDracoStreamDecodesOnceWithinOneAllowanceForTheFile) {
    const std::vector<uint8_t> stream = slowGrid(24'000'000);
    const json grid = {{"POSITION", 0}, {"TEXCOORD_0", 1}};
    std::vector<json> lacking = {grid};
    for (int p = 1; p < 30; ++p) lacking.push_back({{"POSITION", 100 + p}, {"TEXCOORD_0", 1}});
    const std::vector<json> fourMaps = {{{"POSITION", 0}},
                                        {{"POSITION", 0}, {"TEXCOORD_0", 1}},
                                        {{"POSITION", 0}, {"TEXCOORD_1", 1}},
                                        {{"POSITION", 0}, {"TEXCOORD_0", 1}, {"TEXCOORD_1", 1}}};
    const struct {
        const char* name;
        std::vector<json> maps; // the Draco ids each primitive of a mesh names
        int meshes;             // each with a stream of its own
        size_t placed;          // primitives placed; none when the file is refused
        std::string said;       // the one warning, or a part of the refusal
    } cases[] = {
        {"thirty primitives over a stream, all but one naming positions it lacks", lacking, 1, 1,
         "maps.glb, mesh \"Parts\": a Draco-compressed primitive is left out: its stream has no positions under "
         "the id it names"},
        {"four attribute maps over a stream", fourMaps, 1, 4, ""},
        {"a mesh with a stream of its own", {grid}, 1, 1, ""},
        {"forty meshes, each with a stream of its own",
         {grid},
         40,
         0,
         "a Draco-compressed mesh could not be decoded: with the file's other Draco-compressed meshes it took more "
         "than the "},
    };
    for (const auto& c : cases) {
        GlbBuilder b;
        const int vertices = b.addAccessor(0, 400, "VEC3", 5126);
        const int indices = b.addAccessor(0, 3 * 722, "SCALAR", 5125);
        for (const int a : {vertices, indices}) b.gltf["accessors"][a].erase("bufferView");
        for (int m = 0; m < c.meshes; ++m) {
            const int view = b.addView(stream.data(), stream.size());
            std::vector<json> primitives;
            for (const json& ids : c.maps) {
                json attributes = json::object();
                for (const auto& [name, id] : ids.items()) attributes[name] = vertices;
                primitives.push_back(
                    {{"attributes", attributes},
                     {"indices", indices},
                     {"extensions", {{"KHR_draco_mesh_compression", {{"bufferView", view}, {"attributes", ids}}}}}});
            }
            b.addMesh(primitives);
            b.gltf["meshes"][m]["name"] = "Parts";
            b.addNode({{"mesh", m}});
        }
        b.gltf["buffers"] = {{{"byteLength", b.bin.size()}}};
        const auto file = b.write(testFolder() / "maps.glb");
        try {
            const LoadedScene scene = loadGLB(file);
            EXPECT_EQ(scene.prims.size(), c.placed) << c.name;
            EXPECT_EQ(scene.warnings, c.said.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.said})
                << c.name;
            if (c.maps == fourMaps) {
                // Each primitive has the coordinates its own map names: the second's first set is the
                // third's second.
                ASSERT_EQ(scene.uv1.size(), 4u * 400 * 2) << c.name;
                const auto second = scene.uv0.begin() + 400 * 2, third = scene.uv1.begin() + 2 * 400 * 2;
                EXPECT_TRUE(std::equal(second, second + 400 * 2, third)) << c.name;
                EXPECT_NE(scene.uv0[400 * 2 + 2], scene.uv0[2]) << c.name; // the first has none to take
            }
        } catch (const GLBError& e) {
            EXPECT_EQ(c.placed, 0u) << c.name << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

// The milk truck's four Draco streams (positions, normals and texture coordinates under ids 0 to
// 2), with the vertices and triangles each decodes to, as its accessors declare.
struct TruckStream {
    std::vector<uint8_t> bytes;
    uint64_t vertices = 0;
    uint64_t triangles = 0;
};

std::vector<TruckStream> truckStreams() {
    const GlbBuilder truck = milkTruck();
    std::vector<TruckStream> streams;
    for (const json& mesh : truck.gltf["meshes"])
        for (const json& primitive : mesh["primitives"]) {
            const json& view = truck.gltf["bufferViews"][primitive["extensions"]["KHR_draco_mesh_compression"]
                                                                  ["bufferView"].get<size_t>()];
            const auto start = truck.bin.begin() + view["byteOffset"].get<ptrdiff_t>();
            const auto count = [&](const json& accessor) {
                return truck.gltf["accessors"][accessor.get<size_t>()]["count"].get<uint64_t>();
            };
            streams.push_back({{start, start + view["byteLength"].get<ptrdiff_t>()},
                               count(primitive["attributes"]["POSITION"]),
                               count(primitive["indices"]) / 3});
        }
    return streams;
}

// Twelve meshes ("Part 1" to "Part 12"), each over a copy of one of the truck's streams in turn,
// decoded side by side: each mesh gets its own stream's mesh. A file's accessors state what its
// streams decode to, and an honest encoder states it exactly; a stream holding less than half of
// what its file states was allowed processor time and memory it was not owed (the file above
// stated as many vertices as the stream's header allows, three a triangle), and the file is refused,
// naming the mesh.
TEST(FuzzRegression, DracoStreamsDecodeSideBySideAndOneHoldingFarLessThanItsFileStatesIsRefused) {
    const std::vector<TruckStream> truck = truckStreams();
    ASSERT_EQ(truck.size(), 4u);
    constexpr size_t kMeshes = 12, kOverstated = 9; // "Part 10", over the truck's body: 2378 vertices
    const struct {
        const char* name;
        uint64_t overstated; // the vertices the accessors of Part 10 declare
        std::string refusal;
    } cases[] = {
        {"every mesh as its stream holds", 2378, ""},
        {"Part 10 stating half as many vertices again", 2378 * 3 / 2, ""},
        {"Part 10 stating three vertices a triangle", 3 * 1744,
         "parts.glb, mesh \"Part 10\": a Draco-compressed mesh could not be decoded: its stream holds 2378 vertices "
         "and 1744 triangles, far fewer than the 5232 vertices and 1744 triangles the file states for it"},
    };
    for (const auto& c : cases) {
        GlbBuilder b;
        for (size_t m = 0; m < kMeshes; ++m) {
            const TruckStream& stream = truck[m % truck.size()];
            const uint64_t vertices = m == kOverstated ? c.overstated : stream.vertices;
            const int positions = b.addAccessor(0, vertices, "VEC3", 5126);
            const int normals = b.addAccessor(0, vertices, "VEC3", 5126);
            const int uvs = b.addAccessor(0, vertices, "VEC2", 5126);
            const int indices = b.addAccessor(0, 3 * stream.triangles, "SCALAR", 5125);
            for (const int a : {positions, normals, uvs, indices}) b.gltf["accessors"][a].erase("bufferView");
            const int view = b.addView(stream.bytes.data(), stream.bytes.size());
            const json ids = {{"POSITION", 0}, {"NORMAL", 1}, {"TEXCOORD_0", 2}};
            const json draco = {{"bufferView", view}, {"attributes", ids}};
            b.addMesh({{{"attributes", {{"POSITION", positions}, {"NORMAL", normals}, {"TEXCOORD_0", uvs}}},
                        {"indices", indices},
                        {"extensions", {{"KHR_draco_mesh_compression", draco}}}}});
            b.gltf["meshes"][m]["name"] = "Part " + std::to_string(m + 1);
            b.addNode({{"mesh", m}});
        }
        b.gltf["buffers"] = {{{"byteLength", b.bin.size()}}};
        const auto file = b.write(testFolder() / "parts.glb");
        try {
            const LoadedScene scene = loadGLB(file);
            EXPECT_EQ(c.refusal, "") << c.name;
            ASSERT_EQ(scene.prims.size(), kMeshes) << c.name;
            // Each part is its own stream's mesh, the same as the part four before it.
            for (size_t m = 0; m < kMeshes; ++m) {
                const GPUPrim& prim = scene.prims[m];
                const TruckStream& stream = truck[m % truck.size()];
                EXPECT_EQ(prim.triangleCount, stream.triangles) << c.name << ", part " << m + 1;
                const size_t end = m + 1 < kMeshes ? scene.prims[m + 1].vertexOffset : scene.vertexCount();
                ASSERT_EQ(end - prim.vertexOffset, stream.vertices) << c.name << ", part " << m + 1;
                if (m < truck.size()) continue;
                const auto at = [&](size_t part) {
                    return scene.positions.begin() + 3 * scene.prims[part].vertexOffset;
                };
                EXPECT_TRUE(std::equal(at(m), at(m) + 3 * stream.vertices, at(m - truck.size())))
                    << c.name << ", part " << m + 1;
            }
        } catch (const GLBError& e) {
            EXPECT_EQ(e.what(), c.refusal) << c.name;
        }
    }
}

} // namespace
} // namespace kestrava::test
