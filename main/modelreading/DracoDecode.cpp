#include "DracoDecode.h"

#include "DracoBridge.h"
#include "modelreading/LoadedScene.h"

#include <cstring>
#include <string>
#include <system_error>

namespace kestrava {
namespace {

const std::string kCouldNotDecode = "a Draco-compressed mesh could not be decoded";

template <typename T>
void put(std::vector<uint8_t>& out, const T* values, size_t count) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(values);
    out.insert(out.end(), bytes, bytes + count * sizeof(T));
}

// Runs in the child: the counts, then (within the budgets) the indices and each attribute's
// components and floats.
std::optional<std::vector<uint8_t>> decodeToBytes(std::span<const uint8_t> stream, const std::vector<int32_t>& ids,
                                                  const Budgets& budgets) {
    DracoMesh* mesh = draco_decode(stream.data(), stream.size());
    if (!mesh) return std::nullopt;
    const uint32_t counts[2] = {draco_point_count(mesh), draco_face_count(mesh)};
    std::vector<uint8_t> out;
    put(out, counts, 2);
    if (counts[0] <= budgets.vertices && counts[1] <= budgets.triangles) {
        std::vector<uint32_t> indices(size_t(counts[1]) * 3);
        draco_indices(mesh, indices.data());
        put(out, indices.data(), indices.size());
        for (const int32_t id : ids) {
            int32_t comps = draco_attribute_components(mesh, id);
            std::vector<float> values(size_t(counts[0]) * size_t(std::max(comps, 0)));
            if (comps > 0 && !draco_attribute_floats(mesh, id, values.data())) comps = 0;
            put(out, &comps, 1);
            if (comps > 0) put(out, values.data(), values.size());
        }
    }
    draco_free(mesh);
    return out;
}

// Reads what the child wrote; a short or inconsistent record is refused like a bad stream.
class Reader {
public:
    explicit Reader(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}

    template <typename T>
    std::vector<T> take(uint64_t count) {
        if (count > (m_bytes.size() - m_at) / sizeof(T)) throw GLBError(kCouldNotDecode);
        std::vector<T> values(count);
        std::memcpy(values.data(), m_bytes.data() + m_at, count * sizeof(T));
        m_at += count * sizeof(T);
        return values;
    }

private:
    const std::vector<uint8_t>& m_bytes;
    size_t m_at = 0;
};

std::string seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", s);
    return text;
}

} // namespace

// Ordinary streams decode at millions of vertices a second (a 1.2 M-vertex grid with normals and
// texture coordinates in about 0.1 s, the sample models in a few milliseconds); the allowance is
// a quarter second and 2 µs a declared vertex and triangle, some ten times what a loaded, slower
// computer needs. Memory: 512 MB and 2 KB a declared vertex and triangle, several times what the
// decoder and the copies of its output take.
ChildLimits dracoLimits(DeclaredSize declared) {
    const uint64_t elements = declared.vertices + declared.triangles;
    return {0.25 + 2e-6 * double(elements), (uint64_t(512) << 20) + 2048 * elements};
}

DracoDecoded decodeDraco(std::span<const uint8_t> stream, const std::vector<int32_t>& ids, DeclaredSize declared,
                         const Budgets& budgets) {
    const ChildLimits limits = dracoLimits(declared);
    ChildOutcome outcome;
    try {
        outcome = runInBoundedChild([&] { return decodeToBytes(stream, ids, budgets); }, limits);
    } catch (const std::system_error& e) {
        throw GLBError(kCouldNotDecode + ": " + e.what());
    }
    const std::string vertices = std::to_string(declared.vertices) + " declared vertices";
    switch (outcome.ended) {
    case ChildOutcome::Ended::finished: break;
    case ChildOutcome::Ended::tooLong:
        throw GLBError(kCouldNotDecode + ": it took more than the " + seconds(limits.processorSeconds) +
                       " s of processor time allowed for " + vertices);
    case ChildOutcome::Ended::outOfMemory:
        throw GLBError(kCouldNotDecode + ": it took more than the " + std::to_string(limits.memoryBytes >> 20) +
                       " MB of memory allowed for " + vertices);
    case ChildOutcome::Ended::failed: throw GLBError(kCouldNotDecode);
    }

    Reader in(outcome.output);
    const auto counts = in.take<uint32_t>(2);
    if (counts[0] > budgets.vertices || counts[1] > budgets.triangles)
        throw GLBError("a Draco-compressed mesh decodes to more than the scene's budget");
    DracoDecoded decoded;
    decoded.indices = in.take<uint32_t>(uint64_t(counts[1]) * 3);
    for (size_t i = 0; i < ids.size(); ++i) {
        const int32_t comps = in.take<int32_t>(1)[0];
        if (comps > 0)
            decoded.attributes.push_back(DracoAttribute{in.take<float>(uint64_t(counts[0]) * uint64_t(comps)), comps});
        else
            decoded.attributes.push_back(std::nullopt);
    }
    return decoded;
}

} // namespace kestrava
