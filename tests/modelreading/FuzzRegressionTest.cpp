// Small files whose element counts are not backed by bytes: each must be refused with a GLBError at
// once, not answered by reserving memory for the count, and a tightly packed stride of 0 must read
// the elements as stored. Draco streams that keep the decoder busy for half a minute are stopped,
// within what their own bytes state whatever their accessors declare.
#include "GlbBuilder.h"

#include "modelreading/LoadGLB.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace kestrava::test
