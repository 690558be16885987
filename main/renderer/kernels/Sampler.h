// Reproducible random numbers from (pixel, sample index, dimension).
//
// Dimensions come in pairs. Each pair is the 2-D Sobol (0,2)-sequence with a hash-based nested
// uniform (Owen) scramble and a per-pixel, per-pair shuffle of the sample index, so any sample of
// any pixel can be regenerated on its own, in any order, and the points of one pixel stay well
// stratified as samples accumulate.
#pragma once

#include "kestrava/Math.h"

#include <algorithm>
#include <cstdint>

namespace kestrava::shaders {

// A strong 32-bit integer finaliser (low bias, full avalanche).
inline uint32_t mixBits(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

inline uint32_t hashValues(uint32_t a, uint32_t b) { return mixBits(a ^ mixBits(b + 0x9e3779b9u)); }
inline uint32_t hashValues(uint32_t a, uint32_t b, uint32_t c) { return hashValues(hashValues(a, b), c); }

inline uint32_t reverseBits(uint32_t x) {
    x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
    x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
    x = ((x >> 4) & 0x0f0f0f0fu) | ((x & 0x0f0f0f0fu) << 4);
    x = ((x >> 8) & 0x00ff00ffu) | ((x & 0x00ff00ffu) << 8);
    return (x >> 16) | (x << 16);
}

// A permutation of bit-reversed integers in which each bit depends only on the bits below it:
// applied between two bit reversals it is an Owen scramble of the binary digits.
inline uint32_t scramblePermutation(uint32_t x, uint32_t seed) {
    x += seed;
    x ^= x * 0x6c50b47cu;
    x ^= x * 0xb82f1e52u;
    x ^= x * 0xc7afe638u;
    x ^= x * 0x8d22f6e6u;
    return x;
}

inline uint32_t owenScramble(uint32_t x, uint32_t seed) {
    return reverseBits(scramblePermutation(reverseBits(x), seed));
}

// The largest float below one: where a number stretched back to [0, 1) is kept.
inline constexpr float kBelowOne = 0x1.fffffep-1f;

// Where x, known to lie in [start, start + share), falls within that share, stretched back to
// [0, 1): one number can then make a choice and still serve whatever the choice leads to.
inline float within(float x, float start, float share) { return std::min((x - start) / share, kBelowOne); }

// 24 high bits to a float in [0, 1): never rounds up to 1.
inline float unitFloat(uint32_t x) { return float(x >> 8) * 0x1p-24f; }

// The first two Sobol dimensions: van der Corput, and the Pascal-matrix dimension.
inline uint32_t sobolDimension0(uint32_t i) { return reverseBits(i); }
namespace detail {
// The Pascal-matrix directions, bit-reversed and indexed by the bit of the reversed index that
// selects them, so the second dimension can be built in the reversed domain the scramble works in.
struct ReversedSobolDirections {
    uint32_t v[32];
    constexpr ReversedSobolDirections() : v{} {
        uint32_t d = 1u << 31;
        for (int k = 0; k < 32; ++k, d ^= d >> 1) {
            uint32_t r = 0;
            for (int b = 0; b < 32; ++b) r |= ((d >> b) & 1u) << (31 - b);
            v[31 - k] = r;
        }
    }
};
inline constexpr ReversedSobolDirections kReversedSobolDimension1{};

// The same map, linear over the bits, tabulated a byte at a time: four reads instead of a loop
// over every set bit.
struct ReversedSobolBytes {
    uint32_t t[4][256];
    constexpr ReversedSobolBytes() : t{} {
        for (int b = 0; b < 4; ++b)
            for (uint32_t x = 0; x < 256; ++x)
                for (int j = 0; j < 8; ++j)
                    if ((x >> j) & 1u) t[b][x] ^= kReversedSobolDimension1.v[8 * b + j];
    }
};
inline constexpr ReversedSobolBytes kReversedSobolBytes{};

// reverseBits(sobolDimension1(reverseBits(y))).
inline uint32_t reversedSobolDimension1(uint32_t y) {
    const auto& t = kReversedSobolBytes.t;
    return t[0][y & 0xffu] ^ t[1][(y >> 8) & 0xffu] ^ t[2][(y >> 16) & 0xffu] ^ t[3][y >> 24];
}

// The two scrambled dimensions from an already bit-reversed sample index. The shuffle and the
// second dimension stay in the reversed domain the scramble works in, saving bit reversals.
inline float2 sobolOwen2DReversed(uint32_t reversedIndex, uint32_t seed) {
    const uint32_t shuffledReversed = scramblePermutation(reversedIndex, hashValues(seed, 0x5bd1e995u));
    return {
        unitFloat(reverseBits(scramblePermutation(reverseBits(shuffledReversed), hashValues(seed, 1u)))),
        unitFloat(reverseBits(scramblePermutation(reversedSobolDimension1(shuffledReversed), hashValues(seed, 2u))))};
}
} // namespace detail

inline uint32_t sobolDimension1(uint32_t i) { return reverseBits(detail::reversedSobolDimension1(reverseBits(i))); }

inline float2 sobolOwen2D(uint32_t index, uint32_t seed) {
    return detail::sobolOwen2DReversed(reverseBits(index), seed);
}

// One pixel sample's stream of dimensions. Cheap to construct; holds no memory.
class Sampler {
public:
    Sampler(uint32_t pixelIndex, uint32_t sampleIndex, uint32_t seed = 0)
        : m_pixelSeed(hashValues(pixelIndex, seed)),
          m_sampleIndex(sampleIndex),
          m_reversedIndex(reverseBits(sampleIndex)) {}

    float2 get2D() { return detail::sobolOwen2DReversed(m_reversedIndex, hashValues(m_pixelSeed, m_pair++)); }
    float get1D() { return get2D().x; }
    // Passes over pairs a path does not need, keeping the later dimensions where they were.
    void skip(uint32_t pairs) { m_pair += pairs; }

    // An extra number for decisions only some samples take (a dispersive path's colour channel),
    // so the paired dimensions of the path stay aligned across samples.
    float independent(uint32_t salt) const {
        return unitFloat(hashValues(m_pixelSeed, m_sampleIndex, salt ^ 0xa511e9b3u));
    }

    // A pair beside the path's sequence, named by salt, for decisions only some paths take: the
    // pixel's samples spread it as evenly as the path's own pairs, and drawing it moves none of
    // them. (The path's pairs are numbered from 0 and never reach the top bit.)
    float2 aside2D(uint32_t salt) const {
        return detail::sobolOwen2DReversed(m_reversedIndex, hashValues(m_pixelSeed, salt | 0x80000000u));
    }

private:
    uint32_t m_pixelSeed;
    uint32_t m_sampleIndex;
    uint32_t m_reversedIndex;
    uint32_t m_pair = 0;
};

} // namespace kestrava::shaders
