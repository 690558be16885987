// The program's folder in the user's cache location ("app.kestrava.studio"), where converted
// models, primitives and downloaded files are kept for good.
#pragma once

#include <filesystem>

namespace kestrava {

// Throws FileError when the system names no cache location.
std::filesystem::path cachesFolder();

} // namespace kestrava
