#include "output/FinalRenders.h"

#include "JobState.h"
#include "output/OutputNames.h"
#include "output/StillRendering.h"
#include "output/VideoRendering.h"
#include "renderer/Renderer.h"
#include "studio/StudioModel.h"

#include <QDir>

#include <algorithm>
#include <limits>

namespace kestrava {

namespace {

std::filesystem::path localPath(const QUrl& url) { return url.toLocalFile().toStdString(); }

std::vector<std::string> productNames(const QList<SceneItem>& items) {
    std::vector<std::string> names;
    for (const SceneItem& item : items) names.push_back(item.name().toStdString());
    return names;
}

std::vector<std::string> lightNames(const QList<StudioLight>& lights) {
    std::vector<std::string> names;
    for (const StudioLight& light : lights) names.push_back(light.name().toStdString());
    return names;
}

QList<SceneCombination> plainCombination() { return {SceneCombination{}}; }

// The studio's scene as it is now, on a renderer the job's thread owns; none, with the reason, when
// it cannot be copied.
std::pair<std::shared_ptr<Renderer>, std::string> sceneCopy(const Renderer& live) {
    try {
        return {live.copy(), {}};
    } catch (const std::exception& e) {
        return {nullptr, e.what()};
    }
}

JobOutcome failedOutcome(const std::string& failure) {
    JobOutcome outcome;
    outcome.end = JobOutcome::End::failed;
    outcome.failure = failure;
    return outcome;
}

} // namespace

bool render(StudioModel& model, const StillJob& job, const JobDone& done) {
    const QList<SceneCombination> combinations = job.ignoreBulk ? plainCombination() : sceneCombinations(model.items());
    for (const StillJob::Camera& camera : job.cameras)
        if (camera.look) return renderCombinations(model, job, combinations, done);
    if (combinations.size() > 1 || (combinations.size() == 1 && !combinations.front().states.isEmpty()))
        return renderCombinations(model, job, combinations, done);

    // The direct path: every camera on a copy of the studio's scene as it is now, so the live view
    // and the edits go on meanwhile and none of them reaches the images.
    const Renderer* live = model.renderer();
    if (!live || !beginJob(model, int(job.cameras.size()))) return false;
    const auto [renderer, copyFailure] = sceneCopy(*live);
    DirectStills batch;
    for (const StillJob::Camera& camera : job.cameras)
        batch.cameras.push_back({camera.name.toStdString(), camera.camera});
    batch.width = int(job.width);
    batch.height = int(job.height);
    batch.image.samples = job.samples;
    batch.image.backdrop = job.backdrop;
    batch.image.idMasks = job.idMasks;
    batch.image.lightLayers = job.lightLayers;
    batch.image.productNames = productNames(model.items());
    batch.image.lightNames = lightNames(model.lights());
    batch.folder = localPath(job.folder);
    batch.sceneName = model.sceneName().toStdString();
    runJob(
        model,
        [renderer, batch, copyFailure](const JobHooks& hooks) {
            return renderer ? renderDirectStills(*renderer, batch, hooks) : failedOutcome(copyFailure);
        },
        QStringLiteral("Render failed: "), done);
    return true;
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
        const std::optional<int> object = model.rendererIndex(item.id);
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
    const Renderer* live = model.renderer();
    if (!live || model.stillProgress()) return false;

    VideoFrames video;
    video.motion = job.motion;
    video.frames = videoFrameCount(job.seconds, job.fps);
    video.fps = job.fps > 0 && job.fps <= std::numeric_limits<int>::max() ? int(job.fps) : 0;
    video.width = int(job.width);
    video.height = int(job.height);
    video.samples = job.samples;
    video.camera = job.camera;
    video.backdrop = model.backdrop();
    video.file = localPath(job.folder) /
                 (outputName({model.sceneName().toStdString(), std::string(rawValue(job.motion))}) + ".mp4");
    if (job.motion == VideoMotion::turntable) planTurntable(model, video);
    beginJob(model, int(video.frames));
    const auto [renderer, copyFailure] = sceneCopy(*live);
    runJob(
        model,
        [renderer, video, copyFailure](const JobHooks& hooks) {
            return renderer ? renderVideoFrames(*renderer, video, hooks) : failedOutcome(copyFailure);
        },
        QStringLiteral("Video failed: "), done);
    return true;
}

} // namespace kestrava
