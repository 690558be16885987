#include "ktx2/Container.h"

#include "ktx2/ByteReader.h"

#include <algorithm>
#include <cstring>

namespace kestrava::ktx2 {
namespace {

constexpr uint8_t kIdentifier[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x32, 0x30, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr size_t kHeaderSize = 80;
constexpr size_t kLevelEntrySize = 24;
// More levels than a 2^31 texel edge can have means a damaged header.
constexpr uint32_t kMaxLevels = 32;
// Largest edge we decode: the biggest texture a GPU takes, and it bounds the output buffer
// (16384² × 4 bytes = 1 GiB) before anything is allocated.
constexpr uint32_t kMaxEdge = 16384;

constexpr uint32_t kVkAstcSfloatFirst = 1000066000; // ASTC 4x4 SFLOAT
constexpr uint32_t kVkAstcSfloatLast = 1000066013;  // ASTC 12x12 SFLOAT

bool inside(uint64_t offset, uint64_t length, uint64_t fileSize) {
    return offset <= fileSize && length <= fileSize - offset;
}

bool readDescriptor(std::span<const uint8_t> file, uint32_t offset, uint32_t length, Container& out) {
    if (!inside(offset, length, file.size()) || length < 4 + 24) return false;
    ByteReader r(file.subspan(offset, length));
    const uint32_t totalSize = r.u32();
    const uint32_t typeWord = r.u32();
    r.u16(); // version
    const uint16_t blockSize = r.u16();
    out.colorModel = r.u8();
    r.u8(); // primaries
    out.transferFunction = r.u8();
    r.u8();        // flags
    r.skip(4 + 8); // texel block dimensions, bytes per plane
    if (r.failed() || totalSize > length || typeWord != 0 || blockSize < 24 || blockSize > totalSize - 4) return false;
    const uint32_t sampleCount = (blockSize - 24u) / 16u;
    if (sampleCount == 0) return false;
    // ETC1S keeps alpha in a second slice, described by a second sample.
    out.hasAlpha = out.colorModel == uint8_t(ColorModel::etc1s) && sampleCount >= 2;
    return true;
}

} // namespace

bool isHdrModel(uint8_t colorModel, uint32_t vkFormat) {
    return colorModel == uint8_t(ColorModel::uastcHdr4x4) || colorModel == uint8_t(ColorModel::uastcHdr6x6) ||
           (vkFormat >= kVkAstcSfloatFirst && vkFormat <= kVkAstcSfloatLast);
}

std::optional<Container> parseContainer(std::span<const uint8_t> file) {
    if (file.size() < kHeaderSize || std::memcmp(file.data(), kIdentifier, 12) != 0) return std::nullopt;
    ByteReader r(file, 12);
    Container c;
    c.vkFormat = r.u32();
    r.u32(); // type size
    c.pixelWidth = r.u32();
    c.pixelHeight = r.u32();
    c.pixelDepth = r.u32();
    c.layerCount = r.u32();
    c.faceCount = r.u32();
    c.levelCount = r.u32();
    const uint32_t scheme = r.u32();
    const uint32_t dfdOffset = r.u32();
    const uint32_t dfdLength = r.u32();
    r.u32(); // key/value data offset
    r.u32(); // key/value data length
    const uint64_t sgdOffset = r.u64();
    const uint64_t sgdLength = r.u64();
    if (r.failed() || scheme > uint32_t(Supercompression::zlib)) return std::nullopt;
    c.scheme = Supercompression(scheme);

    if (c.pixelWidth == 0 || c.pixelHeight == 0 || c.pixelDepth > 1 || c.pixelWidth > kMaxEdge ||
        c.pixelHeight > kMaxEdge || c.levelCount > kMaxLevels)
        return std::nullopt;

    const uint32_t levelEntries = std::max(c.levelCount, 1u);
    if (!inside(kHeaderSize, uint64_t(levelEntries) * kLevelEntrySize, file.size())) return std::nullopt;
    c.levels.resize(levelEntries);
    for (auto& level : c.levels) {
        level.byteOffset = r.u64();
        level.byteLength = r.u64();
        level.uncompressedByteLength = r.u64();
    }

    if (!readDescriptor(file, dfdOffset, dfdLength, c)) return std::nullopt;

    if (sgdLength != 0) {
        if (!inside(sgdOffset, sgdLength, file.size())) return std::nullopt;
        c.globalData = file.subspan(size_t(sgdOffset), size_t(sgdLength));
    }

    if (isHdrModel(c.colorModel, c.vkFormat)) return c; // recognised, refused by name later
    if (c.vkFormat != 0) return std::nullopt;
    if (c.colorModel == uint8_t(ColorModel::etc1s))
        return c.scheme == Supercompression::basisLZ && !c.globalData.empty() ? std::optional(c) : std::nullopt;
    if (c.colorModel == uint8_t(ColorModel::uastc))
        return c.scheme == Supercompression::none || c.scheme == Supercompression::zstd ? std::optional(c)
                                                                                        : std::nullopt;
    return std::nullopt;
}

} // namespace kestrava::ktx2
