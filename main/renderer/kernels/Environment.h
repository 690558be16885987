// The sky: an equirectangular map (row 0 at the zenith, the last row at the nadir) turned by
// `rotation` about +y, sampled in proportion to its luminance above the sky's mean, times
// sin(theta) (the renderer's buildEnvTables), through the renderer's marginal table (rows), its
// texel records (each row's cumulative shares beside the texels' radiance, SkyGuide.h) and their
// guide. What lights a surface is the nearest texel's radiance.
// Direction convention: u = 0.5 + atan2(x, -z) / 2pi, v = acos(y) / pi, in the sky's own frame.
#pragma once

#include "FastAtan.h"
#include "Lobe.h"

#include "kestrava/gpu/Half.h"
#include "kestrava/records/SkyGuide.h"


#include <cmath>
#include <cstdint>

#if defined(__F16C__)
#include <immintrin.h>
#endif

namespace kestrava::shaders {

struct EnvSample {
    float3 wi;
    float2 uv;
    float pdf;         // solid angle
    Spectrum radiance; // of the texel, before the sky's intensity
};

// What a direction finds in the sky: the texel's radiance and the pdf of sampling it.
struct EnvLookup {
    Spectrum radiance;
    float pdf;
};

class EnvironmentSampler {
public:
    EnvironmentSampler() = default;
    EnvironmentSampler(const float* marginal, const SkyTexel* texels, const uint32_t* guide, int width, int height,
                       float rotation)
        : m_marginal(marginal),
          m_texels(texels),
          m_guide(guide),
          m_width(width),
          m_height(height),
          m_slices(skyRowSlices(width)),
          m_cosR(std::cos(rotation)),
          m_sinR(std::sin(rotation)) {}

    bool valid() const { return m_marginal && m_texels && m_guide && m_width > 0 && m_height > 0; }

    float2 directionToUV(float3 d) const {
        // Undo the sky's turn: rotate by -rotation about +y.
        const float x = m_cosR * d.x - m_sinR * d.z;
        const float z = m_sinR * d.x + m_cosR * d.z;
        float u = 0.5f + fastAtan2(x, -z) * (0.5f * kInvPi);
        u -= std::floor(u);
        // atan2 keeps its precision near the poles, where acos(y) does not.
        const float v = fastAtan2(std::sqrt(x * x + z * z), d.y) * kInvPi;
        return {u, v};
    }

    float3 uvToDirection(float2 uv) const {
        const float phi = (uv.x - 0.5f) * 2 * kPiF;
        const float theta = uv.y * kPiF;
        const float s = std::sin(theta);
        const float x = s * std::sin(phi), z = -s * std::cos(phi), y = std::cos(theta);
        return {m_cosR * x + m_sinR * z, y, -m_sinR * x + m_cosR * z};
    }

    EnvSample sample(float2 u) const {
        const int row = findInterval(m_marginal, m_guide, m_height, u.y);
        const float m0 = m_marginal[row], m1 = m_marginal[row + 1];
        const float dv = m1 > m0 ? (u.y - m0) / (m1 - m0) : 0.5f;
        const SkyTexel* texels = rowTexels(row);
        const auto start = [texels](int i) { return texels[i].cdf; };
        const int col = findInterval(start, m_guide + m_height + size_t(row) * size_t(m_slices), m_width, m_slices, u.x);
        const float c0 = texels[col].cdf, c1 = end(texels, col);
        const float du = c1 > c0 ? (u.x - c0) / (c1 - c0) : 0.5f;
        const float2 uv{(float(col) + clamp01(du)) / float(m_width), (float(row) + clamp01(dv)) / float(m_height)};
        const float3 wi = uvToDirection(uv);
        return {wi, uv, pdfTexel(row, c1 - c0, uv.y), radiance(texels[col])};
    }

    // Coordinates off the map (NaN, from a direction that is no number or a sky turned by no
    // number) meet no sky.
    EnvLookup lookup(float2 uv) const {
        if (!onMap(uv)) return {Spectrum(0), 0};
        const int col = std::min(int(uv.x * float(m_width)), m_width - 1);
        const int row = std::min(int(uv.y * float(m_height)), m_height - 1);
        const SkyTexel* texels = rowTexels(row);
        return {radiance(texels[col]), pdfTexel(row, end(texels, col) - texels[col].cdf, uv.y)};
    }

    float pdf(float3 wi) const { return lookup(directionToUV(wi)).pdf; }

    // Asks the cache for what lookup(uv) will read, so that work done before the lookup hides the
    // wait for a table far larger than a core's cache.
    void prefetch(float2 uv) const {
        if (!onMap(uv)) return;
        const int col = std::min(int(uv.x * float(m_width)), m_width - 1);
        const int row = std::min(int(uv.y * float(m_height)), m_height - 1);
        const SkyTexel* texel = rowTexels(row) + col;
        prefetchLine(texel);
        prefetchLine(texel + 1);
    }

    // Whether uv lies on the map, as every coordinate directionToUV gives a direction does; texel
    // indices are made only of such coordinates.
    static bool onMap(float2 uv) { return uv.x >= 0 && uv.x <= 1 && uv.y >= 0 && uv.y <= 1; }

private:
    // A hint the compiler must keep. GCC takes __builtin_prefetch for no side effect: a function
    // doing nothing else (prefetch above) passes for a pure one, and its calls are dropped.
    static void prefetchLine(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
        asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
        __builtin_prefetch(p);
#endif
    }

    const SkyTexel* rowTexels(int row) const { return m_texels + size_t(row) * size_t(m_width); }
    // Where texel col's share of its row ends.
    float end(const SkyTexel* texels, int col) const { return col + 1 < m_width ? texels[col + 1].cdf : 1.0f; }

    static Spectrum radiance(const SkyTexel& t) {
#if defined(__F16C__)
        // The three halves and the spare one after them convert in one instruction.
        float4 v;
        _mm_store_ps(&v.x, _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t.radiance))));
        const Spectrum c = v.xyz();
#else
        const Spectrum c{gpu::halfToFloat(t.radiance[0]), gpu::halfToFloat(t.radiance[1]),
                         gpu::halfToFloat(t.radiance[2])};
#endif
        return max(c, Spectrum(0)); // below zero is no light
    }

    float pdfTexel(int row, float pCol, float v) const {
        const float pRow = m_marginal[row + 1] - m_marginal[row];
        const float sinTheta = std::sin(v * kPiF);
        if (!(sinTheta > 0)) return 0;
        return pRow * pCol * float(m_width) * float(m_height) / (2 * kPiF * kPiF * sinTheta);
    }

    const float* m_marginal = nullptr;
    const SkyTexel* m_texels = nullptr;
    const uint32_t* m_guide = nullptr;
    int m_width = 0, m_height = 0, m_slices = 1;
    float m_cosR = 1, m_sinR = 0;
};

} // namespace kestrava::shaders
