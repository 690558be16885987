// Undo and redo of the products and the studio lights: whole snapshots, brought to the renderer
// in place when it loaded the same files, else through a reload.
#include "studio/ErrorText.h"
#include "studio/StudioModel.h"

namespace kestrava {

namespace {

constexpr qsizetype kUndoLimit = 100;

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

void StudioModel::checkpoint() {
    m_undoStack.append({m_items, m_lights});
    if (m_undoStack.size() > kUndoLimit) m_undoStack.removeFirst();
    m_redoStack.clear();
    setCanUndoRedo();
}

void StudioModel::undo() {
    if (m_undoStack.isEmpty()) return;
    const SceneState state = m_undoStack.takeLast();
    m_redoStack.append({m_items, m_lights});
    applyState(state);
    setCanUndoRedo();
}

void StudioModel::redo() {
    if (m_redoStack.isEmpty()) return;
    const SceneState state = m_redoStack.takeLast();
    m_undoStack.append({m_items, m_lights});
    applyState(state);
    setCanUndoRedo();
}

void StudioModel::setCanUndoRedo() {
    if (m_canUndo != !m_undoStack.isEmpty()) {
        m_canUndo = !m_undoStack.isEmpty();
        Q_EMIT canUndoChanged();
    }
    if (m_canRedo != !m_redoStack.isEmpty()) {
        m_canRedo = !m_redoStack.isEmpty();
        Q_EMIT canRedoChanged();
    }
}

void StudioModel::applyState(const SceneState& state) {
    setLights(state.lights);
    if (m_selectedLight && !selectedLightValue()) setSelectedLight(std::nullopt);
    uploadLights();

    const bool same = keys(state.items) == keys(m_items);
    setItems(state.items);

    QSet<QUuid> kept;
    for (const SceneItem& item : m_items)
        if (m_selectedIDs.contains(item.id)) kept.insert(item.id);
    if (kept != m_selectedIDs) {
        std::optional<QUuid> primary;
        if (m_selection && kept.contains(*m_selection)) {
            primary = m_selection;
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
