// The glTF material at one surface point as a sum of lobes, each weighted by what the layers above
// it leave over (albedo scaling, evaluated at wo):
//   clearcoat over sheen over { metal (metallic) | dielectric (1 - metallic):
//     transmission -> rough dielectric boundary, else specular over diffuse reflection/transmission }.
// One lobe is picked per sample in proportion to its estimated reflectance, and the returned pdf is
// the mixture pdf of all lobes, so sampling the lobes and evaluating them always agree.
// Works in world space for the wo it was built for; the lobes see wo and wi in their own frame
// (the shading frame; for the specular layer and metal, its glossy turn; or the clearcoat's), wo
// converted once.
#pragma once

#include "DielectricLobe.h"
#include "EnergyCompensation.h"
#include "Frame.h"
#include "LambertLobe.h"
#include "Lobe.h"
#include "Sampler.h"
#include "SheenLobe.h"
#include "SpecularLobe.h"

#include <optional>

namespace kestrava::shaders {

// Material values at one point, after textures.
struct SurfaceParams {
    Spectrum baseColor{1, 1, 1};
    float metallic = 0;
    float roughness = 1;
    float anisotropy = 0; // strength; the direction is in the shading frame's s axis
    float ior = 1.5f;
    float eta = 1.5f; // eta_t / eta_i across the surface as seen from wo
    float transmission = 0;
    bool thin = true; // thin-walled transmission (no volume)
    Spectrum specularColor{1, 1, 1};
    float specularFactor = 1;
    Spectrum sheenColor{0, 0, 0};
    float sheenRoughness = 0;
    float sheenAlbedo = 0; // directional albedo of the sheen lobe at wo (from the table)
    float clearcoat = 0;
    float clearcoatRoughness = 0;
    float diffuseTransmission = 0;
    Spectrum diffuseTransmissionColor{1, 1, 1};
    ThinFilm film; // iridescence over the specular reflections
};

class Bsdf {
public:
    Bsdf(const Frame& frame, const Frame& glossyFrame, const Frame& coatFrame, float3 woWorld, const SurfaceParams& p)
        : m_frame(frame),
          m_glossyFrame(glossyFrame),
          m_coatFrame(coatFrame),
          m_wo(frame.toLocal(woWorld)),
          m_woGlossy(glossyFrame.toLocal(woWorld)),
          m_woCoat(coatFrame.toLocal(woWorld)),
          m_glossyApart(!sameAxes(frame, glossyFrame)) {
        // Metal and the specular layer see wo in the glossy frame.
        const float cosO = std::max(m_woGlossy.z, 1e-4f);
        const GGX ggx = GGX::fromRoughness(p.roughness, p.anisotropy);
        // Anisotropic lobes use the roughness of their mean alpha for the compensation table.
        const float meanRoughness = std::sqrt(std::sqrt(ggx.alphaX * ggx.alphaY));

        float layer = 1;
        if (p.clearcoat > 0) {
            m_coat = {GGX::fromRoughness(p.clearcoatRoughness), Spectrum(0.04f), Spectrum(1)};
            m_hasCoat = true;
            // The layers below get what the coat leaves of uniform light: its whole directional
            // albedo, as for the specular layer over the diffuse base.
            const float cosCoat = std::max(m_woCoat.z, 1e-4f);
            const float fc =
                p.clearcoat * ggxAlbedo(m_coat.f0, m_coat.f90, m_coat.boost, cosCoat, p.clearcoatRoughness).x;
            add(Kind::clearcoat, Spectrum(p.clearcoat), fc);
            m_reflectance += Spectrum(fc);
            layer *= 1 - fc;
        }
        if (maxComponent(p.sheenColor) > 0) {
            m_sheen = {p.sheenColor, p.sheenRoughness};
            const float es = maxComponent(p.sheenColor) * p.sheenAlbedo;
            add(Kind::sheen, Spectrum(layer), layer * es);
            m_reflectance += p.sheenColor * (layer * p.sheenAlbedo);
            layer *= 1 - es;
        }
        const float dielectric = layer * (1 - p.metallic);
        const float opaque = dielectric * (1 - p.transmission);
        // Metal and the specular layer read the albedo table at the same place.
        const GGXAlbedo albedo(cosO, meanRoughness);
        if (p.metallic > 0) {
            m_metal = {ggx, p.baseColor, Spectrum(1), p.film, albedo.boost(p.baseColor)};
            const Spectrum w(layer * p.metallic);
            const Spectrum reflected = w * m_metal.fresnel(cosO);
            add(Kind::metal, w, luminance(reflected));
            m_reflectance += reflected;
        }
        if (dielectric > 0 && p.transmission > 0) {
            m_dielectric = {ggx, p.eta, p.baseColor, p.thin};
            add(Kind::dielectric, Spectrum(dielectric * p.transmission), dielectric * p.transmission);
            m_reflectance += p.baseColor * (dielectric * p.transmission);
        }
        if (opaque > 0) {
            Spectrum f0 = p.specularColor * f0FromIor(p.ior);
            f0 = min(f0, Spectrum(1));
            m_specular = {ggx, f0 * p.specularFactor, Spectrum(p.specularFactor), p.film,
                          albedo.boost(f0 * p.specularFactor)};
            // The diffuse base takes what the specular layer leaves of uniform light: its whole
            // directional albedo, not just the Fresnel term at wo, or rough surfaces lose energy.
            // An iridescent film reflects its own colour instead, over the same microfacets.
            Spectrum specularAlbedo = albedo.schlick(m_specular.f0, m_specular.f90, m_specular.boost);
            if (p.film.factor > 0 && p.film.thickness > 0)
                specularAlbedo = lerp(specularAlbedo,
                                      thinFilmReflectance(1.0f, p.film.ior, cosO, p.film.thickness, m_specular.f0) *
                                          m_specular.boost * albedo.white(),
                                      p.film.factor);
            const float es = std::min(1.0f, maxComponent(specularAlbedo));
            add(Kind::specular, Spectrum(opaque), opaque * es);
            m_reflectance += specularAlbedo * opaque;
            const float base = opaque * (1 - es);
            const float dt = p.diffuseTransmission;
            if (dt < 1) {
                m_diffuse = {p.baseColor, false};
                const Spectrum w = p.baseColor * (base * (1 - dt));
                add(Kind::diffuse, Spectrum(base * (1 - dt)), luminance(w));
                m_reflectance += w;
            }
            if (dt > 0) {
                m_diffuseTransmission = {p.baseColor * p.diffuseTransmissionColor, true};
                const Spectrum w = m_diffuseTransmission.albedo * (base * dt);
                add(Kind::diffuseTransmission, Spectrum(base * dt), luminance(w));
                m_reflectance += w;
            }
        }
        float total = 0;
        for (int i = 0; i < m_count; ++i) total += m_entries[i].probability;
        for (int i = 0; i < m_count; ++i)
            m_entries[i].probability = total > 0 ? m_entries[i].probability / total : 1.0f / float(m_count);
    }

    // The share of light arriving evenly from all around that the surface sends towards wo, per
    // channel: the lobes' directional albedos, each under what the layers above leave. What a
    // denoiser divides the colour by, so that a glossy surface's reflections count as lighting,
    // not as texture.
    Spectrum reflectance() const { return m_reflectance; }

    bool hasTransmission() const {
        for (int i = 0; i < m_count; ++i)
            if (m_entries[i].kind == Kind::dielectric || m_entries[i].kind == Kind::diffuseTransmission) return true;
        return false;
    }

    LobeEval evaluate(float3 wiWorld) const {
        // Lobes in the same frame share wi's conversion.
        const float3 wi = m_frame.toLocal(wiWorld);
        const float3 wiGlossy = m_glossyApart ? m_glossyFrame.toLocal(wiWorld) : wi;
        const float3 wiCoat = m_hasCoat ? m_coatFrame.toLocal(wiWorld) : wi;
        LobeEval sum;
        for (int i = 0; i < m_count; ++i) {
            const Kind kind = m_entries[i].kind;
            const LobeEval e = evaluateLobe(kind, inFrameOf(kind, wi, wiGlossy, wiCoat));
            sum.value += m_entries[i].weight * e.value;
            sum.pdf += m_entries[i].probability * e.pdf;
        }
        return sum;
    }

    // u.x picks the lobe and, stretched back over the lobe's share, serves with u.y as the lobe's
    // own pair: the directions each lobe gets stay as evenly spread as the pair's points. uChoice
    // makes the dielectric's choice between reflection and refraction.
    std::optional<LobeSample> sample(float2 uPair, float uChoice) const {
        if (m_count == 0) return std::nullopt;
        int k = 0;
        float acc = 0;
        for (; k < m_count - 1; ++k) {
            if (uPair.x < acc + m_entries[k].probability) break;
            acc += m_entries[k].probability;
        }
        const float2 u{within(uPair.x, acc, std::max(m_entries[k].probability, 1e-8f)), uPair.y};
        const Kind kind = m_entries[k].kind;
        const Frame& f = frameOf(kind);
        const float3 wo = woOf(kind);
        std::optional<LobeSample> s;
        switch (kind) {
        case Kind::clearcoat:
            s = m_coat.sample(wo, u);
            break;
        case Kind::sheen:
            s = m_sheen.sample(wo, u);
            break;
        case Kind::metal:
            s = m_metal.sample(wo, u);
            break;
        case Kind::dielectric:
            s = m_dielectric.sample(wo, u, uChoice);
            break;
        case Kind::specular:
            s = m_specular.sample(wo, u);
            break;
        case Kind::diffuse:
            s = m_diffuse.sample(wo, u);
            break;
        case Kind::diffuseTransmission:
            s = m_diffuseTransmission.sample(wo, u);
            break;
        }
        if (!s) return std::nullopt;
        const float3 wiWorld = f.fromLocal(s->wi);
        if (m_count == 1) return LobeSample{wiWorld, m_entries[0].weight * s->weight, s->pdf, s->flags};
        const LobeEval e = evaluate(wiWorld);
        if (!(e.pdf > 0)) return std::nullopt;
        return LobeSample{wiWorld, e.value / e.pdf, e.pdf, s->flags};
    }

private:
    enum class Kind : uint8_t { clearcoat, sheen, metal, dielectric, specular, diffuse, diffuseTransmission };
    struct Entry {
        Kind kind;
        Spectrum weight;
        float probability;
    };

    void add(Kind kind, Spectrum weight, float estimate) {
        m_entries[m_count++] = {kind, weight, std::max(estimate, 1e-4f)};
    }

    static bool glossy(Kind kind) { return kind == Kind::metal || kind == Kind::specular; }
    static bool sameAxes(const Frame& a, const Frame& b) {
        return a.n.x == b.n.x && a.n.y == b.n.y && a.n.z == b.n.z && a.s.x == b.s.x && a.s.y == b.s.y && a.s.z == b.s.z;
    }
    // Of three values, one for each frame, the one of the frame the lobe sees.
    template <class T>
    static const T& inFrameOf(Kind kind, const T& shading, const T& glossyTurn, const T& coat) {
        return kind == Kind::clearcoat ? coat : glossy(kind) ? glossyTurn : shading;
    }
    const Frame& frameOf(Kind kind) const { return inFrameOf(kind, m_frame, m_glossyFrame, m_coatFrame); }
    // wo in that frame.
    const float3& woOf(Kind kind) const { return inFrameOf(kind, m_wo, m_woGlossy, m_woCoat); }

    // wi in the lobe's own frame.
    LobeEval evaluateLobe(Kind kind, float3 wi) const {
        const float3& wo = woOf(kind);
        switch (kind) {
        case Kind::clearcoat:
            return m_coat.evaluate(wo, wi);
        case Kind::sheen:
            return m_sheen.evaluate(wo, wi);
        case Kind::metal:
            return m_metal.evaluate(wo, wi);
        case Kind::dielectric:
            return m_dielectric.evaluate(wo, wi);
        case Kind::specular:
            return m_specular.evaluate(wo, wi);
        case Kind::diffuse:
            return m_diffuse.evaluate(wo, wi);
        case Kind::diffuseTransmission:
            return m_diffuseTransmission.evaluate(wo, wi);
        }
        return {};
    }

    Frame m_frame, m_glossyFrame, m_coatFrame;
    float3 m_wo, m_woGlossy, m_woCoat; // wo in the three frames
    bool m_glossyApart = false;        // the glossy frame is not the shading frame
    Entry m_entries[7];
    int m_count = 0;
    bool m_hasCoat = false;
    Spectrum m_reflectance{0, 0, 0};
    SpecularLobe m_coat{}, m_metal{}, m_specular{};
    SheenLobe m_sheen{};
    DielectricLobe m_dielectric{};
    LambertLobe m_diffuse{}, m_diffuseTransmission{};
};

} // namespace kestrava::shaders
