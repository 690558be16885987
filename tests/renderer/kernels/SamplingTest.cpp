// The per-pixel sample stream: reproducible from its coordinates, in [0, 1), and stratified.
#include "Sampler.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

using namespace kestrava;
using namespace kestrava::shaders;

TEST(Sampler, RevisitingASampleInAnyOrderGivesTheSameNumbers) {
    std::vector<float> forward, backward;
    for (uint32_t s = 0; s < 64; ++s) {
        Sampler sampler(1234, s, 7);
        for (int d = 0; d < 6; ++d) forward.push_back(sampler.get1D());
    }
    for (int s = 63; s >= 0; --s) {
        Sampler sampler(1234, uint32_t(s), 7);
        for (int d = 0; d < 6; ++d) backward.push_back(sampler.get1D());
    }
    for (int s = 0; s < 64; ++s)
        for (int d = 0; d < 6; ++d) EXPECT_EQ(forward[s * 6 + d], backward[(63 - s) * 6 + d]);
}

TEST(Sampler, FirstPowerOfTwoSamplesOfEveryDimensionPairAreStratified) {
    for (uint32_t pixel : {0u, 17u, 99999u}) {
        for (int pair = 0; pair < 4; ++pair) {
            std::set<int> cells, rows, cols;
            for (uint32_t s = 0; s < 256; ++s) {
                Sampler sampler(pixel, s);
                float2 u;
                for (int k = 0; k <= pair; ++k) u = sampler.get2D();
                ASSERT_GE(u.x, 0.0f);
                ASSERT_LT(u.x, 1.0f);
                ASSERT_GE(u.y, 0.0f);
                ASSERT_LT(u.y, 1.0f);
                cells.insert(int(u.x * 16) * 16 + int(u.y * 16));
                cols.insert(int(u.x * 256));
                rows.insert(int(u.y * 256));
            }
            EXPECT_EQ(cells.size(), 256u) << "pixel " << pixel << " pair " << pair;
            EXPECT_EQ(cols.size(), 256u);
            EXPECT_EQ(rows.size(), 256u);
        }
    }
}

TEST(Sampler, NeighbouringPixelsAreDecorrelated) {
    double sum = 0;
    const int n = 4096;
    for (int p = 0; p < n; ++p) {
        Sampler a(uint32_t(p), 0), b(uint32_t(p + 1), 0);
        sum += double(a.get1D()) * double(b.get1D());
    }
    EXPECT_NEAR(sum / n, 0.25, 0.02);
}

TEST(Sampler, SecondSobolDimensionFollowsItsGeneratorOverAll32Bits) {
    // The Pascal-matrix generator, one column per index bit.
    auto reference = [](uint32_t i) {
        uint32_t r = 0;
        for (uint32_t v = 1u << 31; i != 0; i >>= 1, v ^= v >> 1)
            if (i & 1u) r ^= v;
        return r;
    };
    std::mt19937 random(5);
    std::vector<uint32_t> indices{0, 1, 2, 3, 4, 255, 256, 65535, 65536, 0x80000000u, 0xffffffffu};
    for (int k = 0; k < 10000; ++k) indices.push_back(uint32_t(random()));
    for (const uint32_t i : indices) EXPECT_EQ(sobolDimension1(i), reference(i)) << i;
}
