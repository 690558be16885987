/*
 * Checks pickNearest on small hand-built scenes whose hit distances are known, and
 * transformedBounds on one rotated box. A scene grows in the flat arrays the picker is given:
 * beginObject opens an object, then square appends vertices, a primitive and indices to it and
 * widens its box, so the order of calls decides the ranges. Tests pick through the finished
 * arrays, or damage them first, and compare object, material and ray distance.
 */
#include "renderer/RendererPicking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace kestrava;

namespace {

// A tiny flattened scene: each primitive is one axis-aligned square in a z plane (two triangles).
struct Fixture {
    std::vector<float> positions;
    std::vector<uint32_t> indices;
    std::vector<GPUPrim> prims;
    std::vector<PickObject> objects;

    // The box starts inside out, lo at +infinity and hi at −infinity, so the first vertex that
    // square folds in sets both ends. The primitive range starts at the next free slot with a
    // count of zero.
    void beginObject() { objects.push_back({uint32_t(prims.size()), 0, float3(INFINITY), float3(-INFINITY)}); }

    // Needs a beginObject first, since it extends objects.back().
    void square(float z, uint32_t material, float half = 1) {
        const uint32_t vertexOffset = uint32_t(positions.size() / 3);
        for (float3 p :
             {float3(-half, -half, z), float3(half, -half, z), float3(half, half, z), float3(-half, half, z)}) {
            positions.insert(positions.end(), {p.x, p.y, p.z});
            objects.back().lo = min(objects.back().lo, p);
            objects.back().hi = max(objects.back().hi, p);
        }
        // Must come before the indices are appended, while indices.size() is still where this
        // primitive's run starts. Indices count from 0 within the square: the second square has
        // vertexOffset 4, so its index 2 means vertex 6.
        prims.push_back({vertexOffset, uint32_t(indices.size()), material, 2});
        indices.insert(indices.end(), {0, 1, 2, 0, 2, 3});
        objects.back().primCount++;
    }

    std::optional<PickHit> pick(float3 origin, float3 direction) const {
        return pickNearest(origin, direction, objects, prims, indices, positions);
    }
};

// Object 0: squares at z = 0 (material 3) and z = −0.5 (material 4).
// Object 1: a square at z = −2 (material 5) exactly overlapped by a second primitive (material 6).
// Object 2: a square at z = −2 again (material 7), later than object 1 at the same distance.
Fixture layeredScene() {
    Fixture f;
    f.beginObject();
    f.square(0, 3);
    f.square(-0.5f, 4);
    f.beginObject();
    f.square(-2, 5);
    f.square(-2, 6);
    f.beginObject();
    f.square(-2, 7);
    return f;
}

struct RayCase {
    std::string name;
    float3 origin, direction;
    int object, material; // object −1: no hit
    float t;
};

class PickRays : public testing::TestWithParam<RayCase> {};

TEST_P(PickRays, NearestHitOrNone) {
    const RayCase& c = GetParam();
    const auto hit = layeredScene().pick(c.origin, c.direction);
    if (c.object < 0) {
        EXPECT_FALSE(hit.has_value());
        return;
    }
    // Ends the test on a miss, before the empty optional is dereferenced.
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->object, c.object);
    EXPECT_EQ(hit->material, c.material);
    EXPECT_NEAR(hit->t, c.t, 1e-5f);
}

const float nan = std::numeric_limits<float>::quiet_NaN();

// Distances follow from the z planes: from z = 5 with direction −2, z = 0 is reached at t = 5 / 2
// = 2.5. A ray starting on z = 0 skips the hit at t = 0 and finds z = −0.5 at t = 0.5.
INSTANTIATE_TEST_SUITE_P(
    Picking, PickRays,
    testing::Values(RayCase{"AlongAxisHitsFrontSquare", {0.1f, 0.2f, 5}, {0, 0, -1}, 0, 3, 5},
                    RayCase{"UnnormalisedDirectionMeasuresInItsLength", {0.1f, 0.2f, 5}, {0, 0, -2}, 0, 3, 2.5f},
                    RayCase{"OriginInsideBoxStillTestsObject", {0.1f, 0.2f, -0.25f}, {0, 0, -1}, 0, 4, 0.25f},
                    RayCase{"SurfaceThroughOriginIsSkipped", {0.1f, 0.2f, 0}, {0, 0, -1}, 0, 4, 0.5f},
                    RayCase{"BackFaceCounts", {0.1f, 0.2f, -5}, {0, 0, 1}, 1, 5, 3},
                    RayCase{"TieKeepsLowerPrimitiveAndObject", {0.3f, -0.4f, -1}, {0, 0, -1}, 1, 5, 1},
                    RayCase{"ParallelToPlanesMisses", {-5, 0.1f, 0}, {1, 0, 0}, -1, 0, 0},
                    RayCase{"BesideEverythingMisses", {3, 3, 5}, {0, 0, -1}, -1, 0, 0},
                    RayCase{"PointingAwayMisses", {0, 0, 5}, {0, 0, 1}, -1, 0, 0},
                    RayCase{"NaNOriginNeverHits", {nan, 0, 5}, {0, 0, -1}, -1, 0, 0},
                    RayCase{"NaNDirectionNeverHits", {0, 0, 5}, {nan, 0, -1}, -1, 0, 0},
                    RayCase{"ZeroDirectionNeverHits", {0, 0, 5}, {0, 0, 0}, -1, 0, 0}),
    [](const testing::TestParamInfo<RayCase>& info) { return info.param.name; });

TEST(Picking, EmptySceneAndEmptyPrimitivesGiveNothing) {
    Fixture f;
    EXPECT_FALSE(f.pick({0, 0, 5}, {0, 0, -1}).has_value());
    f.beginObject();
    f.square(0, 1);
    // The object's box still spans the square, so the ray does cross the bounds and the zero count
    // alone must prevent a hit.
    f.prims.back().triangleCount = 0;
    EXPECT_FALSE(f.pick({0, 0, 5}, {0, 0, -1}).has_value());
}

TEST(Picking, RangesOutsideTheArraysAreSkippedNotRead) {
    Fixture f = layeredScene();
    // Corrupt object 0: one primitive points past the indices, one past the vertices, and the
    // object claims more primitives than exist. Valid surfaces behind must still be found.
    f.prims[0].indexOffset = uint32_t(f.indices.size()) - 2;
    f.prims[1].vertexOffset = 1u << 30;
    // Object 2 starts at primitive 4, the last of five, so this range runs far past the end.
    f.objects[2].primCount = 1000;
    const auto hit = f.pick({0.1f, 0.2f, 5}, {0, 0, -1});
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->object, 1);
    EXPECT_EQ(hit->material, 5);
    EXPECT_FLOAT_EQ(hit->t, 7);
}

TEST(Picking, BoundsOfARotatedBoxGrow) {
    const float c = std::cos(radians(45)), s = std::sin(radians(45));
    const float4x4 rotY = float4x4::columns({c, 0, -s, 0}, {0, 1, 0, 0}, {s, 0, c, 0}, {0, 0, 0, 1});
    // Rotation applies first, then the shift. The corner (1, y, 1) turns to x = cos 45° + sin 45°
    // = √2, so x spans 2 ± √2 while y, along the axis, keeps its ±1.
    const auto [lo, hi] = transformedBounds({-1, -1, -1}, {1, 1, 1}, float4x4::translation({2, 0, 0}) * rotY);
    EXPECT_NEAR(lo.x, 2 - std::sqrt(2.0f), 1e-5f);
    EXPECT_NEAR(hi.x, 2 + std::sqrt(2.0f), 1e-5f);
    EXPECT_NEAR(hi.z, std::sqrt(2.0f), 1e-5f);
    EXPECT_NEAR(hi.y, 1, 1e-6f);
}

} // namespace
