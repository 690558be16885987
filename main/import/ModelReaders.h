// The model readers behind the conversion. Each throws LibraryError with a message for the user
// when the file is damaged or uses what it cannot read, or FileError when it cannot be read.
#pragma once

#include "SourceModel.h"

#include <cstdint>
#include <filesystem>
#include <span>

namespace kestrava::importing {

// The largest model file read whole into memory.
inline constexpr uint64_t kMaxModelBytes = uint64_t(2) << 30;

// OBJ (with its material library and textures), STL and PLY, through assimp.
SourceModel readWithAssimp(const std::filesystem::path& path);

// Refuses a PLY file whose header promises more elements than its bytes can hold.
void checkPLYCounts(std::span<const uint8_t> bytes, const std::string& fileName);

// USD, USDA, USDC and USDZ through our own reader.
SourceModel readUSDFile(const std::filesystem::path& path);

// True for a file that came from outside: one the program downloaded (it lies in the program's
// cache folder) or one a web browser saved (it carries the "user.xdg.origin.url" attribute).
// What such a file refers to is kept to its own folder.
bool isDownloaded(const std::filesystem::path& path);

} // namespace kestrava::importing
