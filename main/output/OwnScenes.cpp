/*
 * Supplies a renderer for an image that has its own look or configurator states. It starts from a
 * copy of the products, puts the prepared files and overrides into it, and derives a key from the
 * result. A changed key leads to a renderer built on a worker thread; an equal key reuses the one
 * kept from before. Either way the look's settings and lights are written last, so the key need
 * not cover them. The model may go away during an await, so it is tested after each one.
 */
#include "OwnScenes.h"

#include "kestrava/core/LibraryError.h"
#include "output/FinalRenders.h"
#include "renderer/Renderer.h"
#include "studio/StudioModel.h"

#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <exception>
#include <utility>

namespace kestrava {

namespace {

// Nine significant digits tell any two different floats apart, so a slightly moved product still
// changes the key.
QString matrixText(const float4x4& m) {
    QStringList values;
    for (int c = 0; c < 4; ++c)
        for (const float v : {m[c].x, m[c].y, m[c].z, m[c].w}) values.append(QString::number(double(v), 'g', 9));
    return values.join(QLatin1Char(','));
}

} // namespace

// Holds what a kept renderer can't take over from another image: files, overrides, transforms,
// sky, catcher floor and size. Something new that is fixed when the renderer is built belongs here
// too, or a stale renderer would be reused.
QString sceneKey(const StudioModel& model, const QList<SceneItem>& items, const ShotLook& look, QSize size) {
    QStringList parts;
    for (const SceneItem& item : items)
        parts.append(item.url.toLocalFile() + QLatin1Char('|') + QString::fromStdString(item.overrides.key()) +
                     QLatin1Char('|') + matrixText(item.transform()));
    return parts.join(QLatin1Char('#')) + QLatin1Char('|') + (look.sky ? look.sky->path : model.look().hdrPath()) +
           QLatin1Char('|') + (floorIsCatcher(look.backdrop) ? QStringLiteral("true") : QStringLiteral("false")) +
           QLatin1Char('|') + QString::number(size.width()) + QLatin1Char('x') + QString::number(size.height());
}

OwnScenes::OwnScenes(StudioModel& model, ConfiguredProducts* configured)
    : m_model(&model),
      m_configured(configured),
      m_products(model.items()),
      m_shaderSource(model.rendererHost().shaderSource()) {}

QCoro::Task<std::shared_ptr<Renderer>> OwnScenes::sceneFor(std::shared_ptr<OwnScenes> scenes, StillPlan plan) {
    const QPointer<StudioModel> model = scenes->m_model;
    if (!model) co_return std::shared_ptr<Renderer>();
    // The plan is a by-value parameter and lives in the coroutine's frame, so this reference stays
    // valid across the awaits.
    const OwnScene& scene = *plan.scene;
    const QSize size(plan.width, plan.height);

    // The image's products: the studio's, with this image's configurator states prepared.
    QList<SceneItem> items = scenes->m_products;
    for (auto state = scene.states.cbegin(); state != scene.states.cend(); ++state) {
        const auto item = std::find_if(items.begin(), items.end(),
                                       [&](const SceneItem& candidate) { return candidate.id == state.key(); });
        // States for a product that isn't in the copied list are skipped.
        if (item == items.end()) continue;
        if (!scenes->m_configured) throw LibraryError("Configured products need the product configurator.");
        // Awaited tasks are named first: GCC 12 destroys temporaries inside a co_await expression twice.
        QCoro::Task<ConfiguredProducts::Prepared> preparing = scenes->m_configured->prepare(state.value());
        const ConfiguredProducts::Prepared prepared = co_await std::move(preparing);
        if (!model) co_return std::shared_ptr<Renderer>();
        // The materials went with the previous file; when preparing yields the same file, they
        // stay.
        if (prepared.url != item->url) item->materials.clear();
        item->url = prepared.url;
        item->overrides = prepared.overrides;
        item->configured = state.value();
    }

    // A renderer for the image: the last one while the scene key stays the same.
    const QString key = sceneKey(*model, items, scene.look, size);
    if (!scenes->m_renderer || scenes->m_key != key) {
        // The old renderer is let go before the new one is built, so this object doesn't hold two.
        // If the build throws, the pointer stays null and the next call builds again, whatever the
        // key says.
        scenes->m_renderer.reset();
        // The settings and the build function are fetched from the model here, before the worker
        // starts; the worker gets copies and doesn't touch the model.
        const Settings settings = model->makeSettings(size, items, scene.look);
        const auto build = model->rendererHost().rendererBuilder();
        QFuture<std::pair<std::shared_ptr<Renderer>, std::exception_ptr>> building = QtConcurrent::run(
            [settings, source = scenes->m_shaderSource,
             build]() -> std::pair<std::shared_ptr<Renderer>, std::exception_ptr> {
                try {
                    std::shared_ptr<Renderer> renderer =
                        build ? build(settings, source) : std::make_shared<Renderer>(settings, source);
                    renderer->release(); // to the main thread, which sets it up
                    return {std::move(renderer), {}};
                } catch (...) {
                    // A failure travels back as a value and is thrown again after the await.
                    return {nullptr, std::current_exception()};
                }
            });
        const auto built = co_await building;
        if (!model) co_return std::shared_ptr<Renderer>();
        if (built.second) std::rethrow_exception(built.second);
        built.first->adopt();
        model->applyAllMaterials(built.first.get(), items);
        scenes->m_key = key;
        scenes->m_renderer = built.first;
    } else {
        // The job's thread gave it back when it asked for this image's scene.
        scenes->m_renderer->adopt();
    }

    // The look, written into the renderer whether it is new or reused.
    // A copy is returned: QCoro moves from a named lvalue given to co_return.
    std::shared_ptr<Renderer> renderer = scenes->m_renderer;
    model->fill(renderer->settings(), scene.look);
    std::vector<GPULight> lights;
    for (const StudioLight& light : scene.look.lights) lights.push_back(light.gpu());
    renderer->setLights(lights);
    renderer->updateFloorCatcher();
    co_return renderer;
}

} // namespace kestrava
