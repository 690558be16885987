// extractShadow: the shadow catcher's image from the accumulated catcher light. Opacity is the
// share of light the products take away (1 - lit / unoccluded), weighted by how much of the pixel
// the catcher covers; written in r and b, with that share in g, so the image can be denoised like
// a picture before the tonemap reads it. a holds the floor's unshadowed radiance (luminance, before
// exposure), which tells the tonemap how deep the same loss looks where the floor is seen; the
// denoisers pass it through.
// extractLiveShadow: the same image from a real-time frame's catcher light, which the temporal
// upscaler has already smoothed: each pixel's own unshadowed light is its floor's.
#include "KernelSupport.h"

#include "kestrava/records/Uniforms.h"

using namespace kestrava;
using namespace kestrava::shaders;

namespace {

// The floor's unshadowed radiance changes slowly across the floor: averaged over this many pixels
// around each one (where the catcher is seen), its noise stays out of the shadow's depth.
constexpr int kFloorRadius = 4;

float unshadowedFloor(const gpu::TextureRef& shade, uint32_t x, uint32_t y) {
    float sum = 0, n = 0;
    for (int j = -kFloorRadius; j <= kFloorRadius; ++j)
        for (int i = -kFloorRadius; i <= kFloorRadius; ++i) {
            const int px = int(x) + i, py = int(y) + j;
            if (px < 0 || py < 0 || !covers(shade, uint32_t(px), uint32_t(py))) continue;
            const float4 s = finiteOr(shade.read(uint32_t(px), uint32_t(py)), float4(0));
            if (s.z > 0.5f) {
                sum += s.y / s.z;
                n += 1;
            }
        }
    return n > 0 ? std::max(sum / n, 0.0f) : 0.0f;
}

// Writes the shadow image from the catcher light, `floorAt` giving a pixel's unshadowed floor.
template <class Floor>
void extract(const gpu::KernelArgs& args, const gpu::ThreadGroup& group, Floor&& floorAt) {
    (void)args.constants<Uniforms>();
    const gpu::TextureRef& out = args.texture(slot::shadowOut);
    const gpu::TextureRef& shade = args.texture(slot::shadowShadeIn);
    for (uint32_t y = group.originY; y < group.endY; ++y)
        for (uint32_t x = group.originX; x < group.endX; ++x) {
            if (!covers(out, x, y)) continue;
            float opacity = 0, share = 0, floor = 0;
            if (covers(shade, x, y)) {
                const float4 s = finiteOr(shade.read(x, y), float4(0));
                share = clamp01(s.z);
                if (s.y > 0) opacity = share * (1 - clamp01(s.x / s.y));
                if (share > 0) floor = floorAt(shade, s, x, y);
            }
            out.write({opacity, share, opacity, floor}, x, y);
        }
}

} // namespace

KESTRAVA_KERNEL extractShadow(const gpu::KernelArgs& args, const gpu::ThreadGroup& group) {
    extract(args, group,
            [](const gpu::TextureRef& shade, float4, uint32_t x, uint32_t y) { return unshadowedFloor(shade, x, y); });
}

KESTRAVA_KERNEL extractLiveShadow(const gpu::KernelArgs& args, const gpu::ThreadGroup& group) {
    extract(args, group, [](const gpu::TextureRef&, float4 s, uint32_t, uint32_t) {
        return s.z > 0 ? std::max(s.y / s.z, 0.0f) : 0.0f;
    });
}
