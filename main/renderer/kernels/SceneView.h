// What the ray-tracing kernels read, taken from one dispatch's bindings: the uniforms, the
// acceleration structure, the vertex streams, the records of materials, texture references and
// lights, the sheen table and the sky. Plain views; valid for the duration of the kernel call.
#pragma once

#include "Environment.h"

#include "kestrava/gpu/Kernel.h"
#include "kestrava/records/GPULight.h"
#include "kestrava/records/SceneRecords.h"
#include "kestrava/records/Uniforms.h"

#include <cstdint>
#include <span>

namespace kestrava::shaders {

struct SceneView {
    const Uniforms* u = nullptr;
    gpu::AccelerationStructureRef accel;
    std::span<const float> positions, normals, uv0, uv1, colors, tangents, sheenTable;
    std::span<const uint32_t> indices;
    std::span<const GPUPrim> prims;
    std::span<const GPUMaterial> materials;
    std::span<const GPUTexRef> texRefs;
    std::span<const gpu::TextureRef> textures;
    std::span<const GPULight> lights;
    gpu::TextureRef envTex;
    EnvironmentSampler env;
    bool envSampling = false;
    // Some material lets rays through (alpha or transmission): occlusion needs the hit-by-hit test.
    bool anySeeThrough = false;
    bool solidTransmission = false;

    static SceneView bind(const gpu::KernelArgs& args);

    // The built-in floor is the last material; with the catcher flag it only catches shadows,
    // while the same flag on any other material marks a room surface (see MaterialPoint).
    bool isCatcherMaterial(uint32_t material) const {
        return material + 1 == materials.size() && materials[material].isRoom();
    }
    // Whether a surface is the built-in floor: a plane, which a ray leaving it cannot meet again.
    bool isBuiltInFloor(uint32_t material) const {
        return u->lastMaterialIsFloor() && material + 1 == materials.size();
    }
};

} // namespace kestrava::shaders
