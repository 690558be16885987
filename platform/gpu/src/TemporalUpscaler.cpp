#include "kestrava/gpu/TemporalUpscaler.h"

#include "kestrava/gpu/ComputeEncoder.h"
#include "kestrava/gpu/Error.h"
#include "kestrava/gpu/Kernel.h"
#include "kestrava/gpu/Library.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

namespace kestrava::gpu {
namespace {

// Every texture of a frame (as textures or as texel views) must match the descriptor;
// `describe` gives a texture's width, height and format.
template <class Frame, class Describe>
void checkFrameTextures(const Frame& f, const TemporalUpscalerDescriptor& d, Describe describe) {
    const auto check = [&](const auto& t, int w, int h, PixelFormat format, const char* name) {
        const auto matches = [&] {
            const auto [tw, th, tf] = describe(t);
            return int(tw) == w && int(th) == h && tf == format;
        };
        if (!t || !matches())
            throw Error(std::string("temporal upscaler: the ") + name + " texture does not match the descriptor");
    };
    check(f.color, d.inputWidth, d.inputHeight, d.colorFormat, "colour");
    check(f.depth, d.inputWidth, d.inputHeight, d.depthFormat, "depth");
    check(f.motion, d.inputWidth, d.inputHeight, d.motionFormat, "motion");
    check(f.diffuseAlbedo, d.inputWidth, d.inputHeight, d.diffuseAlbedoFormat, "diffuse albedo");
    check(f.specularAlbedo, d.inputWidth, d.inputHeight, d.specularAlbedoFormat, "specular albedo");
    check(f.normal, d.inputWidth, d.inputHeight, d.normalFormat, "normal");
    check(f.roughness, d.inputWidth, d.inputHeight, d.roughnessFormat, "roughness");
    check(f.output, d.outputWidth, d.outputHeight, d.outputFormat, "output");
}

constexpr float kAlphaMin = 0.04f;  // weight of a new frame in an old history: ~25 frames
constexpr float kMaxHistory = 64;   // history lengths stop counting here
constexpr float kSpatialFrames = 8; // frames over which the spatial filter fades out
constexpr float kSpatialFloor = 0.5f;
constexpr int kFilterPasses = 3;             // à-trous passes: taps up to 7 pixels away
constexpr float kDepthTolerance = 0.06f;     // relative depth change a surface may show between frames
constexpr float kNormalTolerance = 0.85f;    // cosine below which a history texel is another surface
constexpr float kClipGamma = 1.5f;           // standard deviations the colour box reaches out
constexpr float kAlbedoFloor = 0.02f;        // darker channels are not divided by
constexpr float kReconstructionSigma = 0.5f; // input pixels

float3 toYCoCg(float3 c) {
    return {0.25f * c.x + 0.5f * c.y + 0.25f * c.z, 0.5f * c.x - 0.5f * c.z, -0.25f * c.x + 0.5f * c.y - 0.25f * c.z};
}

float3 fromYCoCg(float3 c) {
    const float t = c.x - c.z;
    return {t + c.y, c.x + c.z, t - c.y};
}

float3 demodulationAlbedo(float3 a) {
    return {a.x >= kAlbedoFloor ? a.x : 1.0f, a.y >= kAlbedoFloor ? a.y : 1.0f, a.z >= kAlbedoFloor ? a.z : 1.0f};
}

// Non-finite and negative radiance would poison the history for good.
float sanitise(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 65504.0f) : 0.0f; }

float3 unitOrZero(float3 n) {
    const float l = length(n);
    return l > 1e-6f && std::isfinite(l) ? n / l : float3(0);
}

bool sameNormal(float3 a, float3 b) {
    const bool aZero = a.x == 0 && a.y == 0 && a.z == 0, bZero = b.x == 0 && b.y == 0 && b.z == 0;
    return aZero || bZero ? aZero == bZero : dot(a, b) >= kNormalTolerance;
}

bool sameDepth(float a, float b) { return std::fabs(a - b) <= kDepthTolerance * std::max(std::min(a, b), 1e-4f); }

template <typename Body>
void forEachRow(int rows, Body&& body) {
    tbb::parallel_for(tbb::blocked_range<int>(0, rows, 4), [&](const tbb::blocked_range<int>& r) {
        for (int y = r.begin(); y < r.end(); ++y) body(y);
    });
}

// The three input samples along one axis that an output column or row is rebuilt from.
struct AxisTaps {
    int nearest = 0;
    float weight[3] = {};
};

struct HistoryTexel {
    float3 irradiance;
    float alpha = 0;
    float3 normal;
    float depth = 0;
    float count = 0;
};

} // namespace

struct TemporalUpscaler::State {
    TemporalUpscalerDescriptor descriptor;
    int inW = 0, inH = 0, outW = 0, outH = 0;
    // Input-size planes, rebuilt every frame.
    std::vector<float3> irradiance, albedo, normal, filtered, scratch, boxMin, boxMax;
    std::vector<float2> motion;
    std::vector<float> depth, alpha, alphaMin, alphaMax;
    std::vector<AxisTaps> columnTaps, rowTaps;
    // Output-size history, ping-ponged.
    std::array<std::vector<HistoryTexel>, 2> history;
    int current = 0;
    bool hasHistory = false;

    void process(const TemporalUpscalerFrame& f);
    void prepareInputs(const TemporalUpscalerFrame& f);
    void filterSpatially();
    void measureNeighbourhoods(float exposure);
    void resolve(const TemporalUpscalerFrame& f);
};

// The encoded pass: one thread that runs the whole frame; the state and frame travel in the
// constant bytes, the textures in slots 0 to 8.
namespace {

struct PassConstants {
    TemporalUpscaler::State* state;
    float2 jitterOffset, motionVectorScale;
    float4x4 worldToView, viewToClip;
    uint32_t depthReversed, reset;
};

void temporalUpscale(const KernelArgs& args, const ThreadGroup&) {
    const auto& c = args.constants<PassConstants>();
    TemporalUpscalerFrame f;
    f.color = args.texture(0), f.depth = args.texture(1), f.motion = args.texture(2);
    f.diffuseAlbedo = args.texture(3), f.specularAlbedo = args.texture(4), f.normal = args.texture(5);
    f.roughness = args.texture(6), f.output = args.texture(7), f.exposure = args.texture(8);
    f.jitterOffset = c.jitterOffset, f.motionVectorScale = c.motionVectorScale;
    f.depthReversed = c.depthReversed != 0, f.reset = c.reset != 0;
    f.worldToView = c.worldToView, f.viewToClip = c.viewToClip;
    c.state->process(f);
}

} // namespace

TemporalUpscaler::TemporalUpscaler(const Device& device, const TemporalUpscalerDescriptor& d)
    : m_state(std::make_shared<State>()) {
    if (d.inputWidth <= 0 || d.inputHeight <= 0 || d.outputWidth <= 0 || d.outputHeight <= 0)
        throw Error("temporal upscaler: empty input or output size");
    // Sizes come from rounding output ÷ scale, so allow the rounding's pixel.
    const auto inRange = [](int in, int out) { return in <= out && float(in) * maxContentScale + 1.0f >= float(out); };
    if (!inRange(d.inputWidth, d.outputWidth) || !inRange(d.inputHeight, d.outputHeight))
        throw Error("temporal upscaler: output " + std::to_string(d.outputWidth) + "x" +
                    std::to_string(d.outputHeight) + " is not 1 to 3 times the input " + std::to_string(d.inputWidth) +
                    "x" + std::to_string(d.inputHeight));
    if (d.autoExposureEnabled) throw Error("temporal upscaler: automatic exposure is not supported");
    for (PixelFormat f : {d.colorFormat, d.depthFormat, d.motionFormat, d.diffuseAlbedoFormat, d.specularAlbedoFormat,
                          d.normalFormat, d.roughnessFormat, d.outputFormat})
        if (f == PixelFormat::Invalid) throw Error("temporal upscaler: invalid texture format");

    State& s = *m_state;
    s.descriptor = d;
    s.inW = d.inputWidth, s.inH = d.inputHeight, s.outW = d.outputWidth, s.outH = d.outputHeight;
    const size_t in = size_t(s.inW) * s.inH, out = size_t(s.outW) * s.outH;
    for (auto* plane : {&s.irradiance, &s.albedo, &s.normal, &s.filtered, &s.scratch, &s.boxMin, &s.boxMax})
        plane->resize(in);
    s.motion.resize(in);
    s.depth.resize(in);
    for (auto* plane : {&s.alpha, &s.alphaMin, &s.alphaMax}) plane->resize(in);
    s.columnTaps.resize(size_t(s.outW));
    s.rowTaps.resize(size_t(s.outH));
    for (auto& h : s.history) h.resize(out);
    m_pipeline = device.makeComputePipeline(Function("temporalUpscale", &temporalUpscale));
}

TemporalUpscaler::~TemporalUpscaler() = default;

const TemporalUpscalerDescriptor& TemporalUpscaler::descriptor() const { return m_state->descriptor; }

void TemporalUpscaler::process(const TemporalUpscalerFrame& f) const { m_state->process(f); }

void TemporalUpscaler::encode(const CommandBuffer& commandBuffer, const TemporalUpscalerInputs& in) const {
    const TemporalUpscalerDescriptor& d = m_state->descriptor;
    checkFrameTextures(in, d, [](const Texture& t) { return std::tuple(t.width(), t.height(), t.format()); });

    ComputeEncoder encoder = commandBuffer.makeComputeEncoder();
    if (!encoder) throw Error("temporal upscaler: no compute encoder");
    encoder.setComputePipeline(m_pipeline);
    const PassConstants constants{m_state.get(),     in.jitterOffset, in.motionVectorScale,
                                  in.worldToView,    in.viewToClip,   in.depthReversed ? 1u : 0u,
                                  in.reset ? 1u : 0u};
    encoder.setBytes(&constants, sizeof constants, 0);
    const Texture* textures[] = {&in.color,  &in.depth,     &in.motion, &in.diffuseAlbedo, &in.specularAlbedo,
                                 &in.normal, &in.roughness, &in.output, &in.exposure};
    for (uint32_t i = 0; i < 9; ++i)
        if (*textures[i]) encoder.setTexture(*textures[i], i);
    encoder.dispatchThreads(1, 1);
    encoder.endEncoding();
    // The pass holds a plain pointer to the history; keep it alive until the pass has run.
    commandBuffer.addCompletedHandler([keep = m_state](const CommandBuffer&) {});
}

void TemporalUpscaler::State::process(const TemporalUpscalerFrame& f) {
    State& s = *this;
    const TemporalUpscalerDescriptor& d = s.descriptor;
    checkFrameTextures(f, d, [](const TextureRef& t) { return std::tuple(t.width, t.height, t.format); });

    float exposure = f.exposure ? f.exposure.read(0, 0).x : 1.0f;
    if (!(exposure > 0) || !std::isfinite(exposure)) exposure = 1;
    if (f.reset) s.hasHistory = false;

    s.prepareInputs(f);
    s.filterSpatially();
    s.measureNeighbourhoods(exposure);
    s.resolve(f);
    s.current ^= 1;
    s.hasHistory = true;
}

// Demodulate colour by albedo, linearise depth, normalise normals, scale motion to input pixels.
void TemporalUpscaler::State::prepareInputs(const TemporalUpscalerFrame& f) {
    const float4x4& P = f.viewToClip;
    forEachRow(inH, [&](int y) {
        for (int x = 0; x < inW; ++x) {
            const size_t i = size_t(y) * inW + x;
            const float4 c = f.color.read(x, y);
            const float3 a = demodulationAlbedo(f.diffuseAlbedo.read(x, y).xyz() + f.specularAlbedo.read(x, y).xyz());
            albedo[i] = a;
            irradiance[i] = {sanitise(c.x / a.x), sanitise(c.y / a.y), sanitise(c.z / a.z)};
            alpha[i] = std::isfinite(c.w) ? std::clamp(c.w, 0.0f, 1.0f) : 1.0f;
            // Clip depth back to view distance through the projection: z/w = (P22 z + P32) / (P23 z + P33).
            const float dz = f.depth.read(x, y).x;
            const float zView = (P[3][2] - dz * P[3][3]) / (dz * P[2][3] - P[2][2]);
            const float dist = std::fabs(zView);
            depth[i] = std::isfinite(dist) ? dist : 1e30f;
            normal[i] = unitOrZero(f.normal.read(x, y).xyz());
            const float4 m = f.motion.read(x, y);
            motion[i] = {std::isfinite(m.x) ? m.x * f.motionVectorScale.x : 0.0f,
                         std::isfinite(m.y) ? m.y * f.motionVectorScale.y : 0.0f};
        }
    });
}

// Edge-aware à-trous filter of the demodulated colour: three 3×3 passes with taps 1, 2 and 4
// pixels apart. Normals, depth and albedo keep it on one surface.
void TemporalUpscaler::State::filterSpatially() {
    static constexpr float kKernel[3] = {0.25f, 0.5f, 0.25f};
    const std::vector<float3>* source = &irradiance;
    std::vector<float3>* passes[kFilterPasses] = {&filtered, &scratch, &filtered};
    for (int pass = 0; pass < kFilterPasses; ++pass) {
        const int step = 1 << pass;
        const std::vector<float3>& src = *source;
        std::vector<float3>& dst = *passes[pass];
        forEachRow(inH, [&](int y) {
            for (int x = 0; x < inW; ++x) {
                const size_t i = size_t(y) * inW + x;
                const float3 n0 = normal[i], a0 = albedo[i];
                const float z0 = depth[i];
                const float tolerance = kDepthTolerance * float(step) * std::max(z0, 1e-4f);
                float3 sum(0);
                float weightSum = 0;
                for (int dy = -1; dy <= 1; ++dy) {
                    const int yy = y + dy * step;
                    if (yy < 0 || yy >= inH) continue;
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int xx = x + dx * step;
                        if (xx < 0 || xx >= inW) continue;
                        const size_t j = size_t(yy) * inW + xx;
                        if (!sameNormal(n0, normal[j])) continue;
                        const float relDepth = std::fabs(depth[j] - z0) / tolerance;
                        if (relDepth >= 1) continue;
                        const float3 da = albedo[j] - a0;
                        const float w = kKernel[dx + 1] * kKernel[dy + 1] * (1 - relDepth) / (1 + 50.0f * dot(da, da));
                        sum += src[j] * w;
                        weightSum += w;
                    }
                }
                dst[i] = weightSum > 0 ? sum / weightSum : src[i];
            }
        });
        source = &dst;
    }
}

// Mean ± spread of the filtered colour over each 3×3 neighbourhood, in YCoCg, and the range of
// its coverage.
void TemporalUpscaler::State::measureNeighbourhoods(float exposure) {
    forEachRow(inH, [&](int y) {
        for (int x = 0; x < inW; ++x) {
            float3 m1(0), m2(0);
            float aLo = 1, aHi = 0;
            int n = 0;
            for (int yy = std::max(y - 1, 0); yy <= std::min(y + 1, inH - 1); ++yy)
                for (int xx = std::max(x - 1, 0); xx <= std::min(x + 1, inW - 1); ++xx) {
                    const size_t j = size_t(yy) * inW + xx;
                    const float3 c = toYCoCg(filtered[j]);
                    m1 += c;
                    m2 += c * c;
                    aLo = std::min(aLo, alpha[j]);
                    aHi = std::max(aHi, alpha[j]);
                    ++n;
                }
            const float3 mean = m1 / float(n);
            const float3 var = max(m2 / float(n) - mean * mean, float3(0));
            // A floor on the spread keeps a converged history from chasing the noise of flat areas;
            // its absolute part is a step the exposed picture can barely show.
            const float floor = 0.02f * std::max(mean.x, 0.0f) + 0.002f / exposure;
            const float3 half{kClipGamma * std::sqrt(var.x) + floor, kClipGamma * std::sqrt(var.y) + floor,
                              kClipGamma * std::sqrt(var.z) + floor};
            const size_t i = size_t(y) * inW + x;
            boxMin[i] = mean - half;
            boxMax[i] = mean + half;
            alphaMin[i] = aLo;
            alphaMax[i] = aHi;
        }
    });
}

void TemporalUpscaler::State::resolve(const TemporalUpscalerFrame& f) {
    const std::vector<HistoryTexel>& previous = history[current];
    std::vector<HistoryTexel>& next = history[current ^ 1];
    const bool useHistory = hasHistory;
    const float sx = float(inW) / float(outW), sy = float(inH) / float(outH);
    // Where input pixel i's sample lies this frame: i + 0.5 + shift.
    const float2 shift{-f.jitterOffset.x, -f.jitterOffset.y};
    const float invTwoSigma2 = 1.0f / (2 * kReconstructionSigma * kReconstructionSigma);

    // The reconstruction weights are separable and depend only on the column (or row): work them
    // out once per frame. Taps outside the input get weight 0.
    const auto axisTaps = [&](int outSize, int inSize, float scale, float shiftAxis, std::vector<AxisTaps>& taps) {
        for (int o = 0; o < outSize; ++o) {
            const float p = (o + 0.5f) * scale;
            AxisTaps& t = taps[size_t(o)];
            t.nearest = std::clamp(int(std::lround(p - 0.5f - shiftAxis)), 0, inSize - 1);
            for (int k = 0; k < 3; ++k) {
                const int i = t.nearest + k - 1;
                const float d = i + 0.5f + shiftAxis - p;
                t.weight[k] = i >= 0 && i < inSize ? std::exp(-d * d * invTwoSigma2) : 0.0f;
            }
        }
    };
    axisTaps(outW, inW, sx, shift.x, columnTaps);
    axisTaps(outH, inH, sy, shift.y, rowTaps);

    forEachRow(outH, [&](int y) {
        const AxisTaps& row = rowTaps[size_t(y)];
        const int j0 = row.nearest;
        for (int x = 0; x < outW; ++x) {
            // Reconstruct this pixel from the jittered samples around it.
            const AxisTaps& column = columnTaps[size_t(x)];
            const int i0 = column.nearest;
            float3 raw(0), smooth(0), alb(0);
            float alphaSum = 0, weightSum = 0;
            for (int l = 0; l < 3; ++l) {
                if (row.weight[l] == 0) continue;
                const size_t rowStart = size_t(j0 + l - 1) * inW;
                for (int k = 0; k < 3; ++k) {
                    const float w = row.weight[l] * column.weight[k];
                    if (w == 0) continue;
                    const size_t t = rowStart + size_t(i0 + k - 1);
                    raw += irradiance[t] * w;
                    smooth += filtered[t] * w;
                    alb += albedo[t] * w;
                    alphaSum += alpha[t] * w;
                    weightSum += w;
                }
            }
            const float nearestWeight = row.weight[1] * column.weight[1];
            raw /= weightSum, smooth /= weightSum, alb /= weightSum;
            const float alphaNow = alphaSum / weightSum;
            const size_t c = size_t(j0) * inW + i0;
            const float z = depth[c];
            const float3 n = normal[c];

            // Reproject the history and keep only the taps that show a surface this pixel's samples
            // still see: at an edge the jittered samples alternate between the two sides, and both
            // must keep their history for the edge to converge.
            const auto seenNow = [&](const HistoryTexel& t) {
                if (sameDepth(t.depth, z) && sameNormal(t.normal, n)) return true;
                for (int l = 0; l < 3; ++l)
                    for (int k = 0; k < 3; ++k) {
                        if (row.weight[l] * column.weight[k] == 0) continue;
                        const size_t q = size_t(j0 + l - 1) * inW + size_t(i0 + k - 1);
                        if (sameDepth(t.depth, depth[q]) && sameNormal(t.normal, normal[q])) return true;
                    }
                return false;
            };
            HistoryTexel h;
            if (useHistory) {
                const float hx = x + 0.5f + motion[c].x / sx - 0.5f, hy = y + 0.5f + motion[c].y / sy - 0.5f;
                const float fx = std::floor(hx), fy = std::floor(hy);
                const float tx = hx - fx, ty = hy - fy;
                float taken = 0;
                for (int k = 0; k < 4; ++k) {
                    const int ix = int(fx) + (k & 1), iy = int(fy) + (k >> 1);
                    if (ix < 0 || iy < 0 || ix >= outW || iy >= outH) continue;
                    const HistoryTexel& t = previous[size_t(iy) * outW + ix];
                    if (t.count <= 0 || !seenNow(t)) continue;
                    const float w = (k & 1 ? tx : 1 - tx) * (k >> 1 ? ty : 1 - ty);
                    h.irradiance += t.irradiance * w;
                    h.alpha += t.alpha * w;
                    h.count += t.count * w;
                    taken += w;
                }
                if (taken > 0.01f) {
                    h.irradiance /= taken, h.alpha /= taken, h.count /= taken;
                } else {
                    h = HistoryTexel{};
                }
            }

            // Clip the history towards the neighbourhood's colour range, and its coverage to the
            // coverage the samples around show now: the part of an edge that an object's earlier
            // place left over a background matching this one's would otherwise stay as an outline
            // of where it was.
            if (h.count > 0) {
                h.alpha = std::clamp(h.alpha, alphaMin[c], alphaMax[c]);
                const float3 lo = boxMin[c], hi = boxMax[c];
                const float3 centre = (lo + hi) * 0.5f, extent = (hi - lo) * 0.5f;
                const float3 v = toYCoCg(h.irradiance) - centre;
                const float reach =
                    std::max({std::fabs(v.x) / extent.x, std::fabs(v.y) / extent.y, std::fabs(v.z) / extent.z});
                if (reach > 1) h.irradiance = max(fromYCoCg(centre + v / reach), float3(0));
            }

            // Young history leans on the spatial filter; older history averages raw samples.
            const float spatial = std::max(kSpatialFloor, 1 - h.count / kSpatialFrames);
            const float3 now = raw + (smooth - raw) * spatial;
            const float confidence = 0.25f + 0.75f * nearestWeight;
            const float blend =
                h.count > 0 ? std::min(1.0f, std::max(1 / (h.count + 1), kAlphaMin) * confidence) : 1.0f;
            HistoryTexel& out = next[size_t(y) * outW + x];
            out.irradiance = h.irradiance + (now - h.irradiance) * blend;
            out.alpha = h.alpha + (alphaNow - h.alpha) * blend;
            out.normal = n;
            out.depth = z;
            out.count = std::min(h.count + 1, kMaxHistory);
            f.output.write(float4(out.irradiance * alb, out.alpha), uint32_t(x), uint32_t(y));
        }
    });
}

} // namespace kestrava::gpu
