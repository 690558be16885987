// Rewrites a PNG file laid over opaque white, without alpha: what the white backdrop shows.
#pragma once

#include <filesystem>

namespace kestrava {

// Replaces the file (through a temporary beside it) with the picture composited over white.
// Throws RenderError "could not read <file name>" or "could not write <path>: <reason>".
void flattenOverWhite(const std::filesystem::path& png);

} // namespace kestrava
