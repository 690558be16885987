// Material texture lookups: wrap modes, the 2x3 transform, bilinear weights, sRGB decoding.
#include "TextureSampling.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kestrava;
using namespace kestrava::shaders;

namespace {

// A small in-memory texture for the tests: texels owns the pixels and ref only points at them, so
// ref is good for as long as the vector keeps its storage. A copied Image would still have its ref
// on the first one's texels. Storage is one float4 per texel whatever the format, while the row
// stride follows the format.
struct Image {
    std::vector<float4> texels;
    gpu::TextureRef ref;
    Image(uint32_t w, uint32_t h, gpu::PixelFormat format = gpu::PixelFormat::RGBA32Float) : texels(size_t(w) * h) {
        ref = {reinterpret_cast<std::byte*>(texels.data()), w, h, w * gpu::bytesPerPixel(format), format};
    }
};

} // namespace

TEST(TextureSampling, WrapModesFoldTexelIndices) {
    struct Case {
        int index;
        WrapMode mode;
        int expected;
    };
    constexpr WrapMode repeat = WrapMode::repeat, clamp = WrapMode::clampToEdge, mirror = WrapMode::mirroredRepeat;
    // Width 4 throughout. Repeat takes the index modulo 4, so -1 lands on 3 and 9 on 1. Mirror has
    // a period of 8 and shows the edge texel twice: 3 and 4 both give 3, and 8 starts over at 0.
    const Case cases[] = {{-1, repeat, 3}, {4, repeat, 0}, {9, repeat, 1}, {-3, clamp, 0}, {7, clamp, 3},
                          {-1, mirror, 0}, {4, mirror, 3}, {5, mirror, 2}, {8, mirror, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(wrapTexel(c.index, 4, c.mode), c.expected) << c.index << " mode " << int(c.mode);
}

TEST(TextureSampling, TransformRowsMapCoordinates) {
    GPUTexRef ref;
    ref.row0 = {0, 1, 0.5f, 0};
    ref.row1 = {-2, 0, 0, 0};
    // By hand: x = 0 * 0.25 + 1 * 0.75 + 0.5 = 1.25 and y = -2 * 0.25 = -0.5. The rows swap the
    // axes, so mixing up rows and columns would show.
    const float2 uv = ref.transform({0.25f, 0.75f});
    EXPECT_FLOAT_EQ(uv.x, 0.75f + 0.5f);
    EXPECT_FLOAT_EQ(uv.y, -0.5f);
}

TEST(TextureSampling, BilinearHitsTexelCentresAndBlendsBetween) {
    constexpr WrapMode repeat = WrapMode::repeat, clamp = WrapMode::clampToEdge, mirror = WrapMode::mirroredRepeat;
    Image img(2, 1);
    // Two texels replace two; a longer list could reallocate the vector and leave ref pointing at
    // freed memory.
    img.texels = {{0, 0, 0, 1}, {1, 0, 0, 1}};
    // Texel centres of a 2-wide image lie at 0.25 and 0.75, so there one texel has all the weight,
    // and 0.5 is halfway between them.
    EXPECT_NEAR(sampleBilinear(img.ref, {0.25f, 0.5f}, clamp, clamp).x, 0.0f, 1e-6f);
    EXPECT_NEAR(sampleBilinear(img.ref, {0.75f, 0.5f}, clamp, clamp).x, 1.0f, 1e-6f);
    EXPECT_NEAR(sampleBilinear(img.ref, {0.5f, 0.5f}, clamp, clamp).x, 0.5f, 1e-6f);
    // Repeat blends across the seam; clamp does not.
    EXPECT_NEAR(sampleBilinear(img.ref, {0.0f, 0.5f}, repeat, clamp).x, 0.5f, 1e-6f);
    EXPECT_NEAR(sampleBilinear(img.ref, {0.0f, 0.5f}, clamp, clamp).x, 0.0f, 1e-6f);
    // Far-away and non-finite coordinates stay inside the image.
    EXPECT_TRUE(std::isfinite(sampleBilinear(img.ref, {1e9f, -1e9f}, repeat, mirror).x));
    EXPECT_TRUE(std::isfinite(sampleBilinear(img.ref, {NAN, INFINITY}, repeat, repeat).x));
}

TEST(TextureSampling, ReferenceChoosesUvSetAndFallsBackWithoutTexture) {
    std::vector<uint8_t> bytes = {0, 0, 0, 255, 188, 188, 188, 255}; // 2 x 1 sRGB: black, ~0.5 linear
    const gpu::TextureRef tex{reinterpret_cast<std::byte*>(bytes.data()), 2, 1, 8, gpu::PixelFormat::RGBA8Unorm_sRGB};
    const std::vector<gpu::TextureRef> table{tex};
    GPUTexRef ref;
    EXPECT_EQ(sampleRef(ref, table, {0.75f, 0.5f}, {0.25f, 0.5f}, {9, 9, 9, 9}).x, 9.0f); // info.x = -1
    ref.info = {0, 1, 1, 1};                                                              // uv1, clamped
    // uv1 has x = 0.25, the centre of the black texel; with info.y at 0 the lookup uses uv0
    // instead, whose 0.75 hits the grey one: 188 / 255 = 0.737 encoded, 0.5029 linear.
    EXPECT_NEAR(sampleRef(ref, table, {0.75f, 0.5f}, {0.25f, 0.5f}, {}).x, 0.0f, 1e-6f);
    ref.info.y = 0;
    EXPECT_NEAR(sampleRef(ref, table, {0.75f, 0.5f}, {0.25f, 0.5f}, {}).x, 0.5029f, 1e-3f);
    volatile int outside = 5; // opaque to the optimiser, which otherwise warns about the very case tested
    // The table has one entry, so index 5 must give the fallback colour rather than read past its
    // end.
    ref.info.x = outside;
    EXPECT_EQ(sampleRef(ref, table, {0.75f, 0.5f}, {0.25f, 0.5f}, {7, 7, 7, 7}).x, 7.0f);
}
