// OBJ, STL and PLY through assimp: counted against the triangle budget (and an OBJ's materials
// against what assimp looks up in reasonable time) first, triangulated, sorted by primitive type,
// smooth normals where the file has none (creased past 60°, the angle whose cosine is the 0.5
// threshold), identical vertices joined, UVs as written. Every file assimp
// opens, and every texture, must lie inside the model's folder; an "mtllib" line may name several
// material libraries; a library or texture that is left out, or stood in for, is named in a note,
// and assimp's own error texts are said in our words.
#include "ModelReaders.h"

#include "kestrava/core/FileError.h"
#include "kestrava/core/LibraryError.h"
#include "kestrava/core/ReadFile.h"
#include "kestrava/core/SafePath.h"

#include <assimp/DefaultIOStream.h>
#include <assimp/DefaultIOSystem.h>
#include <assimp/Importer.hpp>
#include <assimp/MemoryIOWrapper.h>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <istream>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_map>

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

// A file the model names: its path when it may be read (a regular file inside the folder, within
// `maxBytes`: never a FIFO or a device), else why not, as the end of a sentence about it.
struct NamedFile {
    std::optional<fs::path> path;
    std::string fault;
};

NamedFile namedFile(const fs::path& folder, const std::string& name, uint64_t maxBytes) {
    const std::optional<fs::path> p = insideFolder(folder, name);
    if (!p) return {std::nullopt, "lies outside its folder"};
    std::error_code ec;
    const fs::file_status status = fs::status(*p, ec);
    if (!fs::exists(status)) return {std::nullopt, "is missing"};
    if (!fs::is_regular_file(status)) return {std::nullopt, "is not a file"};
    if (fs::file_size(*p, ec) > maxBytes) return {std::nullopt, "is larger than this program reads"};
    return {p, {}};
}

// assimp's stream over a file that we opened: never by assimp's own fopen, which would wait on a
// FIFO for good.
class RegularStream : public Assimp::DefaultIOStream {
public:
    RegularStream(std::FILE* file, const std::string& name) : DefaultIOStream(file, name) {}
};

// The material libraries that the rest of an "mtllib" line names: the whole text when something
// has that name (a name may hold spaces), else each of its words (a line may name several).
std::vector<std::string> libraryNames(const fs::path& folder, const std::string& line) {
    if (line.find_first_of(" \t") == std::string::npos) return {line};
    std::error_code ec;
    const fs::path whole = fs::path(line).is_absolute() ? fs::path(line) : folder / line;
    if (fs::exists(fs::symlink_status(whole, ec))) return {line};
    std::vector<std::string> names;
    for (size_t at = 0; (at = line.find_first_not_of(" \t", at)) != std::string::npos;) {
        const size_t end = std::min(line.find_first_of(" \t", at), line.size());
        std::string name = line.substr(at, end - at);
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
        at = end;
    }
    return names;
}

class ConfinedIOSystem : public Assimp::DefaultIOSystem {
public:
    // `libraryLines`: the rest of each "mtllib" line of the OBJ, which assimp asks for whole.
    ConfinedIOSystem(fs::path folder, std::vector<std::string> libraryLines)
        : m_folder(std::move(folder)), m_libraryLines(std::move(libraryLines)) {}

    bool Exists(const char* file) const override { return namedFile(m_folder, file, kMaxModelBytes).path.has_value(); }
    Assimp::IOStream* Open(const char* file, const char* mode) override {
        if (std::strpbrk(mode, "wa+")) return nullptr;
        if (const std::optional<std::vector<std::string>> names = severalLibraries(file)) return joined(*names);
        const std::optional<fs::path> p = namedFile(m_folder, file, kMaxModelBytes).path;
        if (!p) return nullptr;
        try {
            return new RegularStream(openRegularStream(*p, kMaxModelBytes).release(), p->string());
        } catch (const FileError&) {
            return nullptr;
        }
    }

private:
    // The libraries of an "mtllib" line that names several, when `file` is that line's text in
    // the folder, as assimp asks for it (with what ends the line but its line break).
    std::optional<std::vector<std::string>> severalLibraries(std::string_view file) const {
        const std::string folder = m_folder.string() + "/";
        if (!file.starts_with(folder)) return std::nullopt;
        std::string_view text = file.substr(folder.size());
        text = text.substr(0, text.find_last_not_of(" \t") + 1);
        if (std::find(m_libraryLines.begin(), m_libraryLines.end(), text) == m_libraryLines.end()) return std::nullopt;
        std::vector<std::string> names = libraryNames(m_folder, std::string(text));
        if (names.size() < 2) return std::nullopt;
        return names;
    }

    // Several libraries read one after the other, as one; those that cannot be read are left out
    // (the notes name them). None when none can be read: assimp then takes the one named after the
    // model.
    Assimp::IOStream* joined(const std::vector<std::string>& names) const {
        std::vector<uint8_t> text;
        for (const std::string& name : names) {
            const std::optional<fs::path> p = namedFile(m_folder, name, kMaxModelBytes).path;
            if (!p) continue;
            try {
                const std::vector<uint8_t> bytes = readRegularFile(*p, kMaxModelBytes - text.size());
                text.insert(text.end(), bytes.begin(), bytes.end());
                text.push_back('\n');
            } catch (const FileError&) {
                // Changed since it was looked at: left out like one that cannot be read.
            }
        }
        if (text.empty()) return nullptr;
        auto* bytes = new uint8_t[text.size()];
        std::memcpy(bytes, text.data(), text.size());
        return new Assimp::MemoryIOStream(bytes, text.size(), true);
    }

    fs::path m_folder;
    std::vector<std::string> m_libraryLines;
};

// A sentence for the model's notes, once however often it is said.
void addNote(std::vector<std::string>& notes, const std::string& text) {
    if (std::find(notes.begin(), notes.end(), text) == notes.end()) notes.push_back(text);
}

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

// One vertex as the converted mesh keeps it: position, normal and texture coordinates, compared
// by value (0 and -0 alike), so that corners of a file's faces that are the same vertex become one.
struct VertexKey {
    std::array<float, 8> v;
    bool operator==(const VertexKey& o) const { return v == o.v; }
};

struct VertexKeyHash {
    size_t operator()(const VertexKey& k) const {
        size_t h = 0;
        for (float f : k.v) {
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            h = (h ^ bits) * 0x100000001b3ull;
        }
        return h;
    }
};

// The mesh with identical vertices joined: assimp makes one vertex per face corner, and its own
// joining step keeps a record of every attribute slot for each of them, the largest part of an
// OBJ import's memory. Positions, normals and texture coordinates are all that is kept here.
SourceMesh mesh(const aiMesh& m, bool defaultMaterial) {
    SourceMesh out;
    std::vector<uint32_t> joined(m.mNumVertices);
    {
        std::unordered_map<VertexKey, uint32_t, VertexKeyHash> first;
        for (unsigned i = 0; i < m.mNumVertices; ++i) {
            VertexKey k{{m.mVertices[i].x, m.mVertices[i].y, m.mVertices[i].z}};
            if (m.mNormals) k.v[3] = m.mNormals[i].x, k.v[4] = m.mNormals[i].y, k.v[5] = m.mNormals[i].z;
            if (m.mTextureCoords[0]) k.v[6] = m.mTextureCoords[0][i].x, k.v[7] = m.mTextureCoords[0][i].y;
            for (float& f : k.v) f += 0.0f; // -0 becomes 0
            const auto [at, added] = first.try_emplace(k, uint32_t(first.size()));
            joined[i] = at->second;
            if (!added) continue;
            out.positions.insert(out.positions.end(), {k.v[0], k.v[1], k.v[2]});
            if (m.mNormals) out.normals.insert(out.normals.end(), {k.v[3], k.v[4], k.v[5]});
            if (m.mTextureCoords[0]) out.uvs.insert(out.uvs.end(), {k.v[6], k.v[7]});
        }
    }
    SourceSubmesh sub;
    // Triangulated polygons keep a flag that says so; they are triangles all the same.
    sub.triangles = (m.mPrimitiveTypes & ~unsigned(aiPrimitiveType_NGONEncodingFlag)) == aiPrimitiveType_TRIANGLE;
    if (sub.triangles) {
        sub.indices.reserve(size_t(m.mNumFaces) * 3);
        for (unsigned f = 0; f < m.mNumFaces; ++f)
            for (unsigned c = 0; c < m.mFaces[f].mNumIndices; ++c)
                sub.indices.push_back(joined[m.mFaces[f].mIndices[c]]);
    }
    if (!defaultMaterial) sub.material = int(m.mMaterialIndex);
    out.submeshes.push_back(std::move(sub));
    return out;
}

class MaterialReader {
public:
    MaterialReader(fs::path folder, std::string fileName, SourceModel& model)
        : m_folder(std::move(folder)), m_fileName(std::move(fileName)), m_model(model) {}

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

    // One texture per file, confined to the model's folder; one that cannot be read (outside the
    // folder, say) gives no texture and a note.
    std::optional<int> texture(const aiMaterial& m, aiTextureType type) {
        aiString path;
        if (m.GetTextureCount(type) == 0 || m.GetTexture(type, 0, &path) != AI_SUCCESS) return std::nullopt;
        const NamedFile file = namedFile(m_folder, path.C_Str(), kMaxTextureBytes);
        if (!file.path) {
            addNote(m_model.notes,
                    m_fileName + ": the texture " + path.C_Str() + " " + file.fault + ", so it was left out.");
            return std::nullopt;
        }
        if (auto found = m_byPath.find(*file.path); found != m_byPath.end()) return found->second;
        SourceTexture t;
        t.read = [file = *file.path]() -> std::optional<std::vector<uint8_t>> {
            return readRegularFile(file, kMaxTextureBytes);
        };
        t.name = path.C_Str();
        m_model.textures.push_back(std::move(t));
        return m_byPath[*file.path] = int(m_model.textures.size() - 1);
    }

    fs::path m_folder;
    std::string m_fileName;
    SourceModel& m_model;
    std::map<fs::path, int> m_byPath;
};

bool hasZeroNormal(const aiMesh& m) {
    for (unsigned v = 0; v < m.mNumVertices; ++v)
        if (!(m.mNormals[v].SquareLength() > 0)) return true;
    return false;
}

// Normals for the triangle meshes that state none, or state zero ones (STL facets often do),
// creased past 60° (cosine 0.5).
void makeNormals(aiScene& scene, const std::atomic<bool>* cancelled) {
    for (unsigned i = 0; i < scene.mNumMeshes; ++i) {
        aiMesh& m = *scene.mMeshes[i];
        if ((m.mPrimitiveTypes & ~unsigned(aiPrimitiveType_NGONEncodingFlag)) != aiPrimitiveType_TRIANGLE) continue;
        if (m.mNormals && !hasZeroNormal(m)) continue;
        std::vector<uint32_t> triangles;
        triangles.reserve(size_t(m.mNumFaces) * 3);
        for (unsigned f = 0; f < m.mNumFaces; ++f)
            if (m.mFaces[f].mNumIndices == 3)
                triangles.insert(triangles.end(), m.mFaces[f].mIndices, m.mFaces[f].mIndices + 3);
        static_assert(sizeof(aiVector3D) == sizeof(float3));
        const std::vector<float3> normals =
            smoothNormals({reinterpret_cast<const float3*>(m.mVertices), m.mNumVertices}, triangles, 0.5f, cancelled);
        if (!m.mNormals) m.mNormals = new aiVector3D[m.mNumVertices];
        for (unsigned v = 0; v < m.mNumVertices; ++v) m.mNormals[v] = {normals[v].x, normals[v].y, normals[v].z};
    }
}

// Each line of a text file, as its first word and the rest of the line without the spaces around
// it; read line by line, never held whole. Opened as a regular file (a FIFO never holds the
// import); the stream closes it.
template <typename Visit>
void forEachLine(const fs::path& path, Visit visit) {
    __gnu_cxx::stdio_filebuf<char> file(RegularFile(path, kMaxModelBytes).release(), std::ios::in | std::ios::binary);
    std::istream in(&file);
    constexpr std::string_view space = " \t\r";
    for (std::string line; std::getline(in, line);) {
        const std::string_view text(line);
        const size_t start = text.find_first_not_of(space);
        if (start == std::string_view::npos) continue;
        const std::string_view keyword = text.substr(start, text.find_first_of(space, start) - start);
        const size_t rest = text.find_first_not_of(space, start + keyword.size());
        visit(keyword, rest == std::string_view::npos
                           ? std::string_view()
                           : text.substr(rest, text.find_last_not_of(space) + 1 - rest));
    }
}

// What an OBJ file's lines say before assimp reads it: the triangles its faces make (the words of
// a face line, "f 1/1 2/2 3/3 4/4", are its corners, which make corners - 2 triangles), the rest
// of each line that names material libraries ("mtllib box.mtl"), and how often a "usemtl" line
// names another material than the one before it.
struct OBJLines {
    uint64_t triangles = 0;
    std::vector<std::string> libraries;
    uint64_t materialChanges = 0;
};

OBJLines scanOBJ(const fs::path& path) {
    OBJLines found;
    std::string material; // the one the last "usemtl" line named
    forEachLine(path, [&](std::string_view keyword, std::string_view rest) {
        if (keyword == "f") {
            uint64_t corners = 0;
            for (size_t at = 0; (at = rest.find_first_not_of(" \t\r", at)) != std::string_view::npos;
                 at = rest.find_first_of(" \t\r", at))
                ++corners;
            if (corners >= 3) found.triangles += corners - 2;
        } else if (keyword == "mtllib" && !rest.empty()) {
            if (std::find(found.libraries.begin(), found.libraries.end(), rest) == found.libraries.end())
                found.libraries.emplace_back(rest);
        } else if (keyword == "usemtl" && rest != material) {
            ++found.materialChanges;
            material = rest;
        }
    });
    return found;
}

// The material libraries assimp reads for an OBJ's "mtllib" lines: each of a line's libraries that
// can be read, or, where none of a line's can, the one named after the model (chair.mtl beside
// chair.obj) when it can.
std::set<fs::path> libraryFiles(const fs::path& folder, const fs::path& model, const std::vector<std::string>& lines) {
    std::set<fs::path> files;
    const std::optional<fs::path> standIn =
        namedFile(folder, fs::path(model).replace_extension(".mtl").string(), kMaxModelBytes).path;
    for (const std::string& line : lines) {
        bool any = false;
        for (const std::string& name : libraryNames(folder, line))
            if (const std::optional<fs::path> p = namedFile(folder, name, kMaxModelBytes).path) {
                files.insert(*p);
                any = true;
            }
        if (!any && standIn) files.insert(*standIn);
    }
    return files;
}

// assimp keeps about 34 KB for each material of an OBJ's libraries (100,000 of them: 3.4 GB), and
// looks up the material of each "usemtl" line that changes it in a list of them all, for 7 to
// 17 ns a material on this server (more where names of one length share a long beginning):
// 200,000 changes among 20,000 materials took 28 s, and 100,000 among 5,000 (a CAD export with a
// part for each) 14 s. Files that change to each of their materials once took 1.6 s for 10,000,
// 5 s for 30,000 and 74 s for 100,000. So an OBJ may have 50,000 materials (1.7 GB), and as many
// changes as a billion lookups allow (7 to 17 s); the conversion's own limits bound the rest.
constexpr uint64_t kMaxMaterials = 50'000;
constexpr uint64_t kMaxMaterialLookups = 1'000'000'000;

// Refuses an OBJ whose materials would cost assimp more than the limits above; `materials` are
// the "newmtl" lines of its libraries.
void checkMaterials(uint64_t materials, uint64_t changes, const std::string& fileName) {
    if (materials > kMaxMaterials)
        throw LibraryError(fileName + " has " + std::to_string(materials) + " materials, more than the " +
                           std::to_string(kMaxMaterials) + " this program reads.");
    if (materials > 0 && changes > kMaxMaterialLookups / materials)
        throw LibraryError(fileName + " changes material " + std::to_string(changes) + " times among " +
                           std::to_string(materials) + " materials, more than the " +
                           std::to_string(kMaxMaterialLookups / materials) +
                           " changes this program follows among so many.");
}

// A binary STL states its facets in its header (and its size agrees); a text one has a "facet"
// line for each.
uint64_t stlTriangles(std::span<const uint8_t> bytes) {
    if (bytes.size() >= 84) {
        uint32_t count = 0;
        std::memcpy(&count, bytes.data() + 80, 4);
        if (bytes.size() == 84 + uint64_t(count) * 50) return count;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    uint64_t triangles = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t word = text.find_first_not_of(" \t\r\n", at);
        if (word == std::string_view::npos) break;
        if (text.substr(word, 5) == "facet") ++triangles;
        at = text.find('\n', word);
        if (at == std::string_view::npos) break;
    }
    return triangles;
}

void checkTriangles(uint64_t triangles, uint64_t budget, const std::string& fileName) {
    if (triangles > budget) throw LibraryError(fileName + " has more than " + std::to_string(budget) + " triangles.");
}

// Why assimp refused the file, in our words: its error texts name its own structures or a made-up
// file name ("aiMesh::mFaces[0]::mIndices[2] is out of range", "$$$___magic___$$$.stl"), so they
// are never shown. `extension` is ".obj", ".stl" or ".ply".
std::string refusal(const std::string& fileName, std::string extension, const std::string& error) {
    const auto says = [&](std::string_view words) { return error.find(words) != std::string::npos; };
    if (says("index out of range") || (says("mIndices") && says("out of range")) || says("Invalid face index"))
        return fileName + " is damaged: a face refers to a vertex the file does not have.";
    if (says("STL storage representation")) return fileName + " is neither text nor binary STL.";
    if (says("is empty") || says("too small") || says("no vertices")) return fileName + " has no meshes.";
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return fileName + " is damaged, or it is not in the " + extension.substr(1) + " format.";
}

} // namespace

void checkCancelled(const std::atomic<bool>* cancelled) {
    if (cancelled && cancelled->load()) throw LibraryError("The import was cancelled.");
}

SourceModel readWithAssimp(const fs::path& given, uint64_t maxTriangles, const std::atomic<bool>* cancelled) {
    // Absolute from here on: assimp opens the OBJ and its material library through the confined IO
    // by names that already hold the folder, which a relative folder would add a second time.
    const fs::path path = fs::absolute(given);
    const std::string fileName = path.filename().string();
    const fs::path folder = path.parent_path();
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });

    // Smooth normals are made by makeNormals, not by assimp, whose own step compares every vertex
    // with every other at the same position; vertices are joined once they have their normals.
    Assimp::Importer importer;
    const unsigned steps = aiProcess_ValidateDataStructure | aiProcess_Triangulate | aiProcess_SortByPType;
    const aiScene* scene = nullptr;
    std::vector<uint8_t> bytes;
    std::vector<std::string> libraries;
    if (extension == ".obj") {
        OBJLines lines = scanOBJ(path);
        checkTriangles(lines.triangles, maxTriangles, fileName);
        uint64_t materials = 0;
        for (const fs::path& library : libraryFiles(folder, path, lines.libraries))
            forEachLine(library, [&](std::string_view keyword, std::string_view) { materials += keyword == "newmtl"; });
        checkMaterials(materials, lines.materialChanges, fileName);
        libraries = std::move(lines.libraries);
        checkCancelled(cancelled);
        importer.SetIOHandler(new ConfinedIOSystem(folder, libraries));
        scene = importer.ReadFile(path.string(), steps);
    } else {
        // STL and PLY name no other files: read them whole and count their triangles first.
        bytes = readRegularFile(path, kMaxModelBytes);
        if (extension == ".ply") checkTriangles(checkPLYCounts(bytes, fileName), maxTriangles, fileName);
        if (extension == ".stl") checkTriangles(stlTriangles(bytes), maxTriangles, fileName);
        checkCancelled(cancelled);
        scene = importer.ReadFileFromMemory(bytes.data(), bytes.size(), steps, extension.c_str() + 1);
    }
    if (!scene || !scene->mRootNode) {
        // assimp turns every exception into its error text; memory running out is passed on as
        // itself, so that it reads as it does for every other reader.
        if (const std::exception_ptr e = importer.GetException()) {
            try {
                std::rethrow_exception(e);
            } catch (const std::bad_alloc&) {
                throw;
            } catch (...) {
            }
        }
        throw LibraryError(refusal(fileName, extension, importer.GetErrorString()));
    }
    checkCancelled(cancelled);
    // The importer's scene, changed in place; its vertices are joined as they are copied.
    makeNormals(const_cast<aiScene&>(*scene), cancelled);
    checkCancelled(cancelled);

    SourceModel model;
    // Where none of a line's libraries can be read, assimp reads the one named after the model
    // (chair.mtl beside chair.obj) in their place, when it can.
    const fs::path standIn = fs::path(path).replace_extension(".mtl");
    const bool standInRead = namedFile(folder, standIn.string(), kMaxModelBytes).path.has_value();
    for (const std::string& line : libraries) {
        const std::vector<std::string> names = libraryNames(folder, line);
        std::vector<std::pair<std::string, std::string>> unread; // name, why
        for (const std::string& name : names)
            if (const NamedFile file = namedFile(folder, name, kMaxModelBytes); !file.path)
                unread.emplace_back(name, file.fault);
        const std::string instead = unread.size() == names.size() && standInRead
                                        ? ", so " + standIn.filename().string() + " was used in its place."
                                        : ", so it was left out.";
        for (const auto& [name, fault] : unread)
            addNote(model.notes, fileName + ": the material library " + name + " " + fault + instead);
    }
    model.objects.push_back(object(*scene->mRootNode));
    MaterialReader materials(folder, fileName, model);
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
