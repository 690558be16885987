// Finished stills on a renderer: one image (with its ID masks and light layers when asked), and a
// batch of cameras on the renderer the live view shares, which gets its size, camera and bounces
// back at the end. Plain C++: the studio model runs these on a background thread.
#pragma once

#include "output/JobOutcome.h"
#include "renderer/Backdrop.h"
#include "renderer/OrbitCamera.h"

#include <cstdint>
#include <filesystem>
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
// when asked. Throws RenderError or FileError; what was written before a failure stays.
void renderStillImage(FinalRender& finalRender, Renderer& renderer, const StillImage& image,
                      const std::filesystem::path& file);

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
    std::pair<int, int> viewportPixels{1600, 1000}; // the size the renderer gets back
};

// Every camera at the batch's size and 8 bounces, one image after another, each named
// "<scene> – <camera>.png"; stops before the next image once `cancelled` answers true, and at the
// first failure. However it ends, the renderer gets back its camera, bounces and the live view's
// size, and every source's light.
JobOutcome renderDirectStills(Renderer& renderer, const DirectStills& batch, const JobHooks& hooks);

} // namespace kestrava
