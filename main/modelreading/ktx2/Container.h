// The KTX 2.0 container: header, level index and the parts of the data format descriptor
// that tell which Basis Universal payload the file carries.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrava::ktx2 {

enum class Supercompression : uint32_t { none = 0, basisLZ = 1, zstd = 2, zlib = 3 };

// Data format descriptor colour models of the Basis Universal payloads.
enum class ColorModel : uint8_t {
    etc1s = 163,
    uastc = 166,
    uastcHdr4x4 = 167,
    uastcHdr6x6 = 168,
};

inline constexpr uint8_t kTransferSrgb = 2;

struct LevelIndexEntry {
    uint64_t byteOffset = 0;
    uint64_t byteLength = 0;
    uint64_t uncompressedByteLength = 0;
};

struct Container {
    uint32_t vkFormat = 0;
    uint32_t pixelWidth = 0;
    uint32_t pixelHeight = 0;
    uint32_t pixelDepth = 0;
    uint32_t layerCount = 0;
    uint32_t faceCount = 0;
    uint32_t levelCount = 0; // as stored; 0 means one level
    Supercompression scheme = Supercompression::none;
    std::vector<LevelIndexEntry> levels; // max(1, levelCount) entries, all inside the file

    uint8_t colorModel = 0;
    uint8_t transferFunction = 0;
    bool hasAlpha = false; // ETC1S: every image has an alpha slice

    std::span<const uint8_t> globalData; // the supercompression global data, maybe empty

    // Images per level for a two-dimensional texture: layers × faces.
    uint64_t imagesPerLevel() const { return uint64_t(layerCount ? layerCount : 1) * faceCount; }
};

// Parses and validates the container; nullopt when the bytes are not a KTX2 file whose payload
// this transcoder knows (ETC1S, UASTC, or one of the HDR models that callers refuse by name).
std::optional<Container> parseContainer(std::span<const uint8_t> file);

bool isHdrModel(uint8_t colorModel, uint32_t vkFormat);

} // namespace kestrava::ktx2
