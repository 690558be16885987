// Equirectangular Radiance (.hdr) skies read into linear floats.
#pragma once

#include "modelreading/Budgets.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace kestrava {

struct HDRImage {
    int width = 0;
    int height = 0;
    // Four floats per texel (R, G, B, 1), rows top to bottom: row 0 is the zenith side.
    std::vector<float> rgba;
};

// Reads and decodes a sky file. A file that cannot be read (or is not a regular file, or is past
// the file budget) throws FileError; anything that is not a readable top-down, left-right RGBE
// picture, or a sky of more pixels than the budget, throws GLBError.
HDRImage loadHDR(const std::filesystem::path& url, const Budgets& budgets = {});

// Reads only the header of a sky file: the checks of loadHDR that need no pixel (a regular file
// within the file budget, a Radiance header, a size within the pixel budget that the file's
// length can hold), quick enough for the main thread. Throws as loadHDR does.
void checkHDRFile(const std::filesystem::path& url, const Budgets& budgets = {});

// The same decoding for bytes already in memory; the pixel budget is checked before any pixel
// memory is taken.
HDRImage decodeHDR(std::span<const uint8_t> bytes, uint64_t maxPixels = Budgets().skyPixels);

} // namespace kestrava
