// Small scenes written by the tests themselves: a UV sphere and a box as GLB files and a uniform
// sky as a Radiance file, so renders exercise the real loader and sky reader.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kestrava::testscenes {

// Surface given to the sphere and the box alike. The defaults describe a white, fully rough,
// non-metallic surface that emits nothing. The values go into the glTF JSON unchecked, so keep
// them within the ranges glTF allows.
struct SphereMaterial {
    float base[3] = {1, 1, 1};
    float metallic = 0;
    float roughness = 1;
    float emissive[3] = {0, 0, 0};
};

// One mesh of one material as a GLB file: positions and normals per vertex, triangle indices.
inline void writeMeshGLB(const std::filesystem::path& path, const SphereMaterial& m, const std::vector<float>& pos,
                         const std::vector<float>& nrm, const std::vector<uint32_t>& idx) {
    // Seeding the bounds from the first vertex means pos must hold at least one whole vertex. glTF
    // requires min and max on the POSITION accessor, so a loader may rely on them.
    float lo[3] = {pos[0], pos[1], pos[2]}, hi[3] = {pos[0], pos[1], pos[2]};
    for (size_t i = 0; i < pos.size(); ++i) {
        lo[i % 3] = std::min(lo[i % 3], pos[i]);
        hi[i % 3] = std::max(hi[i % 3], pos[i]);
    }
    // Both the position and the normal accessor state this count, so nrm must be exactly as long
    // as pos.
    const uint32_t count = uint32_t(pos.size() / 3);
    const size_t posBytes = pos.size() * 4, nrmBytes = nrm.size() * 4, idxBytes = idx.size() * 4;

    std::ostringstream json;
    // Accessors 0, 1 and 2 use the buffer views of the same number: positions, normals, indices.
    // 5126 means 32-bit floats and 5125 unsigned 32-bit integers, which must stay in step with the
    // vectors copied below.
    json << R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
         << R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":1},"indices":2,"material":0}]}],)"
         << R"("materials":[{"pbrMetallicRoughness":{"baseColorFactor":[)" << m.base[0] << ',' << m.base[1] << ','
         << m.base[2] << R"(,1],"metallicFactor":)" << m.metallic << R"(,"roughnessFactor":)" << m.roughness
         << R"(},"emissiveFactor":[)" << m.emissive[0] << ',' << m.emissive[1] << ',' << m.emissive[2]
         << R"(]}],"accessors":[)"
         << R"({"bufferView":0,"componentType":5126,"count":)" << count << R"(,"type":"VEC3","min":[)" << lo[0] << ','
         << lo[1] << ',' << lo[2] << "],\"max\":[" << hi[0] << ',' << hi[1] << ',' << hi[2] << "]},"
         << R"({"bufferView":1,"componentType":5126,"count":)" << count << R"(,"type":"VEC3"},)"
         << R"({"bufferView":2,"componentType":5125,"count":)" << idx.size() << R"(,"type":"SCALAR"}],)"
         << R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":)" << posBytes << "},"
         << R"({"buffer":0,"byteOffset":)" << posBytes << R"(,"byteLength":)" << nrmBytes << "},"
         << R"({"buffer":0,"byteOffset":)" << posBytes + nrmBytes << R"(,"byteLength":)" << idxBytes << "}],"
         << R"("buffers":[{"byteLength":)" << posBytes + nrmBytes + idxBytes << "}]}";
    // GLB chunks must be a multiple of four bytes long. Trailing spaces are harmless in JSON, so
    // 701 bytes grow to 704. The binary chunk holds only four-byte values and needs no padding.
    std::string text = json.str();
    while (text.size() % 4) text += ' ';
    // The order here must match the byteOffsets in the JSON. A box has 24 vertices and 36 indices:
    // positions at 0, normals at 288, indices at 576, 720 bytes in all.
    std::vector<uint8_t> bin(posBytes + nrmBytes + idxBytes);
    std::memcpy(bin.data(), pos.data(), posBytes);
    std::memcpy(bin.data() + posBytes, nrm.data(), nrmBytes);
    std::memcpy(bin.data() + posBytes + nrmBytes, idx.data(), idxBytes);

    // Writes the integer in the machine's own byte order. GLB is little-endian, so this relies on
    // a little-endian host.
    auto u32 = [](std::ofstream& out, uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    std::ofstream out(path, std::ios::binary);
    out.write("glTF", 4);
    u32(out, 2);
    // The total covers the 12-byte file header and an 8-byte header before each of the two chunks.
    // It must be taken after the JSON is padded.
    u32(out, uint32_t(12 + 8 + text.size() + 8 + bin.size()));
    u32(out, uint32_t(text.size()));
    out.write("JSON", 4);
    out.write(text.data(), std::streamsize(text.size()));
    u32(out, uint32_t(bin.size()));
    // The explicit length makes the closing zero byte part of the chunk type.
    out.write("BIN\0", 4);
    out.write(reinterpret_cast<const char*>(bin.data()), std::streamsize(bin.size()));
}

// A sphere of `radius` centred at (0, radius, 0), so it rests on y = 0.
inline void writeSphereGLB(const std::filesystem::path& path, const SphereMaterial& m, float radius = 0.5f,
                           int stacks = 48, int slices = 96) {
    std::vector<float> pos, nrm;
    std::vector<uint32_t> idx;
    const double pi = 3.14159265358979323846;
    // Both loops run one step past the count, so the seam has vertices at angle 0 and again at 2π.
    // The defaults give 49 × 97 = 4753 vertices.
    for (int i = 0; i <= stacks; ++i) {
        const double theta = pi * i / stacks;
        for (int j = 0; j <= slices; ++j) {
            const double phi = 2 * pi * j / slices;
            const float n[3] = {float(std::sin(theta) * std::cos(phi)), float(std::cos(theta)),
                                float(std::sin(theta) * std::sin(phi))};
            nrm.insert(nrm.end(), n, n + 3);
            // On a unit sphere the normal is also the position. Adding radius to y moves the
            // lowest point from -radius to 0.
            pos.insert(pos.end(), {n[0] * radius, n[1] * radius + radius, n[2] * radius});
        }
    }
    for (int i = 0; i < stacks; ++i)
        for (int j = 0; j < slices; ++j) {
            // b lies directly below a in the next row: with 96 slices, row 1 and column 0 give a =
            // 97 and b = 194. The triangles wind counter-clockwise from outside. At each pole one
            // of the two shrinks to practically nothing.
            const uint32_t a = i * (slices + 1) + j, b = a + slices + 1;
            idx.insert(idx.end(), {a, a + 1, b, a + 1, b + 1, b});
        }
    writeMeshGLB(path, m, pos, nrm, idx);
}

// A box of the given width, height and depth standing on y = 0, centred on the y axis.
inline void writeBoxGLB(const std::filesystem::path& path, const SphereMaterial& m, float width, float height,
                        float depth) {
    std::vector<float> pos, nrm;
    std::vector<uint32_t> idx;
    const float h[3] = {width / 2, height / 2, depth / 2};
    for (int axis = 0; axis < 3; ++axis)
        for (const float side : {-1.0f, 1.0f}) {
            // The face's two in-plane axes, ordered so the triangles wind counter-clockwise from outside.
            const int u = (axis + (side > 0 ? 1 : 2)) % 3, v = (axis + (side > 0 ? 2 : 1)) % 3;
            // Each face gets four corners of its own, because corners shared between faces could
            // not carry flat normals.
            const uint32_t first = uint32_t(pos.size() / 3);
            for (const auto& [su, sv] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}) {
                float p[3], n[3] = {0, 0, 0};
                // axis, u and v are always three different axes, so these lines fill all of p. For
                // the top face, axis is 1, u is 2 and v is 0.
                p[axis] = side * h[axis];
                p[u] = float(su) * h[u];
                p[v] = float(sv) * h[v];
                // Lifts the centred box so that y runs from 0 to height.
                p[1] += h[1];
                n[axis] = side;
                pos.insert(pos.end(), p, p + 3);
                nrm.insert(nrm.end(), n, n + 3);
            }
            // The corners go round the face in order, so two triangles fanned from the first one
            // cover it with the same winding.
            idx.insert(idx.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
        }
    writeMeshGLB(path, m, pos, nrm, idx);
}

// A sky of the same radiance 1 in every direction (RGBE 128, 128, 128, 129 = 1.0).
inline void writeUniformSky(const std::filesystem::path& path, int width = 32, int height = 16) {
    // Binary mode keeps line ends and pixel bytes from being translated on platforms that do so.
    std::ofstream out(path, std::ios::binary);
    out << "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " << height << " +X " << width << "\n";
    // No scanline can be mistaken for a run-length one, whose first two bytes are 2, so the pixels
    // are read flat.
    const char texel[4] = {char(128), char(128), char(128), char(129)};
    for (int i = 0; i < width * height; ++i) out.write(texel, 4);
}

} // namespace kestrava::testscenes
