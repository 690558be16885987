#include "DracoDecode.h"

#include "DracoHeader.h"

#include "modelreading/LoadGLB.h"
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

// The helper takes a few milliseconds to start and decodes at up to 0.2 µs of processor time a
// triangle and 0.35 µs a vertex for each attribute (bench/draco: grids of 1.2 million vertices and
// 2.4 million triangles, from positions alone to six attributes). A file is allowed a quarter
// second, and each stream 20 ms, 1 µs a triangle and 1.5 µs a vertex and attribute: about five
// times what this server takes, for a slower or busier computer. Memory: 64 bytes a triangle and
// 256 a vertex and attribute, about twice what the decoder and the helper's record take with four
// components an attribute, and 320 MB for the helper's start and what the decoder sets aside from a
// count in the stream before it reads the mesh (up to 256 MB: a bit for each of as many as 2^31
// turns of predicted texture coordinates).
constexpr double kFileSeconds = 0.25;
constexpr double kStreamSeconds = 0.02;
constexpr double kTriangleSeconds = 1e-6;
constexpr double kVertexAttributeSeconds = 1.5e-6;
constexpr uint64_t kStreamMemory = uint64_t(320) << 20;
constexpr uint64_t kTriangleMemory = 64;
constexpr uint64_t kVertexAttributeMemory = 256;
// Attributes counted for a stream: glTF's positions, normals, tangents, two sets of texture
// coordinates, colours, joints and weights.
constexpr size_t kMostAttributes = 8;

} // namespace

ChildLimits dracoLimits(DeclaredSize allowed, size_t attributes) {
    const uint64_t perVertex = allowed.vertices * std::clamp<size_t>(attributes, 1, kMostAttributes);
    return {kStreamSeconds + kTriangleSeconds * double(allowed.triangles) + kVertexAttributeSeconds * double(perVertex),
            kStreamMemory + kTriangleMemory * allowed.triangles + kVertexAttributeMemory * perVertex};
}

DeclaredSize dracoAllowedSize(std::span<const uint8_t> stream, DeclaredSize declared) {
    const std::optional<DracoStreamSize> stated = dracoStreamSize(stream);
    if (!stated) throw GLBError(kCouldNotDecode + ": its data does not begin like a Draco mesh stream");
    if (stated->vertices + stated->triangles > kMostStatedPerByte * stream.size())
        throw GLBError(kCouldNotDecode + ": its stream of " + std::to_string(stream.size()) + " bytes states " +
                       counts({stated->vertices, stated->triangles}) + ", more than so few bytes hold");
    return {std::min(declared.vertices, stated->vertices), std::min(declared.triangles, stated->triangles)};
}

DracoDecoded DracoAllowance::decode(std::span<const uint8_t> stream, const std::vector<int32_t>& ids, size_t attributes,
                                    DeclaredSize declared) {
    const DeclaredSize allowed = dracoAllowedSize(stream, declared);
    // No file is allowed more than decoding meshes of the scene's whole budget takes.
    const DeclaredSize counted{std::min(allowed.vertices, m_budgets.vertices - m_counted.vertices),
                               std::min(allowed.triangles, m_budgets.triangles - m_counted.triangles)};
    m_counted.vertices += counted.vertices;
    m_counted.triangles += counted.triangles;
    m_seconds += (m_streams++ == 0 ? kFileSeconds : 0) + dracoLimits(counted, attributes).processorSeconds;
    const ChildLimits limits{m_seconds - m_spent, dracoLimits(allowed, attributes).memoryBytes};

    std::vector<std::string> arguments = {std::to_string(m_budgets.vertices), std::to_string(m_budgets.triangles)};
    for (const int32_t id : ids) arguments.push_back(std::to_string(id));
    ChildOutcome outcome;
    try {
        outcome = runBoundedProgram(resources::libraryFolder() / "kestrava-draco-decode", arguments, stream, limits,
                                    m_cancelled);
    } catch (const std::system_error& e) {
        throw GLBError(kCouldNotDecode + ": " + e.what());
    }
    m_spent += outcome.processorSeconds;
    switch (outcome.ended) {
    case ChildOutcome::Ended::finished:
        break;
    case ChildOutcome::Ended::cancelled:
        throw LoadCancelled();
    case ChildOutcome::Ended::tooLong:
        throw GLBError(kCouldNotDecode + ": " +
                       (m_streams == 1
                            ? "it took more than the " + seconds(m_seconds) + " s of processor time allowed for " +
                                  counts(m_counted)
                            : "with the file's other Draco-compressed meshes it took more than the " +
                                  seconds(m_seconds) + " s of processor time allowed for their " + counts(m_counted)));
    case ChildOutcome::Ended::outOfMemory:
        throw GLBError(kCouldNotDecode + ": it took more than the " + std::to_string(limits.memoryBytes >> 20) +
                       " MB of memory allowed for " + counts(allowed));
    case ChildOutcome::Ended::failed:
        throw GLBError(kCouldNotDecode + ": the Draco decoder found its data damaged");
    }

    Reader in(outcome.output);
    const auto sizes = in.take<uint32_t>(2);
    if (sizes[0] > m_budgets.vertices || sizes[1] > m_budgets.triangles)
        throw GLBError("a Draco-compressed mesh decodes to more than the scene's budget");
    DracoDecoded decoded;
    decoded.indices = in.take<uint32_t>(uint64_t(sizes[1]) * 3);
    for (const int32_t id : ids) {
        const int32_t comps = in.take<int32_t>(1)[0];
        if (comps > 0)
            decoded.attributes[id] = DracoAttribute{in.take<float>(uint64_t(sizes[0]) * uint64_t(comps)), comps};
    }
    return decoded;
}

} // namespace kestrava
