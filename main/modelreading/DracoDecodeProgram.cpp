// kestrava-draco-decode: decodes one Draco stream for the loader, in a process of its own that the
// loader bounds (DracoDecode.h).
//
//   kestrava-draco-decode MAX_VERTICES MAX_TRIANGLES ID...
//
// Reads the stream from standard input and writes the record DracoDecode.cpp reads: the point and
// face counts (two 32-bit integers), then, when they are within the maxima, 3 × face count point
// indices and, for each ID in order, the attribute's components (a 32-bit integer, 0 when the mesh
// lacks it or its values cannot be read as floats) and point count × components floats, all in
// this computer's byte order. Ends with 1 when the stream does not decode.
#include "DracoBridge.h"

#include "kestrava/core/BoundedChild.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

template <typename T>
void put(std::vector<uint8_t>& out, const T* values, size_t count) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(values);
    out.insert(out.end(), bytes, bytes + count * sizeof(T));
}

std::vector<uint8_t> readInput() {
    std::vector<uint8_t> bytes;
    uint8_t chunk[1 << 16];
    for (ssize_t n; (n = ::read(STDIN_FILENO, chunk, sizeof chunk)) != 0;) {
        if (n < 0) std::exit(1);
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

bool writeOutput(const std::vector<uint8_t>& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

int decode(int argc, char** argv) {
    if (argc < 3) return 1;
    const unsigned long long maxVertices = std::strtoull(argv[1], nullptr, 10);
    const unsigned long long maxTriangles = std::strtoull(argv[2], nullptr, 10);
    const std::vector<uint8_t> stream = readInput();
    DracoMesh* mesh = draco_decode(stream.data(), stream.size());
    if (!mesh) return 1;
    const uint32_t counts[2] = {draco_point_count(mesh), draco_face_count(mesh)};
    std::vector<uint8_t> out;
    put(out, counts, 2);
    if (counts[0] <= maxVertices && counts[1] <= maxTriangles) {
        std::vector<uint32_t> indices(size_t(counts[1]) * 3);
        draco_indices(mesh, indices.data());
        put(out, indices.data(), indices.size());
        for (int a = 3; a < argc; ++a) {
            const int32_t id = int32_t(std::strtol(argv[a], nullptr, 10));
            int32_t comps = draco_attribute_components(mesh, id);
            std::vector<float> values(size_t(counts[0]) * size_t(comps > 0 ? comps : 0));
            if (comps > 0 && !draco_attribute_floats(mesh, id, values.data())) comps = 0;
            put(out, &comps, 1);
            if (comps > 0) put(out, values.data(), values.size());
        }
    }
    draco_free(mesh);
    return writeOutput(out) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    kestrava::applyChildLimits();
    try {
        return decode(argc, argv);
    } catch (const std::bad_alloc&) {
        return kestrava::kChildOutOfMemory;
    }
}
