// The margin of the Draco decode allowance: for every Draco stream of the sample models, and for
// grids encoded here, the processor time of decoding it in this process (the bridge's decode and
// reads of its attributes) against the processor time the helper program is allowed for its size,
// and the wall time of the whole bounded decode (start the helper, decode, read its record).
// Medians of several runs after one warm-up. The last column is what the stream's header states
// (vertices and triangles, an edgebreaker stream's three points a face counted) a byte: the flat
// grids of positions alone at the encoder's strongest compression are the densest it writes.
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

void report(const std::string& name, const std::vector<uint8_t>& stream, DeclaredSize declared) {
    const double hereMs = medianMs([&] { decodeHere(stream); }, threadCpuMs);
    const std::vector<int32_t> ids = {0, 1, 2, 3, 4, 5};
    const double boundedMs = medianMs([&] { decodeDraco(stream, ids, declared, Budgets{}); }, wallMs);
    const double allowedMs = dracoLimits(dracoAllowedSize(stream, declared)).processorSeconds * 1e3;
    const DracoStreamSize stated = dracoStreamSize(stream).value_or(DracoStreamSize{});
    std::printf("%-34s %9llu %9llu %9zu %10.2f %10.2f %9.0f %7.0fx %9.1f\n", name.c_str(),
                (unsigned long long)declared.vertices, (unsigned long long)declared.triangles, stream.size(), hereMs,
                boundedMs, allowedMs, allowedMs / std::max(hereMs, 1e-3),
                double(stated.vertices + stated.triangles) / double(stream.size()));
}

// A grid of n × n vertices, with normals and texture coordinates and heights at the speed setting
// glTF exporters use by default, or flat with positions alone (of `bits` bits) at the strongest
// compression.
std::vector<uint8_t> grid(int n, bool flat, int bits) {
    draco::TriangleSoupMeshBuilder builder;
    builder.Start(2 * (n - 1) * (n - 1));
    const int pos = builder.AddAttribute(draco::GeometryAttribute::POSITION, 3, draco::DT_FLOAT32);
    const int nor = flat ? -1 : builder.AddAttribute(draco::GeometryAttribute::NORMAL, 3, draco::DT_FLOAT32);
    const int tex = flat ? -1 : builder.AddAttribute(draco::GeometryAttribute::TEX_COORD, 2, draco::DT_FLOAT32);
    auto p = [&](int i, int j) {
        return std::array<float, 3>{float(i), float(j), flat ? 0.0f : 0.1f * float((i * j) % 7)};
    };
    auto uv = [&](int i, int j) { return std::array<float, 2>{float(i) / float(n), float(j) / float(n)}; };
    const std::array<float, 3> up = {0, 0, 1};
    int f = 0;
    for (int j = 0; j + 1 < n; ++j)
        for (int i = 0; i + 1 < n; ++i)
            for (const auto& t : {std::array<int, 6>{i, j, i + 1, j, i, j + 1}, {i + 1, j, i + 1, j + 1, i, j + 1}}) {
                const draco::FaceIndex face(f++);
                builder.SetAttributeValuesForFace(pos, face, p(t[0], t[1]).data(), p(t[2], t[3]).data(),
                                                  p(t[4], t[5]).data());
                if (flat) continue;
                builder.SetAttributeValuesForFace(nor, face, up.data(), up.data(), up.data());
                builder.SetAttributeValuesForFace(tex, face, uv(t[0], t[1]).data(), uv(t[2], t[3]).data(),
                                                  uv(t[4], t[5]).data());
            }
    const std::unique_ptr<draco::Mesh> mesh = builder.Finalize();
    draco::Encoder encoder;
    if (flat) encoder.SetSpeedOptions(0, 0);
    encoder.SetAttributeQuantization(draco::GeometryAttribute::POSITION, bits);
    encoder.SetAttributeQuantization(draco::GeometryAttribute::NORMAL, 10);
    encoder.SetAttributeQuantization(draco::GeometryAttribute::TEX_COORD, 12);
    draco::EncoderBuffer buffer;
    if (!encoder.EncodeMeshToBuffer(*mesh, &buffer).ok()) return {};
    return {buffer.data(), buffer.data() + buffer.size()};
}

} // namespace

int main() {
    std::printf("load average: %s\n", loadAverage().c_str());
    std::printf("%-34s %9s %9s %9s %10s %10s %9s %8s %9s\n", "stream", "vertices", "triangles", "bytes", "here ms",
                "bounded ms", "allowed", "margin", "stated");
    std::printf("%-34s %9s %9s %9s %10s %10s %9s %8s %9s\n", "", "declared", "declared", "", "(cpu)", "(wall)",
                "ms (cpu)", "", "a byte");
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
                    vertices = std::max(vertices, uint64_t(member(doc.accessors[size_t(accessor.get<int64_t>())],
                                                                  "count").get<int64_t>()));
                const auto indices = intValue(member(primitive, "indices"));
                const uint64_t triangles =
                    indices ? uint64_t(member(doc.accessors[size_t(*indices)], "count").get<int64_t>()) / 3 : 0;
                report(std::string(file) + " #" + std::to_string(index++), {bytes->begin(), bytes->end()},
                       {vertices, triangles});
            }
    }
    const struct {
        int n;
        bool flat;
        int bits;
    } grids[] = {{300, false, 14}, {1100, false, 14}, {300, true, 14}, {1100, true, 14}, {1100, true, 4}};
    for (const auto& g : grids) {
        const std::vector<uint8_t> stream = grid(g.n, g.flat, g.bits);
        DracoMesh* mesh = draco_decode(stream.data(), stream.size());
        const DeclaredSize size{draco_point_count(mesh), draco_face_count(mesh)};
        draco_free(mesh);
        const std::string side = std::to_string(g.n);
        report((g.flat ? "flat grid " + side + "x" + side + ", " + std::to_string(g.bits) + " bits"
                       : "grid " + side + "x" + side),
               stream, size);
    }
}
