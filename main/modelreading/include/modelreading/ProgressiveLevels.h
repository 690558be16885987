// The files a GLB's progressive levels need beside it, for whoever fetches a model with them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kestrava {

// The first level's file of each progressive mesh, then of each progressive texture, each name
// once, in order of first appearance. Names are bare file names (never "/" or ".."). Throws what
// opening the GLB throws (FileError, GLBError, the JSON parser's errors).
std::vector<std::string> firstProgressiveLevels(const std::filesystem::path& glb);

} // namespace kestrava
