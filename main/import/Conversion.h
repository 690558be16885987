// From a reader's model to GLB bytes: collect the meshes with their world transforms, flatten
// each triangle submesh into a part, resolve materials and textures, guess the unit and the up
// axis, and write the file.
#pragma once

#include "SourceModel.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrava::importing {

struct Converted {
    std::vector<uint8_t> glb;
    std::optional<std::string> note;
};

// `fileName` is the source's last path component; `usdFamily` picks the unit rule.
// Throws LibraryError: "<file> has no meshes.", "<file> has no triangles.", or a refusal of
// coordinates that are not finite numbers.
Converted convert(const SourceModel& model, const std::string& fileName, bool usdFamily);

struct UnitGuess {
    float scale = 1;
    std::optional<std::string> note;
};
// The unit rule on its own: `size` is the largest extent before scaling.
UnitGuess guessUnit(float size, const std::string& fileName, bool usdFamily);

} // namespace kestrava::importing
