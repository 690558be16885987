// GLB load time against assimp: every sample model is read by loadGLB and by assimp's importer
// (triangulating, as our loader does) in the same run; medians of several loads each, and the ratio
// ours / assimp. Both readers work on the calling thread (our Draco streams in a helper program it
// waits for), so the thread's CPU time and its helpers' is given beside the wall time: on a shared
// machine it is the steadier figure, and the ratio is taken from it.
// A file one reader refuses shows "n/a" for it.
#include "../Median.h"
#include "modelreading/LoadGLB.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <time.h>

using namespace kestrava;

namespace {

// Processor time of this thread and of the helper programs it has waited for.
double cpuMs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    rusage helpers{};
    getrusage(RUSAGE_CHILDREN, &helpers);
    const auto ms = [](const timeval& v) { return double(v.tv_sec) * 1e3 + double(v.tv_usec) / 1e3; };
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6 + ms(helpers.ru_utime) + ms(helpers.ru_stime);
}

struct Timing {
    double wallMs, cpuMs;
};

// Medians of `runs` loads after one warm-up load, or nothing when the reader refuses the file (the
// warm-up tells).
std::optional<Timing> measure(int runs, const std::function<bool()>& load) {
    if (!load()) return std::nullopt;
    std::vector<double> wall, cpu;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = cpuMs();
        load();
        cpu.push_back(cpuMs() - c0);
        wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return Timing{median(wall), median(cpu)};
}

bool loadOurs(const std::filesystem::path& file) {
    try {
        const LoadedScene scene = loadGLB(file);
        return !scene.prims.empty();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: loadGLB: %s\n", file.filename().c_str(), e.what());
        return false;
    }
}

bool loadAssimp(const std::filesystem::path& file, std::string& error) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(file.string(), aiProcess_Triangulate);
    if (!scene) {
        error = importer.GetErrorString();
        return false;
    }
    // Without a decoder for compressed geometry assimp may still give meshes, but empty ones.
    for (unsigned m = 0; m < scene->mNumMeshes; ++m)
        if (scene->mMeshes[m]->mNumVertices > 0) return true;
    error = "no vertices read";
    return false;
}

std::string cell(std::optional<double> v, const char* format) {
    if (!v) return "n/a";
    char text[32];
    std::snprintf(text, sizeof text, format, *v);
    return text;
}

std::optional<double> wallOf(const std::optional<Timing>& t) { return t ? std::optional(t->wallMs) : std::nullopt; }
std::optional<double> cpuOf(const std::optional<Timing>& t) { return t ? std::optional(t->cpuMs) : std::nullopt; }

} // namespace

int main(int argc, char** argv) {
    // bench_glb_load [runs] [models folder]
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::filesystem::path folder = argc > 2 ? argv[2] : KESTRAVA_ASSETS_DIR "/models";

    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".glb") files.push_back(entry.path());
    std::sort(files.begin(), files.end());

    std::printf("median of %d loads after one warm-up; milliseconds of wall and thread CPU time\n", runs);
    std::printf("%-34s %7s %10s %10s %10s %10s %7s\n", "model", "KiB", "ours wall", "ours cpu", "assimp wall",
                "assimp cpu", "ratio");
    for (const auto& file : files) {
        std::string assimpError;
        const auto ours = measure(runs, [&] { return loadOurs(file); });
        const auto theirs = measure(runs, [&] { return loadAssimp(file, assimpError); });
        if (!theirs) std::fprintf(stderr, "%s: assimp: %s\n", file.filename().c_str(), assimpError.c_str());
        const std::optional<double> ratio =
            ours && theirs && theirs->cpuMs > 0 ? std::optional(ours->cpuMs / theirs->cpuMs) : std::nullopt;
        std::printf("%-34s %7.0f %10s %10s %10s %10s %7s\n", file.filename().c_str(),
                    double(std::filesystem::file_size(file)) / 1024, cell(wallOf(ours), "%.3f").c_str(),
                    cell(cpuOf(ours), "%.3f").c_str(), cell(wallOf(theirs), "%.3f").c_str(),
                    cell(cpuOf(theirs), "%.3f").c_str(), cell(ratio, "%.2f").c_str());
        std::fflush(stdout);
    }
    return 0;
}
