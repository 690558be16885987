// The flat, render-ready scene that a GLB file becomes, and the records the path-tracing
// kernels read straight from their buffers. The byte layouts are binding: the kernels and the
// renderer index these arrays with the strides given here.
#pragma once

#include "kestrava/Math.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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
};
static_assert(sizeof(GPUMaterial) == 192);
static_assert(offsetof(GPUMaterial, emissive) == 16 && offsetof(GPUMaterial, p2) == 32 &&
              offsetof(GPUMaterial, p3) == 48 && offsetof(GPUMaterial, specular) == 64 &&
              offsetof(GPUMaterial, sheen) == 80 && offsetof(GPUMaterial, clearcoat) == 96 &&
              offsetof(GPUMaterial, attenuation) == 112 && offsetof(GPUMaterial, iridescence) == 128 &&
              offsetof(GPUMaterial, p9) == 144 && offsetof(GPUMaterial, dtColor) == 160 &&
              offsetof(GPUMaterial, envGain) == 176);

struct GPUTexRef {
    int4 info{-1, 0, 0, 0};
    float4 row0{1, 0, 0, 0};
    float4 row1{0, 1, 0, 0};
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

struct GLBNodeInfo {
    std::string name;
    std::vector<int> children;
    bool hidden = false;
    bool hasMesh = false;
    bool isCopy = false;
    float3 boundsMin{std::numeric_limits<float>::infinity()};
    float3 boundsMax{-std::numeric_limits<float>::infinity()};

    bool hasBounds() const { return boundsMin.x <= boundsMax.x; }
};

// An encoded image file and whether it holds sRGB-encoded colour.
using SceneTexture = std::pair<std::vector<uint8_t>, bool>;

struct LoadedScene {
    std::vector<float> positions;  // 3 per vertex
    std::vector<float> normals;    // 3 per vertex
    std::vector<float> tangents;   // 4 per vertex (w = handedness)
    std::vector<float> uv0;        // 2 per vertex
    std::vector<float> uv1;        // 2 per vertex
    std::vector<float> colors;     // 4 per vertex
    std::vector<uint32_t> indices; // 3 per triangle, local to their primitive
    std::vector<GPUPrim> prims;
    std::vector<GPUMaterial> materials;
    std::vector<GPUTexRef> texRefs; // kTexSlots per material
    std::vector<std::string> materialNames;
    std::vector<SceneTexture> textures;
    std::vector<std::string> variants;
    std::vector<std::string> warnings;
    std::vector<GLBNodeInfo> nodes;
    std::vector<int> rootNodes;
    float3 boundsMin{std::numeric_limits<float>::infinity()};
    float3 boundsMax{-std::numeric_limits<float>::infinity()};

    size_t vertexCount() const { return positions.size() / 3; }

    // Appends a material with exactly kTexSlots references; returns its index.
    uint32_t addMaterial(const GPUMaterial& material, const std::vector<GPUTexRef>& refs);

    // Appends one primitive. Absent streams are filled: zero tangents, uv1 = uv0, opaque white.
    void append(const std::vector<float>& positions, const std::vector<float>& normals,
                const std::vector<float>* tangents, const std::vector<float>& uv0, const std::vector<float>* uv1,
                const std::vector<float>* colors, const std::vector<uint32_t>& indices, uint32_t material);

    struct MergeStart {
        uint32_t vertex = 0, prim = 0, material = 0;
    };
    // Appends a whole scene placed by `transform`; returns the counts this scene had before.
    MergeStart merge(const LoadedScene& other, const float4x4& transform);
};

struct TransformedStreams {
    std::vector<float> positions, normals, tangents;
};
TransformedStreams transformed(const std::vector<float>& positions, const std::vector<float>& normals,
                               const std::vector<float>& tangents, const float4x4& transform);

// The loader's error; what() is the message shown to the user, unchanged.
class GLBError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace kestrava
