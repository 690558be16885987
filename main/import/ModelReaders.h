// The model readers behind the conversion. Each throws LibraryError with a message for the user
// when the file is damaged or uses what it cannot read, or FileError when it cannot be read.
#pragma once

#include "SourceModel.h"

#include "kestrava/Math.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace kestrava::importing {

// The largest model file read whole into memory.
inline constexpr uint64_t kMaxModelBytes = uint64_t(2) << 30;

// Throws LibraryError("The import was cancelled.") once `cancelled` (when given) is set.
void checkCancelled(const std::atomic<bool>* cancelled);

// OBJ (with its material library and textures), STL and PLY, through assimp. A file that makes
// more than `maxTriangles` triangles is refused before assimp reads it.
SourceModel readWithAssimp(const std::filesystem::path& path, uint64_t maxTriangles,
                           const std::atomic<bool>* cancelled = nullptr);

// One normal per vertex of a triangle mesh: the directions of the faces that meet at the
// vertex's position (bit for bit) and lie within the crease of its own face (their cosine at
// least `creaseCos`), summed and made unit length; zero where no face has a direction.
std::vector<float3> smoothNormals(std::span<const float3> positions, std::span<const uint32_t> triangles,
                                  float creaseCos, const std::atomic<bool>* cancelled = nullptr);

// Refuses a PLY file whose header promises more elements than its bytes can hold; gives the
// triangles its faces make.
uint64_t checkPLYCounts(std::span<const uint8_t> bytes, const std::string& fileName);

// USD, USDA, USDC and USDZ through our own reader. What a `downloaded` file (isDownloaded) refers
// to is kept to its own folder.
SourceModel readUSDFile(const std::filesystem::path& path, bool downloaded);

// True for a file that came from outside: one the program downloaded (it lies in the program's
// cache folder) or one a web browser saved (it carries the "user.xdg.origin.url" attribute).
bool isDownloaded(const std::filesystem::path& path);

} // namespace kestrava::importing
