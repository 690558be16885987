// The studio's final renders: still batches (of the studio's scene as it is, or of shots with looks
// of their own and the combinations of configured products' render picks), videos and the
// assistant's reference pictures. Each works out its image plans and hands them to the studio's
// one job runner, which renders on renderers of its own: the render jobs' `stillRendering` is true
// and `stillProgress` present while a job runs (a new job is dropped meanwhile), `cancel`
// stops it within the image or frame under way, which leaves no file, and `stillOutputs` lists
// the files of the last job.
// Stills whose products take configurator states are prepared by the product configurator the
// caller passes in.
#pragma once

#include "kestrava/Math.h"
#include "output/JobOutcome.h"
#include "output/VideoMotion.h"
#include "renderer/Backdrop.h"
#include "renderer/OrbitCamera.h"
#include "studio/SceneItem.h"
#include "studio/Shot.h"

#include <QList>
#include <QSet>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace kestrava {

class ConfiguredProducts;
class StudioModel;
struct VideoFrames;

struct StillJob {
    struct Camera {
        QString name; // the shot's name, or "View"; part of the file name
        OrbitCamera camera;
        std::optional<ShotLook> look; // saved shots only
    };
    QList<Camera> cameras;
    qint64 width;
    qint64 height;
    uint32_t samples;
    Backdrop backdrop;
    QUrl folder;
    bool ignoreBulk; // the configured products' render picks do not multiply the batch
    bool idMasks;
    bool lightLayers;
};

struct VideoJob {
    VideoMotion motion;
    double seconds;
    qint64 fps = 30;
    qint64 width;
    qint64 height;
    uint32_t samples;
    OrbitCamera camera;
    QUrl folder;
};

// Called on the main thread when a job that started has ended, with how it ended.
using JobDone = std::function<void(const JobOutcome&)>;

// Starts a still batch and returns at once: true when it started, false when it was dropped (no
// renderer, or another job running). Cameras with looks of their own, or render picks that
// multiply the batch, give every image a scene of its own; without `configured`, an image whose
// products need preparing fails with "Configured products need the product configurator."
bool render(StudioModel& model, ConfiguredProducts* configured, const StillJob& job, const JobDone& done = {});

// Starts a video and returns at once; false when it was dropped.
bool renderVideo(StudioModel& model, const VideoJob& job, const JobDone& done = {});

// The centre, on the floor, of the products with these ids; the origin without a renderer.
float3 pivotOf(const StudioModel& model, const QSet<QUuid>& ids);

// The turntable's part of a video of `video.frames` frames: every product but the stages turns,
// about the selection's pivot or, with nothing selected, the centre of the turning products.
void planTurntable(const StudioModel& model, VideoFrames& video);

// Clean white-backdrop pictures of a shot (or the current view) for the assistant, each with the
// label of its combination. Throws LibraryError.
struct ReferencePicture {
    QUrl url;
    QString label;
};
QCoro::Task<QList<ReferencePicture>> renderReferences(StudioModel& model, ConfiguredProducts* configured,
                                                      std::optional<Shot> shot, qint64 edge, uint32_t samples,
                                                      bool everyCombination, QUrl folder);

// The scene key of one image: equal exactly when two images can share a renderer.
QString sceneKey(const StudioModel& model, const QList<SceneItem>& items, const ShotLook& look, QSize size);

} // namespace kestrava
