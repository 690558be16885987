// Small vector helpers shared by the loader's transforms.
#pragma once

#include "kestrava/Math.h"

namespace kestrava {

// The matrix that carries normals through `a`: the inverse transpose up to a positive factor.
// Built from the cofactors so that a singular `a` (a zero scale) still gives finite normals.
inline float3x3 normalMatrix(const float3x3& a) {
    float3x3 n;
    n[0] = cross(a[1], a[2]);
    n[1] = cross(a[2], a[0]);
    n[2] = cross(a[0], a[1]);
    if (determinant(a) < 0) {
        for (int i = 0; i < 3; ++i) n[i] = -n[i];
    }
    return n;
}

// Unit length when the vector is long enough to normalise, otherwise left as it is.
inline float3 normalizedOrKept(float3 v) {
    const float len = length(v);
    return len > 1e-12f ? v / len : v;
}

} // namespace kestrava
