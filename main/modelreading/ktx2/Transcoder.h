// Our Basis Universal transcoder for KTX2 files: ETC1S (BasisLZ) and UASTC LDR 4×4 payloads,
// decoded to 8-bit RGBA. One object per file; the calls follow the order in which the bridge
// makes them.
#pragma once

#include "ktx2/Container.h"
#include "ktx2/Etc1s.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrava::ktx2 {

// Builds the process-wide decoding tables; call once before the first transcoder is used.
void initialiseTranscoderTables();

struct LevelInfo {
    uint32_t width = 0; // unpadded
    uint32_t height = 0;
    uint32_t blocksX = 0;
    uint32_t blocksY = 0;
};

class Transcoder {
public:
    // Parses the container; the bytes must outlive the transcoder.
    bool init(std::span<const uint8_t> file);

    bool isHdr() const;
    uint32_t faceCount() const { return m_container.faceCount; }
    uint32_t layerCount() const { return m_container.layerCount; }
    bool isSrgb() const { return m_container.transferFunction == kTransferSrgb; }

    // Decodes the ETC1S codebooks and Huffman tables, or inflates Zstandard level 0 data.
    bool startTranscoding();

    std::optional<LevelInfo> levelInfo(uint32_t level, uint32_t layer, uint32_t face) const;

    // Decodes one image into `rgba` (width × height pixels, rows of `width`, top row first).
    bool transcodeRgba32(uint32_t level, uint32_t layer, uint32_t face, uint8_t* rgba, uint32_t width,
                         uint32_t height) const;

private:
    struct Etc1sImage {
        std::span<const uint8_t> rgb;
        std::span<const uint8_t> alpha; // empty without an alpha slice
    };

    bool decodeEtc1sGlobalData();
    bool inflateLevel0();
    LevelInfo levelDimensions(uint32_t level) const; // level < 32 (the parser caps the count)
    std::span<const uint8_t> levelData(uint32_t level) const;
    std::optional<Etc1sImage> etc1sImage(uint32_t level, uint64_t imageInLevel) const;

    std::span<const uint8_t> m_file;
    Container m_container;
    bool m_started = false;
    Etc1sGlobal m_etc1s;
    std::vector<std::span<const uint8_t>> m_imageDescs; // ETC1S: one 20-byte record per image
    std::vector<uint8_t> m_level0;                      // Zstandard: inflated level 0
    bool m_level0Inflated = false;
};

} // namespace kestrava::ktx2
