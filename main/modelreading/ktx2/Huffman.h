// Canonical Huffman tables as BasisLZ stores them: code lengths that are themselves
// run-length and Huffman coded, in the manner of Deflate.
#pragma once

#include "ktx2/BitReader.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrava::ktx2 {

inline constexpr uint32_t kMaxHuffmanCodeLength = 16;

class HuffmanTable {
public:
    // Builds the canonical codes; false for an over-subscribed set of lengths.
    bool build(std::span<const uint8_t> codeLengths);

    // Reads one symbol; sets the reader's failure flag and returns 0 on a code the table lacks.
    uint32_t decode(BitReader& bits) const;

    uint32_t symbolCount() const { return m_symbolCount; }

private:
    std::array<uint16_t, kMaxHuffmanCodeLength + 1> m_countPerLength{};
    std::vector<uint16_t> m_symbols; // ordered by code length, then symbol
    uint32_t m_symbolCount = 0;
};

// Reads one stored table (symbol count, code-length code, run-length coded lengths).
std::optional<HuffmanTable> readHuffmanTable(BitReader& bits);

} // namespace kestrava::ktx2
