// What a model reader hands to the conversion: a tree of objects, some of them meshes, with
// materials and textures referred to by index (an index is the object's identity), and the
// model's up axis. The assimp adapter and the USD reader both fill it.
#pragma once

#include "kestrava/Math.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrava::importing {

// A material property as the reader found it: its kind decides how it is read.
struct SourceProperty {
    enum class Kind { none, float3, float4, color, scalar, texture };
    Kind kind = Kind::none;
    float4 value;               // float3/float4/colour components, or the scalar in x
    int components = 0;         // of a colour
    std::optional<int> texture; // a texture sampler's texture, whatever the kind
};

struct SourceMaterial {
    std::string name;
    SourceProperty baseColor, roughness, specularExponent, metallic, normal;
};

struct SourceTexture {
    // The encoded image file (PNG, JPEG, WebP), or nothing when it cannot be read.
    std::function<std::optional<std::vector<uint8_t>>()> read;
};

struct SourceSubmesh {
    bool triangles = true;
    std::vector<uint32_t> indices;
    std::optional<int> material;
};

struct SourceMesh {
    std::vector<float> positions; // 3 per vertex
    std::vector<float> normals;   // 3 per vertex, or empty
    std::vector<float> uvs;       // 2 per vertex (v = 0 at the bottom of an image), or empty
    std::vector<SourceSubmesh> submeshes;
};

struct SourceObject {
    float4x4 transform;           // parent from object
    bool resetsTransform = false; // ignores its ancestors' transforms
    std::optional<int> mesh;
    std::vector<SourceObject> children;
};

struct SourceModel {
    std::vector<SourceObject> objects; // top level
    std::vector<SourceMesh> meshes;
    std::vector<SourceMaterial> materials;
    std::vector<SourceTexture> textures;
    float3 up{0, 1, 0};
};

} // namespace kestrava::importing
