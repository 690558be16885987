#include "output/LightLayers.h"

#include "kestrava/core/AtomicFile.h"
#include "kestrava/core/FileError.h"
#include "output/OutputNames.h"
#include "renderer/FinalRender.h"
#include "renderer/RenderError.h"
#include "renderer/Renderer.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfStdIO.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace kestrava::LightLayers {

namespace fs = std::filesystem;

std::vector<Layer> layers(float sunIntensity, float skyIntensity, size_t lightCount,
                          const std::vector<std::string>& names) {
    std::vector<std::string> layerNames;
    std::vector<LightGroup> groups;
    if (sunIntensity > 0) {
        layerNames.push_back("Sun");
        groups.push_back({LightGroup::Source::sun, 0, false});
    }
    if (skyIntensity > 0) {
        layerNames.push_back("Sky");
        groups.push_back({LightGroup::Source::sky, 0, true});
    }
    for (size_t i = 0; i < lightCount; ++i) {
        layerNames.push_back(i < names.size() ? names[i] : "Light " + std::to_string(i + 1));
        groups.push_back({LightGroup::Source::light, int(i), false});
    }
    // Light surfaces give off themselves belongs to no source: without a sky layer to carry it,
    // the first layer does, so that the layers still add up to the render.
    if (!groups.empty() && skyIntensity <= 0) groups.front().ownLight = true;

    const std::vector<std::string> unique = uniqueNames(layerNames);
    std::vector<Layer> out;
    for (size_t i = 0; i < groups.size(); ++i) out.push_back({unique[i], groups[i]});
    return out;
}

void writeEXR(const fs::path& path, std::span<const float> rgba, int width, int height) {
    const std::string name = path.filename().string();
    if (width <= 0 || height <= 0 || rgba.size() < size_t(width) * size_t(height) * 4)
        throw RenderError("could not write " + name + ": the image is empty");
    std::string bytes;
    try {
        Imf::Header header(width, height);
        for (const char* channel : {"R", "G", "B", "A"}) header.channels().insert(channel, Imf::Channel(Imf::FLOAT));
        Imf::addChromaticities(header, Imf::Chromaticities()); // Rec. 709 primaries, D65: linear sRGB
        Imf::FrameBuffer frame;
        char* base = reinterpret_cast<char*>(const_cast<float*>(rgba.data()));
        const size_t xStride = 4 * sizeof(float), yStride = xStride * size_t(width);
        const char* channels[] = {"R", "G", "B", "A"};
        for (size_t c = 0; c < 4; ++c)
            frame.insert(channels[c], Imf::Slice(Imf::FLOAT, base + c * sizeof(float), xStride, yStride));
        Imf::StdOSStream stream;
        Imf::OutputFile file(stream, header);
        file.setFrameBuffer(frame);
        file.writePixels(height);
        bytes = stream.str();
    } catch (const std::exception& e) {
        throw RenderError("could not write " + name + ": " + e.what());
    }
    try {
        writeFileAtomically(path, bytes);
    } catch (const FileError& e) {
        throw RenderError("could not write " + name + (e.error() ? ": " + std::string(std::strerror(e.error())) : ""));
    }
}

namespace {

// Gives the renderer every source's light back, however the layers end.
struct AllLightsAgain {
    Renderer& renderer;
    ~AllLightsAgain() { renderer.setLightGroup(std::nullopt); }
};

} // namespace

void write(FinalRender& finalRender, Renderer& renderer, uint32_t samples, const fs::path& beside,
           const std::vector<std::string>& names, std::span<const float> image,
           const std::function<void(double)>& within) {
    const Settings& settings = renderer.settings();
    const std::vector<Layer> list =
        layers(settings.sunIntensity, settings.envIntensity, settings.rig.lights.size(), names);
    if (list.empty()) return;
    const int width = renderer.width(), height = renderer.height();
    const size_t pixels = size_t(width) * size_t(height);
    if (image.size() < pixels * 4) throw RenderError("the light layers need the render's image");

    // Each layer's colour, denoised like the render (as traced when denoising fails).
    std::vector<std::vector<float>> parts;
    {
        AllLightsAgain restore{renderer};
        FinalRenderRequest request;
        request.samples = samples;
        for (const Layer& layer : list) {
            if (within)
                request.progress = [&, passed = parts.size()](uint32_t done, uint32_t total) {
                    within((double(passed) + double(done) / total) / double(list.size()));
                };
            renderer.setLightGroup(layer.group);
            std::optional<FinalPicture> picture = finalRender.renderLinear(request);
            if (!picture) throw RenderError("the light layers were not rendered");
            parts.push_back(std::move(picture->linear));
        }
    }

    // Share the render's colour out in proportion to the layers, so that they add up to it.
    std::vector<double> sums(pixels * 4, 0.0);
    for (const std::vector<float>& part : parts)
        for (size_t k = 0; k < pixels * 4; ++k) sums[k] += std::max(part[k], 0.0f);
    const std::string base = beside.stem().string();
    std::vector<float> layer(pixels * 4);
    for (size_t i = 0; i < parts.size(); ++i) {
        for (size_t k = 0; k < pixels * 4; ++k) {
            if (k % 4 == 3) {
                layer[k] = image[k]; // coverage, the same in every layer
                continue;
            }
            const double weight = sums[k] > 1e-30 ? std::max(parts[i][k], 0.0f) / sums[k] : 1.0 / double(parts.size());
            layer[k] = float(double(image[k]) * weight * settings.exposure);
        }
        writeEXR(beside.parent_path() / (outputName({base, "Light", list[i].name}) + ".exr"), layer, width, height);
    }
}

} // namespace kestrava::LightLayers
