// Light sources other than surfaces: the sky (texture x intensity, plus the rig's ambient and
// hemisphere terms), the sun (a uniform disc of the given angular radius whose irradiance at normal
// incidence is sunIrr; a zero radius makes it a directional light), and the rig's lights:
//   point/spot: colour = radiant intensity; a radius > 0 makes a sphere of matching radiance;
//               spots fade between the cone cosines c.y (fade starts) and c.x (edge);
//   rect:       colour = radiance of the emitting side (normal b), half extents d and e.
// Samples report a solid-angle pdf, or 0 for delta lights (which MIS must not weight).
#pragma once

#include "Environment.h"
#include "Frame.h"
#include "Lobe.h"
#include "SceneView.h"

#include <cmath>
#include <optional>

namespace kestrava::shaders {

struct LightSample {
    float3 wi;
    float distance; // to the emitter; infinity for the sky and the sun
    Spectrum Li;    // incident radiance (or irradiance for delta lights)
    float pdf;      // solid angle; 0 marks a delta light
    bool castsShadow = true;
};

// The sky texel under uv: bilinear for what the camera sees, the nearest texel for lighting (the
// integral cannot tell the difference, and it is a quarter of the reads).
inline Spectrum envTexel(const gpu::TextureRef& tex, float2 uv, bool filtered) {
    if (!EnvironmentSampler::onMap(uv)) return Spectrum(0);
    const int w = int(tex.width), h = int(tex.height);
    float4 v;
    if (filtered) {
        const float x = uv.x * float(w) - 0.5f, y = std::min(std::max(uv.y * float(h) - 0.5f, 0.0f), float(h - 1));
        const float fx0 = std::floor(x), fy0 = std::floor(y);
        const float fx = x - fx0, fy = y - fy0;
        const int x0 = (int(fx0) % w + w) % w, x1 = (x0 + 1) % w;
        const int y0 = int(fy0), y1 = std::min(y0 + 1, h - 1);
        const float4 a = tex.read(uint32_t(x0), uint32_t(y0)), b = tex.read(uint32_t(x1), uint32_t(y0));
        const float4 c = tex.read(uint32_t(x0), uint32_t(y1)), d = tex.read(uint32_t(x1), uint32_t(y1));
        v = (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
    } else {
        const int x = std::min(std::max(int(uv.x * float(w)), 0), w - 1);
        const int y = std::min(std::max(int(uv.y * float(h)), 0), h - 1);
        v = tex.read(uint32_t(x), uint32_t(y));
    }
    return max(v.xyz(), Spectrum(0)); // half-float overflow to infinity must not poison the film
}

// The rig's ambient and hemisphere terms of the sky along d.
inline Spectrum rigSkyRadiance(const Uniforms& u, float3 d) {
    const float h = 0.5f + 0.5f * dot(d, u.hemiUp.xyz());
    return u.ambient.xyz() + lerp(u.hemiGround.xyz(), u.hemiSky.xyz(), h);
}

// Radiance of the sky seen along d (without the sun disc), at the sky's texel coordinates uv. A
// direction that is no number meets no sky.
inline Spectrum skyRadiance(const SceneView& s, float3 d, float2 uv, bool filtered) {
    if (!isFinite(d)) return Spectrum(0);
    const Uniforms& u = *s.u;
    Spectrum L = rigSkyRadiance(u, d);
    if (s.envTex && s.envTex.width > 0 && s.envTex.height > 0 && u.envIntensity() > 0) {
        const Spectrum e = envTexel(s.envTex, uv, filtered);
        if (isFinite(e)) L += e * u.envIntensity();
    }
    return L;
}

// The same from the radiance of the sky's texel along d, as its sampler read it (lighting, where
// the nearest texel serves).
inline Spectrum skyRadiance(const SceneView& s, float3 d, Spectrum texel) {
    if (!isFinite(d)) return Spectrum(0);
    const Uniforms& u = *s.u;
    Spectrum L = rigSkyRadiance(u, d);
    if (isFinite(texel)) L += texel * u.envIntensity();
    return L;
}

inline float2 skyUV(const SceneView& s, float3 d) {
    return s.env.valid() ? s.env.directionToUV(d) : EnvironmentSampler().directionToUV(d);
}

struct Sun {
    float3 dir;
    float cosMax;
    Spectrum irradiance;

    static Sun from(const Uniforms& u) { return {u.sunDirection(), u.sunCosRadius(), u.sunIrradiance()}; }
    bool on() const { return maxComponent(irradiance) > 0 && dot(dir, dir) > 0.5f; }
    bool isDelta() const { return !(cosMax < 1 - 1e-7f); }
    float solidAngle() const { return 2 * kPiF * (1 - cosMax); }
    Spectrum radiance() const { return irradiance / solidAngle(); }

    LightSample sample(float2 u) const {
        if (isDelta()) return {dir, INFINITY, irradiance, 0};
        const float3 local = sampleUniformCone(u, cosMax);
        const Frame f = Frame::fromZ(dir);
        return {f.fromLocal(local), INFINITY, radiance(), 1 / solidAngle()};
    }
    bool contains(float3 d) const { return !isDelta() && dot(d, dir) >= cosMax; }
};

inline float spotFactor(const GPULight& l, float3 fromLight) {
    const float c = dot(fromLight, l.axis());
    const float edge = l.cosCone(), inner = l.cosFadeStart();
    if (!(inner > edge)) return c >= edge ? 1.0f : 0.0f;
    const float t = clamp01((c - edge) / (inner - edge));
    return t * t * (3 - 2 * t);
}

// Falloff of a point or spot light at squared distance d2 from its centre, 1/d^decay, as a
// factor on the inverse square law that the emitter's own geometry already gives.
inline float decayOverInverseSquare(const GPULight& l, float d2) {
    const float decay = l.decay();
    return decay == 2 ? 1.0f : std::pow(d2, 1 - 0.5f * decay);
}

// Samples one rig light as seen from p.
inline std::optional<LightSample> sampleRigLight(const GPULight& l, float3 p, float2 u) {
    const bool shadows = l.castsShadow();
    const std::optional<LightType> type = l.type();
    if (type == LightType::point || type == LightType::spot) {
        const float3 c = l.position();
        const float3 toLight = c - p;
        const float d2 = dot(toLight, toLight);
        if (!(d2 > 0)) return std::nullopt;
        const float dist = std::sqrt(d2);
        const float3 wc = toLight / dist;
        const float spot = (type == LightType::spot ? spotFactor(l, -wc) : 1.0f) * decayOverInverseSquare(l, d2);
        if (!(spot > 0)) return std::nullopt;
        const float r = l.radius();
        if (r > 0 && dist > r * 1.0001f) {
            const float sin2 = r * r / d2;
            const float cosMax = safeSqrt(1 - sin2);
            const float3 wi = Frame::fromZ(wc).fromLocal(sampleUniformCone(u, cosMax));
            // Distance to the sphere's near surface along wi.
            const float b = dot(wi, toLight);
            const float t = b - safeSqrt(b * b - (d2 - r * r));
            const Spectrum L = l.emission() * (spot / (kPiF * r * r));
            return LightSample{wi, t, L, 1 / (2 * kPiF * (1 - cosMax)), shadows};
        }
        return LightSample{wc, dist, l.emission() * (spot / d2), 0, shadows};
    }
    if (type == LightType::rect) {
        const float3 q = l.position() + l.halfWidth() * (2 * u.x - 1) + l.halfHeight() * (2 * u.y - 1);
        const float3 toLight = q - p;
        const float d2 = dot(toLight, toLight);
        if (!(d2 > 0)) return std::nullopt;
        const float dist = std::sqrt(d2);
        const float3 wi = toLight / dist;
        const float cosL = -dot(wi, l.axis());
        const float area = 4 * length(l.halfWidth()) * length(l.halfHeight());
        if (cosL <= 0 || !(area > 0)) return std::nullopt;
        return LightSample{wi, dist, l.emission(), d2 / (area * cosL), shadows};
    }
    return std::nullopt;
}

// How much light a rig light may send to p, for choosing among the lights: its luminance over
// the squared distance, times the solid angle a soft box spans. Only its share matters; zero
// only where the light cannot reach p.
inline float rigLightWeight(const GPULight& l, float3 p) {
    const std::optional<LightType> type = l.type();
    const float power = luminance(l.emission());
    if (!(power > 0)) return 0;
    const float3 toLight = l.position() - p;
    const float d2 = dot(toLight, toLight);
    if (type == LightType::point || type == LightType::spot) return power / std::max(d2, l.radius() * l.radius());
    if (type == LightType::rect) {
        const float area = 4 * length(l.halfWidth()) * length(l.halfHeight());
        // Points behind the light's plane see its dark back; the reach is at most a hemisphere.
        if (!(dot(toLight, l.axis()) < 0) || !(area > 0)) return 0;
        return power * std::min(area / d2, 2 * kPiF);
    }
    return 0;
}

// A ray that reaches an area or sphere light before tMax: the radiance and its light-sampling pdf.
struct LightHit {
    Spectrum L;
    float pdf;
    float t;
};

inline std::optional<LightHit> hitRigLight(const GPULight& l, float3 o, float3 d, float tMax) {
    const std::optional<LightType> type = l.type();
    if ((type == LightType::point || type == LightType::spot) && l.radius() > 0) {
        const float3 oc = o - l.position();
        const float r = l.radius();
        const float b = dot(oc, d), c = dot(oc, oc) - r * r;
        if (c <= 0) return std::nullopt; // inside the emitter: it does not shine inwards
        const float disc = b * b - c;
        if (disc < 0) return std::nullopt;
        const float t = -b - std::sqrt(disc);
        if (!(t > 0 && t < tMax)) return std::nullopt;
        const float3 wc = normalize(l.position() - o);
        const float spot =
            (type == LightType::spot ? spotFactor(l, -wc) : 1.0f) * decayOverInverseSquare(l, dot(oc, oc));
        if (!(spot > 0)) return std::nullopt;
        const float cosMax = safeSqrt(1 - r * r / (dot(oc, oc)));
        return LightHit{l.emission() * (spot / (kPiF * r * r)), 1 / (2 * kPiF * (1 - cosMax)), t};
    }
    if (type == LightType::rect) {
        const float3 n = l.axis();
        const float denom = dot(d, n);
        if (denom >= 0) return std::nullopt; // the back of a soft box is dark
        const float t = dot(l.position() - o, n) / denom;
        if (!(t > 0 && t < tMax)) return std::nullopt;
        const float3 q = o + d * t - l.position();
        const float3 du = l.halfWidth(), dv = l.halfHeight();
        const float su = dot(q, du) / dot(du, du), sv = dot(q, dv) / dot(dv, dv);
        if (std::fabs(su) > 1 || std::fabs(sv) > 1) return std::nullopt;
        const float area = 4 * length(du) * length(dv);
        return LightHit{l.emission(), t * t / (area * -denom), t};
    }
    return std::nullopt;
}

} // namespace kestrava::shaders
