// OBJ, STL and PLY through assimp: triangulated, sorted by primitive type, smooth normals where
// the file has none (creased past 60°, the angle whose cosine is the 0.5 threshold), UVs as
// written. Every file assimp opens, and every texture, must lie inside the model's folder.
#include "ModelReaders.h"

#include "kestrava/core/FileError.h"
#include "kestrava/core/LibraryError.h"
#include "kestrava/core/ReadFile.h"
#include "kestrava/core/SafePath.h"

#include <assimp/DefaultIOSystem.h>
#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

namespace kestrava::importing {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMaxTextureBytes = uint64_t(512) << 20;

// A path named by the model (or by assimp on its behalf) inside the model's folder, or none.
std::optional<fs::path> insideFolder(const fs::path& folder, std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    fs::path p(name);
    if (p.is_absolute()) p = p.lexically_normal().lexically_relative(folder.lexically_normal());
    if (p.empty()) return std::nullopt;
    return resolveInside(folder, p);
}

class ConfinedIOSystem : public Assimp::DefaultIOSystem {
public:
    explicit ConfinedIOSystem(fs::path folder) : m_folder(std::move(folder)) {}

    bool Exists(const char* file) const override {
        const std::optional<fs::path> p = allowed(file);
        return p && DefaultIOSystem::Exists(p->c_str());
    }
    Assimp::IOStream* Open(const char* file, const char* mode) override {
        if (std::strpbrk(mode, "wa+")) return nullptr;
        const std::optional<fs::path> p = allowed(file);
        return p ? DefaultIOSystem::Open(p->c_str(), mode) : nullptr;
    }

private:
    // Regular files inside the folder, within the size budget: never a FIFO or a device.
    std::optional<fs::path> allowed(const char* file) const {
        std::optional<fs::path> p = insideFolder(m_folder, file);
        std::error_code ec;
        if (!p || !fs::is_regular_file(*p, ec) || fs::file_size(*p, ec) > kMaxModelBytes) return std::nullopt;
        return p;
    }

    fs::path m_folder;
};

float4x4 toMatrix(const aiMatrix4x4& m) {
    // assimp's matrices are row-major; ours are column-major.
    return float4x4::columns({m.a1, m.b1, m.c1, m.d1}, {m.a2, m.b2, m.c2, m.d2}, {m.a3, m.b3, m.c3, m.d3},
                             {m.a4, m.b4, m.c4, m.d4});
}

SourceObject object(const aiNode& node) {
    SourceObject o;
    o.transform = toMatrix(node.mTransformation);
    for (unsigned i = 0; i < node.mNumMeshes; ++i) {
        SourceObject meshObject;
        meshObject.mesh = int(node.mMeshes[i]);
        o.children.push_back(std::move(meshObject));
    }
    for (unsigned i = 0; i < node.mNumChildren; ++i) o.children.push_back(object(*node.mChildren[i]));
    return o;
}

SourceMesh mesh(const aiMesh& m, bool defaultMaterial) {
    SourceMesh out;
    out.positions.reserve(size_t(m.mNumVertices) * 3);
    for (unsigned i = 0; i < m.mNumVertices; ++i)
        out.positions.insert(out.positions.end(), {m.mVertices[i].x, m.mVertices[i].y, m.mVertices[i].z});
    if (m.mNormals) {
        out.normals.reserve(size_t(m.mNumVertices) * 3);
        for (unsigned i = 0; i < m.mNumVertices; ++i)
            out.normals.insert(out.normals.end(), {m.mNormals[i].x, m.mNormals[i].y, m.mNormals[i].z});
    }
    if (m.mTextureCoords[0]) {
        out.uvs.reserve(size_t(m.mNumVertices) * 2);
        for (unsigned i = 0; i < m.mNumVertices; ++i)
            out.uvs.insert(out.uvs.end(), {m.mTextureCoords[0][i].x, m.mTextureCoords[0][i].y});
    }
    SourceSubmesh sub;
    // Triangulated polygons keep a flag that says so; they are triangles all the same.
    sub.triangles = (m.mPrimitiveTypes & ~unsigned(aiPrimitiveType_NGONEncodingFlag)) == aiPrimitiveType_TRIANGLE;
    if (sub.triangles) {
        sub.indices.reserve(size_t(m.mNumFaces) * 3);
        for (unsigned f = 0; f < m.mNumFaces; ++f)
            sub.indices.insert(sub.indices.end(), m.mFaces[f].mIndices, m.mFaces[f].mIndices + m.mFaces[f].mNumIndices);
    }
    if (!defaultMaterial) sub.material = int(m.mMaterialIndex);
    out.submeshes.push_back(std::move(sub));
    return out;
}

class MaterialReader {
public:
    MaterialReader(fs::path folder, SourceModel& model) : m_folder(std::move(folder)), m_model(model) {}

    SourceMaterial read(const aiMaterial& m) {
        SourceMaterial out;
        aiString name;
        if (m.Get(AI_MATKEY_NAME, name) == AI_SUCCESS) out.name = name.C_Str();
        aiColor4D color;
        unsigned components = 4;
        if (aiGetMaterialFloatArray(&m, AI_MATKEY_COLOR_DIFFUSE, &color.r, &components) == AI_SUCCESS &&
            components >= 3)
            out.baseColor = {
                SourceProperty::Kind::color, {color.r, color.g, color.b, 1}, int(components), std::nullopt};
        out.baseColor.texture = texture(m, aiTextureType_DIFFUSE);
        out.roughness = scalar(m, AI_MATKEY_ROUGHNESS_FACTOR);
        out.specularExponent = scalar(m, AI_MATKEY_SHININESS);
        out.metallic = scalar(m, AI_MATKEY_METALLIC_FACTOR);
        out.normal.texture = texture(m, aiTextureType_NORMALS);
        return out;
    }

private:
    static SourceProperty scalar(const aiMaterial& m, const char* key, unsigned type, unsigned index) {
        float value = 0;
        if (m.Get(key, type, index, value) != AI_SUCCESS) return {};
        return {SourceProperty::Kind::scalar, {value, 0, 0, 0}, 1, std::nullopt};
    }

    // One texture per file, confined to the model's folder; a file outside it gives no texture.
    std::optional<int> texture(const aiMaterial& m, aiTextureType type) {
        aiString path;
        if (m.GetTextureCount(type) == 0 || m.GetTexture(type, 0, &path) != AI_SUCCESS) return std::nullopt;
        const std::optional<fs::path> file = insideFolder(m_folder, path.C_Str());
        if (!file) return std::nullopt;
        if (auto found = m_byPath.find(*file); found != m_byPath.end()) return found->second;
        m_model.textures.push_back({[file = *file]() -> std::optional<std::vector<uint8_t>> {
            return readRegularFile(file, kMaxTextureBytes);
        }});
        return m_byPath[*file] = int(m_model.textures.size() - 1);
    }

    fs::path m_folder;
    SourceModel& m_model;
    std::map<fs::path, int> m_byPath;
};

bool hasZeroNormals(const aiScene& scene) {
    for (unsigned i = 0; i < scene.mNumMeshes; ++i) {
        const aiMesh& m = *scene.mMeshes[i];
        if (!m.mNormals) continue;
        for (unsigned v = 0; v < m.mNumVertices; ++v)
            if (!(m.mNormals[v].SquareLength() > 0)) return true;
    }
    return false;
}

} // namespace

SourceModel readWithAssimp(const fs::path& path) {
    const std::string fileName = path.filename().string();
    const fs::path folder = path.parent_path();
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });

    Assimp::Importer importer;
    importer.SetPropertyFloat(AI_CONFIG_PP_GSN_MAX_SMOOTHING_ANGLE, 60.0f);
    const unsigned steps = aiProcess_ValidateDataStructure | aiProcess_Triangulate | aiProcess_SortByPType |
                           aiProcess_GenSmoothNormals | aiProcess_JoinIdenticalVertices;
    const aiScene* scene = nullptr;
    std::vector<uint8_t> bytes;
    auto read = [&](unsigned flags) {
        if (extension == ".obj") return importer.ReadFile(path.string(), flags);
        return importer.ReadFileFromMemory(bytes.data(), bytes.size(), flags, extension.c_str() + 1);
    };
    if (extension == ".obj") {
        importer.SetIOHandler(new ConfinedIOSystem(folder));
    } else {
        // STL and PLY name no other files: read them whole, checking PLY's counts first.
        bytes = readRegularFile(path, kMaxModelBytes);
        if (extension == ".ply") checkPLYCounts(bytes, fileName);
    }
    scene = read(steps);
    // Files may state zero normals (STL facets often do); such normals are made anew instead.
    if (scene && hasZeroNormals(*scene)) scene = read(steps | aiProcess_ForceGenNormals);
    if (!scene || !scene->mRootNode)
        throw LibraryError(fileName + " could not be read: " + std::string(importer.GetErrorString()));

    SourceModel model;
    model.objects.push_back(object(*scene->mRootNode));
    MaterialReader materials(folder, model);
    std::vector<bool> isDefault(scene->mNumMaterials, false);
    for (unsigned i = 0; i < scene->mNumMaterials; ++i) {
        aiString name;
        // assimp invents "DefaultMaterial" for faces that have none; those share our "Default".
        isDefault[i] = scene->mMaterials[i]->Get(AI_MATKEY_NAME, name) == AI_SUCCESS &&
                       std::strcmp(name.C_Str(), AI_DEFAULT_MATERIAL_NAME) == 0;
        model.materials.push_back(materials.read(*scene->mMaterials[i]));
    }
    for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
        const aiMesh& m = *scene->mMeshes[i];
        model.meshes.push_back(mesh(m, m.mMaterialIndex >= isDefault.size() || isDefault[m.mMaterialIndex]));
    }
    return model;
}

} // namespace kestrava::importing
