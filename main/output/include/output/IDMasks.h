// ID masks: two flat-colour images beside a finished still, one colouring every product and one
// every material, and a text legend that maps the colours back to names, for selecting in an image
// editor. Written from the renderer's one-sample UV pass: hard edges, no blending.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace kestrava {

class Renderer;

namespace IDMasks {

// The mask colour of index i (red, green, blue). Masks draw object o in colour o + 1 and material
// m in colour m + 1, so no index is drawn black.
std::array<uint8_t, 3> color(int64_t i);

// One product's range of global material indices.
struct MaterialRange {
    uint32_t start = 0, count = 0;
};

struct Images {
    std::vector<uint8_t> objects, materials; // width × height RGBA, opaque, rows from the top
    std::string legend;
};

// The masks and legend of one UV pass image (4 floats per pixel: u, v, material index, coverage).
// `renderFileName` is the render's file name with its extension.
Images make(std::span<const float> uvPass, int width, int height, std::span<const MaterialRange> objects,
            const std::vector<std::string>& materialNames, const std::vector<std::string>& productNames,
            const std::string& renderFileName);

// Writes "<base> – Objects.png", "<base> – Materials.png" and "<base> – Masks.txt" beside the
// render `beside`, from the renderer that has just made it (its size and camera). Each file is
// written under a temporary name and renamed; files written before a failure stay. Throws
// RenderError or FileError.
void write(Renderer& renderer, const std::filesystem::path& beside, const std::vector<std::string>& productNames);

} // namespace IDMasks
} // namespace kestrava
