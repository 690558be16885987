// From a composed USD stage to the conversion's model: Xform ops to transforms, Mesh prims and
// implicit shapes to triangles, GeomSubsets with their own materials, point instancers to copies
// of their prototypes, and the root layer's upAxis and metersPerUnit. A mesh or instancer that
// cannot be used is left out with a note while the rest converts; instanced copies of one mesh
// share its triangles.
#include "ModelReaders.h"

#include "kestrava/core/LibraryError.h"
#include "usd/UsdGeometry.h"
#include "usd/UsdMaterials.h"
#include "usd/UsdStage.h"
#include "usd/UsdTransforms.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>

namespace kestrava::importing {

namespace {

using namespace kestrava::usd;

// Point instancers whose prototypes hold instancers, nested deeper than this, are refused rather
// than followed down the stack; files nest them two or three deep.
constexpr size_t kMaxInstancerNesting = 16;

// What makes a point instancer unusable, as a phrase after its path.
struct InstancerError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

bool isIntegerArray(const std::string& t) {
    return t.empty() || t == "int[]" || t == "int64[]" || t == "uint[]" || t == "uint64[]";
}

bool isQuaternionArray(const std::string& t) { return t.empty() || t == "quath[]" || t == "quatf[]" || t == "quatd[]"; }

// An instancer's per-copy array: none when it is not authored; `width` numbers per copy.
const std::vector<double>* instanceArray(const Prim& p, const char* name, bool (*typeOK)(const std::string&),
                                         const char* expected, size_t width, size_t count) {
    const Prim::Found f = p.property(name);
    if (!f.property || !f.property->hasValue) return nullptr;
    if (!typeOK(f.property->typeName))
        throw InstancerError(std::string("has ") + name + " of type " + f.property->typeName + ", not " + expected);
    const std::vector<double>& v = f.property->value.numbers;
    if (v.size() != width * count)
        throw InstancerError("has " + std::to_string(count) + " prototype indices but " +
                             std::to_string(v.size() / width) + " " + name);
    return &v;
}

const std::string* textOf(const Prim& prim, const std::string& name) {
    const Prim::Found f = prim.property(name);
    return f.property && f.property->hasValue ? &f.property->value.text : nullptr;
}

// The subsets whose faces take a material of their own: those of the material-binding family,
// and, in files that name no family, those that bind a material.
std::vector<const Prim*> materialSubsets(const Prim& mesh) {
    std::vector<const Prim*> out;
    for (const Prim& c : mesh.children) {
        if (c.typeName != "GeomSubset") continue;
        const std::string* type = textOf(c, "elementType");
        const std::string* family = textOf(c, "familyName");
        if (type && *type != "face") continue;
        const bool bindsOwn = !c.targets("material:binding").empty() || !c.targets("material:binding:preview").empty();
        if (family ? *family == "materialBind" : bindsOwn) out.push_back(&c);
    }
    return out;
}

// What a prim's triangles are made of: the properties that shape them, wherever they are stated.
// Placed copies of one mesh (instances, repeated references) state them in the same specs, while
// their transforms and bindings are their own.
std::string geometrySource(const Prim& p) {
    std::string out = p.typeName + "|";
    for (const Opinion& o : p.opinions)
        for (const auto& [name, property] : o.spec->properties) {
            if (name.rfind("xformOp", 0) == 0 || name.rfind("material:binding", 0) == 0 || name == "visibility" ||
                name == "purpose" || name == "extent")
                continue;
            out += std::to_string(reinterpret_cast<uintptr_t>(&property)) + ",";
        }
    return out + ";";
}

class StageReader {
public:
    StageReader(std::shared_ptr<AssetStore> store, const Stage& stage)
        : m_store(store), m_stage(stage), m_materials(store, stage, m_model) {}

    SourceModel read() {
        m_model.notes = m_stage.notes;
        m_firstFault = m_stage.firstFault;
        if (const auto up = m_stage.layerMetadata.find("upAxis");
            up != m_stage.layerMetadata.end() && up->second->text == "Z")
            m_model.up = {0, 0, 1};
        SourceObject root;
        // A unit the layer states is applied, and then no unit is guessed.
        if (const auto mpu = m_stage.layerMetadata.find("metersPerUnit"); mpu != m_stage.layerMetadata.end()) {
            const double metres = mpu->second->number(0);
            if (std::isfinite(metres) && metres > 0 && metres < 1e9) {
                root.transform = float4x4::scale(float3(float(metres)));
                m_model.unitStated = true;
            }
        }
        for (const Prim& p : m_stage.roots)
            if (std::optional<SourceObject> o = object(p)) root.children.push_back(std::move(*o));
        m_model.objects.push_back(std::move(root));
        // When nothing could be used, the first fault (a layer left out, a broken mesh) is the
        // answer.
        if (m_model.meshes.empty() && m_firstFault) throw LibraryError(*m_firstFault);
        return std::move(m_model);
    }

private:
    std::optional<SourceObject> object(const Prim& p) {
        if (p.typeName == "Material" || p.typeName == "Shader" || p.typeName == "NodeGraph" ||
            p.typeName == "GeomSubset")
            return std::nullopt;
        if (const std::string* v = textOf(p, "visibility"); v && *v == "invisible") return std::nullopt;
        if (const std::string* purpose = textOf(p, "purpose"); purpose && (*purpose == "guide" || *purpose == "proxy"))
            return std::nullopt;
        SourceObject o;
        std::tie(o.transform, o.resetsTransform) = localTransform(p);
        // Nothing under an instancer is drawn where it stands: its prototypes appear as its copies.
        if (p.typeName == "PointInstancer") {
            try {
                o.children = instances(p);
            } catch (const InstancerError& e) {
                leftOut(m_store->fileName() + " is damaged: the point instancer " + p.path + " " + e.what());
            }
            return o;
        }
        if (p.typeName == "Mesh" || isImplicitShape(p.typeName)) o.mesh = mesh(p);
        for (const Prim& c : p.children)
            if (std::optional<SourceObject> child = object(c)) o.children.push_back(std::move(*child));
        return o;
    }

    // One object per visible copy, placing its prototype by the copy's position, orientation and
    // scale (the prototype's own transform applies first). Velocities are not followed: the
    // positions are those of the earliest time. Throws InstancerError.
    std::vector<SourceObject> instances(const Prim& p) {
        const Prim::Found indices = p.property("protoIndices");
        if (!indices.property || !indices.property->hasValue) return {};
        if (!isIntegerArray(indices.property->typeName))
            throw InstancerError("has protoIndices of type " + indices.property->typeName + ", not int[]");
        const std::vector<double>& protoIndices = indices.property->value.numbers;
        const size_t count = protoIndices.size();
        const std::vector<double>* positions = instanceArray(p, "positions", isVector3fArray, "point3f[]", 3, count);
        if (!positions && count > 0) throw InstancerError("has no positions");
        // The single-precision orientations, where a file states them, are the more exact.
        const std::vector<double>* orientations =
            instanceArray(p, "orientationsf", isQuaternionArray, "quatf[]", 4, count);
        if (!orientations) orientations = instanceArray(p, "orientations", isQuaternionArray, "quath[]", 4, count);
        const std::vector<double>* scales = instanceArray(p, "scales", isVector3fArray, "float3[]", 3, count);
        const std::vector<double>* ids = instanceArray(p, "ids", isIntegerArray, "int64[]", 1, count);
        std::set<double> invisible;
        if (const Prim::Found f = p.property("invisibleIds"); f.property && f.property->hasValue) {
            if (!isIntegerArray(f.property->typeName))
                throw InstancerError("has invisibleIds of type " + f.property->typeName + ", not int64[]");
            invisible.insert(f.property->value.numbers.begin(), f.property->value.numbers.end());
        }

        std::vector<const Prim*> prototypes;
        for (const std::string& target : p.targets("prototypes")) {
            const auto found = m_stage.byPath.find(target);
            prototypes.push_back(found == m_stage.byPath.end() ? nullptr : found->second);
        }
        // Each prototype made when a copy first needs it.
        std::vector<std::optional<std::optional<int>>> made(prototypes.size());
        std::vector<SourceObject> out;
        bool unknown = false;
        for (size_t i = 0; i < count; ++i) {
            if (invisible.count(ids ? (*ids)[i] : double(i))) continue;
            const double index = protoIndices[i];
            if (!(index >= 0 && index < double(prototypes.size()))) {
                unknown = true;
                continue;
            }
            std::optional<std::optional<int>>& k = made[size_t(index)];
            if (!k) k.emplace(prototypes[size_t(index)] ? prototype(*prototypes[size_t(index)], p) : std::nullopt);
            if (!*k) continue;
            const double* at = &(*positions)[3 * i];
            float4x4 m = float4x4::translation({float(at[0]), float(at[1]), float(at[2])});
            if (orientations)
                if (const std::optional<float4x4> r = quaternionRotation(&(*orientations)[4 * i])) m = m * *r;
            if (scales) {
                const double* s = &(*scales)[3 * i];
                m = m * float4x4::scale({float(s[0]), float(s[1]), float(s[2])});
            }
            SourceObject copy;
            copy.transform = m;
            copy.prototype = *k;
            out.push_back(std::move(copy));
        }
        if (unknown)
            note(m_store->fileName() + ": the point instancer " + p.path +
                 " places copies of prototypes it does not name; they were left out.");
        return out;
    }

    // A prototype of `instancer` as the model's prototype, made once however many instancers
    // place it; none when it draws nothing.
    std::optional<int> prototype(const Prim& proto, const Prim& instancer) {
        if (const auto found = m_prototypes.find(&proto); found != m_prototypes.end()) return found->second;
        if (std::find(m_placing.begin(), m_placing.end(), &proto) != m_placing.end()) {
            note(m_store->fileName() + ": the point instancer " + instancer.path + " places copies of " + proto.path +
                 ", which holds the instancer itself; they were left out.");
            return std::nullopt;
        }
        if (m_placing.size() >= kMaxInstancerNesting)
            throw LibraryError(m_store->fileName() + " nests point instancers more than " +
                               std::to_string(kMaxInstancerNesting) + " deep, more than this reader follows.");
        m_placing.push_back(&proto);
        std::optional<SourceObject> o = object(proto);
        m_placing.pop_back();
        std::optional<int> index;
        if (o) {
            o->resetsTransform = false; // a copy is placed by its instancer, whatever the prototype says
            m_model.prototypes.push_back(std::move(*o));
            index = int(m_model.prototypes.size() - 1);
        }
        return m_prototypes[&proto] = index;
    }

    void note(const std::string& text) {
        if (std::find(m_model.notes.begin(), m_model.notes.end(), text) == m_model.notes.end())
            m_model.notes.push_back(text);
    }

    // What cannot be used, as a phrase that ends a sentence: a note, and the refusal should
    // nothing else be there.
    void leftOut(const std::string& fault) {
        if (!m_firstFault) m_firstFault = fault + ".";
        m_model.notes.push_back(fault + "; it was left out.");
    }

    std::optional<int> mesh(const Prim& p) {
        const bool isMesh = p.typeName == "Mesh";
        const std::vector<const Prim*> subsets = isMesh ? materialSubsets(p) : std::vector<const Prim*>();
        // Group -1 is the faces outside every subset, with the mesh's own material.
        std::vector<std::optional<int>> materials{m_materials.material(p, p)};
        for (const Prim* s : subsets) materials.push_back(m_materials.material(*s, p));
        std::string uvSet = m_materials.uvSet(p);
        for (size_t i = 0; i < subsets.size() && uvSet.empty(); ++i) uvSet = m_materials.uvSet(*subsets[i]);

        // Copies of one mesh (instances, repeated references) are made of the same specs.
        std::string key = uvSet + "|";
        for (const std::optional<int>& m : materials) key += std::to_string(m.value_or(-1)) + ",";
        for (const Prim* at : subsets) key += geometrySource(*at);
        key += geometrySource(p);
        if (const auto found = m_meshes.find(key); found != m_meshes.end()) return found->second;

        Triangles t;
        try {
            t = isMesh ? triangulate(p, uvSet) : tessellate(p);
        } catch (const MeshError& e) {
            leftOut(m_store->fileName() + " is damaged: the mesh " + p.path + " " + e.what());
            return std::nullopt;
        }

        std::vector<int> faceGroup;
        if (!subsets.empty()) {
            const size_t faces = faceCount(p);
            faceGroup.assign(faces, -1);
            for (size_t g = 0; g < subsets.size(); ++g) {
                const Prim::Found f = subsets[g]->property("indices");
                if (!f.property) continue;
                for (const double face : f.property->value.numbers)
                    if (face >= 0 && face < double(faces) && faceGroup[size_t(face)] < 0)
                        faceGroup[size_t(face)] = int(g);
            }
        }
        for (int group = -1; group < int(subsets.size()); ++group) {
            SourceSubmesh sub;
            for (size_t i = 0; i < t.triangleFace.size(); ++i)
                if ((faceGroup.empty() ? -1 : faceGroup[t.triangleFace[i]]) == group)
                    sub.indices.insert(sub.indices.end(), &t.indices[3 * i], &t.indices[3 * i] + 3);
            if (sub.indices.empty()) continue;
            sub.material = materials[size_t(group + 1)];
            t.mesh.submeshes.push_back(std::move(sub));
        }
        m_model.meshes.push_back(std::move(t.mesh));
        return m_meshes[key] = int(m_model.meshes.size() - 1);
    }

    std::shared_ptr<AssetStore> m_store;
    const Stage& m_stage;
    SourceModel m_model;
    MaterialReader m_materials;
    std::map<std::string, int> m_meshes;
    std::map<const Prim*, std::optional<int>> m_prototypes;
    std::vector<const Prim*> m_placing; // prototypes being made, outermost first
    std::optional<std::string> m_firstFault;
};

} // namespace

SourceModel readUSDFile(const std::filesystem::path& path, bool downloaded) {
    const std::shared_ptr<AssetStore> store = AssetStore::open(path, downloaded);
    const Stage stage = compose(*store);
    return StageReader(store, stage).read();
}

} // namespace kestrava::importing
