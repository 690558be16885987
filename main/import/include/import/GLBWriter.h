// Binary glTF 2.0 files for the built-in shapes and stages: one node and one mesh per part, one
// fixed material, core glTF only (triangle lists, float attributes, 32-bit indices, one buffer in
// the BIN chunk), so the GLB loader reads them as ordinary products.
#pragma once

#include "import/MeshPart.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kestrava {

struct GLBWriter {
    // `primitive` is the grey look of the shapes, `stage` the double-sided matte of the stages.
    enum class Look { primitive, stage };

    std::vector<MeshPart> parts;
    Look material = Look::primitive;

    // The file's bytes. Throws LibraryError when the file would pass the container's 32-bit lengths.
    std::vector<uint8_t> data() const;
};

// The GLB container: the 12-byte header, the JSON chunk padded with spaces and, when `bin` is
// given, the BIN chunk padded with zero bytes; every length a multiple of 4. Files that hold no
// geometry (the configurator's empty base model) leave the BIN chunk out.
// Throws LibraryError past the container's 32-bit lengths.
std::vector<uint8_t> glbContainer(std::string_view json, std::optional<std::span<const uint8_t>> bin);

} // namespace kestrava
