// extractShadow: the shadow catcher's image from the accumulated catcher light. Opacity is the
// share of light the products take away (1 - lit / unoccluded), weighted by how much of the pixel
// the catcher covers; written as a grey image (opacity in r, g, b; a 1), so it can be denoised
// like any picture before the tonemap reads its red channel.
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
            float opacity = 0;
            if (covers(shade, x, y)) {
                const float4 s = finiteOr(shade.read(x, y), float4(0));
                if (s.y > 0) opacity = clamp01(s.z) * (1 - clamp01(s.x / s.y));
            }
            out.write({opacity, opacity, opacity, 1}, x, y);
        }
}
