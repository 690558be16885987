/*
 * Tests the planning and rendering of product videos: the frame count, the turntable geometry, and
 * whole jobs run on a scene of two spheres. The fixture builds a job description,
 * renderVideoFrames plays it on the fixture's renderer, and the progress callback reads that
 * renderer's state as frames are reported. A finished file is read back through ffprobe, while
 * cancelled and failed jobs are judged by their outcome.
 */
#include "output/VideoRendering.h"

#include "JobScene.h"
#include "TestFolder.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

using namespace kestrava;
namespace fs = std::filesystem;

namespace {

TEST(VideoRendering, FrameCounts) {
    struct Row {
        double seconds;
        int64_t fps, frames;
    };
    // Seconds times rate is rounded down, 1.99 * 24 = 47.76 giving 47, and 2 is the least: 0.01 *
    // 30 = 0.3, a zero and a negative length all give 2.
    const Row rows[] = {{6, 30, 180}, {4, 30, 120},   {10, 30, 300}, {0.01, 30, 2},
                        {0.1, 30, 3}, {1.99, 24, 47}, {0, 30, 2},    {-3, 30, 2}};
    for (const Row& row : rows) EXPECT_EQ(videoFrameCount(row.seconds, row.fps), row.frames) << row.seconds;
}

TEST(VideoRendering, TurntablePlacements) {
    struct Row {
        float3 position;
        float rotation;
        float3 pivot;
        float angle;
        float3 placed;
        float turned;
    };
    // With x and z measured from the pivot, a turn of 90° sends (x, z) to (z, -x), so (1, 0) lands
    // on (0, -1). In the second row the pivot's height of 5 plays no part. The angle is added to
    // the product's own rotation, as in -30 + 45 = 15.
    const Row rows[] = {
        {{1, 0.2f, 0}, 10, {0, 0, 0}, 90, {0, 0.2f, -1}, 100},
        {{2, 0, 1}, 0, {1, 5, 1}, 180, {0, 0, 1}, 180},
        {{0.5f, 0.3f, -0.5f}, -30, {0.5f, 0, -0.5f}, 45, {0.5f, 0.3f, -0.5f}, 15}, // on the pivot: turns in place
        {{1, 0, 0}, 0, {0, 0, 0}, 0, {1, 0, 0}, 0},
    };
    for (const Row& row : rows) {
        const TurntablePlacement p = turntablePlacement(row.position, row.rotation, row.pivot, row.angle);
        EXPECT_NEAR(p.position.x, row.placed.x, 1e-5f);
        EXPECT_EQ(p.position.y, row.placed.y) << "the height never changes";
        EXPECT_NEAR(p.position.z, row.placed.z, 1e-5f);
        EXPECT_NEAR(p.rotationDeg, row.turned, 1e-4f);
    }
}

// The quaternion about the y axis takes half the angle in radians, hence the division by 360: 90°
// gives 0.785. The rotation acts first, about the object's own origin, and the translation then
// moves it.
float4x4 placed(float3 position, float rotationDeg) {
    const float half = rotationDeg * 3.1415925f / 360;
    return float4x4::translation(position) * float4x4::rotation({0, std::sin(half), 0, std::cos(half)});
}

float3 centre(const Renderer& r, int object) {
    const auto [lo, hi] = r.worldBounds(object);
    return (lo + hi) * 0.5f;
}

nlohmann::json probeStream(const fs::path& file) {
    // -count_frames makes ffprobe decode the stream to fill nb_read_frames; the quotes keep a file
    // name with spaces one argument.
    const std::string command =
        "ffprobe -v error -count_frames -select_streams v:0 -show_streams -of json '" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    for (size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    if (pipe) ::pclose(pipe);
    // Parsing without exceptions turns empty or broken output into a value without "streams", and
    // the function then returns null.
    const nlohmann::json info = nlohmann::json::parse(out, nullptr, false);
    return info.contains("streams") && !info["streams"].empty() ? info["streams"][0] : nlohmann::json();
}

class VideoJobs : public testing::Test {
protected:
    TestFolder dir{"video-jobs"};
    std::unique_ptr<Renderer> renderer = testscenes::twoSpheres(dir.path(), 40, 30, Backdrop::white);

    VideoFrames video(VideoMotion motion, int64_t frames) {
        VideoFrames v;
        v.motion = motion;
        v.frames = frames;
        v.fps = 30;
        v.width = 32;
        v.height = 24;
        v.samples = 2;
        v.camera = OrbitCamera::fitting({-0.8f, 0, -0.5f}, {0.9f, 1, 0.5f});
        v.backdrop = Backdrop::white;
        v.file = dir / "Chair \u2013 Turntable.mp4";
        if (motion == VideoMotion::turntable) {
            // Both spheres turn about the floor point under the origin.
            const float3 positions[] = {{-0.3f, 0, 0}, {0.6f, 0, 0.2f}};
            // The objects that move; each entry of frameTransforms holds one matrix per object, in
            // this order.
            v.turning = {0, 1};
            // Frame i is taken at i / frames, so four frames stand at 0, 0.25, 0.5 and 0.75; the
            // full turn, which would repeat the first frame, is left out.
            for (int64_t i = 0; i < frames; ++i) {
                std::vector<float4x4> frame;
                for (const float3& p : positions) {
                    const TurntablePlacement at =
                        turntablePlacement(p, 0, {0, 0, 0}, angle(motion, double(i) / double(frames)));
                    frame.push_back(placed(at.position, at.rotationDeg));
                }
                v.frameTransforms.push_back(frame);
            }
        }
        return v;
    }
};

TEST_F(VideoJobs, TurntableTurnsTheProducts) {
    const float3 before = centre(*renderer, 1);
    std::vector<float3> seen;
    const VideoFrames v = video(VideoMotion::turntable, 4);
    // The callback runs while the renderer still holds the reported frame, so the bounds read
    // there show that frame's placement.
    const JobOutcome outcome =
        renderVideoFrames(*renderer, v, {{}, [&](int64_t) { seen.push_back(centre(*renderer, 1)); }});
    ASSERT_EQ(outcome.end, JobOutcome::End::completed) << outcome.failure;
    EXPECT_EQ(outcome.outputs, std::vector<fs::path>{v.file});
    // Frames at 0°, 90°, 180° and 270°: the small sphere at (0.6, 0.2) goes to (0.2, -0.6), ….
    const float3 expected[] = {{0.6f, 0, 0.2f}, {0.2f, 0, -0.6f}, {-0.6f, 0, -0.2f}, {-0.2f, 0, 0.6f}};
    ASSERT_EQ(seen.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(seen[i].x, expected[i].x, 1e-3f) << i;
        EXPECT_NEAR(seen[i].z, expected[i].z, 1e-3f) << i;
        EXPECT_NEAR(seen[i].y, before.y, 1e-4f) << i;
    }

    const nlohmann::json stream = probeStream(v.file);
    EXPECT_EQ(stream.value("nb_read_frames", ""), "4");
    EXPECT_EQ(stream.value("width", 0), 32);
}

TEST_F(VideoJobs, OrbitAndSwingTurnTheCameraFromItsAzimuth) {
    for (const VideoMotion motion : {VideoMotion::orbit, VideoMotion::swing}) {
        const VideoFrames v = video(motion, 4);
        std::vector<float> azimuths;
        const JobOutcome outcome =
            renderVideoFrames(*renderer, v, {{}, [&](int64_t) { azimuths.push_back(renderer->camera().azimuthDeg); }});
        ASSERT_EQ(outcome.end, JobOutcome::End::completed) << outcome.failure;
        // Angles are added without wrapping at 360°; the swing's four frames stand 0, 25, 0 and
        // -25° from the start.
        const float a = v.camera.azimuthDeg;
        const std::vector<float> expected = motion == VideoMotion::orbit
                                                ? std::vector<float>{a, a + 90, a + 180, a + 270}
                                                : std::vector<float>{a, a + 25, a, a - 25};
        ASSERT_EQ(azimuths.size(), 4u);
        for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(azimuths[i], expected[i], 1e-4f) << rawValue(motion) << " " << i;
    }
}

TEST_F(VideoJobs, CancelAfterSomeFramesLeavesNoVideo) {
    const VideoFrames v = video(VideoMotion::turntable, 8);
    int64_t done = 0;
    // The cancel check reads what the progress callback last wrote: after the third report it says
    // stop, and done staying at 3 shows that no fourth frame was reported.
    const JobOutcome outcome =
        renderVideoFrames(*renderer, v, {[&] { return done >= 3; }, [&](int64_t d) { done = d; }});
    EXPECT_EQ(outcome.end, JobOutcome::End::cancelled);
    EXPECT_TRUE(outcome.outputs.empty());
    EXPECT_EQ(done, 3);
    EXPECT_FALSE(fs::exists(v.file));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 3) << "the scene's files alone: no temporary";
}

TEST_F(VideoJobs, WriterThatCannotStartEndsWithItsMessage) {
    VideoFrames v = video(VideoMotion::orbit, 4);
    v.width = 33; // 4:2:0 video needs even sizes
    const JobOutcome outcome = renderVideoFrames(*renderer, v, {});
    EXPECT_EQ(outcome.end, JobOutcome::End::failed);
    EXPECT_EQ(outcome.failure.rfind("could not start the video: ", 0), 0u) << outcome.failure;
}

} // namespace
