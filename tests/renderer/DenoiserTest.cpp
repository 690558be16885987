// The denoiser on synthetic renders: smooth shading over albedo and normal regions, with
// Monte-Carlo-like noise of 16 samples per pixel from a fixed seed and its variance, as the path
// tracer reports both.
#include "renderer/Denoiser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace kestrava;

namespace {

struct Frame {
    int width, height;
    std::vector<float> clean, noisy, albedo, normal;
};

// Irradiance times albedo per pixel; the noisy colour averages `samples` exponential estimates
// (mean 1, standard deviation 1) of the irradiance, as a path tracer's light sampling might, and
// the normal's fourth lane holds the variance of the mean luminance.
template <typename Shade>
Frame render(int width, int height, int samples, uint32_t seed, const Shade& shade) {
    Frame f{width, height, {}, {}, {}, {}};
    std::mt19937 rng(seed);
    std::exponential_distribution<float> estimate(1.0f);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float albedo[3], normal[3], irradiance[3], alpha = 1;
            shade(x, y, albedo, normal, irradiance, alpha);
            // Each sample carries all three channels along one path.
            float sum = 0;
            for (int s = 0; s < samples; ++s) sum += estimate(rng);
            float luminance = 0;
            for (int k = 0; k < 3; ++k) {
                const float mean = albedo[k] * irradiance[k];
                f.clean.push_back(mean);
                f.noisy.push_back(mean * sum / samples);
                f.albedo.push_back(albedo[k]);
                f.normal.push_back(normal[k]);
                luminance += (k == 0 ? 0.2126f : k == 1 ? 0.7152f : 0.0722f) * mean;
            }
            const float variance = luminance * luminance / float(samples); // of the mean, as the path tracer reports it
            f.clean.push_back(alpha);
            f.noisy.push_back(alpha);
            f.albedo.push_back(1); // all direct light arrives
            f.normal.push_back(variance);
        }
    return f;
}

// Tiles of three materials, a shaded sphere and a fold in the floor, lit from one side.
Frame studioScene(int samples, uint32_t seed) {
    const int width = 160, height = 120;
    return render(width, height, samples, seed, [&](int x, int y, float* a, float* n, float* e, float&) {
        static const float tiles[3][3] = {{0.8f, 0.2f, 0.2f}, {0.2f, 0.6f, 0.9f}, {0.9f, 0.9f, 0.9f}};
        const float* tile = tiles[((x / 20) + (y / 20)) % 3];
        std::copy(tile, tile + 3, a);
        float nx = x < width / 2 ? 0.0f : 0.6f, ny = 0, nz = x < width / 2 ? 1.0f : 0.8f;
        float dx = (x - 80) / 30.0f, dy = (y - 60) / 30.0f;
        if (dx * dx + dy * dy < 1) {
            a[0] = 0.1f, a[1] = 0.8f, a[2] = 0.1f;
            nx = dx, ny = dy, nz = std::sqrt(1 - dx * dx - dy * dy);
        }
        n[0] = nx, n[1] = ny, n[2] = nz;
        float cosine = std::max(0.0f, (0.3f * nx + 0.5f * ny + 0.81f * nz) / 1.0f);
        float light = 0.2f + 2.0f * cosine * (0.5f + 0.5f * x / width);
        e[0] = light, e[1] = 0.9f * light, e[2] = 0.8f * light;
    });
}

double rmse(const std::vector<float>& a, const std::vector<float>& b) {
    double sum = 0;
    size_t count = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (i % 4 == 3) continue;
        sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
        ++count;
    }
    return std::sqrt(sum / count);
}

// Sets a pixel to a grey of the given level as `samples` samples would show it: all of them that
// bright (a highlight they all saw), three of them carrying the whole level (a glint narrower than
// the pixel, which only the samples that land on it see), or one carrying it and the rest black (a
// speck), with the variance of the mean luminance the path tracer reports for each.
enum class Bright { seenByAll, seenByThree, oneStraySample };

void plant(Frame& f, int x, int y, float level, int samples, Bright kind) {
    const size_t i = (size_t(y) * f.width + x) * 4;
    for (int k = 0; k < 3; ++k) f.noisy[i + k] = level;
    const float n = float(samples);
    if (kind == Bright::seenByAll) {
        for (int k = 0; k < 3; ++k) f.clean[i + k] = level;
        f.normal[i + 3] = 0.01f * level * level / n; // a tenth of its level per sample
    } else {
        const float seen = kind == Bright::seenByThree ? 3.0f : 1.0f;
        if (kind == Bright::seenByThree)
            for (int k = 0; k < 3; ++k) f.clean[i + k] = level;
        const float one = level * n / seen; // the value of each sample that saw it
        f.normal[i + 3] = (seen * one * one / n - level * level) / n;
    }
}

// A flat grey surface under even light, straight on.
Frame flatGrey(int width, int height, int samples, uint32_t seed) {
    return render(width, height, samples, seed, [](int, int, float* a, float* n, float* e, float&) {
        a[0] = a[1] = a[2] = 0.5f;
        n[0] = n[1] = 0, n[2] = 1;
        e[0] = e[1] = e[2] = 1;
    });
}

// Most tests here pin down our own filter, which the renderer falls back to without the library.
std::vector<float> denoised(const Frame& f, DenoiseFilter filter = DenoiseFilter::own,
                            DenoiseQuality quality = DenoiseQuality::finalPicture) {
    OIDN oidn(f.width, f.height, filter, quality);
    oidn.denoise(f.noisy, f.albedo, f.normal);
    EXPECT_TRUE(oidn.hasResult());
    return oidn.result();
}

// A filter at one of its settings.
struct FilterSetting {
    const char* name;
    DenoiseFilter filter;
    DenoiseQuality quality;
};

// What either filter must do: OpenImageDenoise (which scripts/install-deps always installs, and
// the build bundles), at the setting of final pictures and at the live view's, and our own.
class EitherFilter : public testing::TestWithParam<FilterSetting> {
protected:
    void SetUp() override {
        if (filter() == DenoiseFilter::best) {
            ASSERT_TRUE(OIDN(8, 8).usesLibrary()) << "OpenImageDenoise is not found: run scripts/install-deps";
        }
    }
    DenoiseFilter filter() const { return GetParam().filter; }
    OIDN make(int width, int height) const { return OIDN(width, height, filter(), GetParam().quality); }
    std::vector<float> denoised(const Frame& f) const { return ::denoised(f, filter(), GetParam().quality); }
};

} // namespace

INSTANTIATE_TEST_SUITE_P(
    Denoiser, EitherFilter,
    testing::Values(FilterSetting{"OpenImageDenoise", DenoiseFilter::best, DenoiseQuality::finalPicture},
                    FilterSetting{"OpenImageDenoiseInteractive", DenoiseFilter::best, DenoiseQuality::interactive},
                    FilterSetting{"OwnFilter", DenoiseFilter::own, DenoiseQuality::finalPicture}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(EitherFilter, AtLeastHalvesTheErrorOfA16SampleImage) {
    Frame f = studioScene(16, 1234);
    double before = rmse(f.noisy, f.clean);
    double after = rmse(denoised(f), f.clean);
    RecordProperty("rmse_ratio", std::to_string(after / before));
    EXPECT_LT(after, 0.5 * before) << "noisy " << before << ", denoised " << after;
}

// A step in lighting that coincides with a step in one guide: the filter must not smear the
// lighting across it. Columns 0–31 and 32–63 differ in one guide only.
struct EdgeCase {
    const char* name;
    bool albedoStep;
};

class DenoiserEdge : public testing::TestWithParam<EdgeCase> {};

TEST_P(DenoiserEdge, StaysSharp) {
    const bool albedoStep = GetParam().albedoStep;
    Frame f = render(64, 48, 16, 99, [&](int x, int, float* a, float* n, float* e, float&) {
        bool right = x >= 32;
        float albedo = albedoStep && right ? 0.15f : 0.7f;
        a[0] = a[1] = a[2] = albedo;
        n[0] = !albedoStep && right ? 1.0f : 0.0f, n[1] = 0, n[2] = !albedoStep && right ? 0.0f : 1.0f;
        e[0] = e[1] = e[2] = right ? 0.3f : 2.0f;
    });
    std::vector<float> out = denoised(f);
    // Four columns on each side of the step: any light carried across would show at once (the
    // sides differ sevenfold), while noise moves their means by a few per cent.
    for (const int x0 : {28, 32}) {
        double mean = 0, clean = f.clean[size_t(x0) * 4 + 1];
        for (int y = 0; y < f.height; ++y)
            for (int x = x0; x < x0 + 4; ++x) mean += out[(size_t(y) * f.width + x) * 4 + 1];
        mean /= 4.0 * f.height;
        EXPECT_NEAR(mean, clean, 0.05 * clean) << "columns from " << x0;
    }
}

INSTANTIATE_TEST_SUITE_P(Guides, DenoiserEdge, testing::Values(EdgeCase{"albedo", true}, EdgeCase{"normal", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(EitherFilter, PassesAlphaThrough) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0, 1);
    Frame f = render(40, 30, 4, 3, [&](int, int, float* a, float* n, float* e, float& alpha) {
        a[0] = a[1] = a[2] = 0.5f;
        n[0] = n[1] = 0, n[2] = 1;
        e[0] = e[1] = e[2] = 1;
        alpha = u(rng);
    });
    std::vector<float> out = denoised(f);
    for (size_t i = 3; i < out.size(); i += 4) ASSERT_EQ(out[i], f.noisy[i]) << i;
}

// A product over a plain backdrop: its light in one part of a frame that is black elsewhere, where
// the floor's albedo and normal still lie. One instance denoises such frames with the light in
// different places and then a frame lit all over, each as a fresh instance does; the light is
// denoised, and black well away from it stays exactly black.
TEST_P(EitherFilter, LightInPartOfABlackFrame) {
    struct Patch {
        int x0, y0, width, height;
        bool contains(int x, int y) const { return x >= x0 && x < x0 + width && y >= y0 && y < y0 + height; }
        bool farFrom(int x, int y) const {
            return x < x0 - 40 || x >= x0 + width + 40 || y < y0 - 40 || y >= y0 + height + 40;
        }
    };
    const auto frame = [](uint32_t seed, const Patch& patch) {
        return render(160, 120, 16, seed, [&](int x, int y, float* a, float* n, float* e, float&) {
            const bool product = patch.contains(x, y);
            a[0] = product ? 0.8f : 0.6f, a[1] = product ? 0.3f : 0.6f, a[2] = product ? 0.2f : 0.6f;
            n[0] = 0, n[1] = product ? 0.0f : 1.0f, n[2] = product ? 1.0f : 0.0f;
            e[0] = e[1] = e[2] = product ? 1.5f : 0.0f;
        });
    };
    OIDN oidn = make(160, 120);
    for (const Patch& patch : {Patch{6, 4, 40, 30}, Patch{110, 84, 40, 30}, Patch{0, 0, 160, 120}}) {
        const Frame f = frame(uint32_t(patch.x0 + 1), patch);
        oidn.denoise(f.noisy, f.albedo, f.normal);
        const std::vector<float>& out = oidn.result();
        EXPECT_EQ(out, denoised(f));
        EXPECT_LT(rmse(out, f.clean), 0.5 * rmse(f.noisy, f.clean));
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x) {
                const size_t i = (size_t(y) * f.width + x) * 4;
                if (patch.farFrom(x, y)) {
                    ASSERT_EQ(out[i] + out[i + 1] + out[i + 2], 0.0f) << "at (" << x << ", " << y << ")";
                }
            }
    }
}

TEST_P(EitherFilter, ReusesTheInstanceAndNeverKeepsAFailedImage) {
    Frame first = studioScene(4, 1), second = studioScene(16, 2);
    OIDN oidn = make(first.width, first.height);
    EXPECT_EQ(oidn.usesLibrary(), filter() == DenoiseFilter::best);
    EXPECT_EQ(oidn.backend(), "cpu");
    EXPECT_EQ(oidn.width(), 160);
    EXPECT_EQ(oidn.height(), 120);
    EXPECT_FALSE(oidn.hasResult());

    oidn.denoise(first.noisy, first.albedo, first.normal);
    oidn.denoise(second.noisy, second.albedo, second.normal);
    EXPECT_EQ(oidn.result(), denoised(second)); // the second image, as a fresh instance gives it

    std::vector<float> tooSmall(first.noisy.begin(), first.noisy.end() - 4);
    EXPECT_THROW(oidn.denoise(tooSmall, first.albedo, first.normal), DenoiseError);
    EXPECT_FALSE(oidn.hasResult());
    for (float v : oidn.result()) ASSERT_EQ(v, 0.0f);

    oidn.denoise(first.noisy, first.albedo, first.normal);
    EXPECT_TRUE(oidn.hasResult());
}

TEST_P(EitherFilter, NonFiniteSamplesDoNotSpread) {
    Frame f = studioScene(16, 8);
    f.noisy[(60 * 160 + 40) * 4] = std::nanf("");
    f.noisy[(10 * 160 + 10) * 4 + 1] = INFINITY;
    std::vector<float> out = denoised(f);
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
    EXPECT_LT(rmse(out, f.clean), 0.5 * rmse(studioScene(16, 8).noisy, f.clean));
}

// A lamp of emissive strength 1e30 is finite radiance: every output stays finite, and the rest of
// the picture is still denoised.
TEST_P(EitherFilter, HugeFiniteRadianceStaysFinite) {
    Frame f = studioScene(16, 12);
    const Frame plain = f;
    for (int y = 10; y < 20; ++y)
        for (int x = 10; x < 20; ++x) {
            const size_t i = (size_t(y) * 160 + x) * 4;
            for (int k = 0; k < 3; ++k) f.noisy[i + k] = (x + y) % 3 ? 1e30f : 3e30f;
            f.normal[i + 3] = 1e36f;
        }
    f.noisy[(15 * 160 + 30) * 4] = std::numeric_limits<float>::max();
    f.normal[(15 * 160 + 30) * 4 + 3] = std::numeric_limits<float>::max();
    const std::vector<float> out = denoised(f);
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
    // Rows well below the lamp.
    auto lower = [](const std::vector<float>& image) {
        return std::vector<float>(image.begin() + 60 * 160 * 4, image.end());
    };
    EXPECT_LT(rmse(lower(out), lower(plain.clean)), 0.5 * rmse(lower(plain.noisy), lower(plain.clean)));
}

TEST_P(EitherFilter, BlackImageStaysBlack) {
    Frame f = render(32, 32, 1, 0, [](int, int, float* a, float* n, float* e, float&) {
        a[0] = a[1] = a[2] = 0;
        n[0] = n[1] = n[2] = 0;
        e[0] = e[1] = e[2] = 0;
    });
    std::vector<float> out = denoised(f);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i % 4 == 3 ? 1.0f : 0.0f);
}

namespace {

// The shadow catcher's pass as the renderer hands it over, written a pixel at a time.
struct CatcherPass {
    int width, height;
    std::vector<float> shadow, shade, albedo, normal;

    CatcherPass(int w, int h)
        : width(w), height(h), shadow(size_t(w) * h * 4, 0), shade(shadow), albedo(shadow), normal(shadow) {}
    size_t at(int x, int y) const { return (size_t(y) * width + x) * 4; }
    // A pixel seeing the floor over `share` of it, lit by `floorLight` where nothing is in the way;
    // `blocked()` tells for each of its samples whether the shadow ray was.
    template <class Blocked>
    void floor(int x, int y, float share, float floorLight, int samples, Blocked blocked) {
        float kept = 0, lostSquares = 0;
        for (int s = 0; s < samples; ++s) {
            const float lit = blocked() ? 0.0f : 1.0f;
            kept += lit / samples;
            lostSquares += (1 - lit) * (1 - lit) / samples;
        }
        const size_t i = at(x, y);
        shade[i] = share * floorLight * kept;
        shade[i + 1] = share * floorLight;
        shade[i + 2] = share;
        shade[i + 3] = share * lostSquares;
        shadow[i] = shadow[i + 2] = share * (1 - kept);
        shadow[i + 1] = share;
        shadow[i + 3] = floorLight;
        for (int k = 0; k < 3; ++k) albedo[i + k] = 0.8f * share;
        normal[i + 1] = share;
    }
};

} // namespace

// Sky above a horizon row that the floor covers half of, open floor below, and a round shadow
// keeping half the floor's light, each sample's shadow ray blocked or not. The shadow keeps its
// depth; open floor, the horizon and the frame's edges and corners show none, or white would
// darken there.
TEST_P(EitherFilter, ShadowStaysWhereItFalls) {
    const int width = 96, height = 72, horizon = 12, samples = 16;
    const float floorLight = 0.8f, cx = 48, cy = 44, radius = 12;
    std::mt19937 rng(7);
    std::bernoulli_distribution blocked(0.5);
    CatcherPass pass(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float share = y < horizon ? 0.0f : y == horizon ? 0.5f : 1.0f;
            if (share == 0) continue;
            const bool inShadow = std::hypot(x + 0.5f - cx, y + 0.5f - cy) < radius;
            pass.floor(x, y, share, floorLight, samples, [&] { return inShadow && blocked(rng); });
        }
    OIDN oidn = make(width, height);
    oidn.denoiseShadow(pass.shadow, pass.shade, samples, pass.albedo, pass.normal);
    const std::vector<float>& out = oidn.result();
    double inside = 0;
    int n = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float d = std::hypot(x + 0.5f - cx, y + 0.5f - cy);
            if (d < radius - 3) inside += out[pass.at(x, y)], ++n;
            if (d > radius + 4) {
                ASSERT_LT(out[pass.at(x, y)], 1e-3f) << "at (" << x << ", " << y << ")";
            }
        }
    EXPECT_NEAR(inside / n, 0.5, 0.05);
}

// A dark product standing in its own deep shadow: the product's pixels see no catcher, the floor
// around it keeps a fifth of its light, open floor beyond. The floor along the product's outline
// keeps the shadow's depth, no pixel of it all black: the library, shown the product as a hole in
// the shadow, brought that line back lighter here and, on rendered products, black in places.
TEST_P(EitherFilter, ShadowKeepsItsDepthAlongTheProductsOutline) {
    const int width = 96, height = 72, samples = 32;
    const float floorLight = 1.0f;
    const auto product = [](int x, int y) { return x >= 30 && x < 66 && y >= 20 && y < 44; };
    const auto deep = [](int x, int y) { return x >= 22 && x < 74 && y >= 14 && y < 54; };
    std::mt19937 rng(11);
    std::bernoulli_distribution blocked(0.8);
    CatcherPass pass(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (product(x, y)) {
                const size_t i = pass.at(x, y);
                pass.albedo[i] = 0.03f, pass.albedo[i + 1] = 0.06f, pass.albedo[i + 2] = 0.16f;
                pass.normal[i + 2] = 1;
                continue;
            }
            pass.floor(x, y, 1, floorLight, samples, [&] { return deep(x, y) && blocked(rng); });
        }
    OIDN oidn = make(width, height);
    oidn.denoiseShadow(pass.shadow, pass.shade, samples, pass.albedo, pass.normal);
    const std::vector<float>& out = oidn.result();
    double outline = 0, darkest = 0;
    int n = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (product(x, y)) continue;
            const bool touches = product(x + 1, y) || product(x - 1, y) || product(x, y + 1) || product(x, y - 1);
            if (!touches) continue;
            const float opacity = out[pass.at(x, y)];
            outline += opacity, ++n;
            darkest = std::max(darkest, double(opacity));
        }
    EXPECT_NEAR(outline / n, 0.8, 0.05);
    EXPECT_LT(darkest, 0.95) << "a pixel of the outline lost all its light";
}

// Far from a product a few of a pixel's samples may still be blocked (by the product seen low over
// the horizon): a darkening too faint to see, spread over the whole floor. The library is shown
// only the floor that loses at least a quarter of a display level on average: a floor of such
// specks stays exactly white, while a product's shadow keeps its depth and a wide shadow of a
// few levels is kept too.
TEST(Denoiser, FloorTooFaintlyShadowedToSeeStaysWhite) {
    ASSERT_TRUE(OIDN(8, 8).usesLibrary()) << "OpenImageDenoise is not found: run scripts/install-deps";
    const int width = 192, height = 128, samples = 96;
    const auto shadow = [](int x, int y) { return std::hypot(x + 0.5f - 40, y + 0.5f - 92) < 16; };
    const auto faint = [](int x, int y) { return x >= 96 && y >= 64; };
    std::mt19937 rng(5);
    std::bernoulli_distribution deep(0.5), wide(0.01), speck(0.0004);
    CatcherPass pass(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pass.floor(x, y, 1, 1.0f, samples, [&] {
                return shadow(x, y) ? deep(rng) : faint(x, y) ? wide(rng) : speck(rng);
            });
    OIDN oidn(width, height);
    oidn.denoiseShadow(pass.shadow, pass.shade, samples, pass.albedo, pass.normal);
    const std::vector<float>& out = oidn.result();
    double deepSum = 0, wideSum = 0;
    int deepCount = 0, wideCount = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float opacity = out[pass.at(x, y)];
            if (std::hypot(x + 0.5f - 40, y + 0.5f - 92) < 12) deepSum += opacity, ++deepCount;
            if (x >= 104 && y >= 72) wideSum += opacity, ++wideCount;
            if (y < 24) {
                ASSERT_EQ(opacity, 0.0f) << "at (" << x << ", " << y << ")";
            }
        }
    EXPECT_NEAR(deepSum / deepCount, 0.5, 0.05);
    EXPECT_NEAR(wideSum / wideCount, 0.01, 0.004);
}

TEST(Denoiser, RefusesAnEmptySize) { EXPECT_THROW(OIDN(0, 10), DenoiseError); }

// Lone very bright samples are noise; a highlight several pixels wide is picture.
TEST(Denoiser, RemovesFirefliesButKeepsSmallHighlights) {
    const int width = 48, height = 48;
    Frame f = flatGrey(width, height, 16, 11);
    auto at = [&](int x, int y) { return (size_t(y) * width + x) * 4; };
    for (auto [x, y] : {std::pair{10, 10}, std::pair{30, 12}, std::pair{12, 36}})
        plant(f, x, y, 200, 16, Bright::oneStraySample);
    for (int y = 30; y < 33; ++y)
        for (int x = 30; x < 33; ++x)
            for (int k = 0; k < 3; ++k) f.noisy[at(x, y) + k] = f.clean[at(x, y) + k] = 20;

    std::vector<float> out = denoised(f);
    for (auto [x, y] : {std::pair{10, 10}, std::pair{30, 12}, std::pair{12, 36}})
        EXPECT_LT(out[at(x, y)], 1.0f) << x << "," << y;
    EXPECT_NEAR(out[at(31, 31)], 20.0f, 2.0f);
}

// A one-pixel highlight (a small sun in a glossy surface) is as lone as a speck; the pixel's own
// samples tell them apart: all of them saw the highlight, only one the speck.
TEST(Denoiser, TellsALonePixelHighlightFromASpeckByItsOwnSamples) {
    const int width = 48, height = 48;
    for (const float level : {5.0f, 200.0f}) {
        Frame f = flatGrey(width, height, 64, 5);
        plant(f, 12, 20, level, 64, Bright::seenByAll);
        plant(f, 34, 20, level, 64, Bright::oneStraySample);
        const std::vector<float> out = denoised(f);
        auto at = [&](int x, int y) { return out[(size_t(y) * width + x) * 4]; };
        EXPECT_NEAR(at(12, 20), level, 0.05f * level) << "the highlight at level " << level;
        EXPECT_LT(at(34, 20), 1.5f) << "the speck at level " << level;
    }
}

// A sun's glint on a small glossy part can be narrower than a pixel: only the few samples that land
// on it see it, so by its own samples it looks like a speck, but it is only a few times brighter
// than the reflections around it, where a stray sample's speck stands far above them.
TEST(Denoiser, KeepsAGlintThatAFewSamplesSee) {
    const int width = 48, height = 48;
    Frame f = flatGrey(width, height, 64, 7);
    plant(f, 12, 20, 2.0f, 64, Bright::seenByThree);
    plant(f, 34, 20, 50.0f, 64, Bright::oneStraySample);
    const std::vector<float> out = denoised(f);
    auto at = [&](int x, int y) { return out[(size_t(y) * width + x) * 4]; };
    EXPECT_GT(at(12, 20), 1.5f) << "the glint, four times its surroundings";
    EXPECT_LT(at(34, 20), 1.5f) << "the speck";
}

// On a small glossy ball the sun's reflection is narrower than a pixel: one of the pixel's samples
// may be all that sees it, far brighter than the reflections around it, yet it is picture. Specks
// are only taken for noise on flat surfaces, where such a glint cannot arise.
TEST(Denoiser, KeepsASunGlintOnACurvedSurface) {
    const int width = 48, height = 48;
    Frame f = render(width, height, 64, 13, [](int x, int y, float* a, float* n, float* e, float&) {
        const float dx = (x - 24) / 12.0f, dy = (y - 24) / 12.0f, r2 = dx * dx + dy * dy;
        a[0] = a[1] = a[2] = 0.5f;
        n[0] = r2 < 1 ? dx : 0, n[1] = r2 < 1 ? dy : 0, n[2] = r2 < 1 ? std::sqrt(1 - r2) : 1;
        e[0] = e[1] = e[2] = 1;
    });
    // What stays of a glint at 40 on a surface at 0.5; one sample's own noise is as large as its
    // mean, so the filter still takes some of it for noise.
    const struct {
        Bright kind;
        float least;
    } cases[] = {{Bright::seenByThree, 30.0f}, {Bright::oneStraySample, 8.0f}};
    for (const auto& c : cases) {
        Frame glinted = f;
        plant(glinted, 20, 19, 40.0f, 64, c.kind);
        const std::vector<float> out = denoised(glinted);
        EXPECT_GT(out[(size_t(19) * width + 20) * 4], c.least)
            << (c.kind == Bright::seenByThree ? "three samples" : "one sample");
    }
}

// Specks close together are no lone pixels, but each one's brightness still comes from one stray
// sample, and its own samples show it.
TEST(Denoiser, RemovesSpecksOfOneStraySampleSideBySide) {
    const int width = 48, height = 48;
    Frame f = flatGrey(width, height, 64, 9);
    const std::pair<int, int> specks[] = {{20, 20}, {21, 20}, {20, 22}, {22, 21}, {23, 23}};
    for (auto [x, y] : specks) plant(f, x, y, 50, 64, Bright::oneStraySample);
    const std::vector<float> out = denoised(f);
    for (auto [x, y] : specks) EXPECT_LT(out[(size_t(y) * width + x) * 4], 1.5f) << x << "," << y;
}

// Removing specks must not darken the picture: the average brightness of a noisy flat surface
// survives denoising.
TEST_P(EitherFilter, KeepsTheAverageBrightness) {
    Frame f = render(96, 96, 16, 21, [](int x, int, float* a, float* n, float* e, float&) {
        a[0] = a[1] = a[2] = 0.6f;
        n[0] = n[1] = 0, n[2] = 1;
        e[0] = e[1] = e[2] = 0.5f + x / 96.0f;
    });
    std::vector<float> out = denoised(f);
    double clean = 0, result = 0;
    for (size_t i = 0; i < out.size(); i += 4) {
        clean += f.clean[i + 1];
        result += out[i + 1];
    }
    EXPECT_NEAR(result / clean, 1.0, 0.01);
}

// Where the camera sees the sky itself (no surface: normal and albedo zero) there is no sampling
// noise, and its detail must not be smoothed; the surfaces beside it are still denoised.
TEST(Denoiser, KeepsTheSkySeenDirectly) {
    Frame f = render(64, 48, 16, 4, [](int, int y, float* a, float* n, float* e, float&) {
        const bool sky = y < 20;
        a[0] = a[1] = a[2] = sky ? 0.0f : 0.5f;
        n[0] = n[1] = 0, n[2] = sky ? 0.0f : 1.0f;
        e[0] = e[1] = e[2] = 1;
    });
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 64; ++x)
            for (int k = 0; k < 3; ++k) f.noisy[(size_t(y) * 64 + x) * 4 + k] = float((x + y) % 2) * 3 + 0.25f * k;
    std::vector<float> out = denoised(f);
    for (size_t i = 0; i < size_t(20) * 64 * 4; ++i) ASSERT_EQ(out[i], f.noisy[i]) << i;
    std::vector<float> surfaceClean(f.clean.begin() + 20 * 64 * 4, f.clean.end());
    std::vector<float> surfaceNoisy(f.noisy.begin() + 20 * 64 * 4, f.noisy.end());
    std::vector<float> surfaceOut(out.begin() + 20 * 64 * 4, out.end());
    EXPECT_LT(rmse(surfaceOut, surfaceClean), 0.5 * rmse(surfaceNoisy, surfaceClean));
}

// A product's slanted silhouette against the floor: a pixel on it holds both surfaces, each of its
// samples meeting one or the other, so its colour, albedo and normal all follow the share its
// samples happened to draw. Given that share, its lighting noise is filtered like anywhere else,
// and neither side takes light from the other.
TEST(Denoiser, FiltersASilhouetteWhoseSamplesMixTwoSurfaces) {
    const int width = 64, height = 48, samples = 16;
    struct Surface {
        float albedo, normal[3], light;
    };
    const Surface product{0.7f, {0, 0, 1}, 2.0f}, floor{0.3f, {1, 0, 0}, 0.5f};
    Frame f{width, height, {}, {}, {}, {}};
    std::mt19937 rng(17);
    std::exponential_distribution<float> estimate(1.0f);
    std::uniform_real_distribution<float> u(0, 1);
    std::vector<bool> mixed;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The product covers the pixel's part left of the edge.
            const float edge = 24 + 0.3f * y, share = std::clamp(edge - x, 0.0f, 1.0f);
            mixed.push_back(share > 0 && share < 1);
            double colour = 0, square = 0, albedo = 0, normal[3] = {0, 0, 0}, clean = 0;
            for (int s = 0; s < samples; ++s) {
                const Surface& hit = u(rng) < share ? product : floor;
                const float value = hit.albedo * hit.light * estimate(rng);
                colour += value;
                square += value * value;
                albedo += hit.albedo;
                clean += hit.albedo * hit.light;
                for (int k = 0; k < 3; ++k) normal[k] += hit.normal[k];
            }
            const double mean = colour / samples;
            for (int k = 0; k < 3; ++k) {
                f.noisy.push_back(float(mean));
                f.clean.push_back(float(clean / samples));
                f.albedo.push_back(float(albedo / samples));
                f.normal.push_back(float(normal[k] / samples));
            }
            f.noisy.push_back(1);
            f.clean.push_back(1);
            f.albedo.push_back(1);
            f.normal.push_back(float((square / samples - mean * mean) / (samples - 1)));
        }
    const std::vector<float> out = denoised(f);

    // Over the silhouette's pixels, against the colour of the share their samples drew.
    std::vector<float> edgeClean, edgeNoisy, edgeOut;
    for (size_t p = 0; p < mixed.size(); ++p)
        if (mixed[p])
            for (int k = 0; k < 4; ++k) {
                edgeClean.push_back(f.clean[p * 4 + k]);
                edgeNoisy.push_back(f.noisy[p * 4 + k]);
                edgeOut.push_back(out[p * 4 + k]);
            }
    EXPECT_LT(rmse(edgeOut, edgeClean), 0.5 * rmse(edgeNoisy, edgeClean)) << "noisy " << rmse(edgeNoisy, edgeClean);

    // Two pixels either side of the silhouette keep their own surface's level: the product is
    // nearly six times as bright as the floor.
    for (const auto& [offset, side] : {std::pair{-3, &product}, std::pair{2, &floor}}) {
        double sum = 0;
        for (int y = 0; y < height; ++y) {
            const int x0 = int(std::floor(24 + 0.3f * y)) + offset;
            for (int x = x0; x < x0 + 2; ++x) sum += out[(size_t(y) * width + x) * 4 + 1];
        }
        const double level = side->albedo * side->light;
        EXPECT_NEAR(sum / (2.0 * height), level, 0.05 * level) << "beside the silhouette at " << offset;
    }
}
