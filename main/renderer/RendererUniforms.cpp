/*
 * Packs the settings, camera and one pass's inputs into the Uniforms record. makeUniforms takes
 * the sun from sunDirection, builds the view-projection from the camera, and leaves the record's
 * defaults where an input is absent or unusable. The pass size must be set, since the aspect ratio
 * divides by the height.
 */
#include "RendererUniforms.h"

#include <algorithm>
#include <cmath>

namespace kestrava {

float3 sunDirection(const Settings& settings, const OrbitCamera& camera) {
    if (settings.sunDirection) {
        const float len = length(*settings.sunDirection);
        // A zero or NaN length fails this test and falls through to the angles.
        if (len > 1e-6f) return *settings.sunDirection / len;
    }
    // The 35 cancels the camera's default azimuth of −35, so there phi equals the sun azimuth;
    // orbiting the camera by 10° turns the sun by 10° too.
    const float phi = radians(settings.sunAzimuthDeg + camera.azimuthDeg + 35);
    const float theta = radians(settings.sunElevationDeg);
    return {std::cos(theta) * std::sin(phi), std::sin(theta), std::cos(theta) * std::cos(phi)};
}

Uniforms makeUniforms(const Settings& s, const OrbitCamera& camera, const UniformInputs& in, uint32_t samples,
                      float2 jitter) {
    Uniforms u;
    const float aspect = float(in.width) / float(in.height);
    // Tangent of half the vertical field of view: 28.8° gives tan 14.4° ≈ 0.257.
    const float t = std::tan(camera.fovDeg * kPi / 360.0f);
    const OrbitCamera::Basis b = camera.basis();
    u.camPos = float4(camera.position(), 0);
    u.camRight = float4(b.right * (t * aspect), 0);
    u.camUp = float4(b.up * t, 0);
    u.camForward = float4(b.forward, float(s.samplingSeed % kSamplingSeedLimit));

    u.sunDir = float4(sunDirection(s, camera), std::cos(radians(s.sunRadiusDeg)));
    u.sunIrr = float4(s.sunColor * s.sunIntensity, 0);
    u.env = {s.envIntensity, radians(s.envRotationDeg), float(in.envWidth), float(in.envHeight)};
    u.misc = {in.envSum, float(s.background), s.exposure, s.neutralTonemap ? 1.0f : 0.0f};
    u.frame = {in.spp, samples, s.bounces, in.seed};
    u.size = {uint32_t(in.width), uint32_t(in.height), s.solidTransmission ? 1u : 0u, uint32_t(s.rig.lights.size())};

    // Near 0.01, far 100, depth 0…1; the constants are the double-precision ratios rounded once.
    const float f = 1.0f / t;
    // The view looks along −z, and the −1 puts −z into w: z = −0.01 comes out at depth 0, z = −100
    // at 1.
    const float4x4 proj =
        float4x4::columns({f / aspect, 0, 0, 0}, {0, f, 0, 0}, {0, 0, float(100.0 / (0.01 - 100.0)), -1},
                          {0, 0, float(0.01 * 100.0 / (0.01 - 100.0)), 0});
    u.viewProj = proj * camera.worldToView();
    // Without an earlier matrix, the current one stands in, so the camera appears not to have
    // moved.
    u.prevViewProj = in.prevViewProj.value_or(u.viewProj);
    u.jitter = {jitter.x, jitter.y, lightGroupCodeOf(in.lightGroup),
                in.lightGroup && in.lightGroup->ownLight ? 1.0f : 0.0f};

    u.ambient = float4(s.rig.ambient, 0);
    u.hemiSky = float4(s.rig.hemiSky, 0);
    u.hemiGround = float4(s.rig.hemiGround, 0);
    u.hemiUp = float4(s.rig.hemiUp, 0);
    // No sun-visibility map and no shade ratio: the record's defaults already say so.
    u.bgColor = float4(s.backgroundColor, 0);
    u.effort.z = s.sharpCaustics ? 1.0f : 0.0f;
    if (in.products) {
        // Widened by a little more than a float's rounding of a hit, so a ray that grazes a face
        // on the box's side is traced as before.
        const auto [lo, hi] = *in.products;
        const float3 extent = hi - lo;
        // Coordinates count as well as extents because float rounding grows away from the origin.
        // A box from (0, 0, 0) to (2, 1, 1) gets a margin of 0.0002.
        const float margin =
            1e-4f * std::max({extent.x, extent.y, extent.z, std::fabs(lo.x), std::fabs(lo.y), std::fabs(lo.z),
                              std::fabs(hi.x), std::fabs(hi.y), std::fabs(hi.z), 1e-3f});
        const auto finite = [](float3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
        // Finite corners can still overflow in the extent, hence the margin test. Inverted boxes
        // are refused; flat ones pass.
        if (finite(lo) && finite(hi) && std::isfinite(margin) && lo.x <= hi.x && lo.y <= hi.y && lo.z <= hi.z) {
            u.productsMin = float4(lo - float3(margin, margin, margin), 1);
            u.productsMax = float4(hi + float3(margin, margin, margin), 0);
        }
    }
    // Must follow the block above, which overwrites w with 0.
    u.productsMax.w = in.floorLast ? 1.0f : 0.0f;
    return u;
}

} // namespace kestrava
