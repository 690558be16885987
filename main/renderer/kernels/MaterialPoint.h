// A material evaluated at one surface point: every texture looked up and multiplied into its
// factor (base colour also by the vertex colour), the shading frames built, the flags decoded.
#pragma once

#include "Bsdf.h"
#include "Frame.h"
#include "Sampler.h"
#include "SheenLobe.h"
#include "SurfaceHit.h"
#include "TextureSampling.h"

#include <cmath>
#include <optional>

namespace kestrava::shaders {

struct MaterialPoint {
    SurfaceParams params;
    Spectrum emission{0, 0, 0};
    Spectrum envGain{1, 1, 1};
    Spectrum sigmaA{0, 0, 0}; // absorption inside a transmissive volume (Beer-Lambert), per metre
    float alpha = 1;
    float dispersion = 0; // 20 / Abbe number
    bool unlit = false, holdout = false, room = false, catcher = false;
    // The shading frame; the one the specular layer and metal see (the shading frame, turned
    // where wo's mirror direction would leave below the geometry); the coat's.
    Frame frame, glossyFrame, coatFrame;
};

class MaterialLookup {
public:
    MaterialLookup(const SceneView& scene, const SurfacePoint& sp)
        : m_scene(scene),
          m_sp(sp),
          m_refs((size_t(sp.material) + 1) * kTexSlots <= scene.texRefs.size()
                     ? scene.texRefs.data() + size_t(sp.material) * kTexSlots
                     : nullptr) {}

    // Whether the slot has a texture; most slots of most materials have none.
    bool has(Slot slot) const { return m_refs && m_refs[size_t(slot)].texture() >= 0; }
    // The slot's texture at the point, or `fallback`. The check stays inline, the sampling not.
    float4 tex(Slot slot, float4 fallback) const { return has(slot) ? sample(slot, fallback) : fallback; }

private:
    [[gnu::noinline]] float4 sample(Slot slot, float4 fallback) const {
        return sampleRef(m_refs[size_t(slot)], m_scene.textures, m_sp.uv0, m_sp.uv1, fallback);
    }

    const SceneView& m_scene;
    const SurfacePoint& m_sp;
    const GPUTexRef* m_refs; // this material's references, one per slot; null when it has none
};

// Alpha of the base colour at a point (the only lookup needed to decide whether a ray passes).
inline float baseAlpha(const SceneView& scene, const SurfacePoint& sp) {
    const GPUMaterial& m = scene.materials[sp.material];
    const MaterialLookup look(scene, sp);
    return m.baseColor.w * look.tex(Slot::baseColor, {1, 1, 1, 1}).w * sp.color.w;
}

// Whether a hit lets the ray through: alpha-masked out, or passed by BLEND alpha with the chance
// of its transparency. u in [0, 1) decides; when a blended surface lets the ray through, u is
// stretched back to [0, 1) for the next one, so that one number decides every surface along a ray
// and keeps the stratification it has across a pixel's samples.
inline bool passesThrough(const SceneView& scene, const SurfacePoint& sp, float& u) {
    const GPUMaterial& m = scene.materials[sp.material];
    switch (m.alphaMode()) {
    case AlphaMode::mask:
        return baseAlpha(scene, sp) < m.alphaCutoff();
    case AlphaMode::blend: {
        const float alpha = baseAlpha(scene, sp);
        if (!(u >= alpha)) return false;
        u = within(u, alpha, 1 - alpha);
        return true;
    }
    case AlphaMode::opaque:
        return false;
    }
    return false;
}

// Normal map in the tangent frame of the point; strength scales the x and y components.
inline float3 mappedNormal(const SurfacePoint& sp, float3 n, float4 texel, float scale) {
    float3 m{(texel.x * 2 - 1) * scale, (texel.y * 2 - 1) * scale, texel.z * 2 - 1};
    const float3 t = normalize(sp.tangent - n * dot(n, sp.tangent));
    const float3 b = cross(n, t) * sp.bitangentSign;
    const float3 w = t * m.x + b * m.y + n * m.z;
    const float len = length(w);
    return len > 1e-6f && std::isfinite(len) ? w / len : n;
}

// Keeps a shading normal on the viewer's side of the geometry so no lobe sees wo below it.
inline float3 facingNormal(float3 n, float3 ng, float3 wo) {
    if (dot(n, wo) > 1e-4f) return n;
    const float3 bent = n + ng * (1e-3f - dot(n, wo)) / std::max(dot(ng, wo), 1e-3f);
    const float len = length(bent);
    return len > 0 && std::isfinite(len) ? bent / len : ng;
}

// A shading normal facing wo, turned so that wo's mirror direction leaves above the geometry, as
// high as the geometry's own mirror direction would, up to a hundredth, with its heading along
// the surface kept; none where it already does. Where a bumpy or interpolated normal leans away
// from a grazing view, a glossy lobe would otherwise reflect into the surface, to find the
// object's inside. Diffuse lobes keep the normal as it is: they see no mirror direction.
inline std::optional<float3> mirrorAboveNormal(float3 n, float3 ng, float3 wo) {
    const float lowest = std::min(dot(ng, wo), 0.01f);
    const float3 mirror = n * (2 * dot(n, wo)) - wo;
    if (dot(mirror, ng) >= lowest) return std::nullopt;
    const float3 along = mirror - ng * dot(mirror, ng);
    const float alongLen = length(along);
    if (!(alongLen > 1e-6f)) return std::nullopt;
    const float3 lifted = along * (std::sqrt(1 - lowest * lowest) / alongLen) + ng * lowest;
    const float3 half = wo + lifted; // the normal that mirrors wo into the lifted direction
    const float len = length(half);
    if (!(len > 0 && std::isfinite(len))) return std::nullopt;
    return half / len;
}

// wo points back along the incoming ray; frontFace tells which side of the surface it is on.
inline MaterialPoint evaluateMaterial(const SceneView& scene, const SurfacePoint& sp, float3 wo) {
    const GPUMaterial& m = scene.materials[sp.material];
    const MaterialLookup look(scene, sp);
    MaterialPoint mp;
    const bool frontFace = dot(sp.ng, wo) >= 0;
    mp.holdout = m.isHoldout();
    mp.catcher = scene.isCatcherMaterial(sp.material);
    mp.room = !mp.catcher && m.isRoom();
    mp.unlit = m.isUnlit();
    mp.envGain = m.envGainColor();

    const float4 base = m.baseColor * look.tex(Slot::baseColor, {1, 1, 1, 1}) * sp.color;
    SurfaceParams& p = mp.params;
    p.baseColor = max(base.xyz(), Spectrum(0));
    mp.alpha = base.w;
    // The shadow catcher is the floor the sky backdrop shows, shaded as that floor; the emission
    // its record carries is no light of its own.
    if (!mp.catcher) mp.emission = m.emission() * look.tex(Slot::emissive, {1, 1, 1, 1}).xyz();
    if (mp.unlit) return mp;

    const float4 mr = look.tex(Slot::metallicRoughness, {1, 1, 1, 1});
    p.metallic = clamp01(m.metallic() * mr.z);
    p.roughness = clamp01(m.roughness() * mr.y);
    p.ior = m.ior();
    p.transmission = clamp01(m.transmission() * look.tex(Slot::transmission, {1, 1, 1, 1}).x);
    const float thickness = m.thickness() * look.tex(Slot::thickness, {1, 1, 1, 1}).y;
    p.thin = !(thickness > 0);
    p.eta = p.thin || frontFace ? p.ior : 1 / p.ior;
    p.specularFactor = clamp01(m.specularFactor() * look.tex(Slot::specular, {1, 1, 1, 1}).w);
    p.specularColor = max(m.specularColor() * look.tex(Slot::specularColor, {1, 1, 1, 1}).xyz(), Spectrum(0));
    mp.dispersion = std::max(m.dispersion(), 0.0f);
    p.film.factor = clamp01(m.iridescenceFactor() * look.tex(Slot::iridescence, {1, 1, 1, 1}).x);
    if (p.film.factor > 0) {
        p.film.ior = m.iridescenceIor();
        const float g = look.tex(Slot::iridescenceThickness, {1, 1, 1, 1}).y;
        p.film.thickness =
            m.iridescenceThicknessMin() + (m.iridescenceThicknessMax() - m.iridescenceThicknessMin()) * g;
    }
    p.diffuseTransmission = clamp01(m.diffuseTransmission() * look.tex(Slot::diffuseTransmission, {1, 1, 1, 1}).w);
    p.diffuseTransmissionColor =
        m.diffuseTransmissionColor() * look.tex(Slot::diffuseTransmissionColor, {1, 1, 1, 1}).xyz();

    if (m.attenuationDistance() > 0 && !p.thin) {
        const float3 c = m.attenuationColor();
        auto sigma = [&](float x) { return x > 0 ? -std::log(std::min(x, 1.0f)) / m.attenuationDistance() : 1e3f; };
        mp.sigmaA = {sigma(c.x), sigma(c.y), sigma(c.z)};
    }

    // Shading frame: interpolated normal, normal map, then turned towards the viewer.
    const float3 ng = frontFace ? sp.ng : -sp.ng;
    float3 n0 = frontFace ? sp.n : -sp.n;
    float3 n = n0;
    if (look.has(Slot::normal)) n = mappedNormal(sp, n0, look.tex(Slot::normal, {0.5f, 0.5f, 1, 1}), m.normalScale());
    n = facingNormal(n, ng, wo);

    // Anisotropy: strength x texture blue, direction rotated by the material's angle and the
    // texture's red/green direction, in the tangent plane.
    float3 tangent = sp.tangent;
    float anisotropy = m.anisotropyStrength();
    if (anisotropy != 0) {
        const float4 at = look.tex(Slot::anisotropy, {1, 0.5f, 1, 1});
        float2 dir{at.x * 2 - 1, at.y * 2 - 1};
        const float c = std::cos(m.anisotropyRotation()), s = std::sin(m.anisotropyRotation());
        dir = {c * dir.x - s * dir.y, s * dir.x + c * dir.y};
        anisotropy = clamp01(anisotropy * at.z);
        const float3 b = cross(n, tangent) * sp.bitangentSign;
        tangent = tangent * dir.x + b * dir.y;
    }
    p.anisotropy = anisotropy;
    mp.frame = Frame::fromXZ(tangent, n);
    const auto glossyNormal = mirrorAboveNormal(n, ng, wo);
    mp.glossyFrame = glossyNormal ? Frame::fromXZ(tangent, *glossyNormal) : mp.frame;

    const float4 sc = look.tex(Slot::sheenColor, {1, 1, 1, 1});
    p.sheenColor = max(m.sheenColor() * sc.xyz(), Spectrum(0));
    if (maxComponent(p.sheenColor) > 0) {
        p.sheenRoughness = clamp01(m.sheenRoughness() * look.tex(Slot::sheenRoughness, {1, 1, 1, 1}).w);
        p.sheenAlbedo =
            sheenAlbedo(scene.sheenTable.data(),
                        scene.sheenTable.size() >= size_t(sheenTableSize * sheenTableSize) ? sheenTableSize : 0,
                        dot(n, wo), p.sheenRoughness);
    }

    p.clearcoat = clamp01(m.clearcoatFactor() * look.tex(Slot::clearcoat, {1, 1, 1, 1}).x);
    if (p.clearcoat > 0) {
        p.clearcoatRoughness = clamp01(m.clearcoatRoughness() * look.tex(Slot::clearcoatRoughness, {1, 1, 1, 1}).y);
        float3 cn = n0;
        if (look.has(Slot::clearcoatNormal))
            cn = mappedNormal(sp, n0, look.tex(Slot::clearcoatNormal, {0.5f, 0.5f, 1, 1}), m.clearcoatNormalScale());
        cn = facingNormal(cn, ng, wo);
        mp.coatFrame = Frame::fromZ(mirrorAboveNormal(cn, ng, wo).value_or(cn));
    } else {
        mp.coatFrame = mp.frame;
    }
    return mp;
}

} // namespace kestrava::shaders
