// The flat, render-ready scene that a GLB file becomes. Its material, texture-reference and
// primitive records are the kernels' own (kestrava/records), uploaded unchanged.
#pragma once

#include "kestrava/Math.h"
#include "kestrava/records/SceneRecords.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kestrava {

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
