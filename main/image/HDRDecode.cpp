#include "image/HDRDecode.h"

#include "image/ImageError.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

namespace kestrava {
namespace {

// A cursor over the file's bytes; lines end at a line feed only.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : m_bytes(bytes) {}

    bool atEnd() const { return m_pos >= m_bytes.size(); }
    size_t remaining() const { return m_bytes.size() - m_pos; }
    const uint8_t* here() const { return m_bytes.data() + m_pos; }
    void skip(size_t n) { m_pos += n; }
    size_t offset() const { return m_pos; }

    // The next line without its line feed; the rest of the data when no line feed follows.
    std::string_view line() {
        const char* start = reinterpret_cast<const char*>(here());
        size_t len = 0;
        while (m_pos < m_bytes.size() && m_bytes[m_pos] != '\n') {
            ++m_pos;
            ++len;
        }
        if (m_pos < m_bytes.size()) ++m_pos; // the line feed
        return {start, len};
    }

private:
    std::span<const uint8_t> m_bytes;
    size_t m_pos = 0;
};

std::vector<std::string_view> splitAtSpaces(std::string_view s) {
    std::vector<std::string_view> tokens;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        size_t start = i;
        while (i < s.size() && s[i] != ' ') ++i;
        if (i > start) tokens.push_back(s.substr(start, i - start));
    }
    return tokens;
}

// A decimal integer with an optional sign, nothing else; none when it does not parse or fit.
std::optional<int64_t> decimal(std::string_view token) {
    bool negative = false;
    if (!token.empty() && (token[0] == '+' || token[0] == '-')) {
        negative = token[0] == '-';
        token.remove_prefix(1);
    }
    if (token.empty() || token[0] == '+' || token[0] == '-') return std::nullopt;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
    return negative ? -value : value;
}

[[noreturn]] void fail(const std::string& message) { throw ImageError(message); }

// The fewest bytes one scanline of this width can take, flat or run-length encoded.
int64_t minScanlineBytes(int64_t width) {
    int64_t flat = 4 * width;
    if (width < 8 || width > 32767) return flat;
    int64_t rle = 4 + 4 * 2 * ((width + 126) / 127);
    return std::min(flat, rle);
}

// One plane of a run-length encoded scanline into every fourth byte of `out`.
void readPlane(Reader& in, uint8_t* out, int width) {
    int filled = 0;
    while (filled < width) {
        if (in.atEnd()) fail("the .hdr pixel data ends too early");
        int count = *in.here();
        in.skip(1);
        if (count > 128) {
            count -= 128;
            if (count > width - filled) fail("the .hdr pixel data has a run longer than its scanline");
            if (in.atEnd()) fail("the .hdr pixel data ends too early");
            uint8_t value = *in.here();
            in.skip(1);
            for (int k = 0; k < count; ++k) out[4 * (filled + k)] = value;
        } else {
            if (count > width - filled) fail("the .hdr pixel data has a run longer than its scanline");
            if (in.remaining() < size_t(count)) fail("the .hdr pixel data ends too early");
            for (int k = 0; k < count; ++k) out[4 * (filled + k)] = in.here()[k];
            in.skip(count);
        }
        filled += count;
    }
}

void readScanline(Reader& in, uint8_t* rgbe, int width) {
    const uint8_t* p = in.here();
    bool rle = width >= 8 && width <= 32767 && in.remaining() >= 4 && p[0] == 2 && p[1] == 2 && p[2] == (width >> 8) &&
               p[3] == (width & 0xFF);
    if (rle) {
        in.skip(4);
        for (int plane = 0; plane < 4; ++plane) readPlane(in, rgbe + plane, width);
        return;
    }
    size_t bytes = size_t(width) * 4;
    if (in.remaining() < bytes) fail("the .hdr pixel data ends too early");
    std::copy(p, p + bytes, rgbe);
    in.skip(bytes);
}

struct Header {
    int64_t width = 0, height = 0;
};

// The header's picture size, checked against the budget and against the bytes that follow it
// (`fileSize` in all, of which `in` may hold only the start): a size the data cannot hold is
// refused before anything is allocated for it.
Header readHeader(Reader& in, uint64_t maxPixels, uint64_t fileSize) {
    std::string_view first = in.line();
    if (first.substr(0, 2) != "#?") fail("not a Radiance .hdr file");
    while (!in.atEnd() && !in.line().empty()) {}

    std::vector<std::string_view> tokens = splitAtSpaces(in.line());
    std::optional<int64_t> height, width;
    if (tokens.size() == 4) {
        height = decimal(tokens[1]);
        width = decimal(tokens[3]);
    }
    if (tokens.size() != 4 || tokens[0] != "-Y" || tokens[2] != "+X" || !height || !width)
        fail("unsupported .hdr orientation");
    if (*height <= 0 || *width <= 0) fail("the .hdr image size must be positive");
    if (uint64_t(*width) > maxPixels || uint64_t(*height) > maxPixels / uint64_t(*width))
        fail("the sky is " + std::to_string(*width) + " × " + std::to_string(*height) + " pixels, more than the " +
             std::to_string(maxPixels) + " a sky may have");
    const uint64_t data = fileSize - std::min<uint64_t>(fileSize, in.offset());
    if (int64_t(data) / minScanlineBytes(*width) < *height) fail("the .hdr pixel data ends too early");
    return {*width, *height};
}

} // namespace

void checkHDRHeader(std::span<const uint8_t> start, uint64_t fileSize, uint64_t maxPixels) {
    Reader in(start);
    readHeader(in, maxPixels, fileSize);
}

HDRImage decodeHDR(std::span<const uint8_t> bytes, uint64_t maxPixels) {
    Reader in(bytes);
    const Header header = readHeader(in, maxPixels, bytes.size());
    HDRImage image;
    image.width = int(header.width);
    image.height = int(header.height);
    image.rgba.resize(size_t(image.width) * size_t(image.height) * 4);
    std::vector<uint8_t> rgbe(size_t(image.width) * 4);
    float* out = image.rgba.data();
    for (int y = 0; y < image.height; ++y) {
        readScanline(in, rgbe.data(), image.width);
        for (int x = 0; x < image.width; ++x, out += 4) {
            const uint8_t* px = &rgbe[size_t(x) * 4];
            float f = px[3] == 0 ? 0.0f : std::ldexp(1.0f, int(px[3]) - 136);
            out[0] = f * px[0];
            out[1] = f * px[1];
            out[2] = f * px[2];
            out[3] = 1.0f;
        }
    }
    return image;
}

} // namespace kestrava
