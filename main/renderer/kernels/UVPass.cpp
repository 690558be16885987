// uvPass: one unjittered primary ray per pixel, no shading; what the ID masks and other layers read.
//   1  first UV set (u, v), global material index, coverage (1 where a product surface is hit)
//   2  world position, distance along the ray
//   3  world shading normal (towards the camera), primitive index
//   4  base colour (linear, with texture and vertex colour), alpha
// Misses, the shadow catcher and holdouts give zeros (no coverage).
#include "KernelSupport.h"
#include "MaterialPoint.h"
#include "PathTracer.h"
#include "RayCounter.h"

using namespace kestrava;
using namespace kestrava::shaders;

KESTRAVA_KERNEL uvPass(const gpu::KernelArgs& args, const gpu::ThreadGroup& group) {
    const SceneView scene = SceneView::bind(args);
    const Uniforms& u = *scene.u;
    gpu::TextureRef out[4];
    for (int k = 0; k < 4; ++k) out[k] = args.texture(uint32_t(slot::uvOut0 + k));
    const float width = float(u.width()), height = float(u.height());

    RayTally tally;
    const PathTracer tracer(scene, tally);
    for (uint32_t y = group.originY; y < group.endY; ++y)
        for (uint32_t x = group.originX; x < group.endX; ++x) {
            float3 o, d;
            cameraRay(u, float(x) + 0.5f, float(y) + 0.5f, width, height, o, d);
            const Sampler sampler(y * u.width() + x, 0);
            RayHit hit;
            SurfacePoint sp;
            float4 values[4] = {};
            if (tracer.nextSurface(o, d, 0, sampler.independent(0), hit, sp)) {
                const MaterialPoint mp = evaluateMaterial(scene, sp, -d);
                if (!mp.catcher && !mp.holdout) {
                    const float3 n = mp.unlit ? (dot(sp.ng, d) < 0 ? sp.ng : -sp.ng) : mp.frame.n;
                    values[0] = {sp.uv0.x, sp.uv0.y, float(sp.material), 1};
                    values[1] = float4(sp.p, hit.t);
                    values[2] = float4(n, float(sp.prim));
                    values[3] = float4(mp.params.baseColor, mp.alpha);
                }
            }
            for (int k = 0; k < 4; ++k)
                if (covers(out[k], x, y)) out[k].write(values[k], x, y);
        }
    addRays(tally.rays);
}
