/*
 * Checks the half-float conversions and the texel access of TextureRef, from single values up to a
 * dispatched kernel. The conversions come first because the 16-bit float formats are expected to
 * be exact to within half precision. The format tests then wrap plain local memory in a
 * TextureRef, so they need no device. The last test copies one device texture into another of a
 * different format with the copyTexels kernel and reads the result back.
 */
#include "GpuTestSupport.h"

#include "kestrava/gpu/Half.h"

#include <cmath>
#include <limits>

namespace kestrava::gpu::test {
namespace {

TEST(Half, ConvertsKnownValuesWithTiesToEven) {
    struct Case {
        float value;
        uint16_t bits;
    };
    // 65504 is the largest finite half. 65519 still rounds down to it, while 65520 lies midway to
    // 65536, and the tie goes to infinity. 0x1p-25 is half the smallest subnormal, so its tie goes
    // to zero. 1 + 0x1p-11 ties down to 0x3c00, but 1 + 0x3p-11 ties up to 0x3c02, the even
    // neighbour in each case.
    const Case cases[] = {
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {1.0f, 0x3c00},
        {-2.0f, 0xc000},
        {0.5f, 0x3800},
        {65504.0f, 0x7bff},
        {65519.0f, 0x7bff},
        {65520.0f, 0x7c00},
        {1e9f, 0x7c00},
        {0x1p-14f, 0x0400},
        {0x1p-24f, 0x0001},
        {0x1p-25f, 0x0000},
        {0x1.8p-25f, 0x0001},
        {1.0f + 0x1p-11f, 0x3c00},
        {1.0f + 0x3p-11f, 0x3c02},
        {std::numeric_limits<float>::infinity(), 0x7c00},
        {-std::numeric_limits<float>::infinity(), 0xfc00},
    };
    // Comparing bits rather than floats keeps -0 apart from 0.
    for (const Case& c : cases) EXPECT_EQ(floatToHalf(c.value), c.bits) << c.value;
    EXPECT_TRUE(std::isnan(halfToFloat(floatToHalf(std::numeric_limits<float>::quiet_NaN()))));
}

TEST(Half, EveryHalfSurvivesARoundTripThroughFloat) {
    // The counter is wider than a half: a uint16_t would wrap from 0xffff to 0 and the loop would
    // never end.
    for (uint32_t bits = 0; bits <= 0xffff; ++bits) {
        const float f = halfToFloat(uint16_t(bits));
        if (std::isnan(f)) {
            // A NaN need not keep its payload, so only the all-ones exponent is compared.
            EXPECT_EQ(floatToHalf(f) & 0x7c00, 0x7c00);
            continue;
        }
        ASSERT_EQ(floatToHalf(f), bits) << std::hex << bits;
    }
}

// Writes then reads one texel through a TextureRef, as kernels do, in every format.
TEST(TextureRefFormats, ReadsBackWhatWasWrittenInEachFormat) {
    struct Case {
        PixelFormat format;
        float4 expected;
        float tolerance;
    };
    const float4 written{0.3f, 0.6f, 0.9f, 0.5f};
    // Channels a format lacks read back as 0, and a missing alpha as 1. The unorm tolerance is
    // just over half of one 1/255 step; the sRGB one is wider because its steps grow in linear
    // light towards white.
    const Case cases[] = {
        {PixelFormat::RGBA32Float, written, 0.0f},          {PixelFormat::RGBA16Float, written, 0.0005f},
        {PixelFormat::RGBA8Unorm, written, 0.51f / 255},    {PixelFormat::RGBA8Unorm_sRGB, written, 0.006f},
        {PixelFormat::R32Float, {0.3f, 0, 0, 1}, 0.0f},     {PixelFormat::RG16Float, {0.3f, 0.6f, 0, 1}, 0.0005f},
        {PixelFormat::RG32Float, {0.3f, 0.6f, 0, 1}, 0.0f}, {PixelFormat::R16Float, {0.3f, 0, 0, 1}, 0.0005f},
    };
    for (const Case& c : cases) {
        // Room for 3 × 2 texels of the widest format, 16 bytes each. The vector starts zeroed,
        // which the read of texel (0, 0) below relies on.
        std::vector<std::byte> storage(16 * 6);
        const TextureRef ref{storage.data(), 3, 2, uint32_t(3 * bytesPerPixel(c.format)), c.format};
        ref.write(written, 2, 1);
        const float4 read = ref.read(2, 1);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(read[i], c.expected[i], c.tolerance) << int(c.format) << " lane " << i;
        EXPECT_EQ(ref.read(0, 0), (float4{0, 0, 0, channelCount(c.format) == 4 ? 0.0f : 1.0f})) << int(c.format);
    }
}

// 8-bit writes clamp, send NaN to 0 and round to the nearest step; sRGB encodes linear values.
TEST(TextureRefFormats, ConvertsToEightBitsLikeAGpu) {
    struct Case {
        float value;
        uint8_t unorm, srgb;
    };
    // 0.5 × 255 = 127.5 rounds up to 128, and its sRGB encoding, about 0.7354, gives 187.5 and so
    // 188.
    const Case cases[] = {
        {0.0f, 0, 0},
        {1.0f, 255, 255},
        {-0.1f, 0, 0},
        {1.7f, 255, 255},
        {0.5f, 128, 188},
        {1.0f / 255, 1, 13},
        {std::numeric_limits<float>::quiet_NaN(), 0, 0},
    };
    for (const Case& c : cases) {
        uint8_t unorm[4] = {}, srgb[4] = {};
        TextureRef{reinterpret_cast<std::byte*>(unorm), 1, 1, 4, PixelFormat::RGBA8Unorm}.write(float4(c.value), 0, 0);
        TextureRef{reinterpret_cast<std::byte*>(srgb), 1, 1, 4, PixelFormat::RGBA8Unorm_sRGB}.write(float4(c.value), 0,
                                                                                                    0);
        EXPECT_EQ(unorm[0], c.unorm) << c.value;
        EXPECT_EQ(srgb[0], c.srgb) << c.value;
        EXPECT_EQ(srgb[3], c.unorm) << "alpha is never sRGB-encoded";
    }
    // The same byte in red and alpha decodes differently: red becomes linear 0.5029, alpha stays
    // 188 / 255, about 0.737.
    uint8_t texel[4] = {188, 0, 0, 188};
    const float4 read =
        TextureRef{reinterpret_cast<std::byte*>(texel), 1, 1, 4, PixelFormat::RGBA8Unorm_sRGB}.read(0, 0);
    EXPECT_NEAR(read.x, 0.5029f, 1e-4f);
    EXPECT_NEAR(read.w, 188.0f / 255, 1e-6f);
}

// A kernel converts between formats through the texture bindings of a dispatch.
TEST_F(GpuTest, KernelsReadAndWriteBoundTextures) {
    const Texture source = device.makeTexture({PixelFormat::RGBA32Float, 9, 3});
    const Texture target = device.makeTexture({PixelFormat::RGBA16Float, 9, 3});
    std::vector<float4> texels(27);
    // Whole numbers up to 26 and quarters down to -6.5 fit a half exactly, so the copy can be
    // compared without a tolerance.
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = float4(float(i), -float(i) / 4, 0.5f, 1.0f);
    source.replaceRegion({0, 0}, {9, 3}, texels.data(), 9 * sizeof(float4));

    const CommandBuffer commands = queue.makeCommandBuffer();
    ComputeEncoder encoder = commands.makeComputeEncoder();
    encoder.setComputePipeline(pipeline("copyTexels"));
    // The indices must match copyTexels, which reads texture 0 and writes texture 1.
    encoder.setTexture(source, 0);
    encoder.setTexture(target, 1);
    encoder.dispatchThreads(9, 3);
    encoder.endEncoding();
    run(commands);

    const TextureRef out = target.ref();
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 9; ++x) EXPECT_EQ(out.read(x, y), texels[y * 9 + x]) << x << ", " << y;
}

} // namespace
} // namespace kestrava::gpu::test
