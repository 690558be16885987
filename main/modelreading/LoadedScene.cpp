/*
 * Builds the flat arrays of a scene: vertex streams, indices, primitives, materials and textures.
 * append adds one primitive, addMaterial one material with its texture references, and merge a
 * whole other scene moved by a matrix, with its offsets shifted to the new places. All three check
 * sizes before they change anything, and they keep parallel arrays in step: one entry per vertex
 * in each stream, and a fixed run of texture references and one name per material. transformed
 * does the vertex arithmetic for merge.
 */
#include "modelreading/LoadedScene.h"

#include "NormalMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrava {
namespace {

constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();
// The limit for textures, whose indices are stored signed.
constexpr uint64_t kI32Max = std::numeric_limits<int32_t>::max();

void requireFits(uint64_t value, uint64_t limit, const char* what) {
    if (value > limit) throw GLBError(std::string(what) + " exceeds the 32-bit limit of the scene records");
}

// Widens the bounds by every position; components that are not finite (NaN, or overflowing once
// placed) are ignored.
void widen(float3& lo, float3& hi, const float* p, size_t floatCount) {
    // Testing i + 2 avoids subtracting from an unsigned count that may be 0, and skips a trailing
    // incomplete vertex.
    for (size_t i = 0; i + 2 < floatCount; i += 3) {
        for (int c = 0; c < 3; ++c) {
            if (!std::isfinite(p[i + c])) continue;
            lo[c] = std::fmin(lo[c], p[i + c]);
            hi[c] = std::fmax(hi[c], p[i + c]);
        }
    }
}

void requireLength(size_t actual, size_t expected, const char* stream) {
    if (actual != expected) throw GLBError(std::string("a primitive's ") + stream + " do not match its vertex count");
}

} // namespace

// Material m owns the references from m * kTexSlots on, so slot 5 of material 2 sits at 2 * 18 + 5
// = 41. A wrong number of references would shift those of all later materials, hence the check
// before anything is stored.
uint32_t LoadedScene::addMaterial(const GPUMaterial& material, const std::vector<GPUTexRef>& refs) {
    if (refs.size() != static_cast<size_t>(kTexSlots))
        throw std::invalid_argument("addMaterial needs exactly 18 texture references");
    requireFits(materials.size() + 1, kU32Max, "the material count");
    materials.push_back(material);
    texRefs.insert(texRefs.end(), refs.begin(), refs.end());
    // Leaves an empty name that the caller can fill in at the returned index.
    if (materialNames.size() < materials.size()) materialNames.resize(materials.size());
    return static_cast<uint32_t>(materials.size() - 1);
}

void LoadedScene::append(const std::vector<float>& positions_, const std::vector<float>& normals_,
                         const std::vector<float>* tangents_, const std::vector<float>& uv0_,
                         const std::vector<float>* uv1_, const std::vector<float>* colors_,
                         const std::vector<uint32_t>& indices_, uint32_t material) {
    // Check everything before touching the scene so a refusal leaves it as it was.
    if (positions_.size() % 3 != 0) throw GLBError("a primitive's positions do not hold whole vertices");
    const size_t n = positions_.size() / 3;
    requireLength(normals_.size(), 3 * n, "normals");
    requireLength(uv0_.size(), 2 * n, "texture coordinates");
    if (tangents_) requireLength(tangents_->size(), 4 * n, "tangents");
    if (uv1_) requireLength(uv1_->size(), 2 * n, "second texture coordinates");
    if (colors_) requireLength(colors_->size(), 4 * n, "colours");
    if (indices_.size() % 3 != 0) throw GLBError("a primitive's indices do not form whole triangles");
    // Indices count from the primitive's own first vertex and are stored that way, so the test is
    // against n and not against the scene's vertex count.
    for (uint32_t index : indices_)
        if (index >= n) throw GLBError("a primitive's index names a vertex it does not have");
    requireFits(vertexCount() + n, kU32Max, "the vertex count");
    requireFits(indices.size() + indices_.size(), kU32Max, "the index count");

    GPUPrim prim;
    // Both offsets are read before the streams grow, so they name this primitive's first vertex
    // and index. After 100 vertices and 300 indices, a primitive with 12 indices gets offsets 100
    // and 300 and 4 triangles.
    prim.vertexOffset = static_cast<uint32_t>(vertexCount());
    prim.indexOffset = static_cast<uint32_t>(indices.size());
    prim.material = material;
    prim.triangleCount = static_cast<uint32_t>(indices_.size() / 3);
    prims.push_back(prim);

    positions.insert(positions.end(), positions_.begin(), positions_.end());
    normals.insert(normals.end(), normals_.begin(), normals_.end());
    uv0.insert(uv0.end(), uv0_.begin(), uv0_.end());
    // Missing tangents are filled with zeros; skipping them would leave the stream short and
    // misplace the tangents of later primitives.
    if (tangents_)
        tangents.insert(tangents.end(), tangents_->begin(), tangents_->end());
    else
        tangents.resize(tangents.size() + 4 * n, 0.0f);
    // Without a second set, the first is repeated, so a material that asks for set 1 still finds
    // usable coordinates.
    const std::vector<float>& second = uv1_ ? *uv1_ : uv0_;
    uv1.insert(uv1.end(), second.begin(), second.end());
    if (colors_)
        colors.insert(colors.end(), colors_->begin(), colors_->end());
    else
        colors.resize(colors.size() + 4 * n, 1.0f);
    indices.insert(indices.end(), indices_.begin(), indices_.end());
    widen(boundsMin, boundsMax, positions_.data(), positions_.size());
}

// Returns where the other scene's vertices, primitives and materials begin in this one, so the
// caller can find what was added.
LoadedScene::MergeStart LoadedScene::merge(const LoadedScene& other, const float4x4& transform) {
    // Sizes are taken before anything grows, because they are the shifts applied to the incoming
    // records below.
    const uint64_t V = vertexCount(), P = prims.size(), M = materials.size(), I = indices.size(), T = textures.size();
    requireFits(V + other.vertexCount(), kU32Max, "the vertex count");
    requireFits(M + other.materials.size(), kU32Max, "the material count");
    requireFits(I + other.indices.size(), kU32Max, "the index count");
    requireFits(T + other.textures.size(), kI32Max, "the texture count");
    requireFits(P + other.prims.size(), kU32Max, "the primitive count");

    materials.insert(materials.end(), other.materials.begin(), other.materials.end());
    std::vector<std::string> names = other.materialNames;
    names.resize(std::max(names.size(), other.materials.size()));
    // Keep names parallel to materials even if this scene's own list was short.
    materialNames.resize(M);
    materialNames.insert(materialNames.end(), names.begin(), names.end());

    for (GPUTexRef ref : other.texRefs) {
        // A negative index means no texture and must stay negative. With 5 textures already here,
        // index 2 becomes 7.
        if (ref.info.x >= 0) ref.info.x += static_cast<int32_t>(T);
        texRefs.push_back(ref);
    }
    textures.insert(textures.end(), other.textures.begin(), other.textures.end());
    // The primitives carry the shift, so the indices, which count from each primitive's first
    // vertex, are copied unchanged.
    for (GPUPrim prim : other.prims) {
        prim.vertexOffset += static_cast<uint32_t>(V);
        prim.indexOffset += static_cast<uint32_t>(I);
        prim.material += static_cast<uint32_t>(M);
        prims.push_back(prim);
    }
    indices.insert(indices.end(), other.indices.begin(), other.indices.end());
    uv0.insert(uv0.end(), other.uv0.begin(), other.uv0.end());
    uv1.insert(uv1.end(), other.uv1.begin(), other.uv1.end());
    colors.insert(colors.end(), other.colors.begin(), other.colors.end());

    TransformedStreams moved = transformed(other.positions, other.normals, other.tangents, transform);
    positions.insert(positions.end(), moved.positions.begin(), moved.positions.end());
    normals.insert(normals.end(), moved.normals.begin(), moved.normals.end());
    tangents.insert(tangents.end(), moved.tangents.begin(), moved.tangents.end());
    // Measured from the moved vertices, since the other scene's box no longer fits them once they
    // are rotated.
    widen(boundsMin, boundsMax, moved.positions.data(), moved.positions.size());
    warnings.insert(warnings.end(), other.warnings.begin(), other.warnings.end());
    return {static_cast<uint32_t>(V), static_cast<uint32_t>(P), static_cast<uint32_t>(M)};
}

// The results have the lengths of the inputs, and whatever is not computed stays 0. Normals need a
// matrix of their own: under a scale of (2,1,1) a surface direction (1,-1,0) becomes (2,-1,0), and
// the normal (1,1,0) has to turn towards (0.5,1,0) to stay perpendicular.
TransformedStreams transformed(const std::vector<float>& positions, const std::vector<float>& normals,
                               const std::vector<float>& tangents, const float4x4& transform) {
    TransformedStreams out;
    out.positions.assign(positions.size(), 0.0f);
    out.normals.assign(normals.size(), 0.0f);
    out.tangents.assign(tangents.size(), 0.0f);
    if (positions.size() < 3) return out;

    const float3x3 a = transform.upper3x3();
    const float3x3 n = normalMatrix(a);
    for (size_t i = 0; 3 * i + 2 < positions.size(); ++i) {
        const float3 p{positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]};
        const float3 q = transformPoint(transform, p);
        for (int c = 0; c < 3; ++c) out.positions[3 * i + c] = q[c];
        // Short normal or tangent streams are a caller's mistake; never read past them.
        if (3 * i + 2 < normals.size()) {
            const float3 v = normalizedOrKept(n * float3{normals[3 * i], normals[3 * i + 1], normals[3 * i + 2]});
            for (int c = 0; c < 3; ++c) out.normals[3 * i + c] = v[c];
        }
        if (4 * i + 3 < tangents.size()) {
            const float3 t = normalizedOrKept(a * float3{tangents[4 * i], tangents[4 * i + 1], tangents[4 * i + 2]});
            for (int c = 0; c < 3; ++c) out.tangents[4 * i + c] = t[c];
            // The fourth component is not part of the direction, so it is copied as it is.
            out.tangents[4 * i + 3] = tangents[4 * i + 3];
        }
    }
    return out;
}

} // namespace kestrava
