// pathtrace: the accumulating pass. Every pixel traces frame.y samples (sample indices frame.x
// onwards, so an accumulation is reproducible) and folds them into running averages:
//   accum        rgb colour (premultiplied by coverage), a product coverage (1 under a shown sky)
//   accumAlbedo  rgb first-surface reflectance (1 where the sky is seen; past mirrors and clear
//                glass, that of what they show), a share of the sampled direct light that
//                nothing blocks at the first surface
//   accumNormal  xyz first-surface shading normal (past mirrors and clear glass, that of what they
//                show, as for the albedo), w variance of the mean luminance of accum
//   accumShade   x catcher light with occlusion, y without, z fraction of samples on the catcher,
//                w mean square of each sample's catcher shadow opacity (0 off the catcher)
// The two fourth lanes above guide our own denoiser: they tell a shadow, and detail, from noise.
// frame.x = 0 starts a new accumulation: the targets' old contents are ignored. With a resting
// noise (Uniforms::restingNoise) a pixel whose mean has settled keeps it and takes no more samples;
// its lanes then stay means of the samples it took.
#include "KernelSupport.h"
#include "PathTracer.h"
#include "RayCounter.h"

#include <cstdio>

namespace kestrava::shaders {
namespace {

// The GGX albedo table takes about 180 million instructions to build: build it when the renderer
// loads the module, not inside the first pass with every worker waiting for it.
[[maybe_unused]] const bool kTablesBuilt = (ggxAlbedo(1, 0.5f), true);

// Squares of brighter samples would overflow; such pixels are all noise to a denoiser anyway.
constexpr float kLuminanceCeiling = 1e18f;

// Samples a pixel takes before it may rest: fewer alike samples may still be luck.
constexpr uint32_t kSamplesBeforeRest = 16;
// The luminance under which a pixel's noise is measured against this rather than its own mean:
// a dark pixel need not settle to an exact black.
constexpr float kDarkLuminance = 0.01f;

// Whether a pixel's mean has settled after `samples` samples: the standard error of its luminance
// is below `noise` of it, and where every sample met the shadow catcher, the standard error of the
// shadow's opacity is below half of `noise` (a picture on white shows opacity one to one). A pixel
// only partly on the catcher, along a product's edge, keeps sampling.
bool settled(float noise, uint32_t samples, float4 colour, float4 albedo, float4 normal, float4 shade) {
    const float mean = luminance(colour.xyz());
    if (!(std::sqrt(std::max(normal.w, 0.0f)) <= noise * (mean + kDarkLuminance))) return false;
    if (shade.z <= 0) return true;
    if (shade.z < 1) return false;
    const float opacity = 1 - albedo.w; // on the catcher, the visible share is the shadow's
    const float variance = std::max(shade.w - opacity * opacity, 0.0f) / float(samples);
    return std::sqrt(variance) <= 0.5f * noise;
}

float4 blend(float4 old, float4 sum, uint32_t before, uint32_t added) {
    if (before == 0) return sum / float(added);
    const float4 previous = finiteOr(old, float4(0));
    return (previous * float(before) + sum) / float(before + added);
}

// The variance of a pixel's mean luminance after `added` more samples whose squares sum to
// `sumSquares`, from the variance and mean it had after `before`.
float varianceOfMean(float oldVariance, float oldMean, float newMean, float sumSquares, uint32_t before,
                     uint32_t added) {
    oldMean = std::min(oldMean, kLuminanceCeiling);
    newMean = std::min(newMean, kLuminanceCeiling);
    const float n = float(before + added);
    float meanSquare = sumSquares / n;
    if (before > 0) {
        const float v = std::isfinite(oldVariance) ? std::max(oldVariance, 0.0f) : 0.0f;
        meanSquare += (v * float(before) + oldMean * oldMean) * (float(before) / n);
    }
    const float variance = std::max(meanSquare - newMean * newMean, 0.0f) / n;
    return std::isfinite(variance) ? variance : kLuminanceCeiling * kLuminanceCeiling;
}

} // namespace
} // namespace kestrava::shaders

using namespace kestrava;
using namespace kestrava::shaders;

KESTRAVA_KERNEL pathtrace(const gpu::KernelArgs& args, const gpu::ThreadGroup& group) {
    const SceneView scene = SceneView::bind(args);
    const Uniforms& u = *scene.u;
    const gpu::TextureRef& accum = args.texture(slot::accum);
    const gpu::TextureRef& accumAlbedo = args.texture(slot::accumAlbedo);
    const gpu::TextureRef& accumNormal = args.texture(slot::accumNormal);
    const gpu::TextureRef& accumShade = args.texture(slot::accumShade);
    const uint32_t before = u.samplesBefore(), samples = u.samplesInPass(), bounces = u.bounces();
    if (samples == 0) return;
    const float width = float(u.width()), height = float(u.height());

    const bool mayRest = u.restingNoise() > 0 && before >= kSamplesBeforeRest;

    RayTally tally;
    const PathTracer tracer(scene, tally);
    for (uint32_t y = group.originY; y < group.endY; ++y)
        for (uint32_t x = group.originX; x < group.endX; ++x) {
            if (mayRest && covers(accum, x, y) && covers(accumAlbedo, x, y) && covers(accumNormal, x, y) &&
                covers(accumShade, x, y) &&
                settled(u.restingNoise(), before, accum.read(x, y), accumAlbedo.read(x, y), accumNormal.read(x, y),
                        accumShade.read(x, y)))
                continue;
            float4 color(0), albedo(0), normal(0), shade(0);
            float sumSquares = 0;
            const uint32_t pixel = y * u.width() + x;
            for (uint32_t i = 0; i < samples; ++i) {
                Sampler sampler(pixel, before + i, u.samplingSeed());
                const float2 jitter = sampler.get2D();
                float3 o, d;
                cameraRay(u, float(x) + jitter.x + u.jitter.x, float(y) + jitter.y + u.jitter.y, width, height, o, d);
                const PathResult r = tracer.trace(o, d, sampler, bounces);
                const float4 c(r.L, r.alpha);
#ifndef NDEBUG
                // Debug builds name the sample that went wrong, so it can be rerun on its own.
                if (!isFinite(r.L))
                    std::fprintf(stderr, "pathtrace: non-finite radiance at pixel (%u, %u), sample %u\n", x, y,
                                 before + i);
#endif
                const float4 kept = finiteOr(c, float4(0, 0, 0, r.alpha));
                color += kept;
                const float l = std::min(luminance(kept.xyz()), kLuminanceCeiling);
                sumSquares += l * l;
                albedo += float4(r.reflectance, r.visibility);
                normal += float4(r.guideNormal, 1);
                if (r.catcherSeen) {
                    const float opacity = 1 - r.visibility;
                    shade += finiteOr(float4(r.shaded, r.unshadowed, 1, opacity * opacity), float4(0));
                }
            }
            const float4 oldColor = covers(accum, x, y) ? finiteOr(accum.read(x, y), float4(0)) : float4(0);
            const float4 newColor = blend(oldColor, color, before, samples);
            if (covers(accum, x, y)) accum.write(newColor, x, y);
            if (covers(accumAlbedo, x, y))
                accumAlbedo.write(blend(accumAlbedo.read(x, y), albedo, before, samples), x, y);
            if (covers(accumNormal, x, y)) {
                const float4 old = accumNormal.read(x, y);
                float4 n = blend(old, normal, before, samples);
                n.w = varianceOfMean(old.w, luminance(oldColor.xyz()), luminance(newColor.xyz()), sumSquares, before,
                                     samples);
                accumNormal.write(n, x, y);
            }
            if (covers(accumShade, x, y)) accumShade.write(blend(accumShade.read(x, y), shade, before, samples), x, y);
        }
    addRays(tally.rays);
}
