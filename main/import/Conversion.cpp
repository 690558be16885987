#include "Conversion.h"

#include "ImportWriter.h"
#include "kestrava/core/LibraryError.h"
#include "renderer/ImageDecode.h"
#include "renderer/RendererPNG.h"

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
};

void walk(const SourceObject& object, const float4x4& parent, std::vector<Placed>& out) {
    const float4x4 world = object.resetsTransform ? object.transform : parent * object.transform;
    if (object.mesh) out.push_back({*object.mesh, world});
    for (const SourceObject& child : object.children) walk(child, world, out);
}

class Materials {
public:
    explicit Materials(const SourceModel& model) : m_model(model) {}

    int resolve(std::optional<int> source) {
        if (!source || *source < 0 || size_t(*source) >= m_model.materials.size()) return defaultMaterial();
        if (auto found = m_byMaterial.find(*source); found != m_byMaterial.end()) return found->second;
        const SourceMaterial& s = m_model.materials[size_t(*source)];
        Mat m;
        m.name = s.name.empty() ? "Material " + std::to_string(materials.size() + 1) : s.name;
        m.color = {0.8f, 0.8f, 0.8f, 1};
        m.roughness = 0.6f;
        using Kind = SourceProperty::Kind;
        const SourceProperty& base = s.baseColor;
        if (base.kind == Kind::float3) m.color = {base.value.x, base.value.y, base.value.z, 1};
        if (base.kind == Kind::float4) m.color = base.value;
        if (base.kind == Kind::color && base.components > 2) m.color = {base.value.x, base.value.y, base.value.z, 1};
        if (const std::optional<int> image = this->image(base)) {
            m.colorImage = image;
            m.color = {1, 1, 1, m.color.w};
        }
        if (s.roughness.kind == Kind::scalar)
            m.roughness = s.roughness.value.x;
        else if (s.specularExponent.kind == Kind::scalar)
            m.roughness = std::sqrt(2 / (s.specularExponent.value.x + 2));
        if (s.metallic.kind == Kind::scalar) m.metallic = s.metallic.value.x;
        m.normalImage = image(s.normal);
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

    std::vector<Mat> materials;
    std::vector<Image> images;

private:
    // Only a property that holds a texture counts; any failure to read or encode gives no image.
    std::optional<int> image(const SourceProperty& property) {
        if (!property.texture || *property.texture < 0 || size_t(*property.texture) >= m_model.textures.size())
            return std::nullopt;
        const int texture = *property.texture;
        if (auto found = m_byTexture.find(texture); found != m_byTexture.end()) return found->second;
        std::optional<int> index;
        try {
            const SourceTexture& t = m_model.textures[size_t(texture)];
            if (const std::optional<std::vector<uint8_t>> file = t.read ? t.read() : std::nullopt) {
                const DecodedImage decoded = decodeImage(*file);
                images.push_back({encodePNG(decoded.rgba, decoded.width, decoded.height, true), "image/png"});
                index = int(images.size() - 1);
            }
        } catch (const std::exception&) {}
        return m_byTexture[texture] = index;
    }

    const SourceModel& m_model;
    std::map<int, int> m_byMaterial;
    std::map<int, std::optional<int>> m_byTexture;
    std::optional<int> m_default;
};

float3x3 normalMatrix(const float4x4& m) { return transpose(inverse(m.upper3x3())); }

// A mesh's vertices in world space, as every part cut from it carries them.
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

Converted convert(const SourceModel& model, const std::string& fileName, bool usdFamily) {
    std::vector<Placed> placed;
    for (const SourceObject& object : model.objects) walk(object, float4x4::identity(), placed);
    if (placed.empty()) throw LibraryError(fileName + " has no meshes.");

    Materials materials(model);
    std::vector<Part> parts;
    for (const Placed& p : placed) {
        const SourceMesh& mesh = model.meshes.at(size_t(p.mesh));
        const size_t vertexCount = mesh.positions.size() / 3;
        if (vertexCount == 0) continue;
        std::optional<WorldVertices> vertices;
        for (const SourceSubmesh& submesh : mesh.submeshes) {
            if (!submesh.triangles || submesh.indices.empty()) continue;
            for (const uint32_t index : submesh.indices)
                if (index >= vertexCount)
                    throw LibraryError(fileName + " is damaged: a face refers to a point it does not have.");
            if (!vertices) vertices = worldVertices(mesh, p.world);
            parts.push_back({vertices->positions, vertices->normals, vertices->uvs, submesh.indices,
                             materials.resolve(submesh.material)});
        }
    }
    if (parts.empty()) throw LibraryError(fileName + " has no triangles.");

    // The unit guess needs finite sizes; such a model could not be placed or rendered anyway.
    float3 lo(std::numeric_limits<float>::infinity()), hi(-std::numeric_limits<float>::infinity());
    for (const Part& part : parts)
        for (size_t i = 0; i < part.positions.size(); i += 3) {
            const float3 q{part.positions[i], part.positions[i + 1], part.positions[i + 2]};
            if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z))
                throw LibraryError(fileName + " has points whose coordinates are not finite numbers.");
            lo = min(lo, q);
            hi = max(hi, q);
        }
    const float3 extent = hi - lo;
    const float size = std::max({extent.x, extent.z, extent.y});
    if (!std::isfinite(size)) throw LibraryError(fileName + " has points whose coordinates are not finite numbers.");

    const UnitGuess unit = guessUnit(size, fileName, usdFamily);
    const bool zUp = model.up.z > 0.5f;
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
    return {ModelImport::writeGLB(parts, materials.materials, materials.images), unit.note};
}

} // namespace kestrava::importing
