#include "DracoDecode.h"

#include "DracoHeader.h"

#include "modelreading/LoadGLB.h"
#include "modelreading/LoadedScene.h"

#include "kestrava/core/ResourceFolders.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <sched.h>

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

// An honest encoder states exactly the mesh it writes, and a glTF file the counts it decodes to, so
// a stream may hold a little less than stated only where a careless writer counted vertices before
// the encoder joined them. One that holds less than half was allowed more than twice the
// processor time and memory it is owed: an edgebreaker header, which bounds the points only by
// three a triangle, would otherwise let a file claim six times what a closed mesh holds.
constexpr uint64_t kFarFewer = 2;

// The helpers decoding in this process, for every file that loads: as many at once as the
// processors it may run on, taking together no more memory than a sixth of a computer of 24 GB
// (ten streams of a 300 × 300 grid with normals and texture coordinates, two or three of a million
// vertices); a stream that needs more is decoded alone. Never destroyed: a load may still run
// while the program ends.
struct Helpers {
    static constexpr uint64_t kMemory = uint64_t(4) << 30;
    std::mutex mutex;
    std::condition_variable ended; // a helper ended, or a file refused a stream
    size_t running = 0;
    uint64_t memory = 0; // what those running may take
    const size_t most = [] {
        cpu_set_t set;
        if (::sched_getaffinity(0, sizeof set, &set) == 0) return size_t(std::max(1, CPU_COUNT(&set)));
        return size_t(std::max(1u, std::thread::hardware_concurrency()));
    }();

    bool roomFor(uint64_t needs) const { return running == 0 || (running < most && memory + needs <= kMemory); }
};

Helpers& helpers() {
    static Helpers* const all = new Helpers;
    return *all;
}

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

// What one stream was given when it started.
struct DracoAllowance::Started {
    DeclaredSize allowed;     // the size its allowance and memory were counted for
    ChildLimits limits;       // what was left of the file's allowance, and that memory
    bool first = false;       // the file's first stream, allowed its own share and the file's
    double fileSeconds = 0;   // what the file's streams were allowed when it started,
    DeclaredSize fileCounted; // for these sizes
};

DracoAllowance::Started DracoAllowance::start(DeclaredSize allowed, size_t attributes) {
    // No file is allowed more than decoding meshes of the scene's whole budget takes.
    const DeclaredSize counted{std::min(allowed.vertices, m_budgets.vertices - m_counted.vertices),
                               std::min(allowed.triangles, m_budgets.triangles - m_counted.triangles)};
    m_counted.vertices += counted.vertices;
    m_counted.triangles += counted.triangles;
    const double share = (m_streams++ == 0 ? kFileSeconds : 0) + dracoLimits(counted, attributes).processorSeconds;
    m_seconds += share;
    m_time.allow(share);
    return {allowed, {std::max(0.0, m_time.left()), dracoLimits(allowed, attributes).memoryBytes}, m_streams == 1,
            m_seconds, m_counted};
}

DracoDecoded DracoAllowance::read(const ChildOutcome& outcome, const DracoJob& job, const Started& started) const {
    switch (outcome.ended) {
    case ChildOutcome::Ended::finished:
        break;
    case ChildOutcome::Ended::cancelled:
        throw LoadCancelled();
    case ChildOutcome::Ended::tooLong: {
        if (started.first && outcome.processorSeconds > started.limits.processorSeconds)
            throw GLBError(kCouldNotDecode + ": it took more than the " + seconds(started.fileSeconds) +
                           " s of processor time allowed for " + counts(started.fileCounted));
        // Stopped when the file's streams had spent their allowance together.
        const std::lock_guard lock(helpers().mutex);
        throw GLBError(kCouldNotDecode + ": with the file's other Draco-compressed meshes it took more than the " +
                       seconds(m_seconds) + " s of processor time allowed for their " + counts(m_counted));
    }
    case ChildOutcome::Ended::outOfMemory:
        throw GLBError(kCouldNotDecode + ": it took more than the " + std::to_string(started.limits.memoryBytes >> 20) +
                       " MB of memory allowed for " + counts(started.allowed));
    case ChildOutcome::Ended::failed:
        throw GLBError(kCouldNotDecode + ": the Draco decoder found its data damaged");
    }

    Reader in(outcome.output);
    const auto sizes = in.take<uint32_t>(2);
    if (sizes[0] > m_budgets.vertices || sizes[1] > m_budgets.triangles)
        throw GLBError("a Draco-compressed mesh decodes to more than the scene's budget");
    const DeclaredSize holds{sizes[0], sizes[1]};
    if (kFarFewer * holds.vertices < started.allowed.vertices ||
        kFarFewer * holds.triangles < started.allowed.triangles)
        throw GLBError(kCouldNotDecode + ": its stream holds " + counts(holds) + ", far fewer than the " +
                       counts(started.allowed) + " the file states for it");
    DracoDecoded decoded;
    decoded.indices = in.take<uint32_t>(uint64_t(sizes[1]) * 3);
    for (const int32_t id : job.ids) {
        const int32_t comps = in.take<int32_t>(1)[0];
        if (comps > 0)
            decoded.attributes[id] = DracoAttribute{in.take<float>(uint64_t(sizes[0]) * uint64_t(comps)), comps};
    }
    return decoded;
}

DracoOutcome DracoAllowance::run(const DracoJob& job, const Started& started) {
    std::vector<std::string> arguments = {std::to_string(m_budgets.vertices), std::to_string(m_budgets.triangles)};
    for (const int32_t id : job.ids) arguments.push_back(std::to_string(id));
    DracoOutcome outcome;
    try {
        ChildOutcome child;
        try {
            child = runBoundedProgram(resources::libraryFolder() / "kestrava-draco-decode", arguments, job.stream,
                                      started.limits, &m_time, m_cancelled);
        } catch (const std::system_error& e) {
            throw GLBError(kCouldNotDecode + ": " + e.what());
        }
        outcome.decoded = read(child, job, started);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    return outcome;
}

DracoDecoded DracoAllowance::decode(std::span<const uint8_t> stream, const std::vector<int32_t>& ids, size_t attributes,
                                    DeclaredSize declared) {
    const DracoJob job{stream, ids, attributes, declared};
    DracoOutcome outcome = std::move(decodeSideBySide({&job, 1}).front());
    if (outcome.error) std::rethrow_exception(outcome.error);
    return std::move(*outcome.decoded);
}

std::vector<DracoOutcome> DracoAllowance::decodeSideBySide(std::span<const DracoJob> jobs) {
    std::vector<DracoOutcome> outcomes(jobs.size());
    Helpers& all = helpers();
    size_t running = 0; // of these jobs
    // How many of them may run at once: one at first, twice as many after each stream that decoded
    // to what it stated, so that a file whose streams lie costs one decode, not one per processor.
    size_t window = 1;
    bool refused = false;
    std::vector<std::jthread> threads(jobs.size()); // each stream's, joined once it ended
    std::vector<size_t> ended;                       // those to join
    ended.reserve(jobs.size());
    std::unique_lock lock(all.mutex);
    const auto joinEnded = [&] {
        for (const size_t i : ended) threads[i].join();
        ended.clear();
    };
    for (size_t i = 0; i < jobs.size() && !refused; ++i) {
        DeclaredSize allowed;
        try {
            allowed = dracoAllowedSize(jobs[i].stream, jobs[i].declared);
        } catch (const GLBError&) {
            outcomes[i].error = std::current_exception();
            break;
        }
        const uint64_t needs = dracoLimits(allowed, jobs[i].attributes).memoryBytes;
        all.ended.wait(lock, [&] { return refused || (running < window && all.roomFor(needs)); });
        joinEnded();
        if (refused) break;
        const Started started = start(allowed, jobs[i].attributes);
        // Ends the stream's decode, under the lock.
        auto settle = [&, i, needs](DracoOutcome outcome) {
            refused = refused || outcome.error;
            if (!outcome.error) window = std::min(window * 2, all.most);
            outcomes[i] = std::move(outcome);
            --running;
            --all.running;
            all.memory -= needs;
            all.ended.notify_all();
        };
        ++running;
        ++all.running;
        all.memory += needs;
        try {
            threads[i] = std::jthread([&, i, started, settle] {
                DracoOutcome outcome = run(jobs[i], started);
                const std::lock_guard guard(all.mutex);
                ended.push_back(i);
                settle(std::move(outcome));
            });
        } catch (const std::system_error& e) {
            settle({std::nullopt, std::make_exception_ptr(GLBError(kCouldNotDecode + ": " + e.what()))});
        } catch (...) {
            settle({std::nullopt, std::current_exception()});
        }
    }
    all.ended.wait(lock, [&] { return running == 0; });
    joinEnded();
    return outcomes;
}

} // namespace kestrava
