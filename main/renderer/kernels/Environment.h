// The sky: an equirectangular map (row 0 at the zenith, the last row at the nadir) turned by
// `rotation` about +y, sampled in proportion to luminance x sin(theta) through the renderer's
// marginal (rows) and conditional (columns per row) cumulative tables and their guide.
// Direction convention: u = 0.5 + atan2(x, -z) / 2pi, v = acos(y) / pi, in the sky's own frame.
#pragma once

#include "FastAtan.h"
#include "Lobe.h"

#include "kestrava/records/SkyGuide.h"

#include <cmath>
#include <cstdint>

namespace kestrava::shaders {

struct EnvSample {
    float3 wi;
    float2 uv;
    float pdf; // solid angle
};

class EnvironmentSampler {
public:
    EnvironmentSampler() = default;
    EnvironmentSampler(const float* marginal, const float* conditional, const uint32_t* guide, int width, int height,
                       float rotation)
        : m_marginal(marginal),
          m_conditional(conditional),
          m_guide(guide),
          m_width(width),
          m_height(height),
          m_cosR(std::cos(rotation)),
          m_sinR(std::sin(rotation)) {}

    bool valid() const { return m_marginal && m_conditional && m_guide && m_width > 0 && m_height > 0; }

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
        const float* cond = m_conditional + size_t(row) * size_t(m_width + 1);
        const int col = findInterval(cond, m_guide + m_height + size_t(row) * size_t(m_width), m_width, u.x);
        const float c0 = cond[col], c1 = cond[col + 1];
        const float du = c1 > c0 ? (u.x - c0) / (c1 - c0) : 0.5f;
        const float2 uv{(float(col) + clamp01(du)) / float(m_width), (float(row) + clamp01(dv)) / float(m_height)};
        const float3 wi = uvToDirection(uv);
        return {wi, uv, pdfTexel(row, col, uv.y)};
    }

    float pdf(float3 wi) const { return pdfAtUV(directionToUV(wi)); }

    float pdfAtUV(float2 uv) const {
        const int col = std::min(int(uv.x * float(m_width)), m_width - 1);
        const int row = std::min(int(uv.y * float(m_height)), m_height - 1);
        return pdfTexel(row, col, uv.y);
    }

private:
    float pdfTexel(int row, int col, float v) const {
        const float pRow = m_marginal[row + 1] - m_marginal[row];
        const float* cond = m_conditional + size_t(row) * size_t(m_width + 1);
        const float pCol = cond[col + 1] - cond[col];
        const float sinTheta = std::sin(v * kPiF);
        if (!(sinTheta > 0)) return 0;
        return pRow * pCol * float(m_width) * float(m_height) / (2 * kPiF * kPiF * sinTheta);
    }

    const float* m_marginal = nullptr;
    const float* m_conditional = nullptr;
    const uint32_t* m_guide = nullptr;
    int m_width = 0, m_height = 0;
    float m_cosR = 1, m_sinR = 0;
};

} // namespace kestrava::shaders
