/*
 * Turns frames rendered at a reduced input size into a denoised picture at the output size,
 * through a gpu::TemporalUpscaler that builds on earlier frames. The constructor fixes both sizes
 * and makes the scaler with its input, guide and output textures. For each frame the caller takes
 * an offset from nextJitter and hands it to encode with that frame's matrices. makeShadow adds a
 * second scaler on demand, which reads the same guides and is encoded right after the first.
 */
#include "renderer/RealtimeSession.h"

#include "kestrava/gpu/Error.h"
#include "kestrava/gpu/TemporalUpscaler.h"
#include "renderer/Denoiser.h"

#include <algorithm>
#include <cmath>

namespace kestrava {
namespace {

// Mirrors the digits of n in the given base behind the point: 6 is 110 in base 2, so it gives
// 0.011, or 0.375. The result lies in [0, 1), and n of 0 gives 0.
float radicalInverse(int n, int base) {
    float r = 0, weight = 1.0f / float(base);
    for (; n > 0; n /= base, weight /= float(base)) r += weight * float(n % base);
    return r;
}

} // namespace

std::pair<int, int> realtimeInputSize(int outputWidth, int outputHeight, float scale, float minScale, float maxScale) {
    // The scaler counts output pixels per input pixel, the inverse of scale. If the limits allow
    // 2, a scale of 0.5 turns 1920 × 1080 into 960 × 540; a scale of 0 divides to infinity and
    // ends at maxScale.
    const float contentScale = std::fmin(std::fmax(1.0f / scale, minScale), maxScale); // NaN scale: minScale
    return {int(std::lround(float(outputWidth) / contentScale)), int(std::lround(float(outputHeight) / contentScale))};
}

float2 realtimeJitter(int frameIndex) {
    // The offsets repeat every 32 frames. Counting from 1 skips the sequence's zero, which would
    // put a sample on the pixel's corner; frame 0 gives (0, -0.167).
    const int n = frameIndex % 32 + 1;
    return {radicalInverse(n, 2) - 0.5f, radicalInverse(n, 3) - 0.5f};
}

namespace {

gpu::TemporalUpscalerDescriptor descriptor(int inputWidth, int inputHeight, int outputWidth, int outputHeight) {
    using gpu::PixelFormat;
    gpu::TemporalUpscalerDescriptor d;
    // These formats must match the textures the constructor and makeShadow create, since encode
    // binds those to scalers built from this descriptor.
    d.colorFormat = d.diffuseAlbedoFormat = d.specularAlbedoFormat = d.normalFormat = d.outputFormat =
        PixelFormat::RGBA16Float;
    d.depthFormat = PixelFormat::R32Float;
    d.motionFormat = PixelFormat::RG16Float;
    d.roughnessFormat = PixelFormat::R16Float;
    d.inputWidth = inputWidth, d.inputHeight = inputHeight;
    d.outputWidth = outputWidth, d.outputHeight = outputHeight;
    // Exposure comes from the session's own 1 × 1 texture instead.
    d.autoExposureEnabled = false;
    return d;
}

} // namespace

RealtimeSession::RealtimeSession(const gpu::Device& device, int outputWidth, int outputHeight, float scale)
    : m_device(device) {
    using gpu::PixelFormat;
    const float minScale = gpu::TemporalUpscaler::minContentScale, maxScale = gpu::TemporalUpscaler::maxContentScale;
    // Set before anything else is made, as the scaler and the textures are all sized by it.
    std::tie(m_inputWidth, m_inputHeight) = realtimeInputSize(outputWidth, outputHeight, scale, minScale, maxScale);
    try {
        m_scaler = std::make_unique<gpu::TemporalUpscaler>(
            device, descriptor(m_inputWidth, m_inputHeight, outputWidth, outputHeight));
    } catch (const gpu::Error&) {
        throw DenoiseError("MetalFX: could not create the denoised scaler");
    }
    try {
        const auto make = [&](PixelFormat format, int w, int h, gpu::StorageMode mode = gpu::StorageMode::Private) {
            return device.makeTexture({format, uint32_t(w), uint32_t(h), mode});
        };
        m_color = make(PixelFormat::RGBA16Float, m_inputWidth, m_inputHeight);
        m_depth = make(PixelFormat::R32Float, m_inputWidth, m_inputHeight);
        m_motion = make(PixelFormat::RG16Float, m_inputWidth, m_inputHeight);
        m_diffuse = make(PixelFormat::RGBA16Float, m_inputWidth, m_inputHeight);
        m_specular = make(PixelFormat::RGBA16Float, m_inputWidth, m_inputHeight);
        m_normal = make(PixelFormat::RGBA16Float, m_inputWidth, m_inputHeight);
        m_roughness = make(PixelFormat::R16Float, m_inputWidth, m_inputHeight);
        m_output = make(PixelFormat::RGBA16Float, outputWidth, outputHeight);
        // Shared storage lets the CPU write the single half-float value 1 below, so exposure
        // leaves the colours unscaled.
        m_exposure = make(PixelFormat::R16Float, 1, 1, gpu::StorageMode::Shared);
        const uint16_t one = gpu::floatToHalf(1.0f);
        m_exposure.replaceRegion({0, 0}, {1, 1}, &one, sizeof one);
    } catch (const gpu::Error& e) {
        throw DenoiseError(std::string("MetalFX: could not create the session's textures: ") + e.what());
    }
}

RealtimeSession::~RealtimeSession() = default;

bool RealtimeSession::makeShadow() {
    if (m_shadowScaler) return true;
    const int w = int(m_output.width()), h = int(m_output.height());
    try {
        const auto make = [&](int width, int height) {
            return m_device.makeTexture(
                {gpu::PixelFormat::RGBA16Float, uint32_t(width), uint32_t(height), gpu::StorageMode::Private});
        };
        // The shadow is soft: its light is denoised at the input size, where that costs a fraction
        // of the picture's upscale, and only the shadow image is made at the output size.
        m_shade = make(m_inputWidth, m_inputHeight);
        m_shadeOutput = make(m_inputWidth, m_inputHeight);
        m_shadow = make(w, h);
        // Made last, so that a non-null m_shadowScaler means the three textures exist too. Input
        // and output size are equal here: this scaler only denoises.
        m_shadowScaler = std::make_unique<gpu::TemporalUpscaler>(
            m_device, descriptor(m_inputWidth, m_inputHeight, m_inputWidth, m_inputHeight));
    } catch (const gpu::Error&) {
        // Dropping the textures leaves the session as it was, so the picture still works and a
        // later call can try again.
        m_shade = m_shadeOutput = m_shadow = gpu::Texture();
        return false;
    }
    m_shadowFollows = false;
    return true;
}

float2 RealtimeSession::nextJitter() {
    m_frameIndex += 1;
    return realtimeJitter(m_frameIndex);
}

void RealtimeSession::encode(const gpu::CommandBuffer& commandBuffer, float2 jitter, const float4x4& worldToView,
                             const float4x4& viewToClip, bool shadow) {
    gpu::TemporalUpscalerInputs in;
    in.color = m_color, in.depth = m_depth, in.motion = m_motion;
    in.diffuseAlbedo = m_diffuse, in.specularAlbedo = m_specular, in.normal = m_normal, in.roughness = m_roughness;
    in.output = m_output, in.exposure = m_exposure;
    // m_jitterSign converts the renderer's offset to the direction the scaler expects, on both
    // axes alike.
    in.jitterOffset = {m_jitterSign * jitter.x, m_jitterSign * jitter.y};
    in.motionVectorScale = {1, 1};
    in.depthReversed = false;
    in.worldToView = worldToView, in.viewToClip = viewToClip;
    in.reset = m_needsReset;
    m_scaler->encode(commandBuffer, in);
    // A shadow asked for before makeShadow has succeeded is left out without an error.
    shadow = shadow && m_shadowScaler;
    if (shadow) {
        // The catcher's light is a picture on the same surfaces: the same guides, motion and jitter.
        in.color = m_shade, in.output = m_shadeOutput;
        // After a frame without the shadow its history is out of date. With the shadow on, off and
        // on again, the third frame restarts this scaler alone while the picture keeps its
        // history.
        in.reset = m_needsReset || !m_shadowFollows;
        m_shadowScaler->encode(commandBuffer, in);
    }
    m_shadowFollows = shadow;
    m_needsReset = false;
}

} // namespace kestrava
