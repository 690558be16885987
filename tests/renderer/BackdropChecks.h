// The white and transparent backdrops measured against the sky backdrop of the same view, as a
// user compares them on screen: the same product rendered three times (sky; the sky's floor with
// the product shrunk to nothing, for the floor's unshadowed level; white, whose renderer also makes
// the transparent picture), then in display levels (the luminance of the 8-bit sRGB values):
//   - the shadow zone: open floor (every sample meets the catcher, away from the product) where
//     the sky render's floor lies at least 3 levels below its unshadowed level;
//   - noise there: the root mean square of each level minus its 7 × 7 mean;
//   - the shadow's drop: below white, against the sky render's drop below the unshadowed floor;
//   - the frame's border away from the product and from any shadow the sky render shows (its
//     floor a level or more below its unshadowed level, 7 × 7 averaged, within 6 pixels): pure
//     white, alpha exactly 0;
//   - the product's own pixels, away from its outline: white against sky.
// Used by the backdrop tests at small sizes and by bench_backdrop at full size.
#pragma once

#include "renderer/FinalRender.h"
#include "renderer/Renderer.h"
#include "renderer/Settings.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrava::backdropchecks {

struct Scene {
    std::string glb; // the product, placed at the origin
    std::string hdr;
    int width = 96, height = 72;
    uint32_t samples = 16;
    std::optional<float3> sunDirection; // the renderer's default sun when absent
    std::optional<DenoiseFilter> denoise = DenoiseFilter::best; // raw samples when absent
    uint32_t seed = 0;                                          // of the sampling pattern
};

// Display levels (0 to 255) of a picture: the luminance of its 8-bit values, laid over white
// where it has alpha.
inline std::vector<float> levels(const FinalPicture& p) {
    std::vector<uint8_t> rgba = p.rgba;
    if (p.alpha) flattenOverWhite(rgba);
    std::vector<float> out(rgba.size() / 4);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = 0.2126f * rgba[i * 4] + 0.7152f * rgba[i * 4 + 1] + 0.0722f * rgba[i * 4 + 2];
    return out;
}

// The mean over the (2 radius + 1)² square around each pixel, clipped at the frame.
inline std::vector<float> boxMean(const std::vector<float>& v, int width, int height, int radius) {
    std::vector<float> out(v.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double sum = 0;
            int n = 0;
            for (int j = std::max(0, y - radius); j <= std::min(height - 1, y + radius); ++j)
                for (int i = std::max(0, x - radius); i <= std::min(width - 1, x + radius); ++i, ++n)
                    sum += v[size_t(j) * width + i];
            out[size_t(y) * width + x] = float(sum / n);
        }
    return out;
}

// Grows (radius > 0) a mask by a square of pixels.
inline std::vector<bool> grow(const std::vector<bool>& mask, int width, int height, int radius) {
    std::vector<bool> out(mask.size(), false);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (!mask[size_t(y) * width + x]) continue;
            for (int j = std::max(0, y - radius); j <= std::min(height - 1, y + radius); ++j)
                for (int i = std::max(0, x - radius); i <= std::min(width - 1, x + radius); ++i)
                    out[size_t(j) * width + i] = true;
        }
    return out;
}

// Pixels whose centre sees the product first. Picking tests every triangle under the ray: rows go
// to all cores, each writing bytes of its own.
inline std::vector<bool> productMask(const Renderer& r) {
    const OrbitCamera& camera = r.camera();
    const OrbitCamera::Basis basis = camera.basis();
    const float t = std::tan(camera.fovDeg * 3.1415925f / 360), aspect = float(r.width()) / float(r.height());
    std::vector<uint8_t> seen(size_t(r.width()) * r.height());
    tbb::parallel_for(0, r.height(), [&](int y) {
        for (int x = 0; x < r.width(); ++x) {
            const float sx = 2 * (x + 0.5f) / r.width() - 1, sy = 1 - 2 * (y + 0.5f) / r.height();
            const float3 d = normalize(basis.forward + basis.right * (t * aspect * sx) + basis.up * (t * sy));
            seen[size_t(y) * r.width() + x] = r.pick(camera.position(), d).has_value();
        }
    });
    return {seen.begin(), seen.end()};
}

struct Renders {
    int width = 0, height = 0;
    FinalPicture sky, open, white, transparent;
    std::vector<bool> product; // pixels that see the product
    std::vector<bool> floor;   // pixels whose every sample meets the floor
};

inline Settings settingsFor(const Scene& scene, Backdrop backdrop) {
    Settings s;
    s.objects.push_back(SceneObject{scene.glb, std::nullopt, float4x4(), {}, {}});
    s.hdr = scene.hdr;
    s.width = scene.width;
    s.height = scene.height;
    if (scene.sunDirection) s.sunDirection = scene.sunDirection;
    s.samplingSeed = scene.seed;
    applyBackdrop(s, backdrop);
    return s;
}

inline FinalPicture picture(Renderer& r, const Scene& scene, Backdrop backdrop) {
    FinalRenderRequest request;
    request.samples = scene.samples;
    request.backdrop = backdrop;
    request.denoise = scene.denoise.has_value();
    if (scene.denoise) request.filter = *scene.denoise;
    return *FinalRender(r).render(request);
}

inline Renders render(const Scene& scene) {
    Renders out;
    out.width = scene.width;
    out.height = scene.height;

    Renderer sky(settingsFor(scene, Backdrop::sky));
    const OrbitCamera camera = sky.camera();
    const auto [lo, hi] = sky.worldBounds(0);
    out.sky = picture(sky, scene, Backdrop::sky);
    out.product = productMask(sky);

    // The same floor without the product's shadow: the product shrunk to nothing where it stands,
    // the floor kept at its height.
    Settings open = settingsFor(scene, Backdrop::sky);
    const float3 centre = (lo + hi) * 0.5f;
    open.objects[0].transform = float4x4::translation(centre) * float4x4::scale(float3(1e-4f)) *
                                float4x4::translation(centre * -1.0f);
    open.floorY = lo.y;
    Renderer bare(open);
    bare.camera() = camera;
    out.open = picture(bare, scene, Backdrop::sky);

    Renderer catcher(settingsFor(scene, Backdrop::white));
    catcher.camera() = camera;
    out.white = picture(catcher, scene, Backdrop::white);
    const std::vector<float> shade = catcher.readFloats(catcher.accumShade());
    out.floor.resize(shade.size() / 4);
    for (size_t i = 0; i < out.floor.size(); ++i) out.floor[i] = shade[i * 4 + 2] > 0.999f;
    out.transparent = picture(catcher, scene, Backdrop::transparent);
    return out;
}

struct Shadow {
    size_t pixels = 0;                       // in the shadow zone
    double skyNoise = 0, whiteNoise = 0, transparentNoise = 0;
    double skyDrop = 0, whiteDrop = 0;       // means over the zone
    double dropError = 0;                    // mean of |white's drop - sky's drop|, each 7 × 7 averaged
};

inline Shadow shadow(const Renders& r) {
    const int w = r.width, h = r.height;
    const std::vector<float> sky = levels(r.sky), open = levels(r.open), white = levels(r.white),
                             transparent = levels(r.transparent);
    std::vector<float> skyDrop(sky.size()), whiteDrop(sky.size());
    for (size_t i = 0; i < sky.size(); ++i) {
        skyDrop[i] = open[i] - sky[i];
        whiteDrop[i] = 255 - white[i];
    }
    const std::vector<float> skyDropMean = boxMean(skyDrop, w, h, 3), whiteDropMean = boxMean(whiteDrop, w, h, 3);
    const std::vector<bool> nearProduct = grow(r.product, w, h, 4);
    std::vector<bool> zone(sky.size());
    for (size_t i = 0; i < zone.size(); ++i) zone[i] = r.floor[i] && !nearProduct[i] && skyDropMean[i] >= 3;

    const auto noise = [&](const std::vector<float>& v) {
        const std::vector<float> mean = boxMean(v, w, h, 3);
        double sum = 0;
        size_t n = 0;
        for (size_t i = 0; i < v.size(); ++i)
            if (zone[i]) sum += double(v[i] - mean[i]) * (v[i] - mean[i]), ++n;
        return n ? std::sqrt(sum / double(n)) : 0.0;
    };
    Shadow s;
    s.skyNoise = noise(sky);
    s.whiteNoise = noise(white);
    s.transparentNoise = noise(transparent);
    for (size_t i = 0; i < zone.size(); ++i) {
        if (!zone[i]) continue;
        ++s.pixels;
        s.skyDrop += skyDrop[i];
        s.whiteDrop += whiteDrop[i];
        s.dropError += std::fabs(whiteDropMean[i] - skyDropMean[i]);
    }
    if (s.pixels) {
        s.skyDrop /= double(s.pixels);
        s.whiteDrop /= double(s.pixels);
        s.dropError /= double(s.pixels);
    }
    return s;
}

struct Border {
    size_t pixels = 0, notWhite = 0, notClear = 0; // border pixels without a shadow, and faults
};

inline Border border(const Renders& r) {
    const int w = r.width, h = r.height;
    const std::vector<bool> nearProduct = grow(r.product, w, h, 2);
    const std::vector<float> sky = levels(r.sky), open = levels(r.open);
    std::vector<float> skyDrop(sky.size());
    for (size_t i = 0; i < sky.size(); ++i) skyDrop[i] = open[i] - sky[i];
    const std::vector<float> skyDropMean = boxMean(skyDrop, w, h, 3);
    std::vector<bool> shadow(sky.size());
    for (size_t i = 0; i < sky.size(); ++i) shadow[i] = skyDropMean[i] >= 1;
    const std::vector<bool> nearShadow = grow(shadow, w, h, 6);
    Border b;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            if ((x > 0 && y > 0 && x < w - 1 && y < h - 1) || nearProduct[i] || nearShadow[i]) continue;
            ++b.pixels;
            const uint8_t* white = &r.white.rgba[i * 4];
            if (white[0] != 255 || white[1] != 255 || white[2] != 255) ++b.notWhite;
            if (r.transparent.rgba[i * 4 + 3] != 0) ++b.notClear;
        }
    return b;
}

struct ProductMatch {
    size_t pixels = 0;
    double mean = 0, p95 = 0; // |white - sky| in display levels
};

// The product's own pixels, two pixels in from its outline, white against sky.
inline ProductMatch product(const Renders& r) {
    const int w = r.width, h = r.height;
    std::vector<bool> outside(r.product.size());
    for (size_t i = 0; i < outside.size(); ++i) outside[i] = !r.product[i];
    const std::vector<bool> nearOutline = grow(outside, w, h, 2);
    const std::vector<float> sky = levels(r.sky), white = levels(r.white);
    std::vector<double> d;
    for (size_t i = 0; i < sky.size(); ++i)
        if (!nearOutline[i]) d.push_back(std::fabs(double(white[i]) - sky[i]));
    ProductMatch m;
    m.pixels = d.size();
    if (d.empty()) return m;
    for (double v : d) m.mean += v;
    m.mean /= double(d.size());
    std::sort(d.begin(), d.end());
    m.p95 = d[std::min(d.size() - 1, size_t(0.95 * double(d.size())))];
    return m;
}

} // namespace kestrava::backdropchecks
