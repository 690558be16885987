#include "GuidedDenoiser.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kestrava {
namespace {

// Below this albedo a channel is not divided out further: black surfaces keep their colour
// (highlights, emission) instead of blowing it up.
constexpr float kMinAlbedo = 0.01f;
// How sharply the filter stops at normal, albedo and brightness differences.
constexpr float kAlbedoSigma = 0.1f;
constexpr float kLuminanceSigma = 2.0f;
constexpr int kPasses = 4;
constexpr int kVarianceRadius = 2;
constexpr int kFireflyRadius = 2;
// How far above the second brightest neighbour a pixel may lie before it counts as a speck:
// ordinary noise almost never gets there, so the average brightness is kept.
constexpr float kFireflyRatio = 1.25f;

float luminance(const float* rgb) { return 0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2]; }

// e^x for x ≤ 0 to about 1e-4 relative, all the weights need, at a fraction of std::exp's cost.
float fastExp(float x) {
    x = std::max(x, -80.0f) * 1.44269504f; // to a power of two
    float i = std::floor(x);
    float f = x - i;
    float p = 1.0f + f * (0.69314718f + f * (0.24022650f + f * (0.05550411f + f * (0.00961813f + f * 0.00133336f))));
    int32_t bits;
    std::memcpy(&bits, &p, 4);
    bits += int32_t(i) << 23;
    std::memcpy(&p, &bits, 4);
    return p;
}

float finiteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }

// cos^32 by squaring: a curved surface still smooths over its neighbours, a crease does not.
float normalPower(float cosTheta) {
    float x = std::max(cosTheta, 0.0f);
    for (int k = 0; k < 5; ++k) x *= x;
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
    : m_width(width),
      m_height(height),
      m_guides(size_t(width) * height),
      m_ping(m_guides.size()),
      m_pong(m_guides.size()),
      m_lum(m_guides.size()) {}

// The guides' say on whether q lies on the same surface as p; `exponent` adds further
// edge-stopping terms so that one exp serves them all.
float GuidedDenoiser::featureWeight(const Guide& p, const Guide& q, float exponent) const {
    if (p.hasNormal != q.hasNormal) return 0.0f;
    float wn = p.hasNormal != 0.0f
                   ? normalPower(p.normal[0] * q.normal[0] + p.normal[1] * q.normal[1] + p.normal[2] * q.normal[2])
                   : 1.0f;
    if (wn == 0.0f) return 0.0f;
    float da = 0;
    for (int k = 0; k < 3; ++k) da += (p.albedo[k] - q.albedo[k]) * (p.albedo[k] - q.albedo[k]);
    return wn * fastExp(-da * (1 / (kAlbedoSigma * kAlbedoSigma)) - exponent);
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
            g.sky = g.hasNormal == 0 && g.albedo[0] == 0 && g.albedo[1] == 0 && g.albedo[2] == 0 ? 1.0f : 0.0f;
        }
    });
}

// Rare, very bright samples would otherwise survive as specks. A pixel far brighter than all but
// one of its neighbours on the same surface is brought down towards the second brightest of them:
// a lone speck goes, while a highlight two or more pixels wide keeps its brightness.
void GuidedDenoiser::suppressFireflies() {
    forEachRow(m_height, [&](int y) {
        for (int x = 0; x < m_width; ++x) {
            size_t p = size_t(y) * m_width + x;
            const Guide& gp = m_guides[p];
            float first = -1, second = -1; // the two brightest neighbours
            for (int dy = -kFireflyRadius; dy <= kFireflyRadius; ++dy) {
                int qy = y + dy;
                if (qy < 0 || qy >= m_height) continue;
                for (int dx = -kFireflyRadius; dx <= kFireflyRadius; ++dx) {
                    int qx = x + dx;
                    if (qx < 0 || qx >= m_width || (dx == 0 && dy == 0)) continue;
                    size_t q = size_t(qy) * m_width + qx;
                    if (featureWeight(gp, m_guides[q], 0.0f) <= 0.5f) continue;
                    float l = luminance(m_ping[q].rgb);
                    if (l > first) {
                        second = first;
                        first = l;
                    } else if (l > second) {
                        second = l;
                    }
                }
            }
            Texel& out = m_pong[p];
            out = m_ping[p];
            float l = luminance(out.rgb);
            const float bound = kFireflyRatio * second;
            if (second >= 0 && l > bound && l > 0)
                for (float& c : out.rgb) c *= bound / l;
        }
    });
    std::swap(m_ping, m_pong);
}

// Per-pixel noise from the spread of brightness among nearby pixels of the same surface. The
// median absolute deviation ignores a minority of differently lit pixels, so a shadow edge or a
// highlight is not mistaken for noise and smoothed away.
void GuidedDenoiser::estimateVariance() {
    constexpr int kTaps = (2 * kVarianceRadius + 1) * (2 * kVarianceRadius + 1);
    forEachRow(m_height, [&](int y) {
        float values[kTaps];
        for (int x = 0; x < m_width; ++x) {
            const Guide& gp = m_guides[size_t(y) * m_width + x];
            int count = 0;
            for (int dy = -kVarianceRadius; dy <= kVarianceRadius; ++dy) {
                int qy = y + dy;
                if (qy < 0 || qy >= m_height) continue;
                for (int dx = -kVarianceRadius; dx <= kVarianceRadius; ++dx) {
                    int qx = x + dx;
                    if (qx < 0 || qx >= m_width) continue;
                    size_t q = size_t(qy) * m_width + qx;
                    if (featureWeight(gp, m_guides[q], 0.0f) > 0.5f) values[count++] = luminance(m_ping[q].rgb);
                }
            }
            float* middle = values + count / 2;
            std::nth_element(values, middle, values + count);
            const float median = *middle;
            for (int k = 0; k < count; ++k) values[k] = std::abs(values[k] - median);
            std::nth_element(values, middle, values + count);
            const float sigma = 1.4826f * *middle; // MAD to standard deviation for normal noise
            m_ping[size_t(y) * m_width + x].variance = sigma * sigma;
        }
    });
}

void GuidedDenoiser::waveletPass(const std::vector<Texel>& in, std::vector<Texel>& out, int step) {
    static constexpr float kernel[3] = {3.0f / 8, 1.0f / 4, 1.0f / 16};
    // Brightness is compared after a small blur within each surface: single noisy samples then
    // pull less towards the darker, more common values, which would dim the picture.
    forEachRow(m_height, [&](int y) {
        for (int x = 0; x < m_width; ++x) {
            float s = 0, sw = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    int qx = x + dx, qy = y + dy;
                    if (qx < 0 || qx >= m_width || qy < 0 || qy >= m_height) continue;
                    size_t q = size_t(qy) * m_width + qx;
                    float k = (dx == 0 ? 0.5f : 0.25f) * (dy == 0 ? 0.5f : 0.25f) *
                              featureWeight(m_guides[size_t(y) * m_width + x], m_guides[q], 0.0f);
                    s += k * luminance(in[q].rgb);
                    sw += k;
                }
            m_lum[size_t(y) * m_width + x] = s / sw;
        }
    });
    forEachRow(m_height, [&](int y) {
        for (int x = 0; x < m_width; ++x) {
            size_t p = size_t(y) * m_width + x;
            const Guide& gp = m_guides[p];
            const float lp = m_lum[p];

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
                    if (q != p) w *= featureWeight(gp, m_guides[q], std::abs(lp - m_lum[q]) * invSigmaL);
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
    suppressFireflies();
    estimateVariance();
    for (int pass = 0; pass < kPasses; ++pass) {
        waveletPass(m_ping, m_pong, 1 << pass);
        std::swap(m_ping, m_pong);
    }
    const bool keepSky = std::any_of(m_guides.begin(), m_guides.end(), [](const Guide& g) { return g.sky == 0; });
    forEachRow(m_height, [&](int y) {
        for (int x = 0; x < m_width; ++x) {
            size_t i = size_t(y) * m_width + x;
            const Guide& g = m_guides[i];
            for (int k = 0; k < 3; ++k)
                color[i * 4 + k] = keepSky && g.sky != 0 ? finiteOrZero(color[i * 4 + k])
                                                         : m_ping[i].rgb[k] * std::max(g.albedo[k], kMinAlbedo);
        }
    });
}

} // namespace kestrava
