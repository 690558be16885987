// tonemap: exposure, then the filmic or the neutral curve, then sRGB encoding, per background code:
//   0  the image as traced (sky behind), opaque;
//   1  products over the plain background colour, which bypasses the curve so it comes out as
//      picked, darkened by the catcher's shadow;
//   2  products and the catcher's shadow over nothing: straight alpha = coverage + shadow.
// Texture 0 holds colour premultiplied by coverage (alpha); texture 2 the shadow opacity weighted
// by the catcher's share of the pixel in red, that share in green and the floor's unshadowed
// radiance in alpha.
// A shadow looks as deep as on the sky backdrop: where it keeps a share s of the floor's light F,
// the sky backdrop's floor drops from display(F) to display(s F), and white drops by as many
// display levels. F mostly sits on the curve's shoulder, where a loss shows less than on white.
// Its alpha is chosen so that laying the picture over white in sRGB, as viewers and our
// flattening do, gives exactly that drop. Drops too faint to see are dropped, so white stays
// clean away from the products.
#include "KernelSupport.h"
#include "Tonemap.h"

#include "kestrava/records/Uniforms.h"

using namespace kestrava;
using namespace kestrava::shaders;

namespace {

float3 display(float3 linear, float exposure, bool neutral) {
    const float3 c = max(linear * exposure, float3(0));
    const float3 t = neutral ? pbrNeutral(c) : filmic(c);
    return {linearToSrgb(t.x), linearToSrgb(t.y), linearToSrgb(t.z)};
}

// Reads a texture at the place of target pixel (x, y) when the sizes differ.
float4 readScaled(const gpu::TextureRef& t, uint32_t x, uint32_t y, uint32_t width, uint32_t height, float4 fallback) {
    if (!t || t.width == 0 || t.height == 0) return fallback;
    const uint32_t sx = t.width == width ? x : std::min(t.width - 1, uint32_t(uint64_t(x) * t.width / width));
    const uint32_t sy = t.height == height ? y : std::min(t.height - 1, uint32_t(uint64_t(y) * t.height / height));
    return t.read(sx, sy);
}

// Below this drop in display levels the catcher shows no shadow: within the noise that a single
// light chosen per sample leaves on open floor, where the products hide a sliver of the sky.
constexpr float kFaintDrop = 2.0f / 255;

// Faint drops go, and a drop twice as deep is shown as it is, with a steady ramp between.
float visibleDrop(float drop) {
    const float d = clamp01(drop);
    if (d <= kFaintDrop) return 0;
    return d >= 2 * kFaintDrop ? d : d * (d - kFaintDrop) / kFaintDrop;
}

// How many display levels (as a share of white) a floor of unshadowed radiance `floor` loses when
// it keeps `kept` of its light, under the same exposure and curve as the products.
float shadowDrop(float floor, float kept, float exposure, bool neutral) {
    const float3 lit = display(float3(floor), exposure, neutral);
    const float3 shaded = display(float3(floor * kept), exposure, neutral);
    return visibleDrop(lit.x - shaded.x);
}

} // namespace

KESTRAVA_KERNEL tonemap(const gpu::KernelArgs& args, const gpu::ThreadGroup& group) {
    const Uniforms& u = args.constants<Uniforms>();
    const gpu::TextureRef& source = args.texture(slot::tonemapSource);
    const gpu::TextureRef& target = args.texture(slot::tonemapTarget);
    const gpu::TextureRef& shadow = args.texture(slot::tonemapShadow);
    if (!target) return;
    const Background background = u.background();
    const float exposure = u.exposure();
    const bool neutral = u.neutralTonemap();
    const float3 plain{linearToSrgb(u.bgColor.x), linearToSrgb(u.bgColor.y), linearToSrgb(u.bgColor.z)};

    for (uint32_t y = group.originY; y < group.endY; ++y)
        for (uint32_t x = group.originX; x < group.endX; ++x) {
            const float4 src = finiteOr(readScaled(source, x, y, target.width, target.height, {0, 0, 0, 0}), float4(0));
            const float coverage = clamp01(src.w);
            const float4 sh = finiteOr(readScaled(shadow, x, y, target.width, target.height, {0, 0, 0, 0}), float4(0));
            // The catcher's part of the pixel and how much light is missing there.
            const float share = std::min(clamp01(sh.y), 1 - coverage);
            const float drop =
                share > 0 ? shadowDrop(std::max(sh.w, 0.0f), 1 - clamp01(sh.x / share), exposure, neutral) : 0.0f;
            float4 out;
            if (background == Background::plainColor || background == Background::none) {
                const float3 product = coverage > 0 ? display(src.xyz() / coverage, exposure, neutral) : float3(0);
                if (background == Background::plainColor) {
                    const float3 shaded = plain * (1 - drop);
                    out = float4(product * coverage + plain * (1 - coverage - share) + shaded * share, 1);
                } else {
                    const float alpha = coverage + share * drop;
                    out = float4(alpha > 0 ? product * (coverage / alpha) : float3(0), alpha);
                }
            } else {
                out = float4(display(src.xyz(), exposure, neutral), 1);
            }
            // The target's own format encodes; an sRGB target would encode twice, so decode first.
            if (target.format == gpu::PixelFormat::RGBA8Unorm_sRGB)
                out = {srgbToLinear(out.x), srgbToLinear(out.y), srgbToLinear(out.z), out.w};
            target.write(out, x, y);
        }
}
