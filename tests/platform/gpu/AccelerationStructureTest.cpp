#include "GpuTestSupport.h"

namespace kestrava::gpu::test {
namespace {

// Three primitives over shared buffers, the way the renderer lays out a merged scene: vertices
// after two unused ones, indices at per-primitive offsets. Primitive 0 has no triangle;
// primitive 1 is a triangle around (0, 0) and primitive 2 one around (5, 0), both in z = 0.
class AccelerationStructureTest : public GpuTest {
protected:
    Buffer positions = bufferOf(std::vector<float>{
        99, 99, 99, 99, 99, 99,          // unused
        -1, -1, 0,  1,  -1, 0,  0, 1, 0, // primitive 1
        4,  -1, 0,  6,  -1, 0,  5, 1, 0, // primitive 2
    });
    Buffer indices = bufferOf(std::vector<uint32_t>{7, 7, 0, 1, 2, 3, 4, 5});
    AccelerationStructureDescriptor descriptor{{
        {positions, 2 * 12, 12, indices, 0, 0},
        {positions, 2 * 12, 12, indices, 2 * 4, 1},
        {positions, 2 * 12, 12, indices, 5 * 4, 1},
    }};

    // Casts one ray straight down -z from z = 1 at each (x, y) and returns the primitives hit.
    std::vector<int32_t> castDown(const AccelerationStructure& accel, const std::vector<float2>& at,
                                  const CommandBuffer& commands) {
        std::vector<Ray> rays;
        for (float2 p : at) rays.push_back({{p.x, p.y, 1}, {0, 0, -1}});
        const Buffer hits = device.makeBuffer(rays.size() * sizeof(int32_t));
        ComputeEncoder encoder = commands.makeComputeEncoder();
        encoder.setComputePipeline(pipeline("traceRays"));
        encoder.setAccelerationStructure(accel, 1);
        encoder.setBuffer(bufferOf(rays), 0, 2);
        encoder.setBuffer(hits, 0, 3);
        encoder.dispatchThreads(uint32_t(rays.size()), 1);
        encoder.endEncoding();
        run(commands);
        return contentsOf<int32_t>(hits);
    }
};

// Built and traced in one command buffer: the build runs first.
TEST_F(AccelerationStructureTest, RaysHitTheRightPrimitiveAndMissEmptySpace) {
    const AccelerationStructure accel = device.makeAccelerationStructure(descriptor);
    const CommandBuffer commands = queue.makeCommandBuffer();
    commands.buildAccelerationStructure(accel);
    EXPECT_EQ(castDown(accel, {{0, 0}, {5, 0}, {10, 0}, {2.5f, 0}, {0, -0.9f}}, commands),
              (std::vector<int32_t>{1, 2, kMiss, kMiss, 1}));
    EXPECT_EQ(accel.ref().geometryCount, 3u);
}

// A cancelled buffer still builds its acceleration structure: the work after it relies on it.
TEST_F(AccelerationStructureTest, ACancelledBufferStillBuildsItsStructure) {
    const AccelerationStructure accel = device.makeAccelerationStructure(descriptor);
    const CommandBuffer build = queue.makeCommandBuffer();
    build.buildAccelerationStructure(accel);
    build.cancel();
    build.commit();
    const CommandBuffer commands = queue.makeCommandBuffer();
    EXPECT_EQ(castDown(accel, {{0, 0}, {5, 0}}, commands), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(build.status(), CommandBufferStatus::Cancelled);
}

// A build whose caller has stopped waiting for it (a scene load that was cancelled) fails instead of
// building: the buffer says so. A structure that was built before its flag was set is in use: its
// refits go on.
TEST_F(AccelerationStructureTest, ABuildWhoseCallerStoppedWaitingFails) {
    const auto cancelled = std::make_shared<std::atomic<bool>>(true);
    descriptor.cancelled = cancelled;
    const AccelerationStructure stopped = device.makeAccelerationStructure(descriptor);
    const CommandBuffer build = queue.makeCommandBuffer();
    build.buildAccelerationStructure(stopped);
    build.commit();
    build.waitUntilCompleted();
    EXPECT_EQ(build.status(), CommandBufferStatus::Error);
    EXPECT_NE(build.error().find("cancelled"), std::string::npos) << build.error();

    *cancelled = false;
    const AccelerationStructure built = device.makeAccelerationStructure(descriptor);
    const CommandBuffer first = queue.makeCommandBuffer();
    first.buildAccelerationStructure(built);
    run(first);
    *cancelled = true;
    const CommandBuffer refit = queue.makeCommandBuffer();
    refit.refitAccelerationStructure(built);
    EXPECT_EQ(castDown(built, {{0, 0}, {5, 0}}, refit), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(refit.status(), CommandBufferStatus::Completed) << refit.error();
}

// A whole refit, and a refit of just the geometries that moved, find them at their new place.
TEST_F(AccelerationStructureTest, RefitFindsMovedTrianglesAtTheirNewPlace) {
    struct Case {
        const char* name;
        std::optional<std::pair<size_t, size_t>> range; // none: refit everything
    };
    const Case cases[] = {{"whole", std::nullopt},
                          {"the moved primitive only", std::pair{2, 1}},
                          {"a range running past the end", std::pair{2, 100}}};
    auto* p = static_cast<float*>(positions.contents());
    for (const Case& c : cases) {
        const AccelerationStructure accel = device.makeAccelerationStructure(descriptor);
        const CommandBuffer build = queue.makeCommandBuffer();
        build.buildAccelerationStructure(accel);
        run(build);

        for (int v = 5; v < 8; ++v) p[v * 3] += 10; // primitive 2 moves to x = 15
        const CommandBuffer refit = queue.makeCommandBuffer();
        if (c.range)
            refit.refitAccelerationStructure(accel, c.range->first, c.range->second);
        else
            refit.refitAccelerationStructure(accel);
        EXPECT_EQ(castDown(accel, {{0, 0}, {5, 0}, {15, 0}}, refit), (std::vector<int32_t>{1, kMiss, 2})) << c.name;
        for (int v = 5; v < 8; ++v) p[v * 3] -= 10;
    }
}

// Indices that reach past the vertices, or a range past the index buffer, would let the ray
// tracer read foreign memory: refused when the structure is made.
TEST_F(AccelerationStructureTest, RefusesGeometryOutsideItsBuffers) {
    struct Case {
        const char* name;
        TriangleGeometryDescriptor geometry;
    };
    const Buffer badIndex = bufferOf(std::vector<uint32_t>{0, 1, 6});
    const Case cases[] = {
        {"index past the last vertex", {positions, 2 * 12, 12, badIndex, 0, 1}},
        {"triangles past the index buffer", {positions, 0, 12, indices, 5 * 4, 2}},
        {"vertex offset past the buffer", {positions, 1000, 12, indices, 2 * 4, 1}},
        {"stride below a vertex", {positions, 0, 8, indices, 2 * 4, 1}},
        {"missing index buffer", {positions, 0, 12, Buffer{}, 0, 1}},
    };
    for (const Case& c : cases) EXPECT_THROW(device.makeAccelerationStructure({{c.geometry}}), Error) << c.name;
}

// Refitting needs a built, refittable structure; a failure in a pass fails its command buffer.
TEST_F(AccelerationStructureTest, RefitNeedsABuiltRefittableStructure) {
    const AccelerationStructure unbuilt = device.makeAccelerationStructure(descriptor);
    const CommandBuffer commands = queue.makeCommandBuffer();
    commands.refitAccelerationStructure(unbuilt);
    commands.commit();
    commands.waitUntilCompleted();
    EXPECT_EQ(commands.status(), CommandBufferStatus::Error);
    EXPECT_FALSE(commands.error().empty());

    AccelerationStructureDescriptor fixed = descriptor;
    fixed.allowRefit = false;
    EXPECT_THROW(queue.makeCommandBuffer().refitAccelerationStructure(device.makeAccelerationStructure(fixed)), Error);
}

} // namespace
} // namespace kestrava::gpu::test
