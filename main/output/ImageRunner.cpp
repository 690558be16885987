#include "ImageRunner.h"

#include "OwnScenes.h"
#include "renderer/Renderer.h"
#include "studio/StudioModel.h"

#include <QMetaObject>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <mutex>
#include <optional>

namespace kestrava {

// What the job's thread and the runner share. The job's thread reaches the main thread only
// through it, and only while the runner exists.
struct ImageRunner::Link {
    std::mutex lock;
    ImageRunner* runner = nullptr;
    std::atomic<bool> cancel{false};
    std::optional<std::promise<std::shared_ptr<Renderer>>> scene; // the scene the job's thread waits for
    std::shared_ptr<Renderer> lent; // the job's thread only: the scene it renders, until it gives it back

    // From the job's thread: runs `call` on the main thread, unless the runner is gone by then.
    void post(std::function<void(ImageRunner&)> call) {
        std::lock_guard guard(lock);
        if (ImageRunner* r = runner)
            QMetaObject::invokeMethod(r, [r, call = std::move(call)] { call(*r); }, Qt::QueuedConnection);
    }

    // From the job's thread: the scene of `plan`, made on the main thread; null once the job is
    // cancelled or the runner is gone. Throws the reason the scene could not be made.
    std::shared_ptr<Renderer> ask(const StillPlan& plan) {
        // The main thread may set the last scene up for this image.
        giveBack();
        std::future<std::shared_ptr<Renderer>> answer;
        {
            std::lock_guard guard(lock);
            ImageRunner* r = runner;
            if (!r) return nullptr;
            scene.emplace();
            answer = scene->get_future();
            QMetaObject::invokeMethod(r, [r, plan] { r->serve(plan); }, Qt::QueuedConnection);
        }
        // While this thread waits, the pool may start other work in its place: the scene's
        // renderer is built on the pool.
        QThreadPool::globalInstance()->releaseThread();
        struct Reserve {
            ~Reserve() { QThreadPool::globalInstance()->reserveThread(); }
        } reserve;
        lent = answer.get();
        if (lent) lent->adopt();
        return lent;
    }

    // From the job's thread: hands the scene it rendered back to the main thread.
    void giveBack() {
        if (lent) lent->release();
        lent.reset();
    }

    // From the main thread: answers the scene the job's thread waits for, if it still waits.
    void answer(std::shared_ptr<Renderer> renderer, std::exception_ptr failure) {
        std::lock_guard guard(lock);
        if (!scene) return;
        if (failure) {
            scene->set_exception(failure);
        } else {
            if (renderer) renderer->release(); // to the job's thread, which adopts it
            scene->set_value(std::move(renderer));
        }
        scene.reset();
    }
};

namespace {

// Publishes how a job ended: its outputs, no progress, and the error when it failed.
void endJob(StudioModel& model, const JobOutcome& outcome, const QString& failurePrefix) {
    QList<QUrl> outputs;
    for (const std::filesystem::path& file : outcome.outputs)
        outputs.append(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    model.renderJobs().finish(outputs);
    if (outcome.end == JobOutcome::End::failed) model.setError(failurePrefix + QString::fromStdString(outcome.failure));
}

} // namespace

QCoro::Task<> ImageRunner::answerScene(std::shared_ptr<Link> link, std::shared_ptr<OwnScenes> scenes, StillPlan plan) {
    std::shared_ptr<Renderer> renderer;
    std::exception_ptr failure;
    try {
        // Awaited tasks are named first: GCC 12 destroys temporaries inside a co_await expression twice.
        QCoro::Task<std::shared_ptr<Renderer>> making = OwnScenes::sceneFor(scenes, std::move(plan));
        renderer = co_await std::move(making);
    } catch (...) {
        failure = std::current_exception();
    }
    link->answer(std::move(renderer), failure);
}

ImageRunner::ImageRunner(StudioModel& model, std::shared_ptr<Link> link, std::shared_ptr<OwnScenes> scenes)
    : QObject(&model), m_link(std::move(link)), m_scenes(std::move(scenes)) {
    m_link->runner = this;
    // The job's thread sees a cancel within moments while it traces, or before its next image or frame.
    connect(&model.renderJobs(), &RenderJobs::cancelRequested, this, [this] { m_link->cancel = true; });
}

ImageRunner::~ImageRunner() {
    std::lock_guard guard(m_link->lock);
    m_link->runner = nullptr;
    m_link->cancel = true;
    if (m_link->scene) {
        m_link->scene->set_value(nullptr);
        m_link->scene.reset();
    }
}

StudioModel& ImageRunner::model() const { return *static_cast<StudioModel*>(parent()); }

void ImageRunner::serve(const StillPlan& plan) {
    if (m_link->cancel) {
        m_link->answer(nullptr, {});
        return;
    }
    answerScene(m_link, m_scenes, plan);
}

bool ImageRunner::start(StudioModel& model, ConfiguredProducts* configured, std::vector<ImagePlan> plans,
                        QString failurePrefix, JobDone done) {
    if (model.renderJobs().stillProgress()) return false;
    const bool onStudio = std::any_of(plans.cbegin(), plans.cend(), [](const ImagePlan& plan) {
        const StillPlan* still = std::get_if<StillPlan>(&plan);
        return !still || !still->scene;
    });
    const Renderer* live = model.renderer();
    if (onStudio && !live) return false;
    int64_t total = 0;
    for (const ImagePlan& plan : plans) total += steps(plan);
    model.renderJobs().begin(int(total));

    // The studio's scene as it is now, on a renderer the job's thread owns, so the live view and
    // the edits go on meanwhile and none of them reaches the images.
    std::shared_ptr<Renderer> copy;
    std::optional<std::string> copyFailure;
    try {
        if (onStudio) copy = live->copy();
        if (copy) copy->release(); // to the job's thread
    } catch (const std::exception& e) {
        copyFailure = e.what();
    }

    auto link = std::make_shared<Link>();
    new ImageRunner(model, link, std::make_shared<OwnScenes>(model, configured));
    QThreadPool::globalInstance()->start([link, copy, copyFailure, plans = std::move(plans),
                                          failurePrefix = std::move(failurePrefix), done = std::move(done)] {
        if (copy) copy->adopt();
        JobHooks hooks;
        hooks.cancelled = [&] { return link->cancel.load(); };
        hooks.progress = [&](int64_t count) {
            link->post([count](ImageRunner& runner) { runner.model().renderJobs().reportDone(int(count)); });
        };
        hooks.timed = [&](const ImageTiming& timing) {
            link->post([timing](ImageRunner& runner) {
                RenderSpeed& speed = runner.model().renderSpeed();
                speed.traced(timing.samplePixels, timing.traceSeconds);
                speed.finished(timing.pixels, timing.finishSeconds);
            });
        };
        hooks.within = [&](double share) {
            link->post([share](ImageRunner& runner) { runner.model().renderJobs().reportWithin(share); });
        };
        JobOutcome outcome;
        if (copyFailure) {
            outcome.end = JobOutcome::End::failed;
            outcome.failure = *copyFailure;
        } else {
            outcome = renderPlans(plans, {copy.get(), [&](const StillPlan& plan) { return link->ask(plan); }}, hooks);
            link->giveBack();
        }
        link->post([outcome, failurePrefix, done](ImageRunner& runner) {
            endJob(runner.model(), outcome, failurePrefix);
            runner.deleteLater();
            if (done) done(outcome);
        });
    });
    return true;
}

} // namespace kestrava
