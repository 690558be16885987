// Path-tracing throughput on the sample scenes at fixed settings: medians of samples per second
// and rays per second over several renders of each scene.
//
//   bench_render [runs] [spp] [base kernel module]
//
// Given another build's kernel module (e.g. a copy of main's lib/kestrava-studio/
// libkestrava_kernels_v3.so), it renders every scene with that module and with this build's in
// turn and also prints the medians of the paired ratios, base over ours, of the wall time and of
// the processor time the render took: on a machine shared with other work, the processor time of
// two renders made side by side is the figure that holds. Pin it to the cores it may use, e.g.
//   taskset -c 0-3 bench_render 9 16 /tmp/base/libkestrava_kernels_v3.so
#include "../Load.h"
#include "../Median.h"
#include "renderer/Renderer.h"

#include <ctime>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace kestrava;

namespace {

constexpr int kWidth = 400, kHeight = 300;

struct Figures {
    std::vector<double> samplesPerSecond, raysPerSecond, seconds, cpuSeconds;
};

// Processor time of all the process's threads so far.
double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// One timed render of `spp` samples, its figures appended to `f`.
void measure(Renderer& r, uint32_t spp, Figures& f) {
    r.resetKernelRayCount();
    const double cpuBefore = processCpuSeconds();
    const Renderer::Timing t = r.renderBlocking(spp);
    f.cpuSeconds.push_back(processCpuSeconds() - cpuBefore);
    const std::optional<uint64_t> rays = r.kernelRayCount();
    f.samplesPerSecond.push_back(double(kWidth) * kHeight * spp / t.wall);
    f.raysPerSecond.push_back(rays ? double(*rays) / t.wall : 0);
    f.seconds.push_back(t.wall);
}

void print(const std::string& name, const Figures& f) {
    std::printf("%-40s %14.4g %14.4g %10.3f %10.3f\n", name.c_str(), median(f.samplesPerSecond),
                median(f.raysPerSecond), median(f.seconds), median(f.cpuSeconds));
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const uint32_t spp = argc > 2 ? uint32_t(std::max(1, std::atoi(argv[2]))) : 16;
    const std::string baseModule = argc > 3 ? argv[3] : "";
    const std::vector<std::string> scenes = {
        KESTRAVA_SOURCE_DIR "/examples/GlamVelvetSofa.glb",
        KESTRAVA_ASSETS_DIR "/models/WaterBottle-Draco-WebP.glb",
        KESTRAVA_ASSETS_DIR "/models/MetalRoughSpheresNoTextures.glb",
        KESTRAVA_ASSETS_DIR "/models/TransmissionTest.glb",
    };

    std::printf("%dx%d, %u spp, 8 bounces, venice_sunset_1k, median of %d renders; load %s\n", kWidth, kHeight, spp,
                runs, loadAverage().c_str());
    std::printf("%-40s %14s %14s %10s %10s\n", "scene", "samples/s", "rays/s", "s/frame", "cpu s");
    for (const std::string& glb : scenes) {
        Settings s;
        s.glb = glb;
        s.hdr = KESTRAVA_SOURCE_DIR "/resources/skies/venice_sunset_1k.hdr";
        s.width = kWidth;
        s.height = kHeight;
        Renderer ours(s);
        ours.renderBlocking(1); // warm caches and the worker pool
        std::optional<Renderer> base;
        if (!baseModule.empty()) {
            base.emplace(s, baseModule);
            base->renderBlocking(1);
        }
        Figures oursFigures, baseFigures;
        std::vector<double> wallRatios, cpuRatios;
        for (int i = 0; i < runs; ++i) {
            // Each goes first every other time, so neither always finds the caches the other left.
            if (base && i % 2 == 0) measure(*base, spp, baseFigures);
            measure(ours, spp, oursFigures);
            if (base && i % 2 == 1) measure(*base, spp, baseFigures);
            if (!base) continue;
            wallRatios.push_back(baseFigures.seconds.back() / oursFigures.seconds.back());
            cpuRatios.push_back(baseFigures.cpuSeconds.back() / oursFigures.cpuSeconds.back());
        }
        const std::string name = glb.substr(glb.find_last_of('/') + 1);
        if (base) {
            print(name + " (base)", baseFigures);
            print(name, oursFigures);
            std::printf("%-40s base / ours: wall %.3f, cpu %.3f\n", "", median(wallRatios), median(cpuRatios));
        } else {
            print(name, oursFigures);
        }
        std::fflush(stdout);
    }
    std::printf("load after: %s\n", loadAverage().c_str());
    return 0;
}
