/*
 * Turns one GLB file into a LoadedScene. Both entry points, loadGLB and loadPart, go through
 * loaded and load, which fill one LoadContext step by step: document, texture and node tables,
 * variant, materials, fabrics, node tree, part copies. The order matters, because each step reads
 * what earlier ones left in the context. The context also keeps the running totals that are held
 * against the budgets, and it gathers warnings; a broken limit or a scene with nothing in it ends
 * the load with GLBError.
 */
#include "modelreading/LoadGLB.h"

#include "LoadContext.h"

#include <algorithm>

namespace kestrava {
namespace {

using Json = nlohmann::json;

// A nameless variant still gets an entry, an empty string, so that a position in this list equals
// the variant's index in the file, which selectMaterial compares with the material mappings.
std::vector<std::string> variantNames(const Json& root) {
    std::vector<std::string> names;
    const Json& variants = member(member(member(root, "extensions"), "KHR_materials_variants"), "variants");
    if (!variants.is_array()) return names;
    for (const Json& v : variants) names.push_back(stringValue(member(v, "name")).value_or(""));
    return names;
}

// Takes the nodes of the file's chosen scene, or of scene 0 when none is chosen. If that scene or
// its list is missing, or one entry is not an integer, the whole list is dropped and every node
// counts as a root: three nodes give 0, 1, 2.
std::vector<int64_t> rootList(const Json& root, size_t nodeCount) {
    const int64_t sceneIndex = intValue(member(root, "scene")).value_or(0);
    const Json& scenes = member(root, "scenes");
    if (scenes.is_array() && sceneIndex >= 0 && uint64_t(sceneIndex) < scenes.size()) {
        const Json& nodes = member(scenes[size_t(sceneIndex)], "nodes");
        if (nodes.is_array()) {
            std::vector<int64_t> roots;
            bool integers = true;
            for (const Json& n : nodes) {
                auto i = intValue(n);
                if (!i)
                    integers = false;
                else
                    roots.push_back(*i);
            }
            if (integers) return roots;
        }
    }
    std::vector<int64_t> all(nodeCount);
    for (size_t i = 0; i < nodeCount; ++i) all[i] = int64_t(i);
    return all;
}

double4x4 rootTransformOf(const GLBOverrides& overrides) {
    if (!overrides.rootTransform) return {};
    const NodeTRS& t = *overrides.rootTransform;
    const float3 p = t.position.value_or(float3(0)), s = t.scale.value_or(float3(1));
    // Scale acts first, then rotation, then translation, so the offset is neither scaled nor
    // turned. A missing position counts as 0 and a missing scale as 1.
    return double4x4::translation({p.x, p.y, p.z}) *
           (t.rotationDeg ? double4x4::of(eulerXYZ(*t.rotationDeg)) : double4x4()) * double4x4::scale({s.x, s.y, s.z});
}

} // namespace

LoadContext::LoadContext(const std::filesystem::path& url, const GLBOverrides& overrides_, const Budgets& budgets_,
                         const std::atomic<bool>* cancelled_, bool recentre_)
    : overrides(overrides_),
      budgets(budgets_),
      cancelled(cancelled_),
      recentre(recentre_),
      sink([this](const std::string& text) { warn(text); }) {
    // Built in the body, once all members exist, because the document receives the sink and the
    // sink calls warn. The sink captures this, so the context must stay at its address for as long
    // as the sink is in use.
    doc = std::make_shared<const GLBDoc>(url, sink, budgets, cancelled);
}

void LoadContext::warn(const std::string& text) {
    // The set refuses repeats while the vector keeps the order in which texts first came.
    if (warned.insert(text).second) warnings.push_back(text);
}

void LoadContext::requireRoom(uint64_t vertices, uint64_t triangles) {
    // Compares with what is left instead of adding, so huge counts cannot overflow; the first test
    // keeps the subtraction from wrapping. With a budget of 100 and 90 placed, a request for 20
    // fails because 90 > 80. The totals grow only after both limits pass.
    if (vertices > budgets.vertices || placedVertices > budgets.vertices - vertices)
        throw GLBError(doc->url.filename().string() + " has more than " + std::to_string(budgets.vertices) +
                       " vertices once every copy of its meshes is placed");
    if (triangles > budgets.triangles || placedTriangles > budgets.triangles - triangles)
        throw GLBError(doc->url.filename().string() + " has more than " + std::to_string(budgets.triangles) +
                       " triangles once every copy of its meshes is placed");
    placedVertices += vertices;
    placedTriangles += triangles;
}

// Checks without reserving: the count is the size of the scene's own list, so call it before the
// materials are added.
void LoadContext::requireMaterials(uint64_t more) const {
    if (more > budgets.materials || scene.materials.size() > budgets.materials - more)
        throw GLBError(doc->url.filename().string() + " has more than " + std::to_string(budgets.materials) +
                       " materials");
}

void LoadContext::placeNode() {
    if (++placedNodes > budgets.nodes)
        throw GLBError(doc->url.filename().string() + " has more than " + std::to_string(budgets.nodes) +
                       " nodes once every copy of its nodes is placed");
}

int32_t LoadContext::addTexture(Bytes bytes, bool srgb) {
    // Texture references hold the index as a signed 32-bit number, with negative values meaning no
    // texture.
    if (scene.textures.size() >= size_t(INT32_MAX)) throw GLBError("the file has too many textures");
    // The size is tested before the bytes are moved into the scene, so a refused image changes
    // neither the total nor the table. The shift by 20 in the message turns bytes into MB:
    // 268435456 becomes 256.
    if (bytes.size() > budgets.textureBytes - textureFileBytes)
        throw GLBError(doc->url.filename().string() + " has more than " + std::to_string(budgets.textureBytes >> 20) +
                       " MB of images");
    textureFileBytes += bytes.size();
    scene.textures.emplace_back(std::move(bytes), srgb);
    return int32_t(scene.textures.size() - 1);
}

void checkCancelled(const std::atomic<bool>* cancelled) {
    // A null pointer means the load cannot be cancelled. Relaxed order is enough because no other
    // data is read on the strength of this flag.
    if (cancelled && cancelled->load(std::memory_order_relaxed)) throw LoadCancelled();
}

namespace {

// The message when nothing could be placed; it names what the warnings, lost with the error,
// would have said.
std::string nothingPlaced(const LoadContext& ctx) {
    if (ctx.unplaceable)
        return "no triangle meshes in the file can be placed: node \"" + *ctx.unplaceable +
               "\" has a transform that is not a finite number (too large, or NaN)";
    return "no triangle meshes in the file";
}

LoadedScene load(const std::filesystem::path& url, const std::optional<std::string>& variant,
                 const GLBOverrides& overrides, const Budgets& budgets, const std::atomic<bool>* cancelled,
                 bool recentre) {
    LoadContext ctx(url, overrides, budgets, cancelled, recentre);
    const Json& root = ctx.doc->j;

    const Json& used = member(root, "extensionsUsed");
    if (used.is_array()) {
        for (const Json& e : used) {
            if (e == "KHR_materials_pbrSpecularGlossiness")
                ctx.warn(
                    "KHR_materials_pbrSpecularGlossiness (archived) is ignored; metallic-roughness values are used");
            else if (e == "KHR_materials_volume_scatter")
                ctx.warn("KHR_materials_volume_scatter is ignored (volumes absorb but do not scatter)");
        }
    }

    // These tables must be filled before the materials are read, since texRef looks up textures
    // and samplers in them by index.
    ctx.textures = objectArray(member(root, "textures"));
    ctx.samplers = objectArray(member(root, "samplers"));
    ctx.nodes = objectArray(member(root, "nodes"));
    // Each node gets a name, an entry in the node tree and a flag before any is placed.
    if (ctx.nodes.size() > budgets.nodes)
        throw GLBError(url.filename().string() + " has more than " + std::to_string(budgets.nodes) + " nodes");
    ctx.meshes = ctx.doc->meshes();

    ctx.scene.variants = variantNames(root);
    if (variant) {
        const auto& names = ctx.scene.variants;
        // When two variants share a name, the first one is taken.
        const auto found = std::find(names.begin(), names.end(), *variant);
        if (found == names.end()) {
            std::string list;
            for (size_t i = 0; i < names.size(); ++i) list += (i ? ", " : "") + names[i];
            throw GLBError("variant '" + *variant + "' not in file (has: " + list + ")");
        }
        ctx.variantIndex = found - names.begin();
    }

    // File materials come first so that their scene indices equal their indices in the file;
    // applyMaterialFabrics then edits them in place, before nodes are given materials.
    addFileMaterials(ctx, member(root, "materials"));
    applyMaterialFabrics(ctx);

    ctx.roots = rootList(root, ctx.nodes.size());
    buildNodeTree(ctx, rootTransformOf(overrides));
    addPartCopies(ctx);

    if (ctx.scene.prims.empty()) throw GLBError(nothingPlaced(ctx));
    // Part copies' warnings arrived first through merge; keep every text once, first seen first.
    std::vector<std::string> all = std::move(ctx.scene.warnings);
    all.insert(all.end(), ctx.warnings.begin(), ctx.warnings.end());
    ctx.scene.warnings.clear();
    // Both lists may hold the same text, so one set spans them. The insert copies the string,
    // which leaves the original free to be moved.
    std::unordered_set<std::string> kept;
    for (std::string& w : all)
        if (kept.insert(w).second) ctx.scene.warnings.push_back(std::move(w));
    // The scene is a member of a local object, so without the move it would be copied.
    return std::move(ctx.scene);
}

// Turns running out of memory into a GLBError that callers can show; other exceptions pass through
// unchanged. The context has already been destroyed when the handler runs, which frees its memory
// before the message is built.
LoadedScene loaded(const std::filesystem::path& url, const std::optional<std::string>& variant,
                   const GLBOverrides& overrides, const Budgets& budgets, const std::atomic<bool>* cancelled,
                   bool recentre) {
    try {
        return load(url, variant, overrides, budgets, cancelled, recentre);
    } catch (const std::bad_alloc&) {
        throw GLBError("the computer ran out of memory while reading " + url.filename().string());
    }
}

} // namespace

LoadedScene loadGLB(const std::filesystem::path& url, const std::optional<std::string>& variant,
                    const GLBOverrides& overrides, const Budgets& budgets, const std::atomic<bool>* cancelled) {
    return loaded(url, variant, overrides, budgets, cancelled, true);
}

// Loads a part under the outer load's budgets and cancel flag, but in a context of its own, with
// no variant and with recentring off.
LoadedScene loadPart(const LoadContext& outer, const std::string& file, const GLBOverrides& overrides) {
    return loaded(file, std::nullopt, overrides, outer.budgets, outer.cancelled, false);
}

} // namespace kestrava
