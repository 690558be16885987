// The live view's tracing effort: pixels whose mean has settled rest while the rest of the picture
// keeps sampling, and the picture it settles to is the one every pixel sampling gives.
#include "renderer/FinalRender.h"
#include "renderer/Renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace kestrava;

namespace {

const std::string kAssets = KESTRAVA_ASSETS_DIR;

// A box on the studio floor under a sky, 96 × 72, seen a little from above.
Settings boxScene(Backdrop backdrop) {
    Settings s;
    s.hdr = kAssets + "/skies/studio_small_09.hdr";
    s.width = 96;
    s.height = 72;
    s.objects.push_back(SceneObject{kAssets + "/models/Box.glb", std::nullopt, float4x4(), {}, {}});
    applyBackdrop(s, backdrop);
    return s;
}

// Rays the kernels trace for `passes` passes of two samples.
uint64_t trace(Renderer& r, int passes, TraceEffort effort) {
    r.resetKernelRayCount();
    for (int i = 0; i < passes; ++i) {
        const gpu::CommandBuffer cb = r.queue().makeCommandBuffer();
        r.encodeTrace(cb, 2, effort);
        cb.commit();
        cb.waitUntilCompleted();
    }
    return r.kernelRayCount().value();
}

// The picture a user sees, in display levels (the luminance of the 8-bit values), each the mean of
// the 5 × 5 square around it so that what is compared is the picture rather than its noise.
std::vector<float> smoothedLevels(Renderer& r, Backdrop backdrop) {
    const gpu::Texture* shadow = nullptr;
    if (backdrop != Backdrop::sky) {
        r.extractShadow();
        shadow = &r.shadowRaw();
    }
    std::vector<uint8_t> rgba = r.tonemappedBytes(nullptr, shadow, false);
    if (backdrop == Backdrop::white) flattenOverWhite(rgba);
    const int w = r.width(), h = r.height();
    std::vector<float> out(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float sum = 0;
            int n = 0;
            for (int j = std::max(0, y - 2); j <= std::min(h - 1, y + 2); ++j)
                for (int i = std::max(0, x - 2); i <= std::min(w - 1, x + 2); ++i, ++n) {
                    const uint8_t* p = &rgba[(size_t(j) * w + i) * 4];
                    sum += 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
                }
            out[size_t(y) * w + x] = sum / float(n);
        }
    return out;
}

struct Case {
    const char* name;
    Backdrop backdrop;
    double restingShare; // at most this share of the rays every pixel sampling takes, once pixels may rest
};

} // namespace

TEST(TraceEffortTest, SettledPixelsRestAndThePictureStaysTheSame) {
    // On sky only the background settles (the lit floor keeps its noise to the end); on white the
    // open floor settles too, though there it saves little more than the camera's rays: from the
    // open floor, the rays that pass by the products are not traced anyway.
    const Case cases[] = {{"sky", Backdrop::sky, 1.0}, {"white", Backdrop::white, 0.85}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Renderer everyPixel(boxScene(c.backdrop)), resting(boxScene(c.backdrop));
        // Resting alone (the catcher's four light samples kept): no pixel rests within its first
        // sixteen samples, so the first passes trace exactly the same rays.
        const TraceEffort restOnly{kPreviewEffort.restingNoise, 4};
        EXPECT_EQ(trace(resting, 8, restOnly), trace(everyPixel, 8, {}));
        // Then settled pixels rest.
        const uint64_t all = trace(everyPixel, 40, {}), rest = trace(resting, 40, restOnly);
        EXPECT_LT(double(rest), c.restingShare * double(all));
        EXPECT_GT(rest, 0u);

        // 96 samples each: the same picture within a level or two wherever it is looked at.
        const std::vector<float> a = smoothedLevels(everyPixel, c.backdrop), b = smoothedLevels(resting, c.backdrop);
        double sum = 0, worst = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            const double d = std::fabs(double(a[i]) - double(b[i]));
            sum += d;
            worst = std::max(worst, d);
        }
        EXPECT_LT(sum / double(a.size()), 0.5);
        EXPECT_LT(worst, 2.0);
    }
}

// The live view's cheaper catcher casts the shadow a final render does, only noisier: one light
// sample instead of four, half of its material samples followed into the scene (those followed
// counting for the rest), or both. The box on the floor sends some of its light back onto it,
// which the shadow next to it shows.
TEST(TraceEffortTest, ACheaperCatcherCastsTheSameShadow) {
    struct Cheaper {
        const char* name;
        TraceEffort effort;
    };
    const Cheaper cases[] = {
        {"one light sample", {0, 1}}, {"half the bounce paths", {0, 4, 0.5f}}, {"the live view's", {0, 1, 0.5f}}};
    Renderer full(boxScene(Backdrop::white));
    const uint64_t fullRays = trace(full, 64, {});
    const std::vector<float> a = smoothedLevels(full, Backdrop::white);
    for (const Cheaper& c : cases) {
        SCOPED_TRACE(c.name);
        Renderer cheaper(boxScene(Backdrop::white));
        EXPECT_LT(trace(cheaper, 64, c.effort), fullRays);
        const std::vector<float> b = smoothedLevels(cheaper, Backdrop::white);
        double sum = 0, signedSum = 0, darkest = 255;
        for (size_t i = 0; i < a.size(); ++i) {
            sum += std::fabs(double(a[i]) - double(b[i]));
            signedSum += double(b[i]) - double(a[i]);
            darkest = std::min(darkest, double(a[i]));
        }
        EXPECT_LT(darkest, 200) << "the view shows the box and its shadow";
        // Noise alone. Followed samples counting only for themselves would leave out half the
        // box's light on the floor: 0.3 of a level darker on average.
        EXPECT_LT(sum / double(a.size()), 0.2);
        EXPECT_LT(std::fabs(signedSum) / double(a.size()), 0.1) << "no darker or lighter on the whole";
    }
}
