/*
 * Reads glTF materials into GPU records and applies the configurator's fabrics to them.
 * addFileMaterials runs first and turns each JSON material into number lanes and texture
 * references, then adds the default material behind them. applyMaterialFabrics edits those records
 * by material name and notes which action claims which node. selectMaterial later picks the
 * material for a primitive and makes a changed copy when its node has a claim. Images go through
 * caches in the context, so one that is used repeatedly is loaded once per colour space.
 */
#include "LoadContext.h"

#include "kestrava/core/ReadFile.h"
#include "kestrava/core/SafePath.h"

#include <cmath>

namespace kestrava {
namespace {

using Json = nlohmann::json;

// An extension that is missing or is not an object gives a shared null value, so callers can ask
// it for members and get their fallbacks. The value is static because a reference to it is
// returned.
const Json& ext(const Json& object, const char* name) {
    const Json& e = member(member(object, "extensions"), name);
    static const Json null;
    return e.is_object() ? e : null;
}

float number(const Json& object, const char* key, float fallback) {
    const auto v = numberValue(member(object, key));
    return v ? static_cast<float>(*v) : fallback;
}

// The first `count` numbers of an array of numbers holding at least `count` (exactly, when `exact`).
std::optional<std::vector<float>> numbers(const Json& value, size_t count, bool exact) {
    if (!value.is_array() || value.size() < count || (exact && value.size() != count)) return std::nullopt;
    std::vector<float> out;
    for (const Json& e : value) {
        // One entry that is not a number refuses the whole array, even when it lies beyond the
        // first `count`.
        if (!e.is_number()) return std::nullopt;
        out.push_back(e.get<float>());
    }
    out.resize(count);
    return out;
}

// A missing or malformed value leaves the lane as it was, so the default already in the record
// stands.
void setColor(float4& lane, const Json& value, size_t count = 3, bool exact = false) {
    if (auto v = numbers(value, count, exact))
        for (size_t c = 0; c < count; ++c) lane[int(c)] = (*v)[c];
}

// Packs the factors into four-component lanes. The position inside a lane is the contract: the
// fabric code below overwrites single components such as p2.x, so a change of layout has to be
// made in both places.
GPUMaterial materialLanes(const Json& m) {
    GPUMaterial g;
    const Json& pbr = member(m, "pbrMetallicRoughness");
    // Exactly four numbers are required here; an array of three leaves the default colour.
    setColor(g.baseColor, member(pbr, "baseColorFactor"), 4, true);

    const Json& unlit = member(member(m, "extensions"), "KHR_materials_unlit");
    float4 emissive(0, 0, 0, 0);
    setColor(emissive, member(m, "emissiveFactor"));
    const float strength = number(ext(m, "KHR_materials_emissive_strength"), "emissiveStrength", 1);
    // The strength is multiplied in at once, so a factor of 0.5 with strength 4 is stored as 2.
    // The fourth component flags an unlit material.
    g.emissive = float4(emissive.xyz() * strength, unlit.is_object() ? 1.0f : 0.0f);

    // In order: metalness, roughness, normal scale and alpha cutoff.
    g.p2 = {number(pbr, "metallicFactor", 1), number(pbr, "roughnessFactor", 1),
            number(member(m, "normalTexture"), "scale", 1), number(m, "alphaCutoff", 0.5f)};
    const auto alphaMode = stringValue(member(m, "alphaMode"));
    // MASK is stored as 1 and BLEND as 2; any other mode, or none, is stored as 0.
    g.p3 = {alphaMode == "MASK"    ? 1.0f
            : alphaMode == "BLEND" ? 2.0f
                                   : 0.0f,
            number(ext(m, "KHR_materials_ior"), "ior", 1.5f),
            number(ext(m, "KHR_materials_transmission"), "transmissionFactor", 0),
            number(ext(m, "KHR_materials_dispersion"), "dispersion", 0)};

    const Json& specular = ext(m, "KHR_materials_specular");
    setColor(g.specular, member(specular, "specularColorFactor"));
    g.specular.w = number(specular, "specularFactor", 1);

    const Json& sheen = ext(m, "KHR_materials_sheen");
    setColor(g.sheen, member(sheen, "sheenColorFactor"));
    g.sheen.w = number(sheen, "sheenRoughnessFactor", 0);

    const Json& clearcoat = ext(m, "KHR_materials_clearcoat");
    const Json& volume = ext(m, "KHR_materials_volume");
    g.clearcoat = {number(clearcoat, "clearcoatFactor", 0), number(clearcoat, "clearcoatRoughnessFactor", 0),
                   number(member(clearcoat, "clearcoatNormalTexture"), "scale", 1),
                   number(volume, "thicknessFactor", 0)};
    setColor(g.attenuation, member(volume, "attenuationColor"));
    g.attenuation.w = number(volume, "attenuationDistance", 0);

    const Json& iridescence = ext(m, "KHR_materials_iridescence");
    g.iridescence = {number(iridescence, "iridescenceFactor", 0), number(iridescence, "iridescenceIor", 1.3f),
                     number(iridescence, "iridescenceThicknessMinimum", 100),
                     number(iridescence, "iridescenceThicknessMaximum", 400)};

    const auto name = stringValue(member(m, "name")).value_or("");
    const Json& anisotropy = ext(m, "KHR_materials_anisotropy");
    const Json& diffuse = ext(m, "KHR_materials_diffuse_transmission");
    g.p9 = {number(anisotropy, "anisotropyStrength", 0), number(anisotropy, "anisotropyRotation", 0),
            number(diffuse, "diffuseTransmissionFactor", 0), name == "__kestrava_room" ? 1.0f : 0.0f};
    setColor(g.dtColor, member(diffuse, "diffuseTransmissionColorFactor"));
    // The name suffix sets this flag only when the material has no diffuse transmission extension.
    g.dtColor.w = name.ends_with("__holdout") && !diffuse.is_object() ? 1.0f : 0.0f;

    const Json& extras = member(m, "extras");
    setColor(g.envGain, member(extras, "kestravaEnvGain"), 3, true);
    g.envGain.w = number(extras, "kestravaGroup", 0);
    return g;
}

// Turns a glTF wrap mode into a small code: 33071 gives 1, 33648 gives 2, and anything else, a
// missing value included, gives 0.
int32_t wrapCode(const Json& value) {
    const auto v = intValue(value);
    return v == 33071 ? 1 : v == 33648 ? 2 : 0;
}

// Resolves a texture entry to an index in the scene's table, along with its coordinate set,
// wrapping and transform. An entry that is absent or points outside the file's tables gives the
// default reference; an image that cannot be read gives index -1 and a warning.
GPUTexRef texRef(LoadContext& ctx, const Json& info, bool srgb) {
    GPUTexRef ref;
    const auto index = intValue(member(info, "index"));
    if (!info.is_object() || !index || *index < 0 || uint64_t(*index) >= ctx.textures.size()) return ref;
    const Json& texture = ctx.textures[size_t(*index)];

    // The WebP image is preferred, then the plain source; the Basis Universal one is used only
    // when both are absent.
    std::optional<int64_t> source = intValue(member(ext(texture, "EXT_texture_webp"), "source"));
    if (!source) source = intValue(member(texture, "source"));
    if (!source) source = intValue(member(ext(texture, "KHR_texture_basisu"), "source"));
    if (!source || *source < 0 || uint64_t(*source) >= ctx.doc->images.size()) return ref;

    std::string prefix;
    std::shared_ptr<const GLBDoc> level = levelDoc(ctx, texture);
    if (level)
        prefix = level->url.filename().string() + ":";
    else if (!GLBDoc::progressiveLevels(texture).empty())
        ctx.warn("progressive texture levels not found beside the file; the low-resolution base textures are used");

    // The colour space is part of the key, so an image used both as colour and as data gets two
    // table entries. The prefix separates an image taken from a level file from the one with the
    // same number in the main file: 3-true against a key that starts with the level's file name.
    const std::string key = prefix + std::to_string(*source) + "-" + (srgb ? "true" : "false");
    int32_t tableIndex;
    if (auto known = ctx.textureKeys.find(key); known != ctx.textureKeys.end()) {
        tableIndex = known->second;
    } else {
        std::optional<Bytes> bytes;
        std::string whyNot;
        // The level file supplies its first image; if that cannot be read, the main file's own
        // image is used.
        if (level) bytes = level->imageBytes(0);
        if (!bytes) bytes = ctx.doc->imageBytes(*source, &whyNot);
        if (!bytes || bytes->empty()) {
            ctx.warn("image " + std::to_string(*source) + " could not be read" + (whyNot.empty() ? "" : ": " + whyNot));
            tableIndex = -1;
        } else {
            tableIndex = ctx.addTexture(std::move(*bytes), srgb);
        }
        // Failures are remembered as -1 as well, so a broken image shared by several materials is
        // read once.
        ctx.textureKeys[key] = tableIndex;
    }

    int32_t wrapS = 0, wrapT = 0;
    if (auto sampler = intValue(member(texture, "sampler"));
        sampler && *sampler >= 0 && uint64_t(*sampler) < ctx.samplers.size()) {
        wrapS = wrapCode(member(ctx.samplers[size_t(*sampler)], "wrapS"));
        wrapT = wrapCode(member(ctx.samplers[size_t(*sampler)], "wrapT"));
    }
    // A negative set is invalid glTF; it reads as set 0.
    const int64_t texCoord = std::max<int64_t>(0, intValue(member(info, "texCoord")).value_or(0));
    ref.info = {tableIndex, int32_t(std::min<int64_t>(texCoord, INT32_MAX)), wrapS, wrapT};

    const Json& transform = ext(info, "KHR_texture_transform");
    if (transform.is_object()) {
        const auto offset = numbers(member(transform, "offset"), 2, false).value_or(std::vector<float>{0, 0});
        const auto scale = numbers(member(transform, "scale"), 2, false).value_or(std::vector<float>{1, 1});
        const float r = number(transform, "rotation", 0);
        // The rows hold scale, then rotation, then offset, so u' = row0.x * u + row0.y * v +
        // row0.z, and row1 does the same for v'. With scale (2,3), no rotation and offset (0.5,0),
        // the rows are (2,0,0.5) and (0,3,0).
        ref.row0 = {std::cos(r) * scale[0], std::sin(r) * scale[1], offset[0], 0};
        ref.row1 = {-std::sin(r) * scale[0], std::cos(r) * scale[1], offset[1], 0};
        // A set named by the transform replaces the one named by the texture entry.
        if (auto set = intValue(member(transform, "texCoord")); set && *set >= 0)
            ref.info.y = int32_t(std::min<int64_t>(*set, INT32_MAX));
    }
    // The scene carries two coordinate sets, 0 and 1. The check comes after the transform because
    // that may have changed the set.
    if (ref.info.y >= 2) {
        ctx.warn("TEXCOORD_" + std::to_string(ref.info.y) + " is not supported; TEXCOORD_0 is used");
        ref.info.y = 0;
    }
    return ref;
}

// The flag beside each entry is true for textures that hold colour and false for those that hold
// data such as roughness or normals.
std::vector<GPUTexRef> textureRefs(LoadContext& ctx, const Json& m) {
    const Json& pbr = member(m, "pbrMetallicRoughness");
    const Json& transmission = ext(m, "KHR_materials_transmission");
    const Json& volume = ext(m, "KHR_materials_volume");
    const Json& specular = ext(m, "KHR_materials_specular");
    const Json& sheen = ext(m, "KHR_materials_sheen");
    const Json& clearcoat = ext(m, "KHR_materials_clearcoat");
    const Json& iridescence = ext(m, "KHR_materials_iridescence");
    const Json& anisotropy = ext(m, "KHR_materials_anisotropy");
    const Json& diffuse = ext(m, "KHR_materials_diffuse_transmission");
    // Read in this order: it fixes the order in which new images enter the texture table.
    const struct {
        Slot slot;
        const Json& info;
        bool srgb;
    } reads[] = {
        {Slot::baseColor, member(pbr, "baseColorTexture"), true},
        {Slot::metallicRoughness, member(pbr, "metallicRoughnessTexture"), false},
        {Slot::normal, member(m, "normalTexture"), false},
        {Slot::emissive, member(m, "emissiveTexture"), true},
        {Slot::transmission, member(transmission, "transmissionTexture"), false},
        {Slot::thickness, member(volume, "thicknessTexture"), false},
        {Slot::specular, member(specular, "specularTexture"), false},
        {Slot::specularColor, member(specular, "specularColorTexture"), true},
        {Slot::sheenColor, member(sheen, "sheenColorTexture"), true},
        {Slot::sheenRoughness, member(sheen, "sheenRoughnessTexture"), false},
        {Slot::clearcoat, member(clearcoat, "clearcoatTexture"), false},
        {Slot::clearcoatRoughness, member(clearcoat, "clearcoatRoughnessTexture"), false},
        {Slot::clearcoatNormal, member(clearcoat, "clearcoatNormalTexture"), false},
        {Slot::iridescence, member(iridescence, "iridescenceTexture"), false},
        {Slot::iridescenceThickness, member(iridescence, "iridescenceThicknessTexture"), false},
        {Slot::anisotropy, member(anisotropy, "anisotropyTexture"), false},
        {Slot::diffuseTransmission, member(diffuse, "diffuseTransmissionTexture"), false},
        {Slot::diffuseTransmissionColor, member(diffuse, "diffuseTransmissionColorTexture"), true},
    };
    std::vector<GPUTexRef> refs(kTexSlots);
    // Results are stored by slot number, so the reading order can differ from the slot order.
    for (const auto& r : reads) refs[size_t(r.slot)] = texRef(ctx, r.info, r.srgb);
    return refs;
}

// Loads a fabric's image from disk, once per path and colour space. A file that fails or is empty
// gives a warning and -1, and that result is remembered too. Adding the texture happens outside
// the try block, so going over the image budget still ends the load.
int32_t fileTexture(LoadContext& ctx, const std::string& path, bool srgb) {
    const std::string key = path + "|" + (srgb ? "true" : "false");
    if (auto known = ctx.fileKeys.find(key); known != ctx.fileKeys.end()) return known->second;
    Bytes bytes;
    try {
        bytes = readRegularFile(path, ctx.budgets.fileBytes);
    } catch (const std::exception&) {}
    int32_t index = -1;
    if (bytes.empty())
        ctx.warn("a configurator texture could not be read");
    else
        index = ctx.addTexture(std::move(bytes), srgb);
    ctx.fileKeys[key] = index;
    return index;
}

void replaceTexture(LoadContext& ctx, GPUTexRef& ref, const std::string& path, bool srgb,
                    const std::optional<float2>& uvTiling) {
    const int32_t idx = fileTexture(ctx, path, srgb);
    const bool had = ref.info.x >= 0;
    // An existing reference keeps its coordinate set and wrapping; a slot without a texture starts
    // with set 0 and code 0 for both directions.
    ref.info = had ? int4{idx, ref.info.y, ref.info.z, ref.info.w} : int4{idx, 0, 0, 0};
    float2 tiling{1, 1};
    if (uvTiling)
        tiling = *uvTiling;
    else if (had)
        tiling = {std::sqrt(ref.row0.x * ref.row0.x + ref.row1.x * ref.row1.x),
                  std::sqrt(ref.row0.y * ref.row0.y + ref.row1.y * ref.row1.y)};
    ref.row0 = {tiling.x, 0, 0, 0};
    ref.row1 = {0, tiling.y, 0, 0};
}

// The reference points into a vector that addMaterial grows, so do not keep it across a call that
// adds a material.
GPUTexRef& slotRef(LoadContext& ctx, uint32_t material, Slot slot) {
    return ctx.scene.texRefs[size_t(material) * kTexSlots + size_t(slot)];
}

enum class FabricProperty { texture, color, normal, roughness, metalness, sheen };

} // namespace

void addFileMaterials(LoadContext& ctx, const Json& materials) {
    const JsonArray list = objectArray(materials);
    // Each material takes its record and 18 texture references, about a kilobyte, however few
    // bytes of JSON it is written in.
    ctx.requireMaterials(list.size());
    for (const Json& m : list) {
        ctx.checkCancelled();
        const GPUMaterial lanes = materialLanes(m);
        const std::vector<GPUTexRef> refs = textureRefs(ctx, m);
        const uint32_t index = ctx.scene.addMaterial(lanes, refs);
        ctx.scene.materialNames[index] = stringValue(member(m, "name")).value_or("");
    }
    // The default material goes in right after the file's own, so its index is also their count;
    // selectMaterial relies on that for its range check.
    ctx.defaultMaterial = ctx.scene.addMaterial(GPUMaterial(), std::vector<GPUTexRef>(kTexSlots));
    ctx.scene.materialNames[ctx.defaultMaterial] = "(default)";
}

// Needs the records and names from addFileMaterials. Claims are kept per property: if action 0
// sets the colour of Seat and action 1 sets its colour and roughness, the colour comes from 0 and
// the roughness from 1.
void applyMaterialFabrics(LoadContext& ctx) {
    // (material name, property) → the action that claimed it; earlier actions win per property.
    std::map<std::pair<std::string, FabricProperty>, size_t> claims;
    const auto& fabrics = ctx.overrides.fabrics;
    for (size_t a = 0; a < fabrics.size(); ++a) {
        const FabricAction& action = fabrics[a];
        if (action.isNodeBased() || action.isBlank() || action.materialNames.empty()) continue;
        std::vector<FabricProperty> has;
        if (action.texture) has.push_back(FabricProperty::texture);
        if (action.color) has.push_back(FabricProperty::color);
        if (action.normal) has.push_back(FabricProperty::normal);
        if (action.roughness) has.push_back(FabricProperty::roughness);
        if (action.metalness) has.push_back(FabricProperty::metalness);
        // Sheen colour and roughness are claimed together, so two actions cannot each supply one
        // half.
        if (action.sheenColor || action.sheenRoughness) has.push_back(FabricProperty::sheen);

        for (const std::string& name : action.materialNames) {
            std::vector<uint32_t> targets;
            // Names need not be unique, so all materials that bear the name are changed.
            for (size_t m = 0; m < ctx.scene.materials.size(); ++m)
                if (ctx.scene.materialNames[m] == name) targets.push_back(uint32_t(m));
            // Leaves before a claim is made, so names the file lacks take up no entry.
            if (targets.empty()) continue;
            for (FabricProperty p : has) {
                // try_emplace keeps an existing entry, so this yields the first action that
                // claimed the pair, which may be the current one.
                const size_t owner = claims.try_emplace({name, p}, a).first->second;
                if (owner != a) continue;
                for (uint32_t t : targets) {
                    GPUMaterial& mat = ctx.scene.materials[t];
                    switch (p) {
                    case FabricProperty::texture:
                        replaceTexture(ctx, slotRef(ctx, t, Slot::baseColor), *action.texture, true, action.uvTiling);
                        break;
                    case FabricProperty::color:
                        // The alpha is kept, so recolouring does not alter transparency.
                        mat.baseColor = float4(*action.color, mat.baseColor.w);
                        break;
                    case FabricProperty::normal:
                        replaceTexture(ctx, slotRef(ctx, t, Slot::normal), *action.normal, false, action.uvTiling);
                        if (action.normalScale) mat.p2.z = *action.normalScale;
                        break;
                    case FabricProperty::roughness:
                        mat.p2.y = *action.roughness;
                        break;
                    case FabricProperty::metalness:
                        mat.p2.x = *action.metalness;
                        break;
                    case FabricProperty::sheen:
                        if (action.sheenColor) mat.sheen = float4(*action.sheenColor, mat.sheen.w);
                        if (action.sheenRoughness) mat.sheen.w = *action.sheenRoughness;
                        break;
                    }
                }
            }
        }
    }
    for (size_t a = 0; a < fabrics.size(); ++a) {
        const FabricAction& action = fabrics[a];
        if (!action.isNodeBased() || action.isBlank()) continue;
        // Only noted here, because the material to copy is not known until a node's primitive is
        // reached in selectMaterial. The first action that names a node keeps it.
        for (const std::string& node : action.nodeNames) ctx.nodeFabrics.try_emplace(node, a);
    }
}

// Returns the first listed level file that opens, or null when none does. Results are cached by
// path, with null for a failure, so a missing file is tried once.
std::shared_ptr<const GLBDoc> levelDoc(LoadContext& ctx, const Json& object) {
    for (const std::string& path : GLBDoc::progressiveLevels(object)) {
        auto known = ctx.levelDocs.find(path);
        if (known == ctx.levelDocs.end()) {
            std::shared_ptr<const GLBDoc> doc;
            std::error_code ec;
            const auto file = resolveInside(ctx.doc->url.parent_path(), path);
            if (file && std::filesystem::is_regular_file(*file, ec)) {
                try {
                    doc = std::make_shared<const GLBDoc>(*file, ctx.sink, ctx.budgets, ctx.cancelled);
                } catch (const LoadCancelled&) {
                    throw;
                } catch (const std::exception&) {
                    // A level file that does not open counts as missing.
                }
            }
            known = ctx.levelDocs.emplace(path, doc).first;
        }
        if (known->second) return known->second;
    }
    return nullptr;
}

// Chooses in three steps, each overriding the one before: the primitive's own material or the
// default, then the active variant's mapping, then the fabric claimed for the node. It may add a
// material to the scene, so references into the material arrays do not outlive the call.
uint32_t selectMaterial(LoadContext& ctx, const Json& primitive, const std::string& nodeName,
                        size_t basePrimitiveCount) {
    const size_t fileMaterials = ctx.defaultMaterial; // the file's own materials come first
    auto valid = [&](std::optional<int64_t> m) { return m && *m >= 0 && uint64_t(*m) < fileMaterials; };

    uint32_t material = ctx.defaultMaterial;
    if (auto own = intValue(member(primitive, "material")); valid(own)) material = uint32_t(*own);
    if (ctx.variantIndex) {
        for (const Json& mapping : objectArray(member(ext(primitive, "KHR_materials_variants"), "mappings"))) {
            const Json& variants = member(mapping, "variants");
            bool listed = false;
            if (variants.is_array())
                for (const Json& v : variants) listed = listed || intValue(v) == ctx.variantIndex;
            const auto mapped = intValue(member(mapping, "material"));
            // A mapping to a material the file lacks falls back to "(default)".
            if (listed && mapped) material = valid(mapped) ? uint32_t(*mapped) : ctx.defaultMaterial;
        }
    }
    // Node fabrics are used only for a named node whose base primitive count is 1.
    if (nodeName.empty() || basePrimitiveCount != 1) return material;
    const auto fabric = ctx.nodeFabrics.find(nodeName);
    if (fabric == ctx.nodeFabrics.end()) return material;
    // An action makes one copy, stored under its index, and later nodes claimed by the same action
    // share it.
    if (auto made = ctx.nodeFabricCopies.find(fabric->second); made != ctx.nodeFabricCopies.end()) return made->second;

    const FabricAction& action = ctx.overrides.fabrics[fabric->second];
    // Record and references are copied out first: the original stays unchanged for its other
    // users, and growing the arrays below cannot disturb the copies.
    GPUMaterial copy = ctx.scene.materials[material];
    std::vector<GPUTexRef> refs(ctx.scene.texRefs.begin() + ptrdiff_t(material) * kTexSlots,
                                ctx.scene.texRefs.begin() + ptrdiff_t(material + 1) * kTexSlots);
    GPUTexRef& base = refs[size_t(Slot::baseColor)];
    if (action.texture) {
        replaceTexture(ctx, base, *action.texture, true, action.uvTiling);
        // The new texture is tinted by the action's colour, or by white when there is none, so the
        // old tint does not stain it.
        copy.baseColor = float4(action.color.value_or(float3(1)), copy.baseColor.w);
    } else if (action.color) {
        // With a colour and no texture, the old image is switched off so that the plain colour
        // shows. This differs from fabrics applied by material name, which keep the image.
        base.info.x = -1;
        copy.baseColor = float4(*action.color, copy.baseColor.w);
    }
    if (action.normal) {
        replaceTexture(ctx, refs[size_t(Slot::normal)], *action.normal, false, action.uvTiling);
        if (action.normalScale) copy.p2.z = *action.normalScale;
    }
    if (action.roughness) copy.p2.y = *action.roughness;
    if (action.metalness) copy.p2.x = *action.metalness;
    // Sheen is replaced as a whole, with 0 for unset parts, whereas fabrics applied by material
    // name leave unset parts alone.
    copy.sheen = float4(action.sheenColor.value_or(float3(0)), action.sheenRoughness.value_or(0));
    // Copies count against the material budget too, and the check has to come before the record is
    // added.
    ctx.requireMaterials(1);
    const uint32_t index = ctx.scene.addMaterial(copy, refs);
    ctx.scene.materialNames[index] = "__node_" + ctx.scene.materialNames[material];
    ctx.nodeFabricCopies[fabric->second] = index;
    return index;
}

} // namespace kestrava
