/*
 * Checks the backdrop table and the GPU pass that lays a picture over a backdrop. The compositing
 * tests share one fixture: they upload a few float pixels, run a single command buffer to
 * completion and read the target back. Results are compared exactly, so the inputs are small
 * enough to work out by hand.
 */
#include "renderer/Backdrop.h"
#include "renderer/BackdropCompositor.h"

#include "kestrava/gpu/CommandQueue.h"
#include "kestrava/gpu/Device.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kestrava;
using namespace kestrava::gpu;

namespace {

TEST(Backdrop, CasesAndTheirValues) {
    struct Row {
        int raw;
        std::string_view title;
        uint32_t background;
        bool catcher;
    };
    const Row rows[] = {{0, "Sky", 0, false}, {1, "White", 2, true}, {2, "Transparent", 2, true}};
    // Fatal on a mismatch, because the loop below indexes both arrays up to 3.
    ASSERT_EQ(allBackdrops.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const Backdrop b = allBackdrops[i];
        EXPECT_EQ(id(b), rows[i].raw);
        EXPECT_EQ(backdropFromRaw(rows[i].raw), b);
        EXPECT_EQ(title(b), rows[i].title);
        EXPECT_EQ(rendererBackground(b), rows[i].background);
        EXPECT_EQ(floorIsCatcher(b), rows[i].catcher);
    }
    // The values just outside 0 to 2 on either side give no backdrop.
    EXPECT_EQ(backdropFromRaw(3), std::nullopt);
    EXPECT_EQ(backdropFromRaw(-1), std::nullopt);
}

class Compositing : public testing::Test {
protected:
    // Declared first because members are initialised in order and the two below are made from it.
    Device device = Device::makeDefault();
    CommandQueue queue = device.makeCommandQueue();
    BackdropCompositor compositor{device};

    // `pixels` must hold w * h entries, row by row, as the upload reads that many through a raw
    // pointer.
    Texture picture(int w, int h, const std::vector<float4>& pixels) {
        Texture t = device.makeTexture({PixelFormat::RGBA32Float, uint32_t(w), uint32_t(h), StorageMode::Shared});
        t.replaceRegion({0, 0}, {uint32_t(w), uint32_t(h)}, pixels.data(), size_t(w) * sizeof(float4));
        return t;
    }

    // Composites and returns the target's pixels, row by row.
    std::vector<float4> compose(const Texture& source, int w, int h, uint32_t mode, float scale) {
        Texture target = device.makeTexture({PixelFormat::RGBA32Float, uint32_t(w), uint32_t(h), StorageMode::Shared});
        CommandBuffer cb = queue.makeCommandBuffer();
        compositor.encode(cb, source, target, mode, scale);
        cb.commit();
        // Without this wait the status and the pixels could be read before the GPU has finished.
        cb.waitUntilCompleted();
        // EXPECT rather than ASSERT, which can't be used in a function that returns a value.
        EXPECT_EQ(cb.status(), CommandBufferStatus::Completed) << cb.error();
        std::vector<float4> out(size_t(w) * h);
        target.getBytes(out.data(), size_t(w) * sizeof(float4), {0, 0}, {uint32_t(w), uint32_t(h)});
        return out;
    }
};

TEST_F(Compositing, HalfTransparentRedOverWhiteIsPinkAndFillsTheTarget) {
    // Colour is not premultiplied: green is 0 * 0.5 + 1 * 0.5 = 0.5, and red stays 1.
    const auto out = compose(picture(1, 1, {{1, 0, 0, 0.5f}}), 5, 3, 1, 2);
    for (const float4& p : out) EXPECT_EQ(p, float4(1, 0.5f, 0.5f, 1));
}

TEST_F(Compositing, TransparentPictureShowsTheBackdrop) {
    // The colour is non-zero although alpha is 0, so any of it leaking through would show.
    const Texture clear = picture(2, 2, std::vector<float4>(4, float4(0.3f, 0.6f, 0.9f, 0)));
    for (const float4& p : compose(clear, 8, 8, 1, 2)) EXPECT_EQ(p, float4(1, 1, 1, 1));

    // Scale 2: 16-pixel cells, the top-left one dark.
    const auto checker = compose(clear, 40, 40, 2, 2);
    struct Spot {
        int x, y;
        float grey;
    };
    // An even x / 16 + y / 16 is dark: (31, 5) gives 1 + 0, light, and (39, 39) gives 2 + 2, dark.
    for (const Spot s : {Spot{0, 0, 0.62f}, Spot{15, 15, 0.62f}, Spot{16, 0, 0.80f}, Spot{0, 16, 0.80f},
                         Spot{16, 16, 0.62f}, Spot{31, 5, 0.80f}, Spot{32, 0, 0.62f}, Spot{39, 39, 0.62f}})
        EXPECT_EQ(checker[size_t(s.y) * 40 + s.x], float4(s.grey, s.grey, s.grey, 1)) << s.x << "," << s.y;

    // Scale 0: cells never shrink below one pixel.
    const auto fine = compose(clear, 4, 2, 2, 0);
    // The target is 4 wide, so index 4 starts the second row, where the pattern is shifted by one.
    EXPECT_EQ(fine[0].x, 0.62f);
    EXPECT_EQ(fine[1].x, 0.80f);
    EXPECT_EQ(fine[4].x, 0.80f);
    EXPECT_EQ(fine[5].x, 0.62f);
}

TEST_F(Compositing, ResamplesByNearestPixelAndAlwaysWritesOpaque) {
    const float4 a{1, 0, 0, 1}, b{0, 1, 0, 1}, c{0, 0, 1, 1}, d{0.2f, 0.2f, 0.2f, 1};
    const auto up = compose(picture(2, 2, {a, b, c, d}), 4, 4, 2, 1);
    const float4 expected[16] = {a, a, b, b, a, a, b, b, c, c, d, d, c, c, d, d};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(up[i], expected[i]) << i;

    std::vector<float4> big(16);
    for (int i = 0; i < 16; ++i) big[i] = {float(i) / 16, 0, 0, 2}; // alpha above 1 counts as 1
    // Halving picks source pixels 0, 2, 8 and 10: target (1, 1) reads source (2, 2), index 2 * 4 +
    // 2. Unclamped, alpha 2 over white would turn a channel c into 2c - 1.
    const auto down = compose(picture(4, 4, big), 2, 2, 1, 1);
    EXPECT_EQ(down[0], float4(0, 0, 0, 1));
    EXPECT_EQ(down[1], float4(2.0f / 16, 0, 0, 1));
    EXPECT_EQ(down[2], float4(8.0f / 16, 0, 0, 1));
    EXPECT_EQ(down[3], float4(10.0f / 16, 0, 0, 1));
}

} // namespace
