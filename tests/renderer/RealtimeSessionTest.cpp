/*
 * Tests the real-time upscaling session on a real GPU device: how its input size is derived, its
 * starting state, its jitter sequence, and how history and jitter sign affect the output. The
 * fixture's frame writes synthetic inputs into the session's textures, encodes once and waits for
 * the GPU; pixels then reads a texture back as float4 values. Tests feed the same frames to
 * several sessions and compare outputs exactly, so the only differences between sessions are the
 * ones a test sets up.
 */
#include "renderer/RealtimeSession.h"

#include "kestrava/gpu/CommandQueue.h"
#include "kestrava/gpu/Device.h"
#include "kestrava/gpu/TemporalUpscaler.h"
#include "renderer/Denoiser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace kestrava;
using namespace kestrava::gpu;

namespace {

TEST(RealtimeInputSize, ContentScaleIsClampedAndSizesRounded) {
    struct Case {
        int outW, outH;
        // min and max bound the content scale, output size over input size, which is 1 / scale. At
        // scale 0.2 that is 5, capped at 3, so 1600 × 900 gives 533 × 300. At scale 2 it is 0.5,
        // raised to 1, so the input equals the output.
        float scale, min, max;
        int inW, inH;
    };
    const Case cases[] = {
        {1600, 900, 0.5f, 1, 3, 800, 450},  {1600, 900, 0.2f, 1, 3, 533, 300}, // content scale capped at 3
        {1600, 900, 1.0f, 1, 3, 1600, 900},                                    // no upscale
        {1600, 900, 2.0f, 1, 3, 1600, 900},                                    // never above the output
        {960, 540, 0.34f, 1, 3, 326, 184},  {5, 3, 0.5f, 1, 3, 3, 2},          // 2.5 and 1.5 round away from zero
    };
    for (const Case& c : cases) {
        const auto [w, h] = realtimeInputSize(c.outW, c.outH, c.scale, c.min, c.max);
        EXPECT_EQ(w, c.inW) << c.outW << "x" << c.outH << " at " << c.scale;
        EXPECT_EQ(h, c.inH) << c.outW << "x" << c.outH << " at " << c.scale;
    }
}

class Session : public testing::Test {
protected:
    Device device = Device::makeDefault();
    // Declared after device because members are initialised in order and the queue is made from
    // it.
    CommandQueue queue = device.makeCommandQueue();

    // Fills the session's inputs with a left-dark, right-bright card and runs one encode.
    void frame(RealtimeSession& s, float2 jitter, float bright = 1) {
        const int w = s.inputWidth(), h = s.inputHeight();
        // Builds the image in CPU memory with the texture's own row stride and format, then
        // uploads it whole. The view takes its format from the texture, so the same float4 lambdas
        // serve one-, two- and four-channel inputs. The texture must have the session's input
        // size.
        const auto fill = [&](const Texture& t, auto value) {
            std::vector<uint8_t> bytes(size_t(w) * h * t.bytesPerRow() / w);
            TextureRef view{reinterpret_cast<std::byte*>(bytes.data()), uint32_t(w), uint32_t(h),
                            uint32_t(t.bytesPerRow()), t.format()};
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) view.write(value(x, y), x, y);
            t.replaceRegion({0, 0}, {uint32_t(w), uint32_t(h)}, bytes.data(), t.bytesPerRow());
        };
        // The step at column w / 2 is the only detail in the inputs; the other textures are
        // constant. With zero motion and identity matrices, the frame describes a still view.
        fill(s.color(),
             [&](int x, int) { return x < w / 2 ? float4(0.1f, 0.1f, 0.1f, 1) : float4(bright, bright, bright, 1); });
        fill(s.depth(), [](int, int) { return float4(0.5f, 0, 0, 0); });
        fill(s.motion(), [](int, int) { return float4(0); });
        fill(s.diffuse(), [](int, int) { return float4(1, 1, 1, 1); });
        fill(s.specular(), [](int, int) { return float4(0); });
        fill(s.normal(), [](int, int) { return float4(0, 0, 1, 0); });
        fill(s.roughness(), [](int, int) { return float4(0.5f, 0, 0, 0); });
        CommandBuffer cb = queue.makeCommandBuffer();
        s.encode(cb, jitter, float4x4::identity(), float4x4::identity());
        cb.commit();
        // The inputs are overwritten by the next call and the output is read on the CPU, so the
        // GPU has to be done before this returns.
        cb.waitUntilCompleted();
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(cb.status(), CommandBufferStatus::Completed) << cb.error();
    }

    // Returns the texels row by row from the top-left, x running fastest, so two textures of equal
    // size can be compared element by element.
    static std::vector<float4> pixels(const Texture& t) {
        std::vector<uint8_t> bytes(t.bytesPerRow() * t.height());
        t.getBytes(bytes.data(), t.bytesPerRow(), {0, 0}, {t.width(), t.height()});
        TextureRef view{reinterpret_cast<std::byte*>(bytes.data()), t.width(), t.height(), uint32_t(t.bytesPerRow()),
                        t.format()};
        std::vector<float4> out;
        for (uint32_t y = 0; y < t.height(); ++y)
            for (uint32_t x = 0; x < t.width(); ++x) out.push_back(view.read(x, y));
        return out;
    }
};

// The sizes are there to read; creating a session prints nothing (the live view's frame log tells
// them when asked for).
TEST_F(Session, CreationReportsItsSizesAndStartsFresh) {
    // Capture has to start before the constructor runs, and each GetCaptured call below ends its
    // own capture.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    RealtimeSession s(device, 64, 32, 0.5f);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(s.inputWidth(), 32);
    EXPECT_EQ(s.inputHeight(), 16);
    EXPECT_EQ(s.frameIndex(), 0);
    EXPECT_TRUE(s.needsReset());
    EXPECT_EQ(s.jitterSign(), 1);
    EXPECT_EQ(s.output().width(), 64u);
    EXPECT_EQ(s.output().format(), PixelFormat::RGBA16Float);
    EXPECT_EQ(s.depth().format(), PixelFormat::R32Float);
    EXPECT_EQ(s.motion().format(), PixelFormat::RG16Float);
    EXPECT_EQ(s.roughness().format(), PixelFormat::R16Float);
    // Comparing with a one-element vector also checks that the exposure texture is a single texel.
    EXPECT_EQ(pixels(s.exposure()), std::vector<float4>{float4(1, 0, 0, 1)});
}

TEST_F(Session, FailedCreationIsADenoiseError) {
    try {
        RealtimeSession s(device, 0, 0, 0.5f);
        // Reached only if the constructor did not throw. An exception of another type passes the
        // handler below and fails the test too.
        FAIL() << "made a session for an empty view";
    } catch (const DenoiseError& e) {
        EXPECT_STREQ(e.what(), "MetalFX: could not create the denoised scaler");
    }
}

TEST_F(Session, JitterRunsThroughHaltonTwoThree) {
    RealtimeSession s(device, 16, 16, 1);
    // The first call uses n = 2, not 1. In base 2 that mirrors to 1/4 and in base 3 to 2/3;
    // subtracting 0.5 centres the offset on the pixel.
    const float2 first = s.nextJitter();
    EXPECT_FLOAT_EQ(first.x, -0.25f);
    EXPECT_NEAR(first.y, 2.0f / 3 - 0.5f, 1e-6f);
    float2 j = s.nextJitter(); // n = 3
    EXPECT_FLOAT_EQ(j.x, 0.75f - 0.5f);
    EXPECT_NEAR(j.y, 1.0f / 9 - 0.5f, 1e-6f);
    // These calls use n = 4 to 32. Halton values lie in [0, 1), hence the half-open range after
    // the shift.
    for (int call = 3; call <= 31; ++call) {
        j = s.nextJitter();
        EXPECT_GE(j.x, -0.5f);
        EXPECT_LT(j.x, 0.5f);
        EXPECT_GE(j.y, -0.5f);
        EXPECT_LT(j.y, 0.5f);
    }
    // n wraps back to 1 after 32, so the sequence repeats every 32 calls and call 33 equals the
    // first.
    const float2 thirtySecond = s.nextJitter(); // n = 1
    EXPECT_FLOAT_EQ(thirtySecond.x, 0);
    EXPECT_NEAR(thirtySecond.y, 1.0f / 3 - 0.5f, 1e-6f);
    EXPECT_EQ(s.nextJitter(), first);
    // No frame was encoded here: nextJitter itself advances the index, which does not wrap with
    // the sequence.
    EXPECT_EQ(s.frameIndex(), 33);
}

// The first encode, and one after needsReset is set again, starts from nothing: its output is
// what a brand-new session makes of the same frame.
TEST_F(Session, ResetEncodesStartWithoutHistory) {
    RealtimeSession used(device, 32, 32, 0.5f), fresh(device, 32, 32, 0.5f);
    // Five dim frames build up history that differs from the bright frame encoded next.
    for (int i = 0; i < 5; ++i) frame(used, used.nextJitter(), 0.3f);
    EXPECT_FALSE(used.needsReset());
    frame(used, {0.1f, 0.2f}, 1);
    const auto blended = pixels(used.output());
    used.setNeedsReset(true);
    // The jitter is passed explicitly, so the different frame indices of the two sessions cannot
    // affect the comparison.
    frame(used, {0.1f, 0.2f}, 1);
    frame(fresh, {0.1f, 0.2f}, 1);
    EXPECT_FALSE(used.needsReset());
    EXPECT_EQ(pixels(used.output()), pixels(fresh.output()));
    EXPECT_NE(blended, pixels(fresh.output())); // without the reset, the old frames still showed
}

// The upscaler gets jitter × jitterSign: a session with sign −1 and jitter j matches one with
// sign +1 and jitter −j, and differs from one with +j.
TEST_F(Session, JitterSignNegatesTheUpscalersJitterOnly) {
    RealtimeSession negated(device, 32, 32, 0.5f), mirrored(device, 32, 32, 0.5f), plain(device, 32, 32, 0.5f);
    negated.setJitterSign(-1);
    // Each session encodes just one frame, its first, so no history is involved and jitter is the
    // only thing that can differ.
    frame(negated, {0.3f, -0.2f});
    frame(mirrored, {-0.3f, 0.2f});
    frame(plain, {0.3f, -0.2f});
    EXPECT_EQ(pixels(negated.output()), pixels(mirrored.output()));
    EXPECT_NE(pixels(negated.output()), pixels(plain.output()));
}

} // namespace
