// The live view's real-time mode: one jittered sample per pixel at a reduced size, denoised and
// upscaled to the view's size by the temporal upscaler against the history of earlier frames.
// The session owns the upscaler and every texture it reads or writes, allocated once. Over a
// backdrop other than the sky the floor is a shadow catcher, not part of the picture: its light
// then goes through a temporal denoiser of its own at the input size, made the first time it is
// asked for, guided by the same surfaces, and becomes the shadow image the tonemap lays under the
// picture.
#pragma once

#include "kestrava/Math.h"
#include "kestrava/gpu/CommandBuffer.h"
#include "kestrava/gpu/Device.h"
#include "kestrava/gpu/Texture.h"

#include <memory>
#include <utility>

namespace kestrava {

namespace gpu {
class TemporalUpscaler;
}

// Input size for an output size: output ÷ content scale, rounded half away from zero, where the
// content scale is 1 / `scale` clamped to [minScale, maxScale].
std::pair<int, int> realtimeInputSize(int outputWidth, int outputHeight, float scale, float minScale, float maxScale);

// Halton (2, 3) jitter of frame `frameIndex` (1 for the first frame), each component in [−0.5, 0.5).
float2 realtimeJitter(int frameIndex);

class RealtimeSession {
public:
    // Throws DenoiseError when the upscaler or a texture cannot be made.
    RealtimeSession(const gpu::Device& device, int outputWidth, int outputHeight, float scale);
    ~RealtimeSession();
    RealtimeSession(const RealtimeSession&) = delete;
    RealtimeSession& operator=(const RealtimeSession&) = delete;

    // Advances the frame counter and returns the new frame's jitter.
    float2 nextJitter();

    // Makes the catcher's upscaler and textures unless they are there: true once they are, false
    // when they cannot be made.
    bool makeShadow();
    bool hasShadow() const { return m_shadowScaler != nullptr; }

    // Encodes the upscaler for the frame whose inputs were just written, and with `shadow` (which
    // needs hasShadow) the catcher's too. The first encode, and the first after needsReset is set
    // again, starts without history; the catcher's also after a frame without it.
    void encode(const gpu::CommandBuffer& commandBuffer, float2 jitter, const float4x4& worldToView,
                const float4x4& viewToClip, bool shadow = false);

    const gpu::Texture& color() const { return m_color; }
    const gpu::Texture& depth() const { return m_depth; }
    const gpu::Texture& motion() const { return m_motion; }
    const gpu::Texture& diffuse() const { return m_diffuse; }
    const gpu::Texture& specular() const { return m_specular; }
    const gpu::Texture& normal() const { return m_normal; }
    const gpu::Texture& roughness() const { return m_roughness; }
    const gpu::Texture& output() const { return m_output; }
    // With hasShadow: the catcher's light at the input size as traced and as denoised (as
    // Renderer::accumShade holds it), and the shadow image made from it at the output size (as
    // Renderer::shadowRaw holds it).
    const gpu::Texture& shade() const { return m_shade; }
    const gpu::Texture& shadeOutput() const { return m_shadeOutput; }
    const gpu::Texture& shadow() const { return m_shadow; }
    const gpu::Texture& exposure() const { return m_exposure; }
    int inputWidth() const { return m_inputWidth; }
    int inputHeight() const { return m_inputHeight; }
    int frameIndex() const { return m_frameIndex; }
    bool needsReset() const { return m_needsReset; }
    void setNeedsReset(bool reset) { m_needsReset = reset; }
    float jitterSign() const { return m_jitterSign; }
    void setJitterSign(float sign) { m_jitterSign = sign; }

private:
    gpu::Device m_device;
    std::unique_ptr<gpu::TemporalUpscaler> m_scaler, m_shadowScaler;
    gpu::Texture m_color, m_depth, m_motion, m_diffuse, m_specular, m_normal, m_roughness, m_output, m_exposure;
    gpu::Texture m_shade, m_shadeOutput, m_shadow;
    int m_inputWidth = 0, m_inputHeight = 0;
    int m_frameIndex = 0;
    bool m_needsReset = true;
    bool m_shadowFollows = false; // the catcher's upscaler ran in the last frame: its history is current
    float m_jitterSign = 1;
};

} // namespace kestrava
