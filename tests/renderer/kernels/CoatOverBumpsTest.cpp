// A mirror clearcoat over a base with smooth bumps, lit by a small sun: the coat adds its glint and
// a smooth reflection of the sky, never specks the base does not have on its own.
#include "KernelRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace kestrava;
using namespace kestrava::test;

namespace {

constexpr float kPi = 3.14159265f;
constexpr uint32_t kSize = 64;

// A tangent-space normal map of gentle round bumps (height a sin(2 pi 8 u) sin(2 pi 4 v)).
std::vector<float4> bumpTexels(uint32_t w, uint32_t h) {
    std::vector<float4> texels;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const float u = (x + 0.5f) / w, v = (y + 0.5f) / h, a = 0.01f;
            const float du = a * 2 * kPi * 8 * std::cos(2 * kPi * 8 * u) * std::sin(2 * kPi * 4 * v);
            const float dv = a * 2 * kPi * 4 * std::sin(2 * kPi * 8 * u) * std::cos(2 * kPi * 4 * v);
            const float3 n = normalize(float3{-du, -dv, 1});
            texels.push_back({0.5f + 0.5f * n.x, 0.5f + 0.5f * n.y, 0.5f + 0.5f * n.z, 1});
        }
    return texels;
}

struct Picture {
    std::vector<float4> colour, normal;
};

Picture renderBumpySphere(float coat) {
    KernelRig rig;
    rig.width = rig.height = kSize;
    rig.u.frame.z = 4;
    rig.setSky(0.2f, 1);
    rig.textures.push_back(rig.makeTexture(128, 64, gpu::PixelFormat::RGBA32Float, bumpTexels(128, 64)));
    GPUMaterial m;
    m.baseColor = {0.8f, 0.3f, 0.05f, 1};
    m.p2 = {0, 0.5f, 1, 0.5f};
    m.clearcoat = {coat, 0, 1, 0};
    const uint32_t id = rig.scene.addMaterial(m);
    rig.scene.refs[id * kTexSlots + int(Slot::normal)].info = {0, 0, 0, 0};
    rig.scene.addSphere({0, 0, 0}, 1, id);
    // A sun of half a degree from the upper right, a little behind the camera.
    rig.u.sunDir = float4(normalize(float3{1, 1, 1.5f}), std::cos(0.5f * kPi / 180));
    rig.u.sunIrr = {3, 3, 3, 0};
    rig.lookAt({0, 0, 4}, {0, 0, 0}, 34);
    rig.upload();
    const auto t = rig.makeTargets();
    rig.trace(t, 0, 64);
    return {KernelRig::read(t.accum), KernelRig::read(t.normal)};
}

// Pixels inside the sphere's silhouette whose brightness is off by a factor of three from the
// median of their eight neighbours, up or down.
int specks(const Picture& p) {
    auto lum = [&](uint32_t x, uint32_t y) {
        const float4 c = p.colour[size_t(y) * kSize + x];
        return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z;
    };
    auto covered = [&](uint32_t x, uint32_t y) { return length(p.normal[size_t(y) * kSize + x].xyz()) > 0.999f; };
    int count = 0;
    for (uint32_t y = 1; y + 1 < kSize; ++y)
        for (uint32_t x = 1; x + 1 < kSize; ++x) {
            std::vector<float> around;
            bool inside = covered(x, y);
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    inside = inside && covered(x + dx, y + dy);
                    if (dx || dy) around.push_back(lum(x + dx, y + dy));
                }
            if (!inside) continue;
            std::nth_element(around.begin(), around.begin() + 4, around.end());
            const float median = around[4], l = lum(x, y);
            if (l > 3 * median + 1e-3f || l < median / 3) ++count;
        }
    return count;
}

TEST(Clearcoat, OverBumpsShowsNoSpecksTheBareBaseLacks) {
    const int bare = specks(renderBumpySphere(0)), coated = specks(renderBumpySphere(1));
    // The sun's glint on the mirror coat is a few pixels brighter than all around them.
    EXPECT_LE(coated, bare + 6) << "bare " << bare << ", coated " << coated;
}

} // namespace
