// Live-view speed at a 960 × 540 view: medians of a real-time frame (trace and temporal upscale)
// at draft and full scale on the sky backdrop and on white (where the frame also makes the floor's
// shadow), of the upscale alone, of a one-sample accumulation pass, and of a product move up to the
// next finished frame; with the machine's load before and after. With --frames DIR it also writes
// the frames of a slow orbit as PNG files, to look for ghosting.
#include "../Load.h"
#include "../Median.h"
#include "image/PNGEncode.h"
#include "renderer/Backdrop.h"
#include "renderer/RealtimeSession.h"
#include "renderer/Renderer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace kestrava;

namespace {

constexpr int kWidth = 960, kHeight = 540;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

void finish(const gpu::CommandBuffer& cb) {
    cb.commit();
    cb.waitUntilCompleted();
    if (cb.status() != gpu::CommandBufferStatus::Completed) {
        std::fprintf(stderr, "frame failed: %s\n", cb.error().c_str());
        std::exit(1);
    }
}

// Milliseconds of `frames` runs of `body` (each recording into a fresh command buffer), median.
template <typename Body>
double medianMs(Renderer& r, int frames, Body&& body) {
    std::vector<double> ms;
    for (int i = 0; i < frames; ++i) {
        const double t0 = now();
        const gpu::CommandBuffer cb = r.queue().makeCommandBuffer();
        body(cb, i);
        finish(cb);
        ms.push_back((now() - t0) * 1000);
    }
    return median(ms);
}

Settings sceneSettings(const std::string& glb) {
    Settings s;
    s.hdr = KESTRAVA_ASSETS_DIR "/skies/venice_sunset_1k.hdr";
    s.width = kWidth;
    s.height = kHeight;
    s.bounces = 4;
    SceneObject product;
    product.glb = glb;
    s.objects.push_back(product);
    return s;
}

void writeOrbit(const std::string& glb, const std::string& folder, int frames, float degreesPerFrame) {
    Renderer r(sceneSettings(glb));
    RealtimeSession session(r.device(), kWidth, kHeight, 0.5f);
    session.setJitterSign(-1);
    const gpu::Texture target =
        r.device().makeTexture({gpu::PixelFormat::RGBA8Unorm, kWidth, kHeight, gpu::StorageMode::Shared});
    std::vector<uint8_t> bytes(size_t(kWidth) * kHeight * 4);
    for (int i = 0; i < frames; ++i) {
        r.camera().azimuthDeg += degreesPerFrame;
        const gpu::CommandBuffer cb = r.queue().makeCommandBuffer();
        r.encodeRealtime(cb, session);
        r.encodeTonemap(cb, &session.output(), nullptr, true, target);
        finish(cb);
        target.getBytes(bytes.data(), size_t(kWidth) * 4, {0, 0}, {kWidth, kHeight});
        char name[64];
        std::snprintf(name, sizeof name, "/orbit-%03d.png", i);
        writePNG(bytes, kWidth, kHeight, false, folder + name);
    }
    std::printf("wrote %d frames of %s to %s\n", frames, glb.c_str(), folder.c_str());
}

} // namespace

int main(int argc, char** argv) {
    // bench_live [frames]   |   bench_live --frames DIR [glb] [count] [degrees per frame]
    if (argc > 2 && std::strcmp(argv[1], "--frames") == 0) {
        const std::string glb = argc > 3 ? argv[3] : KESTRAVA_ASSETS_DIR "/models/MetalRoughSpheresNoTextures.glb";
        writeOrbit(glb, argv[2], argc > 4 ? std::atoi(argv[4]) : 24, argc > 5 ? float(std::atof(argv[5])) : 3);
        return 0;
    }
    const int frames = argc > 1 ? std::max(3, std::atoi(argv[1])) : 30;
    const std::vector<std::string> scenes = {
        KESTRAVA_ASSETS_DIR "/models/GlamVelvetSofa.glb",
        KESTRAVA_ASSETS_DIR "/models/WaterBottle-Draco-WebP.glb",
        KESTRAVA_ASSETS_DIR "/models/MetalRoughSpheresNoTextures.glb",
        KESTRAVA_ASSETS_DIR "/models/TransmissionTest.glb",
    };

    std::printf("%dx%d view, 4 bounces, venice_sunset_1k, median ms of %d frames, load %s\n", kWidth, kHeight, frames,
                loadAverage().c_str());
    std::printf("%-32s %10s %10s %10s %10s %10s %10s %10s\n", "scene", "rt 0.34", "rt 0.5", "white 0.34", "white 0.5",
                "upscale", "accum 1spp", "move>frame");
    for (const std::string& glb : scenes) {
        Renderer r(sceneSettings(glb));
        RealtimeSession draft(r.device(), kWidth, kHeight, 0.34f), full(r.device(), kWidth, kHeight, 0.5f);
        draft.setJitterSign(-1);
        full.setJitterSign(-1);
        for (RealtimeSession* s : {&draft, &full}) // warm the pool and the history
            medianMs(r, 3, [&](const gpu::CommandBuffer& cb, int) { r.encodeRealtime(cb, *s); });

        const double rtDraft =
            medianMs(r, frames, [&](const gpu::CommandBuffer& cb, int) { r.encodeRealtime(cb, draft); });
        const double rtFull =
            medianMs(r, frames, [&](const gpu::CommandBuffer& cb, int) { r.encodeRealtime(cb, full); });
        const double upscale = medianMs(r, frames, [&](const gpu::CommandBuffer& cb, int) {
            draft.encode(cb, draft.nextJitter(), r.camera().worldToView(),
                         r.camera().viewToClip(float(draft.inputWidth()) / float(draft.inputHeight()), 0.01f, 100));
        });
        const double accum = medianMs(r, frames, [&](const gpu::CommandBuffer& cb, int) { r.encodeTrace(cb, 1); });

        // A drag: every step moves the product and waits for the next draft frame.
        const float4x4 start = r.objects()[0].transform;
        std::vector<double> moveMs;
        for (int i = 0; i < frames; ++i) {
            const double t0 = now();
            r.setTransform(0, float4x4::translation({0.002f * float(i % 10), 0, 0}) * start);
            const gpu::CommandBuffer cb = r.queue().makeCommandBuffer();
            r.encodeRealtime(cb, draft);
            finish(cb);
            moveMs.push_back((now() - t0) * 1000);
        }

        // The same frames on white: the floor catches the shadow instead of being seen.
        r.settings().background = rendererBackground(Backdrop::white);
        r.setFloorCatcher(true);
        for (RealtimeSession* s : {&draft, &full}) {
            s->setNeedsReset(true);
            medianMs(r, 3, [&](const gpu::CommandBuffer& cb, int) { r.encodeRealtime(cb, *s); });
        }
        const double whiteDraft =
            medianMs(r, frames, [&](const gpu::CommandBuffer& cb, int) { r.encodeRealtime(cb, draft); });
        const double whiteFull =
            medianMs(r, frames, [&](const gpu::CommandBuffer& cb, int) { r.encodeRealtime(cb, full); });

        const std::string name = glb.substr(glb.find_last_of('/') + 1);
        std::printf("%-32s %10.2f %10.2f %10.2f %10.2f %10.2f %10.2f %10.2f\n", name.c_str(), rtDraft, rtFull,
                    whiteDraft, whiteFull, upscale, accum, median(moveMs));
        std::fflush(stdout);
    }
    std::printf("load %s\n", loadAverage().c_str());
    return 0;
}
