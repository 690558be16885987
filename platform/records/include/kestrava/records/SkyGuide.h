// The sky's lighting tables as the kernels read them, laid out so that importance-sampling the
// sky, or looking up what a ray that leaves the scene finds there, touches one place in memory:
//
// SkyTexel records, row by row: each texel's radiance (the sky texture's own half floats) beside
// the share of its row held by the texels before it (the row's cumulative table, the renderer's
// conditional table without its final 1).
//
// Guide tables that make the search of a cumulative table take expected constant time: a uniform
// number u is located by finding the interval that holds it; a guide entry per equal slice of
// [0, 1) names an interval at or before the answer, so the search starts next to it instead of
// bisecting. The intervals found, and so every sample, are exactly those of a bisection. The
// marginal (over rows) has one entry per row; each row's table has one entry per skyRowSlices
// texels, few enough to stay in a core's cache, and the search then walks the row's records,
// which lie next to each other.
//
// Guide layout (one uint32 per entry): height entries for the marginal, then height rows of
// skyRowSlices(width) entries, row i at height + i x skyRowSlices(width).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kestrava {

struct SkyTexel {
    float cdf;             // share of the row before this texel
    uint16_t radiance[3];  // linear RGB, half floats
    uint16_t unused = 0;
};
static_assert(sizeof(SkyTexel) == 12);

// Texels per row guide entry, on average.
inline constexpr int kSkyTexelsPerSlice = 16;

constexpr int skyRowSlices(int width) { return std::max(1, (width + kSkyTexelsPerSlice - 1) / kSkyTexelsPerSlice); }

constexpr size_t skyGuideSize(int width, int height) {
    return size_t(height) * (1 + size_t(skyRowSlices(width)));
}

// Fills the `slices` guide entries of a cumulative table of n intervals (n + 1 non-decreasing
// entries): entry k is the last interval starting at or below (k - 1/2) / slices, which every u
// that falls in slice k (int(u x slices) == k, in single precision) lies above.
inline void buildGuide(const float* cdf, int n, int slices, uint32_t* guide) {
    int i = 0;
    for (int k = 0; k < slices; ++k) {
        const double below = (double(k) - 0.5) / double(slices);
        while (i + 1 < n && double(cdf[i + 1]) <= below) ++i;
        guide[k] = uint32_t(i);
    }
}

// The guide for a sky's marginal (height + 1 entries) and conditional (height x (width + 1)) tables.
inline std::vector<uint32_t> buildSkyGuide(const std::vector<float>& marginal, const std::vector<float>& conditional,
                                           int width, int height) {
    std::vector<uint32_t> guide(skyGuideSize(width, height));
    if (width <= 0 || height <= 0) return guide;
    buildGuide(marginal.data(), height, height, guide.data());
    const int slices = skyRowSlices(width);
    for (int i = 0; i < height; ++i)
        buildGuide(conditional.data() + size_t(i) * (size_t(width) + 1), width, slices,
                   guide.data() + height + size_t(i) * slices);
    return guide;
}

// The records of a sky of width x height texels from its conditional table and its texture's
// half floats (four per texel).
inline std::vector<SkyTexel> buildSkyTexels(const std::vector<float>& conditional, std::span<const uint16_t> halves,
                                            int width, int height) {
    std::vector<SkyTexel> texels;
    if (width <= 0 || height <= 0) return texels;
    texels.resize(size_t(width) * size_t(height));
    for (size_t row = 0; row < size_t(height); ++row)
        for (size_t col = 0; col < size_t(width); ++col) {
            SkyTexel& t = texels[row * width + col];
            const size_t texel = row * width + col;
            t.cdf = conditional[row * (size_t(width) + 1) + col];
            std::copy_n(halves.data() + 4 * texel, 3, t.radiance);
        }
    return texels;
}

// The last interval i in [0, n - 1] with cdf(i) <= u, starting from the guide of `slices`
// entries; cdf(i) is the start of interval i, cdf(n) is 1.
template <class Start>
int findInterval(Start cdf, const uint32_t* guide, int n, int slices, float u) {
    int i = std::min(int(guide[std::clamp(int(u * float(slices)), 0, slices - 1)]), n - 1);
    while (i + 1 < n && cdf(i + 1) <= u) ++i;
    return i;
}

inline int findInterval(const float* cdf, const uint32_t* guide, int n, float u) {
    return findInterval([cdf](int i) { return cdf[i]; }, guide, n, n, u);
}

} // namespace kestrava
