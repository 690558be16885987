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

std::optional<Rendered> render(FinalRender& finalRender, Renderer& renderer, uint32_t samples,
                               const std::vector<std::string>& names, const std::function<void(double)>& within,
                               const std::function<bool()>& cancelled) {
    const Settings& settings = renderer.settings();
    Rendered out;
    out.layers = layers(settings.sunIntensity, settings.envIntensity, settings.rig.lights.size(), names);
    out.width = renderer.width();
    out.height = renderer.height();
    out.exposure = settings.exposure;
    AllLightsAgain restore{renderer};
    FinalRenderRequest request;
    request.samples = samples;
    request.cancelled = cancelled;
    for (const Layer& layer : out.layers) {
        if (within)
            request.progress = [&, passed = out.colours.size()](double done, uint32_t total) {
                within((double(passed) + done / total) / double(out.layers.size()));
            };
        renderer.setLightGroup(layer.group);
        std::optional<FinalPicture> picture = finalRender.renderLinear(request);
        if (!picture) return std::nullopt;
        out.colours.push_back(std::move(picture->linear));
    }
    return out;
}

void write(const Rendered& layers, const fs::path& beside, std::span<const float> image) {
    if (layers.layers.empty()) return;
    const size_t pixels = size_t(layers.width) * size_t(layers.height);
    if (image.size() < pixels * 4) throw RenderError("the light layers need the render's image");

    // Share the render's colour out in proportion to the layers, so that they add up to it.
    const std::vector<std::vector<float>>& parts = layers.colours;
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
            layer[k] = float(double(image[k]) * weight * layers.exposure);
        }
        writeEXR(beside.parent_path() / (outputName({base, "Light", layers.layers[i].name}) + ".exr"), layer,
                 layers.width, layers.height);
    }
}

} // namespace kestrava::LightLayers
