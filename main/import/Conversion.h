// From a reader's model to GLB bytes: collect the meshes with their world transforms, flatten
// each triangle submesh into a part, resolve materials and textures, guess the unit and the up
// axis, and write the file.
#pragma once

#include "SourceModel.h"
#include "import/ModelImport.h"
#include "modelreading/Budgets.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrava::importing {

using ModelImport::Converted;

// `fileName` is the source's last path component; `usdFamily` picks the unit rule, which applies
// only when the model states no unit. The note holds the unit guess and the reader's notes.
// Throws LibraryError: "<file> has no meshes.", "<file> has no triangles.", a model whose
// flattened triangles or vertices pass the budgets, or one with coordinates that are not finite.
Converted convert(const SourceModel& model, const std::string& fileName, bool usdFamily,
                  const Budgets& budgets = {});

struct UnitGuess {
    float scale = 1;
    std::optional<std::string> note;
};
// The unit rule on its own: `size` is the largest extent before scaling.
UnitGuess guessUnit(float size, const std::string& fileName, bool usdFamily);

} // namespace kestrava::importing
