// extractShadow: the shadow catcher's image from the accumulated catcher light. Opacity is the
// share of light the products take away (1 - lit / unoccluded), weighted by how much of the pixel
// the catcher covers; written in r and b, with that share in g and 1 in a, so the image can be
// denoised like a picture before the tonemap reads it.
#include "KernelSupport.h"

#include "kestrava/records/Uniforms.h"

using namespace kestrava;
using namespace kestrava::shaders;

KESTRAVA_KERNEL extractShadow(const gpu::KernelArgs& args, const gpu::ThreadGroup& group) {
    (void)args.constants<Uniforms>();
    const gpu::TextureRef& out = args.texture(slot::shadowOut);
    const gpu::TextureRef& shade = args.texture(slot::shadowShadeIn);
    for (uint32_t y = group.originY; y < group.endY; ++y)
        for (uint32_t x = group.originX; x < group.endX; ++x) {
            if (!covers(out, x, y)) continue;
            float opacity = 0, share = 0;
            if (covers(shade, x, y)) {
                const float4 s = finiteOr(shade.read(x, y), float4(0));
                share = clamp01(s.z);
                if (s.y > 0) opacity = share * (1 - clamp01(s.x / s.y));
            }
            out.write({opacity, share, opacity, 1}, x, y);
        }
}
