#include "output/FinalRenders.h"

#include "ImageRunner.h"
#include "StillPlans.h"
#include "output/OutputNames.h"
#include "output/VideoRendering.h"
#include "renderer/Renderer.h"
#include "studio/StudioModel.h"

#include <algorithm>
#include <limits>

namespace kestrava {

bool render(StudioModel& model, ConfiguredProducts* configured, const StillJob& job, const JobDone& done) {
    return ImageRunner::start(model, configured, stillPlans(model, job), QStringLiteral("Render failed: "), done);
}

float3 pivotOf(const StudioModel& model, const QSet<QUuid>& ids) {
    const std::optional<std::pair<float3, float3>> bounds = model.boundsOf(ids);
    if (!bounds) return {0, 0, 0};
    return {(bounds->first.x + bounds->second.x) / 2, 0, (bounds->first.z + bounds->second.z) / 2};
}

void planTurntable(const StudioModel& model, VideoFrames& video) {
    QList<SceneItem> turning;
    QSet<QUuid> ids;
    for (const SceneItem& item : model.items()) {
        const std::optional<int> object = model.rendererHost().indexOf(item.id);
        if (item.isStage() || !object) continue;
        turning.append(item);
        ids.insert(item.id);
        video.turning.push_back(*object);
    }
    const float3 pivot = model.selectedIDs().isEmpty() ? pivotOf(model, ids) : model.selectionPivot();
    for (int64_t i = 0; i < video.frames; ++i) {
        const float a = angle(VideoMotion::turntable, double(i) / double(video.frames));
        std::vector<float4x4> frame;
        for (SceneItem item : turning) {
            const TurntablePlacement placed = turntablePlacement(item.position, item.rotation, pivot, a);
            item.position = placed.position;
            item.rotation = placed.rotationDeg;
            frame.push_back(item.transform());
        }
        video.frameTransforms.push_back(std::move(frame));
    }
}

bool renderVideo(StudioModel& model, const VideoJob& job, const JobDone& done) {
    if (!model.renderer() || model.renderJobs().stillProgress()) return false;
    VideoFrames video;
    video.motion = job.motion;
    video.frames = videoFrameCount(job.seconds, job.fps);
    video.fps = job.fps > 0 && job.fps <= std::numeric_limits<int>::max() ? int(job.fps) : 0;
    video.width = int(job.width);
    video.height = int(job.height);
    video.samples = job.samples;
    video.camera = job.camera;
    video.backdrop = model.look().value().backdrop;
    video.file = std::filesystem::path(job.folder.toLocalFile().toStdString()) /
                 (outputName({model.sceneName().toStdString(), std::string(rawValue(job.motion))}) + ".mp4");
    if (job.motion == VideoMotion::turntable) planTurntable(model, video);
    return ImageRunner::start(model, nullptr, {video}, QStringLiteral("Video failed: "), done);
}

} // namespace kestrava
