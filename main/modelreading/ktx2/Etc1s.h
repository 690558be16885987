// ETC1S: the BasisLZ codebooks and Huffman tables shared by all images, and the slice decoder
// that turns one compressed slice into colour blocks.
#pragma once

#include "ktx2/Huffman.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace kestrava::ktx2 {

struct Etc1sEndpoint {
    std::array<uint8_t, 3> color5{}; // 5-bit base colour
    uint8_t intensity = 0;           // modifier table index, 0..7
};

// Four rows of four 2-bit selectors, one byte per row, first texel in the low bits. The
// selector orders the modifiers from most negative (0) to most positive (3).
using Etc1sSelector = std::array<uint8_t, 4>;

struct Etc1sGlobal {
    std::vector<Etc1sEndpoint> endpoints;
    std::vector<Etc1sSelector> selectors;
    HuffmanTable endpointPredModel;
    HuffmanTable deltaEndpointModel;
    HuffmanTable selectorModel;
    HuffmanTable selectorHistoryRleModel;
    uint32_t selectorHistorySize = 0;

    bool decode(uint32_t endpointCount, uint32_t selectorCount, std::span<const uint8_t> endpointData,
                std::span<const uint8_t> selectorData, std::span<const uint8_t> tableData);
};

// Decodes a slice of blocksX × blocksY blocks. Writes RGB (alphaSlice false) or, from the
// slice's green channel, the alpha byte (alphaSlice true) of each texel inside width × height.
bool decodeEtc1sSlice(const Etc1sGlobal& global, std::span<const uint8_t> slice, uint32_t blocksX, uint32_t blocksY,
                      bool alphaSlice, uint8_t* rgba, uint32_t width, uint32_t height);

} // namespace kestrava::ktx2
