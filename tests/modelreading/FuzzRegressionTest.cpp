// Small files that once made the GLB loader crash, hang or exhaust memory: each must now load or be
// refused with a GLBError, quickly.
#include "GlbBuilder.h"

#include "modelreading/LoadGLB.h"

#include <gtest/gtest.h>

namespace kestrava::test {
namespace {

// Each node lists the next one twice, so the paths from the root to the last node double with every
// level: 2^40 of them behind a file of about a kilobyte.
TEST(FuzzRegression, SharedChildrenDoNotMultiplyTheWalk) {
    GlbBuilder b;
    const int mesh = b.addMesh({b.primitive(kQuad, kQuadIndices)});
    constexpr int kLevels = 40;
    for (int level = 0; level < kLevels; ++level) b.addNode({{"mesh", mesh}, {"children", {level + 1, level + 1}}});
    b.addNode({{"mesh", mesh}});
    b.gltf["scenes"] = {{{"nodes", {0}}}};

    const LoadedScene s = loadGLB(b.write(testFolder() / "shared.glb"));
    EXPECT_EQ(s.prims.size(), size_t(kLevels + 1)) << "every node is emitted once under the root";
    for (int level = 0; level <= kLevels; ++level) EXPECT_TRUE(s.nodes[size_t(level)].hasBounds()) << level;
}

} // namespace
} // namespace kestrava::test
