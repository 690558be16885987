// The bridge from the studio's scene to the renderer's render description, and the renderer
// rebuilt in the background.
#include "studio/Conversions.h"
#include "studio/ErrorText.h"
#include "studio/FilePaths.h"
#include "studio/Ranges.h"
#include "studio/StudioModel.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <limits>

namespace kestrava {

namespace {

// A renderer built off the main thread, or the reason it could not be.
struct Built {
    std::shared_ptr<Renderer> renderer;
    QString error;
};

} // namespace

Settings StudioModel::makeSettings(QSize size, const std::optional<QList<SceneItem>>& items,
                                   const std::optional<ShotLook>& look) const {
    Settings s;
    const QList<SceneItem>& list = items ? *items : m_items;
    for (const SceneItem& item : list) {
        SceneObject object;
        object.glb = nativePath(localPath(item.url));
        object.variant = rendererText(item.variant);
        object.transform = item.transform();
        for (auto it = item.materials.cbegin(); it != item.materials.cend(); ++it)
            forEachField(materialFields<QString>, [&](const auto& field) {
                if constexpr (requires { field.slot; })
                    if (const std::optional<QString>& file = it.value().*field.member)
                        object.textureReplacements.push_back({it.key(), field.slot, nativePath(*file)});
            });
        object.overrides = item.overrides;
        s.objects.push_back(std::move(object));
    }
    s.hdr = nativePath(look && look->sky ? look->sky->path : m_look->hdrPath());
    s.width = size.width();
    s.height = size.height();
    const std::optional<float> floor = floorHeight(list);
    s.floor = floor.has_value();
    s.floorCatcher = floorIsCatcher(look ? look->backdrop : m_look->value().backdrop);
    writeSettings(s, floorFields<QString>, m_look->floor());
    s.bounces = 8;
    s.samplesPerDispatch = 4;
    for (const StudioLight& light : look ? look->lights : m_lights) s.rig.lights.push_back(light.gpu());
    s.floorY = floor.value_or(0);
    if (!list.isEmpty()) {
        float3 lo(std::numeric_limits<float>::infinity()), hi(-std::numeric_limits<float>::infinity());
        for (const SceneItem& item : list) {
            const float4x4 m = item.transform();
            for (int corner = 0; corner < 8; ++corner) {
                const float3 p{corner & 1 ? item.info.boundsMax.x : item.info.boundsMin.x,
                               corner & 2 ? item.info.boundsMax.y : item.info.boundsMin.y,
                               corner & 4 ? item.info.boundsMax.z : item.info.boundsMin.z};
                const float3 w = transformPoint(m, p);
                lo = min(lo, w); // fmin and fmax pass over NaN coordinates
                hi = max(hi, w);
            }
        }
        s.frameBounds = std::pair{lo, hi};
    }
    fill(s, look);
    return s;
}

void StudioModel::fill(Settings& s, const std::optional<ShotLook>& look) const {
    StudioLook::fill(s, look ? *look : m_look->value());
}

ShotLook StudioModel::currentLook() const {
    ShotLook l = m_look->value();
    for (const SceneItem& item : m_items)
        if (item.configured) l.selections.insert(item.id, effectivePicks(*item.configured));
    l.lights = m_lights;
    if (const std::optional<Shot> shot = m_shots->currentShotValue()) l.size = shot->look.size;
    return l;
}

Picks StudioModel::effectivePicks(const ConfiguredState& state) const {
    return m_configuredChoices ? m_configuredChoices->effectivePicks(state) : state.selections;
}

void StudioModel::reload(bool keepCamera) {
    const qint64 generation = m_host->advanceLoadGeneration();
    if (m_items.isEmpty()) {
        m_host->setReloadPending(false);
        m_pendingCamera.reset();
        m_host->drop();
        return;
    }
    Settings settings = makeSettings(m_host->viewportPixels());
    settings.cancelled = m_host->reloadCancellation();
    // The view is taken now, at the request, not when the new renderer is ready.
    std::optional<OrbitCamera> kept;
    if (keepCamera && renderer()) kept = renderer()->camera();
    m_host->setReloadPending(true);
    // A new request takes back only an earlier reload's failure: a note or another message (the
    // unit guess of the file just added, a file that could not be opened) stays until the user
    // dismisses it or another message replaces it.
    if (m_error && m_error == m_host->reloadFailure()) setError(std::nullopt);
    QList<QUuid> ids;
    for (const SceneItem& item : m_items) ids.append(item.id);
    runReload(generation, std::move(settings), kept, std::move(ids));
}

QCoro::Task<> StudioModel::runReload(qint64 generation, Settings settings, std::optional<OrbitCamera> kept,
                                     QList<QUuid> ids) {
    QPointer<StudioModel> self(this);
    // GCC 12 mishandles temporaries inside a co_await expression: the work and its future are
    // named first.
    const auto build = m_host->rendererBuilder();
    const std::string shader = m_host->shaderSource();
    QFuture<Built> work = QtConcurrent::run([build, settings = std::move(settings), shader]() -> Built {
        try {
            std::shared_ptr<Renderer> renderer = build(settings, shader);
            if (renderer) renderer->release(); // the main thread adopts it when it installs it
            return {std::move(renderer), {}};
        } catch (...) {
            return {nullptr, describe(std::current_exception())};
        }
    });
    const Built built = co_await work;
    // A newer request reports for itself, success or failure.
    if (!self || generation != m_host->loadGeneration()) co_return;

    if (!built.renderer) {
        // The live view goes on with the last good scene.
        m_host->setReloadPending(false);
        m_host->setReloadFailure(QStringLiteral("Could not load the scene: ") + built.error);
        setError(m_host->reloadFailure());
        co_return;
    }

    built.renderer->adopt();
    Renderer& r = *built.renderer;
    // The camera the scene brings, or the one fitted to it, held to the studio's ranges: a vast
    // scene is framed from no farther off than the studio reaches.
    if (m_pendingCamera) {
        r.camera() = held(*m_pendingCamera);
        m_pendingCamera.reset();
        setFocal(lensFor(r.camera().fovDeg, m_focal));
    } else if (!kept) {
        r.camera() = held(r.camera());
        setFocal(lensFor(r.camera().fovDeg, m_focal));
    } else {
        r.camera() = *kept;
    }
    m_host->install(built.renderer, ids);
    keepCameraAboveFloor();
    // The look, the lights and the edits may have changed while the renderer was being built.
    writeLook();
    // Products moved while the renderer was being built stand where the build found them.
    bool moved = false;
    for (const SceneItem& item : m_items) {
        const std::optional<int> object = m_host->indexOf(item.id);
        if (!object || r.objects()[size_t(*object)].transform == item.transform()) continue;
        r.setTransform(*object, item.transform());
        moved = true;
    }
    if (moved) r.rebuildAccel();
    applyAllMaterials();
    m_host->setReloadPending(false);
    m_host->advanceRendererVersion();
}

void StudioModel::uploadLights() {
    if (renderer()) {
        std::vector<GPULight> gpus;
        for (const StudioLight& light : m_lights) gpus.push_back(light.gpu());
        renderer()->setLights(gpus);
    }
    m_host->advanceImageVersion();
}

} // namespace kestrava
