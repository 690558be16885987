// The import writer: every triangle submesh of a converted model as one primitive of a single
// mesh under one node "Model", with the imported materials and PNG images held in the BIN chunk.
#pragma once

#include "kestrava/Math.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrava::ModelImport {

struct Part {
    std::vector<float> positions, normals, uvs; // flat: 3, 3 and 2 per vertex
    std::vector<uint32_t> indices;
    int material = 0;
};

struct Mat {
    std::string name;
    float4 color{0.8f, 0.8f, 0.8f, 1}; // linear RGBA
    float roughness = 0.6f;
    float metallic = 0;
    std::optional<int> colorImage, normalImage;
};

struct Image {
    std::vector<uint8_t> bytes;
    std::string mimeType;
};

// Throws LibraryError when the file would pass the container's 32-bit lengths.
std::vector<uint8_t> writeGLB(const std::vector<Part>& parts, const std::vector<Mat>& materials,
                              const std::vector<Image>& images);

} // namespace kestrava::ModelImport
