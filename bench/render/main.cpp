// Path-tracing throughput on the sample scenes at fixed settings: medians of samples per second
// and rays per second over several renders of each scene.
#include "../Median.h"
#include "renderer/Renderer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace kestrava;

namespace {} // namespace

int main(int argc, char** argv) {
    // bench_render [runs] [spp]
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const uint32_t spp = argc > 2 ? uint32_t(std::max(1, std::atoi(argv[2]))) : 16;
    const int width = 400, height = 300;
    const std::vector<std::string> scenes = {
        KESTRAVA_SOURCE_DIR "/examples/GlamVelvetSofa.glb",
        KESTRAVA_ASSETS_DIR "/models/WaterBottle-Draco-WebP.glb",
        KESTRAVA_ASSETS_DIR "/models/MetalRoughSpheresNoTextures.glb",
        KESTRAVA_ASSETS_DIR "/models/TransmissionTest.glb",
    };

    std::printf("%dx%d, %u spp, 8 bounces, venice_sunset_1k, median of %d renders\n", width, height, spp, runs);
    std::printf("%-32s %14s %14s %10s\n", "scene", "samples/s", "rays/s", "s/frame");
    for (const std::string& glb : scenes) {
        Settings s;
        s.glb = glb;
        s.hdr = KESTRAVA_SOURCE_DIR "/resources/skies/venice_sunset_1k.hdr";
        s.width = width;
        s.height = height;
        Renderer r(s);
        r.renderBlocking(1); // warm caches and the worker pool
        std::vector<double> samplesPerSecond, raysPerSecond, seconds;
        for (int i = 0; i < runs; ++i) {
            r.resetKernelRayCount();
            const Renderer::Timing t = r.renderBlocking(spp);
            const std::optional<uint64_t> rays = r.kernelRayCount();
            samplesPerSecond.push_back(double(width) * height * spp / t.wall);
            raysPerSecond.push_back(rays ? double(*rays) / t.wall : 0);
            seconds.push_back(t.wall);
        }
        const std::string name = glb.substr(glb.find_last_of('/') + 1);
        std::printf("%-32s %14.4g %14.4g %10.3f\n", name.c_str(), median(samplesPerSecond), median(raysPerSecond),
                    median(seconds));
        std::fflush(stdout);
    }
    return 0;
}
