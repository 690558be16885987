// Node transforms in double precision. A file may place its parts kilometres from its origin and
// nest many transforms; composed in floats, each product would round a part's millimetres away
// before the model is brought back to its own centre.
#pragma once

#include "kestrava/Math.h"

#include <array>
#include <cfloat>
#include <cmath>

namespace kestrava {

struct double3 {
    double x = 0, y = 0, z = 0;
    constexpr double& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }
    constexpr double operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
};

// Column-major, acting on column vectors, as float4x4.
struct double4x4 {
    std::array<std::array<double, 4>, 4> c{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    constexpr std::array<double, 4>& operator[](int i) { return c[size_t(i)]; }
    constexpr const std::array<double, 4>& operator[](int i) const { return c[size_t(i)]; }

    static double4x4 of(const float4x4& m) {
        double4x4 d;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) d[i][j] = m[i][j];
        return d;
    }
    static double4x4 translation(double3 t) {
        double4x4 m;
        m[3] = {t.x, t.y, t.z, 1};
        return m;
    }
    static double4x4 scale(double3 s) {
        double4x4 m;
        m[0][0] = s.x;
        m[1][1] = s.y;
        m[2][2] = s.z;
        return m;
    }
    // A unit quaternion (x, y, z, w) as glTF stores rotations.
    static double4x4 rotation(double x, double y, double z, double w) {
        double4x4 m;
        m[0] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0};
        m[1] = {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0};
        m[2] = {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0};
        return m;
    }

    // Whether every entry is a number a float holds: a matrix beyond that places nothing that
    // the scene's floats could keep.
    bool fitsFloats() const {
        for (const auto& column : c)
            for (double v : column)
                if (!(std::fabs(v) <= FLT_MAX)) return false;
        return true;
    }
};

inline double4x4 operator*(const double4x4& a, const double4x4& b) {
    double4x4 r;
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row)
            r[col][row] = a[0][row] * b[col][0] + a[1][row] * b[col][1] + a[2][row] * b[col][2] + a[3][row] * b[col][3];
    return r;
}

// Affine: no division by w.
inline double3 transformPoint(const double4x4& m, double x, double y, double z) {
    return {m[0][0] * x + m[1][0] * y + m[2][0] * z + m[3][0], m[0][1] * x + m[1][1] * y + m[2][1] * z + m[3][1],
            m[0][2] * x + m[1][2] * y + m[2][2] * z + m[3][2]};
}

} // namespace kestrava
