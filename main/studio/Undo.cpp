// Undo and redo of the products and the studio lights: whole snapshots, brought to the renderer
// in place when it loaded the same files, else through a reload.
#include "studio/ErrorText.h"
#include "studio/StudioModel.h"

namespace kestrava {

namespace {

// What the renderer loaded for each product: two lists with equal keys need no reload.
QList<QStringList> keys(const QList<SceneItem>& items) {
    QList<QStringList> all;
    for (const SceneItem& item : items) {
        QStringList key{item.id.toString(QUuid::WithoutBraces).toUpper(), localPath(item.url),
                        item.variant.value_or(QString()), QString::fromStdString(item.overrides.key())};
        for (auto it = item.materials.cbegin(); it != item.materials.cend(); ++it)
            key.append(QString::number(it.key()) + QLatin1Char(':') + it.value().files().join(QLatin1Char(':')));
        all.append(key);
    }
    return all;
}

} // namespace

void StudioModel::checkpoint() { m_undo->checkpoint(sceneState()); }

void StudioModel::undo() {
    m_undo->undo(sceneState(), [this](const SceneState& state) { applyState(state); });
}

void StudioModel::redo() {
    m_undo->redo(sceneState(), [this](const SceneState& state) { applyState(state); });
}

void StudioModel::applyState(const SceneState& state) {
    setLights(state.lights);
    if (m_selected->selectedLight() && !selectedLightValue()) setSelectedLight(std::nullopt);
    uploadLights();

    const bool same = keys(state.items) == keys(m_items);
    setItems(state.items);

    QSet<QUuid> kept;
    for (const SceneItem& item : m_items)
        if (m_selected->selectedIDs().contains(item.id)) kept.insert(item.id);
    if (kept != m_selected->selectedIDs()) {
        std::optional<QUuid> primary;
        if (m_selected->selection() && kept.contains(*m_selected->selection())) {
            primary = m_selected->selection();
        } else {
            for (const SceneItem& item : m_items)
                if (kept.contains(item.id)) primary = item.id;
        }
        setGroup(kept, primary);
    }

    if (same && renderer()) {
        for (int i = 0; i < m_items.size(); ++i) {
            const std::optional<int> object = m_host->indexOf(m_items[i].id);
            if (!object) continue;
            renderer()->setTransform(*object, m_items[i].transform());
            const int materials = int(renderer()->objects()[size_t(*object)].materialCount);
            for (int j = 0; j < materials; ++j) applyMaterial(i, j);
        }
        renderer()->rebuildAccel();
        m_host->advanceImageVersion();
    } else {
        // Also for an empty list: the reload then drops the renderer and, by taking a new
        // generation, keeps a build still under way from installing the older scene.
        reload(true);
    }
}

} // namespace kestrava
