// ptrender: renders GLB products under a sky into a denoised, tonemapped PNG.
#include "Options.h"

#include "kestrava/gpu/Texture.h"
#include "renderer/Denoiser.h"
#include "renderer/RenderError.h"
#include "renderer/Renderer.h"
#include "renderer/RendererPNG.h"
#include "renderer/RendererRayCount.h"

#include <chrono>
#include <cstdio>
#include <exception>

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
    if (o.backdrop != Backdrop::sky) {
        // White and transparent: no sky behind the products, the floor only catches shadows.
        s.background = rendererBackground(o.backdrop);
        s.floorCatcher = floorIsCatcher(o.backdrop);
    }
    return s;
}

// Lays straight-alpha pixels over white, as the white backdrop shows them.
void flattenOverWhite(std::vector<uint8_t>& rgba) {
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const unsigned a = rgba[i + 3];
        for (int c = 0; c < 3; ++c) rgba[i + c] = uint8_t((rgba[i + c] * a + 255 * (255 - a) + 127) / 255);
        rgba[i + 3] = 255;
    }
}

// The denoised colour as a texture for the tonemapping pass, or none when denoising failed:
// the picture then comes from the raw accumulation, never from an older result.
gpu::Texture denoised(Renderer& r, double& seconds) {
    try {
        OIDN oidn(r.width(), r.height());
        seconds = oidn.denoise(r.readFloats(r.accum()), r.readFloats(r.accumAlbedo()), r.readFloats(r.accumNormal()));
        gpu::Texture t = r.device().makeTexture(
            {gpu::PixelFormat::RGBA32Float, uint32_t(r.width()), uint32_t(r.height()), gpu::StorageMode::Shared});
        t.replaceRegion({0, 0}, {t.width(), t.height()}, oidn.result().data(), size_t(t.width()) * 16);
        return t;
    } catch (const DenoiseError& e) {
        std::fprintf(stderr, "ptrender: denoising failed, writing the raw image: %s\n", e.what());
        return {};
    }
}

} // namespace

int main(int argc, char** argv) {
    RenderOptions options;
    try {
        options = parseOptions({argv + 1, argv + argc}, KESTRAVA_SOURCE_DIR "/resources/skies/venice_sunset_1k.hdr");
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "ptrender: %s\n%s", e.what(), kUsage);
        return 2;
    }

    try {
        const auto start = std::chrono::steady_clock::now();
        Renderer renderer(makeSettings(options));
        const auto built = std::chrono::steady_clock::now();
        resetKernelRayCount(Renderer::defaultShaderSource());
        const Renderer::Timing timing = renderer.renderBlocking(options.spp);
        const std::optional<uint64_t> rays = kernelRayCount(Renderer::defaultShaderSource());

        double denoiseSeconds = 0;
        gpu::Texture source;
        if (options.denoise) source = denoised(renderer, denoiseSeconds);
        std::vector<uint8_t> pixels = renderer.tonemappedBytes(source ? &source : nullptr, nullptr, false);
        const bool alpha = options.backdrop == Backdrop::transparent;
        if (options.backdrop == Backdrop::white) flattenOverWhite(pixels);
        writePNG(pixels, renderer.width(), renderer.height(), alpha, options.out);
        const auto end = std::chrono::steady_clock::now();

        const double total = std::chrono::duration<double>(end - start).count();
        const double setup = std::chrono::duration<double>(built - start).count();
        std::printf("%s\n", options.out.c_str());
        std::printf("%dx%d, %u samples, %u bounces: %.2f s (scene %.2f s, trace %.2f s, denoise %.2f s)\n",
                    renderer.width(), renderer.height(), options.spp, options.bounces, total, setup, timing.wall,
                    denoiseSeconds);
        if (options.bench && timing.wall > 0) {
            const double pixelSamples = double(renderer.width()) * renderer.height() * options.spp;
            std::printf("samples/s: %.4g (%.3f spp/s)\n", pixelSamples / timing.wall, options.spp / timing.wall);
            if (rays) std::printf("rays/s: %.4g (%.2f rays per sample)\n", *rays / timing.wall, *rays / pixelSamples);
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ptrender: %s\n", e.what());
        return 1;
    }
}
