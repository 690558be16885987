// What a kernel sees: the arguments of one dispatch and the threadgroup it is called for.
//
// A kernel is an extern "C" function
//     void NAME(const kestrava::gpu::KernelArgs& args, const kestrava::gpu::ThreadGroup& group);
// called once per 8×8 threadgroup of a 2-D grid, from many worker threads at once. It loops over
// the group's threads itself; the last groups of a row or column may be partial, and
// [group.originX, group.endX) × [group.originY, group.endY) already excludes threads outside the
// exact grid. Kernels must not keep pointers from `args` beyond the call.
//
// This header is all a kernel module needs from the device layer; it has no link dependency.
#pragma once

#include "kestrava/gpu/Error.h"
#include "kestrava/gpu/TextureRef.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

struct RTCSceneTy; // Embree's scene; kernels include <embree3/rtcore.h> to trace rays

namespace kestrava::gpu {

inline constexpr uint32_t kThreadgroupSize = 8; // threads per group along x and along y
inline constexpr uint32_t kMaxBufferBindings = 31;
inline constexpr uint32_t kMaxTextureBindings = 31;

struct ThreadGroup {
    uint32_t originX = 0, originY = 0;      // first thread of the group in the grid
    uint32_t endX = 0, endY = 0;            // one past its last thread inside the grid
    uint32_t gridWidth = 0, gridHeight = 0; // the exact grid of the dispatch
    uint32_t groupX = 0, groupY = 0;        // position of the group among the groups
};

// A buffer (or inline bytes) bound at an index: its bytes from the binding offset on.
struct BufferBinding {
    std::byte* data = nullptr;
    size_t length = 0;
};

// An acceleration structure bound at a buffer index. Geometry ids of hits map to primitive
// indices through `primitiveOfGeometry` (geometryCount entries).
struct AccelerationStructureRef {
    RTCSceneTy* scene = nullptr;
    const uint32_t* primitiveOfGeometry = nullptr;
    uint32_t geometryCount = 0;

    explicit operator bool() const { return scene != nullptr; }
    uint32_t primitive(uint32_t geomID) const { return primitiveOfGeometry[geomID]; }
};

struct KernelArgs {
    BufferBinding buffers[kMaxBufferBindings];
    TextureRef textures[kMaxTextureBindings];
    AccelerationStructureRef accelerationStructures[kMaxBufferBindings];

    // The inline constant bytes of slot 0, which must hold exactly one T.
    template <class T>
    const T& constants() const {
        const BufferBinding& b = buffers[0];
        if (b.data == nullptr || b.length != sizeof(T))
            throw Error("kernel expects " + std::to_string(sizeof(T)) + " constant bytes, " + std::to_string(b.length) +
                        " were set");
        return *reinterpret_cast<const T*>(b.data);
    }

    // The buffer at `index` as whole elements of T (an empty span when nothing is bound).
    template <class T>
    std::span<T> buffer(uint32_t index) const {
        const BufferBinding& b = buffers[checkedBufferIndex(index)];
        if (reinterpret_cast<uintptr_t>(b.data) % alignof(T) != 0)
            throw Error("buffer " + std::to_string(index) + " is not aligned for its element type");
        return {reinterpret_cast<T*>(b.data), b.length / sizeof(T)};
    }

    const TextureRef& texture(uint32_t index) const {
        if (index >= kMaxTextureBindings) throw Error("texture index " + std::to_string(index) + " out of range");
        return textures[index];
    }

    const AccelerationStructureRef& accelerationStructure(uint32_t index) const {
        return accelerationStructures[checkedBufferIndex(index)];
    }

private:
    static uint32_t checkedBufferIndex(uint32_t index) {
        if (index >= kMaxBufferBindings) throw Error("buffer index " + std::to_string(index) + " out of range");
        return index;
    }
};

using KernelFunction = void (*)(const KernelArgs& args, const ThreadGroup& group);

} // namespace kestrava::gpu
