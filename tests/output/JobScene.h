// A small scene for the job tests: two spheres on the floor under a uniform sky and the sun,
// written as real GLB and HDR files into the test's own folder.
#pragma once

#include "renderer/FinalRender.h"
#include "renderer/Renderer.h"

#include "../renderer/RendererTestScenes.h"

#include <filesystem>
#include <memory>

namespace kestrava::testscenes {

inline std::unique_ptr<Renderer> twoSpheres(const std::filesystem::path& dir, int width, int height,
                                            Backdrop backdrop = Backdrop::sky) {
    SphereMaterial red;
    red.base[1] = red.base[2] = 0.2f;
    red.roughness = 0.4f;
    writeSphereGLB(dir / "big.glb", {}, 0.5f, 16, 32);
    writeSphereGLB(dir / "small.glb", red, 0.3f, 16, 32);
    writeUniformSky(dir / "sky.hdr");
    Settings s;
    s.objects.push_back({(dir / "big.glb").string(), std::nullopt, float4x4::translation({-0.3f, 0, 0}), {}, {}});
    s.objects.push_back({(dir / "small.glb").string(), std::nullopt, float4x4::translation({0.6f, 0, 0.2f}), {}, {}});
    s.hdr = (dir / "sky.hdr").string();
    s.width = width;
    s.height = height;
    s.sunIntensity = 2.5f;
    s.sunDirection = float3(0.3f, 0.8f, 0.5f);
    applyBackdrop(s, backdrop);
    return std::make_unique<Renderer>(s);
}

} // namespace kestrava::testscenes
