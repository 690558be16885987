// The state of one loadGLB call, shared by its material and node steps.
#pragma once

#include "DoubleMatrix.h"
#include "GLBDoc.h"
#include "modelreading/GLBOverrides.h"
#include "modelreading/LoadGLB.h"
#include "modelreading/LoadedScene.h"

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace kestrava {

struct LoadContext {
    // `recentre`: bring a model lying kilometres from its origin back to it (LoadGLB.h); a part
    // copy's file keeps its own space, in which its placement is given.
    LoadContext(const std::filesystem::path& url, const GLBOverrides& overrides, const Budgets& budgets,
                const std::atomic<bool>* cancelled, bool recentre);

    const GLBOverrides& overrides;
    const Budgets budgets;
    const std::atomic<bool>* const cancelled;
    const bool recentre;
    LoadedScene scene;
    std::vector<std::string> warnings;      // each text once, in order of first occurrence
    std::unordered_set<std::string> warned; // the same texts, looked up as each comes: a file may
                                            // give one for each of a million materials
    WarnSink sink;                          // appends to `warnings`
    std::shared_ptr<const GLBDoc> doc;

    JsonArray textures, samplers, nodes, meshes;
    std::optional<int64_t> variantIndex;
    uint32_t defaultMaterial = 0;

    // Lookup tables of the call.
    std::map<std::string, std::shared_ptr<const GLBDoc>> levelDocs; // null remembers a miss
    std::map<std::string, int32_t> textureKeys;
    std::map<std::string, int32_t> fileKeys;
    std::map<std::string, LoadedScene> partCopies;
    std::map<size_t, uint32_t> nodeFabricCopies;
    std::map<std::string, size_t> nodeFabrics; // node name → first node-based action

    std::vector<std::string> nodeNames;
    std::vector<GLBNodeInfo> infos;
    std::vector<int64_t> roots;
    uint64_t placedNodes = 0;      // nodes visited from the roots, every instance counted
    uint64_t placedVertices = 0;   // vertices placed, every instance counted, drawn or dropped
    uint64_t placedTriangles = 0;  // and their triangles
    uint64_t textureFileBytes = 0; // encoded bytes in the scene's texture table
    // What every placed position is moved by before it becomes a float: none until the first
    // part with a finite position is placed, then whole kilometres, or zero (LoadGLB.h).
    std::optional<double3> shift;
    // The first node left out because its transform is not finite, by its name in the tree.
    std::optional<std::string> unplaceable;

    void warn(const std::string& text);
    // Throws LoadCancelled once the caller has stopped waiting.
    void checkCancelled() const { kestrava::checkCancelled(cancelled); }
    // Counts vertices and triangles as they are placed, before they are transformed, and refuses
    // them past the scene's budget: what turns out not to be drawable cost the work all the same.
    void requireRoom(uint64_t vertices, uint64_t triangles);
    // Refuses materials past the budget, before they are added.
    void requireMaterials(uint64_t more) const;
    // Counts one node placed from a root, refusing it past the budget: roots that share a subtree
    // would otherwise walk it once each without end.
    void placeNode();
    // Appends an image file to the texture table; its index. The files count against the texture
    // budget (decoded pixels take more): many images over the same bytes are each a copy.
    int32_t addTexture(Bytes bytes, bool srgb);
};

// Materials and texture references.
void addFileMaterials(LoadContext& ctx, const nlohmann::json& materials);
void applyMaterialFabrics(LoadContext& ctx);
std::shared_ptr<const GLBDoc> levelDoc(LoadContext& ctx, const nlohmann::json& object);
uint32_t selectMaterial(LoadContext& ctx, const nlohmann::json& primitive, const std::string& nodeName,
                        size_t basePrimitiveCount);

// Node tree.
void buildNodeTree(LoadContext& ctx, const double4x4& rootTransform);
void addPartCopies(LoadContext& ctx);
// A part copy's file, loaded in its own space with the outer load's budgets and cancellation.
LoadedScene loadPart(const LoadContext& outer, const std::string& file, const GLBOverrides& overrides);

} // namespace kestrava
