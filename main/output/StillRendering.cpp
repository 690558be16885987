#include "output/StillRendering.h"

#include "output/IDMasks.h"
#include "output/LightLayers.h"
#include "renderer/FinalRender.h"
#include "renderer/Renderer.h"

#include <chrono>

namespace kestrava {

std::optional<ImageTiming> renderStillImage(FinalRender& finalRender, Renderer& renderer, const StillImage& image,
                                            const std::filesystem::path& file,
                                            const std::function<void(double)>& within,
                                            const std::function<bool()>& cancelled) {
    // With light layers the image is made once more per layer: each pass is a share of the whole.
    const Settings& s = renderer.settings();
    const size_t layerCount = image.lightLayers ? LightLayers::layers(s.sunIntensity, s.envIntensity,
                                                                      s.rig.lights.size(), image.lightNames)
                                                      .size()
                                                : 0;
    const double passes = double(layerCount) + 1;
    FinalRenderRequest request;
    request.samples = image.samples;
    request.backdrop = image.backdrop;
    request.cancelled = cancelled;
    if (within) request.progress = [&](double done, uint32_t total) { within(done / total / passes); };
    // What making the image takes: its rendering and the writing of its PNG, not its layers.
    double seconds = 0;
    const auto timed = [&seconds](const auto& work) {
        const auto start = std::chrono::steady_clock::now();
        work();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    std::optional<FinalPicture> picture;
    timed([&] { picture = finalRender.render(request); });
    if (!picture) return std::nullopt;
    // The layers take as long as the image once per light: a cancel meanwhile leaves no file of
    // this image either.
    std::optional<LightLayers::Rendered> layers;
    if (image.lightLayers) {
        layers = LightLayers::render(
            finalRender, renderer, image.samples, image.lightNames,
            [&](double share) {
                if (within) within((1 + share * double(layerCount)) / passes);
            },
            cancelled);
        if (!layers) return std::nullopt;
    }
    timed([&] { writePicture(*picture, file.string()); });
    const double pixels = double(picture->width) * picture->height;
    const ImageTiming timing{double(image.samples) * pixels, picture->traceSeconds, pixels,
                             seconds - picture->traceSeconds};
    if (image.idMasks) IDMasks::write(renderer, file, image.productNames);
    if (layers) LightLayers::write(*layers, file, picture->linear);
    return timing;
}

} // namespace kestrava
