// The studio's one final-render job at a time: a list of image plans rendered one after another on
// a thread of its own. The job's state lives on the studio model (progress, outputs, the flag that
// a job runs); the job's thread reaches it only through the runner, a child of the model on the
// main thread, by queued calls that are dropped once the runner is gone. The live view and the
// studio's edits go on meanwhile on the studio's renderer, which the job never touches.
//
// Who owns what while a job runs (each renderer's hand-overs are explicit: see Renderer):
// - the job's thread: the plans, the copy of the studio's scene (made on the main thread at the
//   start, released there and adopted by the job's thread) and the renderer of the image under way;
// - the runner (main thread): the job's one cancel, read by the job's thread before every image or
//   frame and every few milliseconds while its samples are traced, and the scenes of the images that have their own
//   (OwnScenes);
// - a renderer of an image's own scene belongs to the main thread while it is made and set up for
//   the image, then to the job's thread, which waits meanwhile, until it gives it back as it asks
//   for the next scene or ends.
#pragma once

#include "output/FinalRenders.h"
#include "output/ImagePlan.h"

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

namespace kestrava {

class ConfiguredProducts;
class OwnScenes;
class StudioModel;

class ImageRunner : public QObject {
public:
    // Starts the plans as the studio's job and returns at once: false, with nothing changed, while
    // another job runs or when a plan on the studio's scene finds no renderer to copy. When the job
    // ends, its outputs are published, a failure becomes the model's error (`failurePrefix` and
    // the failure's text), and `done` is called, all on the main thread. If the model goes away
    // first, the job is cancelled and nothing is published.
    static bool start(StudioModel& model, ConfiguredProducts* configured, std::vector<ImagePlan> plans,
                      QString failurePrefix, JobDone done);

    ~ImageRunner() override;

private:
    struct Link;

    ImageRunner(StudioModel& model, std::shared_ptr<Link> link, std::shared_ptr<OwnScenes> scenes);
    StudioModel& model() const;
    // On the main thread: makes the scene the job's thread asked for and answers it, however the
    // making ends.
    void serve(const StillPlan& plan);
    static QCoro::Task<> answerScene(std::shared_ptr<Link> link, std::shared_ptr<OwnScenes> scenes, StillPlan plan);

    std::shared_ptr<Link> m_link;
    std::shared_ptr<OwnScenes> m_scenes;
};

} // namespace kestrava
