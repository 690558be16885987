// Final renders of the sample product, end to end: the render dialog's estimate against the time
// the job takes, for a still and a batch, with the speed measured as the live view measures it
// (sharpening a 1280 × 800 view to 96 samples and denoising it); the memory of the scene copy a
// job renders on; a denoised still split into scene, trace, denoise and write; the same still with
// its light layers, alternating with the plain one, as a ratio; and a turntable video in frames
// per minute.
//
//   bench_final [--runs N] [--size WxH] [--spp N] [--video-size WxH] [--video-spp N] [--seconds S]
//   defaults: 3 runs, a 1920x1080 still at 256 samples, a 3 s 1280x720 turntable at 32 samples, 30 fps;
//   the batch is three cameras at 1280x720 and 64 samples
//
//   bench_final --cancel-after S [--runs N] [--size WxH] [--spp N]
//   only the Cancel of a still job: the still starts as the render dialog starts it, on a copy of
//   the scene, is cancelled S seconds in (the user's click: the job's cancel flag set), and the time
//   from that click until the job has ended is printed, with when its first chunk reported progress.
#include "../Load.h"
#include "../Median.h"
#include "RendererTestAccess.h"
#include "output/ImagePlan.h"
#include "output/LightLayers.h"
#include "output/OutputNames.h"
#include "output/RenderChoices.h"
#include "output/VideoRendering.h"
#include "renderer/Denoiser.h"
#include "renderer/FinalRender.h"
#include "renderer/Renderer.h"
#include "studio/RenderSpeed.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

using namespace kestrava;
namespace fs = std::filesystem;

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

Settings sampleScene(int width, int height) {
    Settings s;
    s.objects.push_back({KESTRAVA_SOURCE_DIR "/examples/GlamVelvetSofa.glb", std::nullopt, float4x4(), {}, {}});
    s.hdr = KESTRAVA_SOURCE_DIR "/resources/skies/venice_sunset_1k.hdr";
    s.width = width;
    s.height = height;
    s.sunIntensity = 2.5f; // the studio's default look: sun and sky, so two light layers
    s.envIntensity = 1;
    applyBackdrop(s, Backdrop::sky);
    return s;
}

// Resident memory of this process in bytes.
double residentBytes() {
    std::ifstream in("/proc/self/statm");
    double size = 0, resident = 0;
    in >> size >> resident;
    return resident * double(::sysconf(_SC_PAGESIZE));
}

// What the live view measures of this computer's speed as it sharpens a view of `width` × `height`:
// 96 samples at full bounces, two a frame, the first frames at a final render's effort and timed
// on the device until they took long enough to count, and the denoise of the result.
RenderSpeed liveViewMeasure(Renderer& renderer, int width, int height) {
    renderer.resize(width, height);
    renderer.settings().bounces = 8;
    renderer.reset();
    double traceSeconds = 0, samplePixels = 0;
    for (int frame = 0; frame < 48; ++frame) {
        const bool measures = traceSeconds < RenderSpeed::minTraceSeconds;
        const gpu::CommandBuffer cb = renderer.queue().makeCommandBuffer();
        renderer.encodeTrace(cb, 2, measures ? TraceEffort{} : kPreviewEffort);
        cb.commit();
        cb.waitUntilCompleted();
        if (!measures) continue;
        traceSeconds += cb.gpuEndTime() - cb.gpuStartTime();
        samplePixels += 2.0 * width * height;
    }
    OIDN oidn(width, height);
    const double start = now();
    oidn.denoise(renderer.readFloats(renderer.accum()), renderer.readFloats(renderer.accumAlbedo()),
                 renderer.readFloats(renderer.accumNormal()));
    RenderSpeed speed;
    speed.traced(samplePixels, traceSeconds);
    speed.finished(double(width) * height, now() - start);
    return speed;
}

// A batch as the render dialog starts it, on a copy of `live`'s scene; seconds it took.
double renderBatch(const Renderer& live, int images, int width, int height, uint32_t samples, const fs::path& folder) {
    std::vector<ImagePlan> batch;
    for (int i = 0; i < images; ++i) {
        StillPlan plan;
        const std::string name = "View " + std::to_string(i + 1);
        plan.file = folder / (outputName({"Sofa", name}) + ".png");
        plan.camera = live.camera();
        plan.camera.azimuthDeg += 25.0f * float(i);
        plan.width = width;
        plan.height = height;
        plan.image.samples = samples;
        batch.push_back(plan);
    }
    const double start = now();
    const std::unique_ptr<Renderer> copy = live.copy();
    const JobOutcome outcome = renderPlans(batch, {copy.get(), {}}, {});
    if (outcome.end != JobOutcome::End::completed) {
        std::fprintf(stderr, "bench_final: the batch failed: %s\n", outcome.failure.c_str());
        std::exit(1);
    }
    return now() - start;
}

// A still job cancelled `after` seconds in, as the render dialog's Cancel does it: seconds from the
// start to the first progress report that shows some of the image done (none: negative) and from the cancel to the job's end.
std::pair<double, double> cancelStill(const Renderer& live, int width, int height, uint32_t samples, double after,
                                      const fs::path& folder) {
    StillPlan plan;
    plan.file = folder / (outputName({"Sofa", "View"}) + ".png");
    plan.camera = live.camera();
    plan.width = width;
    plan.height = height;
    plan.image.samples = samples;
    std::atomic<bool> cancel{false};
    std::atomic<double> clicked{0}, firstReport{-1};
    const double start = now();
    JobHooks hooks;
    hooks.cancelled = [&] { return cancel.load(); };
    hooks.within = [&](double share) {
        double none = -1;
        if (share > 0) firstReport.compare_exchange_strong(none, now() - start);
    };
    std::thread user([&] {
        std::this_thread::sleep_for(std::chrono::duration<double>(after));
        clicked = now();
        cancel = true;
    });
    const std::unique_ptr<Renderer> copy = live.copy();
    const JobOutcome outcome = renderPlans({plan}, {copy.get(), {}}, hooks);
    const double ended = now();
    user.join();
    if (outcome.end != JobOutcome::End::cancelled) {
        std::fprintf(stderr, "bench_final: the still was not cancelled (it took %.1f s): use a shorter --cancel-after\n",
                     ended - start);
        std::exit(1);
    }
    return {firstReport.load(), ended - clicked.load()};
}

bool parseSize(const char* text, int& w, int& h) { return std::sscanf(text, "%dx%d", &w, &h) == 2 && w > 0 && h > 0; }

float4x4 turnedAbout(const float4x4& base, float3 pivot, float angleDeg) {
    const float3 at = base[3].xyz();
    const TurntablePlacement p = turntablePlacement(at, 0, pivot, angleDeg);
    const float half = p.rotationDeg * 3.1415925f / 360;
    return float4x4::translation(p.position) * float4x4::rotation({0, std::sin(half), 0, std::cos(half)}) *
           float4x4::translation(-at) * base;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 3, width = 1920, height = 1080, videoWidth = 1280, videoHeight = 720;
    uint32_t spp = 256, videoSpp = 32;
    double seconds = 3, cancelAfter = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const char* value = argv[i + 1];
        if (option == "--runs")
            runs = std::max(1, std::atoi(value));
        else if (option == "--size")
            parseSize(value, width, height);
        else if (option == "--spp")
            spp = uint32_t(std::max(1, std::atoi(value)));
        else if (option == "--video-size")
            parseSize(value, videoWidth, videoHeight);
        else if (option == "--video-spp")
            videoSpp = uint32_t(std::max(1, std::atoi(value)));
        else if (option == "--seconds")
            seconds = std::atof(value);
        else if (option == "--cancel-after")
            cancelAfter = std::atof(value);
    }
    const fs::path out = fs::temp_directory_path() / ("kestrava-bench-final-" + std::to_string(::getpid()));
    std::printf("load average before: %s\n", loadAverage().c_str());

    if (cancelAfter >= 0) {
        const Renderer live(sampleScene(1280, 800));
        std::vector<double> reports, stops;
        for (int run = 0; run < runs; ++run) {
            const auto [report, stop] = cancelStill(live, width, height, spp, cancelAfter, out);
            reports.push_back(report);
            stops.push_back(stop);
            std::printf("  run %d: first progress %.2f s after the start, cancelled at %.1f s, idle %.3f s after the "
                        "click\n",
                        run + 1, report, cancelAfter, stop);
            std::fflush(stdout);
        }
        std::printf("cancel of a %dx%d still at %u samples, median of %d: first progress %.2f s, click to idle "
                    "%.3f s\n",
                    width, height, spp, runs, median(reports), median(stops));
        std::printf("load average after: %s\n", loadAverage().c_str());
        fs::remove_all(out);
        return 0;
    }

    // The dialog's estimates against the jobs' times, from the speed the live view measures.
    {
        Renderer live(sampleScene(1280, 800));
        const RenderSpeed speed = liveViewMeasure(live, 1280, 800);
        std::printf("measured as the live view does: %.2f million samples x pixels a second, %.3f us a pixel to "
                    "denoise\n",
                    *speed.samplePixelsPerSecond() / 1e6, speed.finishSecondsPerPixel().value_or(0) * 1e6);
        struct Batch {
            const char* name;
            int images, width, height;
            uint32_t samples;
        };
        const Batch batches[] = {{"still", 1, width, height, spp}, {"batch", 3, 1280, 720, 64}};
        for (const Batch& b : batches) {
            const double estimate = stillEstimate(b.images, int(b.samples), b.width, b.height, 1, speed);
            const double taken = renderBatch(live, b.images, b.width, b.height, b.samples, out / b.name);
            std::printf("%s: %d x %dx%d at %u samples: estimate %.1f s, took %.1f s, estimate/measured %.2f "
                        "(the fixed formula said %.1f s)\n",
                        b.name, b.images, b.width, b.height, b.samples, estimate, taken, estimate / taken,
                        stillEstimate(b.images, int(b.samples), b.width, b.height, 1));
            std::fflush(stdout);
        }

        // The memory a job's copy of the scene takes: the copied buffers and its own acceleration
        // structure, apart from the accumulation targets at the image's size (5 × 16 bytes a pixel).
        const double before = residentBytes();
        const std::unique_ptr<Renderer> copy = live.copy();
        copy->renderBlocking(1); // waits for its acceleration structure
        const double copied = residentBytes() - before;
        std::printf("scene copy for a job: %.1f MB resident (the scene itself: %zu objects, %zu triangles); "
                    "accumulation targets at %dx%d: %.1f MB more\n",
                    copied / 1e6, copy->objects().size(), RendererTestAccess::cpuIndices(*copy).size() / 3, width,
                    height, 5.0 * 16 * width * height / 1e6);
    }

    // The still, plain and with light layers, alternating; each run builds its own renderer.
    std::vector<double> scene, trace, denoise, write, plain, layered;
    for (int run = 0; run < runs; ++run)
        for (const bool layers : {false, true}) {
            const double t0 = now();
            Renderer renderer(sampleScene(width, height));
            const double t1 = now();
            FinalRender finalRender(renderer);
            FinalRenderRequest request;
            request.samples = spp;
            const std::optional<FinalPicture> picture = finalRender.render(request);
            const double t2 = now();
            const fs::path file = out / (layers ? "Sofa \u2013 Layers.png" : "Sofa \u2013 View.png");
            writePicture(*picture, file.string());
            if (layers) LightLayers::write(*LightLayers::render(finalRender, renderer, spp, {}), file, picture->linear);
            const double t3 = now();
            if (layers) {
                layered.push_back(t3 - t1);
            } else {
                scene.push_back(t1 - t0);
                trace.push_back(picture->traceSeconds);
                denoise.push_back(picture->denoiseSeconds);
                write.push_back(t3 - t2);
                plain.push_back(t3 - t1);
            }
            std::printf("  run %d %s: %.2f s\n", run + 1, layers ? "with light layers" : "plain", t3 - t0);
            std::fflush(stdout);
        }
    std::printf("still %dx%d, %u samples, denoised, median of %d: total %.2f s (scene %.2f s, trace %.2f s, "
                "denoise %.2f s, write %.3f s, tonemap and read-backs %.2f s)\n",
                width, height, spp, runs, median(scene) + median(plain), median(scene), median(trace), median(denoise),
                median(write), median(plain) - median(trace) - median(denoise) - median(write));
    std::printf("light layers (sun, sky): %.2f s against %.2f s, ratio %.2f\n", median(layered), median(plain),
                median(layered) / median(plain));

    // The turntable: the sofa turning about its own floor centre.
    Renderer renderer(sampleScene(videoWidth, videoHeight));
    VideoFrames video;
    video.motion = VideoMotion::turntable;
    video.fps = 30;
    video.frames = videoFrameCount(seconds, video.fps);
    video.width = videoWidth;
    video.height = videoHeight;
    video.samples = videoSpp;
    video.camera = renderer.camera();
    video.file = out / "Sofa \u2013 Turntable.mp4";
    const auto [lo, hi] = renderer.worldBounds(0);
    const float3 pivot{(lo.x + hi.x) / 2, 0, (lo.z + hi.z) / 2};
    const float4x4 base = renderer.objects().at(0).transform;
    video.turning = {0};
    for (int64_t i = 0; i < video.frames; ++i)
        video.frameTransforms.push_back(
            {turnedAbout(base, pivot, angle(VideoMotion::turntable, double(i) / double(video.frames)))});
    const double v0 = now();
    const JobOutcome outcome = renderVideoFrames(renderer, video, {});
    const double v1 = now();
    if (outcome.end != JobOutcome::End::completed) {
        std::fprintf(stderr, "bench_final: the video failed: %s\n", outcome.failure.c_str());
        return 1;
    }
    std::printf("turntable %dx%d, %lld frames at %u samples: %.1f s, %.2f frames per minute\n", videoWidth, videoHeight,
                static_cast<long long>(video.frames), videoSpp, v1 - v0, double(video.frames) / ((v1 - v0) / 60));
    std::printf("load average after: %s\n", loadAverage().c_str());
    fs::remove_all(out);
    return 0;
}
