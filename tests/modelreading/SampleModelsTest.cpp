// Every sample model loads without a warning into a scene whose records agree with each other.
#include "modelreading/LoadGLB.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kestrava;

namespace {

// A directory iterator gives its entries in no fixed order, so the paths are sorted to give the
// test cases the same order on every run. A missing folder throws here, while the cases are being
// collected.
std::vector<std::filesystem::path> sampleModels() {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(KESTRAVA_ASSETS_DIR) / "models"))
        if (entry.path().extension() == ".glb") out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

class SampleModel : public testing::TestWithParam<std::filesystem::path> {};

TEST_P(SampleModel, LoadsConsistently) {
    const LoadedScene s = loadGLB(GetParam());
    // The streamed message is evaluated only when the check fails, so front() is not reached on an
    // empty list.
    EXPECT_TRUE(s.warnings.empty()) << s.warnings.front();
    ASSERT_FALSE(s.prims.empty());
    const size_t n = s.vertexCount();
    EXPECT_EQ(s.positions.size(), 3 * n);
    EXPECT_EQ(s.normals.size(), 3 * n);
    EXPECT_EQ(s.tangents.size(), 4 * n);
    EXPECT_EQ(s.uv0.size(), 2 * n);
    EXPECT_EQ(s.uv1.size(), 2 * n);
    EXPECT_EQ(s.colors.size(), 4 * n);
    EXPECT_EQ(s.texRefs.size(), s.materials.size() * kTexSlots);
    EXPECT_EQ(s.materialNames.size(), s.materials.size());
    for (const GPUPrim& p : s.prims) {
        ASSERT_LT(p.material, s.materials.size());
        // The sum is widened to size_t so that it cannot wrap, and it is asserted before the loop
        // below reads the indices. Indices count from the primitive's vertexOffset, not from the
        // start of the scene.
        ASSERT_LE(size_t(p.indexOffset) + 3 * size_t(p.triangleCount), s.indices.size());
        for (size_t k = 0; k < 3 * size_t(p.triangleCount); ++k)
            ASSERT_LT(size_t(p.vertexOffset) + s.indices[p.indexOffset + k], n);
    }
    // The cast keeps the comparison signed, so a negative info.x passes.
    for (const GPUTexRef& r : s.texRefs) ASSERT_LT(r.info.x, int32_t(s.textures.size()));
    for (float v : s.normals) ASSERT_TRUE(std::isfinite(v));
    for (float v : s.tangents) ASSERT_TRUE(std::isfinite(v));
    // A negative root turns into a huge size_t and fails.
    for (int r : s.rootNodes) ASSERT_LT(size_t(r), s.nodes.size());
    EXPECT_TRUE(s.boundsMin.x <= s.boundsMax.x);
}

INSTANTIATE_TEST_SUITE_P(Assets, SampleModel, testing::ValuesIn(sampleModels()),
                         [](const testing::TestParamInfo<std::filesystem::path>& info) {
                             // Test names may hold only letters, digits and underscores, and must
                             // be unique: a stem "a-b" becomes "a_b" and would clash with a file
                             // of that name.
                             std::string name = info.param.stem().string();
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });
