// Tracing against the scene's acceleration structure and turning a hit into the interpolated
// surface point (position, normals, texture coordinates, vertex colour, tangent frame).
#pragma once

#include "Frame.h"
#include "Lobe.h"
#include "SceneView.h"

#include <embree3/rtcore.h>

#include <cmath>
#include <cstdint>

namespace kestrava::shaders {

struct RayHit {
    float t = 0;
    uint32_t prim = 0, triangle = 0;
    float b1 = 0, b2 = 0;
};

struct SurfacePoint {
    float3 p;
    float3 ng;      // unit geometric normal, counter-clockwise front
    float3 n;       // unit interpolated normal, same side as ng
    float3 tangent; // unit, in the surface; from the file or derived from the first UV set
    float bitangentSign = 1;
    float2 uv0, uv1;
    float4 color{1, 1, 1, 1};
    uint32_t material = 0, prim = 0;
};

// Counts rays for one threadgroup; flushed by the kernel at its end.
struct RayTally {
    uint64_t rays = 0;
};

// Whether the ray tracer takes the ray: Embree stops the program on an assertion for an origin or
// direction component past its FLT_LARGE (1.844e18) or NaN, and for a negative or NaN start. Only a
// scene far beyond anything the studio places makes one; it counts as a miss.
inline bool traceable(float3 o, float3 d, float tnear, float tfar) {
    constexpr float reach = 1.8e18f;
    return std::fabs(o.x) <= reach && std::fabs(o.y) <= reach && std::fabs(o.z) <= reach && std::fabs(d.x) <= reach &&
           std::fabs(d.y) <= reach && std::fabs(d.z) <= reach && tnear >= 0 && tnear <= tfar;
}

inline bool traceClosest(const SceneView& s, float3 o, float3 d, float tnear, float tfar, RayHit& hit,
                         RayTally& tally) {
    if (!s.accel || !traceable(o, d, tnear, tfar)) return false;
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRayHit rh;
    rh.ray.org_x = o.x;
    rh.ray.org_y = o.y;
    rh.ray.org_z = o.z;
    rh.ray.dir_x = d.x;
    rh.ray.dir_y = d.y;
    rh.ray.dir_z = d.z;
    rh.ray.tnear = tnear;
    rh.ray.tfar = tfar;
    rh.ray.time = 0;
    rh.ray.mask = 0xffffffffu;
    rh.ray.id = 0;
    rh.ray.flags = 0;
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.primID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(s.accel.scene, &context, &rh);
    ++tally.rays;
    if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID || rh.hit.geomID >= s.accel.geometryCount) return false;
    hit.t = rh.ray.tfar;
    hit.prim = s.accel.primitive(rh.hit.geomID);
    hit.triangle = rh.hit.primID;
    hit.b1 = rh.hit.u;
    hit.b2 = rh.hit.v;
    return hit.prim < s.prims.size();
}

inline bool traceAny(const SceneView& s, float3 o, float3 d, float tnear, float tfar, RayTally& tally) {
    if (!s.accel || !traceable(o, d, tnear, tfar)) return false;
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRay ray;
    ray.org_x = o.x;
    ray.org_y = o.y;
    ray.org_z = o.z;
    ray.dir_x = d.x;
    ray.dir_y = d.y;
    ray.dir_z = d.z;
    ray.tnear = tnear;
    ray.tfar = tfar;
    ray.time = 0;
    ray.mask = 0xffffffffu;
    ray.id = 0;
    ray.flags = 0;
    rtcOccluded1(s.accel.scene, &context, &ray);
    ++tally.rays;
    return ray.tfar < 0; // Embree marks an occluded ray with tfar = -inf
}

inline float3 vec3At(std::span<const float> v, size_t i) {
    return 3 * i + 2 < v.size() ? float3(v[3 * i], v[3 * i + 1], v[3 * i + 2]) : float3(0, 0, 0);
}
inline float2 vec2At(std::span<const float> v, size_t i) {
    return 2 * i + 1 < v.size() ? float2(v[2 * i], v[2 * i + 1]) : float2(0, 0);
}
inline float4 vec4At(std::span<const float> v, size_t i, float4 fallback) {
    return 4 * i + 3 < v.size() ? float4(v[4 * i], v[4 * i + 1], v[4 * i + 2], v[4 * i + 3]) : fallback;
}

// The material of a hit primitive (the last one stands in for an index out of range).
inline uint32_t materialOf(const SceneView& s, uint32_t prim) {
    const uint32_t m = s.prims[prim].material;
    return m < s.materials.size() ? m : uint32_t(s.materials.size() - 1);
}

inline SurfacePoint surfaceAt(const SceneView& s, const RayHit& hit, float3 o, float3 d) {
    const GPUPrim& prim = s.prims[hit.prim];
    SurfacePoint sp;
    sp.prim = hit.prim;
    sp.material = materialOf(s, hit.prim);
    size_t v[3];
    for (int k = 0; k < 3; ++k) {
        const size_t idx = size_t(prim.indexOffset) + size_t(hit.triangle) * 3 + size_t(k);
        v[k] = size_t(prim.vertexOffset) + (idx < s.indices.size() ? s.indices[idx] : 0);
    }
    const float b0 = 1 - hit.b1 - hit.b2, b1 = hit.b1, b2 = hit.b2;
    const float3 p0 = vec3At(s.positions, v[0]), p1 = vec3At(s.positions, v[1]), p2 = vec3At(s.positions, v[2]);
    sp.p = o + d * hit.t;
    const float3 e1 = p1 - p0, e2 = p2 - p0;
    float3 ng = cross(e1, e2);
    const float ngLen = length(ng);
    ng = ngLen > 0 ? ng / ngLen : float3(-d.x, -d.y, -d.z);
    sp.ng = ng;
    float3 n = vec3At(s.normals, v[0]) * b0 + vec3At(s.normals, v[1]) * b1 + vec3At(s.normals, v[2]) * b2;
    const float nLen = length(n);
    n = nLen > 1e-8f && std::isfinite(nLen) ? n / nLen : ng;
    if (dot(n, ng) < 0) ng = -ng; // trust the authored normals for which side is the front
    sp.ng = ng;
    sp.n = n;
    const float2 t0 = vec2At(s.uv0, v[0]), t1 = vec2At(s.uv0, v[1]), t2 = vec2At(s.uv0, v[2]);
    sp.uv0 = t0 * b0 + t1 * b1 + t2 * b2;
    sp.uv1 = vec2At(s.uv1, v[0]) * b0 + vec2At(s.uv1, v[1]) * b1 + vec2At(s.uv1, v[2]) * b2;
    sp.color = vec4At(s.colors, v[0], {1, 1, 1, 1}) * b0 + vec4At(s.colors, v[1], {1, 1, 1, 1}) * b1 +
               vec4At(s.colors, v[2], {1, 1, 1, 1}) * b2;
    const float4 ta = vec4At(s.tangents, v[0], {}), tb = vec4At(s.tangents, v[1], {}),
                 tc = vec4At(s.tangents, v[2], {});
    const float3 t = ta.xyz() * b0 + tb.xyz() * b1 + tc.xyz() * b2;
    if (dot(t, t) > 1e-12f) {
        sp.tangent = normalize(t);
        sp.bitangentSign = ta.w < 0 ? -1.0f : 1.0f;
    } else {
        // No file tangents: derive dp/du from the first UV set.
        const float2 d1 = t1 - t0, d2 = t2 - t0;
        const float det = d1.x * d2.y - d1.y * d2.x;
        float3 dpdu = std::fabs(det) > 1e-12f ? (e1 * d2.y - e2 * d1.y) / det : float3(0, 0, 0);
        if (!(dot(dpdu, dpdu) > 1e-20f) || !isFinite(dpdu)) {
            sp.tangent = Frame::fromZ(n).s;
            sp.bitangentSign = 1;
        } else {
            sp.tangent = normalize(dpdu);
            // A normal map's +Y points up its picture, towards its first row, where v runs down
            // it: the bitangent runs against dp/dv, as in the tangents that files carry.
            const float3 dpdv = std::fabs(det) > 1e-12f ? (e2 * d1.x - e1 * d2.x) / det : float3(0, 0, 0);
            sp.bitangentSign = dot(cross(n, sp.tangent), dpdv) > 0 ? -1.0f : 1.0f;
        }
    }
    return sp;
}

// Where a ray leaving the surface starts, nudged off it along the geometric normal.
inline float3 offsetOrigin(float3 p, float3 ng, float3 dir) {
    const float scale = 1e-4f * (1 + std::max(std::fabs(p.x), std::max(std::fabs(p.y), std::fabs(p.z))));
    return p + ng * (dot(dir, ng) >= 0 ? scale : -scale);
}

} // namespace kestrava::shaders
