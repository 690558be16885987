#include "renderer/GuidedDenoiser.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

namespace kestrava {
namespace {

// Below this albedo a channel is not divided out further: black surfaces keep their colour
// (highlights, emission) instead of blowing it up.
constexpr float kMinAlbedo = 0.01f;
// How sharply the filter stops at normal, albedo and brightness differences.
constexpr float kAlbedoSigma = 0.1f;
constexpr float kLuminanceSigma = 4.0f;
constexpr int kPasses = 5;
constexpr int kVarianceRadius = 3;

float luminance(const float* rgb) { return 0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2]; }

float finiteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }

// cos^128 by squaring: a few degrees of difference in normal already weigh little.
float normalPower(float cosTheta) {
    float x = std::max(cosTheta, 0.0f);
    for (int k = 0; k < 7; ++k) x *= x;
    return x;
}

template <typename Body>
void forEachRow(int height, const Body& body) {
    tbb::parallel_for(tbb::blocked_range<int>(0, height, 4), [&](const tbb::blocked_range<int>& rows) {
        for (int y = rows.begin(); y != rows.end(); ++y) body(y);
    });
}

} // namespace

GuidedDenoiser::GuidedDenoiser(int width, int height)
    : m_width(width), m_height(height), m_guides(size_t(width) * height), m_ping(m_guides.size()),
      m_pong(m_guides.size()) {}

// The guides' say on whether q lies on the same surface as p; `exponent` adds further
// edge-stopping terms so that one exp serves them all.
float GuidedDenoiser::featureWeight(const Guide& p, const Guide& q, float exponent) const {
    if (p.hasNormal != q.hasNormal) return 0.0f;
    float wn = p.hasNormal != 0.0f ? normalPower(p.normal[0] * q.normal[0] + p.normal[1] * q.normal[1] +
                                                 p.normal[2] * q.normal[2])
                                   : 1.0f;
    if (wn == 0.0f) return 0.0f;
    float da = 0;
    for (int k = 0; k < 3; ++k) da += (p.albedo[k] - q.albedo[k]) * (p.albedo[k] - q.albedo[k]);
    return wn * std::exp(-da * (1 / (kAlbedoSigma * kAlbedoSigma)) - exponent);
}

void GuidedDenoiser::prepare(const float* color, const float* albedo, const float* normal) {
    forEachRow(m_height, [&](int y) {
        for (int x = 0; x < m_width; ++x) {
            size_t i = size_t(y) * m_width + x;
            Guide& g = m_guides[i];
            const float* n = normal + i * 4;
            float nx = finiteOrZero(n[0]), ny = finiteOrZero(n[1]), nz = finiteOrZero(n[2]);
            float len = std::sqrt(nx * nx + ny * ny + nz * nz);
            g.hasNormal = len > 1e-3f ? 1.0f : 0.0f;
            float inv = len > 1e-3f ? 1.0f / len : 0.0f;
            g.normal[0] = nx * inv;
            g.normal[1] = ny * inv;
            g.normal[2] = nz * inv;
            for (int k = 0; k < 3; ++k) {
                g.albedo[k] = std::max(finiteOrZero(albedo[i * 4 + k]), 0.0f);
                m_ping[i].rgb[k] = finiteOrZero(color[i * 4 + k]) / std::max(g.albedo[k], kMinAlbedo);
            }
        }
    });
}

// Per-pixel noise: the variance of brightness among nearby pixels of the same surface.
void GuidedDenoiser::estimateVariance() {
    forEachRow(m_height, [&](int y) {
        for (int x = 0; x < m_width; ++x) {
            const Guide& gp = m_guides[size_t(y) * m_width + x];
            double sw = 0, sl = 0, sl2 = 0;
            for (int dy = -kVarianceRadius; dy <= kVarianceRadius; ++dy) {
                int qy = y + dy;
                if (qy < 0 || qy >= m_height) continue;
                for (int dx = -kVarianceRadius; dx <= kVarianceRadius; ++dx) {
                    int qx = x + dx;
                    if (qx < 0 || qx >= m_width) continue;
                    size_t q = size_t(qy) * m_width + qx;
                    float w = featureWeight(gp, m_guides[q], 0.0f);
                    float l = luminance(m_ping[q].rgb);
                    sw += w;
                    sl += w * l;
                    sl2 += w * double(l) * l;
                }
            }
            double mean = sl / sw;
            m_ping[size_t(y) * m_width + x].variance = float(std::max(0.0, sl2 / sw - mean * mean));
        }
    });
}

void GuidedDenoiser::waveletPass(const std::vector<Texel>& in, std::vector<Texel>& out, int step) const {
    static constexpr float kernel[3] = {3.0f / 8, 1.0f / 4, 1.0f / 16};
    forEachRow(m_height, [&](int y) {
        for (int x = 0; x < m_width; ++x) {
            size_t p = size_t(y) * m_width + x;
            const Guide& gp = m_guides[p];
            const float lp = luminance(in[p].rgb);

            // The noise level from a small blur of the variance steadies the brightness test.
            float blurred = 0, blurWeight = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    int qx = x + dx, qy = y + dy;
                    if (qx < 0 || qx >= m_width || qy < 0 || qy >= m_height) continue;
                    float k = (dx == 0 ? 0.5f : 0.25f) * (dy == 0 ? 0.5f : 0.25f);
                    blurred += k * in[size_t(qy) * m_width + qx].variance;
                    blurWeight += k;
                }
            const float invSigmaL = 1 / (kLuminanceSigma * std::sqrt(blurred / blurWeight) + 1e-4f * lp + 1e-8f);

            float sum[3] = {0, 0, 0}, sumW = 0, sumVar = 0;
            for (int dy = -2; dy <= 2; ++dy) {
                int qy = y + dy * step;
                if (qy < 0 || qy >= m_height) continue;
                for (int dx = -2; dx <= 2; ++dx) {
                    int qx = x + dx * step;
                    if (qx < 0 || qx >= m_width) continue;
                    size_t q = size_t(qy) * m_width + qx;
                    const Texel& t = in[q];
                    float w = kernel[std::abs(dx)] * kernel[std::abs(dy)];
                    if (q != p) w *= featureWeight(gp, m_guides[q], std::abs(lp - luminance(t.rgb)) * invSigmaL);
                    for (int k = 0; k < 3; ++k) sum[k] += w * t.rgb[k];
                    sumW += w;
                    sumVar += w * w * t.variance;
                }
            }
            Texel& o = out[p];
            for (int k = 0; k < 3; ++k) o.rgb[k] = sum[k] / sumW;
            o.variance = sumVar / (sumW * sumW);
        }
    });
}

void GuidedDenoiser::run(float* color, const float* albedo, const float* normal) {
    prepare(color, albedo, normal);
    estimateVariance();
    for (int pass = 0; pass < kPasses; ++pass) {
        waveletPass(m_ping, m_pong, 1 << pass);
        std::swap(m_ping, m_pong);
    }
    forEachRow(m_height, [&](int y) {
        for (int x = 0; x < m_width; ++x) {
            size_t i = size_t(y) * m_width + x;
            for (int k = 0; k < 3; ++k)
                color[i * 4 + k] = m_ping[i].rgb[k] * std::max(m_guides[i].albedo[k], kMinAlbedo);
        }
    });
}

} // namespace kestrava
