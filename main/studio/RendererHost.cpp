/*
 * Holds the current renderer, the ids of the products it was built from, and the flags that stop
 * background loads. A reload request takes a new generation number and a fresh cancel flag, and
 * install later swaps in the finished renderer together with its ids. The loading state is worked
 * out from the pending reload and the count of running tasks.
 */
#include "studio/RendererHost.h"

#include "Store.h"

namespace kestrava {

RendererHost::RendererHost(std::string shaderSource, QObject* parent)
    : QObject(parent), m_shaderSource(std::move(shaderSource)) {
    m_rendererBuilder = [](const Settings& settings, const std::string& source) {
        return std::make_shared<Renderer>(settings, source);
    };
}

RendererHost::~RendererHost() {
    m_reloadCancelled->store(true);
    m_sceneCancelled->store(true);
}

qint64 RendererHost::advanceLoadGeneration() {
    m_reloadCancelled->store(true);
    // A new flag, not a reset one: work that still holds the old pointer must go on reading true.
    m_reloadCancelled = std::make_shared<std::atomic<bool>>(false);
    return ++m_loadGeneration;
}

void RendererHost::stopSceneLoads() {
    m_sceneCancelled->store(true);
    m_sceneCancelled = std::make_shared<std::atomic<bool>>(false);
}

std::optional<int> RendererHost::indexOf(const QUuid& id) const {
    if (!renderer()) return std::nullopt;
    const qsizetype index = m_itemIDs.indexOf(id);
    // An id's place in the list is its object's index, so both must keep one order; a place past
    // the renderer's objects counts as absent.
    if (index < 0 || index >= qsizetype(renderer()->objects().size())) return std::nullopt;
    return int(index);
}

void RendererHost::install(std::shared_ptr<Renderer> renderer, QList<QUuid> ids) {
    m_renderer = std::move(renderer);
    m_itemIDs = std::move(ids);
    Q_EMIT rendererChanged();
}

void RendererHost::drop() {
    install(nullptr, {});
    ++m_rendererVersion;
}

void RendererHost::setReloadPending(bool pending) {
    m_reloadPending = pending;
    updateLoading();
}

void RendererHost::beginLoading() {
    ++m_loadingTasks;
    updateLoading();
}

void RendererHost::endLoading() {
    // An unmatched call must not take the count below zero, or the next beginLoading would not
    // show as loading.
    if (m_loadingTasks > 0) --m_loadingTasks;
    updateLoading();
}

void RendererHost::updateLoading() {
    store(this, m_loading, m_reloadPending || m_loadingTasks > 0, &RendererHost::loadingChanged);
}

} // namespace kestrava
