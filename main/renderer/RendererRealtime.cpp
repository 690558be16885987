// One frame of the live view's real-time mode: a jittered sample per pixel at the session's
// reduced size, then the session's temporal upscale; over a backdrop other than the sky also the
// catcher's light, upscaled alike, and the shadow image made from it.
#include "renderer/Renderer.h"

#include "renderer/RealtimeSession.h"
#include "renderer/RenderError.h"

#include <cassert>

namespace kestrava {

void Renderer::encodeRealtime(const gpu::CommandBuffer& commandBuffer, RealtimeSession& session) {
    assert(m_owner.onOwnerThread());
    const float2 jitter = session.nextJitter();
    const int w = session.inputWidth(), h = session.inputHeight();
    const Uniforms u = uniforms(1, std::pair{w, h}, jitter);

    gpu::ComputeEncoder encoder = commandBuffer.makeComputeEncoder();
    if (!encoder) throw RenderError("could not make a compute encoder");
    encoder.setComputePipeline(m_rtPipe);
    bindScene(encoder, u);
    const gpu::Texture* inputs[] = {&session.color(),    &session.depth(),  &session.motion(),   &session.diffuse(),
                                    &session.specular(), &session.normal(), &session.roughness()};
    for (uint32_t i = 0; i < 7; ++i) encoder.setTexture(*inputs[i], i + 1);
    const bool shadow = u.background() != Background::sky && session.makeShadow();
    if (shadow) encoder.setTexture(session.shade(), slot::rtShade);
    encoder.dispatchThreads(uint32_t(w), uint32_t(h));
    encoder.endEncoding();

    session.encode(commandBuffer, jitter, m_camera.worldToView(), m_camera.viewToClip(float(w) / float(h), 0.01f, 100),
                   shadow);
    if (shadow) encodeShadowPass(commandBuffer, m_liveShadowPipe, session.shadeOutput(), session.shadow());

    // The next frame's motion vectors start from this frame's camera.
    m_prevViewProj = u.viewProj;
    m_seed += 1;
}

} // namespace kestrava
