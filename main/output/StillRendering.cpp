#include "output/StillRendering.h"

#include "output/IDMasks.h"
#include "output/LightLayers.h"
#include "output/OutputNames.h"
#include "renderer/FinalRender.h"
#include "renderer/RenderError.h"
#include "renderer/Renderer.h"

namespace kestrava {

void renderStillImage(FinalRender& finalRender, Renderer& renderer, const StillImage& image,
                      const std::filesystem::path& file) {
    FinalRenderRequest request;
    request.samples = image.samples;
    request.backdrop = image.backdrop;
    const std::optional<FinalPicture> picture = finalRender.render(request);
    if (!picture) throw RenderError("the render stopped"); // only a cancel callback stops it, and none is set
    writePicture(*picture, file.string());
    if (image.idMasks) IDMasks::write(renderer, file, image.productNames);
    if (image.lightLayers)
        LightLayers::write(finalRender, renderer, image.samples, file, image.lightNames, picture->linear);
}

JobOutcome renderDirectStills(Renderer& renderer, const DirectStills& batch, const JobHooks& hooks) {
    const OrbitCamera camera = renderer.camera();
    const uint32_t bounces = renderer.settings().bounces;
    JobOutcome outcome;
    try {
        renderer.resize(batch.width, batch.height);
        renderer.settings().bounces = 8;
        FinalRender finalRender(renderer);
        for (size_t i = 0; i < batch.cameras.size(); ++i) {
            if (hooks.cancelled && hooks.cancelled()) {
                outcome.end = JobOutcome::End::cancelled;
                break;
            }
            renderer.camera() = batch.cameras[i].camera;
            const std::filesystem::path file =
                batch.folder / (outputName({batch.sceneName, batch.cameras[i].name}) + ".png");
            renderStillImage(finalRender, renderer, batch.image, file);
            outcome.outputs.push_back(file);
            if (hooks.progress) hooks.progress(int64_t(i) + 1);
        }
    } catch (const std::exception& e) {
        outcome.end = JobOutcome::End::failed;
        outcome.failure = e.what();
    }
    renderer.setLightGroup(std::nullopt);
    renderer.settings().bounces = bounces;
    renderer.camera() = camera;
    renderer.resize(batch.viewportPixels.first, batch.viewportPixels.second);
    return outcome;
}

} // namespace kestrava
