/*
 * Finds on the CPU the nearest triangle a ray hits, and computes the box around a transformed box.
 * The ray is first tried against each object's box, and only objects that could beat the best hit
 * so far have their triangles tested. Nothing is kept between calls: geometry comes in as spans,
 * and ray, boxes and positions must share one space. Indices that point outside the spans are
 * passed over instead of read.
 */
#include "renderer/RendererPicking.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrava {
namespace {

float maxComponent(float3 v) { return std::fmax(std::fmax(v.x, v.y), v.z); }
float minComponent(float3 v) { return std::fmin(std::fmin(v.x, v.y), v.z); }

// Slab test; NaN anywhere makes the comparisons fail, which counts as a miss.
bool hitsBox(float3 origin, float3 inv, float3 lo, float3 hi, float& tNear) {
    const float3 t0 = (lo - origin) * inv;
    const float3 t1 = (hi - origin) * inv;
    // Sorting the two distances per axis makes the test work for negative directions too. The ray
    // is in the box from the last entry to the first exit: entries at 2, 1 and 0 with exits at 5,
    // 4 and 6 give 2 to 4.
    tNear = maxComponent(min(t0, t1));
    const float tFar = minComponent(max(t0, t1));
    // The second case is an origin inside the box, where the entry lies behind the ray's start.
    return (tNear > 0 && tNear <= tFar) || (tNear <= 0 && tFar >= 0);
}

// Möller–Trumbore, both faces; returns the ray parameter or none.
std::optional<float> hitTriangle(float3 origin, float3 direction, float3 a, float3 b, float3 c) {
    const float3 e1 = b - a, e2 = c - a;
    const float3 p = cross(direction, e2);
    const float det = dot(e1, p);
    // Near zero, the ray runs along the triangle's plane or the triangle has no area. The test is
    // written negated, like those below, so that a NaN is rejected too.
    if (!(std::fabs(det) >= 1e-12f)) return std::nullopt;
    const float invDet = 1.0f / det;
    const float3 s = origin - a;
    const float u = dot(s, p) * invDet;
    if (!(u >= 0 && u <= 1)) return std::nullopt;
    const float3 q = cross(s, e1);
    const float v = dot(direction, q) * invDet;
    if (!(v >= 0 && u + v <= 1)) return std::nullopt;
    const float t = dot(e2, q) * invDet;
    if (!(t > 1e-4f)) return std::nullopt;
    return t;
}

} // namespace

std::optional<PickHit> pickNearest(float3 origin, float3 direction, std::span<const PickObject> objects,
                                   std::span<const GPUPrim> prims, std::span<const uint32_t> indices,
                                   std::span<const float> positions) {
    const float3 inv{1.0f / direction.x, 1.0f / direction.y, 1.0f / direction.z};
    const uint64_t vertexCount = positions.size() / 3;
    std::optional<PickHit> best;
    float bestT = std::numeric_limits<float>::infinity();
    const auto position = [&](uint64_t v) {
        return float3(positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]);
    };

    for (size_t o = 0; o < objects.size(); ++o) {
        const PickObject& object = objects[o];
        float tNear = 0;
        // With a hit at 5, an object whose box is entered at 7 is skipped. A box holding the
        // origin has an entry of 0 or less, so it is always searched.
        if (!hitsBox(origin, inv, object.lo, object.hi, tNear) || !(tNear < bestT)) continue;
        // Added in 64 bits so that start plus count cannot wrap, then cut to the primitives that
        // exist.
        const uint64_t primEnd = std::min<uint64_t>(uint64_t(object.primStart) + object.primCount, prims.size());
        for (uint64_t pi = object.primStart; pi < primEnd; ++pi) {
            const GPUPrim& prim = prims[pi];
            for (uint64_t k = 0; k < prim.triangleCount; ++k) {
                const uint64_t i = uint64_t(prim.indexOffset) + 3 * k;
                // Later triangles of this primitive lie further on still, so the loop ends; a bad
                // vertex below costs only its own triangle.
                if (i + 2 >= indices.size()) break;
                const uint64_t va = uint64_t(prim.vertexOffset) + indices[i];
                const uint64_t vb = uint64_t(prim.vertexOffset) + indices[i + 1];
                const uint64_t vc = uint64_t(prim.vertexOffset) + indices[i + 2];
                if (va >= vertexCount || vb >= vertexCount || vc >= vertexCount) continue;
                const auto t = hitTriangle(origin, direction, position(va), position(vb), position(vc));
                // Strictly nearer, so of two equal hits the first one in object and primitive
                // order stays.
                if (t && *t < bestT) {
                    bestT = *t;
                    best = PickHit{int(o), int(prim.material), *t};
                }
            }
        }
    }
    return best;
}

std::pair<float3, float3> transformedBounds(float3 lo, float3 hi, const float4x4& m) {
    const float inf = std::numeric_limits<float>::infinity();
    // An inside-out box, which the first corner replaces whole.
    float3 mn(inf), mx(-inf);
    for (int corner = 0; corner < 8; ++corner) {
        // Each bit of `corner` picks one axis's end: 5, binary 101, gives hi.x, lo.y, hi.z. All
        // eight are needed because a rotation can make any of them the extreme.
        const float3 p{corner & 1 ? hi.x : lo.x, corner & 2 ? hi.y : lo.y, corner & 4 ? hi.z : lo.z};
        const float3 w = transformPoint(m, p);
        mn = min(mn, w);
        mx = max(mx, w);
    }
    return {mn, mx};
}

} // namespace kestrava
