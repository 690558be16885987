// An orthonormal frame with the normal on +z: lobes work in it, the owner converts once.
#pragma once

#include "kestrava/Math.h"

#include <cmath>

namespace kestrava::shaders {

struct Frame {
    float3 s{1, 0, 0}, t{0, 1, 0}, n{0, 0, 1};

    // Any frame around a unit normal (branchless construction of Duff et al.).
    static Frame fromZ(float3 n) {
        const float sign = std::copysign(1.0f, n.z);
        const float a = -1.0f / (sign + n.z);
        const float b = n.x * n.y * a;
        return {{1.0f + sign * n.x * n.x * a, sign * b, -sign * n.x}, {b, sign + n.y * n.y * a, -n.y}, n};
    }

    // The frame whose s axis follows the tangent as closely as the normal allows.
    static Frame fromXZ(float3 tangent, float3 n) {
        const float3 s = tangent - n * dot(n, tangent);
        const float len = length(s);
        if (!(len > 1e-6f)) return fromZ(n);
        const float3 sn = s / len;
        return {sn, cross(n, sn), n};
    }

    float3 toLocal(float3 v) const { return {dot(v, s), dot(v, t), dot(v, n)}; }
    float3 fromLocal(float3 v) const { return s * v.x + t * v.y + n * v.z; }
};

} // namespace kestrava::shaders
