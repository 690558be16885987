#include "PathTracer.h"

#include "Mis.h"

#include <cmath>

namespace kestrava::shaders {

namespace {

constexpr float kFar = 1e30f;
// Surfaces a ray may pass (alpha, room backs, glass for shadow rays) before it counts as blocked.
constexpr int kMaxPassThrough = 32;
// Light that reaches the camera over two or more bounces is capped at this sum of its red, green
// and blue (6 a channel for white light): rare caustic paths would otherwise leave fireflies that
// take thousands of samples to average away. The sum, as other renderers cap it, so that
// comparisons with them cap the same light.
constexpr float kIndirectClamp = 18;
constexpr uint32_t kFirstClampedDepth = 2;
// Russian roulette starts at this depth and always ends at least this share of the paths. A path
// through a glass block has met four surfaces by the time it reaches what lies behind: started at
// depth 3, the roulette left a block's pixels with a quarter more variance for the same time.
constexpr uint32_t kRouletteDepth = 5;
constexpr float kMinTermination = 0.05f;
// Where light sampling alone shades a surface (the catcher's floor, a path's last vertex), the
// share of its sky samples drawn cosine-weighted about its normal.
constexpr float kCosineShare = 0.5f;
// Reflectance at normal incidence of a dielectric with glTF's default index of refraction 1.5.
constexpr float kDielectricF0 = 0.04f;
// A shadow ray whose throughput falls below this carries nothing visible.
constexpr float kOpaqueTransmittance = 1e-4f;
// Shadow rays stop short of their light by this fraction of its distance.
constexpr float kShadowRayShortening = 1e-4f;
// Dispersion spreads the index of refraction by this much per unit of (ior - 1) x dispersion
// between the red and blue channels' paths.
constexpr float kDispersionSpread = 0.025f;
// The sample dimension salt of the dispersive channel choice.
constexpr uint32_t kDispersionSalt = 0xd15u;
// Names the pair whose first number decides which blended surfaces a path's first ray passes.
constexpr uint32_t kBlendSalt = 0xb1e0u;
// After a diffuse bounce, later surfaces count as at least this rough (path regularisation): the
// same caustics, blurred instead of sparkling. Benches can turn it off (Uniforms::sharpCaustics).
// Glass whose light shadow rays count keeps its own roughness (see follow).
constexpr float kRoughnessAfterDiffuse = 0.5f;
// The most light samples the shadow catcher takes where the camera sees it (Uniforms::effort).
constexpr uint32_t kMaxCatcherLightSamples = 4;
// Below this roughness in every direction a surface that only reflects and refracts (a mirror,
// clear glass) shows a sharp picture of what lies beyond it.
constexpr float kMirrorRoughness = 0.1f;
// Lobes narrower than this are at the smallest roughness a lobe takes, and no wider.
constexpr float kSmoothestAlpha = kMinAlpha * 1.001f;

// Whether the surface's lobes are only its specular ones, base and coat, each narrower than alpha
// in every direction, over a diffuse base of at most the given luminance.
bool onlyNarrowLobes(const SurfaceParams& p, float alpha, float diffuse) {
    const auto narrow = [alpha](float roughness, float anisotropy) {
        return GGX::fromRoughness(roughness, anisotropy).alphaX < alpha;
    };
    const float base = luminance(p.baseColor) * (1 - p.metallic) * (1 - p.transmission);
    return narrow(p.roughness, p.anisotropy) && base <= diffuse && maxComponent(p.sheenColor) <= 0 &&
           p.diffuseTransmission <= 0 && (p.clearcoat <= 0 || narrow(p.clearcoatRoughness, 0));
}

// Whether the denoisers' guides are taken from what the surface shows rather than the surface
// itself: its own albedo and normal are flat, and would have the denoiser blur the reflection
// or what is seen through it as noise. A smooth surface whose own colour is fainter than its
// reflection (black lacquer, dark glossy plastic) shows mostly the reflection, so it counts too.
bool mirrorLike(const SurfaceParams& p) {
    const float specular = std::max(p.metallic, kDielectricF0 * p.specularFactor * maxComponent(p.specularColor));
    return onlyNarrowLobes(p, kMirrorRoughness * kMirrorRoughness, specular);
}

// Whether every lobe of the surface is at the smallest roughness there is: a light's sample then
// almost never falls inside a lobe, and multiple importance sampling gives it next to no weight.
bool onlySmoothestLobes(const SurfaceParams& p) { return onlyNarrowLobes(p, kSmoothestAlpha, 0); }

// The factor that caps light reaching the camera over two or more bounces. A light group's part
// takes the factor of the whole, so the parts still add up to the capped whole.
float indirectScale(Spectrum all) {
    const float sum = std::fabs(all.x) + std::fabs(all.y) + std::fabs(all.z);
    return sum > kIndirectClamp ? kIndirectClamp / sum : 1.0f;
}

Spectrum expSpectrum(Spectrum x) { return {std::exp(x.x), std::exp(x.y), std::exp(x.z)}; }
bool isBlack(Spectrum c) { return c.x <= 0 && c.y <= 0 && c.z <= 0; }

// Past a surface the ray has just hit, relative to its distance so far.
constexpr float kPassThroughOffset = 1e-4f;
float beyond(float t) { return t + kPassThroughOffset * (1 + t); }

// The share of the sampled direct light that arrives; 1 when none was on its way.
float visibleShare(Spectrum shaded, Spectrum unshadowed) {
    const float share = luminance(shaded) / luminance(unshadowed);
    return std::isfinite(share) ? clamp01(share) : 1.0f;
}

// Whether the ray from o along d passes through the products' box, and so may meet one of them.
bool mayMeetProducts(const Uniforms& u, float3 o, float3 d) {
    if (!u.knowsProducts()) return true;
    const float3 lo = u.productsMin.xyz(), hi = u.productsMax.xyz();
    float t0 = 0, t1 = INFINITY;
    for (int a = 0; a < 3; ++a) {
        const float inv = 1 / d[a];
        float tNear = (lo[a] - o[a]) * inv, tFar = (hi[a] - o[a]) * inv;
        if (tNear > tFar) std::swap(tNear, tFar);
        // A ray in the plane of one of the box's faces makes a NaN here, which leaves the bounds
        // as they are: the ray is traced.
        t0 = std::max(t0, tNear);
        t1 = std::min(t1, tFar);
    }
    return t0 <= t1;
}

} // namespace

PathTracer::PathTracer(const SceneView& scene, RayTally& tally)
    : m_scene(scene),
      m_tally(tally),
      m_sun(Sun::from(*scene.u)),
      m_background(scene.u->background()),
      m_roughnessAfterDiffuse(scene.u->sharpCaustics() ? 0.0f : kRoughnessAfterDiffuse),
      m_group(LightGroupFilter::from(*scene.u)) {
    const Uniforms& u = *scene.u;
    // The tables' weight sum is luminance x cos(latitude) over the texels; times the texels' solid
    // angle 2 pi^2 / (width x height) it is the sky's radiance over the sphere, a quarter of which
    // reaches a surface under an even sky.
    if (scene.envSampling)
        m_skyWeight =
            u.envIntensity() * u.envWeightSum() * (kPiF * kPiF / 2) / (float(u.envWidth()) * float(u.envHeight()));
    if (m_sun.on()) {
        m_sunWeight = luminance(m_sun.irradiance);
        m_sunSinRadius = safeSqrt(1 - m_sun.cosMax * m_sun.cosMax);
    }
    m_lightsFoundBySamples = scene.lights.empty() && !(m_sun.on() && m_sun.isDelta());
}

PathTracer::LightChoice PathTracer::lightChoice(float3 p, const LightSide& side) const {
    float rig = 0;
    for (const GPULight& l : m_scene.lights) rig += rigLightWeight(l, p);
    // A surface turned away from the sun gets nothing from it: its samples are better spent on
    // the other lights. The disc's radius keeps a grazing sun, part of whose disc still rises
    // above the surface, in the choice.
    const float facing = dot(side.n, m_sun.dir);
    const float sun = (side.both ? std::fabs(facing) : facing) + m_sunSinRadius > 0 ? m_sunWeight : 0.0f;
    const float total = m_skyWeight + sun + rig;
    if (!(total > 0) || !std::isfinite(total)) return {};
    return {m_skyWeight / total, sun / total, rig / total};
}

bool PathTracer::nextSurface(float3 o, float3 d, float tnear, float u, RayHit& hit, SurfacePoint& sp) const {
    for (int i = 0; i < kMaxPassThrough; ++i) {
        if (!traceClosest(m_scene, o, d, tnear, kFar, hit, m_tally)) return false;
        sp = surfaceAt(m_scene, hit, o, d);
        const GPUMaterial& m = m_scene.materials[sp.material];
        bool through = passesThrough(m_scene, sp, u);
        // Room surfaces are seen from inside only: from outside the camera looks in through them.
        if (!through && m.isRoom() && !m_scene.isCatcherMaterial(sp.material) && dot(sp.ng, d) > 0) through = true;
        if (!through) return true;
        tnear = beyond(hit.t);
    }
    return false;
}

Spectrum PathTracer::transmittance(float3 o, float3 d, float tMax, bool throughGlass) const {
    if (!m_scene.anySeeThrough) return traceAny(m_scene, o, d, 0, tMax, m_tally) ? Spectrum(0) : Spectrum(1);
    Spectrum T(1);
    float tnear = 0;
    for (int i = 0; i < kMaxPassThrough; ++i) {
        RayHit hit;
        if (!traceClosest(m_scene, o, d, tnear, tMax, hit, m_tally)) return T;
        const uint32_t material = materialOf(m_scene, hit.prim);
        const GPUMaterial& m = m_scene.materials[material];
        const bool catcher = m_scene.isCatcherMaterial(material);
        // An opaque surface blocks the ray whatever the point: no need to interpolate it.
        if (m.alphaMode() == AlphaMode::opaque && !(m.isRoom() && !catcher) && !(m.transmission() > 0 && throughGlass))
            return Spectrum(0);
        const SurfacePoint sp = surfaceAt(m_scene, hit, o, d);
        if (m.alphaMode() == AlphaMode::mask) {
            if (baseAlpha(m_scene, sp) >= m.alphaCutoff()) return Spectrum(0);
        } else if (m.alphaMode() == AlphaMode::blend) {
            T *= 1 - clamp01(baseAlpha(m_scene, sp));
        } else if (m.isRoom() && !catcher && dot(sp.ng, d) > 0) {
            // the back of a room wall
        } else if (m.transmission() > 0 && throughGlass) {
            // Transmissive surfaces pass light straight through, less what their Fresnel term
            // reflects: exact for a smooth thin sheet, a stand-in for the caustic of a solid.
            const Spectrum base = max(m.baseColor.xyz() * sp.color.xyz(), Spectrum(0));
            const float F = fresnelDielectric(std::fabs(dot(sp.ng, d)), m.ior());
            T *= base * (clamp01(m.transmission()) * (1 - clamp01(m.metallic())) * (1 - F));
        } else {
            return Spectrum(0);
        }
        if (maxComponent(T) < kOpaqueTransmittance) return Spectrum(0);
        tnear = beyond(hit.t);
    }
    return Spectrum(0);
}

PathTracer::Split PathTracer::missRadiance(float3 d, float2 uv, float prevPdf, bool prevDelta,
                                           const LightChoice& prevChoice, Spectrum envGain) const {
    Split L;
    if (m_scene.envSampling) {
        // The texel's radiance and its sampling pdf lie side by side: one read.
        const EnvLookup sky = m_scene.env.lookup(uv);
        L.all = skyRadiance(m_scene, d, sky.radiance) * envGain;
        if (!prevDelta) L.all *= powerHeuristic(prevPdf, prevChoice.sky * sky.pdf);
    } else {
        L.all = skyRadiance(m_scene, d, uv, false) * envGain;
    }
    if (m_group.sky()) L.kept = L.all;
    if (m_sun.on() && m_sun.contains(d)) {
        const float w = prevDelta ? 1.0f : powerHeuristic(prevPdf, prevChoice.sun / m_sun.solidAngle());
        const Spectrum sun = m_sun.radiance() * w;
        L.all += sun;
        if (m_group.sun()) L.kept += sun;
    }
    return L;
}

std::optional<LightSample> PathTracer::sampleSky(float2 u, Spectrum envGain, const float3* lightOnly) const {
    // Where light sampling alone shades a surface, one of two strategies, weighed as one (the
    // balance heuristic): the sky's own table, or cosine-weighted directions about the surface's
    // normal, which the table leaves to the material's samples where the sky is dimmer than its
    // mean. Elsewhere the table alone.
    const float cosineShare = lightOnly ? kCosineShare : 0.0f;
    float3 wi;
    Spectrum radiance;
    float pdfSky;
    if (u.x < cosineShare) {
        const Frame f = Frame::fromZ(*lightOnly);
        wi = f.fromLocal(sampleCosineHemisphere({within(u.x, 0, cosineShare), u.y}));
        const EnvLookup sky = m_scene.env.lookup(m_scene.env.directionToUV(wi));
        radiance = sky.radiance;
        pdfSky = sky.pdf;
    } else {
        const EnvSample es = m_scene.env.sample({within(u.x, cosineShare, 1 - cosineShare), u.y});
        wi = es.wi;
        radiance = es.radiance;
        pdfSky = es.pdf;
    }
    const float cosine = lightOnly ? std::max(dot(*lightOnly, wi), 0.0f) : 0.0f;
    const float pdf = cosineShare * cosine * kInvPi + (1 - cosineShare) * pdfSky;
    if (!(pdf > 0)) return std::nullopt;
    return LightSample{wi, INFINITY, skyRadiance(m_scene, wi, radiance) * envGain, pdf};
}

std::optional<PathTracer::LightPick> PathTracer::pickLight(const SurfacePoint& sp, Spectrum envGain,
                                                           const LightChoice& choice, float2 u,
                                                           const float3* lightOnly) const {
    // One pair of dimensions picks the light and samples it: the first number falls in the
    // picked light's share and, stretched back to [0, 1), places its sample, so the samples each
    // light gets stay as evenly spread as the pair's points. The same pair whatever the scene
    // holds, so the numbers a path draws later do not depend on it.
    if (u.x < choice.sky) {
        if (const auto ls = sampleSky({within(u.x, 0, choice.sky), u.y}, envGain, lightOnly))
            return LightPick{*ls, choice.sky, m_group.sky()};
    } else if (choice.sun > 0 && (u.x < choice.sky + choice.sun || !(choice.rig > 0))) {
        return LightPick{m_sun.sample({within(u.x, choice.sky, choice.sun), u.y}), choice.sun, m_group.sun()};
    } else if (choice.rig > 0) {
        const size_t n = m_scene.lights.size();
        const float uRig = within(u.x, choice.sky + choice.sun, choice.rig) * float(n);
        const size_t k = std::min(size_t(std::max(uRig, 0.0f)), n - 1);
        if (const auto ls = sampleRigLight(m_scene.lights[k], sp.p, {within(uRig, float(k), 1), u.y}))
            return LightPick{*ls, choice.rig / float(n), m_group.rigLight(k)};
    }
    return std::nullopt;
}

void PathTracer::addLight(Direct& out, const LightPick& pick, const SurfacePoint& sp, const LightSide& side,
                          const Bsdf& bsdf, bool wantUnshadowed, bool onlyStrategy) const {
    const LightSample& ls = pick.sample;
    if (!side.both && dot(ls.wi, side.n) <= 0) return;
    const LobeEval f = bsdf.evaluate(ls.wi);
    if (isBlack(f.value)) return;
    Spectrum c = f.value * ls.Li;
    // When no material sample follows, light sampling is the only strategy and weighs in full.
    if (ls.pdf > 0)
        c *= (onlyStrategy ? 1.0f : powerHeuristic(ls.pdf * pick.selection, f.pdf)) / (ls.pdf * pick.selection);
    else
        c /= pick.selection;
    if (!isFinite(c)) return;
    if (wantUnshadowed) out.unshadowed += c;
    if (ls.castsShadow) {
        const float3 origin = offsetOrigin(sp.p, side.n, ls.wi);
        const float tMax = std::isfinite(ls.distance) ? ls.distance * (1 - kShadowRayShortening) : kFar;
        // From the floor only the products can be in the way.
        if (!side.onFloor || mayMeetProducts(*m_scene.u, origin, ls.wi))
            c *= transmittance(origin, ls.wi, tMax, side.throughGlass);
    }
    out.shaded += c;
    if (pick.kept) out.kept += c;
}

PathTracer::Direct PathTracer::sampleLights(const SurfacePoint& sp, const LightSide& side, const Bsdf& bsdf,
                                            Spectrum envGain, const LightChoice& choice, float2 u, bool wantUnshadowed,
                                            bool onlyStrategy) const {
    Direct out;
    // Where no material sample follows, the sky's sample must also find the parts of the sky its
    // table leaves to that sample.
    if (const auto pick = pickLight(sp, envGain, choice, u, onlyStrategy ? &side.n : nullptr))
        addLight(out, *pick, sp, side, bsdf, wantUnshadowed, onlyStrategy);
    return out;
}

void PathTracer::background(PathResult& r, float3 d) const {
    switch (m_background) {
    case Background::sky:
        // The sky's own radiance over an albedo of 1, so that a denoiser dividing colour by albedo
        // leaves the sky's share of a silhouette pixel as it is.
        r.albedo = r.reflectance = Spectrum(1);
        r.L = (m_group.sky() ? skyRadiance(m_scene, d, skyUV(m_scene, d), true) : Spectrum(0)) +
              (m_group.sun() && m_sun.on() && m_sun.contains(d) ? m_sun.radiance() : Spectrum(0));
        r.alpha = 1;
        break;
    case Background::plainColor: // the tonemap lays the plain colour behind, untouched by the curve
    case Background::none:
    default:
        r.L = Spectrum(0);
        r.alpha = 0;
        break;
    }
}

void PathTracer::catcher(PathResult& r, const SurfacePoint& sp, const MaterialPoint& mp, float3 d, Sampler& sampler,
                         uint32_t bounces) const {
    // The light the floor would send to the camera with and without the products there, through
    // the floor's own material: the shadow is the share it loses, as on the sky backdrop, and the
    // unshadowed light tells where the floor would sit on the tone curve. With the products there
    // the floor also gets the light they send back onto it, as the sky backdrop's floor does: a
    // bright product's shadow is that much lighter.
    const float3 wo = -d;
    const float3 ng = dot(sp.ng, wo) >= 0 ? sp.ng : -sp.ng;
    // The path ends here, so a few more shadow rays are cheap next to the paths the sky backdrop
    // traces from its floor, and they leave the shadow's noise below that floor's.
    const Bsdf bsdf(mp.frame, mp.glossyFrame, mp.coatFrame, wo, mp.params);
    const bool floor = m_scene.isBuiltInFloor(sp.material);
    const LightSide side{ng, false, !m_scene.solidTransmission, floor};
    const LightChoice choice = lightChoice(sp.p, side);
    // All the lights are picked before any is shaded: the picks' reads of the sky's tables, far
    // apart in memory, then overlap instead of waiting one after another.
    const uint32_t count = std::clamp(m_scene.u->catcherLightSamples(), 1u, kMaxCatcherLightSamples);
    std::optional<LightPick> picks[kMaxCatcherLightSamples];
    for (uint32_t i = 0; i < count; ++i) picks[i] = pickLight(sp, mp.envGain, choice, sampler.get2D(), &ng);
    Direct direct;
    for (uint32_t i = 0; i < count; ++i) {
        Direct one;
        if (picks[i]) addLight(one, *picks[i], sp, side, bsdf, true, true);
        direct.shaded += one.shaded * (1.0f / float(count));
        direct.unshadowed += one.unshadowed * (1.0f / float(count));
    }
    // Light sampling alone counts the lights and the sky, so a material sample adds only what
    // it finds on a surface. Only a share of the material samples may be followed (a number of
    // their own decides, so the followed ones stay evenly spread over the pixel's samples), each
    // then counting for those that are not.
    const float followed = m_scene.u->catcherBounceShare();
    const float uFollow = bounces > 1 ? sampler.get1D() : 1.0f;
    if (uFollow < followed) {
        const auto bs = bsdf.sample(sampler.get2D(), within(uFollow, 0, followed));
        // Leaving the floor, a ray that passes by every product leaves the scene and finds
        // nothing, as the light samples have counted the sky.
        const float3 origin = bs ? offsetOrigin(sp.p, ng, bs->wi) : sp.p;
        if (bs && bs->pdf > 0 && !isBlack(bs->weight) && isFinite(bs->weight) && dot(bs->wi, ng) > 0 &&
            (!floor || mayMeetProducts(*m_scene.u, origin, bs->wi))) {
            const PathStart start{1, bs->weight / followed,
                                  hasFlag(bs->flags, LobeFlags::diffuse) ? m_roughnessAfterDiffuse : 0.0f};
            const Spectrum back = follow(origin, bs->wi, sampler, bounces, start).L;
            if (isFinite(back)) direct.shaded += back;
        }
    }
    r.shaded = luminance(direct.shaded);
    r.unshadowed = luminance(direct.unshadowed);
    r.catcherSeen = true;
    r.position = sp.p;
    r.visibility = visibleShare(direct.shaded, direct.unshadowed);
    background(r, d);
    if (m_background == Background::sky && r.unshadowed > 0) r.L *= clamp01(r.shaded / r.unshadowed);
    if (m_background == Background::sky) r.alpha = 1;
    // The denoisers' guides show the floor, as on the sky backdrop: its shadow is smoothed along
    // one flat surface.
    r.albedo = r.reflectance = bsdf.reflectance();
    r.normal = r.guideNormal = mp.frame.n;
}

PathResult PathTracer::trace(float3 o, float3 d, Sampler& sampler, uint32_t bounces) const {
    return follow(o, d, sampler, bounces, PathStart{});
}

PathResult PathTracer::follow(float3 o, float3 d, Sampler& sampler, uint32_t bounces, const PathStart& start) const {
    PathResult r;
    const uint32_t first = start.depth;
    Spectrum L(0), beta = start.beta, sigma(0), envGain(1);
    float minRoughness = start.minRoughness;
    float prevPdf = 0;
    bool prevDelta = true; // the first ray: nothing to weigh lights against
    LightChoice prevChoice;
    int channel = -1; // the colour channel a dispersive path carries, once chosen
    // Shadow rays from opaque surfaces see through glass (unless transmission is solid), so the
    // same light reached by refracting through the glass afterwards must not count again.
    // The path is "through glass" while every vertex since the last opaque one refracted.
    const bool glassShadows = !m_scene.solidTransmission;
    enum class Chain { none, fromOpaque, throughGlass } chain =
        first > 0 && glassShadows ? Chain::fromOpaque : Chain::none;
    float tnear = 0;
    float2 skyUv{0, 0}; // of the sky along d, past the camera ray
    // While the camera's ray has met only mirror-like surfaces, the guides come from each next
    // surface, in the share of it that those surfaces and the glass between them pass on (the
    // sky's albedo of 1 where the ray leaves).
    bool guidesFollow = false;
    Spectrum guideTint(1);
    // Which blended surfaces each ray passes is decided by a stratified number, so the share of a
    // pixel's samples that see through a half-transparent surface is close to its transparency:
    // decided independently, that share alone is a binomial noise as large as the contrast
    // between the surface and what lies behind it. The first ray takes a number beside the path's
    // (opaque scenes draw the same numbers as without it), the camera's one spread jointly with
    // the samples' places in the pixel: where the transparency changes within the pixel (the edge
    // of a pattern in a texture's alpha), the samples over each side then pass in the share that
    // side lets through. Each material sample's pair gives the next ray's number beside the lobe's.
    float uPass = 0;
    if (m_scene.anySeeThrough)
        uPass = first == 0 ? sampler.asideWithPixel(kBlendSalt) : sampler.aside2D(kBlendSalt + first).x;

    bool leavesFloor = false; // the ray leaves the built-in floor

    for (uint32_t depth = first;; ++depth) {
        // Find the next surface. From the floor, a ray that passes by every product leaves the
        // scene: most of them, and not worth tracing.
        RayHit hit;
        SurfacePoint sp;
        const bool found =
            (!leavesFloor || mayMeetProducts(*m_scene.u, o, d)) && nextSurface(o, d, tnear, uPass, hit, sp);
        const float tHit = found ? hit.t : INFINITY;
        tnear = 0;

        // Absorption along the segment inside a volume.
        if (!isBlack(sigma)) {
            if (!found) break;
            const Spectrum absorbed = expSpectrum(sigma * -tHit);
            beta *= absorbed;
            if (guidesFollow) guideTint *= absorbed;
        }

        // Area and sphere lights that this ray reaches first (the camera does not see them).
        if (depth > first) {
            const float selection = prevChoice.rig / float(std::max<size_t>(m_scene.lights.size(), 1));
            for (size_t k = 0; k < m_scene.lights.size(); ++k)
                if (const auto lh = hitRigLight(m_scene.lights[k], o, d, tHit)) {
                    const float w = prevDelta ? 1.0f : powerHeuristic(prevPdf, lh->pdf * selection);
                    const Spectrum c = beta * lh->L * w;
                    if (chain != Chain::throughGlass && m_group.rigLight(k))
                        L += depth >= kFirstClampedDepth ? c * indirectScale(c) : c;
                }
        }

        // Leaving the scene: the sky and the sun.
        if (!found) {
            if (depth == 0) {
                background(r, d);
                return r;
            }
            if (guidesFollow) {
                r.reflectance = guideTint;
                r.guideNormal = float3(0);
            }
            if (depth == first) break;
            const Split miss = missRadiance(d, skyUv, prevPdf, prevDelta, prevChoice, envGain);
            const Spectrum kept = beta * miss.kept;
            if (chain != Chain::throughGlass)
                L += depth >= kFirstClampedDepth ? kept * indirectScale(beta * miss.all) : kept;
            break;
        }

        const float3 wo = -d;
        MaterialPoint mp = evaluateMaterial(m_scene, sp, wo);
        // Glass keeps its own roughness where shadow rays see through it: its light is already
        // counted by them, and a rough glass only spreads its paths, with more noise for the time.
        if (!(glassShadows && mp.params.transmission > 0))
            mp.params.roughness = std::max(mp.params.roughness, minRoughness);
        mp.params.clearcoatRoughness = std::max(mp.params.clearcoatRoughness, minRoughness);

        // The studio's special surfaces.
        if (depth == 0 && mp.holdout) {
            background(r, d);
            return r;
        }
        // The camera sees only the shadow the catcher takes; every other ray meets the floor it
        // stands for, so what a glossy product reflects, and the light it gets back from the
        // floor, are those of the sky backdrop.
        if (depth == 0 && mp.catcher) {
            catcher(r, sp, mp, d, sampler, bounces);
            return r;
        }

        const float3 ng = dot(sp.ng, wo) >= 0 ? sp.ng : -sp.ng;
        if (depth == 0) {
            r.hitSurface = true;
            r.alpha = 1;
            r.position = sp.p;
            r.normal = r.guideNormal = mp.unlit ? ng : mp.frame.n;
            const SurfaceParams& p = mp.params;
            r.albedo = r.reflectance = p.baseColor;
            r.specularAlbedo = lerp(Spectrum(kDielectricF0 * p.specularFactor), p.baseColor, p.metallic);
            r.roughness = p.roughness;
        }

        // Emission (emissive triangles are not light-sampled, so it counts in full).
        if (mp.unlit) {
            if (m_group.ownLight()) L += beta * mp.params.baseColor;
            break;
        }
        if (m_group.ownLight()) L += beta * mp.emission;
        if (bounces == 0) break;

        // Dispersion: the first dispersive refraction picks one colour channel for the rest of the
        // path (weighted by 3), which then sees that channel's index of refraction.
        if (mp.dispersion > 0 && mp.params.transmission > 0 && !mp.params.thin) {
            if (channel < 0) {
                channel = std::min(int(sampler.independent(kDispersionSalt) * 3), 2);
                Spectrum mask(0);
                mask[channel] = 3;
                beta *= mask;
            }
            const float halfSpread = (mp.params.ior - 1) * kDispersionSpread * mp.dispersion;
            const float ior = mp.params.ior + halfSpread * float(channel - 1);
            mp.params.eta = mp.params.eta >= 1 ? ior : 1 / ior;
        }
        const Bsdf bsdf(mp.frame, mp.glossyFrame, mp.coatFrame, wo, mp.params);
        const bool transmits = bsdf.hasTransmission();
        if (depth == 0 || guidesFollow) r.reflectance = guideTint * bsdf.reflectance();
        if (guidesFollow) r.guideNormal = mp.frame.n;

        // Sample the lights. Where a material sample follows and can find every light (none is a
        // point), a surface whose lobes are all at the smallest roughness leaves the lights to
        // that sample, in full; its pair of numbers is passed over.
        const bool lightsBySample =
            depth > 0 && depth + 1 < bounces && m_lightsFoundBySamples && onlySmoothestLobes(mp.params);
        // A solid's boundary gets light only from outside the solid: on its inside lies the solid's
        // own far side, which stops the shadow rays of a transmitting surface. Its light samples
        // go to the outside alone, the reflection side where the ray enters and the transmission
        // side where it leaves; a thin surface takes light from both.
        const bool solid = transmits && !mp.params.thin;
        const bool floor = m_scene.isBuiltInFloor(sp.material);
        const LightSide side{solid && dot(sp.ng, wo) < 0 ? -ng : ng, transmits && !solid,
                             !transmits && !m_scene.solidTransmission, floor};
        const LightChoice choice = lightChoice(sp.p, side);
        // The light's pair comes first in the sample's sequence of numbers, then the material's two.
        float2 uLight{0, 0};
        if (lightsBySample)
            sampler.skip(1);
        else
            uLight = sampler.get2D();
        const bool continues = depth + 1 < bounces;

        // Sample the material. At the first surface the pair joins the one that placed the sample
        // in its pixel, so the samples that pick each lobe stay spread over the pixel: a coat's
        // sharp reflection, seen by a third of them, is then as well placed as the rest. The
        // sample comes before the light's, so that the sky's texel along it, far away in memory,
        // is fetched while the light sample is shaded and its shadow ray traced.
        std::optional<LobeSample> bs;
        float2 uChoiceAndPass{0, 0};
        if (continues) {
            uChoiceAndPass = sampler.get2D();
            bs = bsdf.sample(depth == 0 ? sampler.get2DWithPixel() : sampler.get2D(), uChoiceAndPass.x);
            if (bs) {
                skyUv = skyUV(m_scene, bs->wi);
                if (m_scene.envSampling) m_scene.env.prefetch(skyUv);
            }
        }

        Direct direct;
        if (!lightsBySample) direct = sampleLights(sp, side, bsdf, mp.envGain, choice, uLight, depth == 0, !continues);
        if (depth == 0) r.visibility = visibleShare(direct.shaded, direct.unshadowed);
        const Spectrum kept = beta * direct.kept;
        // Direct light at vertex `depth` has bounced depth + 1 times on its way to the camera.
        L += depth + 1 >= kFirstClampedDepth ? kept * indirectScale(beta * direct.shaded) : kept;
        if (!continues) break;

        if (!bs || !(bs->pdf > 0) || isBlack(bs->weight) || !isFinite(bs->weight)) break;
        uPass = uChoiceAndPass.y;
        beta *= bs->weight;
        guidesFollow = (depth == 0 || guidesFollow) && mirrorLike(mp.params);
        if (guidesFollow) guideTint = min(guideTint * bs->weight, Spectrum(1));
        prevPdf = bs->pdf;
        prevDelta = lightsBySample;
        prevChoice = choice;
        if (hasFlag(bs->flags, LobeFlags::diffuse)) minRoughness = m_roughnessAfterDiffuse;
        const bool refracted = hasFlag(bs->flags, LobeFlags::transmission) && hasFlag(bs->flags, LobeFlags::glossy);
        if (!transmits)
            chain = glassShadows && !lightsBySample ? Chain::fromOpaque : Chain::none;
        else
            chain = refracted && chain != Chain::none ? Chain::throughGlass : Chain::none;
        envGain = mp.envGain;

        // Entering or leaving a volume.
        const bool crossed = dot(bs->wi, ng) < 0;
        if (crossed && !mp.params.thin && mp.params.transmission > 0) {
            const bool entering = dot(sp.ng, wo) >= 0;
            sigma = entering ? mp.sigmaA : Spectrum(0);
        }
        o = offsetOrigin(sp.p, ng, bs->wi);
        d = bs->wi;
        leavesFloor = floor;

        // Russian roulette.
        if (depth >= kRouletteDepth) {
            const float q = std::max(kMinTermination, 1 - maxComponent(beta));
            if (sampler.get1D() < q) break;
            beta /= 1 - q;
        }
    }
    r.L = L;
    return r;
}

} // namespace kestrava::shaders
