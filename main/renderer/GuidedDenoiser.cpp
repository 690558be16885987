#include "GuidedDenoiser.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace kestrava {
namespace {

// Below this albedo a channel is not divided out further: black surfaces keep their colour
// (highlights, emission) instead of blowing it up.
constexpr float kMinAlbedo = 0.01f;
// Non-local means: neighbours within kWindowRadius pixels, compared over small patches. A
// difference counts in units of the noise both pixels show; kNoiseCancel of the difference noise
// alone would cause is forgiven, and the patch's distance scale sets how many such units make a
// patch count as different. Colour compares 3 × 3 patches; the floor's shadow, smooth but for its
// edges, compares 7 × 7 ones more strictly so that those edges stay put.
constexpr int kWindowRadius = 7;
constexpr float kNoiseCancel = 1.0f;
constexpr GuidedDenoiser::Patch kColourPatch{1, 1.0f};
constexpr GuidedDenoiser::Patch kShadowPatch{3, 0.9f};
// Two pixels also count as different by this share of their own distance: a glint one pixel wide
// differs from its neighbours in one pixel of each patch only.
constexpr float kCentreShare = 0.3f;
// How sharply the guides separate surfaces: 1 - cos between normals, albedo and visibility steps.
constexpr float kNormalSpread = 0.02f;
constexpr float kAlbedoSigma = 0.2f;
constexpr float kVisibilitySigma = 0.15f;
constexpr int kVarianceRadius = 2;
constexpr int kFireflyRadius = 2;
constexpr float kFireflyRatio = 2.0f;
// A pixel brighter than all but one of its neighbours is only taken for a speck far above them: a
// sun's glint on a small glossy part, narrower than a pixel, is seen by a few of its samples, so it
// looks like a speck by its own noise, yet it stands within a few times the brightness of the
// reflections around it.
constexpr float kLoneRatio = 8.0f;
// Specks are only looked for where the surface around a pixel is flat (every neighbour's normal
// within about a degree of its own): on a curved or bumpy glossy surface the sun's reflection is
// narrower than a pixel and seen by one or a few of its samples, which is picture, however far it
// stands above the reflections around it.
constexpr float kFlatCosine = 0.9999f;
// How many standard errors of its own mean a lone bright pixel must lead that bound by to count as
// a highlight. A speck that k stray samples of many make has an error of about its mean over √k,
// so up to about four of them still make a speck; a highlight that all n samples saw has an error
// of their spread over √n.
constexpr float kSteadyLead = 2.0f;
// The standard error, as a share of the mean, of a pixel that one stray sample of many makes.
constexpr float kStrayShare = 0.9f;
constexpr int kBandRows = 16;
// A per-pixel distance that already rules a neighbour out.
constexpr float kApart = 1000;

// How much a fitted plane's slope is held back, in weight times squared pixels: a few close
// neighbours cannot tilt it, a gradient seen over the whole window can.
constexpr float kSlopeDamping = 2.0f;

// The same for the slopes along the guide features (unit normal, albedo luminance), whose
// differences between neighbours are tenths rather than pixels.
constexpr float kFeatureDamping = 0.01f;
// A pixel whose samples met surfaces facing apart (its normal lane shorter than this) mixes them
// in a share its samples drew at random, and its guides and colour follow that share together.
// The fit along the guide features accounts for that, so between such pixels the normal and
// albedo guides are this many times looser.
constexpr float kMixedCoverage = 0.97f;
constexpr float kMixedLoosening = 4.0f;

// Weighted least squares of v = a + b·z through the neighbours, z being the offset (dx, dy) and
// the differences of the guide features: a weighted mean flattens smooth gradients and, where the
// window is cut off by an edge, drags a pixel towards the far side; the fit's value at the centre
// does neither.
template <int N>
class Moments {
public:
    static constexpr int kPairs = N * (N + 1) / 2;
    // The sums kept for each pixel, each over the pixels of a band: the weights, the weights times
    // each z and each product of two, then per channel its values times 1 and each z.
    static constexpr int kShared = 1 + N + kPairs;
    template <int Channels>
    static constexpr int kSums = kShared + Channels*(N + 1);

    // The moments of pixel b from sums laid out `stride` apart, centred, damped and factorised
    // once for all the channels fitted through them.
    Moments(const float* sums, size_t stride, const float* damping) : m_w(sums[0]) {
        for (int i = 0; i < N; ++i) m_mean[i] = sums[(1 + i) * stride] / m_w;
        int k = 0;
        for (int i = 0; i < N; ++i) {
            for (int j = i; j < N; ++j, ++k)
                m_l[i][j] = m_l[j][i] = sums[(1 + N + k) * stride] - m_w * m_mean[i] * m_mean[j];
            m_l[i][i] += damping[i];
        }
        // Cholesky: the damping keeps the matrix positive definite.
        for (int i = 0; i < N; ++i) {
            for (int j = 0; j <= i; ++j) {
                float sum = m_l[i][j];
                for (int l = 0; l < j; ++l) sum -= m_l[i][l] * m_l[j][l];
                if (i == j) {
                    if (!(sum > 0)) return; // not solvable: the fits give the weighted mean
                    m_l[i][i] = std::sqrt(sum);
                } else {
                    m_l[i][j] = sum / m_l[j][j];
                }
            }
        }
        m_solvable = true;
    }

    // The fit's value at z = 0 from the weighted sums of v and v z.
    float atCentre(float v, const float* vz) const {
        const float mean = v / m_w;
        if (!m_solvable) return mean;
        float b[N];
        for (int i = 0; i < N; ++i) b[i] = vz[i] - m_mean[i] * v;
        for (int i = 0; i < N; ++i) {
            float sum = b[i];
            for (int l = 0; l < i; ++l) sum -= m_l[i][l] * b[l];
            b[i] = sum / m_l[i][i];
        }
        for (int i = N - 1; i >= 0; --i) {
            float sum = b[i];
            for (int l = i + 1; l < N; ++l) sum -= m_l[l][i] * b[l];
            b[i] = sum / m_l[i][i];
        }
        float value = mean;
        for (int i = 0; i < N; ++i) value -= b[i] * m_mean[i];
        return std::isfinite(value) ? value : mean;
    }

private:
    float m_w;
    float m_mean[N];
    float m_l[N][N]; // the centred, damped second moments, then their Cholesky factor
    bool m_solvable = false;
};

float luminance(float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }
float dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// e^x for x ≤ 0 to about 1e-4 relative, all the weights need, at a fraction of std::exp's cost.
float fastExp(float x) {
    x = std::max(x, -80.0f) * 1.44269504f; // to a power of two
    const float i = std::floor(x);
    const float f = x - i;
    float p = 1.0f + f * (0.69314718f + f * (0.24022650f + f * (0.05550411f + f * (0.00961813f + f * 0.00133336f))));
    int32_t bits;
    std::memcpy(&bits, &p, 4);
    bits += int32_t(i) << 23;
    std::memcpy(&p, &bits, 4);
    return p;
}

// a[x] += u[x] (times v[x]) for the first `count` x: loops the compiler turns into vector code.
void accumulate(float* __restrict a, const float* __restrict u, int count) {
    for (int x = 0; x < count; ++x) a[x] += u[x];
}
void accumulate(float* __restrict a, const float* __restrict u, const float* __restrict v, int count) {
    for (int x = 0; x < count; ++x) a[x] += u[x] * v[x];
}
void multiply(float* __restrict out, const float* __restrict u, const float* __restrict v, int count) {
    for (int x = 0; x < count; ++x) out[x] = u[x] * v[x];
}

float finiteOr(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

template <typename Body>
void forEachRow(int height, const Body& body) {
    tbb::parallel_for(tbb::blocked_range<int>(0, height, 4), [&](const tbb::blocked_range<int>& rows) {
        for (int y = rows.begin(); y != rows.end(); ++y) body(y);
    });
}

} // namespace

GuidedDenoiser::GuidedDenoiser(int width, int height)
    : m_width(width), m_height(height), m_guides(size_t(width) * height) {
    for (int k = 0; k < 3; ++k) {
        m_value[k].resize(m_guides.size());
        m_variance[k].resize(m_guides.size());
        m_out[k].resize(m_guides.size());
    }
    for (auto& feature : m_feature) feature.resize(m_guides.size());
}

// What a channel's colour is divided by to leave its lighting: the albedo the pixel's samples saw,
// kept off zero in proportion to the surface's share of the pixel so that a dark product's
// silhouette does not gain brightness when multiplied back.
float GuidedDenoiser::demodulator(const Guide& g, int k) {
    return std::max(g.albedo[k] * (g.hasNormal ? g.coverage : 1.0f), kMinAlbedo * std::max(g.coverage, 1e-3f));
}

float GuidedDenoiser::prepare(const float* color, const float* albedo, const float* normal) {
    // Finite input can be as large as a float gets: work on it scaled into [-1, 1].
    float largest = 0;
    for (size_t i = 0; i < m_guides.size(); ++i) {
        for (int k = 0; k < 3; ++k) largest = std::max(largest, std::fabs(finiteOr(color[i * 4 + k], 0)));
        largest = std::max(largest, std::sqrt(std::max(finiteOr(normal[i * 4 + 3], 0), 0.0f)));
    }
    const float inputScale = largest > 1 ? largest : 1.0f;
    forEachRow(m_height, [&](int y) {
        for (int x = 0; x < m_width; ++x) {
            const size_t i = size_t(y) * m_width + x;
            Guide& g = m_guides[i];
            const float* n = normal + i * 4;
            const float nx = finiteOr(n[0], 0), ny = finiteOr(n[1], 0), nz = finiteOr(n[2], 0);
            const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
            g.hasNormal = len > 1e-3f;
            // The normal's length is the share of the pixel's samples that met a surface: at a
            // silhouette the colour and albedo are both that share of a surface's own, and the
            // guide compares the surface itself.
            g.coverage = std::min(len, 1.0f);
            const float inv = g.hasNormal ? 1 / len : 0.0f;
            g.normal[0] = nx * inv;
            g.normal[1] = ny * inv;
            g.normal[2] = nz * inv;
            float c[3];
            for (int k = 0; k < 3; ++k) {
                g.albedo[k] = std::max(finiteOr(albedo[i * 4 + k], 0), 0.0f);
                c[k] = finiteOr(color[i * 4 + k], 0) / inputScale;
            }
            if (g.hasNormal)
                for (float& albedoK : g.albedo) albedoK /= g.coverage;
            float a[3];
            for (int k = 0; k < 3; ++k) a[k] = demodulator(g, k);
            for (int k = 0; k < 3; ++k) m_feature[k][i] = g.normal[k];
            m_feature[3][i] = luminance(g.albedo[0], g.albedo[1], g.albedo[2]) * (g.hasNormal ? g.coverage : 1.0f);
            g.visibility = std::clamp(finiteOr(albedo[i * 4 + 3], 1), 0.0f, 1.0f);
            g.sky = !g.hasNormal;
            g.weight = g.sky ? 0.0f : 1.0f;
            // The variance lane is of the mean luminance; each channel's noise follows its share
            // of it, divided out like the colour.
            const float l = luminance(c[0], c[1], c[2]);
            const float sigma = std::sqrt(std::max(finiteOr(n[3], 0), 0.0f)) / inputScale;
            for (int k = 0; k < 3; ++k) {
                m_value[k][i] = c[k] / a[k];
                m_variance[k][i] = sigma * (l > 0 ? std::fabs(c[k]) / l : 1.0f) / a[k]; // a deviation until scaled
            }
        }
    });
    return inputScale;
}

// Brings the values and deviations of the filtered pixels into [-1, 1] (divided by albedo, they
// can outgrow the input by far), squares the deviations into variances, and returns the factor
// that undoes the scaling.
float GuidedDenoiser::normalise(int channels) {
    float largest = 0;
    for (int k = 0; k < channels; ++k)
        for (size_t i = 0; i < m_guides.size(); ++i)
            if (m_guides[i].weight > 0) largest = std::max({largest, std::fabs(m_value[k][i]), m_variance[k][i]});
    const float scale = largest > 1 ? largest : 1.0f;
    for (int k = 0; k < channels; ++k)
        for (size_t i = 0; i < m_guides.size(); ++i) {
            m_value[k][i] /= scale;
            const float s = m_variance[k][i] / scale;
            m_variance[k][i] = s * s;
        }
    return scale;
}

// Rare, very bright samples would otherwise survive as specks or spread into blotches. Two rules
// bring such a pixel on a flat surface down to a level of its neighbours on the same surface; both
// are far above what ordinary noise reaches, so the average brightness is kept.
// - A pixel brighter than kLoneRatio times all but one of its neighbours is a speck or a highlight
//   too small for two pixels, and its own samples tell which: a highlight that all of them saw
//   leads the bound by many times the standard error of its mean, a speck that one or a few stray
//   samples carry by about that error. A highlight keeps its brightness.
// - A pixel whose brightness comes from one stray sample (its standard error is nearly its whole
//   mean) is a speck even where other specks stand around it; its bound is kFireflyRatio times the
//   median of its neighbours.
void GuidedDenoiser::suppressFireflies() {
    auto bright = [&](size_t i) { return luminance(m_value[0][i], m_value[1][i], m_value[2][i]); };
    constexpr int kAround = (2 * kFireflyRadius + 1) * (2 * kFireflyRadius + 1) - 1;
    forEachRow(m_height, [&](int y) {
        float around[kAround];
        for (int x = 0; x < m_width; ++x) {
            const size_t p = size_t(y) * m_width + x;
            const Guide& gp = m_guides[p];
            for (int k = 0; k < 3; ++k) m_out[k][p] = m_value[k][p];
            if (gp.weight == 0) continue;
            int count = 0;
            bool flat = true;
            for (int dy = -kFireflyRadius; dy <= kFireflyRadius; ++dy) {
                const int qy = y + dy;
                if (qy < 0 || qy >= m_height) continue;
                for (int dx = -kFireflyRadius; dx <= kFireflyRadius; ++dx) {
                    const int qx = x + dx;
                    if (qx < 0 || qx >= m_width || (dx == 0 && dy == 0)) continue;
                    const size_t q = size_t(qy) * m_width + qx;
                    const Guide& gq = m_guides[q];
                    if (gq.weight == 0 || gq.hasNormal != gp.hasNormal) continue;
                    if (gp.hasNormal) {
                        const float cosine = dot3(gp.normal, gq.normal);
                        if (cosine < 0.9f) continue;
                        flat = flat && cosine >= kFlatCosine;
                    }
                    around[count++] = bright(q);
                }
            }
            const float l = bright(p);
            if (count < 2 || !flat || !(l > 0)) continue;
            // The deviations are each channel's share of the mean luminance's, so this is its own.
            const float error = luminance(m_variance[0][p], m_variance[1][p], m_variance[2][p]);
            std::nth_element(around, around + count - 2, around + count);
            float bound = kLoneRatio * around[count - 2]; // over the second brightest
            const bool lone = l > bound && l - bound < kSteadyLead * error;
            if (!lone) {
                std::nth_element(around, around + count / 2, around + count);
                bound = kFireflyRatio * around[count / 2];
                if (!(error >= kStrayShare * l && l > bound)) continue;
            }
            for (int k = 0; k < 3; ++k) m_out[k][p] = m_value[k][p] * (bound / l);
        }
    });
    for (int k = 0; k < 3; ++k) std::swap(m_value[k], m_out[k]);
}

// A pixel's variance comes from its own few samples, so it rises and falls with their brightness
// and would let bright outliers pass for similar; averaged over the neighbours of the same
// surface it stops tracking them.
template <typename Similar>
void GuidedDenoiser::smoothVariance(int channels, const Similar& similar) {
    forEachRow(m_height, [&](int y) {
        for (int x = 0; x < m_width; ++x) {
            const size_t p = size_t(y) * m_width + x;
            float sum[3] = {0, 0, 0}, weight = 0;
            for (int dy = -kVarianceRadius; dy <= kVarianceRadius; ++dy) {
                const int qy = y + dy;
                if (qy < 0 || qy >= m_height) continue;
                for (int dx = -kVarianceRadius; dx <= kVarianceRadius; ++dx) {
                    const int qx = x + dx;
                    if (qx < 0 || qx >= m_width) continue;
                    const size_t q = size_t(qy) * m_width + qx;
                    if (q != p && similar(m_guides[p], m_guides[q]) < 0.5f) continue;
                    for (int k = 0; k < channels; ++k) sum[k] += m_variance[k][q];
                    weight += 1;
                }
            }
            for (int k = 0; k < channels; ++k) m_out[k][p] = sum[k] / weight;
        }
    });
    for (int k = 0; k < channels; ++k) std::swap(m_variance[k], m_out[k]);
}

// Non-local means over the prepared values: for every offset in the window, the patch distance of
// every pixel to its neighbour at that offset, from running sums; neighbours the guides reject
// (`similar` gives 0) or that lend nothing count for nothing. Writes m_out.
template <int Channels, int Features, typename Similar>
void GuidedDenoiser::filter(const Patch& patch, const Similar& similar) {
    tbb::parallel_for(tbb::blocked_range<int>(0, m_height, kBandRows), [&](const tbb::blocked_range<int>& rows) {
        BandScratch& band = m_scratch.local();
        startBand<Channels, Features>(rows.begin(), rows.end(), patch, band);
        for (int dy = -kWindowRadius; dy <= kWindowRadius; ++dy)
            for (int dx = -kWindowRadius; dx <= kWindowRadius; ++dx)
                if (dx != 0 || dy != 0) addOffset<Channels, Features>(dx, dy, patch, similar, band);
        fitBand<Channels, Features>(band);
    });
}

// Sizes the band's buffers and starts its sums with each pixel itself.
template <int Channels, int Features>
void GuidedDenoiser::startBand(int y0, int y1, const Patch& patch, BandScratch& band) const {
    constexpr int N = 2 + Features;
    using Fit = Moments<N>;
    const int w = m_width, rows = y1 - y0 + 2 * patch.radius;
    const size_t n = size_t(y1 - y0) * w;
    band.y0 = y0;
    band.y1 = y1;
    band.pixels = n;
    band.distance.resize(size_t(rows) * w);
    band.rowSums.resize(size_t(rows) * w);
    band.sums.assign(n * Fit::template kSums<Channels>, 0.0f);
    std::fill_n(band.sums.begin(), n, 1.0f);
    for (int k = 0; k < Channels; ++k)
        std::copy_n(m_value[k].begin() + ptrdiff_t(y0) * w, n,
                    band.sums.begin() + ptrdiff_t(Fit::kShared + k * (N + 1)) * ptrdiff_t(n));
    band.weights.resize(w);
    band.z.resize(size_t(N) * w);
    band.wz.resize(size_t(N) * w);
    band.wv.resize(w);
}

// Adds every pixel's neighbour at (dx, dy) to its sums.
template <int Channels, int Features, typename Similar>
void GuidedDenoiser::addOffset(int dx, int dy, const Patch& patch, const Similar& similar, BandScratch& band) const {
    patchDistances<Channels>(dx, dy, patch, band);
    for (int y = band.y0; y < band.y1; ++y) {
        const int qy = y + dy;
        if (qy < 0 || qy >= m_height) continue;
        const int from = std::max(0, -dx);
        const RowSpan span{from, std::min(m_width, m_width - dx) - from, size_t(y) * m_width + size_t(from),
                           size_t(qy) * m_width + size_t(from + dx)};
        const size_t r = size_t(y - band.y0);
        if (!neighbourWeights(span, r, patch, similar, band)) continue;
        neighbourOffsets<Features>(span, dx, dy, band);
        addMoments<Channels, Features>(span, r, band);
    }
}

// Per-pixel distances over the band and the patch rows around it, edges repeated, and their
// running sums along each row.
template <int Channels>
void GuidedDenoiser::patchDistances(int dx, int dy, const Patch& patch, BandScratch& band) const {
    const int w = m_width, h = m_height, f = patch.radius;
    const float scale2 = patch.distanceScale * patch.distanceScale;
    const int rows = band.y1 - band.y0 + 2 * f;
    for (int r = 0; r < rows; ++r) {
        const int y = std::clamp(band.y0 - f + r, 0, h - 1), qy = std::clamp(y + dy, 0, h - 1);
        float* d = &band.distance[size_t(r) * w];
        pixelDistances<Channels>(y, qy, dx, scale2, d);
        float* s = &band.rowSums[size_t(r) * w];
        float run = 0;
        for (int i = -f; i <= f; ++i) run += d[std::clamp(i, 0, w - 1)];
        for (int x = 0; x < w; ++x) {
            s[x] = run;
            run += d[std::min(x + f + 1, w - 1)] - d[std::max(x - f, 0)];
        }
    }
}

// The distance of each pixel of row y to its neighbour in row qy, dx along, in noise units.
template <int Channels>
void GuidedDenoiser::pixelDistances(int y, int qy, int dx, float scale2, float* distance) const {
    const int w = m_width;
    for (int x = 0; x < w; ++x) {
        const size_t p = size_t(y) * w + x, q = size_t(qy) * w + std::clamp(x + dx, 0, w - 1);
        // Pixels outside the filtered image (the sky) only need to match each other.
        const bool inP = m_guides[p].weight > 0, inQ = m_guides[q].weight > 0;
        if (!inP || !inQ) {
            distance[x] = inP == inQ ? 0.0f : kApart;
            continue;
        }
        float sumD = 0;
        for (int k = 0; k < Channels; ++k) {
            const float diff = m_value[k][p] - m_value[k][q];
            const float vp = m_variance[k][p], vq = m_variance[k][q];
            sumD += (diff * diff - kNoiseCancel * (vp + std::min(vp, vq))) / (1e-30f + scale2 * (vp + vq));
        }
        // Bounded so that the running sums keep their precision.
        distance[x] = std::clamp(sumD / Channels, -kApart, kApart);
    }
}

// The weight each pixel of band row r gives its neighbour; false when all are 0.
template <typename Similar>
bool GuidedDenoiser::neighbourWeights(const RowSpan& span, size_t r, const Patch& patch, const Similar& similar,
                                      BandScratch& band) const {
    const int w = m_width, f = patch.radius;
    const float patchArea = float((2 * f + 1) * (2 * f + 1));
    bool any = false;
    for (int i = 0; i < span.count; ++i) {
        const size_t p = span.p0 + size_t(i), q = span.q0 + size_t(i), x = size_t(span.from + i);
        band.weights[i] = 0;
        const float lend = m_guides[q].weight;
        if (m_guides[p].weight == 0 || lend == 0) continue;
        const float feature = similar(m_guides[p], m_guides[q]);
        if (feature <= 0) continue;
        float distance = 0;
        for (int j = 0; j <= 2 * f; ++j) distance += band.rowSums[(r + size_t(j)) * w + x];
        // A difference in the centre pixels alone is diluted over the patch; it still counts in
        // part, so a one-pixel feature is not averaged away.
        const float centre = kCentreShare * band.distance[(r + size_t(f)) * w + x];
        band.weights[i] = lend * feature * fastExp(-std::max({distance / patchArea, centre, 0.0f}));
        any = true;
    }
    return any;
}

// z for each neighbour of the row: its offset, then the differences of the guide features.
template <int Features>
void GuidedDenoiser::neighbourOffsets(const RowSpan& span, int dx, int dy, BandScratch& band) const {
    const size_t w = size_t(m_width);
    std::fill_n(&band.z[0], span.count, float(dx));
    std::fill_n(&band.z[w], span.count, float(dy));
    for (int i = 0; i < Features; ++i) {
        const float* feature = m_feature[i].data();
        float* zi = &band.z[size_t(2 + i) * w];
        for (int j = 0; j < span.count; ++j) zi[j] = feature[span.q0 + size_t(j)] - feature[span.p0 + size_t(j)];
    }
}

// Adds the row's weighted neighbours to the moments of band row r.
template <int Channels, int Features>
void GuidedDenoiser::addMoments(const RowSpan& span, size_t r, BandScratch& band) const {
    constexpr int N = 2 + Features;
    using Fit = Moments<N>;
    const size_t w = size_t(m_width);
    const int count = span.count;
    const float* weights = band.weights.data();
    auto zOf = [&](int i) { return &band.z[size_t(i) * w]; };
    float* row = &band.sums[r * w + size_t(span.from)];
    auto sum = [&](int index) { return row + size_t(index) * band.pixels; };
    accumulate(sum(0), weights, count);
    for (int i = 0, pair = 0; i < N; ++i) {
        float* wzi = &band.wz[size_t(i) * w];
        multiply(wzi, weights, zOf(i), count);
        accumulate(sum(1 + i), wzi, count);
        for (int j = i; j < N; ++j, ++pair) accumulate(sum(1 + N + pair), wzi, zOf(j), count);
    }
    float* wv = band.wv.data();
    for (int k = 0; k < Channels; ++k) {
        multiply(wv, weights, m_value[k].data() + span.q0, count);
        const int base = Fit::kShared + k * (N + 1);
        accumulate(sum(base), wv, count);
        for (int i = 0; i < N; ++i) accumulate(sum(base + 1 + i), wv, zOf(i), count);
    }
}

// Each pixel of the band takes the value at its centre of the fit through its sums.
template <int Channels, int Features>
void GuidedDenoiser::fitBand(const BandScratch& band) {
    constexpr int N = 2 + Features;
    using Fit = Moments<N>;
    float damping[N];
    for (int i = 0; i < N; ++i) damping[i] = i < 2 ? kSlopeDamping : kFeatureDamping;
    const size_t n = band.pixels, first = size_t(band.y0) * m_width;
    for (size_t b = 0; b < n; ++b) {
        const Fit fit(&band.sums[b], n, damping);
        for (int k = 0; k < Channels; ++k) {
            const float* v = &band.sums[b + size_t(Fit::kShared + k * (N + 1)) * n];
            float vz[N];
            for (int i = 0; i < N; ++i) vz[i] = v[size_t(1 + i) * n];
            m_out[k][first + b] = fit.atCentre(v[0], vz);
        }
    }
}

void GuidedDenoiser::run(float* color, const float* albedo, const float* normal) {
    const float inputScale = prepare(color, albedo, normal);
    // Without any guides (a picture of the sky alone) every pixel takes part.
    const bool anyGuides = std::any_of(m_guides.begin(), m_guides.end(), [](const Guide& g) { return !g.sky; });
    if (!anyGuides)
        for (Guide& g : m_guides) g.weight = 1;
    // How alike two pixels' surfaces are, with the normal and albedo guides widened by `looseness`.
    const auto alike = [](const Guide& p, const Guide& q, float looseness) {
        if (p.hasNormal != q.hasNormal) return 0.0f;
        const float cosine = p.hasNormal ? dot3(p.normal, q.normal) : 1.0f;
        if (cosine <= 0) return 0.0f;
        float da = 0;
        for (int k = 0; k < 3; ++k) da += (p.albedo[k] - q.albedo[k]) * (p.albedo[k] - q.albedo[k]);
        const float dv = p.visibility - q.visibility;
        return fastExp(-((1 - cosine) * (1 / kNormalSpread) + da * (1 / (kAlbedoSigma * kAlbedoSigma))) / looseness -
                       dv * dv * (1 / (kVisibilitySigma * kVisibilitySigma)));
    };
    const auto sameSurface = [&](const Guide& p, const Guide& q) { return alike(p, q, 1.0f); };
    suppressFireflies();
    const float scale = normalise(3);
    smoothVariance(3, sameSurface);
    // Mixed pixels compare looser: the fit along the features takes up their differences.
    const auto sameSurfaceFit = [&](const Guide& p, const Guide& q) {
        return alike(p, q, std::min(p.coverage, q.coverage) < kMixedCoverage ? kMixedLoosening : 1.0f);
    };
    filter<3, kFeatures>(kColourPatch, sameSurfaceFit);
    forEachRow(m_height, [&](int y) {
        for (int x = 0; x < m_width; ++x) {
            const size_t i = size_t(y) * m_width + x;
            const Guide& g = m_guides[i];
            for (int k = 0; k < 3; ++k) {
                float& c = color[i * 4 + k];
                if (g.weight == 0) {
                    c = finiteOr(c, 0);
                } else {
                    constexpr float kLargest = std::numeric_limits<float>::max();
                    c = std::clamp(m_out[k][i] * scale * demodulator(g, k) * inputScale, -kLargest, kLargest);
                }
            }
        }
    });
}

void GuidedDenoiser::runShadow(float* shadow, const float* shade, uint32_t samples) {
    const float n = float(std::max<uint32_t>(samples, 1));
    forEachRow(m_height, [&](int y) {
        for (int x = 0; x < m_width; ++x) {
            const size_t i = size_t(y) * m_width + x;
            Guide& g = m_guides[i];
            // The occlusion where the catcher is seen, trusted in proportion to how much of the
            // pixel it covers; products and the sky take no part.
            const float share = std::clamp(finiteOr(shade[i * 4 + 2], 0), 0.0f, 1.0f);
            const float opacity = std::clamp(finiteOr(shadow[i * 4], 0), 0.0f, 1.0f);
            const float meanSquare = std::max(finiteOr(shade[i * 4 + 3], 0), 0.0f);
            g = {};
            g.weight = share;
            m_value[0][i] = share > 0 ? std::min(opacity / share, 1.0f) : 0.0f;
            m_variance[0][i] = share > 0 ? std::sqrt(std::max(meanSquare - opacity * opacity, 0.0f) / n) / share : 0;
        }
    });
    normalise(1);
    const auto catcher = [](const Guide& p, const Guide& q) { return p.weight > 0 && q.weight > 0 ? 1.0f : 0.0f; };
    smoothVariance(1, catcher);
    filter<1, 0>(kShadowPatch, catcher);
    forEachRow(m_height, [&](int y) {
        for (int x = 0; x < m_width; ++x) {
            const size_t i = size_t(y) * m_width + x;
            const float share = m_guides[i].weight;
            if (share == 0) continue;
            const float opacity = std::clamp(m_out[0][i] * share, 0.0f, 1.0f);
            shadow[i * 4] = shadow[i * 4 + 2] = opacity;
        }
    });
}

} // namespace kestrava
