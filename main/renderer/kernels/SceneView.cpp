/*
 * Gathers one dispatch's bindings into the view that the kernels trace and shade with. The
 * uniforms are bound first, since the light count, the sky's size and several switches are read
 * through them. The materials must be bound before the closing scan, which reduces them to one
 * scene-wide flag for occlusion rays.
 */
#include "SceneView.h"

namespace kestrava::shaders {

SceneView SceneView::bind(const gpu::KernelArgs& args) {
    SceneView s;
    s.u = &args.constants<Uniforms>();
    s.accel = args.accelerationStructure(slot::accel);
    s.positions = args.buffer<const float>(slot::positions);
    s.normals = args.buffer<const float>(slot::normals);
    s.uv0 = args.buffer<const float>(slot::uv0);
    s.uv1 = args.buffer<const float>(slot::uv1);
    s.colors = args.buffer<const float>(slot::colors);
    s.tangents = args.buffer<const float>(slot::tangents);
    s.sheenTable = args.buffer<const float>(slot::sheen);
    s.indices = args.buffer<const uint32_t>(slot::indices);
    s.prims = args.buffer<const GPUPrim>(slot::prims);
    s.materials = args.buffer<const GPUMaterial>(slot::materials);
    s.texRefs = args.buffer<const GPUTexRef>(slot::texRefs);
    s.textures = args.buffer<const gpu::TextureRef>(slot::texTable);
    const auto lights = args.buffer<const GPULight>(slot::lights);
    // The shorter of buffer and count wins: 8 records with a count of 12 give 8 lights, with a
    // count of 3 only 3.
    s.lights = lights.first(std::min<size_t>(lights.size(), s.u->lightCount()));
    s.envTex = args.texture(slot::envTex);
    s.solidTransmission = s.u->solidTransmission();

    const auto marginal = args.buffer<const float>(slot::envMarginal);
    const auto texels = args.buffer<const SkyTexel>(slot::envTexels);
    const auto guide = args.buffer<const uint32_t>(slot::envGuide);
    const int w = s.u->envWidth(), h = s.u->envHeight();
    // A 4 x 2 sky needs 3 marginal entries and 8 texels besides its guide; if any table is short,
    // env stays default and envSampling false.
    if (w > 0 && h > 0 && marginal.size() >= size_t(h + 1) && texels.size() >= size_t(h) * size_t(w) &&
        guide.size() >= skyGuideSize(w, h)) {
        s.env = EnvironmentSampler(marginal.data(), texels.data(), guide.data(), w, h, s.u->envRotation());
        // The sampler may be set while this is false, as for a sky of zero intensity.
        s.envSampling = s.envTex && s.u->envIntensity() > 0 && s.u->envWeightSum() > 0;
    }
    if (s.materials.empty()) s.accel = {}; // nothing to shade a hit with: trace nothing
    // The shadow catcher's floor stops rays as an opaque surface does; room walls let them
    // through from behind.
    for (uint32_t i = 0; i < s.materials.size(); ++i) {
        const GPUMaterial& m = s.materials[i];
        if (m.alphaMode() != AlphaMode::opaque || m.transmission() > 0 || (m.isRoom() && !s.isCatcherMaterial(i)))
            s.anySeeThrough = true;
    }
    return s;
}

} // namespace kestrava::shaders
