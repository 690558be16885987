#include "output/StillRendering.h"

#include "output/IDMasks.h"
#include "output/LightLayers.h"
#include "renderer/FinalRender.h"
#include "renderer/RenderError.h"
#include "renderer/Renderer.h"

#include <chrono>

namespace kestrava {

ImageTiming renderStillImage(FinalRender& finalRender, Renderer& renderer, const StillImage& image,
                             const std::filesystem::path& file, const std::function<void(double)>& within) {
    // With light layers the image is made once more per layer: each pass is a share of the whole.
    const Settings& s = renderer.settings();
    const size_t layers = image.lightLayers ? LightLayers::layers(s.sunIntensity, s.envIntensity,
                                                                  s.rig.lights.size(), image.lightNames)
                                                  .size()
                                            : 0;
    const double passes = double(layers) + 1;
    FinalRenderRequest request;
    request.samples = image.samples;
    request.backdrop = image.backdrop;
    if (within) request.progress = [&](uint32_t done, uint32_t total) { within(double(done) / total / passes); };
    const auto start = std::chrono::steady_clock::now();
    const std::optional<FinalPicture> picture = finalRender.render(request);
    if (!picture) throw RenderError("the render stopped"); // only a cancel callback stops it, and none is set
    writePicture(*picture, file.string());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double pixels = double(picture->width) * picture->height;
    const ImageTiming timing{double(image.samples) * pixels, picture->traceSeconds, pixels,
                             seconds - picture->traceSeconds};
    if (image.idMasks) IDMasks::write(renderer, file, image.productNames);
    if (image.lightLayers)
        LightLayers::write(finalRender, renderer, image.samples, file, image.lightNames, picture->linear,
                           [&](double share) {
                               if (within) within((1 + share * double(layers)) / passes);
                           });
    return timing;
}

} // namespace kestrava
