/*
 * Rebuilds canonical Huffman tables from code lengths alone and decodes symbols with them bit by
 * bit. readHuffmanTable first builds a small table for the code-length alphabet, uses it to expand
 * the run-length coded lengths, and passes those to build() for the final table. Read errors
 * travel through the BitReader's sticky flag, which callers must check, because decode() also
 * returns 0 for a real symbol 0.
 */
#include "ktx2/Huffman.h"

namespace kestrava::ktx2 {
namespace {

constexpr uint32_t kSymbolCountBits = 14;
constexpr uint32_t kCodeLengthCodes = 21;
constexpr uint32_t kSmallZeroRun = 17, kBigZeroRun = 18, kSmallRepeat = 19, kBigRepeat = 20;
// The order in which the code-length code's own lengths are sent.
constexpr uint8_t kCodeLengthOrder[kCodeLengthCodes] = {17, 18, 19, 20, 0,  8, 7,  9, 6,  10, 5,
                                                        11, 4,  12, 3,  13, 2, 14, 1, 15, 16};

} // namespace

bool HuffmanTable::build(std::span<const uint8_t> codeLengths) {
    m_countPerLength.fill(0);
    m_symbols.clear();
    m_symbolCount = uint32_t(codeLengths.size());
    for (uint8_t length : codeLengths) {
        if (length > kMaxHuffmanCodeLength) return false;
        ++m_countPerLength[length];
    }
    // Length 0 marks an unused symbol, which takes up no code space.
    m_countPerLength[0] = 0;
    int32_t left = 1; // codes still free at the current length
    for (uint32_t len = 1; len <= kMaxHuffmanCodeLength; ++len) {
        // Each extra bit doubles the free codes. Lengths 1, 2, 2 leave 1 and then 0, which fits
        // exactly; three codes of length 1 give −1 and are refused. Incomplete or empty sets pass,
        // and decode() fails on their unassigned codes.
        left = left * 2 - m_countPerLength[len];
        if (left < 0) return false;
    }
    for (uint32_t len = 1; len <= kMaxHuffmanCodeLength; ++len)
        for (uint32_t s = 0; s < codeLengths.size(); ++s)
            if (codeLengths[s] == len) m_symbols.push_back(uint16_t(s));
    return true;
}

uint32_t HuffmanTable::decode(BitReader& bits) const {
    // Canonical decoding one bit at a time: codes of each length are consecutive integers.
    int32_t code = 0, first = 0, index = 0;
    for (uint32_t len = 1; len <= kMaxHuffmanCodeLength; ++len) {
        code |= int32_t(bits.bit());
        const int32_t count = m_countPerLength[len];
        // With lengths {2, 1, 2} the symbols are ordered 1, 0, 2. Bits 1, 1 miss at length 1, then
        // give code 3 with first 2 and index 1, so entry 2 is returned: symbol 2.
        if (code - first < count) return m_symbols[size_t(index + code - first)];
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    bits.fail(); // a code the table does not hold
    return 0;
}

std::optional<HuffmanTable> readHuffmanTable(BitReader& bits) {
    const uint32_t symbolCount = bits.bits(kSymbolCountBits);
    const uint32_t codeLengthCodes = bits.bits(5);
    if (bits.failed() || codeLengthCodes > kCodeLengthCodes) return std::nullopt;
    std::array<uint8_t, kCodeLengthCodes> codeLengthLengths{};
    // Lengths that are not sent stay 0, so those code-length symbols cannot occur.
    for (uint32_t i = 0; i < codeLengthCodes; ++i) codeLengthLengths[kCodeLengthOrder[i]] = uint8_t(bits.bits(3));
    HuffmanTable codeLengthTable;
    if (bits.failed() || !codeLengthTable.build(codeLengthLengths)) return std::nullopt;

    std::vector<uint8_t> lengths(symbolCount, 0);
    uint32_t cur = 0;
    while (cur < symbolCount) {
        const uint32_t c = codeLengthTable.decode(bits);
        if (bits.failed()) return std::nullopt;
        if (c <= kMaxHuffmanCodeLength) {
            lengths[cur++] = uint8_t(c);
            continue;
        }
        uint32_t run = 0;
        uint8_t value = 0;
        if (c == kSmallZeroRun) {
            // Short zero runs cover 3 to 10 symbols and long ones 11 to 138; repeats of a length
            // cover 3 to 6 or 7 to 134.
            run = bits.bits(3) + 3;
        } else if (c == kBigZeroRun) {
            run = bits.bits(7) + 11;
        } else {
            // A repeat of the previous length, which must exist and be non-zero.
            if (cur == 0 || lengths[cur - 1] == 0) return std::nullopt;
            value = lengths[cur - 1];
            if (c == kSmallRepeat)
                run = bits.bits(2) + 3;
            else if (c == kBigRepeat)
                run = bits.bits(7) + 7;
        }
        // A run must end within the table: at symbol 10 of 12, a run of 3 is refused before
        // anything is written.
        if (bits.failed() || run > symbolCount - cur) return std::nullopt;
        for (uint32_t i = 0; i < run; ++i) lengths[cur++] = value;
    }
    HuffmanTable table;
    if (!table.build(lengths)) return std::nullopt;
    return table;
}

} // namespace kestrava::ktx2
