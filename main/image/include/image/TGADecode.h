// Truevision TGA, which game and DCC pipelines still use for textures: uncompressed and
// run-length coded, 8-bit grey and 24- or 32-bit colour, either row order. Colour-mapped images
// are not read. Every size and run is checked against the bytes that hold it.
#pragma once

#include "image/ImageDecode.h"

#include <cstdint>
#include <optional>
#include <span>

namespace kestrava {

// The image as straight-alpha RGBA, top row first; none when the bytes are not a TGA image this
// reads.
std::optional<DecodedImage> decodeTGA(std::span<const uint8_t> bytes);

// Whether the 18-byte header (a TGA file has no signature) describes an image decodeTGA reads.
bool isTGAHeader(std::span<const uint8_t> header);

} // namespace kestrava
