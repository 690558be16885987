#include "JobState.h"

#include "studio/StudioModel.h"

#include <QMetaObject>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <mutex>

namespace kestrava {

bool beginJob(StudioModel& model, int total) {
    if (model.stillProgress()) return false;
    model.setStillRendering(true);
    model.setCancelStills(false);
    model.setStillOutputs({});
    model.setStillProgress(StudioModel::StillProgress{0, total});
    return true;
}

void endJob(StudioModel& model, const JobOutcome& outcome, const QString& failurePrefix) {
    QList<QUrl> outputs;
    for (const std::filesystem::path& file : outcome.outputs)
        outputs.append(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    model.setStillOutputs(outputs);
    model.setStillProgress(std::nullopt);
    model.setStillRendering(false);
    if (outcome.end == JobOutcome::End::failed) model.setError(failurePrefix + QString::fromStdString(outcome.failure));
}

namespace {

// Lives on the main thread for one job, as a child of the model. The worker reaches the main
// thread only through it, and only while it exists.
class JobContext : public QObject {
public:
    struct Shared {
        std::mutex lock;
        JobContext* context = nullptr;
        std::atomic<bool> cancel{false};
    };

    JobContext(StudioModel& model, std::shared_ptr<Shared> shared) : QObject(&model), m_shared(std::move(shared)) {
        m_shared->context = this;
        // The worker sees a cancel before its next image or frame, however soon that comes.
        connect(&model, &StudioModel::renderCancelRequested, this, [this] { m_shared->cancel = true; });
    }
    ~JobContext() override {
        std::lock_guard guard(m_shared->lock);
        m_shared->context = nullptr;
        m_shared->cancel = true;
    }

    // From any thread: runs `call` on the main thread, unless the job's context is gone by then.
    static void post(Shared& shared, std::function<void(JobContext&)> call) {
        std::lock_guard guard(shared.lock);
        if (JobContext* context = shared.context)
            QMetaObject::invokeMethod(
                context, [context, call = std::move(call)] { call(*context); }, Qt::QueuedConnection);
    }

    StudioModel& model() const { return *static_cast<StudioModel*>(parent()); }

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace

void runJob(StudioModel& model, std::function<JobOutcome(const JobHooks&)> work, QString failurePrefix, JobDone done) {
    auto shared = std::make_shared<JobContext::Shared>();
    new JobContext(model, shared);
    QThreadPool::globalInstance()->start([shared, work = std::move(work), failurePrefix = std::move(failurePrefix),
                                          done = std::move(done)] {
        JobHooks hooks;
        hooks.cancelled = [&] { return shared->cancel.load(); };
        hooks.progress = [&](int64_t count) {
            JobContext::post(*shared, [count](JobContext& context) {
                StudioModel& m = context.model();
                if (const auto progress = m.stillProgress())
                    m.setStillProgress(StudioModel::StillProgress{int(count), progress->total});
            });
        };
        hooks.timed = [&](const ImageTiming& timing) {
            JobContext::post(*shared, [timing](JobContext& context) {
                RenderSpeed& speed = context.model().renderSpeed();
                speed.traced(timing.samplePixels, timing.traceSeconds);
                speed.finished(timing.pixels, timing.finishSeconds);
            });
        };
        hooks.within = [&](double share) {
            JobContext::post(*shared, [share](JobContext& context) {
                StudioModel& m = context.model();
                if (auto progress = m.stillProgress()) {
                    progress->within = share;
                    m.setStillProgress(progress);
                }
            });
        };
        const JobOutcome outcome = work(hooks);
        JobContext::post(*shared, [outcome, failurePrefix, done](JobContext& context) {
            endJob(context.model(), outcome, failurePrefix);
            context.deleteLater();
            if (done) done(outcome);
        });
    });
}

} // namespace kestrava
