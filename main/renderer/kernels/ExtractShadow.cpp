// extractShadow: the shadow catcher's image from the accumulated catcher light. Opacity is the
// share of light the products take away (1 - lit / unoccluded), weighted by how much of the pixel
// the catcher covers; written in r and b, with that share in g, so the image can be denoised like
// a picture before the tonemap reads it. a holds the floor's unshadowed radiance (luminance, before
// exposure), which tells the tonemap how deep the same loss looks where the floor is seen; the
// denoisers pass it through.
// extractLiveShadow: the same image from a real-time frame's catcher light, which the temporal
// upscaler has already smoothed: each pixel's own unshadowed light is its floor's. That light may
// come at a smaller size than the image; it is then read bilinearly.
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

// The catcher light at shadow pixel (x, y) of a shadow image `width` × `height`: bilinear between
// the texels around its place when the light is smaller than the image.
float4 lightAt(const gpu::TextureRef& shade, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    if (shade.width == width && shade.height == height) return finiteOr(shade.read(x, y), float4(0));
    const float fx =
        std::clamp((float(x) + 0.5f) * float(shade.width) / float(width) - 0.5f, 0.0f, float(shade.width - 1));
    const float fy =
        std::clamp((float(y) + 0.5f) * float(shade.height) / float(height) - 0.5f, 0.0f, float(shade.height - 1));
    const uint32_t x0 = uint32_t(fx), y0 = uint32_t(fy);
    const uint32_t x1 = std::min(x0 + 1, shade.width - 1), y1 = std::min(y0 + 1, shade.height - 1);
    const float tx = fx - float(x0), ty = fy - float(y0);
    const auto texel = [&](uint32_t i, uint32_t j) { return finiteOr(shade.read(i, j), float4(0)); };
    return (texel(x0, y0) * (1 - tx) + texel(x1, y0) * tx) * (1 - ty) +
           (texel(x0, y1) * (1 - tx) + texel(x1, y1) * tx) * ty;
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
            if (shade && shade.width > 0 && shade.height > 0) {
                const float4 s = lightAt(shade, x, y, out.width, out.height);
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
