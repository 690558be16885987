// Edits the studio makes to a loaded scene in place: moves, materials, lights, floor colour and
// size, on the thread that owns the renderer. Each stops the work already queued and waits until
// it has ended (it would show the scene as it was, and must not read a buffer while it is
// written), then writes the scene's buffers and restarts the accumulation. Nothing else writes
// them, and a final render works on a copy of them, so between the settle and the write no
// reader is left; debug builds assert it before every write.
#include "renderer/Renderer.h"

#include "kestrava/gpu/TextureRef.h"
#include "renderer/RenderError.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

namespace kestrava {

namespace {

// Copies `values` into `buffer` at `offset`; a range beyond the buffer is an error, never a write.
void writeFloats(const gpu::Buffer& buffer, size_t offset, const std::vector<float>& values) {
    const size_t bytes = values.size() * sizeof(float);
    if (offset > buffer.length() || bytes > buffer.length() - offset)
        throw RenderError("a moved object's vertices do not fit its buffer");
    std::memcpy(static_cast<std::byte*>(buffer.contents()) + offset, values.data(), bytes);
}

} // namespace

void Renderer::setTransform(int index, const float4x4& matrix) {
    assert(m_owner.onOwnerThread());
    if (index < 0 || size_t(index) >= m_objects.size()) return;
    settle();
    checkWritable();
    ObjectGeometry& object = m_objects[size_t(index)];
    object.transform = matrix;
    const TransformedStreams world =
        transformed(object.model->positions, object.model->normals, object.model->tangents, matrix);
    writeFloats(m_posBuf, size_t(object.vertexStart) * 12, world.positions);
    writeFloats(m_nrmBuf, size_t(object.vertexStart) * 12, world.normals);
    writeFloats(m_tanBuf, size_t(object.vertexStart) * 16, world.tangents);

    // Refit in place: the triangles are unchanged, only this object's vertices moved.
    const gpu::CommandBuffer cb = commandBuffer();
    cb.refitAccelerationStructure(m_accel, object.primStart, object.primCount);
    cb.commit();
    cb.waitUntilCompleted();
    if (cb.status() == gpu::CommandBufferStatus::Error)
        throw RenderError("could not refit the acceleration structure: " + cb.error());

    // The move is not camera motion: the next real-time frame must not reproject by it.
    m_prevViewProj.reset();
}

void Renderer::rebuildAccel() {
    assert(m_owner.onOwnerThread());
    reset();
    buildAccel();
}

void Renderer::setMaterial(int index, const GPUMaterial& material, std::span<const GPUTexRef> refs) {
    assert(m_owner.onOwnerThread());
    if (index < 0 || size_t(index) >= m_originalMaterials.size() || refs.size() != size_t(kTexSlots)) return;
    if ((size_t(index) + 1) * sizeof(GPUMaterial) > m_matBuf.length() ||
        (size_t(index) + 1) * kTexSlots * sizeof(GPUTexRef) > m_refBuf.length())
        return;
    settle();
    checkWritable();
    static_cast<GPUMaterial*>(m_matBuf.contents())[index] = material;
    std::copy(refs.begin(), refs.end(), static_cast<GPUTexRef*>(m_refBuf.contents()) + size_t(index) * kTexSlots);
}

void Renderer::setLights(std::span<const GPULight> lights) {
    assert(m_owner.onOwnerThread());
    const size_t capacity = m_lightBuf.length() / sizeof(GPULight);
    const size_t n = std::min({lights.size(), size_t(maxLights), capacity});
    settle();
    checkWritable();
    std::copy_n(lights.begin(), n, static_cast<GPULight*>(m_lightBuf.contents()));
    m_settings.rig.lights.assign(lights.begin(), lights.begin() + ptrdiff_t(n));
}

void Renderer::setFloorLook(float3 color, float roughness) {
    assert(m_owner.onOwnerThread());
    if (!m_builtInFloorMaterial || *m_builtInFloorMaterial < 0 ||
        size_t(*m_builtInFloorMaterial) >= m_originalMaterials.size())
        return;
    const size_t m = size_t(*m_builtInFloorMaterial);
    settle();
    checkWritable();
    GPUMaterial& record = static_cast<GPUMaterial*>(m_matBuf.contents())[m];
    record.baseColor = float4(color, 1);
    // A floor with a roughness texture keeps its own roughness.
    const GPUTexRef& roughnessRef = static_cast<const GPUTexRef*>(m_refBuf.contents())[m * kTexSlots + 1];
    if (roughnessRef.info.x < 0) record.p2.y = roughness;
}

void Renderer::setFloorCatcher(bool catcher) {
    assert(m_owner.onOwnerThread());
    m_settings.floorCatcher = catcher;
    if (!m_builtInFloorMaterial || size_t(*m_builtInFloorMaterial) >= m_originalMaterials.size()) return;
    const size_t m = size_t(*m_builtInFloorMaterial);
    settle();
    checkWritable();
    GPUMaterial& record = static_cast<GPUMaterial*>(m_matBuf.contents())[m];
    record.p9.w = catcher ? 1.0f : 0.0f;
    record.emissive = m_originalMaterials[m].emissive;
    m_floorMaterial = catcher ? m_builtInFloorMaterial : std::nullopt;
    updateFloorCatcher();
}

void Renderer::resize(int width, int height) {
    assert(m_owner.onOwnerThread());
    if (width <= 0 || height <= 0 || (width == m_width && height == m_height)) return;
    reset();
    m_width = width;
    m_height = height;
    m_accum = makeTarget();
    m_accumAlbedo = makeTarget();
    m_accumNormal = makeTarget();
    m_shadowRaw = makeTarget();
    m_accumShade = makeTarget();
}

std::pair<float3, float3> Renderer::worldBounds(int index) const {
    const ObjectGeometry& object = m_objects.at(size_t(index));
    return transformedBounds(object.localMin, object.localMax, object.transform);
}

std::pair<float3, float3> Renderer::productBounds() const {
    // Placed products move: their boxes where they stand now. A scene of one model stays put.
    if (m_objects.empty()) return m_loadedBounds;
    std::pair<float3, float3> box = worldBounds(0);
    for (size_t i = 1; i < m_objects.size(); ++i) {
        const auto [lo, hi] = worldBounds(int(i));
        box = {min(box.first, lo), max(box.second, hi)};
    }
    return box;
}

std::optional<Renderer::TextureThumbnail> Renderer::textureImage(int index, float size) const {
    if (index < 0 || size_t(index) >= m_textures.size()) return std::nullopt;
    const gpu::Texture& texture = m_textures[size_t(index)];
    const int w = int(texture.width()), h = int(texture.height());
    if (w <= 0 || h <= 0 || !(size > 0)) return std::nullopt;
    std::vector<std::byte> texels(texture.bytesPerRow() * size_t(h));
    texture.getBytes(texels.data(), texture.bytesPerRow(), {0, 0}, {uint32_t(w), uint32_t(h)});
    const gpu::TextureRef source{texels.data(), uint32_t(w), uint32_t(h), uint32_t(texture.bytesPerRow()),
                                 texture.format()};

    // Uniform scale by size / longest side; each thumbnail pixel averages the texels it covers.
    const float s = size / float(std::max(w, h));
    TextureThumbnail thumb;
    thumb.width = std::max(1, int(std::lround(float(w) * s)));
    thumb.height = std::max(1, int(std::lround(float(h) * s)));
    thumb.rgba.resize(size_t(thumb.width) * thumb.height * 4);
    // Material textures are 8-bit: writing through a view of the same format converts back, so
    // sRGB textures are shown sRGB-encoded again and data textures as stored.
    const gpu::TextureRef target{reinterpret_cast<std::byte*>(thumb.rgba.data()), uint32_t(thumb.width),
                                 uint32_t(thumb.height), uint32_t(thumb.width) * 4, texture.format()};
    for (int y = 0; y < thumb.height; ++y) {
        const int y0 = y * h / thumb.height, y1 = std::max(y0 + 1, (y + 1) * h / thumb.height);
        for (int x = 0; x < thumb.width; ++x) {
            const int x0 = x * w / thumb.width, x1 = std::max(x0 + 1, (x + 1) * w / thumb.width);
            float4 sum;
            for (int ty = y0; ty < y1; ++ty)
                for (int tx = x0; tx < x1; ++tx) sum += source.read(uint32_t(tx), uint32_t(ty));
            target.write(sum / float((y1 - y0) * (x1 - x0)), uint32_t(x), uint32_t(y));
        }
    }
    return thumb;
}

std::optional<PickHit> Renderer::pick(float3 origin, float3 direction) const {
    assert(m_owner.onOwnerThread());
    std::vector<PickObject> boxes;
    boxes.reserve(m_objects.size());
    for (size_t i = 0; i < m_objects.size(); ++i) {
        const auto [lo, hi] = worldBounds(int(i));
        boxes.push_back({m_objects[i].primStart, m_objects[i].primCount, lo, hi});
    }
    const std::span<const float> positions(static_cast<const float*>(m_posBuf.contents()),
                                           m_posBuf.length() / sizeof(float));
    return pickNearest(origin, direction, boxes, m_cpuPrims, m_cpuIndices, positions);
}

void Renderer::updateFloorCatcher() {
    assert(m_owner.onOwnerThread());
    if (!m_floorMaterial) return;
    float s =
        m_settings.sunDirection ? normalize(*m_settings.sunDirection).y : std::sin(radians(m_settings.sunElevationDeg));
    if (!(s > 0)) s = 0; // below the horizon, or an unusable direction: sky light alone
    const float3 sky = m_envUpIrradiance * m_settings.envIntensity;
    const float3 sun = m_settings.sunColor * m_settings.sunIntensity * s;
    float3 e = sky + sun;
    if (m_lightGroup) {
        // The floor's light comes from the sun and the sky only: each group keeps its own part.
        const LightGroup::Source source = m_lightGroup->source;
        e = source == LightGroup::Source::sky ? sky : source == LightGroup::Source::sun ? sun : float3(0, 0, 0);
    }
    settle();
    checkWritable();
    auto* materials = static_cast<GPUMaterial*>(m_matBuf.contents());
    materials[*m_floorMaterial].emissive = float4(e * m_settings.floorAlbedo / kPi, 0);
}

void Renderer::setLightGroup(std::optional<LightGroup> group) {
    assert(m_owner.onOwnerThread());
    m_lightGroup = group;
    updateFloorCatcher();
    reset();
}

} // namespace kestrava
