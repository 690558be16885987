// The per-pixel sample stream: reproducible from its coordinates, in [0, 1), and stratified.
#include "Sampler.h"

#include <gtest/gtest.h>

#include <map>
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

// The first surface's material pair and the pair that placed the sample in its pixel form one
// four-dimensional set: the samples that make either choice of a halved number keep two in each
// cell of an 8 x 8 grid over the pixel, and the pair stays stratified on its own.
TEST(Sampler, ThePairDrawnWithThePixelKeepsEachChoiceSpreadOverThePixel) {
    for (uint32_t pixel : {0u, 17u, 99999u}) {
        std::map<std::pair<int, int>, int> cellsPerHalf[2];
        std::set<int> wide, tall, cols, rows;
        for (uint32_t s = 0; s < 256; ++s) {
            Sampler sampler(pixel, s, 3);
            const float2 place = sampler.get2D();
            sampler.skip(2); // a light's pair, and one more, before the material's
            const float2 u = sampler.get2DWithPixel();
            ASSERT_GE(u.x, 0.0f);
            ASSERT_LT(u.x, 1.0f);
            ASSERT_GE(u.y, 0.0f);
            ASSERT_LT(u.y, 1.0f);
            ++cellsPerHalf[u.x < 0.5f][{int(place.x * 8), int(place.y * 8)}];
            wide.insert(int(u.x * 16) * 8 + int(u.y * 8));
            tall.insert(int(u.x * 8) * 16 + int(u.y * 16));
            cols.insert(int(u.x * 256));
            rows.insert(int(u.y * 256));
        }
        for (const auto& cells : cellsPerHalf) {
            EXPECT_EQ(cells.size(), 64u) << "pixel " << pixel;
            for (const auto& [cell, count] : cells) EXPECT_EQ(count, 2) << "pixel " << pixel;
        }
        EXPECT_EQ(wide.size(), 128u);
        EXPECT_EQ(tall.size(), 128u);
        EXPECT_EQ(cols.size(), 256u);
        EXPECT_EQ(rows.size(), 256u);
    }
}

// The camera ray's number beside the path and the sample's place in its pixel form one
// three-dimensional set: the samples whose number falls in any one quarter fill a 4 x 4 grid over
// the pixel evenly, and the number stays stratified on its own. Drawing it leaves the path's own
// pairs where they were.
TEST(Sampler, TheNumberDrawnWithThePixelKeepsEachChoiceSpreadOverThePixel) {
    for (uint32_t pixel : {0u, 17u, 99999u}) {
        std::map<std::pair<int, int>, int> cellsPerQuarter[4];
        std::set<int> strata;
        for (uint32_t s = 0; s < 256; ++s) {
            Sampler sampler(pixel, s, 3);
            Sampler untouched(pixel, s, 3);
            const float u = sampler.asideWithPixel(0xb1e0u);
            const float2 place = sampler.get2D();
            ASSERT_GE(u, 0.0f);
            ASSERT_LT(u, 1.0f);
            ASSERT_EQ(place.x, untouched.get2D().x);
            ++cellsPerQuarter[int(u * 4)][{int(place.x * 4), int(place.y * 4)}];
            strata.insert(int(u * 256));
        }
        for (const auto& cells : cellsPerQuarter) {
            EXPECT_EQ(cells.size(), 16u) << "pixel " << pixel;
            for (const auto& [cell, count] : cells) EXPECT_EQ(count, 4) << "pixel " << pixel;
        }
        EXPECT_EQ(strata.size(), 256u);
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
    for (const uint32_t i : indices) EXPECT_EQ(sobolDimension(1, i), reference(i)) << i;
}
