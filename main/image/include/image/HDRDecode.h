// Equirectangular Radiance (.hdr) pictures decoded into linear floats.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kestrava {

struct HDRImage {
    int width = 0;
    int height = 0;
    // Four floats per texel (R, G, B, 1), rows top to bottom: row 0 is the zenith side.
    std::vector<float> rgba;
};

// Anything that is not a readable top-down, left-right RGBE picture, or a picture of more than
// `maxPixels` pixels, throws ImageError; the pixel budget is checked before any pixel memory is
// taken.
HDRImage decodeHDR(std::span<const uint8_t> bytes, uint64_t maxPixels);

// The checks of decodeHDR that need no pixel, made on the first bytes of a file of `fileSize` bytes
// in all: a Radiance header, and a size within `maxPixels` that the file's length can hold. Throws
// as decodeHDR does.
void checkHDRHeader(std::span<const uint8_t> start, uint64_t fileSize, uint64_t maxPixels);

} // namespace kestrava
