// Building a renderer: the device, the kernels, then the scene upload in the order the scene
// needs it (RendererScene.cpp holds the upload steps themselves).
#include "renderer/Renderer.h"

#include "kestrava/core/ResourceFolders.h"
#include "kestrava/gpu/Error.h"
#include "modelreading/LoadGLB.h"
#include "renderer/RenderError.h"

#include <cassert>
#include <cpuid.h>
#include <cstdio>
#include <new>

namespace kestrava {

namespace {

// x86-64-v3 feature by feature: clang before 16 knows neither the level's name nor F16C, MOVBE and
// LZCNT in __builtin_cpu_supports, so those three are read from CPUID (the builtin checks that the
// system saves the AVX registers).
bool supportsX86_64_v3() {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma") || !__builtin_cpu_supports("bmi") ||
        !__builtin_cpu_supports("bmi2"))
        return false;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & bit_F16C) || !(ecx & bit_MOVBE)) return false;
    return __get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) && (ecx & bit_LZCNT);
}

} // namespace

// The kernels beside the program, built for this processor's widest vector instructions.
std::string Renderer::defaultShaderSource() {
    const char* module = supportsX86_64_v3() ? "libkestrava_kernels_v3.so" : "libkestrava_kernels.so";
    return (resources::libraryFolder() / module).string();
}

Renderer::Renderer(const Settings& settings, const std::string& shaderSource) try : m_settings(settings) {
    if (m_settings.width <= 0 || m_settings.height <= 0)
        throw RenderError("the image size must be positive, not " + std::to_string(m_settings.width) + " × " +
                          std::to_string(m_settings.height));

    // Device and queue.
    m_device = gpu::Device::makeDefault();
    if (!m_device) throw RenderError("no Metal device");
    if (!m_device.supportsRaytracing()) throw RenderError(m_device.name() + " has no Metal ray tracing");
    m_queue = m_device.makeCommandQueue();

    // The kernel module and its six kernels.
    try {
        m_library = m_device.makeLibrary(shaderSource);
    } catch (const gpu::Error& e) {
        throw RenderError("could not load the path-tracing kernels from " + shaderSource + ": " + e.what());
    }
    const std::pair<const char*, gpu::ComputePipeline*> kernels[] = {
        {"pathtrace", &m_ptPipe},
        {"tonemap", &m_tmPipe},
        {"pathtraceRT", &m_rtPipe},
        {"extractShadow", &m_shadowPipe},
        {"extractLiveShadow", &m_liveShadowPipe},
        {"uvPass", &m_uvPipe},
    };
    for (const auto& [name, pipe] : kernels) {
        try {
            *pipe = m_device.makeComputePipeline(m_library.function(name));
        } catch (const gpu::Error& e) {
            throw RenderError(std::string("the path-tracing kernels lack ") + name + ": " + e.what());
        }
    }

    // Products and their warnings.
    checkCancelled(m_settings.cancelled.get());
    LoadedScene scene = loadScene();
    for (const std::string& w : scene.warnings) std::printf("PT warning: %s\n", w.c_str());
    if (!scene.variants.empty()) {
        std::string line = "PT variants: ";
        for (size_t i = 0; i < scene.variants.size(); ++i) line += (i ? ", " : "") + scene.variants[i];
        std::printf("%s\n", line.c_str());
    }
    std::fflush(stdout);

    // Camera, fitted before the floor joins the bounds.
    m_loadedBounds = {scene.boundsMin, scene.boundsMax};
    const auto [fitMin, fitMax] = m_settings.frameBounds.value_or(m_loadedBounds);
    m_camera = OrbitCamera::fitting(fitMin, fitMax);
    m_camera.distance *= m_settings.fitScale;

    // Floor.
    if (m_settings.floor) addFloor(scene);

    // Geometry, materials, sheen table and lights.
    uploadGeometry(scene);

    // Textures, then the table the kernels index with a reference's info.x.
    uploadTextures(scene);

    // The 1×1 sun texture the kernels expect bound.
    m_sunTex = m_device.makeTexture({gpu::PixelFormat::RG32Float, 1, 1, gpu::StorageMode::Shared});

    // Sky.
    checkCancelled(m_settings.cancelled.get());
    uploadSky();

    // Floor materials.
    if (m_builtInFloorMaterial && m_settings.floorCatcher) m_floorMaterial = m_builtInFloorMaterial;

    // Acceleration structure and the CPU copies.
    m_cpuIndices = std::move(scene.indices);
    m_cpuPrims = std::move(scene.prims);
    m_originalMaterials = std::move(scene.materials);
    m_originalTexRefs = std::move(scene.texRefs);
    m_materialNames = std::move(scene.materialNames);
    buildAccel();
    m_width = m_settings.width;
    m_height = m_settings.height;

    // Accumulation targets (never cleared: a pass with spp 0 starts afresh).
    m_accum = makeTarget();
    m_accumAlbedo = makeTarget();
    m_accumNormal = makeTarget();
    m_shadowRaw = makeTarget();
    m_accumShade = makeTarget();

    // The floor's catcher light, now that the sky and the floor are known.
    updateFloorCatcher();
    m_settings.cancelled.reset(); // built: nothing is left to stop
} catch (const std::bad_alloc&) {
    // What the budgets let through can still exceed what this computer has free.
    throw RenderError("the computer ran out of memory while building the scene");
}

gpu::Texture Renderer::makeTarget() const {
    return m_device.makeTexture(
        {gpu::PixelFormat::RGBA32Float, uint32_t(m_width), uint32_t(m_height), gpu::StorageMode::Private});
}

Renderer::~Renderer() {
    if (m_queue) m_queue.cancelAll();
}

void Renderer::reset() {
    assert(m_owner.onOwnerThread());
    m_queue.cancelAll();
    m_spp = 0;
}

void Renderer::settle() {
    assert(m_owner.onOwnerThread());
    m_queue.cancelAll();
    // The queue runs its buffers in order: once this empty one has ended, everything before it has.
    const gpu::CommandBuffer cb = commandBuffer();
    cb.commit();
    cb.waitUntilCompleted();
    m_spp = 0;
}

void Renderer::checkWritable() const {
    assert(m_owner.onOwnerThread());
    assert(m_queue.idle() && "an edit writes only what no committed work still reads");
}

gpu::CommandBuffer Renderer::commandBuffer() const {
    gpu::CommandBuffer cb = m_queue.makeCommandBuffer();
    if (!cb) throw RenderError("could not make a command buffer");
    return cb;
}

} // namespace kestrava
