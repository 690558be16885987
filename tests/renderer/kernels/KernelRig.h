// A tiny scene on the real compute device, traced by the real kernel module: geometry built in
// the test, one pass at a time, targets read back as floats.
#pragma once

#include "SkyTables.h"

#include "kestrava/gpu/AccelerationStructure.h"
#include "kestrava/gpu/CommandBuffer.h"
#include "kestrava/gpu/CommandQueue.h"
#include "kestrava/gpu/ComputeEncoder.h"
#include "kestrava/gpu/ComputePipeline.h"
#include "kestrava/gpu/Device.h"
#include "kestrava/gpu/Library.h"
#include "kestrava/gpu/Texture.h"
#include "kestrava/records/Uniforms.h"
#include "modelreading/LoadedScene.h"
#include "renderer/LightRig.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace kestrava::test {

// Flat host-side arrays that upload() copies to the device. All vertex attributes grow together,
// because one vertexOffset per primitive has to locate a vertex in each of them; add geometry
// through addPrimitive to keep them in step.
struct SceneGeometry {
    std::vector<float> positions, normals, uv0, colors, tangents;
    std::vector<uint32_t> indices;
    std::vector<GPUPrim> prims;
    std::vector<GPUMaterial> materials;
    std::vector<GPUTexRef> refs;
    std::vector<GPULight> lights;

    // Each material owns kTexSlots consecutive texture references, so slot s of material id is
    // refs[id * kTexSlots + s]. Growing the array keeps the references already set for earlier
    // materials.
    uint32_t addMaterial(const GPUMaterial& m) {
        materials.push_back(m);
        refs.resize(materials.size() * kTexSlots);
        return uint32_t(materials.size() - 1);
    }

    // One primitive from corner lists; normals given per vertex.
    void addPrimitive(const std::vector<float3>& p, const std::vector<float3>& n, const std::vector<float2>& uv,
                      const std::vector<uint32_t>& idx, uint32_t material) {
        // Must come before the arrays grow, since their current lengths are where this primitive
        // starts. After a single quad, the next primitive gets vertexOffset 4 and indexOffset 6.
        prims.push_back({uint32_t(positions.size() / 3), uint32_t(indices.size()), material, uint32_t(idx.size() / 3)});
        // The length of p decides the vertex count, so n and uv need at least as many entries.
        for (size_t i = 0; i < p.size(); ++i) {
            positions.insert(positions.end(), {p[i].x, p[i].y, p[i].z});
            normals.insert(normals.end(), {n[i].x, n[i].y, n[i].z});
            uv0.insert(uv0.end(), {uv[i].x, uv[i].y});
            colors.insert(colors.end(), {1, 1, 1, 1});
            tangents.insert(tangents.end(), {0, 0, 0, 0});
        }
        // Indices stay relative to the primitive's own first vertex; upload() makes up for it by
        // starting each geometry at its vertexOffset.
        indices.insert(indices.end(), idx.begin(), idx.end());
    }

    // A square of half size s centred at c, facing +normal (axes u, v with u x v = normal).
    void addQuad(float3 c, float3 u, float3 v, uint32_t material) {
        // u and v are half edges: (1, 0, 0) and (0, 1, 0) give a 2 by 2 square facing +z. They
        // must not be parallel, or the cross product vanishes and there is no normal.
        const float3 n = normalize(cross(u, v));
        addPrimitive({c - u - v, c + u - v, c + u + v, c - u + v}, {n, n, n, n}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}},
                     {0, 1, 2, 0, 2, 3}, material);
    }

    // A latitude and longitude grid from the +y pole down. The first and last columns coincide in
    // position but not in uv, so the texture coordinate reaches 1 at the seam instead of wrapping
    // back. The defaults give 49 * 97 = 4753 vertices and 9216 triangles.
    void addSphere(float3 c, float r, uint32_t material, int rings = 48, int segments = 96) {
        std::vector<float3> p, n;
        std::vector<float2> uv;
        std::vector<uint32_t> idx;
        for (int i = 0; i <= rings; ++i)
            for (int j = 0; j <= segments; ++j) {
                const float theta = float(M_PI) * i / rings, phi = 2 * float(M_PI) * j / segments;
                // The minus on z makes the triangles below wind counter-clockwise seen from
                // outside, in agreement with the outward normals.
                const float3 d{std::sin(theta) * std::cos(phi), std::cos(theta), -std::sin(theta) * std::sin(phi)};
                p.push_back(c + d * r);
                n.push_back(d);
                uv.push_back({float(j) / segments, float(i) / rings});
            }
        for (int i = 0; i < rings; ++i)
            for (int j = 0; j < segments; ++j) {
                // a is a vertex and b the one below it on the next ring. A row holds segments + 1
                // vertices, so with 96 segments, ring 1 starts at 97 and ring 2 at 194.
                const uint32_t a = uint32_t(i * (segments + 1) + j), b = a + uint32_t(segments + 1);
                idx.insert(idx.end(), {a, b, a + 1, a + 1, b, b + 1});
            }
        addPrimitive(p, n, uv, idx, material);
    }
};

// A material whose only lobe is Lambertian diffuse of the given albedo.
inline GPUMaterial lambert(float3 albedo) {
    GPUMaterial m;
    m.baseColor = float4(albedo, 1);
    m.p2 = {0, 1, 1, 0.5f};
    m.specular = {1, 1, 1, 0};
    return m;
}

// Set width and height first, then the camera, scene, textures and sky, then call upload(), then
// trace() or run(). The uniforms are copied on each run, so edits to u take effect without another
// upload, while changes to geometry, materials, lights, textures or sky texels need one.
class KernelRig {
public:
    gpu::Device device = gpu::Device::makeDefault();
    gpu::CommandQueue queue = device.makeCommandQueue();
    gpu::Library library = device.makeLibrary(KESTRAVA_BINARY_DIR "/lib/kestrava-studio/libkestrava_kernels.so");
    SceneGeometry scene;
    Uniforms u{};
    uint32_t width = 32, height = 32;

    // setSky has to follow the misc assignment, because it stores the sky's sum in misc.x, which
    // would otherwise be overwritten with 0.
    KernelRig() {
        u.misc = {0, 0, 1, 0};
        u.frame = {0, 1, 8, 1};
        u.hemiUp = {0, 1, 0, 0};
        setSky(0, 0);
        lookAt({0, 0, 4}, {0, 0, 0}, 40);
    }

    // A constant sky of the given radiance (0 for none), or a sky without sampling tables.
    void setSky(float radiance, float intensity) {
        // upload() repeats this 16 by 8 size when it creates envTex, so change both together.
        const int w = 16, h = 8;
        skyTexels.assign(size_t(w) * h, float4(radiance, radiance, radiance, 1));
        // The tables hold the radiance without the intensity, which travels separately in env.x.
        sky = buildSkyTables(w, h, std::vector<float>(size_t(w) * h, radiance));
        u.env = {intensity, 0, float(w), float(h)};
        u.misc.x = sky.sum;
    }

    // The right and up axes carry the tangent of half the vertical field of view, and right also
    // the aspect ratio, so call this again after changing width or height. It leaves the viewProj
    // matrices alone.
    void lookAt(float3 eye, float3 target, float fovDeg) {
        const float3 forward = normalize(target - eye);
        float3 up{0, 1, 0};
        // Looking almost straight up or down, the cross product with +y would nearly vanish.
        // Looking straight down, -z then becomes the top of the image and +x its right.
        if (std::fabs(dot(forward, up)) > 0.999f) up = {0, 0, -1};
        const float3 right = normalize(cross(forward, up));
        const float3 up2 = cross(right, forward);
        const float t = std::tan(fovDeg * float(M_PI) / 360);
        const float aspect = float(width) / float(height);
        u.camPos = float4(eye, 0);
        u.camRight = float4(right * (t * aspect), 0);
        u.camUp = float4(up2 * t, 0);
        u.camForward = float4(forward, 0);
    }

    // Builds the device-side scene; call after the geometry is complete.
    void upload() {
        // The minimum size keeps an empty list from asking for a buffer of zero bytes; the padding
        // is zeros.
        auto buffer = [&](const auto& v, size_t minimum) {
            const size_t bytes = std::max(v.size() * sizeof(v[0]), minimum);
            std::vector<std::byte> data(bytes);
            if (!v.empty()) std::memcpy(data.data(), v.data(), v.size() * sizeof(v[0]));
            return device.makeBuffer(data.data(), data.size());
        };
        posBuf = buffer(scene.positions, 16);
        nrmBuf = buffer(scene.normals, 16);
        uvBuf = buffer(scene.uv0, 16);
        idxBuf = buffer(scene.indices, 16);
        primBuf = buffer(scene.prims, 16);
        matBuf = buffer(scene.materials, 16);
        colBuf = buffer(scene.colors, 16);
        tanBuf = buffer(scene.tangents, 16);
        refBuf = buffer(scene.refs, 16);
        sheenBuf = buffer(std::vector<float>(sheenTableSize * sheenTableSize, 0.1f), 16);
        std::vector<GPULight> lights = scene.lights;
        // There are at least 64 records and at least one beyond the scene's own: none gives 64, 70
        // gives 71. The true count goes to size.w below.
        lights.resize(std::max<size_t>(64, lights.size() + 1));
        lightBuf = buffer(lights, 16);
        std::vector<gpu::TextureRef> refs;
        // A texture's place in the table is its position in textures, so append them before
        // uploading.
        for (const gpu::Texture& t : textures) refs.push_back(t.ref());
        texTable = buffer(refs, 8);
        margBuf = buffer(sky.marginal, 16);
        guideBuf = buffer(sky.guide, 16);
        skyTexelBuf = buffer(sky.texels, 16);
        u.size.w = uint32_t(scene.lights.size());

        envTex = makeTexture(16, 8, gpu::PixelFormat::RGBA32Float, skyTexels);

        gpu::AccelerationStructureDescriptor descriptor;
        // One geometry per primitive, in the order of prims. Offsets are in bytes: 12 per vertex
        // of three floats and 4 per index, so vertexOffset 4 starts at byte 48.
        for (const GPUPrim& p : scene.prims)
            descriptor.geometries.push_back(
                {posBuf, size_t(p.vertexOffset) * 12, 12, idxBuf, size_t(p.indexOffset) * 4, p.triangleCount});
        accel = device.makeAccelerationStructure(descriptor);
        const gpu::CommandBuffer cb = queue.makeCommandBuffer();
        cb.buildAccelerationStructure(accel);
        cb.commit();
        // The build has finished when upload() returns, so a pass can trace against it at once.
        cb.waitUntilCompleted();
    }

    // Texels are row by row and must number w * h; with none given, nothing is written to the
    // texture.
    gpu::Texture makeTexture(uint32_t w, uint32_t h, gpu::PixelFormat format, const std::vector<float4>& texels = {}) {
        gpu::Texture t = device.makeTexture({format, w, h, gpu::StorageMode::Shared});
        if (!texels.empty()) {
            const gpu::TextureRef r = t.ref();
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x) r.write(texels[size_t(y) * w + x], x, y);
        }
        return t;
    }

    gpu::Texture target(gpu::PixelFormat format = gpu::PixelFormat::RGBA32Float) {
        return makeTexture(width, height, format);
    }

    // Runs one kernel over the given grid with the scene bindings and pass textures.
    void run(const std::string& kernel, const std::vector<std::pair<uint32_t, gpu::Texture>>& passTextures,
             bool sceneBindings = true, uint32_t gridW = 0, uint32_t gridH = 0) {
        const gpu::ComputePipeline pipe = device.makeComputePipeline(library.function(kernel));
        const gpu::CommandBuffer cb = queue.makeCommandBuffer();
        gpu::ComputeEncoder e = cb.makeComputeEncoder();
        e.setComputePipeline(pipe);
        // A grid of 0 means the rig's own size. These lanes must be set before setBytes copies u.
        u.size.x = gridW ? gridW : width;
        u.size.y = gridH ? gridH : height;
        e.setBytes(&u, sizeof(u), slot::uniforms);
        if (sceneBindings) {
            e.setAccelerationStructure(accel, slot::accel);
            e.setBuffer(posBuf, 0, slot::positions);
            e.setBuffer(nrmBuf, 0, slot::normals);
            e.setBuffer(uvBuf, 0, slot::uv0);
            e.setBuffer(idxBuf, 0, slot::indices);
            e.setBuffer(primBuf, 0, slot::prims);
            e.setBuffer(matBuf, 0, slot::materials);
            e.setBuffer(margBuf, 0, slot::envMarginal);
            e.setBuffer(guideBuf, 0, slot::envGuide);
            e.setBuffer(skyTexelBuf, 0, slot::envTexels);
            // The second uv set reuses the first, as the scene only stores one.
            e.setBuffer(uvBuf, 0, slot::uv1);
            e.setBuffer(colBuf, 0, slot::colors);
            e.setBuffer(tanBuf, 0, slot::tangents);
            e.setBuffer(refBuf, 0, slot::texRefs);
            e.setBuffer(sheenBuf, 0, slot::sheen);
            e.setBuffer(texTable, 0, slot::texTable);
            e.setBuffer(lightBuf, 0, slot::lights);
            e.setTexture(envTex, slot::envTex);
            // The kernel reaches these textures through the table rather than a binding of their
            // own, so the encoder has to be told about them.
            if (!textures.empty()) e.useResources(textures, gpu::ResourceUsage::Read);
        }
        for (const auto& [index, texture] : passTextures) e.setTexture(texture, index);
        e.dispatchThreads(u.size.x, u.size.y);
        e.endEncoding();
        cb.commit();
        // Waiting here lets a test read the targets as soon as run() returns.
        cb.waitUntilCompleted();
    }

    static std::vector<float4> read(const gpu::Texture& t) {
        std::vector<float4> out(size_t(t.width()) * t.height());
        const gpu::TextureRef r = t.ref();
        for (uint32_t y = 0; y < t.height(); ++y)
            for (uint32_t x = 0; x < t.width(); ++x) out[size_t(y) * t.width() + x] = r.read(x, y);
        return out;
    }

    // pathtrace into fresh targets: accum, albedo, normal, shade.
    struct Targets {
        gpu::Texture accum, albedo, normal, shade;
    };
    Targets makeTargets() { return {target(), target(), target(), target()}; }
    // Only the first two frame lanes change; the bounce limit and seed keep what the test put in
    // u.
    void trace(const Targets& t, uint32_t before, uint32_t samples) {
        u.frame.x = before;
        u.frame.y = samples;
        run("pathtrace", {{slot::accum, t.accum},
                          {slot::accumAlbedo, t.albedo},
                          {slot::accumNormal, t.normal},
                          {slot::accumShade, t.shade}});
    }

    std::vector<gpu::Texture> textures;
    std::vector<float4> skyTexels;
    SkyTables sky;
    gpu::Buffer posBuf, nrmBuf, uvBuf, idxBuf, primBuf, matBuf, colBuf, tanBuf, refBuf, sheenBuf, lightBuf, texTable,
        margBuf, guideBuf, skyTexelBuf;
    gpu::Texture envTex;
    gpu::AccelerationStructure accel;
};

inline float mean(const std::vector<float4>& v, int channel = 0) {
    // Summed in double so that many small floats don't lose precision. An empty list gives NaN.
    double s = 0;
    for (const float4& p : v) s += p[channel];
    return float(s / double(v.size()));
}

} // namespace kestrava::test
