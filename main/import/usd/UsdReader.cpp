// From a composed USD stage to the conversion's model: Xform ops to transforms, Mesh prims to
// triangulated meshes (face-varying primvars, GeomSubsets with their own materials, generated
// normals where none are authored), UsdPreviewSurface materials with their UsdUVTexture files,
// and the root layer's upAxis and metersPerUnit.
#include "ModelReaders.h"

#include "kestrava/core/LibraryError.h"
#include "usd/UsdStage.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <unordered_map>

namespace kestrava::importing {

namespace {

using namespace kestrava::usd;

float4x4 axisRotation(int axis, double degrees) {
    const double r = degrees * std::numbers::pi / 180;
    const float c = float(std::cos(r)), s = float(std::sin(r));
    float4x4 m;
    const int a = (axis + 1) % 3, b = (axis + 2) % 3;
    m[a][a] = c;
    m[a][b] = s;
    m[b][a] = -s;
    m[b][b] = c;
    return m;
}

float4x4 inverse4(const float4x4& m) {
    // Affine inverse: transforms here are rotation, scale and translation.
    const float3x3 r = inverse(m.upper3x3());
    const float3 t = -(r * m[3].xyz());
    return float4x4::columns({r[0], 0}, {r[1], 0}, {r[2], 0}, {t, 1});
}

// One transform op; `values` as the layer states them.
std::optional<float4x4> op(const std::string& kind, const std::vector<double>& v) {
    auto at = [&](size_t i) { return i < v.size() ? float(v[i]) : 0.0f; };
    if (kind == "translate" && v.size() >= 3) return float4x4::translation({at(0), at(1), at(2)});
    if (kind == "scale" && v.size() >= 3) return float4x4::scale({at(0), at(1), at(2)});
    if (kind == "scale" && v.size() == 1) return float4x4::scale(float3(at(0)));
    if (kind.size() == 7 && kind.rfind("rotate", 0) == 0 && v.size() >= 1) return axisRotation(kind[6] - 'X', v[0]);
    if (kind.size() == 9 && kind.rfind("rotate", 0) == 0 && v.size() >= 3) {
        // rotateXYZ turns about X first: R = Rz · Ry · Rx for column vectors.
        float4x4 m;
        for (int i = 0; i < 3; ++i) {
            const int axis = kind[6 + i] - 'X';
            if (axis < 0 || axis > 2) return std::nullopt;
            m = axisRotation(axis, v[size_t(axis)]) * m;
        }
        return m;
    }
    if (kind == "orient" && v.size() >= 4) {
        const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
        if (!(len > 0)) return std::nullopt;
        return float4x4::rotation(quatf{float(v[1] / len), float(v[2] / len), float(v[3] / len), float(v[0] / len)});
    }
    if (kind == "transform" && v.size() >= 16) {
        // Row-major with row vectors is column-major with column vectors.
        return float4x4::columns({at(0), at(1), at(2), at(3)}, {at(4), at(5), at(6), at(7)},
                                 {at(8), at(9), at(10), at(11)}, {at(12), at(13), at(14), at(15)});
    }
    return std::nullopt;
}

std::pair<float4x4, bool> localTransform(const Prim& prim) {
    const Prim::Found order = prim.property("xformOpOrder");
    float4x4 m;
    bool reset = false;
    if (!order.property) return {m, reset};
    for (const std::string& entry : order.property->value.texts) {
        if (entry == "!resetXformStack!") {
            reset = true;
            m = float4x4::identity();
            continue;
        }
        const bool invert = entry.rfind("!invert!", 0) == 0;
        const std::string name = invert ? entry.substr(8) : entry;
        if (name.rfind("xformOp:", 0) != 0) continue;
        const std::string kind = name.substr(8, name.find(':', 8) - 8);
        const Prim::Found value = prim.property(name);
        if (!value.property || !value.property->hasValue) continue;
        std::optional<float4x4> o = op(kind, value.property->value.numbers);
        if (!o) continue;
        m = m * (invert ? inverse4(*o) : *o);
    }
    return {m, reset};
}

const std::string* textOf(const Prim& prim, const std::string& name) {
    const Prim::Found f = prim.property(name);
    return f.property && f.property->hasValue ? &f.property->value.text : nullptr;
}

class StageReader {
public:
    StageReader(std::shared_ptr<AssetStore> store, const Stage& stage) : m_store(std::move(store)), m_stage(stage) {}

    SourceModel read() {
        if (const auto up = m_stage.layerMetadata.find("upAxis");
            up != m_stage.layerMetadata.end() && up->second->text == "Z")
            m_model.up = {0, 0, 1};
        SourceObject root;
        // Only a unit the layer states is applied; an unstated one is left to the size guess.
        if (const auto mpu = m_stage.layerMetadata.find("metersPerUnit"); mpu != m_stage.layerMetadata.end()) {
            const double metres = mpu->second->number(1);
            if (std::isfinite(metres) && metres > 0) root.transform = float4x4::scale(float3(float(metres)));
        }
        for (const Prim& p : m_stage.roots)
            if (std::optional<SourceObject> o = object(p)) root.children.push_back(std::move(*o));
        m_model.objects.push_back(std::move(root));
        return std::move(m_model);
    }

private:
    [[noreturn]] void damaged(const Prim& p, const std::string& what) const {
        throw LibraryError(m_store->fileName() + " is damaged: the mesh " + p.path + " " + what + ".");
    }

    std::optional<SourceObject> object(const Prim& p) {
        if (p.typeName == "Material" || p.typeName == "Shader" || p.typeName == "NodeGraph" ||
            p.typeName == "GeomSubset")
            return std::nullopt;
        if (const std::string* v = textOf(p, "visibility"); v && *v == "invisible") return std::nullopt;
        if (const std::string* purpose = textOf(p, "purpose"); purpose && (*purpose == "guide" || *purpose == "proxy"))
            return std::nullopt;
        SourceObject o;
        std::tie(o.transform, o.resetsTransform) = localTransform(p);
        if (p.typeName == "Mesh") o.mesh = mesh(p);
        for (const Prim& c : p.children)
            if (std::optional<SourceObject> child = object(c)) o.children.push_back(std::move(*child));
        return o;
    }

    // Primvars -------------------------------------------------------------------------------

    struct Primvar {
        const std::vector<double>* values = nullptr;
        int components = 0;
        std::string interpolation;
        const std::vector<double>* indices = nullptr;
        explicit operator bool() const { return values != nullptr; }
    };

    static Primvar primvar(const Prim& p, const std::string& name, int components, const char* defaultInterpolation) {
        const Prim::Found f = p.property(name);
        Primvar v;
        if (!f.property || !f.property->hasValue || f.property->value.numbers.size() < size_t(components)) return v;
        v.values = &f.property->value.numbers;
        v.components = components;
        const auto interp = f.property->metadata.find("interpolation");
        v.interpolation = interp != f.property->metadata.end() ? interp->second.text : defaultInterpolation;
        const Prim::Found idx = p.property(name + ":indices");
        if (idx.property && idx.property->hasValue) v.indices = &idx.property->value.numbers;
        return v;
    }

    static Primvar texcoords(const Prim& p) {
        for (const char* name : {"primvars:st", "primvars:st0", "primvars:UVMap", "primvars:uv"})
            if (Primvar v = primvar(p, name, 2, "vertex")) return v;
        for (const Opinion& o : p.opinions)
            for (const auto& [name, property] : o.spec->properties)
                if (name.rfind("primvars:", 0) == 0 && name.find(":indices") == std::string::npos &&
                    property.typeName.rfind("texCoord2", 0) == 0)
                    if (Primvar v = primvar(p, name, 2, "vertex")) return v;
        return {};
    }

    // The value index of a corner, or -1 when the primvar does not cover it.
    static int64_t valueIndex(const Primvar& v, uint64_t face, uint64_t point, uint64_t corner) {
        uint64_t i = v.interpolation == "constant"      ? 0
                     : v.interpolation == "uniform"     ? face
                     : v.interpolation == "faceVarying" ? corner
                                                        : point;
        if (v.indices) {
            if (i >= v.indices->size()) return -1;
            const double d = (*v.indices)[size_t(i)];
            if (!(d >= 0)) return -1;
            i = uint64_t(d);
        }
        return i < v.values->size() / size_t(v.components) ? int64_t(i) : -1;
    }

    // Meshes ---------------------------------------------------------------------------------

    struct VertexKey {
        uint32_t point;
        int64_t normal, uv;
        float n[3];
        bool operator==(const VertexKey& k) const {
            return point == k.point && normal == k.normal && uv == k.uv && std::memcmp(n, k.n, sizeof n) == 0;
        }
    };
    struct VertexHash {
        size_t operator()(const VertexKey& k) const {
            uint32_t bits[3];
            std::memcpy(bits, k.n, sizeof bits);
            size_t h = k.point * 0x9E3779B97F4A7C15ull;
            for (uint64_t x :
                 {uint64_t(k.normal), uint64_t(k.uv), uint64_t(bits[0]), uint64_t(bits[1]), uint64_t(bits[2])})
                h = (h ^ x) * 0x100000001B3ull;
            return h;
        }
    };

    int mesh(const Prim& p) {
        SourceMesh out;
        const Prim::Found pointsFound = p.property("points");
        const Prim::Found countsFound = p.property("faceVertexCounts");
        const Prim::Found indicesFound = p.property("faceVertexIndices");
        static const std::vector<double> none;
        const std::vector<double>& points = pointsFound.property ? pointsFound.property->value.numbers : none;
        const std::vector<double>& counts = countsFound.property ? countsFound.property->value.numbers : none;
        const std::vector<double>& cornerPoints = indicesFound.property ? indicesFound.property->value.numbers : none;
        const uint64_t pointCount = points.size() / 3;

        // Check the topology before building anything from it.
        uint64_t total = 0;
        for (const double c : counts) {
            if (!(c >= 0) || c > double(cornerPoints.size()))
                damaged(p, "has a face with an impossible number of corners");
            total += uint64_t(c);
        }
        if (total != cornerPoints.size()) damaged(p, "has face counts that do not match its point indices");
        for (const double i : cornerPoints)
            if (!(i >= 0) || !(i < double(pointCount))) damaged(p, "refers to a point it does not have");
        if (pointCount > UINT32_MAX || cornerPoints.size() > UINT32_MAX) damaged(p, "is too large");

        std::vector<bool> hole(counts.size(), false);
        if (const Prim::Found h = p.property("holeIndices"); h.property)
            for (const double f : h.property->value.numbers)
                if (f >= 0 && f < double(counts.size())) hole[size_t(f)] = true;
        const std::string* orientation = textOf(p, "orientation");
        const bool leftHanded = orientation && *orientation == "leftHanded";

        // Fan triangles, each as three corners.
        std::vector<uint32_t> triangles;
        std::vector<uint32_t> triangleFace;
        uint64_t corner = 0;
        for (size_t f = 0; f < counts.size(); ++f) {
            const uint32_t n = uint32_t(counts[f]);
            if (n >= 3 && !hole[f])
                for (uint32_t k = 1; k + 1 < n; ++k) {
                    const uint32_t a = uint32_t(corner), b = uint32_t(corner + k), c = uint32_t(corner + k + 1);
                    triangles.insert(triangles.end(), leftHanded ? std::initializer_list<uint32_t>{a, c, b}
                                                                 : std::initializer_list<uint32_t>{a, b, c});
                    triangleFace.push_back(uint32_t(f));
                }
            corner += n;
        }
        std::vector<uint32_t> cornerFace(cornerPoints.size());
        corner = 0;
        for (size_t f = 0; f < counts.size(); ++f)
            for (uint32_t k = 0; k < uint32_t(counts[f]); ++k) cornerFace[size_t(corner++)] = uint32_t(f);

        Primvar normals = primvar(p, "primvars:normals", 3, "constant");
        if (!normals) normals = primvar(p, "normals", 3, "vertex");
        const Primvar uvs = texcoords(p);
        const std::vector<float3> generated =
            normals ? std::vector<float3>() : creasedNormals(points, cornerPoints, triangles);

        std::unordered_map<VertexKey, uint32_t, VertexHash> vertices;
        vertices.reserve(triangles.size());
        std::vector<uint32_t> indices(triangles.size());
        for (size_t t = 0; t < triangles.size(); ++t) {
            const uint32_t c = triangles[t];
            const uint32_t point = uint32_t(cornerPoints[c]);
            VertexKey key{point, -1, -1, {0, 0, 0}};
            if (normals)
                key.normal = valueIndex(normals, cornerFace[c], point, c);
            else
                std::memcpy(key.n, &generated[t], sizeof key.n);
            if (uvs) key.uv = valueIndex(uvs, cornerFace[c], point, c);
            const auto [it, added] = vertices.try_emplace(key, uint32_t(out.positions.size() / 3));
            if (added) {
                out.positions.insert(out.positions.end(), {float(points[3 * point]), float(points[3 * point + 1]),
                                                           float(points[3 * point + 2])});
                float3 n{0, 0, 0};
                if (key.normal >= 0) {
                    const double* v = &(*normals.values)[size_t(key.normal) * 3];
                    n = {float(v[0]), float(v[1]), float(v[2])};
                } else if (!normals) {
                    n = generated[t];
                }
                out.normals.insert(out.normals.end(), {n.x, n.y, n.z});
                if (uvs) {
                    const double* v = key.uv >= 0 ? &(*uvs.values)[size_t(key.uv) * 2] : nullptr;
                    out.uvs.insert(out.uvs.end(), {v ? float(v[0]) : 0.0f, v ? float(v[1]) : 0.0f});
                }
            }
            indices[t] = it->second;
        }
        submeshes(p, triangleFace, indices, counts.size(), out);
        m_model.meshes.push_back(std::move(out));
        return int(m_model.meshes.size() - 1);
    }

    // Smooth normals that break where neighbouring faces meet at more than 60° (cosine 0.5),
    // one per triangle corner, weighted by area.
    static std::vector<float3> creasedNormals(const std::vector<double>& points,
                                              const std::vector<double>& cornerPoints,
                                              const std::vector<uint32_t>& triangles) {
        const size_t triangleCount = triangles.size() / 3, pointCount = points.size() / 3;
        std::vector<float3> faceNormal(triangleCount), unit(triangleCount);
        auto point = [&](uint32_t c) {
            const size_t i = size_t(cornerPoints[c]) * 3;
            return float3{float(points[i]), float(points[i + 1]), float(points[i + 2])};
        };
        for (size_t t = 0; t < triangleCount; ++t) {
            const float3 a = point(triangles[3 * t]), b = point(triangles[3 * t + 1]), c = point(triangles[3 * t + 2]);
            faceNormal[t] = cross(b - a, c - a);
            const float len = length(faceNormal[t]);
            unit[t] = len > 0 ? faceNormal[t] / len : float3{0, 0, 0};
        }
        // Triangles around each point, as offsets into one list.
        std::vector<uint32_t> start(pointCount + 1, 0), around(triangles.size());
        for (const uint32_t c : triangles) ++start[size_t(cornerPoints[c]) + 1];
        for (size_t i = 0; i < pointCount; ++i) start[i + 1] += start[i];
        std::vector<uint32_t> fill(start.begin(), start.end() - 1);
        for (size_t i = 0; i < triangles.size(); ++i)
            around[fill[size_t(cornerPoints[triangles[i]])]++] = uint32_t(i / 3);

        std::vector<float3> normals(triangles.size());
        for (size_t i = 0; i < triangles.size(); ++i) {
            const size_t t = i / 3, pt = size_t(cornerPoints[triangles[i]]);
            float3 sum{0, 0, 0};
            for (uint32_t k = start[pt]; k < start[pt + 1]; ++k)
                if (dot(unit[t], unit[around[k]]) >= 0.5f) sum += faceNormal[around[k]];
            const float len = length(sum);
            normals[i] = len > 0 ? sum / len : unit[t];
        }
        return normals;
    }

    // Faces of each GeomSubset of the material family get the subset's material; the rest keep
    // the mesh's own.
    void submeshes(const Prim& p, const std::vector<uint32_t>& triangleFace, const std::vector<uint32_t>& indices,
                   size_t faceCount, SourceMesh& out) {
        std::vector<int> faceGroup(faceCount, -1);
        std::vector<const Prim*> subsets;
        for (const Prim& c : p.children) {
            if (c.typeName != "GeomSubset") continue;
            const std::string* type = textOf(c, "elementType");
            const std::string* family = textOf(c, "familyName");
            if ((type && *type != "face") || (family && *family != "materialBind")) continue;
            const Prim::Found f = c.property("indices");
            if (!f.property) continue;
            for (const double face : f.property->value.numbers)
                if (face >= 0 && face < double(faceCount) && faceGroup[size_t(face)] < 0)
                    faceGroup[size_t(face)] = int(subsets.size());
            subsets.push_back(&c);
        }
        for (int group = -1; group < int(subsets.size()); ++group) {
            SourceSubmesh sub;
            for (size_t t = 0; t < triangleFace.size(); ++t)
                if (faceGroup[triangleFace[t]] == group)
                    sub.indices.insert(sub.indices.end(), &indices[3 * t], &indices[3 * t] + 3);
            if (sub.indices.empty()) continue;
            sub.material = material(group < 0 ? p : *subsets[size_t(group)]);
            out.submeshes.push_back(std::move(sub));
        }
    }

    // Materials ------------------------------------------------------------------------------

    // The nearest binding: the subset's or mesh's own, else an ancestor's.
    const Prim* boundMaterial(const Prim& p) const {
        for (const Prim* at = &p; at; at = at->parent) {
            for (const char* name : {"material:binding", "material:binding:preview"}) {
                const std::vector<std::string> targets = at->targets(name);
                if (targets.empty()) continue;
                const auto found = m_stage.byPath.find(targets.front());
                return found == m_stage.byPath.end() ? nullptr : found->second;
            }
        }
        return nullptr;
    }

    std::optional<int> material(const Prim& p) {
        const Prim* m = boundMaterial(p);
        if (!m) return std::nullopt;
        if (const auto found = m_materials.find(m->path); found != m_materials.end()) return found->second;
        SourceMaterial out;
        out.name = m->name;
        if (const Prim* shader = surfaceShader(*m)) {
            const Input color = input(*shader, "inputs:diffuseColor");
            if (color.value && color.value->numbers.size() >= 3) {
                const std::vector<double>& c = color.value->numbers;
                out.baseColor = {
                    SourceProperty::Kind::color, {float(c[0]), float(c[1]), float(c[2]), 1}, 3, std::nullopt};
            }
            out.baseColor.texture = color.texture;
            if (const Input r = input(*shader, "inputs:roughness"); r.value && r.value->isNumber())
                out.roughness = {SourceProperty::Kind::scalar, {float(r.value->number(0)), 0, 0, 0}, 1, std::nullopt};
            if (const Input metal = input(*shader, "inputs:metallic"); metal.value && metal.value->isNumber())
                out.metallic = {
                    SourceProperty::Kind::scalar, {float(metal.value->number(0)), 0, 0, 0}, 1, std::nullopt};
            out.normal.texture = input(*shader, "inputs:normal").texture;
        }
        m_model.materials.push_back(std::move(out));
        return m_materials[m->path] = int(m_model.materials.size() - 1);
    }

    const Prim* primOf(const std::string& target) const {
        const auto found = m_stage.byPath.find(target.substr(0, target.find('.')));
        return found == m_stage.byPath.end() ? nullptr : found->second;
    }

    static bool isShader(const Prim& p, const char* id) {
        const std::string* i = textOf(p, "info:id");
        return p.typeName == "Shader" && i && *i == id;
    }

    const Prim* surfaceShader(const Prim& material) const {
        std::vector<std::string> targets = material.targets("outputs:surface");
        // Follow a node graph's outputs a few steps to the shader behind them.
        for (int hop = 0; hop < 8 && !targets.empty(); ++hop) {
            const Prim* p = primOf(targets.front());
            if (!p) return nullptr;
            if (isShader(*p, "UsdPreviewSurface")) return p;
            const size_t dot = targets.front().find('.');
            targets =
                dot == std::string::npos ? std::vector<std::string>() : p->targets(targets.front().substr(dot + 1));
        }
        for (const Prim& c : material.children)
            if (isShader(c, "UsdPreviewSurface")) return &c;
        return nullptr;
    }

    struct Input {
        const Value* value = nullptr;
        std::optional<int> texture;
    };

    // An input's value or, through its connections, the texture file behind it.
    Input input(const Prim& shader, const std::string& name) {
        const Prim* at = &shader;
        std::string property = name;
        for (int hop = 0; hop < 8; ++hop) {
            const Prim::Found f = at->property(property);
            if (!f.property) return {};
            if (f.property->targets.empty()) return {f.property->hasValue ? &f.property->value : nullptr, std::nullopt};
            const std::vector<std::string> targets = at->targets(property);
            const Prim* source = primOf(targets.front());
            if (!source) return {};
            if (isShader(*source, "UsdUVTexture")) return {nullptr, texture(*source)};
            const size_t dot = targets.front().find('.');
            if (dot == std::string::npos) return {};
            at = source;
            property = targets.front().substr(dot + 1);
        }
        return {};
    }

    // One texture per file inside the model's folder or package; a file outside gives none.
    std::optional<int> texture(const Prim& reader) {
        const Prim::Found f = reader.property("inputs:file");
        if (!f.property || !f.property->hasValue) return std::nullopt;
        const std::string& asset = f.property->value.text;
        const std::optional<std::string> name = m_store->resolve(f.opinion->layer->identifier, asset);
        if (!name) return std::nullopt;
        if (const auto found = m_textures.find(*name); found != m_textures.end()) return found->second;
        m_model.textures.push_back({[store = m_store, file = *name] { return store->read(file); }});
        return m_textures[*name] = int(m_model.textures.size() - 1);
    }

    std::shared_ptr<AssetStore> m_store;
    const Stage& m_stage;
    SourceModel m_model;
    std::map<std::string, int> m_materials, m_textures;
};

} // namespace

SourceModel readUSDFile(const std::filesystem::path& path) {
    const std::shared_ptr<AssetStore> store = AssetStore::open(path);
    const Stage stage = compose(*store);
    return StageReader(store, stage).read();
}

} // namespace kestrava::importing
