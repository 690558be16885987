#include "GLBDoc.h"

#include "DracoStreams.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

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

// The attributes taken from a Draco stream.
constexpr const char* kDracoAttributes[] = {"POSITION", "NORMAL", "TANGENT", "TEXCOORD_0", "TEXCOORD_1", "COLOR_0"};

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

// Adds what a Draco primitive takes from its stream, names and declares to the stream's use. Ids no
// 32-bit id holds are refused when the primitive itself is asked for.
void use(const GLBDoc& doc, DracoStreams::Stream& stream, const Json& primitive, const Json& ext) {
    for (const auto& [name, id] : intMap(member(ext, "attributes"))) {
        if (id < INT32_MIN || id > INT32_MAX) continue;
        stream.named.insert(id);
        if (std::find(std::begin(kDracoAttributes), std::end(kDracoAttributes), name) != std::end(kDracoAttributes))
            stream.ids.insert(int32_t(id));
    }
    const DeclaredSize declared = declaredSize(doc, primitive);
    stream.declared.vertices = std::max(stream.declared.vertices, std::min(declared.vertices, doc.budgets.vertices));
    stream.declared.triangles =
        std::max(stream.declared.triangles, std::min(declared.triangles, doc.budgets.triangles));
}

// Decodes side by side, each once, the streams of `views` for the attributes all their primitives
// take; a stream refused keeps why, for its primitives to say, and those not started are decoded
// when asked for.
void decodePlaced(const GLBDoc& doc, DracoStreams& streams, const std::vector<int64_t>& views) {
    std::vector<DracoJob> jobs;
    std::vector<DracoStreams::Stream*> of;
    for (const int64_t view : views) {
        const auto bytes = doc.viewBytes(view);
        if (!bytes) continue; // its primitives say why
        DracoStreams::Stream& stream = streams.streams[view];
        jobs.push_back({*bytes, {stream.ids.begin(), stream.ids.end()}, stream.named.size(), stream.declared});
        of.push_back(&stream);
    }
    std::vector<DracoOutcome> outcomes = streams.allowance.decodeSideBySide(jobs);
    for (size_t i = 0; i < outcomes.size(); ++i) {
        if (outcomes[i].decoded) {
            of[i]->decoded = std::move(outcomes[i].decoded);
            of[i]->decodedFor = of[i]->ids;
        }
        of[i]->refused = outcomes[i].error;
    }
}

// The document's Draco streams, their primitives read from its meshes the first time, when the
// streams of the triangles its nodes place are decoded: first the stream of buffer view `asked`,
// which the first Draco primitive asked for names, then the others in the order of the meshes.
DracoStreams& dracoStreams(const GLBDoc& doc, std::unique_ptr<DracoStreams>& streams, int64_t asked) {
    if (streams) return *streams;
    streams = std::make_unique<DracoStreams>(doc.budgets, doc.cancelled);
    std::set<int64_t> placed;
    for (const Json& node : objectArray(member(doc.j, "nodes")))
        if (const auto mesh = intValue(member(node, "mesh"))) placed.insert(*mesh);
    std::vector<int64_t> views;
    std::set<int64_t> listed;
    const JsonArray meshes = doc.meshes();
    for (size_t m = 0; m < meshes.size(); ++m)
        for (const Json& p : objectArray(member(meshes[m], "primitives"))) {
            const Json& ext = member(member(p, "extensions"), "KHR_draco_mesh_compression");
            const auto view = intValue(member(ext, "bufferView"));
            if (!ext.is_object() || !view) continue;
            streams->meshOf.emplace(&p, m);
            use(doc, streams->streams[*view], p, ext);
            if (placed.contains(int64_t(m)) && intValue(member(p, "mode")).value_or(4) == 4 &&
                listed.insert(*view).second)
                views.push_back(*view);
        }
    if (const auto first = std::find(views.begin(), views.end(), asked); first != views.end())
        std::rotate(views.begin(), first, first + 1);
    decodePlaced(doc, *streams, views);
    return *streams;
}

// The file and the mesh a Draco primitive belongs to, for messages: `truck.glb, mesh "Cab"`, or the
// mesh's number when it has no name.
std::string whereIs(const GLBDoc& doc, const DracoStreams& streams, const Json& primitive) {
    const std::string file = doc.url.filename().string();
    const auto mesh = streams.meshOf.find(&primitive);
    if (mesh == streams.meshOf.end()) return file;
    const auto name = stringValue(member(doc.meshes()[mesh->second], "name"));
    return file + ", mesh " + (name && !name->empty() ? "\"" + *name + "\"" : std::to_string(mesh->second));
}

// The stream of buffer view `view`, decoded once for the attributes all its primitives take.
const DracoDecoded& decoded(const GLBDoc& doc, DracoStreams& streams, const Json& primitive, const Json& ext,
                            int64_t view, std::span<const uint8_t> bytes) {
    DracoStreams::Stream& stream = streams.streams[view];
    // A primitive outside the document's meshes (no loader asks for one) adds what it takes now.
    if (!streams.meshOf.contains(&primitive)) use(doc, stream, primitive, ext);
    if (stream.decoded && stream.decodedFor == stream.ids) return *stream.decoded;
    try {
        if (stream.refused) std::rethrow_exception(stream.refused);
        stream.decoded = streams.allowance.decode(bytes, {stream.ids.begin(), stream.ids.end()}, stream.named.size(),
                                                  stream.declared);
        stream.decodedFor = stream.ids;
        return *stream.decoded;
    } catch (const GLBError& e) {
        throw GLBError(whereIs(doc, streams, primitive) + ": " + e.what());
    }
}

const std::vector<float>* floats(const DracoDecoded& mesh, std::optional<int64_t> id, int* comps = nullptr) {
    if (!id) return nullptr;
    const auto found = mesh.attributes.find(int32_t(*id));
    if (found == mesh.attributes.end()) return nullptr;
    if (comps) *comps = found->second.comps;
    return &found->second.values;
}

std::vector<double> widened(const std::vector<float>* values) {
    return values ? std::vector<double>(values->begin(), values->end()) : std::vector<double>{};
}

std::optional<PrimitiveGeometry> dracoGeometry(const GLBDoc& doc, const Json& primitive, const Json& ext,
                                               std::unique_ptr<DracoStreams>& draco) {
    const auto view = intValue(member(ext, "bufferView"));
    const auto bytes = view ? doc.viewBytes(*view) : std::nullopt;
    if (!bytes) {
        if (auto external = view ? doc.externalBuffer(*view) : std::nullopt)
            throw GLBError(externalBufferError("a Draco-compressed mesh", *external));
        throw GLBError("Draco primitive without its data");
    }
    const auto ids = intMap(member(ext, "attributes"));
    for (const char* name : kDracoAttributes)
        if (const auto id = find(ids, name); id && (*id < INT32_MIN || *id > INT32_MAX))
            throw GLBError("a Draco attribute id is out of range");
    refuseDeclaredPastBudget(doc, declaredSize(doc, primitive), "a Draco-compressed mesh");
    DracoStreams& streams = dracoStreams(doc, draco, *view);
    const DracoDecoded& mesh = decoded(doc, streams, primitive, ext, *view, *bytes);
    const auto positionId = find(ids, "POSITION");
    if (!positionId) return std::nullopt;
    const std::vector<float>* positions = floats(mesh, positionId);
    if (!positions) {
        doc.warn(whereIs(doc, streams, primitive) +
                 ": a Draco-compressed primitive is left out: its stream has no positions under the id it names");
        return std::nullopt;
    }
    PrimitiveGeometry g;
    g.indices = mesh.indices;
    g.positions = widened(positions);
    g.normals = widened(floats(mesh, find(ids, "NORMAL")));
    g.tangents = widened(floats(mesh, find(ids, "TANGENT")));
    if (const auto* uv0 = floats(mesh, find(ids, "TEXCOORD_0"))) g.uv0 = *uv0;
    if (const auto* uv1 = floats(mesh, find(ids, "TEXCOORD_1"))) g.uv1 = *uv1;
    int comps = 0;
    if (const auto* colors = floats(mesh, find(ids, "COLOR_0"), &comps))
        g.colors = PrimitiveGeometry::Colors{widened(colors), comps};

    // Attributes the Draco data leaves out come from ordinary accessors.
    for (const auto& [name, accessor] : intMap(member(primitive, "attributes")))
        if (name != "POSITION" && !find(ids, name)) readAttribute(doc, name, accessor, g);
    return g;
}

} // namespace

std::optional<PrimitiveGeometry> GLBDoc::geometry(const Json& primitive) const {
    const Json& draco = member(member(primitive, "extensions"), "KHR_draco_mesh_compression");
    if (draco.is_object()) return dracoGeometry(*this, primitive, draco, m_draco);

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
