// The per-pass uniforms, the scene bindings and the tracing, shadow and tonemapping passes.
#include "renderer/Renderer.h"

#include "RendererUniforms.h"
#include "renderer/RenderError.h"

#include <algorithm>
#include <cassert>
#include <limits>

namespace kestrava {

namespace {

// Throws when the command buffer gives no encoder, so the passes below use the result without
// testing it.
gpu::ComputeEncoder computeEncoder(const gpu::CommandBuffer& cb) {
    gpu::ComputeEncoder encoder = cb.makeComputeEncoder();
    if (!encoder) throw RenderError("could not make a compute encoder");
    return encoder;
}

} // namespace

// Gathers the renderer's current state into one set of uniforms; without a `size` the image is the
// full m_width by m_height, while the real-time pass gives its own smaller one. It reads m_spp and
// m_seed as they stand, so a pass must call it before advancing them.
Uniforms Renderer::uniforms(uint32_t samples, std::optional<std::pair<int, int>> size, float2 jitter) const {
    UniformInputs in;
    in.spp = m_spp;
    in.seed = m_seed;
    std::tie(in.width, in.height) = size.value_or(std::pair{m_width, m_height});
    in.envSum = m_envSum;
    std::tie(in.envWidth, in.envHeight) = m_envSize;
    in.prevViewProj = m_prevViewProj;
    in.lightGroup = m_lightGroup;
    in.products = productBounds();
    // True only when the built-in floor is the last of the original materials: with 5 materials
    // its index must be 4. Without such a floor it is false.
    in.floorLast = m_builtInFloorMaterial && size_t(*m_builtInFloorMaterial) + 1 == m_originalMaterials.size();
    return makeUniforms(m_settings, m_camera, in, samples, jitter);
}

void Renderer::bindScene(gpu::ComputeEncoder& encoder, const Uniforms& u) const {
    encoder.setBytes(&u, sizeof u, slot::uniforms);
    encoder.setAccelerationStructure(m_accel, slot::accel);
    // The table holds pointers, so listing the buffers copies no handles; each one is bound from
    // its start.
    const std::pair<const gpu::Buffer*, int> buffers[] = {
        {&m_posBuf, slot::positions},    {&m_nrmBuf, slot::normals},         {&m_uvBuf, slot::uv0},
        {&m_idxBuf, slot::indices},      {&m_primBuf, slot::prims},          {&m_matBuf, slot::materials},
        {&m_margBuf, slot::envMarginal}, {&m_uv1Buf, slot::uv1},
        {&m_colBuf, slot::colors},       {&m_tanBuf, slot::tangents},        {&m_refBuf, slot::texRefs},
        {&m_sheenBuf, slot::sheen},      {&m_texTable, slot::texTable},      {&m_lightBuf, slot::lights},
        {&m_guideBuf, slot::envGuide},   {&m_skyTexelBuf, slot::envTexels},
    };
    for (const auto& [buffer, index] : buffers) encoder.setBuffer(*buffer, 0, uint32_t(index));
    encoder.setTexture(m_envTex, slot::envTex);
    encoder.setTexture(m_sunTex, slot::sunTex);
    // The material textures are reached only through the table: keep them resident.
    if (!m_textures.empty()) encoder.useResources(m_textures, gpu::ResourceUsage::Read);
}

// Records one pass over the full image; the caller commits it. m_spp and m_seed advance at
// recording, not when the device finishes, which lets renderBlocking encode a second chunk while
// the first still runs. After a stop it therefore has to count m_spp again from the chunks that
// completed.
void Renderer::encodeTrace(const gpu::CommandBuffer& cb, uint32_t samples, TraceEffort effort) {
    assert(m_owner.onOwnerThread());
    Uniforms u = uniforms(samples, std::nullopt, {0, 0});
    u.effort.x = effort.restingNoise;
    u.effort.y = float(effort.catcherLightSamples);
    // A share of 0 or less means no reduction and becomes 1, as does anything above 1; 0.25 stays
    // 0.25.
    u.effort.w = effort.catcherBounceShare > 0 ? std::min(effort.catcherBounceShare, 1.0f) : 1.0f;
    gpu::ComputeEncoder encoder = computeEncoder(cb);
    encoder.setComputePipeline(m_ptPipe);
    bindScene(encoder, u);
    encoder.setTexture(m_accum, slot::accum);
    encoder.setTexture(m_accumAlbedo, slot::accumAlbedo);
    encoder.setTexture(m_accumNormal, slot::accumNormal);
    encoder.setTexture(m_accumShade, slot::accumShade);
    encoder.dispatchThreads(uint32_t(m_width), uint32_t(m_height));
    encoder.endEncoding();
    // A counter at its limit stays there: the kernels' running mean then simply stops moving.
    const uint32_t room = std::numeric_limits<uint32_t>::max() - m_spp;
    // The samples are compared with the room left because adding first would wrap: at 4294967290
    // the room is 5, so a pass of 8 adds only 5.
    m_spp += samples < room ? samples : room;
    // Advanced after the uniforms were taken, so this pass used the old seed and the next one gets
    // another.
    ++m_seed; // wraps
}

// Shared by the full-size extraction and the live view, which differ in pipeline and images. The
// grid comes from the shadow image rather than m_width and m_height, so it fits either size; the
// scene is not bound, as nothing is traced here.
void Renderer::encodeShadowPass(const gpu::CommandBuffer& cb, const gpu::ComputePipeline& pipe,
                                const gpu::Texture& shade, const gpu::Texture& shadow) const {
    const Uniforms u = uniforms(0, std::nullopt, {0, 0});
    gpu::ComputeEncoder encoder = computeEncoder(cb);
    encoder.setComputePipeline(pipe);
    encoder.setBytes(&u, sizeof u, slot::uniforms);
    encoder.setTexture(shadow, slot::shadowOut);
    encoder.setTexture(shade, slot::shadowShadeIn);
    encoder.dispatchThreads(shadow.width(), shadow.height());
    encoder.endEncoding();
}

void Renderer::encodeExtractShadow(const gpu::CommandBuffer& cb) {
    assert(m_owner.onOwnerThread());
    encodeShadowPass(cb, m_shadowPipe, m_accumShade, m_shadowRaw);
}

// The blocking form of encodeExtractShadow: once it returns, m_shadowRaw has been written, and a
// device error has become a RenderError.
void Renderer::extractShadow() {
    assert(m_owner.onOwnerThread());
    const gpu::CommandBuffer cb = commandBuffer();
    encodeExtractShadow(cb);
    cb.commit();
    cb.waitUntilCompleted();
    if (cb.status() == gpu::CommandBufferStatus::Error) throw RenderError("shadow extraction failed: " + cb.error());
}

// A null `source` stands for the accumulation, and a null `shadow` for m_shadowRaw, which is
// refreshed first when the background needs it. The grid follows `target`, whatever its size.
void Renderer::encodeTonemap(const gpu::CommandBuffer& cb, const gpu::Texture* source, const gpu::Texture* shadow,
                             bool opaque, const gpu::Texture& target) {
    assert(m_owner.onOwnerThread());
    Uniforms u = uniforms(0, std::nullopt, {0, 0});
    // This changes only the pass's own copy of the uniforms, before setBytes hands them over, so
    // the settings keep their background.
    if (opaque) u.misc.y = 0;
    // Only products over nothing or over a plain colour show the shadow the floor catches: over
    // the sky the tonemap reads none, and a live frame would extract it at full size for nothing.
    if (!shadow && u.background() != Background::sky) encodeExtractShadow(cb);
    // Opened only now because encodeExtractShadow opens and ends an encoder of its own on the same
    // command buffer, which also records the shadow's writing ahead of this pass.
    gpu::ComputeEncoder encoder = computeEncoder(cb);
    encoder.setComputePipeline(m_tmPipe);
    encoder.setBytes(&u, sizeof u, slot::uniforms);
    encoder.setTexture(source ? *source : m_accum, slot::tonemapSource);
    encoder.setTexture(target, slot::tonemapTarget);
    encoder.setTexture(shadow ? *shadow : m_shadowRaw, slot::tonemapShadow);
    encoder.dispatchThreads(target.width(), target.height());
    encoder.endEncoding();
}

} // namespace kestrava
