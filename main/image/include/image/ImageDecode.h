// Image files (PNG, JPEG, WebP) decoded on the CPU into straight-alpha RGBA8 pixels, top row first,
// ready for upload.
#pragma once

#include <cstdint>
#include <optional>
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

// PNG, JPEG or WebP, told by their first bytes. Throws ImageError: "could not decode a texture" or a
// size refusal, also when the pixels (4 bytes each) would take more than `maxBytes`; sizes are
// checked before the pixels are allocated. Fully transparent pixels come out as (0, 0, 0, 0);
// images without alpha as 255.
DecodedImage decodeImage(std::span<const uint8_t> data, uint64_t maxBytes = UINT64_MAX);

// Whether a file's first bytes (twelve are enough) show a format decodeImage reads.
bool isDecodableImage(std::span<const uint8_t> start);

struct ImageSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

// The size a PNG, JPEG or WebP header states, read without decoding a pixel, whatever the size:
// sides past kMaxTextureSide are given as stated. None when `data` does not hold a header that
// decodeImage reads, also when it is cut short inside the header.
std::optional<ImageSize> imageHeaderSize(std::span<const uint8_t> data);

// The size check made before any pixel is allocated, by these decoders and the KTX2 one: ImageError
// for a zero side ("could not decode a texture"), a side past kMaxTextureSide, or pixels past
// `maxBytes`.
void checkImageSize(uint64_t width, uint64_t height, uint64_t maxBytes);

// An image of that size with its pixels allocated, once checkImageSize has passed it.
DecodedImage sizedImage(uint32_t width, uint32_t height, uint64_t maxBytes);

} // namespace kestrava
