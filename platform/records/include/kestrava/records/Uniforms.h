// The constant record every GPU pass receives by value in slot 0, and the fixed slots through
// which the scene reaches the kernels. Both sides compile this header, so the layout and the slot
// numbers cannot drift apart.
#pragma once

#include "kestrava/Math.h"

#include <cstddef>
#include <cstdint>

namespace kestrava {

// Background codes of misc.y: the sky behind the products, a plain colour the tonemap lays
// behind them, or nothing (transparent).
enum class Background : uint32_t { sky = 0, plainColor = 1, none = 2 };

struct Uniforms {
    float4 camPos;     // eye (x, y, z), 0
    float4 camRight;   // right axis * tan(fov/2) * aspect, 0
    float4 camUp;      // up axis * tan(fov/2), 0
    float4 camForward; // unit viewing direction, sampling seed (below)
    float4 sunDir;     // unit direction towards the sun, cos(sun angular radius)
    float4 sunIrr;     // sun colour * intensity, 0
    float4 env;        // intensity, rotation (radians), map width, map height
    float4 misc;       // env weight sum, background code, exposure, neutral tonemap (1/0)
    uint4 frame;       // samples before this pass, samples in this pass, bounces, seed
    uint4 size;        // pass width, pass height, solid transmission (1/0), light count
    float4x4 viewProj;
    float4x4 prevViewProj;
    float4 jitter;  // sub-pixel jitter (x, y), light group code (below), 1 when the group keeps own light
    float4 ambient; // light rig terms, fourth lane 0
    float4 hemiSky;
    float4 hemiGround;
    float4 hemiUp;
    float4 sunMapU; // no sun-visibility map: rows zero and sunMapInfo.x = -1
    float4 sunMapV;
    float4 sunMapS;
    float4 sunMapInfo{-1, 0, 0, 0};
    float4 shadeK;
    float4 bgColor; // plain background colour (linear), 0
    float4 effort{0, 4, 0, 1}; // resting noise (below), light samples where the camera sees the catcher,
                               // 1 for sharp caustics (below), the catcher's bounce share (below)
    float4 productsMin;        // a box holding every surface but the built-in floor: lowest corner, 1 when
    float4 productsMax;        // known (else 0); highest corner, 1 when the last material is the built-in floor

    constexpr float envIntensity() const { return env.x; }
    constexpr float envRotation() const { return env.y; }
    constexpr int envWidth() const { return int(env.z); }
    constexpr int envHeight() const { return int(env.w); }
    constexpr float envWeightSum() const { return misc.x; }
    constexpr Background background() const { return Background(uint32_t(misc.y)); }
    constexpr float exposure() const { return misc.z; }
    constexpr bool neutralTonemap() const { return misc.w != 0; }
    constexpr uint32_t samplesBefore() const { return frame.x; }
    constexpr uint32_t samplesInPass() const { return frame.y; }
    constexpr uint32_t bounces() const { return frame.z; }
    constexpr uint32_t seed() const { return frame.w; }
    // Picks one of many equally valid noise patterns for the accumulating pass; 0 unless a bench
    // asks for another. A whole number below kSamplingSeedLimit, held exactly by the float lane.
    constexpr uint32_t samplingSeed() const { return uint32_t(camForward.w); }
    constexpr uint32_t width() const { return size.x; }
    constexpr uint32_t height() const { return size.y; }
    constexpr bool solidTransmission() const { return size.z != 0; }
    constexpr uint32_t lightCount() const { return size.w; }
    // The light group a render keeps (lightGroupCode below), and whether it keeps emitting surfaces.
    constexpr float lightGroup() const { return jitter.z; }
    constexpr bool lightGroupKeepsEmission() const { return jitter.w == 1.0f; }
    // Direction towards the sun, the cosine of its angular radius, and its irradiance.
    constexpr float3 sunDirection() const { return sunDir.xyz(); }
    constexpr float sunCosRadius() const { return sunDir.w; }
    constexpr float3 sunIrradiance() const { return sunIrr.xyz(); }
    // The accumulating pass lets a pixel rest, taking no more samples, once the standard error of
    // its mean is below this share of it; 0 keeps every pixel sampling.
    constexpr float restingNoise() const { return effort.x; }
    constexpr uint32_t catcherLightSamples() const { return uint32_t(effort.y); }
    // The share of the material samples taken where the camera sees the catcher that are followed
    // into the scene, each then counting for those that are not; in (0, 1].
    constexpr float catcherBounceShare() const { return effort.w; }
    // Whether later surfaces keep their own roughness after a diffuse bounce (Settings::sharpCaustics).
    constexpr bool sharpCaustics() const { return effort.z != 0; }
    constexpr bool knowsProducts() const { return productsMin.w != 0; }
    constexpr bool lastMaterialIsFloor() const { return productsMax.w != 0; }
};

static_assert(sizeof(float4x4) == 64);
static_assert(sizeof(Uniforms) == 512);
static_assert(offsetof(Uniforms, camPos) == 0 && offsetof(Uniforms, camRight) == 16 &&
              offsetof(Uniforms, camUp) == 32 && offsetof(Uniforms, camForward) == 48 &&
              offsetof(Uniforms, sunDir) == 64 && offsetof(Uniforms, sunIrr) == 80 && offsetof(Uniforms, env) == 96 &&
              offsetof(Uniforms, misc) == 112 && offsetof(Uniforms, frame) == 128 && offsetof(Uniforms, size) == 144 &&
              offsetof(Uniforms, viewProj) == 160 && offsetof(Uniforms, prevViewProj) == 224 &&
              offsetof(Uniforms, jitter) == 288 && offsetof(Uniforms, ambient) == 304 &&
              offsetof(Uniforms, hemiSky) == 320 && offsetof(Uniforms, hemiGround) == 336 &&
              offsetof(Uniforms, hemiUp) == 352 && offsetof(Uniforms, sunMapU) == 368 &&
              offsetof(Uniforms, sunMapV) == 384 && offsetof(Uniforms, sunMapS) == 400 &&
              offsetof(Uniforms, sunMapInfo) == 416 && offsetof(Uniforms, shadeK) == 432 &&
              offsetof(Uniforms, bgColor) == 448 && offsetof(Uniforms, effort) == 464 &&
              offsetof(Uniforms, productsMin) == 480 && offsetof(Uniforms, productsMax) == 496);

inline constexpr uint32_t kSamplingSeedLimit = 1u << 24;

// Light groups (jitter.z): a render that keeps the light of one source alone while every path is
// sampled as in the full render, so the images of all groups add up to the full image. 0 keeps
// every source; 1 the sun; 2 the sky (with the rig's ambient and hemisphere terms); 3 + k the rig's
// light k. With jitter.w = 1 the group also keeps the light surfaces give off themselves.
namespace lightGroupCode {
inline constexpr float all = 0, sun = 1, sky = 2, firstLight = 3;
} // namespace lightGroupCode

// Binding slots. Buffers 1–17 are the scene bindings every ray-tracing pass receives; texture
// slots 1–9 vary by pass (see the per-pass constants below).
namespace slot {
inline constexpr int uniforms = 0;       // inline constant bytes: Uniforms
inline constexpr int accel = 1;          // acceleration structure
inline constexpr int positions = 2;      // float, 3 per vertex (world space)
inline constexpr int normals = 3;        // float, 3 per vertex (world space)
inline constexpr int uv0 = 4;            // float, 2 per vertex
inline constexpr int indices = 5;        // uint32, 3 per triangle, local to their primitive
inline constexpr int prims = 6;          // GPUPrim
inline constexpr int materials = 7;      // GPUMaterial
inline constexpr int envMarginal = 8;    // float: environment marginal table
inline constexpr int envTexels = 9;      // SkyTexel: the sky's lighting records (SkyGuide.h)
inline constexpr int uv1 = 10;           // float, 2 per vertex
inline constexpr int colors = 11;        // float, 4 per vertex
inline constexpr int tangents = 12;      // float, 4 per vertex (world space, w = handedness)
inline constexpr int texRefs = 13;       // GPUTexRef, kTexSlots per material
inline constexpr int sheen = 14;         // float: 32 x 32 sheen albedo table
inline constexpr int texTable = 15;      // gpu::TextureRef, one per scene texture (GPUTexRef info.x)
inline constexpr int lights = 16;        // GPULight; Uniforms.size.w of them are live
inline constexpr int envGuide = 17;      // uint32: guide of the environment tables (SkyGuide.h)

// Textures shared by every ray-tracing pass.
inline constexpr int envTex = 0;  // RGBA16Float equirectangular sky
inline constexpr int sunTex = 10; // 1 x 1 RG32Float, unused contents

// pathtrace: RGBA32Float accumulation targets, read and written.
inline constexpr int accum = 1;
inline constexpr int accumAlbedo = 2;
inline constexpr int accumNormal = 3;
inline constexpr int accumShade = 4;

// extractShadow and extractLiveShadow: read the catcher light as accumShade holds it (2), write
// the shadow image (1); slot 0 is not read.
inline constexpr int shadowAlbedoIn = 0;
inline constexpr int shadowOut = 1;
inline constexpr int shadowShadeIn = 2;

// tonemap: source colour (0), target (1), shadow image (2).
inline constexpr int tonemapSource = 0;
inline constexpr int tonemapTarget = 1;
inline constexpr int tonemapShadow = 2;

// uvPass: four RGBA32Float targets at 1–4.
inline constexpr int uvOut0 = 1;

// pathtraceRT: colour, depth, motion, diffuse albedo, specular albedo, normal, roughness at 1–7;
// where a texture is bound at 8, the shadow catcher's light as accumShade holds it in x, y and z.
inline constexpr int rtColor = 1;
inline constexpr int rtShade = 8;
} // namespace slot

// The sheen albedo table is sheenTableSize x sheenTableSize floats.
inline constexpr int sheenTableSize = 32;

} // namespace kestrava
