// Small vector and matrix types shared by the engine and the kernels.
// Matrices are 4x4 single precision, column-major, acting on column vectors.
#pragma once

#include <cmath>
#include <cstdint>

namespace kestrava {

// Degrees to radians with the single-precision pi one ulp below pi (0x40490FDA): every angle
// the user sets turns into radians through this constant, so the host's numbers stay fixed.
inline constexpr float kPi = 3.1415925f;
inline constexpr float radians(float deg) { return deg * kPi / 180.0f; }

// Pi for light transport and sampling: the single-precision value nearest pi (0x40490FDB).
inline constexpr float kPiF = 3.14159265358979f;
inline constexpr float kInvPi = 0.318309886183791f;

struct float2 {
    float x = 0, y = 0;
    constexpr float2() = default;
    constexpr float2(float x_, float y_) : x(x_), y(y_) {}
    constexpr float& operator[](int i) { return (&x)[i]; }
    constexpr float operator[](int i) const { return (&x)[i]; }
};

struct float3 {
    float x = 0, y = 0, z = 0;
    constexpr float3() = default;
    constexpr explicit float3(float s) : x(s), y(s), z(s) {}
    constexpr float3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
    constexpr float& operator[](int i) { return (&x)[i]; }
    constexpr float operator[](int i) const { return (&x)[i]; }
};

struct alignas(16) float4 {
    float x = 0, y = 0, z = 0, w = 0;
    constexpr float4() = default;
    constexpr explicit float4(float s) : x(s), y(s), z(s), w(s) {}
    constexpr float4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    constexpr float4(float3 v, float w_) : x(v.x), y(v.y), z(v.z), w(w_) {}
    constexpr float3 xyz() const { return {x, y, z}; }
    constexpr float& operator[](int i) { return (&x)[i]; }
    constexpr float operator[](int i) const { return (&x)[i]; }
};

struct alignas(16) int4 {
    int32_t x = 0, y = 0, z = 0, w = 0;
    constexpr int32_t& operator[](int i) { return (&x)[i]; }
    constexpr int32_t operator[](int i) const { return (&x)[i]; }
};

struct alignas(16) uint4 {
    uint32_t x = 0, y = 0, z = 0, w = 0;
    constexpr uint32_t& operator[](int i) { return (&x)[i]; }
    constexpr uint32_t operator[](int i) const { return (&x)[i]; }
};

static_assert(sizeof(float4) == 16 && sizeof(int4) == 16 && sizeof(uint4) == 16);

// std::fmin and std::fmax without the library call they compile to: a NaN argument gives way to
// the other one, so max(v, 0) turns NaN into 0.
constexpr float minNumber(float a, float b) { return a <= b || b != b ? a : b; }
constexpr float maxNumber(float a, float b) { return a >= b || b != b ? a : b; }

#define KESTRAVA_VEC_OPS(T, N)                                                                                         \
    constexpr T operator+(T a, T b) {                                                                                  \
        T r;                                                                                                           \
        for (int i = 0; i < N; ++i) r[i] = a[i] + b[i];                                                                \
        return r;                                                                                                      \
    }                                                                                                                  \
    constexpr T operator-(T a, T b) {                                                                                  \
        T r;                                                                                                           \
        for (int i = 0; i < N; ++i) r[i] = a[i] - b[i];                                                                \
        return r;                                                                                                      \
    }                                                                                                                  \
    constexpr T operator*(T a, T b) {                                                                                  \
        T r;                                                                                                           \
        for (int i = 0; i < N; ++i) r[i] = a[i] * b[i];                                                                \
        return r;                                                                                                      \
    }                                                                                                                  \
    constexpr T operator/(T a, T b) {                                                                                  \
        T r;                                                                                                           \
        for (int i = 0; i < N; ++i) r[i] = a[i] / b[i];                                                                \
        return r;                                                                                                      \
    }                                                                                                                  \
    constexpr T operator*(T a, float s) {                                                                              \
        T r;                                                                                                           \
        for (int i = 0; i < N; ++i) r[i] = a[i] * s;                                                                   \
        return r;                                                                                                      \
    }                                                                                                                  \
    constexpr T operator*(float s, T a) { return a * s; }                                                              \
    constexpr T operator/(T a, float s) {                                                                              \
        T r;                                                                                                           \
        for (int i = 0; i < N; ++i) r[i] = a[i] / s;                                                                   \
        return r;                                                                                                      \
    }                                                                                                                  \
    constexpr T operator-(T a) {                                                                                       \
        T r;                                                                                                           \
        for (int i = 0; i < N; ++i) r[i] = -a[i];                                                                      \
        return r;                                                                                                      \
    }                                                                                                                  \
    constexpr T& operator+=(T& a, T b) { return a = a + b; }                                                           \
    constexpr T& operator-=(T& a, T b) { return a = a - b; }                                                           \
    constexpr T& operator*=(T& a, T b) { return a = a * b; }                                                           \
    constexpr T& operator*=(T& a, float s) { return a = a * s; }                                                       \
    constexpr T& operator/=(T& a, float s) { return a = a / s; }                                                       \
    constexpr bool operator==(T a, T b) {                                                                              \
        for (int i = 0; i < N; ++i)                                                                                    \
            if (a[i] != b[i]) return false;                                                                            \
        return true;                                                                                                   \
    }                                                                                                                  \
    constexpr float dot(T a, T b) {                                                                                    \
        float s = 0;                                                                                                   \
        for (int i = 0; i < N; ++i) s += a[i] * b[i];                                                                  \
        return s;                                                                                                      \
    }                                                                                                                  \
    inline float length(T a) { return std::sqrt(dot(a, a)); }                                                          \
    inline T normalize(T a) { return a / length(a); }                                                                  \
    inline T min(T a, T b) {                                                                                           \
        T r;                                                                                                           \
        for (int i = 0; i < N; ++i) r[i] = minNumber(a[i], b[i]);                                                      \
        return r;                                                                                                      \
    }                                                                                                                  \
    inline T max(T a, T b) {                                                                                           \
        T r;                                                                                                           \
        for (int i = 0; i < N; ++i) r[i] = maxNumber(a[i], b[i]);                                                      \
        return r;                                                                                                      \
    }

KESTRAVA_VEC_OPS(float2, 2)
KESTRAVA_VEC_OPS(float3, 3)
KESTRAVA_VEC_OPS(float4, 4)
#undef KESTRAVA_VEC_OPS

constexpr float3 cross(float3 a, float3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

constexpr bool operator==(int4 a, int4 b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }
constexpr bool operator==(uint4 a, uint4 b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

// Unit quaternion (x, y, z, w), as glTF stores rotations.
struct quatf {
    float x = 0, y = 0, z = 0, w = 1;
};

struct float3x3 {
    float3 c[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    constexpr float3& operator[](int i) { return c[i]; }
    constexpr const float3& operator[](int i) const { return c[i]; }
};

constexpr float3 operator*(const float3x3& m, float3 v) { return m[0] * v.x + m[1] * v.y + m[2] * v.z; }

constexpr float3x3 transpose(const float3x3& m) {
    float3x3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = m[j][i];
    return r;
}

constexpr float determinant(const float3x3& m) { return dot(m[0], cross(m[1], m[2])); }

// Inverse by the adjugate; a singular matrix gives non-finite entries.
constexpr float3x3 inverse(const float3x3& m) {
    const float3 r0 = cross(m[1], m[2]), r1 = cross(m[2], m[0]), r2 = cross(m[0], m[1]);
    const float inv = 1.0f / dot(m[0], r0);
    float3x3 r;
    // Rows of the inverse are r0, r1, r2 scaled; store as columns of the transpose.
    r[0] = float3(r0.x, r1.x, r2.x) * inv;
    r[1] = float3(r0.y, r1.y, r2.y) * inv;
    r[2] = float3(r0.z, r1.z, r2.z) * inv;
    return r;
}

struct float4x4 {
    float4 c[4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    constexpr float4& operator[](int i) { return c[i]; }
    constexpr const float4& operator[](int i) const { return c[i]; }

    static constexpr float4x4 identity() { return {}; }
    static constexpr float4x4 columns(float4 c0, float4 c1, float4 c2, float4 c3) {
        float4x4 m;
        m.c[0] = c0;
        m.c[1] = c1;
        m.c[2] = c2;
        m.c[3] = c3;
        return m;
    }
    static constexpr float4x4 translation(float3 t) {
        float4x4 m;
        m.c[3] = float4(t, 1);
        return m;
    }
    static constexpr float4x4 scale(float3 s) {
        float4x4 m;
        m.c[0].x = s.x;
        m.c[1].y = s.y;
        m.c[2].z = s.z;
        return m;
    }
    static constexpr float4x4 rotation(quatf q) {
        const float x = q.x, y = q.y, z = q.z, w = q.w;
        return columns({1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0},
                       {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0},
                       {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0}, {0, 0, 0, 1});
    }
    constexpr float3x3 upper3x3() const {
        float3x3 r;
        for (int i = 0; i < 3; ++i) r[i] = c[i].xyz();
        return r;
    }
};

constexpr float4 operator*(const float4x4& m, float4 v) { return m[0] * v.x + m[1] * v.y + m[2] * v.z + m[3] * v.w; }

constexpr float4x4 operator*(const float4x4& a, const float4x4& b) {
    float4x4 r;
    for (int i = 0; i < 4; ++i) r[i] = a * b[i];
    return r;
}

constexpr bool operator==(const float4x4& a, const float4x4& b) {
    for (int i = 0; i < 4; ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

constexpr float4x4 transpose(const float4x4& m) {
    float4x4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r[i][j] = m[j][i];
    return r;
}

// Affine point transform: no division by w.
constexpr float3 transformPoint(const float4x4& m, float3 p) { return (m * float4(p, 1)).xyz(); }
constexpr float3 transformVector(const float4x4& m, float3 v) { return (m * float4(v, 0)).xyz(); }

// General 4x4 inverse (cofactor expansion). A singular matrix gives non-finite entries.
float4x4 inverse(const float4x4& m);

} // namespace kestrava
