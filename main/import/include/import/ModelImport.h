// OBJ, USD (usd, usda, usdc, usdz), STL and PLY files converted into GLB files that the renderer
// reads, kept in "imports" in the program's cache folder so a file is converted once. The studio
// installs these functions as its import hooks.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrava::ModelImport {

// The handled extensions, in the order the open panel offers them.
inline constexpr std::array<std::string_view, 7> extensions = {"obj", "usdz", "usd", "usda", "usdc", "stl", "ply"};

// True when the file's extension, lowercased, is one of `extensions`.
bool handles(const std::filesystem::path& url);

struct Result {
    std::filesystem::path glb;       // the converted file in the cache
    std::optional<std::string> note; // a sentence for the user (the unit guess), or none
};

struct Converted {
    std::vector<uint8_t> glb;
    std::optional<std::string> note;
};

// Reads and converts one file, bypassing the cache: the GLB bytes and the note. The file is read
// by a helper program with a limit of processor time and memory, never in this process. Throws as
// `glb`.
Converted convert(const std::filesystem::path& url, const std::atomic<bool>* cancelled = nullptr);

// The GLB for `url`, converted on first use of this (path, modification time, size) and reused
// afterwards. Slow on first use: call it off the main thread. Throws LibraryError with a message
// for the user ("This computer cannot read .fbx files.", "<file> needs no conversion: GLB files
// open as they are.", "<file> has no meshes.", "<file> has more than 20000000 triangles.",
// "Converting <file> took more than the 300 s of processor time a conversion may take.", …) or
// FileError. Once `cancelled` (when given) is set, the conversion ends at once with
// LibraryError("The import was cancelled.") and writes nothing.
Result glb(const std::filesystem::path& url, const std::atomic<bool>* cancelled = nullptr);

// The cache key of a source file ("<absolute path>|<modified>|<size>|v1") and the folder name it
// gives (the first 8 bytes of its SHA-256 digest as 16 lowercase hexadecimal digits).
std::string cacheKey(const std::filesystem::path& absolutePath, double modifiedSeconds, uint64_t size);
std::string cacheFolderName(const std::string& key);

} // namespace kestrava::ModelImport
