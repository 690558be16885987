// ptrender: renders GLB products under a sky into a denoised, tonemapped PNG.
#include "Options.h"

#include "image/PNGEncode.h"
#include "kestrava/core/AtomicFile.h"
#include "kestrava/core/FileError.h"
#include "kestrava/core/ResourceFolders.h"
#include "renderer/FinalRender.h"
#include "renderer/Renderer.h"

#include <tbb/global_control.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <sys/resource.h>

using namespace kestrava;

namespace {

Settings makeSettings(const RenderOptions& o) {
    Settings s;
    if (o.glbs.size() == 1) {
        s.glb = o.glbs.front();
    } else {
        for (const std::string& glb : o.glbs) s.objects.push_back(SceneObject{glb, std::nullopt, float4x4(), {}, {}});
    }
    s.hdr = o.sky;
    s.width = o.width;
    s.height = o.height;
    s.bounces = o.bounces;
    s.exposure = o.exposure;
    s.samplingSeed = o.seed;
    s.solidTransmission = o.solidTransmission;
    s.sharpCaustics = o.sharpCaustics;
    applyBackdrop(s, o.backdrop);
    return s;
}

void writeWhole(const std::string& path, const std::string& header, const void* data, size_t bytes) {
    AtomicFile file(path);
    file.write(header);
    file.write(data, bytes);
    file.commit();
}

// Processor time of all the process's threads so far: on a busy machine it counts the work done,
// where the wall clock also counts waiting for a core.
double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// The raw linear colour (before exposure and tone curve) as a little-endian PFM, bottom row first.
void writeLinearPFM(const std::string& path, const FinalPicture& picture) {
    const size_t w = size_t(picture.width), h = size_t(picture.height);
    std::vector<float> rgb(w * h * 3);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            for (size_t c = 0; c < 3; ++c) rgb[((h - 1 - y) * w + x) * 3 + c] = picture.linear[(y * w + x) * 4 + c];
    writeWhole(path, "PF\n" + std::to_string(w) + " " + std::to_string(h) + "\n-1.0\n", rgb.data(),
               rgb.size() * sizeof(float));
}

// 255 where the centre of a pixel sees a product surface first, 0 where it sees the floor or the
// sky; a binary PGM with the top row first.
void writeProductMask(const std::string& path, Renderer& renderer) {
    const std::vector<float> passes = renderer.renderUVPass();
    const size_t n = size_t(renderer.width()) * size_t(renderer.height());
    const std::optional<int> floor = renderer.builtInFloorMaterial();
    std::vector<uint8_t> mask(n);
    for (size_t p = 0; p < n; ++p) {
        const float material = passes[p * 4 + 2], coverage = passes[p * 4 + 3];
        mask[p] = coverage > 0 && !(floor && material == float(*floor)) ? 255 : 0;
    }
    writeWhole(path, "P5\n" + std::to_string(renderer.width()) + " " + std::to_string(renderer.height()) + "\n255\n",
               mask.data(), mask.size());
}

} // namespace

int main(int argc, char** argv) {
    RenderOptions options;
    try {
        const std::string sky = (resources::dataFolder() / "skies" / "venice_sunset_1k.hdr").string();
        options = parseOptions({argv + 1, argv + argc}, sky);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "ptrender: %s\n%s", e.what(), kUsage);
        return 2;
    }

    // An interrupted render leaves no half-written picture or temporary file behind.
    removeTemporaryFilesOnSignal();
    std::unique_ptr<tbb::global_control> threads;
    if (options.threads > 0)
        threads = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, options.threads);
    try {
        // Check the target before spending the render on it: its folder must take a new file.
        if (std::filesystem::is_directory(options.out)) throw FileError(options.out + " is a folder", EISDIR);
        AtomicFile out(options.out);

        const auto start = std::chrono::steady_clock::now();
        Renderer renderer(makeSettings(options));
        const auto built = std::chrono::steady_clock::now();
        renderer.resetKernelRayCount();
        FinalRender job(renderer);
        FinalRenderRequest request;
        request.samples = options.spp;
        request.backdrop = options.backdrop;
        request.denoise = options.denoise;
        const double cpuBefore = processCpuSeconds();
        const std::optional<FinalPicture> picture = job.render(request);
        const double renderCpu = processCpuSeconds() - cpuBefore;
        const std::optional<uint64_t> rays = renderer.kernelRayCount();
        if (options.denoise && !picture->denoised)
            std::fprintf(stderr, "ptrender: denoising failed, writing the raw image\n");
        out.write(encodePNG(picture->rgba, picture->width, picture->height, picture->alpha));
        out.commit();
        if (!options.linearOut.empty()) writeLinearPFM(options.linearOut, *picture);
        if (!options.maskOut.empty()) writeProductMask(options.maskOut, renderer);
        const auto end = std::chrono::steady_clock::now();

        const double total = std::chrono::duration<double>(end - start).count();
        const double setup = std::chrono::duration<double>(built - start).count();
        std::printf("%s\n", options.out.c_str());
        std::printf("%dx%d, %u samples, %u bounces: %.2f s (scene %.2f s, trace %.4f s, denoise %.2f s)\n"
                    "render cpu %.4f s\n",
                    renderer.width(), renderer.height(), options.spp, options.bounces, total, setup,
                    picture->traceSeconds, picture->denoiseSeconds, renderCpu);
        if (options.bench && picture->traceSeconds > 0) {
            const double pixelSamples = double(renderer.width()) * renderer.height() * options.spp;
            std::printf("samples/s: %.4g (%.3f spp/s)\n", pixelSamples / picture->traceSeconds,
                        options.spp / picture->traceSeconds);
            if (rays)
                std::printf("rays/s: %.4g (%.2f rays per sample)\n", *rays / picture->traceSeconds,
                            *rays / pixelSamples);
        }
        return 0;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "ptrender: the computer ran out of memory while rendering\n");
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ptrender: %s\n", e.what());
        return 1;
    }
}
