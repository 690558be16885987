#include "output/IDMasks.h"

#include "image/PNGEncode.h"
#include "kestrava/core/AtomicFile.h"
#include "output/OutputNames.h"
#include "renderer/Renderer.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <set>

namespace kestrava::IDMasks {

std::array<uint8_t, 3> color(int64_t i) {
    const double h = std::fmod(double(i) * 137.508, 360.0) / 60.0;
    const double v = i % 3 == 0 ? 0.95 : 0.8;
    const double s = i % 2 == 0 ? 0.75 : 0.55;
    const double c = v * s, m = v - c;
    const double x = c * (1 - std::fabs(h - 2 * std::trunc(h / 2) - 1));
    double r = c, g = 0, b = x;
    switch (int(std::trunc(h))) {
    case 0:
        r = c, g = x, b = 0;
        break;
    case 1:
        r = x, g = c, b = 0;
        break;
    case 2:
        r = 0, g = c, b = x;
        break;
    case 3:
        r = 0, g = x, b = c;
        break;
    case 4:
        r = x, g = 0, b = c;
        break;
    default:
        break;
    }
    return {uint8_t(std::trunc((m + r) * 255)), uint8_t(std::trunc((m + g) * 255)), uint8_t(std::trunc((m + b) * 255))};
}

namespace {

std::string hex(int64_t i) {
    const std::array<uint8_t, 3> c = color(i);
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", c[0], c[1], c[2]);
    return text;
}

void paint(std::vector<uint8_t>& mask, size_t pixel, int64_t index) {
    const std::array<uint8_t, 3> c = color(index);
    mask[pixel * 4 + 0] = c[0];
    mask[pixel * 4 + 1] = c[1];
    mask[pixel * 4 + 2] = c[2];
}

} // namespace

Images make(std::span<const float> uvPass, int width, int height, std::span<const MaterialRange> objects,
            const std::vector<std::string>& materialNames, const std::vector<std::string>& productNames,
            const std::string& renderFileName) {
    // Which object owns each global material index; a later object wins a shared index.
    std::map<int64_t, size_t> owner;
    for (size_t o = 0; o < objects.size(); ++o)
        for (uint32_t j = 0; j < objects[o].count; ++j) owner[int64_t(objects[o].start) + j] = o;

    const size_t n = size_t(width) * size_t(height);
    Images out;
    out.objects.assign(n * 4, 0);
    out.materials.assign(n * 4, 0);
    std::set<size_t> seenObjects;
    std::set<int64_t> seenMaterials;
    for (size_t k = 0; k < n && k * 4 + 3 < uvPass.size(); ++k) {
        out.objects[k * 4 + 3] = out.materials[k * 4 + 3] = 255;
        if (!(uvPass[k * 4 + 3] > 0.5f)) continue;
        const float material = uvPass[k * 4 + 2];
        if (!std::isfinite(material)) continue;
        const auto m = int64_t(std::trunc(material));
        const auto found = owner.find(m);
        if (found == owner.end()) continue;
        paint(out.objects, k, int64_t(found->second) + 1);
        paint(out.materials, k, m + 1);
        seenObjects.insert(found->second);
        seenMaterials.insert(m);
    }

    const std::string base = std::filesystem::path(renderFileName).stem().string();
    auto productLabel = [&](size_t o, bool numbered) {
        if (o < productNames.size()) return productNames[o];
        return numbered ? "Object " + std::to_string(o + 1) : std::string("Object");
    };
    std::vector<std::string> lines = {"ID masks for " + renderFileName, "",
                                      "Objects (" + outputName({base, "Objects.png"}) + "):"};
    for (size_t o : seenObjects) lines.push_back("  " + hex(int64_t(o) + 1) + "  " + productLabel(o, true));
    lines.push_back("");
    lines.push_back("Materials (" + outputName({base, "Materials.png"}) + "):");
    for (int64_t m : seenMaterials) {
        const size_t o = owner.at(m);
        std::string material = size_t(m) < materialNames.size() ? materialNames[size_t(m)] : std::string();
        if (material.empty()) material = "Material " + std::to_string(m - int64_t(objects[o].start) + 1);
        lines.push_back("  " + hex(m + 1) + "  " + productLabel(o, false) + " \u00B7 " + material);
    }
    lines.push_back("");
    lines.push_back("Black: the floor and the background.");
    for (size_t i = 0; i < lines.size(); ++i) out.legend += (i ? "\n" : "") + lines[i];
    return out;
}

void write(Renderer& renderer, const std::filesystem::path& beside, const std::vector<std::string>& productNames) {
    const int width = renderer.width(), height = renderer.height();
    const std::vector<float> uv = renderer.renderUVPass();
    std::vector<MaterialRange> ranges;
    for (const Renderer::ObjectGeometry& o : renderer.objects()) ranges.push_back({o.materialStart, o.materialCount});
    const Images images = make(std::span(uv).first(std::min(uv.size(), size_t(width) * size_t(height) * 4)), width,
                               height, ranges, renderer.materialNames(), productNames, beside.filename().string());

    const std::filesystem::path folder = beside.parent_path();
    const std::string base = beside.stem().string();
    writePNG(images.objects, width, height, false, (folder / (outputName({base, "Objects"}) + ".png")).string());
    writePNG(images.materials, width, height, false, (folder / (outputName({base, "Materials"}) + ".png")).string());
    writeFileAtomically(folder / (outputName({base, "Masks"}) + ".txt"), images.legend);
}

} // namespace kestrava::IDMasks
