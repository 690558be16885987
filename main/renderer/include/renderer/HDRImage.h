// Equirectangular Radiance (.hdr) skies read into linear floats.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace kestrava {

struct HDRImage {
    int width = 0;
    int height = 0;
    // Four floats per texel (R, G, B, 1), rows top to bottom: row 0 is the zenith side.
    std::vector<float> rgba;
};

// Reads and decodes a sky file. A file that cannot be read throws std::filesystem::filesystem_error;
// anything that is not a readable top-down, left-right RGBE picture throws GLBError.
HDRImage loadHDR(const std::filesystem::path& url);

// The same decoding for bytes already in memory.
HDRImage decodeHDR(std::span<const uint8_t> bytes);

// Largest sky accepted, checked before any pixel memory is taken: 16384 × 8192 texels.
inline constexpr int64_t kMaxHDRTexels = int64_t(16384) * 8192;

} // namespace kestrava
