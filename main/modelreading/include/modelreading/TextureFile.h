// Texture files as a model holds them (KTX2, PNG, JPEG, WebP) decoded on the CPU into straight-alpha
// RGBA8 pixels, top row first, ready for upload.
#pragma once

#include "image/ImageDecode.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace kestrava {

// Files that begin with the KTX2 identifier go through the KTX2 bridge; others are decodeImage's
// (PNG, JPEG or WebP). Throws ImageError: "could not decode a texture", "KTX2: " and the bridge's
// reason, or a size refusal, also when the pixels (4 bytes each) would take more than `maxBytes`;
// sizes are checked before the pixels are allocated.
DecodedImage decodeTextureFile(std::span<const uint8_t> data, uint64_t maxBytes = UINT64_MAX);

// Whether a file's first bytes (twelve are enough) show a format decodeTextureFile reads.
bool isTextureFile(std::span<const uint8_t> start);

// The size a texture file's header states (sides past kMaxTextureSide as stated), read without
// decoding a pixel: from its first bytes, and from the whole file only where the header runs past
// them (a JPEG's size may follow long metadata). None when the file holds no header that
// decodeTextureFile reads. Throws FileError as readRegularFile does: not a regular file, more than
// `maxFileBytes`, or unreadable.
std::optional<ImageSize> readTextureSize(const std::filesystem::path& path, uint64_t maxFileBytes);

// The KTX2 branch on its own.
DecodedImage decodeKTX2(std::span<const uint8_t> data, uint64_t maxBytes = UINT64_MAX);

} // namespace kestrava
