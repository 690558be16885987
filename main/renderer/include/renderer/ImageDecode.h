// Texture files (KTX2, PNG, JPEG, WebP) decoded on the CPU into straight-alpha RGBA8 pixels, top
// row first, ready for upload.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kestrava {

struct DecodedImage {
    std::vector<uint8_t> rgba; // width × height × 4 bytes
    int width = 0;
    int height = 0;
};

// Larger textures are refused before their pixels are allocated.
inline constexpr int kMaxTextureSide = 16384;

// Files that begin with the KTX2 identifier go through the KTX2 bridge; others are PNG, JPEG or
// WebP. Throws RenderError: "could not decode a texture", "KTX2: " and the bridge's reason, or a
// size refusal, also when the pixels (4 bytes each) would take more than `maxBytes`; sizes are
// checked before the pixels are allocated. Fully transparent pixels come out as (0, 0, 0, 0);
// images without alpha as 255.
DecodedImage decodeImage(std::span<const uint8_t> data, uint64_t maxBytes = UINT64_MAX);

// The KTX2 branch on its own.
DecodedImage decodeKTX2(std::span<const uint8_t> data, uint64_t maxBytes = UINT64_MAX);

} // namespace kestrava
