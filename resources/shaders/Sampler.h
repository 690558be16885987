// Reproducible random numbers from (pixel, sample index, dimension).
//
// Dimensions come in pairs. Each pair is the 2-D Sobol (0,2)-sequence with a hash-based nested
// uniform (Owen) scramble and a per-pixel, per-pair shuffle of the sample index, so any sample of
// any pixel can be regenerated on its own, in any order, and the points of one pixel stay well
// stratified as samples accumulate.
#pragma once

#include "kestrava/Math.h"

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

// The first two Sobol dimensions: van der Corput, and the Pascal-matrix dimension.
inline uint32_t sobolDimension0(uint32_t i) { return reverseBits(i); }
namespace detail {
struct SobolDirections {
    uint32_t v[32];
    constexpr SobolDirections() : v{} {
        uint32_t d = 1u << 31;
        for (int k = 0; k < 32; ++k, d ^= d >> 1) v[k] = d;
    }
};
inline constexpr SobolDirections kSobolDimension1{};
} // namespace detail

inline uint32_t sobolDimension1(uint32_t i) {
    uint32_t r = 0;
    for (; i != 0; i &= i - 1) r ^= detail::kSobolDimension1.v[__builtin_ctz(i)];
    return r;
}

// 24 high bits to a float in [0, 1): never rounds up to 1.
inline float unitFloat(uint32_t x) { return float(x >> 8) * 0x1p-24f; }

inline float2 sobolOwen2D(uint32_t index, uint32_t seed) {
    const uint32_t shuffled = owenScramble(index, hashValues(seed, 0x5bd1e995u));
    return {unitFloat(owenScramble(sobolDimension0(shuffled), hashValues(seed, 1u))),
            unitFloat(owenScramble(sobolDimension1(shuffled), hashValues(seed, 2u)))};
}

// One pixel sample's stream of dimensions. Cheap to construct; holds no memory.
class Sampler {
public:
    Sampler(uint32_t pixelIndex, uint32_t sampleIndex, uint32_t seed = 0)
        : m_pixelSeed(hashValues(pixelIndex, seed)), m_sampleIndex(sampleIndex) {}

    float2 get2D() { return sobolOwen2D(m_sampleIndex, hashValues(m_pixelSeed, m_pair++)); }
    float get1D() { return get2D().x; }

    // An extra number for decisions whose count varies between samples (stochastic alpha), so the
    // paired dimensions of the path stay aligned across samples.
    float independent(uint32_t salt) const {
        return unitFloat(hashValues(m_pixelSeed, m_sampleIndex, salt ^ 0xa511e9b3u));
    }

private:
    uint32_t m_pixelSeed;
    uint32_t m_sampleIndex;
    uint32_t m_pair = 0;
};

} // namespace kestrava::shaders
