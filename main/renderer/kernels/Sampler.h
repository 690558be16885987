// Reproducible random numbers from (pixel, sample index, dimension).
//
// Dimensions come in pairs. Each pair is the 2-D Sobol (0,2)-sequence with a hash-based nested
// uniform (Owen) scramble and a per-pixel, per-pair shuffle of the sample index, so any sample of
// any pixel can be regenerated on its own, in any order, and the points of one pixel stay well
// stratified as samples accumulate. A pair may instead continue the first one, as the third and
// fourth dimensions of one four-dimensional set (get2DWithPixel), and one number as its fifth
// (asideWithPixel).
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

namespace detail {
// The later dimensions' generators, bit-reversed and indexed by the bit of the reversed index that
// selects them, so each dimension can be built in the reversed domain the scramble works in, and
// tabulated a byte at a time: the map is linear over the bits, so four reads build a number.
// A dimension's direction numbers follow from its primitive polynomial of degree s, whose inner
// coefficients are the bits of a, and its first s odd numbers m (Bratley and Fox's recurrence).
struct ReversedSobolBytes {
    uint32_t t[4][256];
    constexpr ReversedSobolBytes(int s, uint32_t a, const uint32_t (&first)[3]) : t{} {
        uint32_t m[33] = {};
        for (int i = 1; i <= 32; ++i) {
            if (i <= s) {
                m[i] = first[i - 1];
                continue;
            }
            uint32_t x = m[i - s] ^ (m[i - s] << s);
            for (int k = 1; k < s; ++k)
                if ((a >> (s - 1 - k)) & 1u) x ^= m[i - k] << k;
            m[i] = x;
        }
        uint32_t v[32] = {};
        for (int j = 1; j <= 32; ++j) {
            const uint32_t direction = m[j] << (32 - j);
            uint32_t r = 0;
            for (int b = 0; b < 32; ++b) r |= ((direction >> b) & 1u) << (31 - b);
            v[32 - j] = r; // index bit j - 1 is reversed bit 32 - j
        }
        for (int b = 0; b < 4; ++b)
            for (uint32_t x = 0; x < 256; ++x)
                for (int j = 0; j < 8; ++j)
                    if ((x >> j) & 1u) t[b][x] ^= v[8 * b + j];
    }
};
// Dimensions 1 to 4: the polynomials x + 1, x^2 + x + 1, x^3 + x + 1 and x^3 + x^2 + 1.
inline constexpr ReversedSobolBytes kReversedSobolBytes[4] = {
    {1, 0, {1, 0, 0}}, {2, 1, {1, 3, 0}}, {3, 1, {1, 3, 1}}, {3, 2, {1, 1, 1}}};

// reverseBits(sobolDimension(dim, reverseBits(y))), dim 0 (van der Corput) to 4.
inline uint32_t reversedSobol(int dim, uint32_t y) {
    if (dim == 0) return reverseBits(y);
    const auto& t = kReversedSobolBytes[dim - 1].t;
    return t[0][y & 0xffu] ^ t[1][(y >> 8) & 0xffu] ^ t[2][(y >> 16) & 0xffu] ^ t[3][y >> 24];
}

// The pair's shuffle of an already bit-reversed sample index, in the reversed domain.
inline uint32_t shuffled(uint32_t reversedIndex, uint32_t seed) {
    return scramblePermutation(reversedIndex, hashValues(seed, 0x5bd1e995u));
}

// Dimension dim of an already shuffled, bit-reversed sample index under the scramble named by
// scrambleSeed. The shuffle and the dimension stay in the reversed domain the scramble works in,
// saving bit reversals.
inline float sobolOwen(uint32_t shuffledReversed, int dim, uint32_t scrambleSeed) {
    return unitFloat(reverseBits(scramblePermutation(reversedSobol(dim, shuffledReversed), scrambleSeed)));
}

// Dimensions dim and dim + 1 of an already shuffled, bit-reversed sample index, each scrambled on
// its own.
inline float2 sobolOwenPair(uint32_t shuffledReversed, int dim, uint32_t seed) {
    return {sobolOwen(shuffledReversed, dim, hashValues(seed, 1u)),
            sobolOwen(shuffledReversed, dim + 1, hashValues(seed, 2u))};
}

// The two scrambled dimensions from an already bit-reversed sample index.
inline float2 sobolOwen2DReversed(uint32_t reversedIndex, uint32_t seed) {
    return sobolOwenPair(shuffled(reversedIndex, seed), 0, seed);
}
} // namespace detail

// Sobol dimension dim (0 to 4) of index i, unscrambled.
inline uint32_t sobolDimension(int dim, uint32_t i) { return reverseBits(detail::reversedSobol(dim, reverseBits(i))); }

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
    // The next pair as the third and fourth Sobol dimensions under the first pair's shuffle: with
    // the sample's place in its pixel, one four-dimensional set. Where a choice splits a pixel's
    // samples (the lobe its first surface samples), each part then stays spread over the pixel,
    // as it would not with a pair shuffled apart from the first.
    float2 get2DWithPixel() { return detail::sobolOwenPair(pixelShuffled(), 2, hashValues(m_pixelSeed, m_pair++)); }
    // Passes over pairs a path does not need, keeping the later dimensions where they were.
    void skip(uint32_t pairs) { m_pair += pairs; }

    // An extra number for decisions only some samples take (a dispersive path's colour channel),
    // so the paired dimensions of the path stay aligned across samples.
    float independent(uint32_t salt) const {
        return unitFloat(hashValues(m_pixelSeed, m_sampleIndex, salt ^ 0xa511e9b3u));
    }

    // A number beside the path's sequence, named by salt, as the fifth Sobol dimension under the
    // first pair's shuffle: with the sample's place in its pixel, one three-dimensional set. A
    // choice it makes for the camera's ray is spread over the pixel as well as over the samples,
    // so where what the choice depends on changes within the pixel, the samples that make it are
    // those on its side of the change, not a random share of the pixel's. Drawing it moves none of
    // the path's pairs; the third and fourth dimensions stay with get2DWithPixel.
    float asideWithPixel(uint32_t salt) const {
        return detail::sobolOwen(pixelShuffled(), 4, hashValues(hashValues(m_pixelSeed, salt | 0x80000000u), 1u));
    }

    // A pair beside the path's sequence, named by salt, for decisions only some paths take: the
    // pixel's samples spread it as evenly as the path's own pairs, and drawing it moves none of
    // them. (The path's pairs are numbered from 0 and never reach the top bit.)
    float2 aside2D(uint32_t salt) const {
        return detail::sobolOwen2DReversed(m_reversedIndex, hashValues(m_pixelSeed, salt | 0x80000000u));
    }

private:
    // The sample index under the first pair's shuffle, bit-reversed.
    uint32_t pixelShuffled() const { return detail::shuffled(m_reversedIndex, hashValues(m_pixelSeed, 0)); }

    uint32_t m_pixelSeed;
    uint32_t m_sampleIndex;
    uint32_t m_reversedIndex;
    uint32_t m_pair = 0;
};

} // namespace kestrava::shaders
