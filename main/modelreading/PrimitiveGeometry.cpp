#include "GLBDoc.h"

#include "DracoDecode.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace kestrava {
namespace {

using Json = nlohmann::json;

std::vector<float> toFloats(const std::vector<double>& values) {
    return std::vector<float>(values.begin(), values.end());
}

// Index values must be whole numbers a 32-bit index can hold; anything else is malformed.
std::vector<uint32_t> toIndices(const std::vector<double>& values) {
    std::vector<uint32_t> out;
    out.reserve(values.size());
    for (double v : values) {
        if (!std::isfinite(v) || v < 0 || v > 4294967295.0)
            throw GLBError("a primitive's indices hold values that are not vertex numbers");
        out.push_back(static_cast<uint32_t>(v));
    }
    return out;
}

// Attribute name → accessor index (or Draco id); entries of another shape are left out.
std::vector<std::pair<std::string, int64_t>> intMap(const Json& value) {
    std::vector<std::pair<std::string, int64_t>> out;
    if (!value.is_object()) return out;
    for (auto it = value.begin(); it != value.end(); ++it)
        if (auto n = intValue(*it)) out.emplace_back(it.key(), *n);
    return out;
}

std::optional<int64_t> find(const std::vector<std::pair<std::string, int64_t>>& map, const std::string& name) {
    for (const auto& [key, value] : map)
        if (key == name) return value;
    return std::nullopt;
}

// Reads one attribute through its accessor into the geometry.
void readAttribute(const GLBDoc& doc, const std::string& name, int64_t accessor, PrimitiveGeometry& g) {
    if (name == "NORMAL")
        g.normals = doc.read(accessor).values;
    else if (name == "TANGENT")
        g.tangents = doc.read(accessor).values;
    else if (name == "TEXCOORD_0")
        g.uv0 = toFloats(doc.read(accessor).values);
    else if (name == "TEXCOORD_1")
        g.uv1 = toFloats(doc.read(accessor).values);
    else if (name == "COLOR_0") {
        AccessorValues v = doc.read(accessor);
        g.colors = PrimitiveGeometry::Colors{std::move(v.values), v.comps};
    }
}

// The attributes taken from a Draco stream, in the order dracoGeometry uses them.
constexpr const char* kDracoAttributes[] = {"POSITION", "NORMAL", "TANGENT", "TEXCOORD_0", "TEXCOORD_1", "COLOR_0"};

std::vector<double> widened(const std::optional<DracoAttribute>& a) {
    return a ? std::vector<double>(a->values.begin(), a->values.end()) : std::vector<double>{};
}

// The element count an accessor declares, 0 when there is none to read.
uint64_t declaredCount(const GLBDoc& doc, std::optional<int64_t> accessor) {
    if (!accessor || *accessor < 0 || uint64_t(*accessor) >= doc.accessors.size()) return 0;
    return uint64_t(std::max<int64_t>(0, intValue(member(doc.accessors[size_t(*accessor)], "count")).value_or(0)));
}

// The accessors state how many vertices and triangles a primitive holds (for Draco, what its
// stream decodes to).
DeclaredSize declaredSize(const GLBDoc& doc, const Json& primitive) {
    uint64_t vertices = 0;
    for (const auto& [name, accessor] : intMap(member(primitive, "attributes")))
        vertices = std::max(vertices, declaredCount(doc, accessor));
    const auto indices = intValue(member(primitive, "indices"));
    return {vertices, (indices ? declaredCount(doc, indices) : vertices) / 3};
}

// A primitive past the budgets is refused before anything is read or decoded for it, since one
// accessor's values take up to 128 times the bytes they are read from.
void refuseDeclaredPastBudget(const GLBDoc& doc, const DeclaredSize& declared, const std::string& what) {
    if (declared.vertices > doc.budgets.vertices || declared.triangles > doc.budgets.triangles)
        throw GLBError(what + " is larger than the scene's budget of " + std::to_string(doc.budgets.vertices) +
                       " vertices and " + std::to_string(doc.budgets.triangles) + " triangles");
}

// The file and the mesh a primitive belongs to, for messages: `truck.glb, mesh "Cab"`, or the
// mesh's number when it has no name.
std::string whereIs(const GLBDoc& doc, const Json& primitive) {
    const std::string file = doc.url.filename().string();
    const JsonArray meshes = doc.meshes();
    for (size_t m = 0; m < meshes.size(); ++m)
        for (const Json& p : objectArray(member(meshes[m], "primitives")))
            if (&p == &primitive) {
                const auto name = stringValue(member(meshes[m], "name"));
                return file + ", mesh " + (name && !name->empty() ? "\"" + *name + "\"" : std::to_string(m));
            }
    return file;
}

// The stream of buffer view `view` decoded, once for the document.
std::shared_ptr<const DracoDecoded> decoded(const GLBDoc& doc, const Json& primitive, DracoMeshes& decodedMeshes,
                                            int64_t view, std::span<const uint8_t> bytes,
                                            const std::vector<int32_t>& asked, DeclaredSize declared) {
    const auto key = std::make_pair(view, asked);
    if (const auto known = decodedMeshes.find(key); known != decodedMeshes.end()) return known->second;
    try {
        // The stream itself may still decode to more than its accessors state.
        auto mesh = std::make_shared<const DracoDecoded>(decodeDraco(bytes, asked, declared, doc.budgets));
        return decodedMeshes.emplace(key, std::move(mesh)).first->second;
    } catch (const GLBError& e) {
        throw GLBError(whereIs(doc, primitive) + ": " + e.what());
    }
}

std::optional<PrimitiveGeometry> dracoGeometry(const GLBDoc& doc, const Json& primitive, const Json& ext,
                                               DracoMeshes& decodedMeshes) {
    const auto view = intValue(member(ext, "bufferView"));
    const auto bytes = view ? doc.viewBytes(*view) : std::nullopt;
    if (!bytes) {
        if (auto external = view ? doc.externalBuffer(*view) : std::nullopt)
            throw GLBError(externalBufferError("a Draco-compressed mesh", *external));
        throw GLBError("Draco primitive without its data");
    }
    const auto ids = intMap(member(ext, "attributes"));
    const DeclaredSize declared = declaredSize(doc, primitive);
    refuseDeclaredPastBudget(doc, declared, "a Draco-compressed mesh");
    std::vector<int32_t> asked;
    for (const char* name : kDracoAttributes) {
        const auto id = find(ids, name);
        if (id && (*id < INT32_MIN || *id > INT32_MAX)) throw GLBError("a Draco attribute id is out of range");
        asked.push_back(id ? int32_t(*id) : -1);
    }
    const auto mesh = decoded(doc, primitive, decodedMeshes, *view, *bytes, asked, declared);
    const auto& got = mesh->attributes;
    if (!got[0]) return std::nullopt;
    PrimitiveGeometry g;
    g.indices = mesh->indices;
    g.positions = widened(got[0]);
    g.normals = widened(got[1]);
    g.tangents = widened(got[2]);
    if (got[3]) g.uv0 = got[3]->values;
    if (got[4]) g.uv1 = got[4]->values;
    if (got[5]) g.colors = PrimitiveGeometry::Colors{widened(got[5]), got[5]->comps};

    // Attributes the Draco data leaves out come from ordinary accessors.
    for (const auto& [name, accessor] : intMap(member(primitive, "attributes")))
        if (name != "POSITION" && !find(ids, name)) readAttribute(doc, name, accessor, g);
    return g;
}

} // namespace

std::optional<PrimitiveGeometry> GLBDoc::geometry(const Json& primitive) const {
    const Json& draco = member(member(primitive, "extensions"), "KHR_draco_mesh_compression");
    if (draco.is_object()) return dracoGeometry(*this, primitive, draco, m_dracoMeshes);

    const auto attributes = intMap(member(primitive, "attributes"));
    const auto position = find(attributes, "POSITION");
    if (!position) return std::nullopt;
    refuseDeclaredPastBudget(*this, declaredSize(*this, primitive), "a mesh");
    PrimitiveGeometry g;
    g.positions = read(*position).values;
    for (const auto& [name, accessor] : attributes) readAttribute(*this, name, accessor, g);
    if (auto indices = intValue(member(primitive, "indices"))) g.indices = toIndices(read(*indices).values);
    return g;
}

} // namespace kestrava
