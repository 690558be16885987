// The scene as a whole: a new or restored scene, removal and duplication of the selection, the
// scene's name and centre, and whether it has unsaved changes.
#include "studio/ErrorText.h"
#include "studio/Ranges.h"
#include "studio/StudioModel.h"

#include <algorithm>
#include <cmath>

namespace kestrava {

namespace {

float width(const ProductInfo& info) {
    return std::max(info.boundsMax.x - info.boundsMin.x, info.boundsMax.z - info.boundsMin.z);
}

} // namespace

void StudioModel::newScene() {
    m_look->resetFloor();
    ShotLook empty;
    if (!m_look->skies().isEmpty()) empty.sky = m_look->skies().first();
    restore({}, {}, empty, std::nullopt, 35.0f, {}, std::nullopt);
    m_document->setDocumentURL(std::nullopt);
    markClean();
}

void StudioModel::restore(const QList<SceneItem>& items, const QList<StudioLight>& lights, const ShotLook& look,
                          std::optional<OrbitCamera> camera, std::optional<float> focal, const QList<Shot>& shots,
                          std::optional<QUuid> currentShot) {
    m_undo->clear();
    setSelection(std::nullopt);
    setSelectedLight(std::nullopt);
    // A reload still under way stops and discards its result, the products still being added stop,
    // and an open still under way lands no more.
    m_host->advanceLoadGeneration();
    m_host->stopSceneLoads();
    m_document->advanceOpenGeneration();
    m_host->setReloadPending(false);
    m_host->drop();
    setItems(items);
    // A view saved under the floor (by an older program, or by hand) comes back above it.
    QList<Shot> held = shots;
    for (Shot& shot : held) shot.camera = keptAboveFloor(shot.camera, floorHeight(items));
    m_shots->setShots(held);
    m_shots->setCurrentShot(currentShot);
    // The sky was checked by whoever hands it over; the reload below builds it in.
    if (look.sky) {
        m_look->appendSky(*look.sky);
        m_look->setSky(look.sky);
        m_look->setHdrPath(look.sky->path);
    }
    ShotLook stored = look;
    stored.lights = lights; // the scene's lights, not the look's
    storeLook(stored);
    if (focal) storeFocal(*focal);
    m_pendingCamera = camera;
    reload(false);
}

void StudioModel::removeSelected() {
    if (m_selected->selectedLight()) {
        const auto it = std::find_if(m_lights.cbegin(), m_lights.cend(),
                                     [&](const StudioLight& l) { return l.id == *m_selected->selectedLight(); });
        if (it != m_lights.cend()) {
            const qsizetype index = it - m_lights.cbegin();
            checkpoint();
            QList<StudioLight> lights = m_lights;
            lights.removeAt(index);
            setLights(lights);
            setSelectedLight(std::nullopt);
            uploadLights();
            return;
        }
    }
    const QList<int> indices = selectedIndices();
    if (indices.isEmpty()) return;
    checkpoint();
    for (auto it = indices.rbegin(); it != indices.rend(); ++it) m_items.removeAt(*it);
    Q_EMIT itemsChanged();
    setSelection(std::nullopt);
    reload(true);
}

void StudioModel::duplicateSelected() {
    if (const std::optional<StudioLight> light = selectedLightValue()) {
        StudioLight copy = *light;
        copy.id = QUuid::createUuid();
        copy.position.x += 0.5f;
        checkpoint();
        setLights(m_lights + QList<StudioLight>{copy});
        setSelectedLight(copy.id);
        uploadLights();
        return;
    }
    const QList<int> indices = selectedIndices();
    if (indices.isEmpty()) return;
    checkpoint();
    float shift;
    if (indices.size() == 1) {
        const SceneItem& item = m_items[indices.first()];
        shift = item.scale * width(item.info) + 0.2f;
    } else {
        float right = -INFINITY, left = INFINITY;
        for (int i : indices) {
            const SceneItem& item = m_items[i];
            right = std::max(right, item.position.x + 0.5f * item.scale * width(item.info));
            left = std::min(left, item.position.x - 0.5f * item.scale * width(item.info));
        }
        shift = right - left + 0.2f;
    }
    QList<SceneItem> copies;
    for (int i : indices) {
        SceneItem copy = m_items[i];
        copy.id = QUuid::createUuid();
        copy.position = withinReach(copy.position + float3(shift, 0, 0));
        copies.append(copy);
    }
    if (indices.size() == 1)
        m_items.insert(indices.first() + 1, copies.first());
    else
        m_items.append(copies);
    Q_EMIT itemsChanged();
    QList<QUuid> ids;
    for (const SceneItem& copy : copies) ids.append(copy.id);
    select(ids, false);
    reload(true);
}

std::optional<QByteArray> StudioModel::fingerprint() const {
    return m_sceneFingerprint ? m_sceneFingerprint->fingerprint(*this) : std::nullopt;
}

void StudioModel::markClean() { m_document->markSaved(fingerprint(), m_document->revision()); }

void StudioModel::setDocument(const QUrl& url) {
    m_document->setDocumentURL(url);
    markClean();
}

void StudioModel::recoverDocument(std::optional<QUrl> url) {
    m_document->setDocumentURL(std::move(url));
    m_document->forgetSaved();
    updateDirty();
}

bool StudioModel::untouched() const {
    return !m_document->documentURL() && m_items.isEmpty() && m_lights.isEmpty() && m_shots->shots().isEmpty();
}

void StudioModel::updateDirty() {
    const qint64 revision = m_document->revision();
    if (m_document->checkedRevision() == revision) return; // nothing changed since the mark was worked out
    // An untouched new scene never asks to be saved, whatever its look: it needs no fingerprint.
    m_document->setDirty(!untouched() && fingerprint() != m_document->savedFingerprint(), revision);
}

void StudioModel::updateDirty(qint64 revision, const std::optional<QByteArray>& fingerprint) {
    // The mark already answers for this state or a later one (a save or open since, say).
    if (revision <= m_document->checkedRevision()) return;
    m_document->setDirty(!untouched() && fingerprint != m_document->savedFingerprint(), revision);
}

QSet<QString> StudioModel::undoFilePaths() const {
    QSet<QString> paths;
    const FloorLook& floor = m_look->floor();
    for (const std::optional<QString>& map : {floor.texture, floor.normalTexture, floor.roughTexture})
        if (map) paths.insert(*map);
    for (const QList<SceneState>* stack : {&m_undo->undoStack(), &m_undo->redoStack()})
        for (const SceneState& state : *stack)
            for (const SceneItem& item : state.items) {
                paths.insert(localPath(item.url));
                for (const MaterialEdit& edit : item.materials)
                    for (const QString& file : edit.files()) paths.insert(file);
            }
    return paths;
}

QString StudioModel::sceneName() const {
    if (m_items.isEmpty()) return QStringLiteral("Untitled scene");
    if (m_items.size() == 1) return m_items.first().name();
    return m_items.first().name() + QStringLiteral(" + ") + QString::number(m_items.size() - 1);
}

StudioModel::SceneCentre StudioModel::sceneCentre() const {
    // Products the renderer does not have yet give no bounds; nothing left gives the origin.
    const std::optional<std::pair<float3, float3>> bounds =
        boundsOf(m_selected->selectedIDs().isEmpty() ? itemIDs() : m_selected->selectedIDs());
    if (!bounds) return {{0, 0, 0}, 0.5f};
    return {(bounds->first + bounds->second) / 2, 0.5f * length(bounds->second - bounds->first)};
}

std::optional<StudioLight> StudioModel::selectedLightValue() const {
    if (!m_selected->selectedLight()) return std::nullopt;
    for (const StudioLight& light : m_lights)
        if (light.id == *m_selected->selectedLight()) return light;
    return std::nullopt;
}

} // namespace kestrava
