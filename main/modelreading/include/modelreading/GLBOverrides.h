// Changes a product is loaded with that are not in its GLB file: hidden nodes, moved nodes,
// a re-placed root, fabric re-dressing and extra parts from other files.
#pragma once

#include "kestrava/Math.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrava {

// A partial transform of one node; unset parts keep the node's own values.
struct NodeTRS {
    std::optional<float3> position;
    std::optional<float3> rotationDeg; // about X, Y and Z, composed by eulerXYZ
    std::optional<float3> scale;

    bool operator==(const NodeTRS&) const = default;
};

struct FabricAction {
    std::vector<std::string> materialNames;
    std::vector<std::string> nodeNames;
    std::optional<std::string> texture;
    std::optional<std::string> normal;
    std::optional<float3> color;
    std::optional<float2> uvTiling;
    std::optional<float> roughness;
    std::optional<float> metalness;
    std::optional<float> normalScale;
    std::optional<float3> sheenColor;
    std::optional<float> sheenRoughness;

    bool isBlank() const { return !texture && !color; }
    bool isNodeBased() const { return !nodeNames.empty() && materialNames.empty(); }
    bool operator==(const FabricAction&) const = default;
};

struct PartCopy {
    std::string file;
    float4x4 transform;
    std::set<std::string> hidden;

    bool operator==(const PartCopy&) const = default;
};

struct GLBOverrides {
    std::set<std::string> hiddenNodes;
    std::map<std::string, NodeTRS> nodeTransforms;
    std::optional<NodeTRS> rootTransform;
    std::vector<FabricAction> fabrics;
    std::vector<PartCopy> partCopies;

    // Canonical text of the value, used inside the program as part of scene cache keys.
    std::string key() const;
    bool operator==(const GLBOverrides&) const = default;
};

// Rx(x)·Ry(y)·Rz(z) for angles in degrees: a point turns about Z first, then Y, then X.
float4x4 eulerXYZ(float3 degrees);

// Node names as the loader gives them: whitespace becomes "_", the characters of "[].:/" go.
std::string threeNodeName(const std::string& name);

} // namespace kestrava
