// A finished still on a renderer: the image, with its ID masks and light layers when asked. Plain
// C++: final-render jobs run it on their own thread.
#pragma once

#include "output/JobOutcome.h"
#include "renderer/Backdrop.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrava {

class FinalRender;
class Renderer;

struct StillImage {
    uint32_t samples = 256;
    Backdrop backdrop = Backdrop::sky; // how the renderer is set up: shadow denoising, white or alpha
    bool idMasks = false;
    bool lightLayers = false;
    std::vector<std::string> productNames; // in the renderer's object order, for the mask legend
    std::vector<std::string> lightNames;   // in the renderer's light order, for the layer files
};

// Renders the renderer's camera and writes `file` as PNG (straight alpha for the transparent
// backdrop, laid over white for the white one), then the ID masks and the light layers beside it
// when asked; `within` hears how much of that is done (0 … 1) as the samples come in. Everything
// is rendered before the first file is written: once `cancelled` answers true while samples are
// traced, of the image or of a light layer, nothing is written and nothing comes back. Returns
// what making the image itself took. Throws RenderError, DenoiseError or FileError; what was
// written before a failure stays.
std::optional<ImageTiming> renderStillImage(FinalRender& finalRender, Renderer& renderer, const StillImage& image,
                                            const std::filesystem::path& file,
                                            const std::function<void(double)>& within = {},
                                            const std::function<bool()>& cancelled = {});

} // namespace kestrava
