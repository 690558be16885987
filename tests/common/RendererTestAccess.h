// What tests read of a renderer and the program never does: the device buffers as the kernels see
// them, the merged indices and primitive records, the acceleration structure, the floor's material,
// the sky's irradiance from above and the last live frame's view. The final-render benchmark counts
// the copied triangles through it as well.
#pragma once

#include "renderer/Renderer.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrava {

struct RendererTestAccess {
    static const gpu::Buffer& materialBuffer(const Renderer& r) { return r.m_matBuf; }
    static const gpu::Buffer& lightBuffer(const Renderer& r) { return r.m_lightBuf; }
    static const gpu::Buffer& texRefBuffer(const Renderer& r) { return r.m_refBuf; }
    static const std::vector<uint32_t>& cpuIndices(const Renderer& r) { return r.m_cpuIndices; }
    static const std::vector<GPUPrim>& cpuPrims(const Renderer& r) { return r.m_cpuPrims; }
    static const gpu::AccelerationStructure& accel(const Renderer& r) { return r.m_accel; }
    static float3 envUpIrradiance(const Renderer& r) { return r.m_envUpIrradiance; }
    static std::optional<int> floorMaterial(const Renderer& r) { return r.m_floorMaterial; }
    static const std::optional<float4x4>& prevViewProj(const Renderer& r) { return r.m_prevViewProj; }
};

} // namespace kestrava
