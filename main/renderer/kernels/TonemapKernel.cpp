// tonemap: exposure, then the filmic or the neutral curve, then sRGB encoding, per background code:
//   0  the image as traced (sky behind), opaque;
//   1  products over the plain background colour, which bypasses the curve so it comes out as
//      picked, darkened by the catcher's shadow;
//   2  products and the catcher's shadow over nothing: straight alpha = coverage + shadow.
// Texture 0 holds colour premultiplied by coverage (alpha); texture 2 the shadow opacity weighted
// by the catcher's share of the pixel in red and that share in green.
// A shadow takes light away in linear terms: where it keeps a share s of the light, the floor
// shows srgb(s) of its brightness, as the same floor does behind a sky. Its alpha is chosen so
// that laying the picture over white in sRGB, as viewers and our flattening do, gives exactly
// that. Occlusion too faint to see is dropped, so white stays clean away from the products.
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

// Below this share of light taken away, the catcher shows no shadow: a few levels on white at
// most, and within the noise that a single light chosen per sample leaves on open floor.
constexpr float kFaintShadow = 0.04f;

// Faint occlusion goes, and a shadow twice as deep is shown as it is, with a steady ramp between.
float visibleOcclusion(float occlusion) {
    const float o = clamp01(occlusion);
    if (o <= kFaintShadow) return 0;
    return o >= 2 * kFaintShadow ? o : o * (o - kFaintShadow) / kFaintShadow;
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
            const float occlusion = share > 0 ? visibleOcclusion(clamp01(sh.x / share)) : 0.0f;
            float4 out;
            if (background == Background::plainColor || background == Background::none) {
                const float3 product = coverage > 0 ? display(src.xyz() / coverage, exposure, neutral) : float3(0);
                if (background == Background::plainColor) {
                    const float3 shaded{linearToSrgb(u.bgColor.x * (1 - occlusion)),
                                        linearToSrgb(u.bgColor.y * (1 - occlusion)),
                                        linearToSrgb(u.bgColor.z * (1 - occlusion))};
                    out = float4(product * coverage + plain * (1 - coverage - share) + shaded * share, 1);
                } else {
                    const float alpha = coverage + share * (1 - linearToSrgb(1 - occlusion));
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
