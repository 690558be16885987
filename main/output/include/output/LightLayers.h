// Light layers: one linear EXR per light source (the sun, the sky, each added light) beside a
// finished still, adding up to it, so the lights can be rebalanced in a compositing program.
// Each layer is a full render of the same view that keeps one source's light, with every path
// sampled as in the render itself; the denoised layers are then shared out so that, pixel by
// pixel, they add up to the render's own colour.
#pragma once

#include "renderer/LightGroup.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrava {

class FinalRender;
class Renderer;

namespace LightLayers {

struct Layer {
    std::string name; // unique among the layers, safe in a file name
    LightGroup group;
};

// The layers of a render, in order: "Sun" when the sun's strength is above 0, "Sky" when the sky's
// is, then one per added light, named by `names` (or "Light <i + 1>" past its end). The light
// surfaces give off themselves goes with the Sky layer, or with the first layer without one.
std::vector<Layer> layers(float sunIntensity, float skyIntensity, size_t lightCount,
                          const std::vector<std::string>& names);

// Every layer's colour, rendered at `samples` samples each through the final render that has just
// made the render on `renderer` (its size, camera and look), denoised like the render (as traced
// when denoising fails). The renderer keeps every source's light again on return. `within` hears
// how much of the layers' rendering is done (0 … 1) as it goes; once `cancelled` answers true
// while samples are traced the rendering stops and nothing comes back. Throws RenderError.
struct Rendered {
    std::vector<Layer> layers;
    std::vector<std::vector<float>> colours; // one RGBA float image per layer
    int width = 0, height = 0;
    float exposure = 1;
};
std::optional<Rendered> render(FinalRender& finalRender, Renderer& renderer, uint32_t samples,
                               const std::vector<std::string>& names, const std::function<void(double)>& within = {},
                               const std::function<bool()>& cancelled = {});

// Writes "<base> – Light – <layer>.exr" for every rendered layer beside the render `beside`.
// `image` is the render's linear colour as written (RGBA floats, the denoised colour when it was
// denoised): the layers are shared out to add up to it, times the exposure. Every file is written
// under a temporary name and renamed; files of earlier layers stay after a failure. Throws
// RenderError.
void write(const Rendered& layers, const std::filesystem::path& beside, std::span<const float> image);

// Writes width × height RGBA floats (rows from the top) as a linear EXR with 32-bit float
// channels. Throws RenderError "could not write <file name>: …".
void writeEXR(const std::filesystem::path& path, std::span<const float> rgba, int width, int height);

} // namespace LightLayers
} // namespace kestrava
