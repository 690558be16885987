/*
 * Exercises the container that a loaded model ends up in: adding materials, appending primitives,
 * merging another scene and transforming vertex streams. The scene keeps parallel arrays, so the
 * tests look mostly at offsets, padding and counts that must stay in step. Materials are added
 * before the primitives that refer to them, and a merge shifts the added scene's references past
 * what the receiver already holds. Refused input must leave the scene as it was.
 */
#include "modelreading/LoadedScene.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kestrava;

namespace {

// Gives one material's full set of texture references. The first slot gets the passed texture
// index, where -1 means no texture; the others keep their default.
std::vector<GPUTexRef> refs(int32_t firstTexture = -1) {
    std::vector<GPUTexRef> r(kTexSlots);
    r[0].info.x = firstTexture;
    return r;
}

LoadedScene triangleScene(uint32_t material = 0) {
    LoadedScene s;
    s.addMaterial(GPUMaterial(), refs());
    // The null arguments are tangents, second uv set and colours, so append has to fill those
    // streams itself.
    s.append({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 1, 0, 0, 1, 0, 0, 1}, nullptr, {0, 0, 1, 0, 0, 1}, nullptr, nullptr,
             {0, 1, 2}, material);
    return s;
}

} // namespace

TEST(LoadedScene, NewSceneIsEmptyWithInvertedBounds) {
    LoadedScene s;
    EXPECT_TRUE(s.positions.empty() && s.prims.empty() && s.materials.empty() && s.nodes.empty());
    // Minimum starts at plus infinity and maximum at minus infinity, so the first finite point
    // replaces both without a special case.
    EXPECT_EQ(s.boundsMin.x, INFINITY);
    EXPECT_EQ(s.boundsMax.z, -INFINITY);
    EXPECT_FALSE(GLBNodeInfo().hasBounds());
    GLBNodeInfo nan;
    // A NaN minimum beside a finite maximum must count as no bounds, although NaN is not greater
    // than 1 either.
    nan.boundsMin = float3(NAN);
    nan.boundsMax = float3(1);
    EXPECT_FALSE(nan.hasBounds());
}

TEST(LoadedScene, SlotConvertsFromRawValues) {
    EXPECT_EQ(slotFromRaw(0), Slot::baseColor);
    EXPECT_EQ(slotFromRaw(17), Slot::diffuseTransmissionColor);
    EXPECT_EQ(slotFromRaw(12), Slot::thickness);
    // Valid raw values run from 0 to 17, so 18 and -1 give no slot instead of a bad enum value.
    EXPECT_FALSE(slotFromRaw(18));
    EXPECT_FALSE(slotFromRaw(-1));
    EXPECT_EQ(kAllSlots.front(), Slot::baseColor);
    // The table's order matches the enum's values, so a slot can serve as its own index.
    EXPECT_EQ(kAllSlots[size_t(Slot::clearcoatNormal)], Slot::clearcoatNormal);
    EXPECT_EQ(kAllSlots.back(), Slot::diffuseTransmissionColor);
}

TEST(LoadedScene, AddMaterialPadsNamesAndNeedsEighteenRefs) {
    LoadedScene s;
    EXPECT_EQ(s.addMaterial(GPUMaterial(), refs()), 0u);
    EXPECT_EQ(s.addMaterial(GPUMaterial(), refs()), 1u);
    EXPECT_EQ(s.materialNames, (std::vector<std::string>{"", ""}));
    // Two materials at eighteen references each; a material's block starts at its index times
    // eighteen.
    EXPECT_EQ(s.texRefs.size(), 36u);
    EXPECT_THROW(s.addMaterial(GPUMaterial(), std::vector<GPUTexRef>(17)), std::invalid_argument);
    // The wrong reference count is refused before anything is stored, otherwise materials and
    // references would fall out of step.
    EXPECT_EQ(s.materials.size(), 2u);
}

TEST(LoadedScene, AppendFillsAbsentStreamsAndWidensBounds) {
    LoadedScene s = triangleScene();
    const std::vector<float> tangents(12, 0.5f), uv1(6, 0.25f), colors(12, 0.5f);
    // The last vertex is (2, NaN, 5): its y is skipped, but its x and z still count, so the
    // maximum is 2 in y and 5 in z.
    s.append({2, 2, 2, 3, 2, 2, 2, NAN, 5}, std::vector<float>(9, 0), &tangents, std::vector<float>(6, 0), &uv1,
             &colors, {2, 1, 0}, 0);

    ASSERT_EQ(s.prims.size(), 2u);
    const GPUPrim p = s.prims[1];
    // Offsets count vertices and indices, not floats: the first triangle holds three vertices in
    // nine floats, so the second starts at 3.
    EXPECT_EQ(p.vertexOffset, 3u);
    EXPECT_EQ(p.indexOffset, 3u);
    EXPECT_EQ(p.triangleCount, 1u);
    // First primitive had no tangents, uv1 or colours: zeros, a copy of uv0, opaque white.
    EXPECT_EQ(std::vector<float>(s.tangents.begin(), s.tangents.begin() + 12), std::vector<float>(12, 0));
    EXPECT_EQ(std::vector<float>(s.uv1.begin(), s.uv1.begin() + 6), (std::vector<float>{0, 0, 1, 0, 0, 1}));
    EXPECT_EQ(std::vector<float>(s.colors.begin(), s.colors.begin() + 12), std::vector<float>(12, 1));
    // Element 12 is where the second primitive's tangents begin, after three vertices of four
    // floats. It lines up only because the first primitive's missing stream was filled.
    EXPECT_EQ(s.tangents[12], 0.5f);
    // Indices stay local to their primitive; the NaN component is ignored by the bounds.
    EXPECT_EQ(s.indices[3], 2u);
    EXPECT_EQ(s.boundsMin.x, 0);
    EXPECT_EQ(s.boundsMax.x, 3);
    EXPECT_EQ(s.boundsMax.y, 2);
    EXPECT_EQ(s.boundsMax.z, 5);
}

TEST(LoadedScene, AppendRefusesInconsistentPrimitivesAndLeavesTheSceneAlone) {
    struct Case {
        const char* what;
        std::vector<float> positions, normals, uv0;
        std::vector<uint32_t> indices;
    };
    const std::vector<float> p3 = {0, 0, 0, 1, 0, 0, 0, 1, 0}, n3(9, 0), uv3(6, 0);
    const Case cases[] = {
        {"index past the vertices", p3, n3, uv3, {0, 1, 3}},
        {"short normals", p3, std::vector<float>(6, 0), uv3, {0, 1, 2}},
        {"short uv0", p3, n3, std::vector<float>(4, 0), {0, 1, 2}},
        {"partial triangle", p3, n3, uv3, {0, 1}},
        {"partial vertex", {0, 0, 0, 1}, n3, uv3, {}},
    };
    for (const Case& c : cases) {
        LoadedScene s = triangleScene();
        EXPECT_THROW(s.append(c.positions, c.normals, nullptr, c.uv0, nullptr, nullptr, c.indices, 0), GLBError)
            << c.what;
        // One primitive and nine floats are what triangleScene put there, so the failed append
        // must have checked its input before writing.
        EXPECT_EQ(s.prims.size(), 1u) << c.what;
        EXPECT_EQ(s.positions.size(), 9u) << c.what;
    }
}

TEST(LoadedScene, MergeShiftsRecordsAndReturnsStarts) {
    LoadedScene a = triangleScene();
    a.textures.push_back({{1, 2, 3}, true});
    a.variants = {"Red"};
    a.nodes.resize(2);
    a.rootNodes = {0};
    a.warnings = {"first"};

    LoadedScene b;
    b.addMaterial(GPUMaterial(), refs(0));
    b.addMaterial(GPUMaterial(), refs());
    b.addMaterial(GPUMaterial(), refs());
    // One name for three materials: the merge has to pad the list to three, or names that follow
    // would belong to the wrong material.
    b.materialNames = {"Only"};
    b.textures.push_back({{9}, false});
    b.variants = {"Blue"};
    b.nodes.resize(5);
    b.rootNodes = {3};
    b.warnings = {"second"};
    b.append({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 1, 0, 0, 1, 0, 0, 1}, nullptr, std::vector<float>(6, 0), nullptr,
             nullptr, {0, 2, 1}, 2);

    // The receiver holds three vertices, one primitive, one material and one texture. So material
    // 2 of b becomes 1 + 2 = 3 and its texture 0 becomes 1, while -1 stays -1 because it refers to
    // nothing.
    const auto start = a.merge(b, float4x4::translation({10, 0, 0}));
    EXPECT_EQ(start.vertex, 3u);
    EXPECT_EQ(start.prim, 1u);
    EXPECT_EQ(start.material, 1u);
    EXPECT_EQ(a.materialNames, (std::vector<std::string>{"", "Only", "", ""}));
    EXPECT_EQ(a.texRefs[1 * kTexSlots].info.x, 1); // shifted past the receiver's texture
    EXPECT_EQ(a.texRefs[2 * kTexSlots].info.x, -1);
    EXPECT_EQ(a.textures.size(), 2u);
    EXPECT_EQ(a.prims[1].vertexOffset, 3u);
    EXPECT_EQ(a.prims[1].indexOffset, 3u);
    EXPECT_EQ(a.prims[1].material, 3u);
    // Indices are copied unchanged, since the shifted vertexOffset already places them.
    EXPECT_EQ((std::vector<uint32_t>(a.indices.begin() + 3, a.indices.end())), (std::vector<uint32_t>{0, 2, 1}));
    EXPECT_EQ(a.positions[9], 10);
    // The added triangle reached x = 1 before the move by 10, so the bounds are taken from the
    // transformed positions.
    EXPECT_EQ(a.boundsMax.x, 11);
    // Variants, nodes and root nodes stay those of the receiver; warnings are the list that gets
    // appended.
    EXPECT_EQ(a.variants, std::vector<std::string>{"Red"});
    EXPECT_EQ(a.nodes.size(), 2u);
    EXPECT_EQ(a.rootNodes, std::vector<int>{0});
    EXPECT_EQ(a.warnings, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(a.uv1.size(), 12u);
    // Six vertices with four floats each, so merged vertices without tangents still have their
    // zeros.
    EXPECT_EQ(a.tangents.size(), 24u);
}

TEST(Transformed, NonUniformScaleKeepsNormalsPerpendicularAndUnit) {
    // A face of slope 1 in XY; scaling X by 4 changes its slope, and the normal must follow.
    const std::vector<float> p = {0, 0, 0, 1, 1, 0};
    const float s = std::sqrt(0.5f);
    const std::vector<float> n = {s, -s, 0, s, -s, 0};
    const std::vector<float> t = {s, s, 0, -1, 0, 0, 0, 0};
    // The edge (1,1,0) becomes (4,1,0). Dividing the normal's x by 4 instead of multiplying gives
    // a direction of (1,-4,0), and 4 x 1 + 1 x (-4) = 0. Scaling the normal like a position would
    // give (4,-1,0) and a dot product of 15.
    const auto out = transformed(p, n, t, float4x4::scale({4, 1, 1}));
    const float3 edge{out.positions[3] - out.positions[0], out.positions[4] - out.positions[1], 0};
    const float3 normal{out.normals[0], out.normals[1], out.normals[2]};
    EXPECT_NEAR(dot(edge, normal), 0, 1e-6);
    EXPECT_NEAR(length(normal), 1, 1e-6);
    EXPECT_EQ(out.tangents[3], -1); // w keeps its sign
    EXPECT_NEAR(length(float3(out.tangents[0], out.tangents[1], out.tangents[2])), 1, 1e-6);
    EXPECT_EQ((std::vector<float>(out.normals.begin() + 3, out.normals.end())),
              (std::vector<float>(out.normals.begin(), out.normals.begin() + 3)));
}

TEST(Transformed, EdgeCases) {
    const std::vector<float> p = {1, 2, 3}, n = {0, 0, 0}, t = {1, 0, 0, 1};
    // Translation only: positions move, directions stay; a zero normal stays zero.
    auto out = transformed(p, n, t, float4x4::translation({1, 1, 1}));
    EXPECT_EQ(out.positions, (std::vector<float>{2, 3, 4}));
    EXPECT_EQ(out.normals, n);
    EXPECT_EQ(out.tangents, t);
    // Fewer than three position floats give zero streams of the input lengths.
    out = transformed({1, 2}, {1, 1}, {}, float4x4::translation({1, 1, 1}));
    EXPECT_EQ(out.positions, (std::vector<float>{0, 0}));
    EXPECT_EQ(out.normals, (std::vector<float>{0, 0}));
    // A zero scale flattens the geometry but never yields NaN normals.
    out = transformed({1, 2, 3, 4, 5, 6}, {0, 0, 1, 1, 0, 0}, {}, float4x4::scale({1, 1, 0}));
    // This matrix has no inverse, so a plain inverse transpose would divide by zero.
    for (float v : out.normals) EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(out.normals[2], 1);
    // Mirroring keeps normals on the mirrored side (inverse transpose, not the cofactors' sign).
    out = transformed({0, 0, 0}, {1, 0, 0}, {}, float4x4::scale({-2, 1, 1}));
    // The inverse transpose has -1/2 in x, which becomes -1 at unit length. The cofactor there is
    // 1 x 1 = 1 and would leave the normal pointing the wrong way.
    EXPECT_EQ(out.normals[0], -1);
}
