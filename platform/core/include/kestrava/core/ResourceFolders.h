// Where the program's own files lie. They are found from the running executable, so a build tree,
// an installed prefix and a moved copy of either behave alike:
//   <prefix>/bin/                      the programs (test programs: <prefix>/tests/)
//   <prefix>/lib/kestrava-studio/      the kernel modules, a bundled OpenImageDenoise
//   <prefix>/share/kestrava-studio/    skies/, images/, ai/ (the helper script and its requirements)
// Qt code turns a folder into text with QString::fromStdString(folder.string()).
#pragma once

#include <filesystem>

namespace kestrava::resources {

// The folder above the one that holds the running executable; "." when the executable cannot be
// found.
const std::filesystem::path& prefix();

// <prefix>/lib/kestrava-studio.
std::filesystem::path libraryFolder();

// <prefix>/share/kestrava-studio.
std::filesystem::path dataFolder();

} // namespace kestrava::resources
