// Turntable, orbit and swing videos on a renderer the job owns (a copy of the studio's scene):
// every frame path-traced, denoised and handed to a VideoWriter. Plain C++: the studio model works
// out the frames on the main thread and runs them on a background thread.
#pragma once

#include "kestrava/Math.h"
#include "output/JobOutcome.h"
#include "output/VideoMotion.h"
#include "renderer/Backdrop.h"
#include "renderer/OrbitCamera.h"

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

namespace kestrava {

class Renderer;

// The integer part of seconds × fps, at least 2.
int64_t videoFrameCount(double seconds, int64_t fps);

// Where a turning product stands when the turntable has turned by `angleDeg`: its position turned
// about the pivot's vertical axis (its height kept) and its own turn grown by the same angle, in
// single precision with π taken as 3.1415925.
struct TurntablePlacement {
    float3 position;
    float rotationDeg;
};
TurntablePlacement turntablePlacement(float3 position, float rotationDeg, float3 pivot, float angleDeg);

struct VideoFrames {
    VideoMotion motion = VideoMotion::turntable;
    int64_t frames = 2;
    int fps = 30;
    int width = 0, height = 0;
    uint32_t samples = 32;
    OrbitCamera camera;                // orbit and swing turn its azimuth
    Backdrop backdrop = Backdrop::sky; // any other backdrop is laid over white
    // Turntable only: the renderer's object index of every turning product and each one's
    // transform at every frame ([frame][product]).
    std::vector<int> turning;
    std::vector<std::vector<float4x4>> frameTransforms;
    std::filesystem::path file;
};

// Renders frames 0 … n − 1 at t = i / n with 8 bounces on the renderer, which it leaves moved,
// sized and aimed as the last frame had it; stops once `cancelled` answers true, before a frame
// or while its samples are traced (no file is left), and at the first failure. `within` hears
// how far the frame under way is.
// The outcome lists the file only when the video was finished.
JobOutcome renderVideoFrames(Renderer& renderer, const VideoFrames& video, const JobHooks& hooks);

} // namespace kestrava
