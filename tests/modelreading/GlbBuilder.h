// Builds small GLB files inside tests: a glTF JSON object plus one BIN chunk.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kestrava::test {

using nlohmann::json;

struct GlbBuilder {
    json gltf = {{"asset", {{"version", "2.0"}}}};
    std::vector<uint8_t> bin;

    // Appends raw bytes as one buffer view (4-byte aligned); returns the view index.
    int addView(const void* data, size_t size, std::optional<int> byteStride = std::nullopt) {
        while (bin.size() % 4) bin.push_back(0);
        const size_t offset = bin.size();
        bin.insert(bin.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        json view = {{"buffer", 0}, {"byteOffset", offset}, {"byteLength", size}};
        if (byteStride) view["byteStride"] = *byteStride;
        gltf["bufferViews"].push_back(view);
        return int(gltf["bufferViews"].size() - 1);
    }

    int addAccessor(int view, size_t count, const std::string& type, int componentType, json extra = json::object()) {
        json acc = {{"bufferView", view}, {"count", count}, {"type", type}, {"componentType", componentType}};
        acc.update(extra);
        gltf["accessors"].push_back(acc);
        return int(gltf["accessors"].size() - 1);
    }

    template <typename T>
    int addData(const std::vector<T>& values, const std::string& type, int componentType, int comps,
                json extra = json::object()) {
        const int view = addView(values.data(), values.size() * sizeof(T));
        return addAccessor(view, values.size() / size_t(comps), type, componentType, extra);
    }

    int addFloats(const std::vector<float>& values, const std::string& type, int comps) {
        return addData(values, type, 5126, comps);
    }
    int addIndices(const std::vector<uint32_t>& values) { return addData(values, "SCALAR", 5125, 1); }

    // A triangle primitive over the given positions (and indices when not empty).
    json primitive(const std::vector<float>& positions, const std::vector<uint32_t>& indices = {},
                   std::optional<int> material = std::nullopt) {
        json p = {{"attributes", {{"POSITION", addFloats(positions, "VEC3", 3)}}}};
        if (!indices.empty()) p["indices"] = addIndices(indices);
        if (material) p["material"] = *material;
        return p;
    }

    int addMesh(const std::vector<json>& primitives) {
        gltf["meshes"].push_back({{"primitives", primitives}});
        return int(gltf["meshes"].size() - 1);
    }

    int addNode(json node) {
        gltf["nodes"].push_back(node);
        return int(gltf["nodes"].size() - 1);
    }

    int addMaterial(json material) {
        gltf["materials"].push_back(material);
        return int(gltf["materials"].size() - 1);
    }

    // One texture over an image stored in the BIN chunk; returns the texture index.
    int addTexture(const std::vector<uint8_t>& imageBytes, json texture = json::object()) {
        const int view = addView(imageBytes.data(), imageBytes.size());
        gltf["images"].push_back({{"bufferView", view}, {"mimeType", "image/png"}});
        texture["source"] = gltf["images"].size() - 1;
        gltf["textures"].push_back(texture);
        return int(gltf["textures"].size() - 1);
    }

    std::vector<uint8_t> build() const { return container(gltf.dump(), bin); }

    // A GLB file around a JSON text as it stands (for texts too large or too odd to build as JSON)
    // and a binary chunk when `bin` is not empty.
    static std::vector<uint8_t> container(std::string text, const std::vector<uint8_t>& bin = {}) {
        while (text.size() % 4) text += ' ';
        std::vector<uint8_t> body = bin;
        while (body.size() % 4) body.push_back(0);
        std::vector<uint8_t> out;
        auto u32 = [&](uint32_t v) {
            out.insert(out.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4);
        };
        u32(0x46546C67);
        u32(2);
        u32(uint32_t(12 + 8 + text.size() + (body.empty() ? 0 : 8 + body.size())));
        u32(uint32_t(text.size()));
        u32(0x4E4F534A);
        out.insert(out.end(), text.begin(), text.end());
        if (!body.empty()) {
            u32(uint32_t(body.size()));
            u32(0x004E4942);
            out.insert(out.end(), body.begin(), body.end());
        }
        return out;
    }

    std::filesystem::path write(const std::filesystem::path& path) const {
        writeBytes(path, build());
        return path;
    }

    static void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
};

// A large model of honest size: `copies` nodes, each placing one grid of side × side vertices
// (2 × (side − 1)² triangles), a row of them a metre apart. A thousand copies of a 100 × 100 grid
// hold 10 million vertices and 20 million triangles in 400 kB: seconds to read and place, and more
// to build the renderer's acceleration structure.
inline std::filesystem::path writeGridCopies(const std::filesystem::path& path, int copies, int side) {
    GlbBuilder b;
    std::vector<float> positions;
    std::vector<uint32_t> indices;
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i)
            positions.insert(positions.end(), {float(i) / float(side - 1), 0, float(j) / float(side - 1)});
    for (int j = 0; j + 1 < side; ++j)
        for (int i = 0; i + 1 < side; ++i) {
            const uint32_t a = uint32_t(j * side + i), n = uint32_t(side);
            indices.insert(indices.end(), {a, a + n, a + 1, a + 1, a + n, a + n + 1});
        }
    const int mesh = b.addMesh({b.primitive(positions, indices)});
    json roots = json::array();
    for (int k = 0; k < copies; ++k) roots.push_back(b.addNode({{"mesh", mesh}, {"translation", {k, 0, 0}}}));
    b.gltf["scenes"] = {{{"nodes", roots}}};
    return b.write(path);
}

// A fresh, empty folder for one test.
inline std::filesystem::path testFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name)
        if (c == '/') c = '_';
    const auto dir = std::filesystem::path(KESTRAVA_BINARY_DIR) / "test-output" / "modelreading" / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// A unit quad in the XY plane as two triangles.
inline const std::vector<float> kQuad = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
inline const std::vector<uint32_t> kQuadIndices = {0, 1, 2, 0, 2, 3};

} // namespace kestrava::test
