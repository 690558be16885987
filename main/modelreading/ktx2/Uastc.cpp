#include "ktx2/Uastc.h"

#include <array>

namespace kestrava::ktx2 {
namespace {

constexpr uint32_t kModeCount = 19;
constexpr uint32_t kSolidMode = 8;
constexpr uint8_t kInvalidMode = 0xFF;

// Prefix codes of the block mode in the block's low bits; 0x45 (7 bits) is reserved.
struct ModeCode {
    uint8_t code, length, mode;
};
constexpr ModeCode kModeCodes[] = {
    {0x01, 4, 0},  {0x35, 6, 1},  {0x1D, 5, 2},  {0x03, 5, 3},  {0x13, 5, 4},  {0x0B, 5, 5},  {0x1B, 5, 6},
    {0x07, 5, 7},  {0x17, 5, 8},  {0x0F, 5, 9},  {0x02, 3, 10}, {0x00, 2, 11}, {0x06, 3, 12}, {0x1F, 5, 13},
    {0x0D, 5, 14}, {0x05, 7, 15}, {0x15, 6, 16}, {0x25, 6, 17}, {0x09, 4, 18},
};

enum class Patterns : uint8_t { none, twoSubsets, threeSubsets, twoSubsetsMode7 };

// Layout of each mode: where the fields after the mode code and transcoding hints begin,
// then the ASTC parameters the block stands for.
struct Mode {
    uint8_t fieldsStart;
    uint8_t subsets;
    uint8_t comps; // 2 luminance-alpha, 3 RGB, 4 RGBA
    uint8_t planes;
    uint8_t weightBits;
    uint8_t endpointRange; // index into kRangeLevels
    Patterns patterns;
    bool hasComponentSelector;
};
constexpr Mode kModes[kModeCount] = {
    {19, 1, 3, 1, 4, 19, Patterns::none, false},       {21, 1, 3, 1, 2, 20, Patterns::none, false},
    {20, 2, 3, 1, 3, 8, Patterns::twoSubsets, false},  {20, 3, 3, 1, 2, 7, Patterns::threeSubsets, false},
    {20, 2, 3, 1, 2, 12, Patterns::twoSubsets, false}, {20, 1, 3, 1, 3, 20, Patterns::none, false},
    {20, 1, 3, 2, 2, 18, Patterns::none, true},        {20, 2, 3, 1, 2, 12, Patterns::twoSubsetsMode7, false},
    {5, 0, 4, 0, 0, 0, Patterns::none, false}, // solid colour
    {28, 2, 4, 1, 2, 8, Patterns::twoSubsets, false},  {20, 1, 4, 1, 4, 13, Patterns::none, false},
    {19, 1, 4, 2, 2, 13, Patterns::none, true},        {20, 1, 4, 1, 3, 19, Patterns::none, false},
    {28, 1, 4, 2, 1, 20, Patterns::none, true},        {28, 1, 4, 1, 2, 20, Patterns::none, false},
    {30, 1, 2, 1, 4, 20, Patterns::none, false},       {29, 2, 2, 1, 2, 20, Patterns::twoSubsets, false},
    {29, 1, 2, 2, 2, 20, Patterns::none, false}, // second plane is alpha
    {19, 1, 3, 1, 5, 11, Patterns::none, false},
};

// Number of levels of each ASTC quantisation range.
constexpr uint16_t kRangeLevels[21] = {2,  3,  4,  5,  6,  8,  10,  12,  16,  20, 24,
                                       32, 40, 48, 64, 80, 96, 128, 160, 192, 256};

// Partition patterns UASTC shares with ASTC and BC7, as masks of the texels (bit = y * 4 + x)
// in subset 1 (and, for three subsets, subset 2).
constexpr uint16_t kTwoSubsetPatterns[30] = {
    0xCCCC, 0x8888, 0x1111, 0xECC8, 0x377F, 0xFEEC, 0x0137, 0x137F, 0xC800, 0x0013,
    0xFE80, 0x17FF, 0x0017, 0x00FF, 0xFFF0, 0x0FFF, 0xFF71, 0x8EFF, 0x08CE, 0x008C,
    0x7310, 0xCEFF, 0x7331, 0x088C, 0xCEEF, 0x6666, 0xF00F, 0x5555, 0x0F0F, 0x36C9,
};
constexpr uint16_t kMode7Patterns[19] = {
    0x00F0, 0x4444, 0x0133, 0xCC80, 0xF0FF, 0x2222, 0xFFC8, 0xCCCE, 0x3C03, 0x00EE,
    0x7700, 0x3003, 0x00CE, 0xFF80, 0x6FFF, 0x1333, 0x11FF, 0x136C, 0x00EF,
};
constexpr std::array<uint16_t, 2> kThreeSubsetPatterns[11] = {
    {0x3300, 0xCC00}, {0x00FF, 0xF000}, {0x000F, 0xF000}, {0x000F, 0x00F0}, {0x3333, 0x4444}, {0x6666, 0x8888},
    {0xCCCC, 0x2222}, {0xEE00, 0x1111}, {0x4444, 0x9999}, {0xF00F, 0x0F00}, {0x0CC0, 0xC00C},
};

std::array<uint8_t, 128> g_modeOfLowBits{};

class BlockBits {
public:
    explicit BlockBits(const uint8_t* block) : m_block(block) {}
    uint32_t read(uint32_t count) {
        uint32_t value = 0;
        for (uint32_t i = 0; i < count; ++i, ++m_pos)
            if (m_pos < 128) value |= uint32_t((m_block[m_pos >> 3] >> (m_pos & 7)) & 1) << i;
        return value;
    }
    void seek(uint32_t pos) { m_pos = pos; }
    bool overran() const { return m_pos > 128; }

private:
    const uint8_t* m_block;
    uint32_t m_pos = 0;
};

// Trits and quints are packed as base-3 and base-5 numbers, lowest digit first. A packed
// value too large for its digits is a damaged block.
bool unpackDigits(uint32_t packed, uint32_t base, uint32_t count, uint8_t* digits) {
    for (uint32_t i = 0; i < count; ++i) {
        digits[i] = uint8_t(packed % base);
        packed /= base;
    }
    return packed == 0;
}

// ASTC colour unquantisation of a value made of a trit or quint `d` and low bits `m`.
uint8_t unquantiseTritQuint(uint32_t d, uint32_t m, uint32_t bits, bool trit) {
    auto bit = [&](uint32_t i) { return (m >> i) & 1u; };
    const uint32_t a = bit(0) ? 0x1FF : 0;
    const uint32_t b = bit(1), c = bit(2), dd = bit(3), e = bit(4), f = bit(5);
    uint32_t B = 0, C = 0;
    if (trit) {
        switch (bits) {
        case 1:
            C = 204;
            break;
        case 2:
            B = b << 8 | b << 4 | b << 2 | b << 1;
            C = 93;
            break;
        case 3:
            B = c << 8 | b << 7 | c << 3 | b << 2 | c << 1 | b;
            C = 44;
            break;
        case 4:
            B = dd << 8 | c << 7 | b << 6 | dd << 2 | c << 1 | b;
            C = 22;
            break;
        case 5:
            B = e << 8 | dd << 7 | c << 6 | b << 5 | e << 1 | dd;
            C = 11;
            break;
        default:
            B = f << 8 | e << 7 | dd << 6 | c << 5 | b << 4 | f;
            C = 5;
            break;
        }
    } else {
        switch (bits) {
        case 1:
            C = 113;
            break;
        case 2:
            B = b << 8 | b << 3 | b << 2;
            C = 54;
            break;
        case 3:
            B = c << 8 | b << 7 | c << 2 | b << 1 | c;
            C = 26;
            break;
        case 4:
            B = dd << 8 | c << 7 | b << 6 | dd << 1 | c;
            C = 13;
            break;
        default:
            B = e << 8 | dd << 7 | c << 6 | b << 5 | e;
            C = 6;
            break;
        }
    }
    uint32_t t = d * C + B;
    t ^= a;
    return uint8_t((a & 0x80) | (t >> 2));
}

uint8_t replicateTo8(uint32_t v, uint32_t bits) {
    uint32_t out = 0;
    for (int shift = 8 - int(bits); shift > -int(bits); shift -= int(bits))
        out |= shift >= 0 ? v << shift : v >> -shift;
    return uint8_t(out & 0xFF);
}

// Weight in 0..64 from a `bits`-bit stored weight (UASTC weights use no trits or quints).
uint32_t unquantiseWeight(uint32_t w, uint32_t bits) {
    uint32_t out = 0;
    for (int shift = 6 - int(bits); shift > -int(bits); shift -= int(bits))
        out |= shift >= 0 ? w << shift : w >> -shift;
    out &= 0x3F;
    return out > 32 ? out + 1 : out;
}

// Reads `count` endpoint values of an ASTC range: the packed trits or quints of all values
// first, then each value's low bits.
bool readEndpoints(BlockBits& bits, uint32_t range, uint32_t count, uint8_t* out) {
    const uint32_t levels = kRangeLevels[range];
    const bool trit = levels % 3 == 0;
    const bool quint = levels % 5 == 0;
    const uint32_t base = trit ? levels / 3 : quint ? levels / 5 : levels;
    uint32_t lowBits = 0;
    while ((1u << lowBits) < base) ++lowBits;

    uint8_t digits[32] = {};
    if (trit || quint) {
        // Whole groups of five trits take 8 bits, of three quints 7; a shorter last group
        // takes only the bits its digits need.
        const uint32_t group = trit ? 5 : 3;
        constexpr uint8_t kTritBits[6] = {0, 2, 4, 5, 7, 8};
        constexpr uint8_t kQuintBits[4] = {0, 3, 5, 7};
        for (uint32_t i = 0; i < count; i += group) {
            const uint32_t n = count - i < group ? count - i : group;
            const uint32_t packed = bits.read(trit ? kTritBits[n] : kQuintBits[n]);
            if (!unpackDigits(packed, trit ? 3 : 5, n, digits + i)) return false;
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t m = bits.read(lowBits);
        out[i] = trit || quint ? unquantiseTritQuint(digits[i], m, lowBits, trit) : replicateTo8(m, lowBits);
    }
    return !bits.overran();
}

// ASTC LDR interpolation of 8-bit endpoints expanded to 16 bits, then the top byte.
uint8_t interpolate(uint32_t e0, uint32_t e1, uint32_t w) {
    const uint32_t c0 = e0 << 8 | e0, c1 = e1 << 8 | e1;
    return uint8_t(((c0 * (64 - w) + c1 * w + 32) >> 6) >> 8);
}

} // namespace

void initialiseUastcTables() {
    g_modeOfLowBits.fill(kInvalidMode);
    for (uint32_t bits = 0; bits < 128; ++bits)
        for (const ModeCode& c : kModeCodes)
            if ((bits & ((1u << c.length) - 1)) == c.code) g_modeOfLowBits[bits] = c.mode;
}

bool decodeUastcBlock(const uint8_t block[16], uint8_t texels[16][4]) {
    const uint32_t modeIndex = g_modeOfLowBits[block[0] & 0x7F];
    if (modeIndex >= kModeCount) return false;
    const Mode& mode = kModes[modeIndex];
    BlockBits bits(block);
    bits.seek(mode.fieldsStart);

    if (modeIndex == kSolidMode) {
        uint8_t rgba[4];
        for (auto& c : rgba) c = uint8_t(bits.read(8));
        for (uint32_t t = 0; t < 16; ++t)
            for (uint32_t c = 0; c < 4; ++c) texels[t][c] = rgba[c];
        return true;
    }

    // Which subset each texel belongs to.
    uint8_t subsetOf[16] = {};
    if (mode.patterns != Patterns::none) {
        const uint32_t index = bits.read(mode.patterns == Patterns::threeSubsets ? 4 : 5);
        std::array<uint16_t, 2> masks{};
        if (mode.patterns == Patterns::twoSubsets) {
            if (index >= 30) return false;
            masks[0] = kTwoSubsetPatterns[index];
        } else if (mode.patterns == Patterns::twoSubsetsMode7) {
            if (index >= 19) return false;
            masks[0] = kMode7Patterns[index];
        } else {
            if (index >= 11) return false;
            masks = kThreeSubsetPatterns[index];
        }
        for (uint32_t t = 0; t < 16; ++t) subsetOf[t] = ((masks[0] >> t) & 1) ? 1 : ((masks[1] >> t) & 1) ? 2 : 0;
    }
    // The dual-plane luminance-alpha mode always puts alpha on the second plane.
    const uint32_t secondPlaneComp = mode.hasComponentSelector ? bits.read(2) : (mode.planes == 2 ? 3 : 4);

    uint8_t values[32] = {};
    const uint32_t valueCount = uint32_t(mode.subsets) * mode.comps * 2;
    if (!readEndpoints(bits, mode.endpointRange, valueCount, values)) return false;

    // The first texel of each subset stores its weights with one bit less (the top bit is 0).
    bool anchor[16] = {};
    bool seen[3] = {};
    for (uint32_t t = 0; t < 16; ++t)
        if (!seen[subsetOf[t]]) {
            seen[subsetOf[t]] = true;
            anchor[t] = true;
        }
    uint32_t weights[16][2] = {};
    for (uint32_t t = 0; t < 16; ++t)
        for (uint32_t p = 0; p < mode.planes; ++p)
            weights[t][p] = unquantiseWeight(bits.read(mode.weightBits - (anchor[t] ? 1 : 0)), mode.weightBits);
    if (bits.overran()) return false;

    for (uint32_t t = 0; t < 16; ++t) {
        const uint8_t* v = values + subsetOf[t] * mode.comps * 2;
        uint8_t lo[4], hi[4];
        if (mode.comps == 2) {
            lo[0] = lo[1] = lo[2] = v[0];
            hi[0] = hi[1] = hi[2] = v[1];
            lo[3] = v[2];
            hi[3] = v[3];
        } else {
            for (uint32_t c = 0; c < 3; ++c) {
                lo[c] = v[c * 2];
                hi[c] = v[c * 2 + 1];
            }
            lo[3] = mode.comps == 4 ? v[6] : 255;
            hi[3] = mode.comps == 4 ? v[7] : 255;
        }
        for (uint32_t c = 0; c < 4; ++c) {
            const uint32_t w = c == secondPlaneComp ? weights[t][1] : weights[t][0];
            texels[t][c] = interpolate(lo[c], hi[c], w);
        }
    }
    return true;
}

} // namespace kestrava::ktx2
