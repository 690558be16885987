// A copy of a renderer's scene for a final render: the parts edits write are copied, the rest is
// shared read-only, so the copy costs the edited buffers, a second acceleration structure and its
// own accumulation targets.
#include "renderer/Renderer.h"

#include "renderer/RenderError.h"

#include <cassert>
#include <cstring>
#include <new>

namespace kestrava {

namespace {

// Copies on the CPU, so both buffers must have contents the CPU can reach, and nothing may write
// the source meanwhile.
gpu::Buffer copyOf(const gpu::Device& device, const gpu::Buffer& buffer) {
    gpu::Buffer copy = device.makeBuffer(buffer.length());
    std::memcpy(copy.contents(), buffer.contents(), buffer.length());
    return copy;
}

} // namespace

std::unique_ptr<Renderer> Renderer::copy() const {
    // Edits run on this same thread, so none can change a buffer halfway through the copy.
    assert(m_owner.onOwnerThread());
    return std::unique_ptr<Renderer>(new Renderer(CopyOf{*this}));
}

// Work goes to a separate background queue, so cancelling or settling one renderer leaves the
// other's work alone. The sample count, the previous view and the owner are not taken from the
// source. The try block also covers the initializer list, where copying the CPU arrays can run out
// of memory.
Renderer::Renderer(CopyOf copy) try
    : m_device(copy.source.m_device),
      m_queue(m_device.makeCommandQueue(gpu::QueuePriority::background)),
      m_library(copy.source.m_library),
      m_ptPipe(copy.source.m_ptPipe),
      m_tmPipe(copy.source.m_tmPipe),
      m_rtPipe(copy.source.m_rtPipe),
      m_shadowPipe(copy.source.m_shadowPipe),
      m_liveShadowPipe(copy.source.m_liveShadowPipe),
      m_uvPipe(copy.source.m_uvPipe),
      m_uvBuf(copy.source.m_uvBuf),
      m_idxBuf(copy.source.m_idxBuf),
      m_primBuf(copy.source.m_primBuf),
      m_margBuf(copy.source.m_margBuf),
      m_guideBuf(copy.source.m_guideBuf),
      m_skyTexelBuf(copy.source.m_skyTexelBuf),
      m_objects(copy.source.m_objects),
      m_loadedBounds(copy.source.m_loadedBounds),
      m_cpuIndices(copy.source.m_cpuIndices),
      m_cpuPrims(copy.source.m_cpuPrims),
      m_originalMaterials(copy.source.m_originalMaterials),
      m_originalTexRefs(copy.source.m_originalTexRefs),
      m_materialNames(copy.source.m_materialNames),
      m_uv1Buf(copy.source.m_uv1Buf),
      m_colBuf(copy.source.m_colBuf),
      m_sheenBuf(copy.source.m_sheenBuf),
      m_textures(copy.source.m_textures),
      m_envTex(copy.source.m_envTex),
      m_envSum(copy.source.m_envSum),
      m_envSize(copy.source.m_envSize),
      m_sunTex(copy.source.m_sunTex),
      m_width(1),
      m_height(1),
      m_settings(copy.source.m_settings),
      m_camera(copy.source.m_camera),
      m_texTable(copy.source.m_texTable),
      m_envUpIrradiance(copy.source.m_envUpIrradiance),
      m_floorMaterial(copy.source.m_floorMaterial),
      m_builtInFloorMaterial(copy.source.m_builtInFloorMaterial),
      m_lightGroup(copy.source.m_lightGroup) {
    // What the live edits write, as it is now.
    m_posBuf = copyOf(m_device, copy.source.m_posBuf);
    // setTransform rewrites normals and tangents together with the positions, so all three must be
    // copied for the vertices to agree.
    m_nrmBuf = copyOf(m_device, copy.source.m_nrmBuf);
    m_tanBuf = copyOf(m_device, copy.source.m_tanBuf);
    m_matBuf = copyOf(m_device, copy.source.m_matBuf);
    // setMaterial writes a material's record and its texture references as a pair, hence both
    // buffers are copied.
    m_refBuf = copyOf(m_device, copy.source.m_refBuf);
    m_lightBuf = copyOf(m_device, copy.source.m_lightBuf);
    // The size is still 1 × 1, so these five targets take 16 bytes of texels each; resize replaces
    // them with ones of the wanted size.
    m_accum = makeTarget();
    m_accumAlbedo = makeTarget();
    m_accumNormal = makeTarget();
    m_shadowRaw = makeTarget();
    m_accumShade = makeTarget();
    // The source's structure cannot be shared, because setTransform refits it in place when an
    // object moves.
    buildAccel(false);
} catch (const std::bad_alloc&) {
    throw RenderError("the computer ran out of memory while copying the scene");
}

} // namespace kestrava
