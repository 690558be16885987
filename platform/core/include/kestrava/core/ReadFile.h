// Reading whole files from outside: only regular files (a FIFO, a device or a folder is refused
// instead of hanging or growing without end), and never more than a stated budget.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace kestrava {

// The file's bytes. Throws FileError: with the system's reason when it cannot be opened or read,
// "<path> is not a regular file", or "<path> is larger than <N> MB" past `maxBytes`.
std::vector<uint8_t> readRegularFile(const std::filesystem::path& path, uint64_t maxBytes);

// The first `count` bytes of a regular file within the budget (fewer when the file is shorter)
// and the file's whole size, so that a header is checked without reading what follows. Throws as
// readRegularFile does.
struct FileStart {
    std::vector<uint8_t> bytes;
    uint64_t size = 0;
};
FileStart readRegularFileStart(const std::filesystem::path& path, uint64_t maxBytes, size_t count);

} // namespace kestrava
