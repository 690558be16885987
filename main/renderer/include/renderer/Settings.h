// The complete description of one render: products, sky, sun, lights, floor, size and quality.
// Positions in metres, angles in degrees, colours linear.
#pragma once

#include "kestrava/Math.h"
#include "modelreading/Budgets.h"
#include "modelreading/GLBOverrides.h"
#include "modelreading/LoadedScene.h"
#include "renderer/LightRig.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrava {

struct TextureReplacement {
    int material = 0; // index within the product's own loaded scene
    Slot slot = Slot::baseColor;
    std::string file;
};

struct SceneObject {
    std::string glb;
    std::optional<std::string> variant;
    float4x4 transform;
    std::vector<TextureReplacement> textureReplacements;
    GLBOverrides overrides;
};

struct Settings {
    std::string glb;
    std::string hdr;
    int width = 1400;
    int height = 1400;
    uint32_t background = 0; // 0 sky shown, 1 sky hidden, 2 white or transparent
    float3 backgroundColor{1, 1, 1};
    float envIntensity = 1;
    float envRotationDeg = 0;
    float sunIntensity = 1;
    float sunAzimuthDeg = 45;
    float sunElevationDeg = 45;
    float sunRadiusDeg = 2;
    float exposure = 1;
    bool neutralTonemap = false;
    uint32_t bounces = 8;
    uint32_t samplesPerDispatch = 4;
    // Another seed gives another, equally valid noise pattern (below kSamplingSeedLimit); benches
    // vary it to measure noise, the program keeps 0.
    uint32_t samplingSeed = 0;
    bool floor = true;
    float floorAlbedo = 0.8f;
    std::optional<float3> floorColor;
    float floorRoughness = 0.9f;
    std::optional<std::string> floorTexture;
    std::optional<std::string> floorNormalTexture;
    std::optional<std::string> floorRoughTexture;
    float floorTile = 1;
    bool floorHoldout = false;
    bool floorCatcher = false;
    std::vector<SceneObject> objects;
    std::optional<float> floorY;
    float fitScale = 1;
    std::optional<std::pair<float3, float3>> frameBounds;
    std::optional<std::string> variant;
    bool solidTransmission = false;
    // Later surfaces of a path keep their own roughness after a diffuse bounce, instead of counting
    // as at least half rough: sharp caustics, at the cost of their noise. For benches that measure
    // what the shortcut saves; the program keeps it off.
    bool sharpCaustics = false;
    std::optional<float3> sunDirection;
    float3 sunColor{1, 1, 1};
    float3 envTint{1, 1, 1};
    LightRig rig;
    // What the scene may cost before building it is refused (see Budgets.h for the defaults).
    Budgets budgets;
    // Set by whoever may stop waiting for the build (a newer reload, the scene closing, the
    // program quitting): once true, the build stops at its next step with LoadCancelled. Only
    // the build reads it; the renderer drops it once built.
    std::shared_ptr<const std::atomic<bool>> cancelled;
};

} // namespace kestrava
