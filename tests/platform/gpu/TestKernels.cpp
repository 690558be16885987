// Tiny kernels the device tests dispatch through a real module.
#include "TestKernels.h"

#include "kestrava/gpu/Kernel.h"

#include <embree3/rtcore.h>

#include <limits>

using namespace kestrava::gpu;
using namespace kestrava::gpu::test;

// Counts each thread in buffer 1 (cells rowPitch apart per row), so a test sees which threads ran.
extern "C" void countThreads(const KernelArgs& args, const ThreadGroup& group) {
    const auto& c = args.constants<GridConstants>();
    const auto counts = args.buffer<uint32_t>(1);
    for (uint32_t y = group.originY; y < group.endY; ++y)
        for (uint32_t x = group.originX; x < group.endX; ++x) ++counts[size_t(y) * c.rowPitch + x];
}

// Buffer 1 holds one int per thread of a width × 1 grid.
extern "C" void affine(const KernelArgs& args, const ThreadGroup& group) {
    const auto& c = args.constants<AffineConstants>();
    const auto values = args.buffer<int32_t>(1);
    for (uint32_t x = group.originX; x < group.endX; ++x) values[x] = values[x] * c.scale + c.offset;
}

// Texture 0 read, texture 1 written, texel by texel.
extern "C" void copyTexels(const KernelArgs& args, const ThreadGroup& group) {
    const TextureRef& in = args.texture(0);
    const TextureRef& out = args.texture(1);
    for (uint32_t y = group.originY; y < group.endY; ++y)
        for (uint32_t x = group.originX; x < group.endX; ++x) out.write(in.read(x, y), x, y);
}

// One ray per thread of a width × 1 grid: rays in buffer 2, the primitive hit (or kMiss) into buffer 3.
extern "C" void traceRays(const KernelArgs& args, const ThreadGroup& group) {
    const AccelerationStructureRef& accel = args.accelerationStructure(1);
    const auto rays = args.buffer<const Ray>(2);
    const auto hits = args.buffer<int32_t>(3);
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    for (uint32_t x = group.originX; x < group.endX; ++x) {
        RTCRayHit rh{};
        rh.ray.org_x = rays[x].origin[0];
        rh.ray.org_y = rays[x].origin[1];
        rh.ray.org_z = rays[x].origin[2];
        rh.ray.dir_x = rays[x].direction[0];
        rh.ray.dir_y = rays[x].direction[1];
        rh.ray.dir_z = rays[x].direction[2];
        rh.ray.tnear = 0.0f;
        rh.ray.tfar = std::numeric_limits<float>::infinity();
        rh.ray.mask = ~0u;
        rh.ray.time = 0.0f;
        rh.ray.flags = 0;
        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(accel.scene, &context, &rh);
        hits[x] = rh.hit.geomID == RTC_INVALID_GEOMETRY_ID ? kMiss : int32_t(accel.primitive(rh.hit.geomID));
    }
}
