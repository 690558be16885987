// Stores 8-bit RGBA pixels as a PNG file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrava {

// `bytes` holds width × height RGBA pixels, rows from the top. With `alpha` the fourth byte is
// stored as straight alpha; without it the file is RGB and the fourth byte is ignored.
// Creates the folder first; the file is written to a temporary name beside it and renamed, so a
// reader never sees half a picture. Throws ImageError "could not encode <path>", or the file's
// own error with the system's reason ("could not write <path>: No space left on device", "could
// not create folder <folder>: Not a directory").
void writePNG(const std::vector<uint8_t>& bytes, int width, int height, bool alpha, const std::string& path);

// The same encoding into memory. Throws ImageError "could not encode a PNG image".
std::vector<uint8_t> encodePNG(const std::vector<uint8_t>& bytes, int width, int height, bool alpha);

} // namespace kestrava
