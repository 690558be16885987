// The device-side copy of one studio scene: merged products, floor, materials, textures, lights,
// sky and acceleration structure, the accumulation targets, and the passes that trace, extract
// the shadow and tonemap into them.
//
// One thread owns a renderer at a time: the thread that built it, until it hands it over. The
// owner releases it before it gives it to another thread, and that thread adopts it before its
// first use. Debug builds assert on every operation that writes, encodes or renders that it runs
// on the owning thread, and on every edit that no work committed to the queue still reads what
// the edit writes. The hand-overs:
// - a reload's renderer, and a final render's scene of an image's own, are built on the thread
//   pool, released there and adopted by the main thread, which sets them up;
// - the studio's renderer stays on the main thread: the edits, the live view's frames, picking,
//   snapshots and the copies for final renders happen there;
// - a final render's copy is released by the main thread and adopted by the job's thread, which
//   drops it at the end; a scene of an image's own goes to the job's thread for its image and
//   comes back when the job asks for the next scene or ends;
// - the queue's thread and the device's workers run the committed work (edits settle it first);
//   the live view's denoiser thread reads accumulation textures, not the renderer.
//
// The implementation is split by job: Renderer.cpp builds it (device, kernels, then the scene
// upload in RendererScene.cpp), RendererPasses.cpp and RendererRealtime.cpp encode the passes,
// RendererEdits.cpp and RendererPicking.cpp serve the live view, RendererOutput.cpp renders
// blocking and reads the pictures back.
#pragma once

#include "kestrava/Math.h"
#include "kestrava/core/ThreadOwner.h"
#include "kestrava/gpu/AccelerationStructure.h"
#include "kestrava/gpu/Buffer.h"
#include "kestrava/gpu/CommandBuffer.h"
#include "kestrava/gpu/CommandQueue.h"
#include "kestrava/gpu/ComputeEncoder.h"
#include "kestrava/gpu/ComputePipeline.h"
#include "kestrava/gpu/Device.h"
#include "kestrava/gpu/Library.h"
#include "kestrava/gpu/Texture.h"
#include "kestrava/records/Uniforms.h"
#include "modelreading/LoadedScene.h"
#include "renderer/LightGroup.h"
#include "renderer/OrbitCamera.h"
#include "renderer/RendererPicking.h"
#include "renderer/Settings.h"

#include <cassert>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kestrava {

class RealtimeSession;

// How much work a tracing pass puts into a pixel. Final pictures take every sample in every
// pixel and four light samples where the camera sees the shadow catcher, and follow every
// material sample the catcher takes. The live view lets a pixel whose mean has settled rest (on
// white the open floor settles within its first samples; the product and its shadow do not),
// gives the catcher one light sample, whose extra noise in the shadow its denoised picture
// smooths, and follows half of the catcher's material samples: the light the products send back
// onto the floor is a small part of its light, so following half of its paths adds about a
// hundredth to the raw shadow's noise and saves about a tenth of the samples' time. That picture
// comes in well under half the time.
struct TraceEffort {
    float restingNoise = 0; // see Uniforms::restingNoise
    uint32_t catcherLightSamples = 4;
    float catcherBounceShare = 1; // see Uniforms::catcherBounceShare
};
inline constexpr TraceEffort kPreviewEffort{0.02f, 1, 0.5f};

class Renderer {
public:
    static constexpr int maxLights = kestrava::maxLights;
    static constexpr int envTexIndex = slot::envTex;
    static constexpr int outTexIndex = 1;
    static constexpr int sunTexIndex = slot::sunTex;

    // One product's vertices in its own space, as loaded: never changed, so copies of a scene
    // share them.
    struct ModelStreams {
        std::vector<float> positions, normals, tangents;
    };
    // One product's slice of the merged scene.
    struct ObjectGeometry {
        uint32_t vertexStart = 0, vertexCount = 0;
        uint32_t primStart = 0, primCount = 0;
        std::shared_ptr<const ModelStreams> model;
        float3 localMin, localMax;
        float4x4 transform;
        uint32_t materialStart = 0, materialCount = 0;
        std::vector<GLBNodeInfo> nodes;
        std::vector<int> rootNodes;
    };

    // The kernel module installed beside the program (lib/kestrava-studio).
    static std::string defaultShaderSource();

    // `shaderSource` is the path of the kernel module. Blocks until the textures and the
    // acceleration structure are on the device. Throws RenderError, GLBError or file errors.
    Renderer(const Settings& settings, const std::string& shaderSource = defaultShaderSource());
    // A renderer owns its buffers: it moves, and copy() makes a deliberate copy of its scene.
    Renderer(Renderer&&) = default;
    Renderer& operator=(Renderer&&) = default;
    // Cancels the work still queued: the thread that drops a renderer waits only for the pass
    // running, as its queue ends with it.
    ~Renderer();

    // A renderer of its own with this one's scene as it is now, for a final render on another
    // thread: what edits write (vertices, materials, texture references, lights, objects,
    // settings, camera) is copied; textures, the sky and the buffers nothing writes are shared,
    // read-only. Its queue has background priority; its acceleration structure is built on that
    // queue, ahead of whatever is committed to it next, so the call returns without waiting for
    // it. Its accumulation targets are 1 × 1: the thread that renders resizes it to the picture's
    // size. Its samples start from the first seed, so copies of one scene render alike. Call it on
    // the thread that owns this renderer, which then owns the copy too until it hands it over.
    // Throws RenderError.
    std::unique_ptr<Renderer> copy() const;

    // Hand-overs: the owner lets go of the renderer, and the thread it is handed to takes it.
    void release() { m_owner.release(); }
    void adopt() { m_owner.adopt(); }

    // Passes (RendererPasses.cpp). The encode operations only record; the caller commits.
    void encodeTrace(const gpu::CommandBuffer& commandBuffer, uint32_t samples, TraceEffort effort = {});
    void encodeExtractShadow(const gpu::CommandBuffer& commandBuffer);
    void extractShadow();
    void encodeTonemap(const gpu::CommandBuffer& commandBuffer, const gpu::Texture* source, const gpu::Texture* shadow,
                       bool opaque, const gpu::Texture& target);
    // Restarts the accumulation. Work already committed to the queue would show the picture as it
    // was: it is cancelled (see CommandBuffer::cancel). The edits below do the same and also wait
    // until that work has stopped before they write the scene's buffers.
    void reset();

    // Output (RendererOutput.cpp). Blocking operations: each returns once its device work has
    // completed, and throws RenderError when that work failed.
    struct Timing {
        double wall = 0, gpu = 0; // seconds
    };
    Timing renderBlocking(uint32_t samples);
    // The same, calling `afterChunk` with the samples done so far each time a chunk completes
    // (the next chunk is already queued, so the device does not wait for the call). When it
    // returns false no further chunk is queued; the accumulation then holds spp() samples.
    // `watch` hears every few milliseconds while a chunk runs how many samples are done, the
    // running chunk's share included: once it answers false the chunks in flight are cancelled,
    // the device leaving each at its next tile, and the call returns with spp() counting only the
    // chunks that ran whole.
    Timing renderBlocking(uint32_t samples, const std::function<bool(uint32_t done)>& afterChunk,
                          const std::function<bool(double done)>& watch = {});
    std::vector<float> readFloats(const gpu::Texture& texture);
    std::vector<float> renderUVPass();
    std::vector<uint8_t> tonemappedBytes(const gpu::Texture* source, const gpu::Texture* shadow, bool opaque);
    void savePNG(const std::string& path, const gpu::Texture* source, const gpu::Texture* shadow, bool opaque);

    // Rays the kernel module has traced since the last reset, for benchmarks; none when the
    // module does not count them.
    std::optional<uint64_t> kernelRayCount() const;
    void resetKernelRayCount() const;

    // Recomputes the floor's shadow-catcher emission from the current sun and sky (only the light
    // group's share of them while a group is set).
    void updateFloorCatcher();

    // Keeps only one source's light from the next render on (none: every source); restarts the
    // accumulation.
    void setLightGroup(std::optional<LightGroup> group);
    const std::optional<LightGroup>& lightGroup() const { return m_lightGroup; }

    const gpu::Device& device() const { return m_device; }
    const gpu::CommandQueue& queue() const { return m_queue; }
    Settings& settings() {
        assert(m_owner.onOwnerThread());
        return m_settings;
    }
    const Settings& settings() const { return m_settings; }
    OrbitCamera& camera() {
        assert(m_owner.onOwnerThread());
        return m_camera;
    }
    const OrbitCamera& camera() const { return m_camera; }
    uint32_t spp() const { return m_spp; }
    uint32_t seed() const { return m_seed; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    const gpu::Texture& accum() const { return m_accum; }
    const gpu::Texture& accumAlbedo() const { return m_accumAlbedo; }
    const gpu::Texture& accumNormal() const { return m_accumNormal; }
    const gpu::Texture& shadowRaw() const { return m_shadowRaw; }
    const gpu::Texture& accumShade() const { return m_accumShade; }
    const std::vector<ObjectGeometry>& objects() const { return m_objects; }
    const std::vector<std::string>& materialNames() const { return m_materialNames; }
    const std::vector<GPUMaterial>& originalMaterials() const { return m_originalMaterials; }
    const std::vector<GPUTexRef>& originalTexRefs() const { return m_originalTexRefs; }
    const std::vector<gpu::Texture>& textures() const { return m_textures; }
    std::optional<int> builtInFloorMaterial() const { return m_builtInFloorMaterial; }

    // Live view (RendererEdits.cpp, RendererPicking.cpp, RendererRealtime.cpp): edits, picking,
    // real-time frames.
    void setTransform(int index, const float4x4& matrix);
    void rebuildAccel();
    void setMaterial(int index, const GPUMaterial& material, std::span<const GPUTexRef> refs);
    void setLights(std::span<const GPULight> lights);
    void setFloorLook(float3 color, float roughness);
    // Makes the built-in floor a shadow catcher (white and transparent backdrops) or a plain floor
    // again, in place.
    void setFloorCatcher(bool catcher);
    void resize(int width, int height);
    std::pair<float3, float3> worldBounds(int index) const; // index must name an object
    // A box around every surface but the built-in floor, where they stand now.
    std::pair<float3, float3> productBounds() const;
    struct TextureThumbnail {
        int width = 0, height = 0;
        std::vector<uint8_t> rgba; // rows from the top
    };
    std::optional<TextureThumbnail> textureImage(int index, float size = 96) const;
    std::optional<PickHit> pick(float3 origin, float3 direction) const;
    void encodeRealtime(const gpu::CommandBuffer& commandBuffer, RealtimeSession& session);

private:
    // Tests read what the program has no use for through tests/common/RendererTestAccess.h.
    friend struct RendererTestAccess;
    struct CopyOf {
        const Renderer& source;
    };
    explicit Renderer(CopyOf copy);
    Uniforms uniforms(uint32_t samples, std::optional<std::pair<int, int>> size, float2 jitter) const;
    void bindScene(gpu::ComputeEncoder& encoder, const Uniforms& uniforms) const;
    // A pass of `pipe` (an extractShadow kernel) from the catcher light `shade` into `shadow`.
    void encodeShadowPass(const gpu::CommandBuffer& commandBuffer, const gpu::ComputePipeline& pipe,
                          const gpu::Texture& shade, const gpu::Texture& shadow) const;
    // Scene upload (RendererScene.cpp).
    LoadedScene loadScene();
    void addFloor(LoadedScene& scene);
    void uploadGeometry(const LoadedScene& scene);
    void uploadTextures(const LoadedScene& scene);
    void uploadSky();
    // Builds the acceleration structure on the queue; `wait`: returns once it is built.
    void buildAccel(bool wait = true);
    gpu::Texture makeTarget() const;
    gpu::CommandBuffer commandBuffer() const;
    // Cancels the queue's work and waits for it to stop; the accumulation restarts.
    void settle();
    // Debug builds: an edit may write the scene's buffers (on the owner, settled).
    void checkWritable() const;

    gpu::Device m_device;
    gpu::CommandQueue m_queue;
    gpu::Library m_library;
    gpu::ComputePipeline m_ptPipe, m_tmPipe, m_rtPipe, m_shadowPipe, m_liveShadowPipe, m_uvPipe;
    gpu::AccelerationStructure m_accel;
    gpu::Buffer m_posBuf, m_nrmBuf, m_uvBuf, m_idxBuf, m_primBuf, m_matBuf;
    gpu::Buffer m_margBuf, m_guideBuf, m_skyTexelBuf;
    std::vector<ObjectGeometry> m_objects;
    std::pair<float3, float3> m_loadedBounds; // the scene's as loaded, before the floor
    std::vector<uint32_t> m_cpuIndices;
    std::vector<GPUPrim> m_cpuPrims;
    std::vector<GPUMaterial> m_originalMaterials;
    std::vector<GPUTexRef> m_originalTexRefs;
    std::vector<std::string> m_materialNames;
    gpu::Buffer m_uv1Buf, m_colBuf, m_tanBuf, m_refBuf, m_sheenBuf, m_lightBuf;
    std::vector<gpu::Texture> m_textures;
    gpu::Texture m_envTex;
    float m_envSum = 0;
    std::pair<int, int> m_envSize{0, 0};
    gpu::Texture m_accum, m_accumAlbedo, m_accumNormal, m_shadowRaw, m_accumShade;
    gpu::Texture m_sunTex;
    std::optional<float4x4> m_prevViewProj;
    int m_width = 0, m_height = 0;
    Settings m_settings;
    OrbitCamera m_camera;
    uint32_t m_spp = 0;
    uint32_t m_seed = 1;
    gpu::Buffer m_texTable;
    float3 m_envUpIrradiance{0, 0, 0};
    std::optional<int> m_floorMaterial;
    std::optional<int> m_builtInFloorMaterial;
    std::optional<LightGroup> m_lightGroup;
    ThreadOwner m_owner;
};

} // namespace kestrava
