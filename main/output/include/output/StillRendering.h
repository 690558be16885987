// Finished stills on a renderer: one image (with its ID masks and light layers when asked), and a
// batch of cameras on a renderer the job owns (a copy of the studio's scene). Plain C++: the
// studio model runs these on a background thread.
#pragma once

#include "output/JobOutcome.h"
#include "renderer/Backdrop.h"
#include "renderer/OrbitCamera.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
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
// when asked; `within` hears how much of that is done (0 … 1) as the samples come in. Returns
// what making the image itself took. Throws RenderError, DenoiseError or FileError; what was
// written before a failure stays.
ImageTiming renderStillImage(FinalRender& finalRender, Renderer& renderer, const StillImage& image,
                             const std::filesystem::path& file, const std::function<void(double)>& within = {});

struct StillCamera {
    std::string name; // part of the file name
    OrbitCamera camera;
};

struct DirectStills {
    std::vector<StillCamera> cameras;
    int width = 0, height = 0;
    StillImage image;
    std::filesystem::path folder;
    std::string sceneName;
};

// Every camera at the batch's size and 8 bounces, one image after another, each named
// "<scene> – <camera>.png"; stops before the next image once `cancelled` answers true, and at the
// first failure. `within` hears how far the image under way is.
JobOutcome renderDirectStills(Renderer& renderer, const DirectStills& batch, const JobHooks& hooks);

} // namespace kestrava
