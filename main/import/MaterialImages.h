// The PNG images a converted model's materials use, made from the reader's texture files: each
// image channel is a channel of a source texture times a scale plus a bias, or a constant. This
// is how a file's texture transforms (tinted or signed textures) and single-channel maps
// (roughness in green, metallic in blue, opacity in alpha) become the images glTF expects. Equal
// recipes give one image; a texture that cannot be read gives none and a note.
#pragma once

#include "ImportWriter.h"
#include "SourceModel.h"

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrava::importing {

struct ChannelRecipe {
    int texture = -1;   // into the model's textures; -1 for the constant
    int channel = 0;    // of the source texel: 0 to 3 for red, green, blue, alpha
    float scale = 1, bias = 0;
    float constant = 1; // 0 to 1
    bool sRGB = false;  // the source channel is sRGB-encoded: linearised before scale and bias
    auto operator<=>(const ChannelRecipe&) const = default;
};

struct ImageRecipe {
    std::array<ChannelRecipe, 4> channels; // red, green, blue, alpha
    bool sRGB = false;                      // red, green and blue are written sRGB-encoded
    auto operator<=>(const ImageRecipe&) const = default;
};

class MaterialImages {
public:
    MaterialImages(const SourceModel& model, const std::string& fileName, std::vector<std::string>& notes)
        : m_model(model), m_fileName(fileName), m_notes(notes) {}

    // The image's index, or none when no source texture could be read.
    std::optional<int> image(const ImageRecipe& recipe);
    // Whether every texel of an image has alpha 1.
    bool opaque(int image) const { return m_opaque.at(size_t(image)); }

    std::vector<ModelImport::Image> images;

private:
    struct Decoded;
    const Decoded* decoded(int texture);

    const SourceModel& m_model;
    const std::string& m_fileName;
    std::vector<std::string>& m_notes;
    std::map<ImageRecipe, std::optional<int>> m_byRecipe;
    std::map<int, std::shared_ptr<const Decoded>> m_decoded; // the last few, to bound memory
    std::vector<int> m_recent;
    std::vector<bool> m_opaque;
};

} // namespace kestrava::importing
