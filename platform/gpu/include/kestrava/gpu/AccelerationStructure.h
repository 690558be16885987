// A ray-tracing acceleration structure over triangle geometries, one geometry per primitive.
//
// Vertices and indices are read in place from device buffers (shared with the kernels), so a
// refit after the vertices moved needs no copy. The structure is empty until a command buffer
// that builds it has completed.
#pragma once

#include "kestrava/gpu/Buffer.h"
#include "kestrava/gpu/Kernel.h"
#include "kestrava/gpu/Types.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

namespace kestrava::gpu {

struct TriangleGeometryDescriptor {
    Buffer vertexBuffer;           // three floats per vertex at vertexStride
    size_t vertexBufferOffset = 0; // bytes
    size_t vertexStride = 12;      // bytes, a multiple of 4 and at least 12
    Buffer indexBuffer;            // 32-bit indices, three per triangle
    size_t indexBufferOffset = 0;  // bytes, a multiple of 4
    uint32_t triangleCount = 0;    // every triangle is opaque
};

struct AccelerationStructureDescriptor {
    std::vector<TriangleGeometryDescriptor> geometries; // geometry i is primitive i
    bool allowRefit = true;
    // Once set, a build under way stops, and the command buffer that runs it fails. A built
    // structure forgets it: its refits go on whatever becomes of the flag.
    std::shared_ptr<const std::atomic<bool>> cancelled;
};

class AccelerationStructure {
public:
    AccelerationStructure() = default; // null
    explicit operator bool() const { return m_state != nullptr; }

    const AccelerationStructureDescriptor& descriptor() const;

    // The Embree scene and geometry table, for tracing on the CPU outside a kernel (picking,
    // tests). Valid while this structure lives and no build or refit of it is running.
    AccelerationStructureRef ref() const;

    explicit AccelerationStructure(std::shared_ptr<detail::AccelState> state) : m_state(std::move(state)) {}
    const std::shared_ptr<detail::AccelState>& state() const { return m_state; }

private:
    std::shared_ptr<detail::AccelState> m_state;
};

} // namespace kestrava::gpu
