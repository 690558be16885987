// The scene records the kernels read straight from their buffers: materials, texture references
// and primitives. The byte layouts are binding: the loader fills them, the renderer uploads them
// unchanged with the record size as stride, and the kernels index them.
#pragma once

#include "kestrava/Math.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kestrava {

// Every material carries this many texture references, in Slot order.
inline constexpr int kTexSlots = 18;

enum class Slot : int {
    baseColor = 0,
    metallicRoughness,
    normal,
    emissive,
    transmission,
    specular,
    specularColor,
    sheenColor,
    sheenRoughness,
    clearcoat,
    clearcoatRoughness,
    clearcoatNormal,
    thickness,
    iridescence,
    iridescenceThickness,
    anisotropy,
    diffuseTransmission,
    diffuseTransmissionColor,
};

// Every slot, in raw-value order.
inline constexpr std::array<Slot, kTexSlots> kAllSlots = [] {
    std::array<Slot, kTexSlots> all{};
    for (int i = 0; i < kTexSlots; ++i) all[size_t(i)] = static_cast<Slot>(i);
    return all;
}();

// The slot with this raw value, or none outside 0…17.
constexpr std::optional<Slot> slotFromRaw(int raw) {
    if (raw < 0 || raw >= kTexSlots) return std::nullopt;
    return static_cast<Slot>(raw);
}

// glTF's alpha modes as the loader codes them in p3.x; any other value reads as opaque.
enum class AlphaMode { opaque = 0, mask = 1, blend = 2 };

// Lanes as the loader fills them:
//   baseColor rgba factor; emissive rgb, w unlit flag;
//   p2 metallic, roughness, normal scale, alpha cutoff; p3 alpha mode, ior, transmission, dispersion;
//   specular rgb colour, w factor; sheen rgb colour, w roughness; clearcoat factor, roughness,
//   normal scale, volume thickness; attenuation rgb colour, w distance; iridescence factor, ior,
//   thickness minimum and maximum (nm); p9 anisotropy strength, rotation, diffuse transmission,
//   room flag; dtColor rgb diffuse transmission colour, w holdout flag; envGain rgb gain on sky
//   light, w group.
struct GPUMaterial {
    float4 baseColor{1, 1, 1, 1};
    float4 emissive{0, 0, 0, 0};
    float4 p2{1, 1, 1, 0.5f};
    float4 p3{0, 1.5f, 0, 0};
    float4 specular{1, 1, 1, 1};
    float4 sheen{0, 0, 0, 0};
    float4 clearcoat{0, 0, 1, 0};
    float4 attenuation{1, 1, 1, 0};
    float4 iridescence{0, 1.3f, 100, 400};
    float4 p9{0, 0, 0, 0};
    float4 dtColor{1, 1, 1, 0};
    float4 envGain{1, 1, 1, 0};

    constexpr float3 emission() const { return emissive.xyz(); }
    constexpr float metallic() const { return p2.x; }
    constexpr float roughness() const { return p2.y; }
    constexpr float normalScale() const { return p2.z; }
    constexpr float alphaCutoff() const { return p2.w; }
    constexpr AlphaMode alphaMode() const {
        return p3.x == 1 ? AlphaMode::mask : p3.x == 2 ? AlphaMode::blend : AlphaMode::opaque;
    }
    // The index of refraction; values below 1 are not physical and read as glTF's default.
    constexpr float ior() const { return p3.y >= 1 ? p3.y : 1.5f; }
    constexpr float transmission() const { return p3.z; }
    constexpr float dispersion() const { return p3.w; }
    constexpr float3 specularColor() const { return specular.xyz(); }
    constexpr float specularFactor() const { return specular.w; }
    constexpr float3 sheenColor() const { return sheen.xyz(); }
    constexpr float sheenRoughness() const { return sheen.w; }
    constexpr float clearcoatFactor() const { return clearcoat.x; }
    constexpr float clearcoatRoughness() const { return clearcoat.y; }
    constexpr float clearcoatNormalScale() const { return clearcoat.z; }
    constexpr float thickness() const { return clearcoat.w; }
    constexpr float3 attenuationColor() const { return attenuation.xyz(); }
    constexpr float attenuationDistance() const { return attenuation.w; }
    constexpr float iridescenceFactor() const { return iridescence.x; }
    constexpr float iridescenceIor() const { return iridescence.y; }
    constexpr float iridescenceThicknessMin() const { return iridescence.z; }
    constexpr float iridescenceThicknessMax() const { return iridescence.w; }
    constexpr float anisotropyStrength() const { return p9.x; }
    constexpr float anisotropyRotation() const { return p9.y; }
    constexpr float diffuseTransmission() const { return p9.z; }
    constexpr float3 diffuseTransmissionColor() const { return dtColor.xyz(); }
    constexpr float3 envGainColor() const { return envGain.xyz(); }
    constexpr float group() const { return envGain.w; }

    // Flags: shown as its base colour without lighting; a room surface (on the scene's last
    // material: the built-in floor as shadow catcher); cut out of the picture.
    constexpr bool isUnlit() const { return emissive.w == 1.0f; }
    constexpr bool isRoom() const { return p9.w == 1.0f; }
    constexpr bool isHoldout() const { return dtColor.w == 1.0f; }
};
static_assert(sizeof(GPUMaterial) == 192);
static_assert(offsetof(GPUMaterial, emissive) == 16 && offsetof(GPUMaterial, p2) == 32 &&
              offsetof(GPUMaterial, p3) == 48 && offsetof(GPUMaterial, specular) == 64 &&
              offsetof(GPUMaterial, sheen) == 80 && offsetof(GPUMaterial, clearcoat) == 96 &&
              offsetof(GPUMaterial, attenuation) == 112 && offsetof(GPUMaterial, iridescence) == 128 &&
              offsetof(GPUMaterial, p9) == 144 && offsetof(GPUMaterial, dtColor) == 160 &&
              offsetof(GPUMaterial, envGain) == 176);

// Texture wrap modes as the loader codes them in info.z (s) and info.w (t).
enum class WrapMode { repeat = 0, clampToEdge = 1, mirroredRepeat = 2 };

// info: texture index (-1: none), texture-coordinate set, wrap s, wrap t; row0 and row1: the
// two rows of the slot's 2x3 texture-coordinate transform.
struct GPUTexRef {
    int4 info{-1, 0, 0, 0};
    float4 row0{1, 0, 0, 0};
    float4 row1{0, 1, 0, 0};

    constexpr int texture() const { return info.x; }
    constexpr int texCoord() const { return info.y; }
    constexpr WrapMode wrapS() const { return wrapFromRaw(info.z); }
    constexpr WrapMode wrapT() const { return wrapFromRaw(info.w); }
    constexpr float2 transform(float2 uv) const {
        return {row0.x * uv.x + row0.y * uv.y + row0.z, row1.x * uv.x + row1.y * uv.y + row1.z};
    }

private:
    static constexpr WrapMode wrapFromRaw(int raw) {
        return raw == 1 ? WrapMode::clampToEdge : raw == 2 ? WrapMode::mirroredRepeat : WrapMode::repeat;
    }
};
static_assert(sizeof(GPUTexRef) == 48);
static_assert(offsetof(GPUTexRef, row0) == 16 && offsetof(GPUTexRef, row1) == 32);

struct GPUPrim {
    uint32_t vertexOffset = 0;
    uint32_t indexOffset = 0;
    uint32_t material = 0;
    uint32_t triangleCount = 0;
};
static_assert(sizeof(GPUPrim) == 16);
static_assert(offsetof(GPUPrim, indexOffset) == 4 && offsetof(GPUPrim, material) == 8 &&
              offsetof(GPUPrim, triangleCount) == 12);

} // namespace kestrava
