// The margin of the Draco decode allowance: for every Draco stream of the sample models, and for
// grids encoded here, the processor time of decoding it in this process (the bridge's decode and
// reads of its attributes) against the processor time the stream adds to its file's allowance (a
// file adds a quarter second once), and the wall time of the whole bounded decode (start the
// helper, decode, read its record). Medians of several runs after one warm-up. The last column is
// what the stream's header states (vertices and triangles, an edgebreaker stream's three points a
// face counted) a byte: the flat grids of positions alone at the encoder's strongest compression
// are the densest it writes; the grid of six attributes (positions, normals, tangents, two sets of
// texture coordinates and colours) costs the most a vertex. Last, a file of many streams of the
// 300 × 300 grid decoded one by one and side by side (wall time, medians), and their ratio.
//
//   taskset -c 6,7 build/bin/bench_draco
#include "../Load.h"
#include "../Median.h"
#include "DracoBridge.h"
#include "DracoDecode.h"
#include "DracoHeader.h"
#include "GLBDoc.h"

#include <draco/compression/encode.h>
#include <draco/mesh/triangle_soup_mesh_builder.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sched.h>
#include <time.h>

using namespace kestrava;

namespace {

constexpr int kRuns = 7;

double threadCpuMs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double medianMs(const std::function<void()>& work, const std::function<double()>& clock) {
    work();
    std::vector<double> ms;
    for (int i = 0; i < kRuns; ++i) {
        const double t0 = clock();
        work();
        ms.push_back(clock() - t0);
    }
    return median(ms);
}

double wallMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Decoding and reading every attribute the stream has, as the child does.
void decodeHere(const std::vector<uint8_t>& stream) {
    DracoMesh* mesh = draco_decode(stream.data(), stream.size());
    if (!mesh) return;
    std::vector<uint32_t> indices(size_t(draco_face_count(mesh)) * 3);
    draco_indices(mesh, indices.data());
    for (int32_t id = 0; id < 8; ++id)
        if (const int32_t k = draco_attribute_components(mesh, id); k > 0) {
            std::vector<float> values(size_t(draco_point_count(mesh)) * size_t(k));
            draco_attribute_floats(mesh, id, values.data());
        }
    draco_free(mesh);
}

void report(const std::string& name, const std::vector<uint8_t>& stream, DeclaredSize declared, size_t attributes) {
    const double hereMs = medianMs([&] { decodeHere(stream); }, threadCpuMs);
    const std::vector<int32_t> ids = {0, 1, 2, 3, 4, 5};
    const double boundedMs =
        medianMs([&] { DracoAllowance(Budgets{}).decode(stream, ids, attributes, declared); }, wallMs);
    const double allowedMs = dracoLimits(dracoAllowedSize(stream, declared), attributes).processorSeconds * 1e3;
    const DracoStreamSize stated = dracoStreamSize(stream).value_or(DracoStreamSize{});
    std::printf("%-34s %9llu %9llu %5zu %9zu %10.2f %10.2f %9.0f %7.1fx %9.1f\n", name.c_str(),
                (unsigned long long)declared.vertices, (unsigned long long)declared.triangles, attributes,
                stream.size(), hereMs, boundedMs, allowedMs, allowedMs / std::max(hereMs, 1e-3),
                double(stated.vertices + stated.triangles) / double(stream.size()));
}

enum class Grid { textured, flat, six };

// A grid of n × n vertices: with heights, normals and texture coordinates at the speed setting glTF
// exporters use by default; flat with positions alone (of `bits` bits) at the strongest
// compression; or with heights and six attributes at the default speed.
std::vector<uint8_t> grid(int n, Grid kind, int bits) {
    draco::TriangleSoupMeshBuilder builder;
    builder.Start(2 * (n - 1) * (n - 1));
    std::vector<std::pair<int, int>> attributes; // the builder's attribute, its components
    auto add = [&](draco::GeometryAttribute::Type type, int comps) {
        attributes.emplace_back(builder.AddAttribute(type, int8_t(comps), draco::DT_FLOAT32), comps);
    };
    add(draco::GeometryAttribute::POSITION, 3);
    if (kind != Grid::flat) {
        add(draco::GeometryAttribute::NORMAL, 3);
        add(draco::GeometryAttribute::TEX_COORD, 2);
    }
    if (kind == Grid::six) {
        add(draco::GeometryAttribute::GENERIC, 4); // tangents
        add(draco::GeometryAttribute::TEX_COORD, 2);
        add(draco::GeometryAttribute::COLOR, 4);
    }
    // The values of attribute a at vertex (i, j).
    auto value = [&](size_t a, int i, int j) {
        const float h = kind == Grid::flat ? 0.0f : 0.1f * float((i * j) % 7);
        const float u = float(i) / float(n), v = float(j) / float(n);
        switch (a) {
        case 0:
            return std::array<float, 4>{float(i), float(j), h, 0};
        case 1:
            return std::array<float, 4>{0, 0, 1, 0};
        case 2:
            return std::array<float, 4>{u, v, 0, 0};
        case 3:
            return std::array<float, 4>{1, 0, 0, 1};
        case 4:
            return std::array<float, 4>{v, u, 0, 0};
        default:
            return std::array<float, 4>{u, v, h, 1};
        }
    };
    int f = 0;
    for (int j = 0; j + 1 < n; ++j)
        for (int i = 0; i + 1 < n; ++i)
            for (const auto& t : {std::array<int, 6>{i, j, i + 1, j, i, j + 1}, {i + 1, j, i + 1, j + 1, i, j + 1}}) {
                const draco::FaceIndex face(f++);
                for (size_t a = 0; a < attributes.size(); ++a)
                    builder.SetAttributeValuesForFace(attributes[a].first, face, value(a, t[0], t[1]).data(),
                                                      value(a, t[2], t[3]).data(), value(a, t[4], t[5]).data());
            }
    const std::unique_ptr<draco::Mesh> mesh = builder.Finalize();
    draco::Encoder encoder;
    if (kind == Grid::flat) encoder.SetSpeedOptions(0, 0);
    encoder.SetAttributeQuantization(draco::GeometryAttribute::POSITION, bits);
    encoder.SetAttributeQuantization(draco::GeometryAttribute::NORMAL, 10);
    encoder.SetAttributeQuantization(draco::GeometryAttribute::TEX_COORD, 12);
    encoder.SetAttributeQuantization(draco::GeometryAttribute::GENERIC, 12);
    encoder.SetAttributeQuantization(draco::GeometryAttribute::COLOR, 8);
    draco::EncoderBuffer buffer;
    if (!encoder.EncodeMeshToBuffer(*mesh, &buffer).ok()) return {};
    return {buffer.data(), buffer.data() + buffer.size()};
}

} // namespace

int main() {
    std::printf("load average: %s\n", loadAverage().c_str());
    std::printf("%-34s %9s %9s %5s %9s %10s %10s %9s %8s %9s\n", "stream", "vertices", "triangles", "attrs", "bytes",
                "here ms", "bounded ms", "allowed", "margin", "stated");
    std::printf("%-34s %9s %9s %5s %9s %10s %10s %9s %8s %9s\n", "", "declared", "declared", "named", "", "(cpu)",
                "(wall)", "ms (cpu)", "", "a byte");
    const std::filesystem::path models = std::filesystem::path(KESTRAVA_ASSETS_DIR) / "models";
    for (const char* file : {"Box-Draco.glb", "CesiumMilkTruck-Draco.glb", "WaterBottle-Draco-WebP.glb"}) {
        const GLBDoc doc(models / file, [](const std::string&) {});
        int index = 0;
        for (const auto& mesh : doc.meshes())
            for (const auto& primitive : objectArray(member(mesh, "primitives"))) {
                const auto& ext = member(member(primitive, "extensions"), "KHR_draco_mesh_compression");
                const auto view = intValue(member(ext, "bufferView"));
                const auto bytes = view ? doc.viewBytes(*view) : std::nullopt;
                if (!bytes) continue;
                uint64_t vertices = 0;
                for (const auto& [name, accessor] : member(primitive, "attributes").items())
                    vertices = std::max(
                        vertices,
                        uint64_t(member(doc.accessors[size_t(accessor.get<int64_t>())], "count").get<int64_t>()));
                const auto indices = intValue(member(primitive, "indices"));
                const uint64_t triangles =
                    indices ? uint64_t(member(doc.accessors[size_t(*indices)], "count").get<int64_t>()) / 3 : 0;
                report(std::string(file) + " #" + std::to_string(index++), {bytes->begin(), bytes->end()},
                       {vertices, triangles}, member(ext, "attributes").size());
            }
    }
    const struct {
        int n;
        Grid kind;
        int bits;
        size_t attributes;
    } grids[] = {{300, Grid::textured, 14, 3}, {1100, Grid::textured, 14, 3}, {1100, Grid::six, 14, 6},
                 {300, Grid::flat, 14, 1},     {1100, Grid::flat, 14, 1},     {1100, Grid::flat, 4, 1}};
    std::vector<uint8_t> grid300;
    for (const auto& g : grids) {
        const std::vector<uint8_t> stream = grid(g.n, g.kind, g.bits);
        DracoMesh* mesh = draco_decode(stream.data(), stream.size());
        const DeclaredSize size{draco_point_count(mesh), draco_face_count(mesh)};
        draco_free(mesh);
        if (g.n == 300 && g.kind == Grid::textured) grid300 = stream;
        const std::string side = std::to_string(g.n) + "x" + std::to_string(g.n);
        report(g.kind == Grid::flat  ? "flat grid " + side + ", " + std::to_string(g.bits) + " bits"
               : g.kind == Grid::six ? "grid " + side + ", six attributes"
                                     : "grid " + side,
               stream, size, g.attributes);
    }

    // A file of many meshes, each with a stream of its own, as the loader decodes it.
    constexpr size_t kStreams = 16;
    const std::vector<int32_t> ids = {0, 1, 2};
    DracoMesh* mesh = draco_decode(grid300.data(), grid300.size());
    const DeclaredSize size{draco_point_count(mesh), draco_face_count(mesh)};
    draco_free(mesh);
    const std::vector<DracoJob> jobs(kStreams, DracoJob{grid300, ids, ids.size(), size});
    const std::function<void()> oneByOne = [&] {
        DracoAllowance file(Budgets{});
        for (const DracoJob& job : jobs) file.decode(job.stream, job.ids, job.attributes, job.declared);
    };
    const std::function<void()> sideBySide = [&] { DracoAllowance(Budgets{}).decodeSideBySide(jobs); };
    // Alternated, after one warm-up of each.
    oneByOne();
    sideBySide();
    std::vector<double> oneByOneRuns, sideBySideRuns;
    for (int i = 0; i < kRuns; ++i)
        for (const auto& [work, runs] :
             {std::pair{&oneByOne, &oneByOneRuns}, std::pair{&sideBySide, &sideBySideRuns}}) {
            const double t0 = wallMs();
            (*work)();
            runs->push_back(wallMs() - t0);
        }
    const double oneByOneMs = median(oneByOneRuns), sideBySideMs = median(sideBySideRuns);
    cpu_set_t processors;
    const int here = sched_getaffinity(0, sizeof processors, &processors) == 0 ? CPU_COUNT(&processors) : 1;
    std::printf("\n%zu streams of grid 300x300, %d processors: one by one %.1f ms, side by side %.1f ms (wall), "
                "%.2fx as fast\n",
                kStreams, here, oneByOneMs, sideBySideMs, oneByOneMs / sideBySideMs);
}
