// One camera path through the scene, in the shape of the algorithm: find the next surface, add
// what it emits (with MIS against light sampling), sample the lights at it, sample the material,
// update the throughput, Russian roulette. The studio's special surfaces enter through named steps:
// the background codes, the holdout, the shadow catcher and the room.
#pragma once

#include "Bsdf.h"
#include "Lights.h"
#include "MaterialPoint.h"
#include "Sampler.h"
#include "SceneView.h"
#include "SurfaceHit.h"

namespace kestrava::shaders {

struct PathResult {
    Spectrum L{0, 0, 0};
    float alpha = 0;          // product coverage; 1 where the sky is shown behind
    Spectrum albedo{0, 0, 0}; // first surface, for denoising; 1 where the sky is seen
    float3 normal{0, 0, 0};
    Spectrum specularAlbedo{0, 0, 0};
    // The denoisers' guides. First surface: the material's whole directional albedo towards the
    // camera (1 where the sky is seen), and its normal; past mirrors and clear glass, those of
    // what they show.
    Spectrum reflectance{0, 0, 0};
    float3 guideNormal{0, 0, 0};
    float roughness = 1;
    bool hitSurface = false;
    float3 position{0, 0, 0}; // first surface, the shadow catcher's too
    // First surface: the share of the sampled direct light that nothing blocks (1 without any).
    float visibility = 1;
    // Shadow catcher: the floor's radiance (luminance) with the products there, which both hide
    // light and send some back onto it, and its direct radiance without them; whether it was seen.
    float shaded = 0, unshadowed = 0;
    bool catcherSeen = false;
};

// The sources whose light a render keeps (the uniforms' light group): every source, or one alone.
// Paths are sampled the same either way; only what they add to the image differs.
struct LightGroupFilter {
    float code = lightGroupCode::all;
    bool own = false;

    static LightGroupFilter from(const Uniforms& u) { return {u.lightGroup(), u.lightGroupKeepsEmission()}; }
    bool sun() const { return code == lightGroupCode::all || code == lightGroupCode::sun; }
    bool sky() const { return code == lightGroupCode::all || code == lightGroupCode::sky; }
    bool rigLight(size_t k) const {
        return code == lightGroupCode::all || code == lightGroupCode::firstLight + float(k);
    }
    bool ownLight() const { return code == lightGroupCode::all || own; }
};

class PathTracer {
public:
    PathTracer(const SceneView& scene, RayTally& tally);

    PathResult trace(float3 o, float3 d, Sampler& sampler, uint32_t bounces) const;

    // The first surface along a ray that does not let it through (alpha, room backs); u in [0, 1)
    // decides which blended surfaces let it pass.
    bool nextSurface(float3 o, float3 d, float tnear, float u, RayHit& hit, SurfacePoint& sp) const;

private:
    // Light from every source, and the part of it the light group keeps.
    struct Split {
        Spectrum all{0, 0, 0}, kept{0, 0, 0};
    };
    struct Direct {
        Spectrum shaded{0, 0, 0}, unshadowed{0, 0, 0};
        Spectrum kept{0, 0, 0}; // the light group's part of shaded
    };

    // The chances that light sampling at a vertex picks the sky, the sun or one of the rig's
    // lights (each of those equally likely). They sum to 1 unless the scene has no light to pick.
    struct LightChoice {
        float sky = 0, sun = 0, rig = 0;
    };
    // Where a surface takes light from: the side its geometric normal n faces, or both sides;
    // and whether its shadow rays pass through glass.
    struct LightSide {
        float3 n;
        bool both = false;
        bool throughGlass = false;
        bool onFloor = false; // on the built-in floor, a plane: only the products can block its light
    };

    // The choice at a surface through p that takes light from the given side.
    LightChoice lightChoice(float3 p, const LightSide& side) const;
    // A light picked by lightChoice and its sample; the chance of the pick; whether the light
    // group keeps its light.
    struct LightPick {
        LightSample sample;
        float selection;
        bool kept;
    };
    // One light, picked by lightChoice with the pair u: the sky (its radiance scaled by the
    // surface's envGain), the sun or a rig light; none when its sample carries nothing. lightOnly
    // as for sampleSky.
    std::optional<LightPick> pickLight(const SurfacePoint& sp, Spectrum envGain, const LightChoice& choice, float2 u,
                                       const float3* lightOnly) const;
    // A direction toward the sky and what it sends. lightOnly is the normal of a surface that
    // light sampling alone shades, null elsewhere: the sample must then also find the parts of the
    // sky that the sky's table leaves to material samples.
    std::optional<LightSample> sampleSky(float2 u, Spectrum envGain, const float3* lightOnly) const;
    // What the picked light sends through the material at sp, its shadow ray traced, added to out.
    void addLight(Direct& out, const LightPick& pick, const SurfacePoint& sp, const LightSide& side, const Bsdf& bsdf,
                  bool wantUnshadowed, bool onlyStrategy) const;
    // One light picked and shaded.
    Direct sampleLights(const SurfacePoint& sp, const LightSide& side, const Bsdf& bsdf, Spectrum envGain,
                        const LightChoice& choice, float2 u, bool wantUnshadowed, bool onlyStrategy) const;
    // Light left along a shadow ray; with throughGlass, transmissive surfaces pass it straight on.
    Spectrum transmittance(float3 o, float3 d, float tMax, bool throughGlass) const;
    // What a ray along d (at the sky's texel coordinates uv) finds leaving the scene.
    Split missRadiance(float3 d, float2 uv, float prevPdf, bool prevDelta, const LightChoice& prevChoice,
                       Spectrum envGain) const;
    // The sky and the sun seen directly (the light group's part of them), or nothing.
    void background(PathResult& r, float3 d) const;
    void catcher(PathResult& r, const SurfacePoint& sp, const MaterialPoint& mp, float3 d, Sampler& sampler,
                 uint32_t bounces) const;
    // Where a path starts: the camera's ray by default; or continued from an opaque surface
    // whose light sampling alone counts the lights and the sky the ray might reach before any
    // surface, with the throughput and the least roughness it brings.
    struct PathStart {
        uint32_t depth = 0;
        Spectrum beta{1, 1, 1};
        float minRoughness = 0;
    };
    PathResult follow(float3 o, float3 d, Sampler& sampler, uint32_t bounces, const PathStart& start) const;

    const SceneView& m_scene;
    RayTally& m_tally;
    Sun m_sun;
    Background m_background;
    // What the sky and the sun send onto a surface facing them, for choosing between the lights.
    float m_skyWeight = 0, m_sunWeight = 0;
    float m_sunSinRadius = 0; // the sine of the sun disc's angular radius
    bool m_lightsFoundBySamples = false; // no point, spot or directional light, no sun without a disc
    float m_roughnessAfterDiffuse = 0;   // the least roughness of the surfaces after a diffuse bounce
    LightGroupFilter m_group;
};

// The camera ray through a point of the image plane given in pixels from the top-left corner.
inline void cameraRay(const Uniforms& u, float px, float py, float width, float height, float3& o, float3& d) {
    const float sx = 2 * px / width - 1, sy = 1 - 2 * py / height;
    o = u.camPos.xyz();
    d = normalize(u.camForward.xyz() + u.camRight.xyz() * sx + u.camUp.xyz() * sy);
}

} // namespace kestrava::shaders
