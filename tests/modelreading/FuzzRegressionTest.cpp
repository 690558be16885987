// Small files whose element counts are not backed by bytes: each must be refused with a GLBError at
// once, not answered by reserving memory for the count, and a tightly packed stride of 0 must read
// the elements as stored.
#include "GlbBuilder.h"

#include "modelreading/LoadGLB.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace kestrava::test
