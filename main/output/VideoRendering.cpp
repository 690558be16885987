#include "output/VideoRendering.h"

#include "output/VideoWriter.h"
#include "renderer/FinalRender.h"
#include "renderer/Renderer.h"

#include <chrono>
#include <cmath>
#include <memory>

namespace kestrava {

int64_t videoFrameCount(double seconds, int64_t fps) {
    const double n = std::trunc(seconds * double(fps));
    return std::isfinite(n) && n > 2 ? int64_t(n) : 2;
}

TurntablePlacement turntablePlacement(float3 position, float rotationDeg, float3 pivot, float angleDeg) {
    constexpr float pi = 3.1415925f;
    const float r = angleDeg * pi / 180;
    const float dx = position.x - pivot.x, dz = position.z - pivot.z;
    const float c = std::cos(r), s = std::sin(r);
    return {{pivot.x + c * dx + s * dz, position.y, pivot.z - s * dx + c * dz}, rotationDeg + r * 180 / pi};
}

JobOutcome renderVideoFrames(Renderer& renderer, const VideoFrames& video, const JobHooks& hooks) {
    const bool turntable = video.motion == VideoMotion::turntable && !video.turning.empty();
    JobOutcome outcome;
    try {
        renderer.resize(video.width, video.height);
        renderer.settings().bounces = 8;
        VideoWriter writer(video.file, video.width, video.height, video.fps);
        FinalRender finalRender(renderer);
        FinalRenderRequest request;
        request.samples = video.samples;
        request.backdrop = video.backdrop;
        request.cancelled = hooks.cancelled;
        if (hooks.within) request.progress = [&](double done, uint32_t total) { hooks.within(done / total); };
        for (int64_t i = 0; i < video.frames; ++i) {
            const double t = double(i) / double(video.frames);
            OrbitCamera frameCamera = video.camera;
            if (turntable) {
                for (size_t k = 0; k < video.turning.size(); ++k)
                    renderer.setTransform(video.turning[k], video.frameTransforms.at(size_t(i)).at(k));
                renderer.rebuildAccel();
            } else if (video.motion != VideoMotion::turntable) {
                frameCamera.azimuthDeg += angle(video.motion, t);
            }
            renderer.camera() = frameCamera;
            const auto start = std::chrono::steady_clock::now();
            const std::optional<FinalPicture> picture = finalRender.render(request);
            // Cancelled, before this frame or while it rendered: the video is abandoned whole, as
            // a shorter video would pass for the one asked for.
            if (!picture) {
                writer.cancel();
                outcome.end = JobOutcome::End::cancelled;
                break;
            }
            writer.append(picture->rgba, video.backdrop != Backdrop::sky);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const double pixels = double(video.width) * video.height;
            if (hooks.timed)
                hooks.timed({double(video.samples) * pixels, picture->traceSeconds, pixels,
                             seconds - picture->traceSeconds});
            if (hooks.progress) hooks.progress(i + 1);
        }
        if (outcome.end == JobOutcome::End::completed) {
            writer.finish();
            outcome.outputs.push_back(video.file);
        }
    } catch (const std::exception& e) {
        outcome.end = JobOutcome::End::failed;
        outcome.failure = e.what();
    }
    return outcome;
}

} // namespace kestrava
