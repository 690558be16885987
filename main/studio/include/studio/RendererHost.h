// The live renderer of the studio and what the viewport and the background builds keep about it:
// the product ids it was built from, the counters that tell the viewport to draw again, the
// reload generation and the loading flag, and what every renderer is built from.
#pragma once

#include "renderer/Renderer.h"
#include "renderer/Settings.h"

#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrava {

class RendererHost : public QObject {
    Q_OBJECT
public:
    // Builds a renderer; called off the main thread. The host starts with the real construction;
    // benchmarks and tests may wrap it.
    using RendererBuilder = std::function<std::shared_ptr<Renderer>(const Settings&, const std::string& shaderSource)>;

    RendererHost(std::string shaderSource, QObject* parent);
    // Every load still under way stops: the studio is going.
    ~RendererHost() override;

    Renderer* renderer() const { return m_renderer.get(); }
    // The ids of the products the current renderer was built from, in object order.
    const QList<QUuid>& itemIDs() const { return m_itemIDs; }
    // The renderer object of a product, or none when the renderer does not have it.
    std::optional<int> indexOf(const QUuid& id) const;
    // Makes a renderer built from these products the live one.
    void install(std::shared_ptr<Renderer> renderer, QList<QUuid> ids);
    // No live renderer any more; the viewport learns that the renderer changed behind its back.
    void drop();

    // Counters that only grow: the picture changed; the renderer was replaced or changed behind
    // the viewport's back; the preview quality was written.
    qint64 imageVersion() const { return m_imageVersion; }
    void advanceImageVersion() { ++m_imageVersion; }
    qint64 rendererVersion() const { return m_rendererVersion; }
    void advanceRendererVersion() { ++m_rendererVersion; }
    qint64 previewVersion() const { return m_previewVersion; }
    void advancePreviewVersion() { ++m_previewVersion; }

    // The generation of the latest reload request: only the newest build installs its result, and
    // an older build still under way is stopped.
    qint64 loadGeneration() const { return m_loadGeneration; }
    qint64 advanceLoadGeneration();
    // What the loads started now carry (Settings::cancelled, loadGLB's `cancelled`): a build of the
    // latest reload stops once a newer reload or the scene's close supersedes it; the other loads
    // of the scene (a product's facts read as it is added) once the scene closes. Both stop when
    // the studio goes.
    std::shared_ptr<const std::atomic<bool>> reloadCancellation() const { return m_reloadCancelled; }
    std::shared_ptr<const std::atomic<bool>> sceneCancellation() const { return m_sceneCancelled; }
    // The scene closes (another replaces it): the loads it started stop.
    void stopSceneLoads();
    // A reload is under way, or other background work runs: both show as `loading`.
    bool loading() const { return m_loading; }
    void setReloadPending(bool pending);
    // Each begin is matched by one end, so overlapping work keeps the flag until the last of it ends.
    void beginLoading();
    void endLoading();
    // What the last failed reload put in the model's error.
    const std::optional<QString>& reloadFailure() const { return m_reloadFailure; }
    void setReloadFailure(std::optional<QString> failure) { m_reloadFailure = std::move(failure); }

    // The viewport's drawable size in pixels; renderers are built at this size.
    QSize viewportPixels() const { return m_viewportPixels; }
    void setViewportPixels(QSize pixels) { m_viewportPixels = pixels; }
    // The kernel module every renderer is built from; empty when it was missing at start-up.
    const std::string& shaderSource() const { return m_shaderSource; }
    const RendererBuilder& rendererBuilder() const { return m_rendererBuilder; }
    void setRendererBuilder(RendererBuilder builder) { m_rendererBuilder = std::move(builder); }

Q_SIGNALS:
    void rendererChanged();
    void loadingChanged();

private:
    void updateLoading();

    std::shared_ptr<Renderer> m_renderer;
    QList<QUuid> m_itemIDs;
    qint64 m_imageVersion = 0;
    qint64 m_rendererVersion = 0;
    qint64 m_previewVersion = 0;
    qint64 m_loadGeneration = 0;
    std::shared_ptr<std::atomic<bool>> m_reloadCancelled = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> m_sceneCancelled = std::make_shared<std::atomic<bool>>(false);
    bool m_reloadPending = false;
    int m_loadingTasks = 0;
    bool m_loading = false;
    std::optional<QString> m_reloadFailure;
    QSize m_viewportPixels{1600, 1000};
    const std::string m_shaderSource;
    RendererBuilder m_rendererBuilder;
};

} // namespace kestrava
