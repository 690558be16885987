// pathtraceRT: one sample per pixel at the real-time input size, for the temporal upscaler.
// The sample index is the pass seed, so successive frames walk one pixel's sequence.
//   1 colour (rgb radiance, a coverage)   2 depth (clip z / w, 1 where nothing is hit)
//   3 motion (input pixels from here to the point's place in the previous frame)
//   4 diffuse albedo   5 specular albedo   6 world normal   7 roughness
//   8 (when bound) the shadow catcher's light as the accumulating pass writes it: x with the
//     products, y without them, z and a the share of the pixel on the catcher
// The catcher is a surface like any other for depth and motion, so the upscaler follows the
// shadow on it as it follows the floor under the sky.
#include "KernelSupport.h"
#include "PathTracer.h"
#include "RayCounter.h"

using namespace kestrava;
using namespace kestrava::shaders;

namespace {

// Pixel position (x right, y down) and clip depth of a world point.
float3 project(const float4x4& viewProj, float3 p, float width, float height) {
    const float4 clip = viewProj * float4(p, 1);
    if (!(clip.w > 1e-8f)) return {NAN, NAN, 1};
    const float nx = clip.x / clip.w, ny = clip.y / clip.w;
    return {(nx * 0.5f + 0.5f) * width, (0.5f - ny * 0.5f) * height, clip.z / clip.w};
}

} // namespace

KESTRAVA_KERNEL pathtraceRT(const gpu::KernelArgs& args, const gpu::ThreadGroup& group) {
    const SceneView scene = SceneView::bind(args);
    const Uniforms& u = *scene.u;
    gpu::TextureRef out[7];
    for (int k = 0; k < 7; ++k) out[k] = args.texture(uint32_t(slot::rtColor + k));
    const gpu::TextureRef& shade = args.texture(slot::rtShade);
    const float width = float(u.width()), height = float(u.height());

    RayTally tally;
    const PathTracer tracer(scene, tally);
    for (uint32_t y = group.originY; y < group.endY; ++y)
        for (uint32_t x = group.originX; x < group.endX; ++x) {
            Sampler sampler(y * u.width() + x, u.seed());
            const float px = float(x) + 0.5f + u.jitter.x, py = float(y) + 0.5f + u.jitter.y;
            float3 o, d;
            cameraRay(u, px, py, width, height, o, d);
            const PathResult r = tracer.trace(o, d, sampler, u.bounces());

            // Motion and depth of what the pixel shows; the sky moves as a point far away.
            const bool surface = r.hitSurface || r.catcherSeen;
            const float3 p = surface ? r.position : o + d * 1e4f;
            const float3 now = project(u.viewProj, p, width, height);
            const float3 before = project(u.prevViewProj, p, width, height);
            float2 motion{before.x - now.x, before.y - now.y};
            if (!(std::isfinite(motion.x) && std::isfinite(motion.y))) motion = {0, 0};
            const float depth = surface && std::isfinite(now.z) ? clamp01(now.z) : 1.0f;

            const float4 values[7] = {
                clampForHalf(finiteOr(float4(r.L, r.alpha), float4(0, 0, 0, r.alpha))),
                {depth, 0, 0, 1},
                {motion.x, motion.y, 0, 1},
                float4(r.albedo, 1),
                float4(r.specularAlbedo, 1),
                float4(r.normal, 0),
                {r.roughness, 0, 0, 1},
            };
            for (int k = 0; k < 7; ++k)
                if (covers(out[k], x, y)) out[k].write(values[k], x, y);
            if (covers(shade, x, y)) {
                const float share = r.catcherSeen ? 1.0f : 0.0f;
                shade.write(clampForHalf(finiteOr(float4(r.shaded, r.unshadowed, share, share), float4(0))), x, y);
            }
        }
    addRays(tally.rays);
}
