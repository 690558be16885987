#include "kestrava/gpu/TemporalUpscaler.h"

#include "kestrava/gpu/CommandQueue.h"
#include "kestrava/gpu/Device.h"
#include "kestrava/gpu/Error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

using namespace kestrava;
using namespace kestrava::gpu;

namespace {

struct Sample {
    float3 colour, albedo;
    float depth = 0.5f; // clip-space z/w
    float3 normal{0, 0, 1};
    float2 motion;
    float alpha = 1; // coverage
};

float radicalInverse(int n, int base) {
    float r = 0, f = 1.0f / base;
    for (; n > 0; n /= base, f /= base) r += f * (n % base);
    return r;
}

class Upscaling : public testing::Test {
protected:
    static constexpr int kIn = 64, kOut = 128;

    Device device = Device::makeDefault();
    CommandQueue queue = device.makeCommandQueue();

    Texture texture(PixelFormat format, int w, int h) {
        return device.makeTexture({format, uint32_t(w), uint32_t(h), StorageMode::Shared});
    }

    TemporalUpscalerInputs makeInputs(int in = kIn, int out = kOut) {
        TemporalUpscalerInputs t;
        t.color = texture(PixelFormat::RGBA16Float, in, in);
        t.depth = texture(PixelFormat::R32Float, in, in);
        t.motion = texture(PixelFormat::RG16Float, in, in);
        t.diffuseAlbedo = texture(PixelFormat::RGBA16Float, in, in);
        t.specularAlbedo = texture(PixelFormat::RGBA16Float, in, in);
        t.normal = texture(PixelFormat::RGBA16Float, in, in);
        t.roughness = texture(PixelFormat::R16Float, in, in);
        t.output = texture(PixelFormat::RGBA16Float, out, out);
        t.exposure = texture(PixelFormat::R16Float, 1, 1);
        t.exposure.ref().write({1, 0, 0, 0}, 0, 0);
        return t;
    }

    static TemporalUpscalerDescriptor descriptor(int in = kIn, int out = kOut) {
        TemporalUpscalerDescriptor d;
        d.inputWidth = d.inputHeight = in;
        d.outputWidth = d.outputHeight = out;
        return d;
    }

    // Fills the inputs from a scene function of the sample position in [0, 1]² for frame `frame`,
    // whose samples lie at pixel centre + jitter; returns that jitter.
    float2 fill(TemporalUpscalerInputs& t, int frame, const std::function<Sample(float2)>& scene) {
        const float2 jitter{radicalInverse(frame % 32 + 1, 2) - 0.5f, radicalInverse(frame % 32 + 1, 3) - 0.5f};
        const int in = int(t.color.width());
        for (int y = 0; y < in; ++y)
            for (int x = 0; x < in; ++x) {
                const Sample s = scene({(x + 0.5f + jitter.x) / in, (y + 0.5f + jitter.y) / in});
                t.color.ref().write(float4(s.colour, s.alpha), x, y);
                t.diffuseAlbedo.ref().write(float4(s.albedo, 1), x, y);
                t.specularAlbedo.ref().write({0, 0, 0, 1}, x, y);
                t.depth.ref().write({s.depth, 0, 0, 0}, x, y);
                t.normal.ref().write(float4(s.normal, 0), x, y);
                t.motion.ref().write({s.motion.x, s.motion.y, 0, 0}, x, y);
                t.roughness.ref().write({0.5f, 0, 0, 0}, x, y);
            }
        t.jitterOffset = {-jitter.x, -jitter.y}; // samples lie at centre − offset
        return jitter;
    }

    void run(const TemporalUpscaler& upscaler, const TemporalUpscalerInputs& t) {
        CommandBuffer cb = queue.makeCommandBuffer();
        upscaler.encode(cb, t);
        cb.commit();
        cb.waitUntilCompleted();
        ASSERT_EQ(cb.status(), CommandBufferStatus::Completed) << cb.error();
    }
};

// A lit, two-coloured card: smooth lighting times a sharp albedo edge.
float3 cardAlbedo(float2 p) { return p.x < 0.5f ? float3(0.8f, 0.25f, 0.2f) : float3(0.2f, 0.6f, 0.9f); }
float cardLight(float2 p) { return 0.6f + 0.3f * std::sin(6 * p.x) * std::cos(4 * p.y); }

float rmse(const Texture& output, const std::function<float3(float2)>& truth) {
    double sum = 0;
    const int w = int(output.width()), h = int(output.height());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float3 d = output.ref().read(x, y).xyz() - truth({(x + 0.5f) / w, (y + 0.5f) / h});
            sum += dot(d, d) / 3;
        }
    return float(std::sqrt(sum / (w * h)));
}

TEST_F(Upscaling, StaticViewConvergesFarBelowOneFrame) {
    TemporalUpscaler upscaler(device, descriptor());
    TemporalUpscalerInputs t = makeInputs();
    std::mt19937 rng(7);
    std::exponential_distribution<float> noise(1.0f); // mean 1, spread 1: like one path per pixel
    const auto truth = [](float2 p) { return cardAlbedo(p) * cardLight(p); };
    const auto noisy = [&](float2 p) { return Sample{truth(p) * noise(rng), cardAlbedo(p)}; };

    float rawError = 0, firstError = 0;
    for (int frame = 0; frame < 16; ++frame) {
        fill(t, frame, noisy);
        t.reset = frame == 0;
        run(upscaler, t);
        if (frame == 0) {
            firstError = rmse(t.output, truth);
            // The noisy input itself, shown nearest-neighbour at the output size.
            Texture raw = texture(PixelFormat::RGBA16Float, kOut, kOut);
            for (int y = 0; y < kOut; ++y)
                for (int x = 0; x < kOut; ++x) raw.ref().write(t.color.ref().read(x / 2, y / 2), x, y);
            rawError = rmse(raw, truth);
        }
    }
    const float finalError = rmse(t.output, truth);
    // Sixteen frames leave a small fraction of the error of one path per pixel, and less than the
    // first frame's spatial filter alone.
    EXPECT_LT(finalError, 0.15f * rawError) << "final " << finalError << " raw " << rawError;
    EXPECT_LT(finalError, firstError) << "final " << finalError << " first " << firstError;
}

TEST_F(Upscaling, ResetDropsTheHistory) {
    TemporalUpscaler used(device, descriptor()), fresh(device, descriptor());
    TemporalUpscalerInputs a = makeInputs(), b = makeInputs();
    const auto grey = [](float2) { return Sample{float3(0.2f), float3(1)}; };
    const auto lit = [](float2 p) { return Sample{cardAlbedo(p) * cardLight(p), cardAlbedo(p)}; };
    for (int frame = 0; frame < 6; ++frame) {
        fill(a, frame, grey);
        a.reset = frame == 0;
        run(used, a);
    }
    fill(a, 6, lit);
    fill(b, 6, lit);
    a.reset = b.reset = true;
    run(used, a);
    run(fresh, b);
    for (int y = 0; y < kOut; y += 7)
        for (int x = 0; x < kOut; x += 5)
            ASSERT_EQ(a.output.ref().read(x, y), b.output.ref().read(x, y)) << x << "," << y;
}

// A bright near square slides right over a dark far wall; the motion vectors say so. Where the
// square was, the wall must show at once: no trail.
TEST_F(Upscaling, MovingObjectLeavesNoTrail) {
    TemporalUpscaler upscaler(device, descriptor());
    TemporalUpscalerInputs t = makeInputs();
    const auto scene = [](float left) {
        return [left](float2 p) {
            const bool square = p.x >= left && p.x < left + 0.25f && p.y >= 0.375f && p.y < 0.625f;
            // Motion in input pixels towards last frame's position: 4 pixels left on the square.
            return square ? Sample{float3(4), float3(1), 0.2f, {0, 0, 1}, {-4, 0}}
                          : Sample{float3(0.05f), float3(1), 0.99f, {0, 0, 1}, {0, 0}};
        };
    };
    for (int frame = 0; frame < 12; ++frame) {
        fill(t, frame, scene(0.125f));
        t.reset = frame == 0;
        run(upscaler, t);
    }
    // Move by 4 input pixels (1/16 of the width) per frame for four frames.
    for (int step = 1; step <= 4; ++step) {
        fill(t, 12 + step, scene(0.125f + step / 16.0f));
        t.reset = false;
        run(upscaler, t);
    }
    // The square now spans x in [0.375, 0.625); its first place [0.125, 0.375) is wall again.
    float worstTrail = 0;
    for (int y = 56; y < 72; ++y)
        for (int x = 18; x < 44; ++x) worstTrail = std::max(worstTrail, t.output.ref().read(x, y).x);
    EXPECT_LT(worstTrail, 0.1f);
    EXPECT_GT(t.output.ref().read(64, 64).x, 3.5f); // and the square is where it went, at full brightness
}

// Over nothing (a transparent backdrop: coverage 0, the far depth and no normal, as the tracing pass
// writes them), a square jumps away the way an undone move puts a product back: no motion vectors.
// Where it was, coverage must be gone at once, its anti-aliased edge included: the edge's history
// is tagged with the background it half covered, which every other background pixel matches.
TEST_F(Upscaling, ObjectThatJumpsAwayLeavesNoOutlineOverNothing) {
    TemporalUpscaler upscaler(device, descriptor());
    TemporalUpscalerInputs t = makeInputs();
    const auto scene = [](float left) {
        return [left](float2 p) {
            const bool square = p.x >= left && p.x < left + 0.25f && p.y >= 0.375f && p.y < 0.625f;
            return square ? Sample{float3(0.1f, 0.1f, 0.5f), float3(0.2f, 0.2f, 0.9f), 0.2f, {0, 0, 1}, {}, 1}
                          : Sample{float3(0), float3(1), 1.0f, {0, 0, 0}, {}, 0};
        };
    };
    for (int frame = 0; frame < 24; ++frame) {
        fill(t, frame, scene(0.125f));
        t.reset = frame == 0;
        run(upscaler, t);
    }
    fill(t, 24, scene(0.5f));
    t.reset = false;
    run(upscaler, t);
    // The square now spans x in [0.5, 0.75); everything left of 0.45 is nothing again.
    float worst = 0;
    for (int y = 0; y < kOut; ++y)
        for (int x = 0; x < 58; ++x) worst = std::max(worst, t.output.ref().read(x, y).w);
    EXPECT_LT(worst, 0.01f);
    EXPECT_GT(t.output.ref().read(80, 64).w, 0.99f); // and the square is where it went
}

TEST_F(Upscaling, CreationRefusesWhatItCannotDo) {
    struct Case {
        int inW, inH, outW, outH;
        bool autoExposure;
    };
    for (const Case c : {Case{0, 64, 128, 128, false}, Case{64, 64, 0, 128, false}, Case{64, 64, 200, 128, false},
                         Case{128, 128, 64, 64, false}, Case{64, 64, 128, 128, true}}) {
        TemporalUpscalerDescriptor d = descriptor();
        d.inputWidth = c.inW, d.inputHeight = c.inH, d.outputWidth = c.outW, d.outputHeight = c.outH;
        d.autoExposureEnabled = c.autoExposure;
        EXPECT_THROW(TemporalUpscaler(device, d), Error) << c.inW << "x" << c.inH << " -> " << c.outW << "x" << c.outH;
    }
    // The rounding of output ÷ 3 may leave an input a pixel short of a third.
    TemporalUpscalerDescriptor rounded = descriptor();
    rounded.inputWidth = 333, rounded.outputWidth = 1000, rounded.inputHeight = 300, rounded.outputHeight = 900;
    EXPECT_NO_THROW(TemporalUpscaler(device, rounded));
}

TEST_F(Upscaling, EncodeRefusesMismatchedTextures) {
    TemporalUpscaler upscaler(device, descriptor());
    TemporalUpscalerInputs t = makeInputs();
    t.depth = texture(PixelFormat::RGBA16Float, kIn, kIn);
    CommandBuffer cb = queue.makeCommandBuffer();
    EXPECT_THROW(upscaler.encode(cb, t), Error);
    t = makeInputs();
    t.output = texture(PixelFormat::RGBA16Float, kIn, kIn);
    EXPECT_THROW(upscaler.encode(cb, t), Error);
}

} // namespace
