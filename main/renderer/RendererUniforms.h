// Builds the per-pass constant record from the render description, the camera and the
// renderer's counters. Pure CPU work, kept apart from the renderer so it can be checked alone.
#pragma once

#include "kestrava/records/Uniforms.h"
#include "renderer/LightGroup.h"
#include "renderer/OrbitCamera.h"
#include "renderer/Settings.h"

#include <cstdint>
#include <optional>

namespace kestrava {

struct UniformInputs {
    uint32_t spp = 0;
    uint32_t seed = 1;
    int width = 0, height = 0; // pass size
    float envSum = 0;
    int envWidth = 0, envHeight = 0;
    std::optional<float4x4> prevViewProj;
    std::optional<LightGroup> lightGroup; // none: every source
    std::optional<std::pair<float3, float3>> products; // a box around every surface but the floor
    bool floorLast = false;                            // the last material is the built-in floor's
};

Uniforms makeUniforms(const Settings& settings, const OrbitCamera& camera, const UniformInputs& in, uint32_t samples,
                      float2 jitter);

// Unit direction towards the sun: the explicit direction when usable, else camera-relative angles.
float3 sunDirection(const Settings& settings, const OrbitCamera& camera);

} // namespace kestrava
