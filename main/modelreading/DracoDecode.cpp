#include "DracoDecode.h"

#include "DracoHeader.h"

#include "modelreading/LoadedScene.h"

#include "kestrava/core/ResourceFolders.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

namespace kestrava {
namespace {

const std::string kCouldNotDecode = "a Draco-compressed mesh could not be decoded";

// Reads the record kestrava-draco-decode writes; a short one is refused like a bad stream.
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

std::string counts(DeclaredSize size) {
    return std::to_string(size.vertices) + " vertices and " + std::to_string(size.triangles) + " triangles";
}

// What a stream's header states (an edgebreaker stream's three points a face counted), a byte: the
// sample models' streams state about 1 vertex and triangle a byte, a textured grid 5, a flat grid of
// 14-bit positions alone at the encoder's strongest compression about 100, of 4-bit positions about
// 400 (bench/draco). Only regular grids of 1 or 2-bit positions come denser (1,500 to 3,700 a byte
// measured), and a stream is never allowed more than its bytes could hold at this density.
constexpr uint64_t kMostStatedPerByte = 1024;

} // namespace

// Ordinary streams decode at about 0.4 µs of processor time a vertex and triangle (bench/draco:
// 1.3 s for a grid of 1.2 million vertices and 2.4 million triangles with normals and texture
// coordinates, a few milliseconds for each sample model, on a loaded server). The allowance is a
// quarter second and 5 µs a vertex and triangle allowed for (dracoAllowedSize), more than ten
// times that on a slower computer; the memory, 512 MB and 2 KB a vertex and triangle, several times
// what the decoder and its record take.
ChildLimits dracoLimits(DeclaredSize declared) {
    const uint64_t elements = declared.vertices + declared.triangles;
    return {0.25 + 5e-6 * double(elements), (uint64_t(512) << 20) + 2048 * elements};
}

DeclaredSize dracoAllowedSize(std::span<const uint8_t> stream, DeclaredSize declared) {
    const std::optional<DracoStreamSize> stated = dracoStreamSize(stream);
    if (!stated) throw GLBError(kCouldNotDecode + ": its data does not begin like a Draco mesh stream");
    if (stated->vertices + stated->triangles > kMostStatedPerByte * stream.size())
        throw GLBError(kCouldNotDecode + ": its stream of " + std::to_string(stream.size()) + " bytes states " +
                       counts({stated->vertices, stated->triangles}) + ", more than so few bytes hold");
    return {std::min(declared.vertices, stated->vertices), std::min(declared.triangles, stated->triangles)};
}

DracoDecoded decodeDraco(std::span<const uint8_t> stream, const std::vector<int32_t>& ids, DeclaredSize declared,
                         const Budgets& budgets) {
    const DeclaredSize allowed = dracoAllowedSize(stream, declared);
    const ChildLimits limits = dracoLimits(allowed);
    std::vector<std::string> arguments = {std::to_string(budgets.vertices), std::to_string(budgets.triangles)};
    for (const int32_t id : ids) arguments.push_back(std::to_string(id));
    ChildOutcome outcome;
    try {
        outcome = runBoundedProgram(resources::libraryFolder() / "kestrava-draco-decode", arguments, stream, limits);
    } catch (const std::system_error& e) {
        throw GLBError(kCouldNotDecode + ": " + e.what());
    }
    switch (outcome.ended) {
    case ChildOutcome::Ended::finished: break;
    case ChildOutcome::Ended::tooLong:
        throw GLBError(kCouldNotDecode + ": it took more than the " + seconds(limits.processorSeconds) +
                       " s of processor time allowed for " + counts(allowed));
    case ChildOutcome::Ended::outOfMemory:
        throw GLBError(kCouldNotDecode + ": it took more than the " + std::to_string(limits.memoryBytes >> 20) +
                       " MB of memory allowed for " + counts(allowed));
    case ChildOutcome::Ended::failed: throw GLBError(kCouldNotDecode + ": the Draco decoder found its data damaged");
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
