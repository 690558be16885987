// Scene upload: the products loaded and merged, the floor, and every buffer, texture, sky table
// and acceleration structure built from them.
#include "renderer/Renderer.h"

#include "Environment.h"
#include "RendererTextures.h"
#include "image/ImageError.h"
#include "kestrava/core/FileError.h"
#include "kestrava/core/ReadFile.h"
#include "kestrava/records/SkyGuide.h"
#include "modelreading/LoadGLB.h"
#include "modelreading/SheenTable.h"
#include "renderer/HDRImage.h"
#include "renderer/RenderError.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>

namespace kestrava {

namespace {

// Floor images that cannot be read leave the floor plain; nothing is reported.
std::optional<std::vector<uint8_t>> tryReadFile(const std::optional<std::string>& path, uint64_t maxBytes) {
    if (!path) return std::nullopt;
    try {
        return readRegularFile(*path, maxBytes);
    } catch (const FileError&) {
        // An unreadable file ends like a path that was never set; errors other than FileError
        // still pass through.
        return std::nullopt;
    }
}

// Refuses, before merging, a product whose copies would take the scene past its budgets.
void requireRoom(const Budgets& budgets, const LoadedScene& merged, const LoadedScene& product) {
    // The totals are taken in 64 bits, and one exactly equal to its budget still passes.
    const uint64_t vertices = merged.vertexCount() + product.vertexCount();
    const uint64_t triangles = (merged.indices.size() + product.indices.size()) / 3;
    const uint64_t materials = merged.materials.size() + product.materials.size();
    if (vertices > budgets.vertices)
        throw RenderError("the scene has more than " + std::to_string(budgets.vertices) +
                          " vertices once every product is placed");
    if (triangles > budgets.triangles)
        throw RenderError("the scene has more than " + std::to_string(budgets.triangles) +
                          " triangles once every product is placed");
    if (materials > budgets.materials)
        throw RenderError("the scene has more than " + std::to_string(budgets.materials) +
                          " materials once every product is placed");
}

// Triangles whose positions are all finite numbers: only those can be drawn.
size_t drawableTriangles(const LoadedScene& scene) {
    auto finite = [&](uint32_t v) {
        const float* p = &scene.positions[3 * size_t(v)];
        return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
    };
    size_t drawable = 0;
    for (const GPUPrim& prim : scene.prims)
        for (uint32_t t = 0; t < prim.triangleCount; ++t) {
            const uint32_t* i = &scene.indices[size_t(prim.indexOffset) + 3 * size_t(t)];
            const uint32_t base = prim.vertexOffset;
            // Indices count from the primitive's own first vertex, hence `base`. The three tests
            // together add 1 or 0.
            drawable += finite(base + i[0]) && finite(base + i[1]) && finite(base + i[2]);
        }
    return drawable;
}

// These slots hold colours, whose images are decoded as sRGB; the others hold plain numbers, such
// as normals or roughness, which that decoding would bend.
bool isSrgbSlot(Slot slot) {
    return slot == Slot::baseColor || slot == Slot::emissive || slot == Slot::specularColor ||
           slot == Slot::sheenColor || slot == Slot::diffuseTransmissionColor;
}

// A shared buffer holding `values`, at least `minBytes` long.
template <class T>
gpu::Buffer makeFilledBuffer(const gpu::Device& device, const std::vector<T>& values, size_t minBytes) {
    // `minBytes` keeps an empty vector from asking for a buffer of no length, so there is still
    // something to bind.
    const size_t bytes = values.size() * sizeof(T);
    gpu::Buffer buffer = device.makeBuffer(std::max(bytes, minBytes));
    // An empty vector may have a null data pointer, which memcpy must not be given even for 0
    // bytes.
    if (bytes) std::memcpy(buffer.contents(), values.data(), bytes);
    return buffer;
}

// Which texture a message is about: its place in the scene and the first material that uses it.
std::string textureShown(const LoadedScene& scene, size_t texture) {
    std::string shown = "texture " + std::to_string(texture);
    // The references lie kTexSlots to a material, in material order, so dividing the position by
    // kTexSlots gives the material.
    for (size_t r = 0; r < scene.texRefs.size(); ++r) {
        if (scene.texRefs[r].info.x != int32_t(texture)) continue;
        const size_t material = r / kTexSlots;
        // The names can be fewer than the materials; an empty name then makes the message fall
        // back to the number. The reference keeps the conditional's temporary string alive.
        const std::string& name = material < scene.materialNames.size() ? scene.materialNames[material] : "";
        return shown + ", used by " +
               (name.empty() ? "material " + std::to_string(material) : "the material \"" + name + "\"");
    }
    return shown;
}

} // namespace

// Without placed objects this is simply the one GLB, and m_objects is left alone. Otherwise each
// object is loaded, checked against the budgets and merged in order, and m_objects gains an entry
// telling which ranges of the merged scene are its own.
LoadedScene Renderer::loadScene() {
    const Budgets& budgets = m_settings.budgets;
    const std::atomic<bool>* const cancelled = m_settings.cancelled.get();
    if (m_settings.objects.empty())
        return loadGLB(m_settings.glb, m_settings.variant, GLBOverrides(), budgets, cancelled);

    LoadedScene merged;
    std::map<std::string, LoadedScene> cache; // equal products are read once per construction
    for (const SceneObject& object : m_settings.objects) {
        // The key holds all that changes what is loaded. The transform is left out because it is
        // applied only in the merge, so one product placed twice is read once.
        const std::string key = object.glb + "|" + object.variant.value_or("") + "|" + object.overrides.key();
        auto it = cache.find(key);
        if (it == cache.end())
            it = cache.emplace(key, loadGLB(object.glb, object.variant, object.overrides, budgets, cancelled)).first;
        const LoadedScene& loaded = it->second;
        requireRoom(budgets, merged, loaded);

        const LoadedScene::MergeStart start = merged.merge(loaded, object.transform);
        ObjectGeometry geometry;
        geometry.vertexStart = start.vertex;
        geometry.vertexCount = uint32_t(loaded.vertexCount());
        geometry.primStart = start.prim;
        geometry.primCount = uint32_t(loaded.prims.size());
        // Copied rather than moved, since a later equal object merges from the same cache entry.
        // The streams and the bounds below are the product's before placing; the transform is kept
        // beside them.
        geometry.model = std::make_shared<const ModelStreams>(
            ModelStreams{loaded.positions, loaded.normals, loaded.tangents});
        geometry.localMin = loaded.boundsMin;
        geometry.localMax = loaded.boundsMax;
        geometry.transform = object.transform;
        geometry.materialStart = start.material;
        geometry.materialCount = uint32_t(loaded.materials.size());
        geometry.nodes = loaded.nodes;
        geometry.rootNodes = loaded.rootNodes;
        m_objects.push_back(std::move(geometry));

        for (const TextureReplacement& r : object.textureReplacements) {
            // A replacement naming a material the product does not have is ignored.
            if (r.material < 0 || size_t(r.material) >= loaded.materials.size()) continue;
            // Unlike the floor's images, a file that cannot be read here fails the whole load.
            merged.textures.emplace_back(readRegularFile(r.file, budgets.fileBytes), isSrgbSlot(r.slot));
            // The product's own material number is shifted to its place in the merged scene:
            // material 1 of a product starting at 3 is material 4. Only the merged references
            // change, so other placements of the cached product keep their image.
            const size_t ref = (size_t(start.material) + size_t(r.material)) * kTexSlots + size_t(r.slot);
            merged.texRefs[ref].info.x = int32_t(merged.textures.size() - 1);
        }
    }
    // With no primitives the bounds shrink to the origin, which gives addFloor usable numbers for
    // its centre and height.
    if (merged.prims.empty()) merged.boundsMin = merged.boundsMax = float3(0, 0, 0);
    // Placing a product can overflow its positions: what no longer is a finite number cannot be
    // drawn, and a scene left with nothing to draw is refused rather than rendered as empty sky.
    const size_t triangles = merged.indices.size() / 3, drawable = drawableTriangles(merged);
    // A scene that had no triangles to begin with is not refused.
    if (triangles > 0 && drawable == 0)
        throw RenderError("nothing is left to draw: no product triangle has finite positions once placed");
    if (drawable < triangles)
        merged.warnings.push_back(
            "triangles whose positions are not finite numbers (NaN, or too large once placed) are skipped");
    return merged;
}

// Adds the floor to the scene as an ordinary material and a square of two triangles. The uploads
// read the scene's vectors, so it has to run before them. The material index it stores is what
// uniforms() later compares with the material count.
void Renderer::addFloor(LoadedScene& scene) {
    const bool placed = !m_settings.objects.empty();
    // Half the side: 120 units across around the world's origin for placed products, or 50 centred
    // under a single one.
    const float half = placed ? 60.0f : 25.0f;
    const float3 centre = placed ? float3(0, 0, 0) : (scene.boundsMin + scene.boundsMax) * 0.5f;
    // A product face lying exactly in the floor plane would tie with the floor for every ray, and
    // the floor often won: the floor sits a hair lower, far below anything a picture can show but
    // well above the precision of a hit distance, so the product's own surface is seen.
    const float3 extent = scene.boundsMax - scene.boundsMin;
    const float floorHeight = m_settings.floorY.value_or(scene.boundsMin.y);
    // The gap grows with the scene and with the floor's distance from zero, where floats are
    // coarser. A product 2 units high and less wide, standing at 0, puts the floor at -0.00002;
    // the last term keeps the gap at 1e-7 or more for tiny scenes.
    const float y = floorHeight - 1e-5f * std::max({extent.x, extent.y, extent.z, std::fabs(floorHeight), 1e-2f});

    GPUMaterial material;
    const float a = m_settings.floorAlbedo;
    material.baseColor = float4(m_settings.floorColor.value_or(float3(a, a, a)), 1);
    material.p2 = {0, m_settings.floorRoughness, 1, 0.5f};
    if (m_settings.floorCatcher) material.p9.w = 1;
    if (m_settings.floorHoldout) material.dtColor.w = 1;

    std::vector<GPUTexRef> refs(kTexSlots);
    // How often an image repeats across the floor: 50 units with a tile of 0.5 make 100 repeats.
    // The lower limit on the tile prevents a division by zero.
    const float repeats = 2 * half / std::max(m_settings.floorTile, 0.01f);
    // The tuples refer to the paths in the settings without copying them; the flag says whether
    // the image is sRGB, which holds only for the colour.
    const std::tuple<const std::optional<std::string>&, Slot, bool> images[] = {
        {m_settings.floorTexture, Slot::baseColor, true},
        {m_settings.floorNormalTexture, Slot::normal, false},
        {m_settings.floorRoughTexture, Slot::metallicRoughness, false},
    };
    for (const auto& [path, slot, srgb] : images) {
        std::optional<std::vector<uint8_t>> bytes = tryReadFile(path, m_settings.budgets.fileBytes);
        if (!bytes) continue;
        scene.textures.emplace_back(std::move(*bytes), srgb);
        GPUTexRef& ref = refs[size_t(slot)];
        // The image was just appended, so its index is the last one. The two rows below scale the
        // floor's 0 to 1 coordinates by the repeats.
        ref.info = {int32_t(scene.textures.size() - 1), 0, 0, 0};
        ref.row0 = {repeats, 0, 0, 0};
        ref.row1 = {0, repeats, 0, 0};
        // With a colour image the default is white instead of the grey of floorAlbedo; a
        // floorColor that is set still applies.
        if (slot == Slot::baseColor) material.baseColor = float4(m_settings.floorColor.value_or(float3(1, 1, 1)), 1);
        // Once a roughness image is read, it replaces the setting's floorRoughness, so these no
        // longer hold the plain floor's values.
        if (slot == Slot::metallicRoughness) material.p2.x = material.p2.y = 1;
    }
    const uint32_t index = scene.addMaterial(material, refs);

    const float cx = centre.x, cz = centre.z, s = half;
    const std::vector<float> positions = {cx - s, y, cz - s, cx + s, y, cz - s, cx + s, y, cz + s, cx - s, y, cz + s};
    const std::vector<float> normals = {0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0};
    const std::vector<float> uv0 = {0, 0, 1, 0, 1, 1, 0, 1};
    // This order of the corners makes both triangles face up, in agreement with the normals.
    scene.append(positions, normals, nullptr, uv0, nullptr, nullptr, {0, 2, 1, 0, 3, 2}, index);
    m_builtInFloorMaterial = int(index);
}

// Copies the merged scene into the buffers bindScene binds. buildAccel points into m_posBuf and
// m_idxBuf, so this must come before it.
void Renderer::uploadGeometry(const LoadedScene& scene) {
    m_posBuf = makeFilledBuffer(m_device, scene.positions, 16);
    m_nrmBuf = makeFilledBuffer(m_device, scene.normals, 16);
    m_uvBuf = makeFilledBuffer(m_device, scene.uv0, 16);
    m_idxBuf = makeFilledBuffer(m_device, scene.indices, 16);
    m_primBuf = makeFilledBuffer(m_device, scene.prims, sizeof(GPUPrim));
    m_matBuf = makeFilledBuffer(m_device, scene.materials, 16);
    m_uv1Buf = makeFilledBuffer(m_device, scene.uv1, 16);
    m_colBuf = makeFilledBuffer(m_device, scene.colors, 16);
    m_tanBuf = makeFilledBuffer(m_device, scene.tangents, 16);
    m_refBuf = makeFilledBuffer(m_device, scene.texRefs, 16);
    m_sheenBuf = makeFilledBuffer(m_device, sheenAlbedoTable(sheenTableSize), 16);
    std::vector<GPULight> lights = m_settings.rig.lights;
    // Padded with value-initialised lights to at least maxLights and at least one past the last
    // real light; a rig of exactly maxLights becomes maxLights + 1. The buffer is thus never
    // empty, and a minimum of 0 is enough.
    lights.resize(std::max<size_t>(maxLights, lights.size() + 1));
    m_lightBuf = makeFilledBuffer(m_device, lights, 0);
}

// Decodes the images in scene order, so the index in a texture reference is also the index in
// m_textures and in the table. All of them share one byte budget, which shrinks as they are
// decoded.
void Renderer::uploadTextures(const LoadedScene& scene) {
    m_textures.reserve(scene.textures.size());
    uint64_t left = m_settings.budgets.textureBytes;
    for (size_t i = 0; i < scene.textures.size(); ++i) {
        // Asked before each image, so a cancel waits for one decode at most.
        checkCancelled(m_settings.cancelled.get());
        const auto& [bytes, srgb] = scene.textures[i];
        try {
            m_textures.push_back(decodeTexture(m_device, m_queue, bytes, srgb, left));
        } catch (const ImageError& e) {
            // Rethrown as the same type with the texture and its material added, since the decoder
            // sees only the bytes.
            throw ImageError(std::string(e.what()) + " (" + textureShown(scene, i) + ")");
        }
        // Four bytes a texel: 1024 by 1024 takes 4194304 from the budget. The width is widened
        // first so that the product cannot wrap.
        left -= uint64_t(m_textures.back().width()) * m_textures.back().height() * 4;
    }
    std::vector<gpu::TextureRef> table;
    table.reserve(m_textures.size());
    for (const gpu::Texture& t : m_textures) table.push_back(t.ref());
    // At least one entry long, so the table can be bound even when the scene has no textures.
    m_texTable = makeFilledBuffer(m_device, table, sizeof(gpu::TextureRef));
}

// Turns the sky image into a texture and the tables for sampling it, then keeps the sum and size
// that uniforms() passes on.
void Renderer::uploadSky() {
    HDRImage sky = loadHDR(m_settings.hdr, m_settings.budgets);
    const float3 tint = m_settings.envTint;
    // The tint goes in before anything is derived, so the texture, the sampling tables and the
    // irradiance all describe the same tinted sky. Alpha is left as it was.
    if (!(tint == float3(1, 1, 1)))
        for (size_t i = 0; i + 3 < sky.rgba.size(); i += 4) {
            sky.rgba[i] *= tint.x;
            sky.rgba[i + 1] *= tint.y;
            sky.rgba[i + 2] *= tint.z;
        }

    const std::vector<uint16_t> halves = envTextureTexels(sky.rgba);
    m_envTex = m_device.makeTexture(
        {gpu::PixelFormat::RGBA16Float, uint32_t(sky.width), uint32_t(sky.height), gpu::StorageMode::Shared});
    // A row is four halves of 2 bytes per texel: 8 bytes, or 32768 for a sky 4096 wide.
    m_envTex.replaceRegion({0, 0}, {uint32_t(sky.width), uint32_t(sky.height)}, halves.data(), size_t(sky.width) * 8);

    EnvSamplingTables tables = buildEnvTables(sky.width, sky.height, sky.rgba);
    m_margBuf = makeFilledBuffer(m_device, tables.marginal, 16);
    m_guideBuf =
        makeFilledBuffer(m_device, buildSkyGuide(tables.marginal, tables.conditional, sky.width, sky.height), 16);
    // Built from the same halves as the texture, so both hold the same rounded colours.
    m_skyTexelBuf = makeFilledBuffer(m_device, buildSkyTexels(tables.conditional, halves, sky.width, sky.height), 16);
    m_envSum = tables.sum;
    m_envSize = {sky.width, sky.height};
    m_envUpIrradiance = kestrava::envUpIrradiance(sky.width, sky.height, sky.rgba);
}

// Describes each entry of m_cpuPrims as one geometry, in the same order, and starts the build.
// m_cpuPrims and the position and index buffers must be filled beforehand. With `wait` false it
// returns right after the commit, without looking at the result.
void Renderer::buildAccel(bool wait) {
    gpu::AccelerationStructureDescriptor descriptor;
    descriptor.allowRefit = true;
    descriptor.cancelled = m_settings.cancelled;
    descriptor.geometries.reserve(m_cpuPrims.size());
    for (const GPUPrim& prim : m_cpuPrims) {
        gpu::TriangleGeometryDescriptor g;
        g.vertexBuffer = m_posBuf;
        // Offsets count vertices and become bytes: three floats are 12, so vertex 100 starts at
        // 1200. The primitive's indices count from there, so they are used unchanged; below, each
        // index takes 4 bytes.
        g.vertexBufferOffset = size_t(prim.vertexOffset) * 12;
        g.vertexStride = 12;
        g.indexBuffer = m_idxBuf;
        g.indexBufferOffset = size_t(prim.indexOffset) * 4;
        g.triangleCount = prim.triangleCount;
        descriptor.geometries.push_back(g);
    }
    m_accel = m_device.makeAccelerationStructure(std::move(descriptor));
    const gpu::CommandBuffer cb = commandBuffer();
    cb.buildAccelerationStructure(m_accel);
    cb.commit();
    if (!wait) return; // a failure then fails the work committed after it
    cb.waitUntilCompleted();
    if (cb.status() == gpu::CommandBufferStatus::Error) {
        // A cancelled build can end as an error as well, so the cancel is asked about first and is
        // not reported as a failed build.
        checkCancelled(m_settings.cancelled.get());
        throw RenderError("could not build the acceleration structure: " + cb.error());
    }
}

} // namespace kestrava
