#include "GpuTestSupport.h"

#include "kestrava/gpu/Half.h"

namespace kestrava::gpu::test {
namespace {

class BlitRoundTrip : public GpuTest, public ::testing::WithParamInterface<PixelFormat> {};

// Buffer rows with a wider pitch go into a sub-region of a texture and come back byte for byte;
// texels outside the region stay as created (zero).
TEST_P(BlitRoundTrip, CopiesARegionIntoATextureAndBackUnchanged) {
    const PixelFormat format = GetParam();
    const size_t texel = bytesPerPixel(format);
    const Size region{3, 2};
    const Origin origin{1, 1};
    const size_t rowBytes = region.width * texel, pitch = rowBytes + 8;
    std::vector<uint8_t> source(pitch * region.height);
    for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 37 + 11);
    const Texture texture = device.makeTexture({format, 5, 4});
    const Buffer whole = device.makeBuffer(texture.bytesPerRow() * 4);
    const Buffer back = device.makeBuffer(source.size());

    const CommandBuffer commands = queue.makeCommandBuffer();
    BlitEncoder blit = commands.makeBlitEncoder();
    blit.copyFromBuffer(bufferOf(source), 0, pitch, region, texture, origin);
    blit.copyFromTexture(texture, {0, 0}, {5, 4}, whole, 0, texture.bytesPerRow());
    blit.copyFromTexture(texture, origin, region, back, 0, pitch);
    blit.endEncoding();
    run(commands);

    const auto all = contentsOf<uint8_t>(whole);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 5; ++x)
            for (size_t b = 0; b < texel; ++b) {
                const bool inside =
                    x >= origin.x && x < origin.x + region.width && y >= origin.y && y < origin.y + region.height;
                const uint8_t expected =
                    inside ? source[(y - origin.y) * pitch + (x - origin.x) * texel + b] : uint8_t(0);
                ASSERT_EQ(all[y * texture.bytesPerRow() + x * texel + b], expected) << x << ", " << y;
            }
    const auto returned = contentsOf<uint8_t>(back);
    for (uint32_t y = 0; y < region.height; ++y)
        for (size_t i = 0; i < rowBytes; ++i) ASSERT_EQ(returned[y * pitch + i], source[y * pitch + i]);
}

INSTANTIATE_TEST_SUITE_P(Formats, BlitRoundTrip,
                         ::testing::Values(PixelFormat::RGBA32Float, PixelFormat::RGBA16Float, PixelFormat::RGBA8Unorm,
                                           PixelFormat::RGBA8Unorm_sRGB, PixelFormat::R32Float, PixelFormat::RG16Float,
                                           PixelFormat::RG32Float, PixelFormat::R16Float));

// A copy that would leave the texture or the buffer is refused when it is recorded; a buffer
// that holds the rows exactly (no pitch after the last row) is enough.
TEST_F(GpuTest, RefusesCopiesOutsideTheTextureOrBuffer) {
    const Texture texture = device.makeTexture({PixelFormat::RGBA8Unorm, 4, 4});
    const size_t pitch = 20, exact = pitch * 3 + 16; // 4 rows of 16 bytes at a 20-byte pitch
    const Buffer fits = device.makeBuffer(exact), short1 = device.makeBuffer(exact - 1);

    const CommandBuffer commands = queue.makeCommandBuffer();
    BlitEncoder blit = commands.makeBlitEncoder();
    EXPECT_NO_THROW(blit.copyFromBuffer(fits, 0, pitch, {4, 4}, texture, {0, 0}));
    EXPECT_NO_THROW(blit.copyFromTexture(texture, {0, 0}, {4, 4}, fits, 0, pitch));
    struct Case {
        const char* name;
        Buffer buffer;
        size_t offset, pitch;
        Size size;
        Origin origin;
    };
    const Case cases[] = {
        {"buffer one byte short", short1, 0, pitch, {4, 4}, {0, 0}},
        {"offset pushes the last row out", fits, 1, pitch, {4, 4}, {0, 0}},
        {"offset past the end", fits, exact + 1, pitch, {1, 1}, {0, 0}},
        {"pitch below a row", fits, 0, 15, {4, 1}, {0, 0}},
        {"region past the right edge", fits, 0, pitch, {4, 1}, {1, 0}},
        {"region past the bottom edge", fits, 0, pitch, {1, 4}, {0, 1}},
        {"origin far outside", fits, 0, pitch, {1, 1}, {0xffffffffu, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(blit.copyFromBuffer(c.buffer, c.offset, c.pitch, c.size, texture, c.origin), Error) << c.name;
        EXPECT_THROW(blit.copyFromTexture(texture, c.origin, c.size, c.buffer, c.offset, c.pitch), Error) << c.name;
    }
    blit.endEncoding();
    run(commands);
}

// The CPU writes and reads texture regions directly (staging a texel or reading a shared
// target back), with the same range checks as the copies.
TEST_F(GpuTest, CpuAccessWritesAndReadsTextureRegions) {
    const Texture texture = device.makeTexture({PixelFormat::R16Float, 4, 3, StorageMode::Shared});
    const uint16_t one = floatToHalf(1.0f);
    texture.replaceRegion({3, 2}, {1, 1}, &one, 2);
    std::vector<uint16_t> all(12, 0xffff);
    texture.getBytes(all.data(), 8, {0, 0}, {4, 3});
    std::vector<uint16_t> expected(12, 0);
    expected[11] = one;
    EXPECT_EQ(all, expected);
    EXPECT_THROW(texture.replaceRegion({3, 2}, {2, 1}, all.data(), 4), Error);
    EXPECT_THROW(texture.getBytes(all.data(), 6, {0, 0}, {4, 3}), Error);
    EXPECT_THROW(texture.replaceRegion({0, 0}, {1, 1}, nullptr, 2), Error);
}

// Textures that cannot exist are refused when made.
TEST_F(GpuTest, RefusesImpossibleTexturesAndBuffers) {
    EXPECT_THROW(device.makeTexture({PixelFormat::Invalid, 4, 4}), Error);
    EXPECT_THROW(device.makeTexture({PixelFormat::RGBA8Unorm, 0, 4}), Error);
    EXPECT_THROW(device.makeTexture({PixelFormat::RGBA8Unorm, 4, 0}), Error);
    EXPECT_THROW(device.makeTexture({PixelFormat::RGBA32Float, 1u << 20, 1u << 20}), Error);
    EXPECT_THROW(device.makeBuffer(0), Error);
    EXPECT_THROW(device.makeBuffer(size_t(-1)), Error);
}

} // namespace
} // namespace kestrava::gpu::test
