// Shots: saved camera views with their looks, and the status that tells whether the view still
// matches the current one.
#include "studio/Conversions.h"
#include "studio/Ranges.h"
#include "studio/StudioModel.h"

namespace kestrava {

void StudioModel::addShot() {
    if (!renderer()) return;
    Shot shot;
    shot.look = currentLook();
    shot.look.size.reset(); // a new shot has no size of its own
    // Numbered by the count, not by the names already taken.
    shot.name = QString::number(m_shots->shots().size() + 1) + QStringLiteral(" \u00B7 Shot");
    shot.camera = renderer()->camera();
    if (m_liveView) shot.thumbnail = m_liveView->snapshot();
    m_shots->setShots(m_shots->shots() + QList<Shot>{shot});
    m_shots->setCurrentShot(shot.id);
}

void StudioModel::goTo(const Shot& shot) {
    if (!renderer()) return;
    // The shot's own field of view stays: the lens round trip could move it by a float step, and
    // the view must match the shot just gone to.
    renderer()->camera() = shot.camera;
    keepCameraAboveFloor();
    storeFocal(lensFor(shot.camera.fovDeg, m_focal));
    m_shots->setCurrentShot(shot.id);
    setLook(shot.look);
}

void StudioModel::setLook(const ShotLook& look) {
    storeLook(look);
    // A sky is built into the renderer: a new one rebuilds it, while the live one shows the rest.
    if (look.sky && m_look->sky() != look.sky) chooseSky(*look.sky);
    writeLook();

    // Every configured product whose picks differ goes back to the look's picks, all in one
    // update: separate updates would each overtake the one before and only the last would land.
    QList<ConfiguredUpdate> updates;
    for (auto it = look.selections.cbegin(); it != look.selections.cend(); ++it) {
        for (const SceneItem& item : m_items) {
            if (item.id != it.key() || !item.configured) continue;
            ConfiguredState wanted = *item.configured;
            wanted.selections = it.value();
            if (effectivePicks(wanted) != effectivePicks(*item.configured)) updates.append({item.id, wanted});
        }
    }
    if (!updates.isEmpty() && m_configuredChoices) m_configuredChoices->updateConfigured(updates, false);
}

bool StudioModel::sameLook(const ShotLook& stored, const ShotLook& current) const {
    ShotLook a = stored, b = current;
    a.selections.clear();
    b.selections.clear();
    for (const SceneItem& item : m_items) {
        if (!item.configured) continue;
        if (const auto it = stored.selections.constFind(item.id); it != stored.selections.cend()) {
            ConfiguredState state = *item.configured;
            state.selections = *it;
            a.selections.insert(item.id, effectivePicks(state));
        }
        if (const auto it = current.selections.constFind(item.id); it != current.selections.cend())
            b.selections.insert(item.id, *it);
    }
    return a == b;
}

bool StudioModel::currentShotModified() const {
    const std::optional<Shot> shot = m_shots->currentShotValue();
    if (!shot || !renderer()) return false;
    const OrbitCamera& now = renderer()->camera();
    const OrbitCamera& saved = shot->camera;
    if (now.target.x != saved.target.x || now.target.y != saved.target.y || now.target.z != saved.target.z ||
        now.distance != saved.distance || now.azimuthDeg != saved.azimuthDeg ||
        now.elevationDeg != saved.elevationDeg || now.fovDeg != saved.fovDeg)
        return true;
    return !sameLook(shot->look, currentLook());
}

void StudioModel::refreshShotStatus() { m_shotStatus->setModified(currentShotModified()); }

void StudioModel::updateCurrentShot() {
    const std::optional<QUuid> current = m_shots->currentShot();
    qsizetype index = -1;
    for (qsizetype i = 0; i < m_shots->shots().size(); ++i)
        if (current && m_shots->shots()[i].id == *current) {
            index = i;
            break;
        }
    if (index >= 0 && renderer()) {
        QList<Shot> shots = m_shots->shots();
        Shot& shot = shots[index];
        shot.camera = renderer()->camera();
        const std::optional<QSize> size = shot.look.size; // updating never changes a shot's size
        shot.look = currentLook();
        shot.look.size = size;
        shot.thumbnail = m_liveView ? m_liveView->snapshot() : QImage();
        m_shots->setShots(shots);
    }
    refreshShotStatus();
}

void StudioModel::frameProduct() {
    // Objects are matched to products by id, so a renderer older than the list frames the right ones.
    const std::optional<std::pair<float3, float3>> bounds =
        boundsOf(m_selected->selectedIDs().isEmpty() ? itemIDs() : m_selected->selectedIDs());
    if (!bounds) return;
    const OrbitCamera fitted = held(OrbitCamera::fitting(bounds->first, bounds->second));
    renderer()->camera().target = fitted.target;
    renderer()->camera().distance = fitted.distance;
    // Framing keeps the angle it is seen from, unless the eye would go under the floor.
    keepCameraAboveFloor();
    m_host->advanceImageVersion();
    renderer()->reset();
}

void StudioModel::keepCameraAboveFloor() {
    if (renderer()) renderer()->camera() = keptAboveFloor(renderer()->camera(), floorHeight(m_items));
}

} // namespace kestrava
