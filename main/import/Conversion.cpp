#include "Conversion.h"

#include "ImportWriter.h"
#include "MaterialImages.h"
#include "kestrava/core/LibraryError.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

namespace kestrava::importing {

namespace {

using ModelImport::Image;
using ModelImport::Mat;
using ModelImport::Part;

struct Placed {
    int mesh;
    float4x4 world;
    bool copy; // placed by a prototype (a copy of a point instancer)
};

// Saturating, so that copies of copies cannot wrap around.
uint64_t plus(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// What an object and everything it places cost once flattened, every copy counted.
struct Tally {
    uint64_t meshes = 0, triangles = 0, vertices = 0;
    void add(const Tally& t) {
        meshes = plus(meshes, t.meshes);
        triangles = plus(triangles, t.triangles);
        vertices = plus(vertices, t.vertices);
    }
};

// Every copy of every mesh with triangles in world space. The copies are counted first, each
// prototype once, so that a model that places too many is refused before any is made.
class Placement {
public:
    explicit Placement(const SourceModel& model) : m_model(model) {
        for (const SourceMesh& mesh : model.meshes) {
            Tally t;
            t.meshes = 1;
            for (const SourceSubmesh& submesh : mesh.submeshes) {
                if (!submesh.triangles || submesh.indices.empty()) continue;
                t.triangles += submesh.indices.size() / 3;
                t.vertices += mesh.positions.size() / 3; // each part carries all of its mesh's vertices
            }
            m_meshes.push_back(t);
        }
        // A prototype places only those before it, whose tallies are known by then.
        for (const SourceObject& prototype : model.prototypes) m_prototypes.push_back(tally(prototype));
        for (const SourceObject& object : model.objects) total.add(tally(object));
    }

    std::vector<Placed> placed() const {
        std::vector<Placed> out;
        for (const SourceObject& object : m_model.objects) walk(object, float4x4::identity(), false, out);
        return out;
    }

    Tally total;

private:
    Tally tally(const SourceObject& object) const {
        Tally t;
        if (object.mesh) t.add(m_meshes.at(size_t(*object.mesh)));
        if (object.prototype) t.add(m_prototypes.at(size_t(*object.prototype)));
        for (const SourceObject& child : object.children) t.add(tally(child));
        return t;
    }

    void walk(const SourceObject& object, const float4x4& parent, bool copy, std::vector<Placed>& out) const {
        const float4x4 world = object.resetsTransform ? object.transform : parent * object.transform;
        if (object.mesh && m_meshes.at(size_t(*object.mesh)).triangles > 0)
            out.push_back({*object.mesh, world, copy});
        if (object.prototype && m_prototypes.at(size_t(*object.prototype)).triangles > 0)
            walk(m_model.prototypes[size_t(*object.prototype)], world, true, out);
        for (const SourceObject& child : object.children) walk(child, world, copy, out);
    }

    const SourceModel& m_model;
    std::vector<Tally> m_meshes, m_prototypes;
};

using Kind = SourceProperty::Kind;

bool hasTexture(const SourceProperty& p, const SourceModel& model) {
    return p.texture && *p.texture >= 0 && size_t(*p.texture) < model.textures.size();
}

// One channel of a texture for a property: its own channel, or `fallback` when it names none.
ChannelRecipe channelOf(const SourceProperty& p, int fallback, bool sRGB) {
    const int c = p.channel >= 0 ? std::min(p.channel, 3) : fallback;
    return {*p.texture, c, p.scale[c], p.bias[c], 1, sRGB};
}

bool isSRGB(const SourceTexture& t, bool colour) {
    return t.encoding == SourceTexture::Encoding::sRGB || (t.encoding == SourceTexture::Encoding::byUse && colour);
}

// A reader's texture transform works where v points up, and the conversion writes each texture
// coordinate v as 1 − v. Scale (a, b), rotation φ and translation (tx, ty) there are the same
// scale and rotation in glTF's space, offset by (tx − b·sin φ, 1 − ty − b·cos φ).
std::optional<ModelImport::TextureTransform> gltfTransform(const std::optional<UVTransform>& t) {
    if (!t) return std::nullopt;
    const float s = std::sin(t->rotation), c = std::cos(t->rotation);
    return ModelImport::TextureTransform{
        {t->translation.x - t->scale.y * s, 1 - t->translation.y - t->scale.y * c}, t->rotation, t->scale};
}

class Materials {
public:
    Materials(const SourceModel& model, const std::string& fileName, std::vector<std::string>& notes)
        : m_model(model), m_fileName(fileName), m_notes(notes), m_images(model, fileName, notes) {}

    int resolve(std::optional<int> source) {
        if (!source || *source < 0 || size_t(*source) >= m_model.materials.size()) return defaultMaterial();
        if (auto found = m_byMaterial.find(*source); found != m_byMaterial.end()) return found->second;
        const SourceMaterial& s = m_model.materials[size_t(*source)];
        Mat m;
        m.name = s.name.empty() ? "Material " + std::to_string(materials.size() + 1) : s.name;
        m.color = {0.8f, 0.8f, 0.8f, 1};
        m.roughness = 0.6f;
        const SourceProperty& base = s.baseColor;
        if (base.kind == Kind::float3) m.color = {base.value.x, base.value.y, base.value.z, 1};
        if (base.kind == Kind::float4) m.color = base.value;
        if (base.kind == Kind::color && base.components > 2) m.color = {base.value.x, base.value.y, base.value.z, 1};
        // Only a stated opacity makes a material see-through; a colour's own alpha does not.
        const bool opacityMap = hasTexture(s.opacity, m_model);
        if (s.opacity.kind == Kind::scalar) m.color.w = s.opacity.value.x;
        if (s.opacityThreshold > 0 && (opacityMap || s.opacity.kind == Kind::scalar)) {
            m.alpha = Mat::Alpha::mask;
            m.alphaCutoff = s.opacityThreshold;
        } else if (opacityMap || (s.opacity.kind == Kind::scalar && s.opacity.value.x < 1)) {
            m.alpha = Mat::Alpha::blend;
        }
        baseColor(s, m);

        if (s.roughness.kind == Kind::scalar)
            m.roughness = s.roughness.value.x;
        else if (s.specularExponent.kind == Kind::scalar)
            m.roughness = std::sqrt(2 / (s.specularExponent.value.x + 2));
        if (s.metallic.kind == Kind::scalar) m.metallic = s.metallic.value.x;
        metallicRoughness(s, m);
        normal(s, m);
        emission(s, m);
        if (m.colorImage) m.colorTransform = transformOf(s.baseColor, s.opacity, m.name, "colour", "opacity");
        if (m.metallicRoughnessImage)
            m.metallicRoughnessTransform = transformOf(s.roughness, s.metallic, m.name, "roughness", "metallic");
        if (m.occlusionImage) m.occlusionTransform = gltfTransform(s.occlusion.uvTransform);
        if (m.normalImage) m.normalTransform = gltfTransform(s.normal.uvTransform);
        if (m.emissiveImage) m.emissiveTransform = gltfTransform(s.emissive.uvTransform);
        materials.push_back(std::move(m));
        return m_byMaterial[*source] = int(materials.size() - 1);
    }

    int defaultMaterial() {
        if (!m_default) {
            materials.push_back(Mat{"Default", {0.8f, 0.8f, 0.8f, 1}, 0.6f, 0, std::nullopt, std::nullopt});
            m_default = int(materials.size() - 1);
        }
        return *m_default;
    }

    std::vector<Image>& images() { return m_images.images; }

    std::vector<Mat> materials;

private:
    // The texture's colour with the material's opacity in alpha. A plain texture keeps its texels
    // and its scale becomes the colour factor (white, with the colour's alpha, for a texture
    // without one); an offset, a single channel or a separate opacity is baked into the image.
    void baseColor(const SourceMaterial& s, Mat& m) {
        const bool colour = hasTexture(s.baseColor, m_model), alpha = hasTexture(s.opacity, m_model);
        if (!colour && !alpha) return;
        const SourceProperty& base = s.baseColor;
        ImageRecipe r;
        r.sRGB = true;
        float4 factor = m.color;
        if (colour) {
            const bool sRGB = isSRGB(m_model.textures[size_t(*base.texture)], true);
            const bool plain = base.channel < 0 && base.bias.x == 0 && base.bias.y == 0 && base.bias.z == 0;
            for (int k = 0; k < 3; ++k) {
                r.channels[size_t(k)] = channelOf(base, k, sRGB);
                if (plain) r.channels[size_t(k)].scale = 1;
            }
            factor = plain ? float4(base.scale.x, base.scale.y, base.scale.z, m.color.w) : float4(1, 1, 1, m.color.w);
            r.channels[3] = {*base.texture, 3, 1, 0, 1, false};
        } else {
            for (int k = 0; k < 3; ++k) r.channels[size_t(k)].constant = 1;
        }
        if (alpha) {
            r.channels[3] = channelOf(s.opacity, 0, false);
            factor.w = 1;
        } else if (m.alpha != Mat::Alpha::opaque) {
            r.channels[3] = {}; // the constant opacity stays in the factor
        }
        if (const std::optional<int> image = m_images.image(r)) {
            m.colorImage = image;
            m.color = factor;
            // An opacity map that is opaque everywhere (an image without alpha) hides nothing.
            if (alpha && m.alpha == Mat::Alpha::blend && m.color.w >= 1 && m_images.opaque(*image))
                m.alpha = Mat::Alpha::opaque;
        }
    }

    // glTF keeps roughness in green and metallic in blue of one image, and ambient occlusion in
    // red, so one image serves all three when the file packs them that way.
    void metallicRoughness(const SourceMaterial& s, Mat& m) {
        const bool rough = hasTexture(s.roughness, m_model), metal = hasTexture(s.metallic, m_model);
        const bool occlusion = hasTexture(s.occlusion, m_model);
        if (!rough && !metal && !occlusion) return;
        ImageRecipe r;
        if (rough) r.channels[1] = channelOf(s.roughness, 1, false);
        if (metal) r.channels[2] = channelOf(s.metallic, 2, false);
        if (occlusion) r.channels[0] = channelOf(s.occlusion, 0, false);
        const std::optional<int> image = m_images.image(r);
        if (!image) return;
        if (rough || metal) {
            m.metallicRoughnessImage = image;
            if (rough) m.roughness = 1;
            if (metal) m.metallic = 1;
        }
        if (occlusion) m.occlusionImage = image;
    }

    // A tangent-space normal map stores n × 0.5 + 0.5. A file's scale and bias that undo that
    // (2 and −1), or that it leaves at 1 and 0, keep the texels; others are baked.
    void normal(const SourceMaterial& s, Mat& m) {
        const SourceProperty& n = s.normal;
        if (!hasTexture(n, m_model)) return;
        const bool standard = n.scale.x == 2 && n.scale.y == 2 && n.scale.z == 2 && n.bias.x == -1 &&
                              n.bias.y == -1 && n.bias.z == -1;
        const bool unset = n.scale.x == 1 && n.scale.y == 1 && n.scale.z == 1 && n.bias.x == 0 && n.bias.y == 0 &&
                           n.bias.z == 0;
        ImageRecipe r;
        for (int k = 0; k < 3; ++k) {
            ChannelRecipe c = channelOf(n, k, false);
            if (standard || unset) {
                c.scale = 1;
                c.bias = 0;
            } else {
                c.scale = n.scale[k] / 2;
                c.bias = (n.bias[k] + 1) / 2;
            }
            r.channels[size_t(k)] = c;
        }
        m.normalImage = m_images.image(r);
    }

    void emission(const SourceMaterial& s, Mat& m) {
        const SourceProperty& e = s.emissive;
        if (e.kind == Kind::color || e.kind == Kind::float3 || e.kind == Kind::float4)
            m.emissive = {e.value.x, e.value.y, e.value.z};
        if (!hasTexture(e, m_model)) return;
        const bool sRGB = isSRGB(m_model.textures[size_t(*e.texture)], true);
        const bool plain = e.channel < 0 && e.bias.x == 0 && e.bias.y == 0 && e.bias.z == 0;
        ImageRecipe r;
        r.sRGB = true;
        for (int k = 0; k < 3; ++k) {
            r.channels[size_t(k)] = channelOf(e, k, sRGB);
            if (plain) r.channels[size_t(k)].scale = 1;
        }
        if (const std::optional<int> image = m_images.image(r)) {
            m.emissiveImage = image;
            m.emissive = plain ? float3(e.scale.x, e.scale.y, e.scale.z) : float3(1, 1, 1);
        }
    }

    // Two properties whose textures glTF keeps in one image share one transform: the first's
    // when it has a texture, with a note when the second's texture is placed otherwise.
    std::optional<ModelImport::TextureTransform> transformOf(const SourceProperty& first, const SourceProperty& second,
                                                             const std::string& material, const char* firstName,
                                                             const char* secondName) {
        const bool both = hasTexture(first, m_model) && hasTexture(second, m_model);
        if (both && first.uvTransform != second.uvTransform) {
            const std::string text = m_fileName + ": the material " + material + " places its " + firstName + " and " +
                                     secondName + " textures differently, and glTF keeps them in one image; both " +
                                     "are placed as its " + firstName + " texture.";
            if (std::find(m_notes.begin(), m_notes.end(), text) == m_notes.end()) m_notes.push_back(text);
        }
        return gltfTransform(hasTexture(first, m_model) ? first.uvTransform : second.uvTransform);
    }

    const SourceModel& m_model;
    const std::string& m_fileName;
    std::vector<std::string>& m_notes;
    MaterialImages m_images;
    std::map<int, int> m_byMaterial;
    std::optional<int> m_default;
};

float3x3 normalMatrix(const float4x4& m) { return transpose(inverse(m.upper3x3())); }

// A mesh's vertices placed by `world` (in world space, or in the mesh's own for one written once
// and placed by nodes), as every part cut from it carries them.
struct WorldVertices {
    std::vector<float> positions, normals, uvs;
};

WorldVertices worldVertices(const SourceMesh& mesh, const float4x4& world) {
    const size_t count = mesh.positions.size() / 3;
    const bool hasNormals = mesh.normals.size() == count * 3;
    const bool hasUVs = mesh.uvs.size() == count * 2;
    const float3x3 n = normalMatrix(world);
    WorldVertices v;
    v.positions.resize(count * 3);
    v.normals.resize(count * 3);
    v.uvs.resize(count * 2);
    for (size_t i = 0; i < count; ++i) {
        const float3 p =
            transformPoint(world, {mesh.positions[3 * i], mesh.positions[3 * i + 1], mesh.positions[3 * i + 2]});
        float3 normal{0, 1, 0};
        if (hasNormals) {
            // A zero or broken normal would carry a NaN into the renderer; such a vertex points up.
            const float3 t =
                normalize(n * float3{mesh.normals[3 * i], mesh.normals[3 * i + 1], mesh.normals[3 * i + 2]});
            if (std::isfinite(t.x) && std::isfinite(t.y) && std::isfinite(t.z)) normal = t;
        }
        for (int c = 0; c < 3; ++c) {
            v.positions[3 * i + c] = p[c];
            v.normals[3 * i + c] = normal[c];
        }
        const bool uvOK = hasUVs && std::isfinite(mesh.uvs[2 * i]) && std::isfinite(mesh.uvs[2 * i + 1]);
        v.uvs[2 * i] = uvOK ? mesh.uvs[2 * i] : 0;
        v.uvs[2 * i + 1] = uvOK ? 1 - mesh.uvs[2 * i + 1] : 0;
    }
    return v;
}

// Every copy of every mesh is counted as the file will be flattened, before any of it is built:
// instancing can multiply a small file into more than the renderer takes.
void checkBudgets(const Tally& placed, const std::string& fileName, const Budgets& budgets) {
    auto count = [](uint64_t n) { return n == UINT64_MAX ? "more than " + std::to_string(n - 1) : std::to_string(n); };
    if (placed.triangles > budgets.triangles)
        throw LibraryError(fileName + " has " + count(placed.triangles) +
                           " triangles once every copy of its meshes is placed, more than the budget of " +
                           std::to_string(budgets.triangles) + " triangles.");
    if (placed.vertices > budgets.vertices)
        throw LibraryError(fileName + " has " + count(placed.vertices) +
                           " vertices once every copy of its meshes is placed, more than the budget of " +
                           std::to_string(budgets.vertices) + " vertices.");
}

void checkIndices(const SourceSubmesh& submesh, size_t vertexCount, const std::string& fileName) {
    for (const uint32_t index : submesh.indices)
        if (index >= vertexCount) throw LibraryError(fileName + " is damaged: a face refers to a point it does not have.");
}

// The notes as one text: the first few in full, then how many more there are.
std::optional<std::string> joinNotes(const std::vector<std::string>& notes) {
    constexpr size_t kShown = 4;
    if (notes.empty()) return std::nullopt;
    std::string text;
    for (size_t i = 0; i < std::min(notes.size(), kShown); ++i) text += (i ? " " : "") + notes[i];
    if (notes.size() > kShown) text += " (" + std::to_string(notes.size() - kShown) + " more notes like these.)";
    return text;
}

std::string integerText(float size) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", std::trunc(double(size)));
    return text;
}

} // namespace

UnitGuess guessUnit(float size, const std::string& fileName, bool usdFamily) {
    if (usdFamily) {
        if (size > 50) return {0.01f, fileName + " looks like it is in centimetres: scaled to metres."};
        return {};
    }
    if (!(size > 20)) return {};
    const bool millimetres = size > 2000;
    return {millimetres ? 0.001f : 0.01f, fileName + " has no units, and it is " + integerText(size) +
                                              " units across: read as " +
                                              (millimetres ? "millimetres" : "centimetres") +
                                              ". Change the scale in the inspector if that is wrong."};
}

Converted convert(const SourceModel& model, const std::string& fileName, bool usdFamily, const Budgets& budgets) {
    const Placement placement(model);
    if (placement.total.meshes == 0) throw LibraryError(fileName + " has no meshes.");
    checkBudgets(placement.total, fileName, budgets);
    const std::vector<Placed> placed = placement.placed();

    // Each part is flattened into world space, except a point instancer's meshes: it may place
    // thousands of copies, so a mesh it places more than once is written once and placed by nodes.
    std::vector<size_t> uses(model.meshes.size(), 0);
    std::vector<bool> copied(model.meshes.size(), false);
    for (const Placed& p : placed) {
        ++uses[size_t(p.mesh)];
        if (p.copy) copied[size_t(p.mesh)] = true;
    }
    std::vector<std::string> notes = model.notes;
    Materials materials(model, fileName, notes);
    std::vector<Part> parts;
    std::vector<ModelImport::SharedMesh> shared;
    std::vector<int> sharedIndex(model.meshes.size(), -1);
    for (const Placed& p : placed) {
        const SourceMesh& mesh = model.meshes.at(size_t(p.mesh));
        const size_t vertexCount = mesh.positions.size() / 3;
        if (vertexCount == 0) continue;
        if (copied[size_t(p.mesh)] && uses[size_t(p.mesh)] > 1) {
            int& k = sharedIndex[size_t(p.mesh)];
            if (k < 0) {
                WorldVertices v = worldVertices(mesh, float4x4::identity());
                ModelImport::SharedMesh m{std::move(v.positions), std::move(v.normals), std::move(v.uvs), {}, {}};
                for (const SourceSubmesh& submesh : mesh.submeshes) {
                    if (!submesh.triangles || submesh.indices.empty()) continue;
                    checkIndices(submesh, vertexCount, fileName);
                    m.primitives.push_back({submesh.indices, materials.resolve(submesh.material)});
                }
                k = int(shared.size());
                shared.push_back(std::move(m));
            }
            shared[size_t(k)].placements.push_back(p.world);
            continue;
        }
        std::optional<WorldVertices> vertices;
        for (const SourceSubmesh& submesh : mesh.submeshes) {
            if (!submesh.triangles || submesh.indices.empty()) continue;
            checkIndices(submesh, vertexCount, fileName);
            if (!vertices) vertices = worldVertices(mesh, p.world);
            parts.push_back({vertices->positions, vertices->normals, vertices->uvs, submesh.indices,
                             materials.resolve(submesh.material)});
        }
    }
    if (parts.empty() && shared.empty()) throw LibraryError(fileName + " has no triangles.");

    // The unit guess needs finite sizes; such a model could not be placed or rendered anyway.
    float3 lo(std::numeric_limits<float>::infinity()), hi(-std::numeric_limits<float>::infinity());
    auto widen = [&](float3 q) {
        if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z))
            throw LibraryError(fileName + " has points whose coordinates are not finite numbers.");
        lo = min(lo, q);
        hi = max(hi, q);
    };
    for (const Part& part : parts)
        for (size_t i = 0; i < part.positions.size(); i += 3)
            widen({part.positions[i], part.positions[i + 1], part.positions[i + 2]});
    for (const ModelImport::SharedMesh& m : shared)
        for (const float4x4& world : m.placements)
            for (size_t i = 0; i < m.positions.size(); i += 3)
                widen(transformPoint(world, {m.positions[i], m.positions[i + 1], m.positions[i + 2]}));
    const float3 extent = hi - lo;
    const float size = std::max({extent.x, extent.z, extent.y});
    if (!std::isfinite(size)) throw LibraryError(fileName + " has points whose coordinates are not finite numbers.");

    const UnitGuess unit = model.unitStated ? UnitGuess{} : guessUnit(size, fileName, usdFamily);
    const bool zUp = model.up.z > 0.5f;
    // The same for placed copies: (x, y, z) becomes (x, z, −y) after the scale.
    const float4x4 toGLB =
        (zUp ? float4x4::columns({1, 0, 0, 0}, {0, 0, -1, 0}, {0, 1, 0, 0}, {0, 0, 0, 1}) : float4x4::identity()) *
        float4x4::scale(float3(unit.scale));
    for (ModelImport::SharedMesh& m : shared)
        for (float4x4& world : m.placements) world = toGLB * world;
    for (Part& part : parts) {
        for (size_t i = 0; i < part.positions.size(); i += 3) {
            float* q = &part.positions[i];
            for (int c = 0; c < 3; ++c) q[c] *= unit.scale;
            if (zUp) {
                const float y = q[1];
                q[1] = q[2];
                q[2] = -y;
                float* n = &part.normals[i];
                const float ny = n[1];
                n[1] = n[2];
                n[2] = -ny;
            }
        }
    }
    if (materials.materials.empty()) materials.defaultMaterial();
    std::vector<uint8_t> glb = ModelImport::writeGLB(parts, materials.materials, materials.images(), shared);
    if (unit.note) notes.insert(notes.begin(), *unit.note);
    return {std::move(glb), joinNotes(notes)};
}

} // namespace kestrava::importing
