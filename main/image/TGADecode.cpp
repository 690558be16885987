/*
 * Decodes a TGA in two passes: the pixels are first gathered in file order, copied whole or
 * unpacked from runs, then rearranged into top-first RGBA. The header test runs first and the
 * decoder relies on it for its pixel sizes and bounds. Unsupported or truncated input gives none
 * and does not throw.
 */
#include "image/TGADecode.h"

namespace kestrava {

bool isTGAHeader(std::span<const uint8_t> b) {
    if (b.size() < 18) return false;
    const uint8_t colourMapType = b[1], type = b[2];
    // Sides are little-endian 16-bit values: bytes 0x00, 0x04 make 1024.
    const int width = b[12] | b[13] << 8, height = b[14] | b[15] << 8;
    const int bits = b[16];
    const bool grey = type == 3 || type == 11;
    // Types 2 and 10 are colour, 3 and 11 grey; 10 and 11 are the run-length coded ones.
    if (colourMapType != 0 || !(type == 2 || type == 3 || type == 10 || type == 11)) return false;
    if (grey ? bits != 8 : bits != 24 && bits != 32) return false;
    return width > 0 && height > 0 && width <= kMaxTextureSide && height <= kMaxTextureSide;
}

std::optional<DecodedImage> decodeTGA(std::span<const uint8_t> b) {
    if (!isTGAHeader(b)) return std::nullopt;
    const uint8_t idLength = b[0], type = b[2];
    const int width = b[12] | b[13] << 8, height = b[14] | b[15] << 8;
    const int bits = b[16], descriptor = b[17];
    const bool grey = type == 3 || type == 11, rle = type == 10 || type == 11;
    const size_t bytesPerPixel = size_t(bits / 8), count = size_t(width) * size_t(height);

    // The pixels in file order, as stored (BGR(A) or grey).
    std::vector<uint8_t> stored(count * bytesPerPixel);
    size_t at = 18 + idLength, filled = 0;
    if (!rle) {
        // The offset is compared first, since the subtraction is unsigned and would wrap on a file
        // that ends inside the id field.
        if (b.size() < at || b.size() - at < stored.size()) return std::nullopt;
        std::copy(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + stored.size()), stored.begin());
    } else {
        while (filled < count) {
            if (at >= b.size()) return std::nullopt;
            const uint8_t header = b[at++];
            // The low seven bits hold the run less one, the top bit whether one pixel repeats:
            // 0x83 is one stored pixel used four times, 0x03 four separate pixels, 12 bytes at 24
            // bits.
            const size_t run = size_t(header & 0x7F) + 1;
            // Runs may cross row ends, but not the end of the image, which would write past
            // `stored`.
            if (run > count - filled) return std::nullopt;
            const bool repeated = header & 0x80;
            const size_t literal = repeated ? bytesPerPixel : run * bytesPerPixel;
            if (b.size() - at < literal) return std::nullopt;
            for (size_t i = 0; i < run; ++i) {
                const size_t from = at + (repeated ? 0 : i * bytesPerPixel);
                std::copy(b.begin() + std::ptrdiff_t(from), b.begin() + std::ptrdiff_t(from + bytesPerPixel),
                          stored.begin() + std::ptrdiff_t((filled + i) * bytesPerPixel));
            }
            at += literal;
            filled += run;
        }
    }

    DecodedImage out;
    out.width = width;
    out.height = height;
    out.rgba.resize(count * 4);
    const bool topFirst = descriptor & 0x20, rightFirst = descriptor & 0x10;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Finds the stored pixel for each output place: in a bottom-first image 4 high, output
            // row 0 reads stored row 3.
            const int sx = rightFirst ? width - 1 - x : x, sy = topFirst ? y : height - 1 - y;
            const uint8_t* s = &stored[(size_t(sy) * size_t(width) + size_t(sx)) * bytesPerPixel];
            uint8_t* d = &out.rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
            if (grey) {
                d[0] = d[1] = d[2] = s[0];
                d[3] = 255;
            } else {
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
                d[3] = bits == 32 ? s[3] : 255;
            }
        }
    return out;
}

} // namespace kestrava
