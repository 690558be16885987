// Guide tables that make sky importance sampling take expected constant time. The sky's
// cumulative tables (a marginal over rows, a conditional over each row's columns) are inverted by
// finding the interval that holds a uniform number u; a guide entry per equal slice of [0, 1)
// names an interval at or before the answer, so the search starts next to it instead of
// bisecting a table of megabytes. The intervals found, and so every sample, are exactly those of
// a bisection.
//
// Layout (one uint32 per entry): height entries for the marginal, then height rows of width
// entries, row i at height + i x width, for the conditional of row i.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrava {

constexpr size_t skyGuideSize(int width, int height) { return size_t(height) * (size_t(width) + 1); }

// Fills the n guide entries of a cumulative table of n intervals (n + 1 non-decreasing entries):
// entry k is the last interval starting at or below (k - 1/2) / n, which every u that falls in
// slice k (int(u x n) == k, in single precision) lies above.
inline void buildGuide(const float* cdf, int n, uint32_t* guide) {
    int i = 0;
    for (int k = 0; k < n; ++k) {
        const double below = (double(k) - 0.5) / double(n);
        while (i + 1 < n && double(cdf[i + 1]) <= below) ++i;
        guide[k] = uint32_t(i);
    }
}

// The guide for a sky's marginal (height + 1 entries) and conditional (height x (width + 1)) tables.
inline std::vector<uint32_t> buildSkyGuide(const std::vector<float>& marginal, const std::vector<float>& conditional,
                                           int width, int height) {
    std::vector<uint32_t> guide(skyGuideSize(width, height));
    if (width <= 0 || height <= 0) return guide;
    buildGuide(marginal.data(), height, guide.data());
    for (int i = 0; i < height; ++i)
        buildGuide(conditional.data() + size_t(i) * (size_t(width) + 1), width,
                   guide.data() + height + size_t(i) * width);
    return guide;
}

// The last interval i in [0, n - 1] with cdf[i] <= u, starting from the guide.
inline int findInterval(const float* cdf, const uint32_t* guide, int n, float u) {
    int i = std::min(int(guide[std::clamp(int(u * float(n)), 0, n - 1)]), n - 1);
    while (i + 1 < n && cdf[i + 1] <= u) ++i;
    return i;
}

} // namespace kestrava
