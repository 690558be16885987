// Still batches whose images differ by more than the camera: shots with looks of their own and
// the combinations of configured products' render picks. Each image is a scene of its own,
// rendered on a renderer this batch builds and reuses while the scene key stays the same; the
// loop runs on the main thread and waits there for the background work.
#include "output/FinalRenders.h"

#include "JobState.h"
#include "configurator/ConfiguredProducts.h"
#include "kestrava/core/LibraryError.h"
#include "output/OutputNames.h"
#include "output/StillRendering.h"
#include "renderer/FinalRender.h"
#include "renderer/Renderer.h"
#include "studio/StudioModel.h"

#include <QCoreApplication>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <memory>

namespace kestrava {

namespace {

// One image of the batch.
struct Task1 {
    StillJob::Camera shot;
    QMap<QUuid, ConfiguredState> states;
    QString label;
};

// The batch's images, camera by camera: a shot's own configurator picks decide each product,
// except the options the combination varies, which keep the combination's variants. A shot
// without a look of its own takes the studio's look as it is now: an edit made while the batch
// runs does not reach it.
QList<Task1> tasksOf(const StudioModel& model, const StillJob& job, const QList<SceneCombination>& combinations) {
    QList<Task1> tasks;
    const ShotLook current = model.currentLook();
    for (StillJob::Camera camera : job.cameras) {
        if (!camera.look) camera.look = current;
        for (const SceneCombination& combination : combinations) {
            QMap<QUuid, ConfiguredState> states = combination.states;
            if (camera.look && !camera.look->selections.isEmpty())
                for (const SceneItem& item : model.items()) {
                    const bool varied = combination.states.contains(item.id);
                    const std::optional<ConfiguredState> state =
                        varied ? std::optional(combination.states.value(item.id)) : item.configured;
                    if (!state || !camera.look->selections.contains(item.id)) continue;
                    Picks picks = camera.look->selections.value(item.id);
                    if (varied)
                        for (auto bulk = state->bulk.cbegin(); bulk != state->bulk.cend(); ++bulk)
                            if (!bulk.value().isEmpty() && state->selections.contains(bulk.key()))
                                picks.insert(bulk.key(), state->selections.value(bulk.key()));
                    states.insert(item.id, ConfiguredState{state->config, picks, state->bulk});
                }
            tasks.append({camera, states, combination.label});
        }
    }
    return tasks;
}

QString matrixText(const float4x4& m) {
    QStringList values;
    for (int c = 0; c < 4; ++c)
        for (const float v : {m[c].x, m[c].y, m[c].z, m[c].w}) values.append(QString::number(double(v), 'g', 9));
    return values.join(QLatin1Char(','));
}

struct BatchRenderer {
    QString key;
    std::shared_ptr<Renderer> renderer;
};

QString failureText(const std::exception& e) { return QString::fromStdString(e.what()); }

// `products` are the studio's products as they were when the batch started.
QCoro::Task<> runCombinations(QPointer<StudioModel> model, StillJob job, QList<Task1> tasks, QList<SceneItem> products,
                              QString sceneName, std::string shaderSource, JobDone done) {
    JobOutcome outcome;
    std::optional<BatchRenderer> cached;
    for (qsizetype i = 0; i < tasks.size(); ++i) {
        if (!model) co_return;
        if (model->cancelStills()) {
            outcome.end = JobOutcome::End::cancelled;
            break;
        }
        const Task1& task = tasks[i];
        const QString failurePrefix =
            task.shot.name + (task.label.isEmpty() ? QString() : QString::fromUtf8(outputNameSeparator) + task.label) +
            QStringLiteral(": ");
        auto fail = [&](const QString& text) {
            outcome.end = JobOutcome::End::failed;
            outcome.failure = (failurePrefix + text).toStdString();
        };
        const ShotLook look = *task.shot.look;
        const QSize size = look.size ? *look.size : QSize(int(job.width), int(job.height));

        // The image's products: the studio's, with this image's configurator states prepared.
        QList<SceneItem> items = products;
        try {
            for (auto state = task.states.cbegin(); state != task.states.cend(); ++state) {
                const qsizetype at = std::find_if(items.cbegin(), items.cend(),
                                                  [&](const SceneItem& item) { return item.id == state.key(); }) -
                                     items.cbegin();
                if (at == items.size()) continue;
                // The product configurator lives beside the model as its child.
                auto* configured = model->findChild<ConfiguredProducts*>();
                if (!configured) throw LibraryError("Configured products need the product configurator.");
                QCoro::Task<ConfiguredProducts::Prepared> preparing = configured->prepare(state.value());
                const ConfiguredProducts::Prepared prepared = co_await std::move(preparing);
                if (!model) co_return;
                SceneItem& item = items[at];
                if (prepared.url != item.url) item.materials.clear();
                item.url = prepared.url;
                item.overrides = prepared.overrides;
                item.configured = state.value();
            }
        } catch (const std::exception& e) {
            fail(failureText(e));
            break;
        }

        // A renderer for the image: the last one while the scene key stays the same.
        const QString key = sceneKey(*model, items, look, size);
        if (!cached || cached->key != key) {
            cached.reset();
            const Settings settings = model->makeSettings(size, items, look);
            const auto build = model->rendererBuilder();
            // Futures are made before they are awaited: GCC 12 destroys temporaries inside a
            // co_await expression twice.
            QFuture<std::pair<std::shared_ptr<Renderer>, QString>> building =
                QtConcurrent::run([settings, shaderSource, build]() -> std::pair<std::shared_ptr<Renderer>, QString> {
                    try {
                        return {build ? build(settings, shaderSource)
                                      : std::make_shared<Renderer>(settings, shaderSource),
                                {}};
                    } catch (const std::exception& e) {
                        return {nullptr, failureText(e)};
                    }
                });
            const auto built = co_await building;
            if (!model) co_return;
            if (!built.first) {
                fail(built.second);
                break;
            }
            model->applyAllMaterials(built.first.get(), items);
            cached = BatchRenderer{key, built.first};
        }
        Renderer& renderer = *cached->renderer;
        model->fill(renderer.settings(), look);
        renderer.settings().bounces = 8;
        std::vector<GPULight> lights;
        for (const StudioLight& light : look.lights) lights.push_back(light.gpu());
        renderer.setLights(lights);
        renderer.updateFloorCatcher();
        renderer.camera() = task.shot.camera;

        StillImage image;
        image.samples = job.samples;
        image.backdrop = look.backdrop;
        image.idMasks = job.idMasks;
        image.lightLayers = job.lightLayers;
        for (const SceneItem& item : items) image.productNames.push_back(item.name().toStdString());
        for (const StudioLight& light : look.lights) image.lightNames.push_back(light.name().toStdString());
        const std::filesystem::path file =
            std::filesystem::path(job.folder.toLocalFile().toStdString()) /
            (outputName({sceneName.toStdString(), task.shot.name.toStdString(), task.label.toStdString()}) + ".png");

        const std::shared_ptr<Renderer> held = cached->renderer;
        // How far the image is, published on the main thread while the model lives.
        const auto within = [model](double share) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), [model, share] {
                if (!model) return;
                if (auto progress = model->stillProgress()) {
                    progress->within = share;
                    model->setStillProgress(progress);
                }
            });
        };
        QFuture<std::pair<QString, ImageTiming>> rendering =
            QtConcurrent::run([held, image, file, within]() -> std::pair<QString, ImageTiming> {
                try {
                    FinalRender finalRender(*held);
                    held->reset();
                    return {{}, renderStillImage(finalRender, *held, image, file, within)};
                } catch (const std::exception& e) {
                    return {failureText(e), {}};
                }
            });
        const std::pair<QString, ImageTiming> result = co_await rendering;
        if (!model) co_return;
        if (!result.first.isEmpty()) {
            fail(result.first);
            break;
        }
        model->renderSpeed().traced(result.second.samplePixels, result.second.traceSeconds);
        model->renderSpeed().finished(result.second.pixels, result.second.finishSeconds);
        outcome.outputs.push_back(file);
        if (const auto progress = model->stillProgress())
            model->setStillProgress(StudioModel::StillProgress{int(i) + 1, progress->total});
    }
    cached.reset();
    if (!model) co_return;
    endJob(*model, outcome, QStringLiteral("Render failed: "));
    if (done) done(outcome);
}

} // namespace

QString sceneKey(const StudioModel& model, const QList<SceneItem>& items, const ShotLook& look, QSize size) {
    QStringList parts;
    for (const SceneItem& item : items)
        parts.append(item.url.toLocalFile() + QLatin1Char('|') + QString::fromStdString(item.overrides.key()) +
                     QLatin1Char('|') + matrixText(item.transform()));
    return parts.join(QLatin1Char('#')) + QLatin1Char('|') + (look.sky ? look.sky->path : model.hdrPath()) +
           QLatin1Char('|') + (floorIsCatcher(look.backdrop) ? QStringLiteral("true") : QStringLiteral("false")) +
           QLatin1Char('|') + QString::number(size.width()) + QLatin1Char('x') + QString::number(size.height());
}

bool renderCombinations(StudioModel& model, const StillJob& job, const QList<SceneCombination>& combinations,
                        const JobDone& done) {
    if (model.stillProgress()) return false;
    const QList<Task1> tasks = tasksOf(model, job, combinations);
    beginJob(model, int(tasks.size()));
    runCombinations(&model, job, tasks, model.items(), model.sceneName(), model.shaderSource(), done);
    return true;
}

} // namespace kestrava
