#include "usd/UsdCompression.h"

#include <lz4.h>

#include <cstring>
#include <limits>
#include <stdexcept>

namespace kestrava::usd {

namespace {

[[noreturn]] void damaged(const char* what) { throw std::runtime_error(what); }

int64_t readSigned(const uint8_t* p, int bytes) {
    switch (bytes) {
    case 1:
        return int8_t(p[0]);
    case 2: {
        int16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    case 4: {
        int32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    default: {
        int64_t v;
        std::memcpy(&v, p, 8);
        return v;
    }
    }
}

void decompressBlock(std::span<const uint8_t> in, std::vector<uint8_t>& out, uint64_t maxSize) {
    if (in.size() > uint64_t(std::numeric_limits<int>::max())) damaged("a compressed block is too large");
    const uint64_t room = std::min<uint64_t>(maxSize - out.size(), LZ4_MAX_INPUT_SIZE);
    const size_t start = out.size();
    out.resize(start + size_t(room));
    const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(in.data()),
                                        reinterpret_cast<char*>(out.data() + start), int(in.size()), int(room));
    if (got < 0) damaged("a compressed block is damaged");
    out.resize(start + size_t(got));
}

} // namespace

uint64_t maxDecompressedSize(uint64_t compressedSize) {
    // LZ4 expands at most about 255 to 1; the bound keeps a damaged size from reserving memory.
    return compressedSize > std::numeric_limits<uint64_t>::max() / 256 ? std::numeric_limits<uint64_t>::max()
                                                                       : compressedSize * 255 + 16;
}

std::vector<uint8_t> decompressAtMost(std::span<const uint8_t> compressed, uint64_t maxSize) {
    if (compressed.empty()) damaged("a compressed block is empty");
    maxSize = std::min(maxSize, maxDecompressedSize(compressed.size()));
    std::vector<uint8_t> out;
    const uint8_t chunks = compressed[0];
    if (chunks == 0) {
        decompressBlock(compressed.subspan(1), out, maxSize);
        return out;
    }
    size_t at = 1;
    for (int i = 0; i < chunks; ++i) {
        int32_t size;
        if (compressed.size() - at < 4) damaged("a compressed chunk is cut short");
        std::memcpy(&size, compressed.data() + at, 4);
        at += 4;
        if (size < 0 || uint64_t(size) > compressed.size() - at) damaged("a compressed chunk is cut short");
        decompressBlock(compressed.subspan(at, size_t(size)), out, maxSize);
        at += size_t(size);
    }
    return out;
}

std::vector<uint8_t> decompressExactly(std::span<const uint8_t> compressed, uint64_t size) {
    if (size > maxDecompressedSize(compressed.size())) damaged("a compressed block claims too many bytes");
    std::vector<uint8_t> out = decompressAtMost(compressed, size);
    if (out.size() != size) damaged("a compressed block has the wrong size");
    return out;
}

uint64_t encodedIntegersSize(uint64_t count, int width) {
    if (count == 0) return 0;
    return uint64_t(width) + (count * 2 + 7) / 8 + uint64_t(width) * count;
}

std::vector<int64_t> decodeIntegers(std::span<const uint8_t> encoded, uint64_t count, int width) {
    std::vector<int64_t> values;
    if (count == 0) return values;
    const uint64_t codeBytes = (count * 2 + 7) / 8;
    if (encoded.size() < uint64_t(width) || encoded.size() - uint64_t(width) < codeBytes)
        damaged("an integer array is cut short");
    const int64_t common = readSigned(encoded.data(), width);
    const uint8_t* codes = encoded.data() + width;
    size_t at = size_t(width + codeBytes);
    const int widths[4] = {0, width == 4 ? 1 : 2, width == 4 ? 2 : 4, width};
    values.resize(size_t(count));
    uint64_t previous = 0; // unsigned, so a damaged file's sums wrap instead of overflowing
    for (uint64_t i = 0; i < count; ++i) {
        const int code = (codes[i / 4] >> (2 * (i % 4))) & 3;
        int64_t delta = common;
        if (code) {
            if (encoded.size() - at < size_t(widths[code])) damaged("an integer array is cut short");
            delta = readSigned(encoded.data() + at, widths[code]);
            at += size_t(widths[code]);
        }
        previous += uint64_t(delta);
        values[size_t(i)] = width == 4 ? int64_t(int32_t(uint32_t(previous))) : int64_t(previous);
    }
    return values;
}

} // namespace kestrava::usd
