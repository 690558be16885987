// Small scenes written by the tests themselves: a UV sphere as a GLB file and a uniform sky as a
// Radiance file, so renders exercise the real loader and sky reader.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kestrava::testscenes {

struct SphereMaterial {
    float base[3] = {1, 1, 1};
    float metallic = 0;
    float roughness = 1;
    float emissive[3] = {0, 0, 0};
};

// A sphere of `radius` centred at (0, radius, 0), so it rests on y = 0.
inline void writeSphereGLB(const std::filesystem::path& path, const SphereMaterial& m, float radius = 0.5f,
                           int stacks = 48, int slices = 96) {
    std::vector<float> pos, nrm;
    std::vector<uint32_t> idx;
    const double pi = 3.14159265358979323846;
    for (int i = 0; i <= stacks; ++i) {
        const double theta = pi * i / stacks;
        for (int j = 0; j <= slices; ++j) {
            const double phi = 2 * pi * j / slices;
            const float n[3] = {float(std::sin(theta) * std::cos(phi)), float(std::cos(theta)),
                                float(std::sin(theta) * std::sin(phi))};
            nrm.insert(nrm.end(), n, n + 3);
            pos.insert(pos.end(), {n[0] * radius, n[1] * radius + radius, n[2] * radius});
        }
    }
    for (int i = 0; i < stacks; ++i)
        for (int j = 0; j < slices; ++j) {
            const uint32_t a = i * (slices + 1) + j, b = a + slices + 1;
            idx.insert(idx.end(), {a, a + 1, b, a + 1, b + 1, b});
        }
    const uint32_t count = uint32_t(pos.size() / 3);
    const size_t posBytes = pos.size() * 4, nrmBytes = nrm.size() * 4, idxBytes = idx.size() * 4;

    std::ostringstream json;
    json << R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
         << R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":1},"indices":2,"material":0}]}],)"
         << R"("materials":[{"pbrMetallicRoughness":{"baseColorFactor":[)" << m.base[0] << ',' << m.base[1] << ','
         << m.base[2] << R"(,1],"metallicFactor":)" << m.metallic << R"(,"roughnessFactor":)" << m.roughness
         << R"(},"emissiveFactor":[)" << m.emissive[0] << ',' << m.emissive[1] << ',' << m.emissive[2]
         << R"(]}],"accessors":[)"
         << R"({"bufferView":0,"componentType":5126,"count":)" << count << R"(,"type":"VEC3","min":[)" << -radius
         << ",0," << -radius << "],\"max\":[" << radius << ',' << 2 * radius << ',' << radius << "]},"
         << R"({"bufferView":1,"componentType":5126,"count":)" << count << R"(,"type":"VEC3"},)"
         << R"({"bufferView":2,"componentType":5125,"count":)" << idx.size() << R"(,"type":"SCALAR"}],)"
         << R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":)" << posBytes << "},"
         << R"({"buffer":0,"byteOffset":)" << posBytes << R"(,"byteLength":)" << nrmBytes << "},"
         << R"({"buffer":0,"byteOffset":)" << posBytes + nrmBytes << R"(,"byteLength":)" << idxBytes << "}],"
         << R"("buffers":[{"byteLength":)" << posBytes + nrmBytes + idxBytes << "}]}";
    std::string text = json.str();
    while (text.size() % 4) text += ' ';
    std::vector<uint8_t> bin(posBytes + nrmBytes + idxBytes);
    std::memcpy(bin.data(), pos.data(), posBytes);
    std::memcpy(bin.data() + posBytes, nrm.data(), nrmBytes);
    std::memcpy(bin.data() + posBytes + nrmBytes, idx.data(), idxBytes);

    auto u32 = [](std::ofstream& out, uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    std::ofstream out(path, std::ios::binary);
    out.write("glTF", 4);
    u32(out, 2);
    u32(out, uint32_t(12 + 8 + text.size() + 8 + bin.size()));
    u32(out, uint32_t(text.size()));
    out.write("JSON", 4);
    out.write(text.data(), std::streamsize(text.size()));
    u32(out, uint32_t(bin.size()));
    out.write("BIN\0", 4);
    out.write(reinterpret_cast<const char*>(bin.data()), std::streamsize(bin.size()));
}

// A sky of the same radiance 1 in every direction (RGBE 128, 128, 128, 129 = 1.0).
inline void writeUniformSky(const std::filesystem::path& path, int width = 32, int height = 16) {
    std::ofstream out(path, std::ios::binary);
    out << "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " << height << " +X " << width << "\n";
    const char texel[4] = {char(128), char(128), char(128), char(129)};
    for (int i = 0; i < width * height; ++i) out.write(texel, 4);
}

} // namespace kestrava::testscenes
