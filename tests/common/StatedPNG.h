// PNG files that state a size and hold next to no pixels, made byte by byte with valid checksums:
// the size a reader sees in the header costs the file nothing.
#pragma once

#include <cstdint>
#include <string>

namespace kestrava::test {

// A PNG stating `width` × `height` RGBA pixels: its header, `padding` bytes of an ancillary chunk
// that readers skip (to push the pixel data further from the start), a few bytes of pixel data and
// its end.
inline std::string pngStating(uint32_t width, uint32_t height, uint32_t padding = 0) {
    const auto crc = [](const std::string& bytes) {
        uint32_t c = 0xFFFFFFFF;
        for (const unsigned char b : bytes) {
            c ^= b;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
        }
        return ~c;
    };
    const auto big = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    const auto chunk = [&](const std::string& type, const std::string& data) {
        return big(uint32_t(data.size())) + type + data + big(crc(type + data));
    };
    std::string png = std::string("\x89PNG\r\n\x1a\n", 8) +
                      chunk("IHDR", big(width) + big(height) + std::string("\x08\x06\0\0\0", 5));
    if (padding) png += chunk("prVt", std::string(padding, 'x'));
    return png + chunk("IDAT", std::string("\x78\x9c\x03\0\0\0\0\x01", 8)) + chunk("IEND", "");
}

} // namespace kestrava::test
