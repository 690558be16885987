// Equirectangular Radiance (.hdr) skies read from their files within a scene's budgets.
#pragma once

#include "image/HDRDecode.h"
#include "modelreading/Budgets.h"

#include <filesystem>

namespace kestrava {

// Reads and decodes a sky file. A file that cannot be read (or is not a regular file, or is past
// the file budget) throws FileError; anything that is not a readable top-down, left-right RGBE
// picture, or a sky of more pixels than the budget, throws ImageError.
HDRImage loadHDR(const std::filesystem::path& url, const Budgets& budgets = {});

// Reads only the header of a sky file: the checks of loadHDR that need no pixel (a regular file
// within the file budget, a Radiance header, a size within the pixel budget that the file's
// length can hold), quick enough for the main thread. Throws as loadHDR does.
void checkHDRFile(const std::filesystem::path& url, const Budgets& budgets = {});

} // namespace kestrava
